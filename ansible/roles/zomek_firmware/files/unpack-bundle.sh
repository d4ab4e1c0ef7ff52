#!/bin/sh
# unpack-bundle.sh --trusted DIR: ends 0 when DIR is a bundle the trust rule admits, 1 when there
#   is none, 2 (saying why) when it breaks the rule and must be rebuilt.
# unpack-bundle.sh TARBALL SHA256 DIR: checks the tarball's SHA-256 and its members, unpacks it
#   beside DIR and renames it to DIR, so DIR is either absent or a complete bundle. The tarball
#   is removed.
#
# The trust rule: every entry of the tree is a regular file or a directory, owned by root or the
# running user, with no setuid or setgid bit and writable by its owner only.
set -eu
umask 022

# Prints the first entry of tree $1 that breaks the trust rule.
untrusted() {
  find "$1/" \( \( ! -type f ! -type d \) -o \( ! -uid 0 ! -uid "$(id -u)" \) -o -perm /6022 \) \
    -print -quit
}

fail() {
  echo "$*" >&2
  exit "${status:-1}"
}

if [ "$1" = --trusted ]; then
  dir=$2
  [ -e "$dir" ] || [ -L "$dir" ] || exit 1
  status=2
  bad=$(untrusted "$dir" 2>&1) || fail "$dir cannot be checked: $bad"
  [ -z "$bad" ] || fail "$dir breaks the trust rule at $bad"
  [ -d "$dir/nic_fw" ] || fail "$dir holds no nic_fw/"
  exit 0
fi

tarball=$1
expected=$2
dir=$3
trap 'rm -f "$tarball"; rm -rf "$dir.partial"' EXIT
actual=$(sha256sum "$tarball" | cut -d ' ' -f 1)
[ "$actual" = "$expected" ] || fail "bundle SHA-256 is $actual, expected $expected"

# Only regular files and directories, under names that stay inside the bundle: no links
# (symbolic or hard), devices or FIFOs. The verbose listing starts each member with its type.
bad=$(tar -tvf "$tarball" | grep -v '^[-d]' | head -n 1) || true
[ -z "$bad" ] || fail "the bundle holds a member that is not a regular file or a directory: $bad"
bad=$(tar -tf "$tarball" | grep -E '^/|(^|/)\.\.(/|$)' | head -n 1) || true
[ -z "$bad" ] || fail "the bundle holds a member outside its directory: $bad"

# Unpacked by root into a directory only root can reach; modes from the tarball lose setuid,
# setgid and group or other write.
rm -rf "$dir.partial"
mkdir -m 0700 "$dir.partial"
tar -xf "$tarball" -C "$dir.partial" --no-same-owner --no-same-permissions
chmod -R u-s,g-s,go-w "$dir.partial"
chmod 0755 "$dir.partial"
[ -d "$dir.partial/nic_fw" ] || fail "the bundle holds no nic_fw/ at its top level"
bad=$(untrusted "$dir.partial")
[ -z "$bad" ] || fail "the unpacked bundle breaks the trust rule at $bad"
rm -rf "$dir"
mv -T "$dir.partial" "$dir"
