"""Shared pieces of the end-to-end tests: where the binary is, the banner, the usage text."""
import os
import subprocess
import sys
import tempfile

ZOMEK = os.environ.get("ZOMEK_BIN", "")
SOURCE_DIR = os.environ.get("ZOMEK_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "sim"))

BANNER = ("\n" + "#" * 98 + "\n"
          "Qorvex Ravev OPA Online Firmware Upgrade Utility for Linux\n"
          "Copyright (C) Qorvex Corporation. All rights reserved.\n"
          + "#" * 98 + "\n\n")

USAGE = ("USAGE: zomek [ -s ] [ -s [ -f ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n"
         "\t With no option, interactively upgrade firmware. \n"
         "\t -s  Silently upgrade firmware.\n"
         "\t -y  Assume default response for all prompts.\n"
         "\t -d  Generates NIC Discovery xml file for currently installed version.\n"
         "\t -c  Display currently installed firmware information.\n"
         "\t -h  Display this help menu.\n")


def run_plain(args, cwd=None, input_text=None, timeout=60):
    """Runs zomek outside any simulated host (for runs that never reach a mode)."""
    with tempfile.TemporaryDirectory() as scratch:
        return subprocess.run([ZOMEK] + list(args), cwd=cwd or scratch, input=input_text,
                              capture_output=True, text=True, timeout=timeout)


def make_key_pair(directory, name):
    """An Ed25519 key pair made as README's "Signed bundles" shows: (NAME.pem, NAME.pub)."""
    private = os.path.join(directory, name + ".pem")
    public = os.path.join(directory, name + ".pub")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", private], check=True)
    subprocess.run(["openssl", "pkey", "-in", private, "-pubout", "-out", public], check=True)
    return private, public


def sign_bundle(root, private_key):
    """SHA256SUMS over the catalogue, the tool and the images of the host's bundle, signed with
    private_key, by the commands README's "Signed bundles" shows."""
    nic_fw = os.path.join(root, "work", "nic_fw")
    subprocess.run("sha256sum NICFWData.xml hfi1_eprom *.bin > SHA256SUMS", shell=True,
                   cwd=nic_fw, check=True)
    subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", private_key, "-in",
                    "SHA256SUMS", "-out", "SHA256SUMS.sig"], cwd=nic_fw, check=True)


def fingerprint(public_key):
    """The key's fingerprint as README shows to compute it."""
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", public_key, "-outform", "DER"],
                         capture_output=True, check=True).stdout
    return subprocess.run(["sha256sum"], input=der, capture_output=True,
                          check=True).stdout.split()[0].decode()


import glob  # noqa: E402
import shutil  # noqa: E402
import unittest  # noqa: E402

import simhost  # noqa: E402


class HostTest(unittest.TestCase):
    """A test that builds simulated hosts in a scratch directory and runs zomek in them."""

    maxDiff = None

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="zomek_e2e_")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.hosts = 0

    def make_host(self, functions=None, **options):
        self.hosts += 1
        root = os.path.join(self.scratch, f"host{self.hosts}")
        if functions is None:
            functions = simhost.default_functions()
        return simhost.build_host(root, functions, **options)

    def zomek(self, root, args, input=None, timeout=60, **runner_options):
        return simhost.run(root, [ZOMEK] + list(args), input=input, timeout=timeout,
                           **runner_options)

    @staticmethod
    def read(path):
        with open(path, errors="replace") as f:
            return f.read()

    def log(self, root):
        path = os.path.join(root, "work", "viviz_AZA.log")
        return self.read(path) if os.path.isfile(path) else ""  # a FIFO is never read

    def error_file(self, root):
        """The error file the run left in the host's /tmp (exactly one is expected)."""
        files = glob.glob(os.path.join(root, "tmp", "data??????"))
        self.assertEqual(len(files), 1, files)
        return self.read(files[0])
