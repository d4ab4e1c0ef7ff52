// Tests of the bus ID check that guards the EPROM tool's device path.
#include "discovery/bus_check.h"

#include <gtest/gtest.h>

#include "common/host_fake.h"

namespace {

// Each case names a bus ID and whether it passes the form check. A domain may run past four hex
// digits, and upper-case letters pass. A device above 1f, a function above 7, a part of the wrong
// width, a trailing slash or newline, and any path component all fail, so none of them reaches a
// sysfs path.
TEST(BusIdForm, OnlyPciAddressesPass) {
  struct Case {
    const char* bus_id;
    bool ok;
  } cases[] = {
      {"0000:05:00.0", true},
      {"0000:af:1f.7", true},
      {"10000:01:00.0", true},
      {"0000:AF:00.0", true},
      {"0000:05:20.0", false},
      {"0000:05:00.8", false},
      {"0000:5:00.0", false},
      {"0000:05:0.0", false},
      {"0000:05:00.", false},
      {"0000:05:00.00", false},
      {":05:00.0", false},
      {"000g:05:00.0", false},
      {"123456789:05:00.0", false},
      {"", false},
      {"0000:05:00.0/", false},
      {"../../../../dev:00.0", false},
      {"0000:../../../../dev:00.0", false},
      {"0000:05:00.0\n", false},
  };
  // The streamed bus ID names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(is_pci_address(c.bus_id), c.ok) << c.bus_id;
}

// The fake host serves the sysfs vendor and device files of three devices. A vendor file that does
// not read as a number makes its device count as absent, the same as one with no directory at all.
TEST(BusIdSysfs, DeviceMustExistAndBeTheReportedOne) {
  ScopedFakeHost host;
  host.fake.files["/sys/bus/pci/devices/0000:05:00.0/vendor"] = "0x8086\n";
  host.fake.files["/sys/bus/pci/devices/0000:05:00.0/device"] = "0x24f0\n";
  host.fake.files["/sys/bus/pci/devices/0000:06:00.0/vendor"] = "0x8086\n";
  host.fake.files["/sys/bus/pci/devices/0000:06:00.0/device"] = "0x1533\n";
  host.fake.files["/sys/bus/pci/devices/0000:07:00.0/vendor"] = "junk\n";
  host.fake.files["/sys/bus/pci/devices/0000:07:00.0/device"] = "0x24f0\n";

  EXPECT_EQ(refuse_bus_id("0000:05:00.0", 0x8086, 0x24f0), "");
  // The refusal prints both ID pairs in upper-case hex, so 0x24f0 appears as 24F0, and the
  // reported pair comes after "not".
  EXPECT_EQ(refuse_bus_id("0000:06:00.0", 0x8086, 0x24f0),
            "PCI device 0000:06:00.0 is 8086:1533, not 8086:24F0");
  EXPECT_EQ(refuse_bus_id("0000:05:00.0", 0x1cc5, 0x24f0),
            "PCI device 0000:05:00.0 is 8086:24F0, not 1CC5:24F0");
  EXPECT_EQ(refuse_bus_id("0000:08:00.0", 0x8086, 0x24f0), "no PCI device 0000:08:00.0");
  EXPECT_EQ(refuse_bus_id("0000:07:00.0", 0x8086, 0x24f0), "no PCI device 0000:07:00.0");
  // The form check comes first, so no sysfs file is read for this ID.
  EXPECT_EQ(refuse_bus_id("0000:81:.1", 0x8086, 0x24f0), "0000:81:.1 is not a PCI address");
}

}  // namespace
