// Tests of the PCI enumeration, bus ID parsing, sysfs identifiers and tool-output parsing.
#include "common/common_utilities.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/console.h"
#include "common/host_fake.h"
#include "inventory/viviz_AZA.h"

namespace {

// Builds a function with device ID 0x24f0 and, unless given, vendor 0x8086 and class 0x0208. The
// braces list values in PciFunction's field order.
PciFunction function(int domain, int bus, int dev, int func, uint16_t vendor = 0x8086,
                     uint16_t device_class = 0x0208) {
  return {domain, bus, dev, func, vendor, 0x24f0, device_class};
}

// Reads a captured tool output from the fixture directory, one entry per line with its newline put
// back, as a query callback receives lines. A missing file gives no lines.
std::vector<std::string> fixture_lines(const std::string& name) {
  std::ifstream in(std::string(ZOMEK_FIXTURES) + "/tool_output/" + name);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line + "\n");
  return lines;
}

// The functions come out of order. They include two functions of device 03, domains 0x100 and
// 0x10000, one of class 0x0200 and one of another vendor. The list must be numeric by domain
// first: "0100:03" follows "0000:81", and the five-digit domain comes last, with one 03 entry and
// no 0x0200 function.
TEST(Enumeration, SortsNumericallyAndListsEachDeviceOnce) {
  ScopedFakeHost h;
  // Only vendor 0x8086 is given a name in the fake.
  h.fake.vendor_names[0x8086] = "Ravev Corporation";
  h.fake.functions = {function(0, 0x81, 0, 0),        function(0, 0x05, 0, 0),
                      function(0, 0x03, 0, 1),        function(0, 0x03, 0, 0),
                      function(0, 0x04, 0, 0),        function(0x10000, 1, 0, 0),
                      function(0x100, 3, 0, 0),       function(0, 0x06, 0, 0, 0x1234, 0x0200),
                      function(0, 0x02, 0, 0, 0x15b3)};
  std::vector<std::string> bus_ids, vendors;
  int count = -1;
  EXPECT_EQ(get_interface_list(&bus_ids, &vendors, class_code, &count), 0);
  EXPECT_EQ(bus_ids, (std::vector<std::string>{"0000:02:00.0", "0000:03:00.0", "0000:04:00.0",
                                               "0000:05:00.0", "0000:81:00.0", "0100:03:00.0",
                                               "10000:01:00.0"}));
  EXPECT_EQ(count, 7);
  // Vendor 0x15b3 has no name in the fake, so its fallback text is expected; bus 02 sorts first,
  // so it is index 0.
  EXPECT_EQ(vendors[0], "Vendor 15b3");
  EXPECT_EQ(vendors[1], "Ravev Corporation");
}

TEST(Enumeration, NothingFoundSaysSo) {
  ScopedFakeHost h;
  // The only function has class 0x0200, which is not listed, so the call prints its message and
  // gives 1.
  h.fake.functions = {function(0, 1, 0, 0, 0x8086, 0x0200)};
  std::vector<std::string> bus_ids, vendors;
  int count = -1;
  EXPECT_EQ(get_interface_list(&bus_ids, &vendors, class_code, &count), 1);
  EXPECT_EQ(h.output.out_text, "NO Interface Found\n");
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(bus_ids.empty());
}

TEST(Enumeration, UnparsableAddressesAreDropped) {
  ScopedFakeHost h;
  // Device 0x20 is over the slot limit, function 9 is over 7, and domain -1 converts to a domain
  // the parse refuses, so only bus 04 is left.
  h.fake.functions = {function(0, 1, 0x20, 0), function(0, 2, 0, 9), function(-1, 3, 0, 0),
                      function(0, 4, 0, 0)};
  std::vector<std::string> bus_ids, vendors;
  int count = -1;
  EXPECT_EQ(get_interface_list(&bus_ids, &vendors, class_code, &count), 0);
  EXPECT_EQ(bus_ids, std::vector<std::string>{"0000:04:00.0"});
}

