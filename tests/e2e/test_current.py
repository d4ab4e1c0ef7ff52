"""End-to-end: the current firmware report (-c) on simulated hosts."""
import glob
import os
import re
import unittest

from e2e import BANNER, HostTest
import simhost  # noqa: E402  (found through e2e's path)

RULE = "-" * 72 + "\n"
HEADINGS = ("     (Installed)           (Available)\n"
            "     Image      Version      Image        Version     \t Interface\n" + RULE)


def table(ids, name, installed, versions, bus):
    text = " PCI-ID              \t\tNIC\n" + f"{ids} \t{name} \n\n" + HEADINGS
    if not versions:
        return text + f"      ROM       {installed}      ROM\t\tNothing\t\t{bus}\n\n"
    text += f"      ROM       {installed}       ROM\t  {versions[0]}\t  {bus}\n"
    for v in versions[1:]:
        text += f"                    \t\t\t  {v}\t  {bus}\n"
    return text + "\n"


NAME = "Ravev OPA HFI 100 Series"
DEFAULT_VERSIONS = ["10.8.2", "10.9.2", "10.10.3"]


class CurrentReport(HostTest):
    def test_two_fitting_adapters(self):
        root = self.make_host()
        result = self.zomek(root, ["-c"])
        self.assertEqual(result.returncode, 0, result.stderr)
        errors = re.search(r"please check (/tmp/data\w{6})\n", result.stdout).group(1)
        expected = (
            BANNER
            + "List of DuduZuve Adapters detected on the Server.................\n"
            "[0] 0000:05:00.0 Ravev Corporation\n"
            "[1] 0000:3b:00.0 Ferrow Systems\n"
            "[2] 0000:81:00.0 Ravev Corporation\n"
            f"\nIf Device Type or FW_Version is not found for some interfaces, please check {errors}\n\n"
            "\nRavev OPA Card info for 0000:05:00.0 = FW_VERSION 10.9.0.0.208, BUS_INFO 0000:05:00.0,"
            " Sub_Device_ID 2628\n\n"
            "Interface 0000:3b:00.0 is not Ravev OPA one.\n"
            "\nRavev OPA Card info for 0000:81:00.0 = FW_VERSION 10.8.0.0.204, BUS_INFO 0000:81:00.0,"
            " Sub_Device_ID 2631\n\n"
            + table("8086-24F0-8086-2628", NAME, "10.9.2", DEFAULT_VERSIONS, "0000:05:00.0")
            + table("8086-24F0-8086-2631", NAME, "10.8.2", DEFAULT_VERSIONS, "0000:81:00.0"))
        self.assertEqual(result.stdout, expected)
        self.assertEqual(result.stderr, "")
        # A run that found no failure leaves no empty error file behind.
        self.assertEqual(glob.glob(os.path.join(root, "tmp", "data??????")), [])

    def test_adapter_without_catalogue_entry_shows_nothing_row(self):
        root = self.make_host([simhost.ravev_adapter("0000:05:00.0", card_type="2699")])
        result = self.zomek(root, ["-c"])
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.endswith(
            table("8086-24F0-8086-2699", "", "10.9.2", [], "0000:05:00.0")), result.stdout)
        self.assertIn("[ERROR]     [", self.log(root))
        self.assertIn("] For 0000:05:00.0 no matching firmware file in XML\n", self.log(root))

    def test_other_vendor_only(self):
        root = self.make_host([simhost.other_fabric("0000:3b:00.0"),
                               simhost.ethernet("0000:02:00.0")])
        result = self.zomek(root, ["-c"])
        self.assertEqual(result.returncode, 0)
        self.assertIn("[0] 0000:3b:00.0 Ferrow Systems\n", result.stdout)
        self.assertIn("Interface 0000:3b:00.0 is not Ravev OPA one.\n", result.stdout)
        self.assertNotIn("PCI-ID", result.stdout)

    def test_no_fabric_device(self):
        root = self.make_host([simhost.ethernet("0000:02:00.0")])
        result = self.zomek(root, ["-c"])
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith(
            BANNER + "NO Interface Found\nList of DuduZuve Adapters detected on the Server"))
        self.assertIn("FWUPG_ERROR: get_interface_list filed RC = 1\n", result.stderr)

    def test_version_query_without_loader_line(self):
        for output in ("no-loader", "empty-version", "garbage"):
            with self.subTest(output=output):
                root = self.make_host()
                simhost.set_faults(root, [("-V", "output", output)])
                result = self.zomek(root, ["-c"])
                self.assertEqual(result.returncode, 0)
                self.assertNotIn("PCI-ID", result.stdout)
                errors = self.error_file(root)
                for bus in ("0000:05:00.0", "0000:81:00.0"):
                    self.assertIn("FWUPG_ERROR: Sub device ID or FW_Version is not found for "
                                  f"{bus} interface\n", errors)
                self.assertEqual(errors.count("FWUPG_ERROR: get_firmware_info filed RC = 1\n"), 2)

    def test_missing_catalogue(self):
        root = self.make_host()
        os.remove(os.path.join(root, "work", "nic_fw", "NICFWData.xml"))
        result = self.zomek(root, ["-c"])
        self.assertEqual(result.returncode, 1)
        self.assertNotIn("PCI-ID", result.stdout)
        self.assertRegex(self.log(root),
                         r"^\[ERROR\]     \[[^]]+\] Unable to open \./nic_fw/NICFWData\.xml\n\n$")

    def test_unreadable_sysfs_identifiers(self):
        root = self.make_host()
        os.remove(os.path.join(simhost.device_dir(root, "0000:05:00.0"), "subsystem_device"))
        result = self.zomek(root, ["-c"])
        self.assertEqual(result.returncode, 1)
        self.assertIn("ERROR: could not open /sys/bus/pci/devices/0000:05:00.0/subsystem_device "
                      "(errno=2), ", result.stderr)
        self.assertRegex(result.stderr, r"\n\nFWUPG_ERROR: RC = 1\n[a-z_]+\.cc,\d+\n\n")
        self.assertNotIn("PCI-ID", result.stdout)

    def test_domains_of_every_width_are_listed_in_numeric_order(self):
        root = self.make_host([simhost.ravev_adapter("10000:01:00.0"),
                               simhost.ravev_adapter("0100:03:00.0"),
                               simhost.ravev_adapter("0000:81:00.1"),
                               simhost.ravev_adapter("0000:81:00.0")])
        result = self.zomek(root, ["-c"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("[0] 0000:81:00.0 Ravev Corporation\n"
                      "[1] 0100:03:00.0 Ravev Corporation\n"
                      "[2] 10000:01:00.0 Ravev Corporation\n"
                      "\nIf Device", result.stdout)
        self.assertEqual(result.stdout.count("PCI-ID"), 3)

    def test_lspci_is_found_on_every_layout(self):
        cases = [("sbin overlay", {}, 2),
                 ("only /usr/bin/lspci", {"sbin_overlay": False}, 2),
                 ("no lspci at all", {"sbin_overlay": False, "mask_usr_bin_lspci": True}, 0)]
        for name, options, tables in cases:
            with self.subTest(name):
                root = self.make_host()
                result = self.zomek(root, ["-c"], **options)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout.count("PCI-ID"), tables, result.stdout)

    def test_lspci_printing_an_error(self):
        root = self.make_host(lspci="error")
        result = self.zomek(root, ["-c"])
        self.assertEqual(result.returncode, 0)
        self.assertNotIn("PCI-ID", result.stdout)
        self.assertIn("Sub device ID or FW_Version is not found for 0000:05:00.0",
                      self.error_file(root))


if __name__ == "__main__":
    unittest.main()
