// Tests of reading an answered report: the field table, axtoi, and unreadable reports.
#include "discovery/report_reader.h"

#include <gtest/gtest.h>
#include <libxml/xmlreader.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/test_files.h"
#include "inventory/viviz_AZA.h"

namespace {

struct AxtoiCase {
  const char* text;
  int32_t value;
};

TEST(Axtoi, ReadsAtMostFourHexDigits) {
  // The cases include "*?/0", which reads 0xA, 0xF, 0xF and 0 to give 0xaff0. They also include
  // "x123" and "", which stop at once and give 0.
  const AxtoiCase cases[] = {
      {"8086", 0x8086}, {"24f0", 0x24f0}, {"24F0", 0x24f0}, {"80861", 0x8086},
      {"8:86", 0x8a86}, {"12", 0x12},     {"", 0},          {"x123", 0},
      {"1g23", 0x1},    {"ffff", 0xffff}, {"0000", 0},      {"*?/0", 0xaff0},
  };
  for (const AxtoiCase& c : cases) EXPECT_EQ(axtoi(c.text), c.value) << c.text;
}

// Fixture reports live under ZOMEK_FIXTURES in the "report" directory.
std::string fixture(const char* name) { return std::string(ZOMEK_FIXTURES) + "/report/" + name; }

class ReportReader : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    pfwupg_fout = tmpfile();
  }
  void TearDown() override { reset_run_state(); }

  // Both passes are run as the apply run makes them. The first pass's count sizes the records that
  // the second pass fills.
  std::vector<nic_info> read(const char* name) {
    int count = -1;
    std::string why;
    EXPECT_EQ(count_report_devices(fixture(name), &count, &why), ReportRead::kRead);
    std::vector<nic_info> records(count > 0 ? count : 0);
    EXPECT_EQ(fill_report_devices(fixture(name), &records, &why), ReportRead::kRead);
    return records;
  }

  // Reads the whole event log back from the start of the temporary file.
  std::string event_log() {
    std::string text;
    rewind(pfwupg_fout);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pfwupg_fout)) > 0) text.append(buf, n);
    return text;
  }
};

TEST_F(ReportReader, FillsOneRecordPerDevice) {
  std::vector<nic_info> records = read("answered.xml");
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(firmware_id.size(), 2u);

  const nic_info& first = records[0];
  EXPECT_EQ(first.pinterfacename, "0000:05:00.0");
  EXPECT_EQ(first.ven_id, 0x8086);
  EXPECT_EQ(first.dev_id, 0x24f0);
  EXPECT_EQ(first.sub_ven_id, 0x8086);
  EXPECT_EQ(first.sub_dev_id, 0x2628);
  EXPECT_EQ(first.pcurrent_mac, "00:11:22:33:44:55");
  EXPECT_EQ(first.product_id, "HFI 2628");
  EXPECT_EQ(first.pPort, "3");
  EXPECT_EQ(first.pbus_info, "0000:05:00.0");
  EXPECT_EQ(firmware_id[0], "2628");
  EXPECT_EQ(first.flags, kNicUsable | kNicSelected);
  EXPECT_EQ(first.uCurROMmaj, 10u);
  EXPECT_EQ(first.uCurROMmin, 9u);
  // The report's version reaches the record's running ROM version only, not its firmware list.
  EXPECT_EQ(first.fw_count(), 0) << "the report's version is not read";

  const nic_info& second = records[1];
  EXPECT_EQ(second.ven_id, 0x8086) << "only four characters count";
  EXPECT_EQ(second.dev_id, 0x24f1) << "the last attribute decides";
  EXPECT_EQ(second.pbus_info, "0000:81:.1") << "an absent part stands as empty text";
  // The second record has neither flag: its version is "n/a" and "Upgrade" fails the
  // case-sensitive match.
  EXPECT_EQ(second.flags, 0) << "n/a reads no version; Upgrade does not select";
  EXPECT_EQ(firmware_id[1], "");
  EXPECT_EQ(second.pinterfacename, "0000:81:00.0") << "fields after the last device are dropped";
  // A report read without fault writes nothing to the event log.
  EXPECT_EQ(event_log(), "");
}

// libxml's reader gives an empty <device/> a start node but no end node, so the index does not
// advance on it. The second device's fields fill record 0, and record 1 stays empty although two
// devices were counted.
TEST_F(ReportReader, EmptyDeviceElementSharesTheNextRecord) {
  std::vector<nic_info> records = read("empty_device.xml");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].pinterfacename, "second");
  EXPECT_EQ(records[0].flags, kNicUsable);
  EXPECT_EQ(records[1].pinterfacename, "");
  EXPECT_EQ(records[1].flags, 0);
}

// When "active_version" comes before any ROM "type", each such version logs the image-type error
// once, two times in all. The action still selects record 0 without a version.
TEST_F(ReportReader, VersionNeedsAROMTypeBeforeIt) {
  std::vector<nic_info> records = read("version_before_type.xml");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].flags, kNicSelected) << "upgrade-now selects, no version read";
  EXPECT_EQ(records[0].uCurROMmaj, 0u);
  EXPECT_EQ(records[1].flags, 0);
  EXPECT_EQ(records[1].uCurROMmaj, 0u);
  std::string log = event_log();
  size_t first = log.find("read_FW_cur_version: Error Wrong image type\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("read_FW_cur_version: Error Wrong image type\n", first + 1),
            std::string::npos);
}

