// Tests of the bus ID check that guards the EPROM tool's device path.
#include "common/bus_check.h"

#include <gtest/gtest.h>

#include "common/host_fake.h"

namespace {

// Three fake devices. 05 matches both IDs, 06 has another device ID, and 07 has a vendor file that
// does not parse; 07 is expected to be reported as no device rather than as a mismatch.
TEST(BusIdSysfs, DeviceMustExistAndBeTheReportedOne) {
  ScopedFakeHost host;
  // Identifier files hold hex text with a trailing newline, as sysfs gives them.
  host.fake.files["/sys/bus/pci/devices/0000:05:00.0/vendor"] = "0x8086\n";
  host.fake.files["/sys/bus/pci/devices/0000:05:00.0/device"] = "0x24f0\n";
  host.fake.files["/sys/bus/pci/devices/0000:06:00.0/vendor"] = "0x8086\n";
  host.fake.files["/sys/bus/pci/devices/0000:06:00.0/device"] = "0x1533\n";
  host.fake.files["/sys/bus/pci/devices/0000:07:00.0/vendor"] = "junk\n";
  host.fake.files["/sys/bus/pci/devices/0000:07:00.0/device"] = "0x24f0\n";

  struct Case {
    const char* bus_id;
    int32_t ven_id;
    const char* refusal;  // empty when the device may be flashed
  } cases[] = {
      {"0000:05:00.0", 0x8086, ""},
      {"0000:06:00.0", 0x8086, "PCI device 0000:06:00.0 is 8086:1533, not 8086:24F0"},
      {"0000:05:00.0", 0x1cc5, "PCI device 0000:05:00.0 is 8086:24F0, not 1CC5:24F0"},
      {"0000:08:00.0", 0x8086, "no PCI device 0000:08:00.0"},
      {"0000:07:00.0", 0x8086, "no PCI device 0000:07:00.0"},
      {"0000:81:.1", 0x8086, "0000:81:.1 is not a PCI address"},
      {"0000:05:00.0/../../06:00.0", 0x8086, "0000:05:00.0/../../06:00.0 is not a PCI address"},
  };
  // Each case checks the result and the exact reason. An empty refusal means success and also
  // requires err to stay empty; the last two cases show malformed and path-like IDs refused before
  // sysfs is touched.
  for (const Case& c : cases) {
    std::string err;
    // refusal[0] == 0 turns an empty expected reason into an expected true.
    EXPECT_EQ(check_bus_id(c.bus_id, c.ven_id, 0x24f0, &err), c.refusal[0] == 0) << c.bus_id;
    EXPECT_EQ(err, c.refusal) << c.bus_id;
  }
}

}  // namespace
