// Tests of the discovery report document: layout, fields and which adapters it lists.
#include "discovery/report_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "inventory/viviz_AZA.h"

namespace {

// Fixtures are looked up under the directory given by ZOMEK_FIXTURES; a missing fixture reads as
// empty and makes the comparison fail.
std::string fixture(const char* name) {
  std::ifstream in(std::string(ZOMEK_FIXTURES) + "/report/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bus ID serves as both the interface name and the bus info, so device_id and the bus parts
// come from the same text.
nic_info adapter(const char* bus_id, int32_t sub_dev_id, const char* card_type) {
  nic_info nic;
  nic.pinterfacename = nic.pbus_info = bus_id;
  nic.ven_id = 0x8086, nic.dev_id = 0x24f0, nic.sub_ven_id = 0x8086, nic.sub_dev_id = sub_dev_id;
  nic.dev_type = card_type;
  nic.flags = kNicUsable;
  return nic;
}

void offer(nic_info* nic, const char* name, uint32_t major, uint32_t minor) {
  OfferedFirmware entry;
  entry.name = name;
  entry.version = {major, minor, 0};
  entry.main_image = "main.bin";
  nic->offered.push_back(entry);
}

// The unusable adapter in the middle must be left out, and the third one has no catalogue entry,
// so it gets an empty product_id and version and the action "Nothing".
TEST(ReportWriter, ListsUsableAdaptersInOrder) {
  reset_run_state();
  nic_info first = adapter("0000:01:00.0", 0x2628, "2628");
  first.uCurROMmaj = 10, first.uCurROMmin = 9;
  offer(&first, "HFI 2628 old", 10, 9);
  offer(&first, "HFI 2628 new", 10, 10);
  nic_info unusable = adapter("0000:02:00.0", 0x2628, "");
  unusable.flags = 0;
  nic_info unknown = adapter("0000:82:1f.7", 0x2631, "2631");
  unknown.uCurROMmaj = 1, unknown.uCurROMmin = 2, unknown.uCurROMrel = 3;
  g_ninfo = {first, unusable, unknown};
  g_nNics = 3;

  std::string text, failure;
  ASSERT_TRUE(compose_discovery_report(&text, &failure)) << failure;
  EXPECT_EQ(text, fixture("written.xml"));
}

TEST(ReportWriter, NoUsableAdapterStillHasHeaderAndDevices) {
  reset_run_state();
  g_ninfo = {adapter("0000:01:00.0", 0x2628, "2628")};
  g_ninfo[0].flags = 0;
  std::string text, failure;
  ASSERT_TRUE(compose_discovery_report(&text, &failure)) << failure;
  // With no device written, the open "devices" is closed by EndDocument as the empty element
  // "<devices/>", right after the header.
  EXPECT_NE(text.find("    <takes_effect value=\"reboot\"/>\n    <devices/>\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("<device>"), std::string::npos);
}

TEST(ReportWriter, ValuesAreEscaped) {
  reset_run_state();
  g_ninfo = {adapter("0000:01:00.0", 0x2628, "26\"<&>")};
  std::string text, failure;
  ASSERT_TRUE(compose_discovery_report(&text, &failure)) << failure;
  // The quote, "<", "&" and ">" in the firmware ID must come out as entities inside the attribute.
  EXPECT_NE(text.find("<firmware_id value=\"26&quot;&lt;&amp;&gt;\"/>"), std::string::npos) << text;
}

}  // namespace
