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