// error is null for the cases that must parse; expected is then compared field by field.
struct ParseIdCase {
  const char* name;
  const char* text;
  const char* error;  // null on success
  PciAddressFilter expected;
};

class ParsePciId : public testing::TestWithParam<ParseIdCase> {};

TEST_P(ParsePciId, FillsFilterOrNamesTheFault) {
  const ParseIdCase& c = GetParam();
  PciAddressFilter f;
  const char* error = pci_filter_parse_pciid(&f, c.text);
  if (c.error) {
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.error);
    return;
  }
  ASSERT_EQ(error, nullptr) << error;
  EXPECT_EQ(f.domain, c.expected.domain);
  EXPECT_EQ(f.bus, c.expected.bus);
  EXPECT_EQ(f.slot, c.expected.slot);
  EXPECT_EQ(f.func, c.expected.func);
}

// Cases cover open fields ("*" and empty, both -1) and each field's limit: slot 0x20, function 8,
// and domain 0x80000000, one past INT32_MAX. They also cover non-hex digits, a three-digit bus,
// and texts lacking two colons and a dot, including a path-like one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePciId,
    testing::Values(
        ParseIdCase{"Plain", "0000:03:00.0", nullptr, {0, 3, 0, 0}},
        ParseIdCase{"HighDomain", "0100:03:00.0", nullptr, {0x100, 3, 0, 0}},
        ParseIdCase{"FiveDigitDomain", "10000:01:1f.7", nullptr, {0x10000, 1, 0x1f, 7}},
        ParseIdCase{"Wildcards", "*:*:*.*", nullptr, {-1, -1, -1, -1}},
        ParseIdCase{"EmptyFields", "::.", nullptr, {-1, -1, -1, -1}},
        ParseIdCase{"SlotTooHigh", "0000:03:20.0", "Invalid slot number", {}},
        ParseIdCase{"FunctionTooHigh", "0000:03:00.8", "Invalid function number", {}},
        ParseIdCase{"DomainTooHigh", "80000000:03:00.0", "Invalid domain number", {}},
        ParseIdCase{"DomainNotHex", "00g0:03:00.0", "Invalid domain number", {}},
        ParseIdCase{"BusNotHex", "0000:zz:00.0", "Invalid bus number", {}},
        ParseIdCase{"BusTooLong", "0000:123:00.0", "Invalid bus number", {}},
        ParseIdCase{"NoDot", "0000:03:00", "Invalid input. Either colon or dot missing!", {}},
        ParseIdCase{"OneColon", "03:00.0", "Invalid input. Either colon or dot missing!", {}},
        ParseIdCase{
            "Traversal", "../../..:00.0", "Invalid input. Either colon or dot missing!", {}},
        ParseIdCase{"Empty", "", "Invalid input. Either colon or dot missing!", {}}),
    [](const testing::TestParamInfo<ParseIdCase>& info) { return info.param.name; });

// The subsystem device text does not parse; that gives 0 for that field, not a failure.
TEST(PciInfo, ReadsTheFourIdentifiers) {
  ScopedFakeHost h;
  const std::string dir = "/sys/bus/pci/devices/0000:05:00.0/";
  h.fake.files = {{dir + "vendor", "0x8086\n"},
                  {dir + "device", "0x24f0\n"},
                  {dir + "subsystem_vendor", "0x8086\n"},
                  {dir + "subsystem_device", "garbage\n"}};
  int ven = -1, dev = -1, sub_ven = -1, sub_dev = -1;
  EXPECT_EQ(get_pci_info("0000:05:00.0", &ven, &dev, &sub_ven, &sub_dev), 0);
  EXPECT_EQ(ven, 0x8086);
  EXPECT_EQ(dev, 0x24f0);
  EXPECT_EQ(sub_ven, 0x8086);
  EXPECT_EQ(sub_dev, 0);  // unreadable value
}

