"""End-to-end: two adapters at different versions; every mode uses each adapter's own version,
and every flash is checked by asking the flashed adapter for its version again."""
import os
import re
import unittest

from e2e import HostTest
import simhost  # noqa: E402  (found through e2e's path)

A, B = "0000:05:00.0", "0000:81:00.0"
OFFERED = "10.9.0.0.208"
VERSIONS = {A: "10.9.0.0.208", B: "10.8.0.0.204"}
CARDS = {A: "2628", B: "2631"}


def host_functions():
    return [simhost.ravev_adapter(bus, card_type=CARDS[bus], version=VERSIONS[bus])
            for bus in (A, B)]


def catalogue():
    return simhost.catalogue_text([simhost.catalogue_entry(CARDS[bus], OFFERED) for bus in (A, B)])


class OwnVersions(HostTest):
    def host(self):
        return self.make_host(host_functions(), catalogue=catalogue(),
                              pci_ids=simhost.SMALL_PCI_IDS)

    def written_buses(self, root):
        return sorted({w.bus_id for w in simhost.writes(root)})

    def test_every_query_names_its_adapter(self):
        root = self.host()
        self.zomek(root, ["-c"])
        self.assertEqual(simhost.version_queries(root), [A, B])
        self.assertEqual([r.argv for r in simhost.runs(root)],
                         [simhost.version_query_argv(A), simhost.version_query_argv(B)])

    def test_current_report_shows_each_version(self):
        root = self.host()
        result = self.zomek(root, ["-c"])
        self.assertEqual(result.returncode, 0, result.stderr)
        for bus, installed in ((A, "10.9.2"), (B, "10.8.2")):
            self.assertIn(f"Card info for {bus} = FW_VERSION {VERSIONS[bus]}, ", result.stdout)
            self.assertIn(f"      ROM       {installed}       ROM\t  10.9.2\t  {bus}\n",
                          result.stdout)

    def test_discovery_report_version_and_action(self):
        root = self.host()
        result = self.zomek(root, ["-d"])
        self.assertEqual(result.returncode, 0, result.stderr)
        report = self.read(os.path.join(root, "work", "nicdiscovery.xml"))
        items = re.findall(r'<device_id value="([^"]+)"/>.*?<active_version value="([^"]+)"/>\s*'
                           r'<action value="([^"]+)"/>', report, re.S)
        self.assertEqual(items, [(A, "10.9.2", "rewrite"), (B, "10.8.2", "upgrade")])

    def test_silent_update_flashes_only_the_outdated_adapter(self):
        root = self.host()
        result = self.zomek(root, ["-s"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.written_buses(root), [B])
        self.assertEqual(simhost.eprom_version(root, B), OFFERED)
        self.assertEqual(simhost.version_queries(root), [A, B, B])  # B's last one: the check

    def test_interactive_update_decides_per_adapter(self):
        root = self.host()
        result = self.zomek(root, [], input="n\ny\n")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(f"\nCurrent Firmware Version is 10.9.2 on {A} \n", result.stdout)
        self.assertIn(f"\nCurrent Firmware Version is 10.8.2 on {B} \n", result.stdout)
        self.assertNotIn(f"New firmware version for interface {A}.", result.stdout)
        self.assertIn(f"New firmware version for interface {B}.", result.stdout)
        self.assertEqual(self.written_buses(root), [B])

    def test_after_flashing_one_adapter_each_shows_its_own_version(self):
        root = self.host()
        simhost.write_eprom(root, A, "10.8.0.0.204")
        self.zomek(root, [], input="y\nn\n")
        result = self.zomek(root, ["-c"])
        self.assertIn(f"Card info for {A} = FW_VERSION {OFFERED}, ", result.stdout)
        self.assertIn(f"Card info for {B} = FW_VERSION 10.8.0.0.204, ", result.stdout)


class FlashCheck(HostTest):
    """A write that reports success and keeps nothing is a failed flash."""

    LOST = (f"] Firmware check failed for {B}: expected 10.10.0.0.300, the EPROM tool reports "
            "10.8.0.0.204\n")

    def lose_writes_to_b(self, root):
        simhost.set_faults(root, [("*", "store", "none", B)])

    def test_update_with_a_lost_write_fails(self):
        for args in (["-y"], ["-s", "-F"]):
            with self.subTest(args=args):
                root = self.make_host(pci_ids=simhost.SMALL_PCI_IDS)
                self.lose_writes_to_b(root)
                result = self.zomek(root, args)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertEqual([r.outcome for r in simhost.runs(root) if r.bus_id == B],
                                 ["ok", "lost", "lost", "ok"])
                log = self.log(root)
                self.assertIn("[ERROR]     [", log)
                self.assertIn(self.LOST, log)
                self.assertIn(f"] Firmware check: {A} runs 10.10.0.0.300\n", log)

    def test_apply_with_a_lost_write_fails(self):
        root = self.make_host(pci_ids=simhost.SMALL_PCI_IDS)
        self.assertEqual(self.zomek(root, ["-d"]).returncode, 0)
        self.lose_writes_to_b(root)
        result = self.zomek(root, ["-u", "nicdiscovery.xml"])
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        log = self.log(root)
        self.assertIn(self.LOST, log)
        self.assertIn(f"] read_discovery_report: {B} not flashed: version check failed\n", log)
        self.assertEqual(simhost.eprom_version(root, A), "10.10.0.0.300")


if __name__ == "__main__":
    unittest.main()
