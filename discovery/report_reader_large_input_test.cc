// Tests of the report reader on answered reports far beyond the sizes of a real server.
#include <gtest/gtest.h>
#include <libxml/xmlreader.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/pci_address.h"
#include "discovery/report_reader.h"
#include "inventory/catalog.h"
#include "inventory/viviz_AZA.h"

namespace {

// Defaults give a ROM device with a selecting action. Its bus ID composes to "0000:81:00.0".
struct Device {
  std::string device_id, bus = "0000:81", dev = "00", func = "0";
  std::string type = "ROM", firmware = "2628", active = "1.2.3", action = "upgrade";
};

std::string field(const std::string& name, const std::string& value) {
  return "<" + name + " value=\"" + value + "\"/>";
}

// The bus fields come before fw_item, and "action" is the last field, so the bus ID is composed
// from all three parts.
std::string device_xml(const Device& d) {
  return "<device>" + field("device_id", d.device_id) + field("venid", "8086") +
         field("devid", "24F0") + field("subvenid", "8086") + field("subdevid", "2628") +
         field("busnumber", d.bus) + field("devicenumber", d.dev) + field("funcnumber", d.func) +
         "<fw_item>" + field("type", d.type) + field("firmware_id", d.firmware) +
         field("active_version", d.active) + field("action", d.action) + "</fw_item></device>\n";
}

std::string report_xml(const std::vector<Device>& devices) {
  std::string xml = "<?xml version=\"1.0\"?>\n<zq_rom_discovery version=\"2.0.0.0\"><devices>\n";
  for (const Device& d : devices) xml += device_xml(d);
  return xml + "</devices></zq_rom_discovery>\n";
}

// The report is read from memory with network access turned off. The caller closes the reader.
xmlTextReaderPtr reader_on(const std::string& xml) {
  return xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), "report.xml", nullptr,
                            XML_PARSE_NONET);
}

// Both passes, as the apply run makes them.
std::vector<nic_info> read_report(const std::string& xml) {
  // A count that never got set, or was negative, gives no records instead of an invalid size.
  int count = -1;
  xmlTextReaderPtr first = reader_on(xml);
  EXPECT_EQ(count_report_devices(first, &count), ReportRead::kRead);
  close_xml_reader(first);
  std::vector<nic_info> records(count > 0 ? count : 0);
  xmlTextReaderPtr second = reader_on(xml);
  EXPECT_EQ(fill_report_devices(second, &records), ReportRead::kRead);
  close_xml_reader(second);
  return records;
}

class ReportLargeInput : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    pfwupg_fout = tmpfile();
  }
  void TearDown() override { reset_run_state(); }
};

// Device numbers use two decimal digits of i in reverse order, so i = 4321 gives "12" and the bus
// ID "0000:81:12.0". Odd devices carry "Nothing", so they end up only usable.
TEST_F(ReportLargeInput, TenThousandDevicesEachInItsOwnRecord) {
  constexpr int kDevices = 10000;
  std::vector<Device> devices(kDevices);
  for (int i = 0; i < kDevices; ++i) {
    devices[i].device_id = "hfi" + std::to_string(i);
    devices[i].dev = std::to_string(i % 10) + std::to_string(i / 10 % 10);
    devices[i].action = i % 2 ? "Nothing" : "upgrade";
  }
  std::vector<nic_info> records = read_report(report_xml(devices));

  ASSERT_EQ(records.size(), static_cast<size_t>(kDevices));
  ASSERT_EQ(firmware_id.size(), static_cast<size_t>(kDevices));
  // The first, second, last and one middle record are checked, so a shifted index would show.
  for (int i : {0, 1, 4321, kDevices - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].pinterfacename, devices[i].device_id);
    EXPECT_EQ(records[i].ven_id, 0x8086);
    EXPECT_EQ(records[i].pbus_info, "0000:81:" + devices[i].dev + ".0");
    EXPECT_EQ(records[i].flags, i % 2 ? kNicUsable : kNicUsable | kNicSelected);
    EXPECT_EQ(firmware_id[i], "2628");
  }
}

// Each value is a mebibyte long. The type still contains "ROM" and the action still contains
// "upgrade", so the version is read and the device is selected. The long run of nines in the
// release is expected to read as 999.
TEST_F(ReportLargeInput, MegabyteValuesKeptWholeAndNeverABusId) {
  const std::string big(1 << 20, 'x');
  Device d;
  d.device_id = big;
  d.bus = big;
  d.type = big + "ROM";
  d.firmware = big;
  d.active = "1.2." + std::string(1 << 20, '9');
  d.action = big + "upgrade";
  std::vector<nic_info> records = read_report(report_xml({d}));

  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pinterfacename, big);
  EXPECT_EQ(firmware_id[0], big);
  EXPECT_EQ(records[0].uCurROMrel, 999u);
  EXPECT_EQ(records[0].flags, kNicUsable | kNicSelected);
  // The bus ID composed from a mebibyte bus value must not parse as a PCI address.
  EXPECT_FALSE(parse_pci_address(records[0].pbus_info));
}

}  // namespace
