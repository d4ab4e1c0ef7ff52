// Tests of the PCI address: which texts are bus IDs, their fields, and the texts made back.
#include "common/pci_address.h"

#include <gtest/gtest.h>

namespace {

// One parse case: name labels the instantiated test, and address is only compared when ok is true.
struct AddressCase {
  const char* name;
  const char* text;
  bool ok;
  PciAddress address;
};

class ParseAddress : public testing::TestWithParam<AddressCase> {};

// Path-like inputs such as "0000:../../../../dev:00.0" are rejected by split_pci_address, because
// their dot comes before the last colon.
TEST_P(ParseAddress, AcceptsOnlyBusIds) {
  const AddressCase& c = GetParam();
  std::string err;
  std::optional<PciAddress> a = parse_pci_address(c.text, &err);
  // err is streamed so that an unexpected acceptance or rejection shows the parser's own reason.
  ASSERT_EQ(a.has_value(), c.ok) << err;
  if (!c.ok) {
    // Only the prefix that fail writes for every reason is checked, not which reason was given.
    EXPECT_NE(err.find("is not a PCI address"), std::string::npos) << err;
    return;
  }
  EXPECT_EQ(a->domain, c.address.domain);
  EXPECT_EQ(a->bus, c.address.bus);
  EXPECT_EQ(a->device, c.address.device);
  EXPECT_EQ(a->function, c.address.function);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseAddress,
    testing::Values(
        AddressCase{"Plain", "0000:05:00.0", true, {0, 5, 0, 0}},
        AddressCase{"HighestDeviceAndFunction", "0000:af:1f.7", true, {0, 0xaf, 0x1f, 7}},
        AddressCase{"FiveDigitDomain", "10000:01:00.0", true, {0x10000, 1, 0, 0}},
        AddressCase{"EightDigitDomain", "ffffffff:01:00.0", true, {0xffffffff, 1, 0, 0}},
        AddressCase{"UpperCase", "0000:AF:00.0", true, {0, 0xaf, 0, 0}},
        AddressCase{"DeviceTooHigh", "0000:05:20.0", false, {}},
        AddressCase{"FunctionTooHigh", "0000:05:00.8", false, {}},
        AddressCase{"FunctionLetter", "0000:05:00.a", false, {}},
        AddressCase{"OneDigitBus", "0000:5:00.0", false, {}},
        AddressCase{"OneDigitDevice", "0000:05:0.0", false, {}},
        AddressCase{"NoFunction", "0000:05:00.", false, {}},
        AddressCase{"TwoDigitFunction", "0000:05:00.00", false, {}},
        AddressCase{"NoDomain", ":05:00.0", false, {}},
        AddressCase{"DomainNotHex", "000g:05:00.0", false, {}},
        AddressCase{"NineDigitDomain", "123456789:05:00.0", false, {}},
        AddressCase{"Empty", "", false, {}},
        AddressCase{"TrailingSlash", "0000:05:00.0/", false, {}},
        AddressCase{"TrailingNewline", "0000:05:00.0\n", false, {}},
        AddressCase{"ThreeColons", "0000:05:07:00.0", false, {}},
        AddressCase{"Traversal", "../../../../dev:00.0", false, {}},
        AddressCase{"TraversalInBus", "0000:../../../../dev:00.0", false, {}}),
    [](const testing::TestParamInfo<AddressCase>& info) { return info.param.name; });
// clang-format on

TEST(PciAddressText, FormatsTheBusIdAndItsReportParts) {
  // Each row gives one address with the bus ID text and the three report parts it must produce.
  struct Case {
    PciAddress address;
    const char* text;
    const char* busnumber;
    const char* devicenumber;
    const char* funcnumber;
  } cases[] = {
      {{0, 5, 0, 0}, "0000:05:00.0", "0000:05", "00", "0"},
      {{0, 0xaf, 0x1f, 7}, "0000:af:1f.7", "0000:af", "1f", "7"},
      {{0x10000, 1, 2, 3}, "10000:01:02.3", "10000:01", "02", "3"},
  };
  // Beyond formatting, each text is parsed back and formatted again, so a five-digit domain, which
  // %04x does not pad or cut, must survive the round trip unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(c.address.text(), c.text);
    EXPECT_EQ(c.address.busnumber(), c.busnumber) << c.text;
    EXPECT_EQ(c.address.devicenumber(), c.devicenumber) << c.text;
    EXPECT_EQ(c.address.funcnumber(), c.funcnumber) << c.text;
    std::optional<PciAddress> back = parse_pci_address(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->text(), c.text);
  }
}

// Covers split_pci_address alone, which accepts fields that parse_pci_address would reject.
TEST(PciAddressFields, CutAtFirstSecondAndLastColonAndFirstDot) {
  // When ok is false the field strings are placeholders and are never compared.
  struct Case {
    const char* text;
    bool ok;
    const char* domain;
    const char* bus;
    const char* device;
    const char* function;
  } cases[] = {
      {"0000:05:00.0", true, "0000", "05", "00", "0"},
      {"*:*:*.*", true, "*", "*", "*", "*"},
      {"::.", true, "", "", "", ""},
      {"a:b:c:d.e.f", true, "a", "b", "d", "e.f"},
      {"0000:05:00", false, "", "", "", ""},
      {"05:00.0", false, "", "", "", ""},
      {"0000.1:05:00", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    std::optional<PciAddressFields> f = split_pci_address(c.text);
    ASSERT_EQ(f.has_value(), c.ok) << c.text;
    // A rejected text has no fields to check; "05:00.0" lands here because it has only one colon.
    if (!f) continue;
    EXPECT_EQ(f->domain, c.domain) << c.text;
    EXPECT_EQ(f->bus, c.bus) << c.text;
    // For "a:b:c:d.e.f" the device is "d", taken after the last colon rather than the second, and
    // the function "e.f" keeps everything after the first dot.
    EXPECT_EQ(f->device, c.device) << c.text;
    EXPECT_EQ(f->function, c.function) << c.text;
  }
}

}  // namespace