TEST(PciInfo, MissingFileWritesNothing) {
  ScopedFakeHost h;
  // Only the vendor file exists, so the device read fails second. The message must start with that
  // path and the fake's errno 2, then the source file name.
  h.fake.files = {{"/sys/bus/pci/devices/0000:05:00.0/vendor", "0x8086\n"}};
  int ven = -1, dev = -1, sub_ven = -1, sub_dev = -1;
  EXPECT_EQ(get_pci_info("0000:05:00.0", &ven, &dev, &sub_ven, &sub_dev), 1);
  std::string err = h.output.err_text;
  EXPECT_EQ(err.rfind("ERROR: could not open /sys/bus/pci/devices/0000:05:00.0/device (errno=2), "
                      "common_utilities.cc,",
                      0),
            0u)
      << err;
  // ven stays -1, so even the vendor value read before the failure is not written.
  EXPECT_EQ(ven, -1);
  h.output.err_text.clear();
  // An empty bus ID fails without any message.
  EXPECT_EQ(get_pci_info("", &ven, &dev, &sub_ven, &sub_dev), 1);
  EXPECT_EQ(h.output.err_text, "");
}

// has_key is the parser's expected result. value is the output string afterwards, which starts as
// "untouched", so a line without the key must leave it so.
struct LineCase {
  const char* name;
  const char* line;
  bool has_key;
  const char* value;
};

class VersionLine : public testing::TestWithParam<LineCase> {};

TEST_P(VersionLine, TakesVersionCharacters) {
  std::string version = "untouched";
  EXPECT_EQ(parse_version_line(GetParam().line, &version), GetParam().has_key);
  EXPECT_EQ(version, GetParam().value);
}

