#!/bin/sh
# unpack-bundle.sh TARBALL SHA256 DIR: checks the tarball's SHA-256, unpacks it beside DIR and
# renames it to DIR, so DIR is either absent or a complete bundle. The tarball is removed.
set -eu
tarball=$1
expected=$2
dir=$3
trap 'rm -f "$tarball"' EXIT
actual=$(sha256sum "$tarball" | cut -d ' ' -f 1)
if [ "$actual" != "$expected" ]; then
  echo "bundle SHA-256 is $actual, expected $expected" >&2
  exit 1
fi
rm -rf "$dir.partial"
mkdir -m 0755 "$dir.partial"
tar -xf "$tarball" -C "$dir.partial" --no-same-owner
if [ ! -d "$dir.partial/nic_fw" ]; then
  echo "the bundle holds no nic_fw/ at its top level" >&2
  exit 1
fi
mv -T "$dir.partial" "$dir"
