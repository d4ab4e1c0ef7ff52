"""End-to-end: the apply run (-u FILE) with answered discovery reports on simulated hosts."""
import os
import unittest
import xml.etree.ElementTree as ET

from e2e import HostTest
import simhost  # noqa: E402  (found through e2e's path)

FIRST, SECOND = "0000:05:00.0", "0000:81:00.0"
NEWEST = "10.10.0.0.300"


def pair(bus_id, card_type, version=NEWEST):
    """The two writes of a fully flashed adapter."""
    return [(bus_id, "-o", simhost.loader_name(version)),
            (bus_id, "-b", simhost.platform_name(card_type, version))]


class ApplyRun(HostTest):
    def discover(self, root):
        result = self.zomek(root, ["-d", "answered.xml"])
        self.assertEqual(result.returncode, 0, result.stderr)
        return os.path.join(root, "work", "answered.xml")

    @staticmethod
    def answer(path, changes):
        """Sets the "value" of the first element `tag` inside device k, for (k, tag, value)."""
        tree = ET.parse(path)
        devices = list(tree.getroot().iter("device"))
        for k, tag, value in changes:
            next(devices[k].iter(tag)).set("value", value)
        tree.write(path, encoding="UTF-8", xml_declaration=True)

    def apply(self, root, report="answered.xml"):
        return self.zomek(root, ["-u", report])

    @staticmethod
    def written(root):
        return [(w.bus_id, w.step, w.name) for w in simhost.writes(root)]

    @staticmethod
    def write_runs(root):
        """Every start of the tool to write, refused or not (the -V queries left out)."""
        return [r for r in simhost.runs(root) if "-w" in r.argv]

    def assert_not_flashed(self, root, device, reason):
        self.assertIn(f"] read_discovery_report: {device} not flashed: {reason}", self.log(root))

    def test_round_trip_flashes_only_the_selected_adapter_with_the_highest_image(self):
        catalogues = {
            "highest last": None,
            "highest first": simhost.catalogue_text(
                simhost.catalogue_entry(card, v) for card in ("2628", "2631")
                for v in ("10.10.0.0.300", "10.9.0.0.208")),
            "highest second of two": simhost.catalogue_text(
                simhost.catalogue_entry(card, v) for card in ("2628", "2631")
                for v in ("10.9.0.0.208", "10.10.0.0.300", "10.8.0.0.204")),
        }
        for case, catalogue in catalogues.items():
            with self.subTest(catalogue=case):
                root = self.make_host(catalogue=catalogue)
                path = self.discover(root)
                self.answer(path, [(0, "action", "Nothing")])
                result = self.apply(root)
                self.assertEqual(result.returncode, 0, self.log(root))
                self.assertEqual(self.written(root), pair(SECOND, "2631"))
                self.assertEqual(simhost.eprom_version(root, FIRST), "10.9.0.0.208")
                self.assertNotIn("[ERROR]", self.log(root))

    def test_unchanged_report_flashes_every_recommended_adapter(self):
        root = self.make_host()
        self.discover(root)
        result = self.apply(root)
        self.assertEqual(result.returncode, 0, self.log(root))
        self.assertEqual(self.written(root), pair(FIRST, "2628") + pair(SECOND, "2631"))

    def test_action_is_a_case_sensitive_substring(self):
        root = self.make_host()
        path = self.discover(root)
        self.answer(path, [(0, "action", "Upgrade"), (1, "action", "upgrade-now")])
        result = self.apply(root)
        self.assertEqual(result.returncode, 0, self.log(root))
        self.assertEqual(self.written(root), pair(SECOND, "2631"))

    def test_refused_bus_ids_are_never_handed_to_the_tool(self):
        cases = {
            "traversal": [(0, "busnumber", "../../../../dev"), (1, "busnumber", "0000:81/..")],
            "absent device": [(0, "busnumber", "0000:06"), (1, "devicenumber", "1f")],
            "other device": [(0, "busnumber", "0000:02"), (1, "busnumber", "0000:3b")],
        }
        for case, changes in cases.items():
            with self.subTest(case=case):
                root = self.make_host()
                path = self.discover(root)
                self.answer(path, changes)
                result = self.apply(root)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(self.write_runs(root), [])
                self.assert_not_flashed(root, FIRST, "bus ID refused (")
                self.assert_not_flashed(root, SECOND, "bus ID refused (")
                self.assertIn("] read_discovery_report: Error at read_NIC_FW_xml_file\n",
                              self.log(root))

    def test_one_refused_device_makes_a_partial_success_fail(self):
        root = self.make_host()
        path = self.discover(root)
        self.answer(path, [(0, "busnumber", "0000:02")])  # the ethernet card's address
        result = self.apply(root)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.written(root), pair(SECOND, "2631"))
        self.assert_not_flashed(root, FIRST, "bus ID refused (PCI device 0000:02:00.0 is "
                                "8086:1533, not 8086:24F0)\n")
        self.assertNotIn("Error at read_NIC_FW_xml_file", self.log(root))

    def test_a_report_that_names_another_card_type_is_refused(self):
        root = self.make_host()
        path = self.discover(root)
        self.answer(path, [(0, "subdevid", "2631"), (0, "firmware_id", "2631")])
        result = self.apply(root)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.written(root), pair(SECOND, "2631"))
        self.assert_not_flashed(root, FIRST, "bus ID refused (PCI device 0000:05:00.0 is card "
                                "type 8086:2628, not 8086:2631)\n")

    def test_a_failed_flash_fails_the_run_whichever_device_it_is(self):
        for failing, succeeding, card in ((SECOND, FIRST, "2628"), (FIRST, SECOND, "2631")):
            with self.subTest(failing=failing):
                root = self.make_host()
                self.discover(root)
                simhost.add_fault(root, "-o", "exit", "3", failing)
                result = self.apply(root)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(self.written(root), pair(succeeding, card))
                self.assert_not_flashed(root, failing, "tool run failed (status 3)\n")
                self.assertEqual(self.log(root).count("not flashed"), 1)

    def test_device_without_catalogue_entry_counts_as_failed(self):
        root = self.make_host()
        path = self.discover(root)
        self.answer(path, [(0, "firmware_id", "2699"), (0, "action", "Nothing")])
        result = self.apply(root)
        self.assertEqual(result.returncode, 0, self.log(root))
        self.assertEqual(self.written(root), pair(SECOND, "2631"))
        self.assertNotIn("not flashed", self.log(root), "a device left alone is no failure")

        self.answer(path, [(0, "action", "upgrade")])
        self.assertEqual(self.apply(root).returncode, 2, "a selected device was not flashed")
        self.assert_not_flashed(root, FIRST, "no matching catalogue entry\n")

    def test_unreadable_reports(self):
        root = self.make_host()
        work = os.path.join(root, "work")
        with open(os.path.join(work, "empty.xml"), "w"):
            pass
        with open(os.path.join(work, "truncated.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<zq_rom_discovery>\n    <devices>\n        <device>\n')
        with open(os.path.join(work, "none.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<zq_rom_discovery><devices/></zq_rom_discovery>\n')
        cases = [
            ("missing.xml", "read_discovery_report: Failed to open missing.xml\n"),
            ("empty.xml", "read_discovery_report: Failed to parse empty.xml\n"),
            ("truncated.xml", "read_discovery_report: Failed to parse truncated.xml\n"),
            ("none.xml", "read_discovery_report: Error at read_NIC_FW_xml_file\n"),
        ]
        for report, message in cases:
            with self.subTest(report=report):
                result = self.apply(root, report)
                self.assertEqual(result.returncode, 2)
                self.assertIn("[ERROR]     [", self.log(root))
                self.assertIn("] " + message, self.log(root))
        self.assertEqual(simhost.runs(root), [])


    def test_broken_catalogue_is_reported_once(self):
        """The catalogue is read once for the run and its parser complaints show once, however
        many devices; the entries before the damage still serve the first device."""
        root = self.make_host(pci_ids=simhost.SMALL_PCI_IDS)
        path = self.discover(root)
        catalogue = simhost.default_catalogue()
        with open(os.path.join(root, "work", "nic_fw", "NICFWData.xml"), "w") as f:
            f.write(catalogue[:catalogue.index("10.10")])
        result = self.apply(root)
        self.assertEqual(result.returncode, 2)
        first = result.stderr.splitlines()[0]
        self.assertTrue(first.startswith("./nic_fw/NICFWData.xml:"), result.stderr)
        self.assertEqual(result.stderr.count(first), 1, result.stderr)
        self.assertEqual(self.written(root), pair(FIRST, "2628", "10.9.0.0.208"))
        self.assertIn(f"] read_discovery_report: {SECOND} not flashed: no matching catalogue "
                      "entry\n", self.log(root))
        self.assertTrue(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