// CountedFromLineStart scans from index 12 although the key sits at index 2, so "  loader file
// 7.8" gives "7.8". CutAt49 keeps the first 49 of its 55 digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionLine,
    testing::Values(LineCase{"Plain", "loader file: 1.2.3\n", true, "1.2.3"},
                    LineCase{"Capitals", "LOADER FILE: 1.2.3\n", true, "1.2.3"},
                    LineCase{"Mixed", "loader file: v1.2-3 (4)\n", true, "1.234"},
                    LineCase{"SlashKept", "loader file: 1/2\n", true, "1/2"},
                    LineCase{"CountedFromLineStart", "  loader file 7.8\n", true, "7.8"},
                    LineCase{"NoVersionCharacters", "loader file: none\n", true, ""},
                    LineCase{
                        "CutAt49",
                        "loader file: 1234567890123456789012345678901234567890123456789012345\n",
                        true, "1234567890123456789012345678901234567890123456789"},
                    LineCase{"OtherLine", "platform config: 1.2\n", false, "untouched"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

class SubsystemLine : public testing::TestWithParam<LineCase> {};

TEST_P(SubsystemLine, TakesFourCharactersAfterLastColon) {
  std::string card = "untouched";
  EXPECT_EQ(parse_subsystem_line(GetParam().line, &card), GetParam().has_key);
  EXPECT_EQ(card, GetParam().value);
}

// LowerCaseKey is not found because the key is case-sensitive. ShortLine holds only the key, yet
// still counts as found, with an empty card type.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubsystemLine,
    testing::Values(LineCase{"Numeric", "\tSubsystem: 8086:2628\n", true, "2628"},
                    LineCase{"NoNewline", "\tSubsystem: 8086:2628", true, "2628"},
                    LineCase{"UpperHex", "\tSubsystem: 8086:26AB\n", true, "26AB"},
                    LineCase{"NoColon", "\tSubsystem 2628\n", true, ""},
                    LineCase{"FiveCharacters", "\tSubsystem: 8086:26281\n", true, ""},
                    LineCase{"ThreeCharacters", "\tSubsystem: 8086:262\n", true, ""},
                    LineCase{"LowerCaseKey", "\tsubsystem: 8086:2628\n", false, "untouched"},
                    LineCase{"ShortLine", "Subsystem", true, ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

struct QueryCase {
  const char* name;
  const char* fixture;
  int result;
  const char* card_type;
};

class CardTypeQuery : public testing::TestWithParam<QueryCase> {};

// Only /usr/bin/lspci is executable, so lspci_path picks it and the query key must start with that
// path.
TEST_P(CardTypeQuery, ReadsCapturedOutput) {
  ScopedFakeHost h;
  h.fake.executables = {"/usr/bin/lspci"};
  h.fake.query_output["/usr/bin/lspci -nv -s 0000:05:00.0 2>&1"] =
      fixture_lines(GetParam().fixture);
  std::string card = "none";
  EXPECT_EQ(get_card_type("0000:05:00.0", &card), GetParam().result);
  EXPECT_EQ(card, GetParam().card_type);
}

// Two fixtures give a card type. The other two give 1 and leave card as "none", since *dev_type is
// written only on success.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardTypeQuery,
    testing::Values(QueryCase{"Adapter", "lspci_adapter.txt", 0, "2628"},
                    QueryCase{"KmodWarningFirst", "lspci_kmod_warning.txt", 0, "2631"},
                    QueryCase{"NoSubsystemLine", "lspci_no_subsystem.txt", 1, "none"},
                    QueryCase{"Complaint", "lspci_error.txt", 1, "none"}),
    [](const testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

// With no executables, the first path comes back as the fallback. As paths are added, the fixed
// order /sbin, /usr/sbin, /usr/bin decides, not the order they are listed in.
TEST(CardTypeQuery, LspciIsLookedForInFixedPlacesOnly) {
  ScopedFakeHost h;
  EXPECT_EQ(lspci_path(), "/sbin/lspci");
  h.fake.executables = {"/usr/bin/lspci"};
  EXPECT_EQ(lspci_path(), "/usr/bin/lspci");
  h.fake.executables = {"/usr/bin/lspci", "/usr/sbin/lspci"};
  EXPECT_EQ(lspci_path(), "/usr/sbin/lspci");
  h.fake.executables = {"/usr/bin/lspci", "/usr/sbin/lspci", "/sbin/lspci"};
  EXPECT_EQ(lspci_path(), "/sbin/lspci");
}

TEST(CardTypeQuery, BrokenPipeIsReported) {
  ScopedFakeHost h;
  // The broken pipe is keyed on the full command, with the fallback /sbin/lspci path, and leads
  // get_card_type to its not-started message.
  h.fake.broken_pipes = {"/sbin/lspci -nv -s 0000:05:00.0 2>&1"};
  std::string card;
  EXPECT_EQ(get_card_type("0000:05:00.0", &card), 1);
  EXPECT_EQ(h.output.err_text, "\n ERROR to find the card type of given bus id\n\n");
}

const char* const kBus = "0000:05:00.0";
// This must equal the command text get_firmware_version builds from kEpromTool and the device
// path, since the fake's outputs are keyed by it.
const char* const kVersionQuery =
    "./nic_fw/hfi1_eprom -d /sys/bus/pci/devices/0000:05:00.0/resource0 -V";

// Two bus IDs get different outputs, which shows each query names its own adapter's resource0
// path.
TEST(VersionQuery, NamesTheAdapterByItsDevicePath) {
  EXPECT_EQ(eprom_device_path(kBus), "/sys/bus/pci/devices/0000:05:00.0/resource0");
  ScopedFakeHost h;
  h.fake.query_output[kVersionQuery] = {"loader file version: 10.9.0.0.208\n"};
  h.fake.query_output["./nic_fw/hfi1_eprom -d /sys/bus/pci/devices/0000:81:00.0/resource0 -V"] = {
      "loader file version: 10.8.0.0.204\n"};
  std::string first, second;
  EXPECT_EQ(get_firmware_version(kBus, &first), 0);
  EXPECT_EQ(get_firmware_version("0000:81:00.0", &second), 0);
  EXPECT_EQ(first, "10.9.0.0.208");
  EXPECT_EQ(second, "10.8.0.0.204");
}

TEST(VersionQuery, StopsAtTheFirstLoaderFileLine) {
  ScopedFakeHost h;
  h.fake.query_output[kVersionQuery] = fixture_lines("eprom_version.txt");
  // A later loader file line is appended, yet the version still comes from the fixture, so reading
  // stopped at the first match.
  h.fake.query_output[kVersionQuery].push_back("loader file version: 9.9.9\n");
  std::string version;
  EXPECT_EQ(get_firmware_version(kBus, &version), 0);
  EXPECT_EQ(version, "10.9.0.0.208");
  // The query ran exactly once.
  EXPECT_EQ(h.fake.queries, std::vector<std::string>{kVersionQuery});
}

TEST(VersionQuery, FailuresGiveNoVersion) {
  ScopedFakeHost h;
  // With this fixture, no line matches, so the call gives 1 and leaves the string untouched.
  h.fake.query_output[kVersionQuery] = fixture_lines("eprom_no_loader.txt");
  std::string version = "untouched";
  EXPECT_EQ(get_firmware_version(kBus, &version), 1);
  EXPECT_EQ(version, "untouched");
  // A loader file line with no version characters clears the string but still gives 1, with no
  // message.
  h.fake.query_output[kVersionQuery] = {"loader file: none\n"};
  EXPECT_EQ(get_firmware_version(kBus, &version), 1);
  EXPECT_EQ(version, "");
  EXPECT_EQ(h.output.err_text, "");
  // A broken pipe is the only failure in this test that prints on standard error.
  h.fake.broken_pipes = {kVersionQuery};
  EXPECT_EQ(get_firmware_version(kBus, &version), 1);
  EXPECT_EQ(h.output.err_text, "\n ERROR during fetching the firmware version via hfi1_eprom\n\n");
}

// Both queries would yield a value but are marked as hanging. Each must give 1, report on standard
// error in call order, and write to the event log.
TEST(ToolQueries, AQueryKilledAtItsTimeLimitFailsEvenWithItsValueAndIsLogged) {
  reset_console();
  ScopedFakeHost h;
  // The event log goes to a temporary file so its text can be read back below.
  pfwupg_fout = tmpfile();
  const std::string version_query = kVersionQuery;
  const std::string card_query = "/sbin/lspci -nv -s 0000:05:00.0 2>&1";
  h.fake.query_output[version_query] = {"loader file version: 10.9.0.0.208\n"};
  h.fake.query_output[card_query] = {"\tSubsystem: 8086:2628\n"};
  h.fake.hanging_queries = {version_query, card_query};
  std::string version, card;
  EXPECT_EQ(get_firmware_version(kBus, &version), 1);
  EXPECT_EQ(get_card_type("0000:05:00.0", &card), 1);
  // The card string stays empty because the kill is checked before anything is copied out.
  EXPECT_EQ(card, "") << "no card type from a killed query";
  EXPECT_EQ(h.output.err_text, "zomek: " + version_query +
                                   " ran past its time limit; it was killed\n"
                                   "zomek: " +
                                   card_query + " ran past its time limit; it was killed\n");
  // Rewinds to read back up to 4096 bytes the log calls wrote; each message is expected right
  // after a "] ".
  rewind(pfwupg_fout);
  std::string log(4096, '\0');
  log.resize(fread(log.data(), 1, log.size(), pfwupg_fout));
  for (const std::string& query : {version_query, card_query})
    EXPECT_NE(log.find("] " + query + " ran past its time limit; it was killed\n"),
              std::string::npos)
        << log;
  reset_console();
}

}  // namespace