// One device in the layout the discovery run writes, with the given "action" value.
std::string report_with_action(const std::string& action) {
  return "<?xml version=\"1.0\"?>\n<zq_rom_discovery><devices><device>"
         "<busnumber value=\"0000:05\"/><devicenumber value=\"00\"/>"
         "<funcnumber value=\"0\"/><fw_item><type value=\"ROM\"/>"
         "<action value=\"" +
         action + "\"/></fw_item></device></devices></zq_rom_discovery>\n";
}

// Reads a report held in memory through both passes; the records it fills.
std::vector<nic_info> read_text(const std::string& xml) {
  // Each pass needs its own reader, because a reader cannot be rewound.
  auto reader = [&] {
    return xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), "answered.xml", nullptr,
                              XML_PARSE_NONET);
  };
  int count = 0;
  xmlTextReaderPtr counting = reader();
  EXPECT_EQ(count_report_devices(counting, &count), ReportRead::kRead);
  xmlFreeTextReader(counting);
  std::vector<nic_info> records(count);
  xmlTextReaderPtr filling = reader();
  EXPECT_EQ(fill_report_devices(filling, &records), ReportRead::kRead);
  xmlFreeTextReader(filling);
  return records;
}

// The cases cover each selecting word, a longer word containing one, a capitalised one, an
// unrelated word and empty text.
TEST_F(ReportReader, ActionSelectsByCaseSensitiveSubstring) {
  struct Case {
    const char* action;
    bool selected;
  } cases[] = {
      {"upgrade", true},  {"rewrite", true},  {"downgrade", true}, {"upgrade-now", true},
      {"Upgrade", false}, {"Nothing", false}, {"", false},
  };
  for (const Case& c : cases) {
    std::vector<nic_info> records = read_text(report_with_action(c.action));
    ASSERT_EQ(records.size(), 1u) << c.action;
    EXPECT_EQ((records[0].flags & kNicSelected) != 0, c.selected)
        << "action \"" << c.action << "\"";
    // The layout puts the bus fields before "action", so every action, selecting or not, yields
    // the full bus ID.
    EXPECT_EQ(records[0].pbus_info, "0000:05:00.0") << "every action composes the bus ID";
  }
}

// A missing file fails to open. An empty or truncated file opens but fails to parse. Both passes
// give the same outcome, and neither sets a reason.
TEST(ReportReaderFailure, MissingEmptyAndTruncatedReports) {
  struct Case {
    const char* name;
    ReportRead result;
  } cases[] = {
      {"missing.xml", ReportRead::kOpenFailed},
      {"empty.xml", ReportRead::kParseFailed},
      {"truncated.xml", ReportRead::kParseFailed},
  };
  for (const Case& c : cases) {
    int count = 0;
    std::string why;
    EXPECT_EQ(count_report_devices(fixture(c.name), &count, &why), c.result) << c.name;
    std::vector<nic_info> records(1);
    EXPECT_EQ(fill_report_devices(fixture(c.name), &records, &why), c.result) << c.name;
    EXPECT_EQ(why, "") << "a plain failure has no reason of its own";
  }
}

// Every refusal here comes from the open checks or the device limit and carries its text in why. A
// long text node is accepted, while a tag over 65536 bytes is not. Exactly kMaxReportDevices
// devices pass, and one more fails.
TEST(ReportReaderFailure, RefusedReportsSayWhyAndTakeTheOpenOrParsePath) {
  ScratchWorkDir scratch;
  auto devices = [](int n) {
    std::string xml = "<r>";
    for (int i = 0; i < n; ++i) xml += "<device/>";
    return xml + "</r>";
  };
  // The FIFO's text is empty so it is never written: opening a FIFO for writing with fopen would
  // block until something read it.
  ASSERT_EQ(mkfifo("fifo.xml", 0600), 0);
  struct Case {
    const char* name;
    std::string text;  // written unless empty
    ReportRead result;
    std::string why;
  } cases[] = {
      {"fifo.xml", "", ReportRead::kOpenFailed, "not a regular file"},
      {"typed.xml", "<!DOCTYPE r [<!ENTITY e \"x\">]><r/>", ReportRead::kParseFailed,
       "a document type or other markup declaration at byte 0"},
      {"long_text.xml", "<r>" + std::string(70000, ' ') + "</r>", ReportRead::kRead, ""},
      {"long_tag.xml", "<r a=\"" + std::string(70000, 'x') + "\"/>", ReportRead::kParseFailed,
       "a tag longer than 65536 bytes at byte 0"},
      {"most.xml", devices(kMaxReportDevices), ReportRead::kRead, ""},
      {"too_many.xml", devices(kMaxReportDevices + 1), ReportRead::kParseFailed,
       "more than 100000 devices"},
  };
  for (const Case& c : cases) {
    if (!c.text.empty()) {
      FILE* f = fopen(c.name, "w");
      ASSERT_NE(f, nullptr);
      fputs(c.text.c_str(), f);
      fclose(f);
    }
    int count = 0;
    std::string why;
    EXPECT_EQ(count_report_devices(c.name, &count, &why), c.result) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

}  // namespace
