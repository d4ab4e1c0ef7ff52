"""End-to-end: signed bundles on a node with a key installed in /etc/zomek/keys. A signed bundle
flashes; a bundle with one byte changed in an image, the catalogue or the tool, an unsigned one
and one signed by an unknown key are refused with status 1 before anything runs, whatever
ZOMEK_TRUST_BUNDLE says; a tool swapped between its check and its run takes no effect, and a
tool that is a script runs from its descriptor too. Keys are made and bundles signed by the
openssl commands README shows. (The read-only modes' warnings are rows of the guard table.)"""
import ctypes.util
import json
import os
import shutil
import tempfile
import unittest

from e2e import HostTest, ZOMEK, fingerprint, make_key_pair, sign_bundle
import simhost  # noqa: E402  (found through e2e's path)

FIRST, SECOND = "0000:05:00.0", "0000:81:00.0"
NEWEST = "10.10.0.0.300"
SUMS = "./nic_fw/SHA256SUMS"


def work(root, *names):
    return os.path.join(root, "work", *names)


def flip_byte(path, offset=-1):
    """Changes one byte of path in place (its owner and mode kept)."""
    with open(path, "r+b") as f:
        f.seek(offset, os.SEEK_END if offset < 0 else os.SEEK_SET)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x01]))


class SignedBundles(HostTest):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="zomek_keys_")
        cls.site = make_key_pair(cls.keys, "site")
        cls.stranger = make_key_pair(cls.keys, "stranger")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def signed_host(self, signer=None):
        root = self.make_host()
        with open(self.site[1]) as f:
            simhost.install_keys(root, {"site.pub": f.read()})
        sign_bundle(root, (signer or self.site)[0])
        return root

    def batch(self, root, env=None, **runner_options):
        result = self.zomek(root, ["--batch", "--json"], env=env, **runner_options)
        return result, json.loads(result.stdout)

    def assert_flashed_to_newest(self, root):
        self.assertEqual(sorted((w.bus_id, w.step, w.version) for w in simhost.writes(root)),
                         [(bus, step, NEWEST) for bus in (FIRST, SECOND) for step in ("-b", "-o")])

    def test_a_signed_bundle_flashes_and_says_by_which_key(self):
        for args in (["--batch", "--json"], ["-s"]):
            with self.subTest(args=args):
                root = self.signed_host()
                result = self.zomek(root, args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_flashed_to_newest(root)
                key = fingerprint(self.site[1])
                self.assertIn(f"Bundle signed: ./nic_fw/SHA256SUMS.sig verified by key {key} "
                              "(/etc/zomek/keys/site.pub)", self.log(root))
                if "--json" in args:
                    bundle = json.loads(result.stdout)["bundle"]
                    self.assertEqual((bundle["signed"], bundle["signing_key"]), (True, key))

    def test_without_a_key_the_document_says_unsigned(self):
        root = self.make_host()
        result, document = self.batch(root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((document["bundle"]["signed"], document["bundle"]["signing_key"]),
                         (False, None))

    def test_refused_with_status_1_and_nothing_run(self):
        not_matching = f" does not match its SHA-256 in the signed {SUMS}"
        cases = [
            ("one byte of an image",
             lambda root: flip_byte(work(root, "nic_fw", simhost.loader_name(NEWEST)), 40),
             f"./nic_fw/{simhost.loader_name(NEWEST)}{not_matching}"),
            ("one byte of the catalogue",
             lambda root: flip_byte(work(root, "nic_fw", "NICFWData.xml"), 10),
             "./nic_fw/NICFWData.xml" + not_matching),
            ("one byte of the tool",
             lambda root: flip_byte(work(root, "nic_fw", "hfi1_eprom")),
             "./nic_fw/hfi1_eprom" + not_matching),
            ("unsigned", lambda root: os.remove(work(root, "nic_fw", "SHA256SUMS.sig")),
             "the bundle is not signed: ./nic_fw/SHA256SUMS.sig does not exist"),
            ("signed by an unknown key", lambda root: sign_bundle(root, self.stranger[0]),
             "./nic_fw/SHA256SUMS.sig: no installed key verifies it"),
        ]
        for name, spoil, reason in cases:
            for env in ({}, {"ZOMEK_TRUST_BUNDLE": "1"}):
                with self.subTest(name, env=env):
                    root = self.signed_host()
                    spoil(root)
                    result, document = self.batch(root, env=dict(os.environ, **env))
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(f"zomek: refusing to flash from this bundle: {reason}\n",
                                  result.stderr)
                    self.assertEqual(document["error"], "bundle signature: " + reason)
                    self.assertFalse(document["bundle"]["signed"])
                    self.assertEqual(simhost.runs(root), [])
                    self.assertEqual(simhost.writes(root), [])
                    self.assertFalse(os.path.lexists(work(root, "viviz_AZA.log")))

    def test_without_libcrypto_nothing_that_must_be_verified_is_written(self):
        library = os.path.realpath(os.path.join("/lib/x86_64-linux-gnu",
                                                ctypes.util.find_library("crypto")))
        hidden = {"extra_binds": [("mask", library)]}
        root = self.signed_host()
        result, document = self.batch(root, **hidden)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("zomek: libcrypto.so.3 cannot be loaded: ", result.stderr)
        self.assertIn("./nic_fw/SHA256SUMS.sig: no usable key is installed to verify it",
                      document["error"])
        self.assertEqual(simhost.writes(root), [])
        # The runs that verify nothing do not need it.
        listing = self.zomek(self.make_host(), ["-c"], **hidden)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertNotIn("libcrypto", listing.stderr)

    def test_a_refused_catalogue_is_reported_once(self):
        root = self.make_host()
        catalogue = work(root, "nic_fw", "NICFWData.xml")
        with open(catalogue) as f:
            text = f.read()
        with open(catalogue, "w") as f:
            f.write(text.replace("?>", '?><!DOCTYPE x [<!ENTITY e "e">]>', 1))
        with open(self.site[1]) as f:
            simhost.install_keys(root, {"site.pub": f.read()})
        sign_bundle(root, self.site[0])
        for args in (["-s"], ["--batch", "--json"]):
            with self.subTest(args=args):
                result = self.zomek(root, args)
                self.assertEqual(result.stderr.count("Catalogue ./nic_fw/NICFWData.xml refused: "),
                                 1, result.stderr)
                self.assertEqual(simhost.writes(root), [])

    def test_a_tool_swapped_between_check_and_run_takes_no_effect(self):
        for signed in (True, False):
            with self.subTest(signed=signed):
                root = self.signed_host() if signed else self.make_host()
                simhost.add_fault(root, "-V", "swap", "tool")
                result, document = self.batch(root)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(document["bundle"]["signed"], signed)
                with open(work(root, "nic_fw", "hfi1_eprom")) as f:
                    self.assertTrue(f.read().startswith("#!/bin/sh"), "the swap did not happen")
                self.assertEqual([run for run in simhost.runs(root) if run.outcome == "swapped"],
                                 [])
                self.assert_flashed_to_newest(root)

    def test_a_tool_that_is_a_script_runs_from_its_descriptor(self):
        root = self.make_host()
        real = os.path.join(root, "real_eprom")
        shutil.copy(work(root, "nic_fw", "hfi1_eprom"), real)
        tool = work(root, "nic_fw", "hfi1_eprom")
        with open(tool, "w") as f:
            f.write(f'#!/bin/sh\nexec {real} "$@"\n')
        os.chmod(tool, 0o755)
        with open(self.site[1]) as f:
            simhost.install_keys(root, {"site.pub": f.read()})
        sign_bundle(root, self.site[0])
        result, document = self.batch(root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(document["bundle"]["signed"])
        self.assert_flashed_to_newest(root)


if __name__ == "__main__":
    unittest.main()
