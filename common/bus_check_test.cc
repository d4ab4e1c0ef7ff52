// Tests of the bus ID check that guards the EPROM tool's device path.
#include "common/bus_check.h"

#include <gtest/gtest.h>

#include "common/host_fake.h"

namespace {

void add_device(FakeHost& fake, const std::string& bus_id, const char* vendor, const char* device,
                const char* sub_vendor, const char* sub_device) {
  std::string dir = "/sys/bus/pci/devices/" + bus_id;
  for (const auto& [name, value] :
       {std::pair{"/vendor", vendor}, std::pair{"/device", device},
        std::pair{"/subsystem_vendor", sub_vendor}, std::pair{"/subsystem_device", sub_device}})
    if (value) fake.files[dir + name] = std::string(value) + "\n";
}

TEST(BusIdSysfs, DeviceMustExistAndBeTheReportedOne) {
  ScopedFakeHost host;
  add_device(host.fake, "0000:05:00.0", "0x8086", "0x24f0", "0x8086", "0x2628");
  add_device(host.fake, "0000:06:00.0", "0x8086", "0x1533", "0x8086", "0x0001");
  add_device(host.fake, "0000:07:00.0", "junk", "0x24f0", "0x8086", "0x2628");
  add_device(host.fake, "0000:09:00.0", "0x8086", "0x24f0", nullptr, "0x2628");
  add_device(host.fake, "0000:0a:00.0", "0x8086", "0x24f0", "0x8086", "junk");

  struct Case {
    const char* bus_id;
    PciIdentity expected;
    const char* refusal;  // empty when the device may be flashed
  } cases[] = {
      {"0000:05:00.0", {0x8086, 0x24f0, 0x8086, 0x2628}, ""},
      {"0000:06:00.0",
       {0x8086, 0x24f0, 0x8086, 0x2628},
       "PCI device 0000:06:00.0 is 8086:1533, not 8086:24F0"},
      {"0000:05:00.0",
       {0x1cc5, 0x24f0, 0x8086, 0x2628},
       "PCI device 0000:05:00.0 is 8086:24F0, not 1CC5:24F0"},
      {"0000:05:00.0",
       {0x8086, 0x24f0, 0x8086, 0x2631},
       "PCI device 0000:05:00.0 is card type 8086:2628, not 8086:2631"},
      {"0000:05:00.0",
       {0x8086, 0x24f0, 0x1cc5, 0x2628},
       "PCI device 0000:05:00.0 is card type 8086:2628, not 1CC5:2628"},
      {"0000:09:00.0",
       {0x8086, 0x24f0, 0x8086, 0x2628},
       "PCI device 0000:09:00.0 shows no card type"},
      {"0000:0a:00.0",
       {0x8086, 0x24f0, 0x8086, 0x2628},
       "PCI device 0000:0a:00.0 shows no card type"},
      {"0000:08:00.0", {0x8086, 0x24f0, 0x8086, 0x2628}, "no PCI device 0000:08:00.0"},
      {"0000:07:00.0", {0x8086, 0x24f0, 0x8086, 0x2628}, "no PCI device 0000:07:00.0"},
      {"0000:81:.1", {0x8086, 0x24f0, 0x8086, 0x2628}, "0000:81:.1 is not a PCI address"},
      {"0000:05:00.0/../../06:00.0",
       {0x8086, 0x24f0, 0x8086, 0x2628},
       "0000:05:00.0/../../06:00.0 is not a PCI address"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(check_bus_id(c.bus_id, c.expected, &err), c.refusal[0] == 0) << c.bus_id;
    EXPECT_EQ(err, c.refusal) << c.bus_id;
  }
}

}  // namespace
