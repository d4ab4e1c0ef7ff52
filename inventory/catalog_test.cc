// Tests of the firmware catalogue reader on small catalogues.
#include "inventory/catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/bundle_signature.h"
#include "common/host_fake.h"
#include "common/sha256.h"
#include "common/test_files.h"
#include "inventory/viviz_AZA.h"

namespace {

// What one found entry must read, field by field; an empty text expects that field to be empty.
struct Expected {
  std::string name, rom, image, image2;
};

// One parameterised case: a fixture under catalog/, the key text, and the expected entries in
// document order.
struct CatalogueCase {
  const char* name;
  const char* fixture;
  const char* key;
  std::vector<Expected> entries;
};

// Goes through open_xml_reader with the catalogue's own bounds, so fixtures meet the same pre-scan
// and limits as a run; the reason for a refusal is dropped and only null signals it.
xmlTextReaderPtr open_fixture(const std::string& fixture) {
  XmlRefusal refusal;
  std::string why;
  return open_xml_reader(std::string(ZOMEK_FIXTURES) + "/catalog/" + fixture, kCatalogueBounds,
                         &refusal, &why);
}

// A null reader fails the test and gives no entries; otherwise the reader is closed after the one
// walk.
std::vector<XMLFW_INFO> read_fixture(const std::string& fixture, const std::string& key) {
  std::vector<XMLFW_INFO> entries;
  xmlTextReaderPtr reader = open_fixture(fixture);
  EXPECT_NE(reader, nullptr) << fixture;
  if (!reader) return entries;
  read_catalogue_entries(reader, parse_catalogue_key(key), &entries);
  close_xml_reader(reader);
  return entries;
}

class Catalogue : public testing::TestWithParam<CatalogueCase> {};

TEST_P(Catalogue, FindsFittingEntries) {
  const CatalogueCase& c = GetParam();
  // Run state is reset so that nothing left by an earlier case carries over into this read.
  reset_run_state();
  std::vector<XMLFW_INFO> entries = read_fixture(c.fixture, c.key);
  ASSERT_EQ(entries.size(), c.entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].pxmlName, c.entries[i].name);
    EXPECT_EQ(entries[i].pxmlRom, c.entries[i].rom);
    EXPECT_EQ(entries[i].pxmlFwImage, c.entries[i].image);
    EXPECT_EQ(entries[i].pxmlFwImage2, c.entries[i].image2);
    // The sub identifiers are the adapter's own, whatever the catalogue says.
    EXPECT_EQ(entries[i].pxmlSubVenId, std::string(c.key).substr(10, 4));
    EXPECT_EQ(entries[i].pxmlSubDevId, std::string(c.key).substr(15, 4));
  }
}

// The case name becomes the test's suffix. Among the expectations, an image attribute read before
// subdevid goes to the earlier match, leaving the second entry with empty rom and images, and a
// truncated file still yields the entries before the break.
INSTANTIATE_TEST_SUITE_P(
    Cases, Catalogue,
    testing::Values(
        CatalogueCase{"TwoImagesOneIdentityAnySubIds",
                      "basic.xml",
                      "8086-24F0-8086-2628-2628",
                      {{"HFI 2628 old", "10.9.0.0.208", "main_10_9.bin", "second_10_9.bin"},
                       {"HFI 2628 new", "10.10.0.0.300", "main_10_10.bin", "second_10_10.bin"}}},
        CatalogueCase{"SubIdsOfAdapterDoNotMatter",
                      "basic.xml",
                      "8086-24F0-1234-5678-2631",
                      {{"HFI 2631", "10.9.0.0.208", "main_2631.bin", "second_2631.bin"}}},
        CatalogueCase{"CardTypeCaseIgnored",
                      "basic.xml",
                      "8086-24F0-8086-262a-262a",
                      {{"HFI 262a", "1.0.0", "main_262a.bin", ""}}},
        CatalogueCase{"LowerCaseKeyMatches",
                      "basic.xml",
                      "8086-24f0-8086-2631-2631",
                      {{"HFI 2631", "10.9.0.0.208", "main_2631.bin", "second_2631.bin"}}},
        CatalogueCase{"NoFit", "basic.xml", "8086-24F1-8086-2628-2628", {}},
        CatalogueCase{"ShortVenidNeverMatches", "short_venid.xml", "0086-24F0-8086-2628-2628", {}},
        CatalogueCase{"TypeInheritedFromEarlierElement",
                      "inherited_type.xml",
                      "8086-24F0-8086-2628-2628",
                      {{"full", "1.0.0", "full.bin", ""}, {"no type", "2.0.0", "notype.bin", ""}}},
        CatalogueCase{
            "ImageBeforeSubdevidGoesToEarlierMatch",
            "image_before_subdevid.xml",
            "8086-24F0-8086-2628-2628",
            {{"first", "2.0.0", "early.bin", "first_second.bin"}, {"second", "", "", ""}}},
        CatalogueCase{"NonMatchingElementLosesItsFiles",
                      "nonmatching_loses_files.xml",
                      "8086-24F0-8086-2628-2628",
                      {{"ours", "1.0.0", "ours.bin", "ours2.bin"}}},
        CatalogueCase{"BrokenOffKeepsEarlierMatches",
                      "truncated.xml",
                      "8086-24F0-8086-2628-2628",
                      {{"one", "1.0.0", "one.bin", ""}, {"two", "2.0.0", "two.bin", ""}}}),
    [](const testing::TestParamInfo<CatalogueCase>& info) { return info.param.name; });

TEST(CatalogueKeyText, FormatsTheAdapterIdentity) {
  // %04X pads and upper-cases the identifiers, so 0xa becomes "000A", while the card type is kept
  // as given, "262a".
  CatalogueKey key = catalogue_key(0x8086, 0x24f0, 0x8086, 0xa, "262a");
  EXPECT_EQ(key.text, "8086-24F0-8086-000A-262a");
  EXPECT_EQ(key.sub_vendor, "8086");
  EXPECT_EQ(key.sub_device, "000A");
  // Only the first four hyphens split fields; "26-31" stays whole in the text, and fields two and
  // three give 1234 and 5678.
  CatalogueKey parsed = parse_catalogue_key("8086-24F0-1234-5678-26-31");
  EXPECT_EQ(parsed.text, "8086-24F0-1234-5678-26-31");
  EXPECT_EQ(parsed.sub_vendor, "1234");
  EXPECT_EQ(parsed.sub_device, "5678");
}

// A catalogue read once for several adapters gives each the entries its own read gives.
TEST(CatalogueOneWalk, EveryKeyGetsWhatItsOwnReadFinds) {
  // Includes a lower-case device id and a device, 24F1, that no entry in these fixtures fits.
  const std::vector<CatalogueKey> keys = {
      parse_catalogue_key("8086-24F0-8086-2628-2628"),
      parse_catalogue_key("8086-24F0-1234-5678-2631"),
      parse_catalogue_key("8086-24f0-8086-262a-262a"),
      parse_catalogue_key("8086-24F1-8086-2628-2628"),
  };
  // Flattens each entry's six fields into one line, so whole lists compare as text, order
  // included.
  auto summary = [](const std::vector<XMLFW_INFO>& entries) {
    std::string text;
    for (const XMLFW_INFO& e : entries)
      text += e.pxmlName + "|" + e.pxmlRom + "|" + e.pxmlFwImage + "|" + e.pxmlFwImage2 + "|" +
              e.pxmlSubVenId + "|" + e.pxmlSubDevId + "\n";
    return text;
  };
  for (const char* fixture : {"basic.xml", "image_before_subdevid.xml", "inherited_type.xml",
                              "nonmatching_loses_files.xml", "truncated.xml"}) {
    SCOPED_TRACE(fixture);
    xmlTextReaderPtr reader = open_fixture(fixture);
    ASSERT_NE(reader, nullptr);
    // One walk serves all keys; each comparison read opens the fixture anew, since a walk reads
    // its reader to the end.
    std::vector<std::vector<XMLFW_INFO>> together = match_catalogue(reader, keys);
    close_xml_reader(reader);
    // There is one result per key, including the key no entry fits.
    ASSERT_EQ(together.size(), keys.size());
    for (size_t k = 0; k < keys.size(); ++k)
      EXPECT_EQ(summary(together[k]), summary(read_fixture(fixture, keys[k].text))) << k;
  }
}

class CatalogueFile : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    // Append mode on viviz_AZA.log, where open_catalogue writes its refusal events through
    // pfwupg_fout.
    pfwupg_fout = fopen("viviz_AZA.log", "a");
  }
  void TearDown() override { reset_run_state(); }
  std::string log_text() {
    // Flushing first puts the buffered event text in the file before it is read back.
    fflush(pfwupg_fout);
    return read_text_file("viviz_AZA.log");
  }
  ScratchWorkDir scratch_;
};

// No nic_fw directory exists here, so the open fails and err holds the event-log text naming
// g_XMLFwFile.
TEST_F(CatalogueFile, MissingCatalogueIsLoggedAndReported) {
  std::string err;
  EXPECT_EQ(open_catalogue(&err), nullptr);
  EXPECT_EQ(err, "Unable to open ./nic_fw/NICFWData.xml\n");
}

TEST_F(CatalogueFile, RefusedCatalogueIsUnreadableWithItsReasonOnStandardErrorAndInTheLog) {
  ASSERT_EQ(mkdir("nic_fw", 0755), 0);
  struct Case {
    const char* name;
    std::string text;  // empty: a FIFO
    std::string why;
  } cases[] = {
      {"FIFO", "", "not a regular file"},
      {"entities", "<!DOCTYPE c [<!ENTITY v \"8086\">]><c><Nic venid=\"&v;\"/></c>",
       "a document type or other markup declaration at byte 0"},
      {"attributes", "<c><Nic" + std::string(70000, ' ') + "/></c>",
       "a tag longer than 65536 bytes at byte 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file or FIFO; mkfifo fails when the path already exists.
    unlink(g_XMLFwFile);
    if (c.text.empty()) {
      ASSERT_EQ(mkfifo(g_XMLFwFile, 0600), 0);
    } else {
      FILE* f = fopen(g_XMLFwFile, "w");
      ASSERT_NE(f, nullptr);
      fputs(c.text.c_str(), f);
      fclose(f);
    }
    // Captures what output().err writes so the refusal text can be compared exactly.
    ScopedFakeOutput out;
    std::string err;
    EXPECT_EQ(open_catalogue(&err), nullptr);
    std::string reason = "Catalogue ./nic_fw/NICFWData.xml refused: " + c.why + "\n";
    EXPECT_EQ(out.output.err_text, reason);
    // The log line is matched after "] ", since the logged text follows a prefix ending in a
    // bracket.
    EXPECT_NE(log_text().find("] " + reason), std::string::npos);
    EXPECT_EQ(err, "Unable to open ./nic_fw/NICFWData.xml\n");
  }
}

TEST_F(CatalogueFile, ReadsTheBundleCatalogue) {
  ASSERT_EQ(mkdir("nic_fw", 0755), 0);
  std::string copy =
      "cp " + std::string(ZOMEK_FIXTURES) + "/catalog/basic.xml nic_fw/NICFWData.xml";
  ASSERT_EQ(system(copy.c_str()), 0);
  // The keys differ only in device id: 24F0 fits one entry of basic.xml and 0000 none; each key
  // gets a freshly opened reader.
  std::vector<std::string> keys = {"8086-24F0-8086-2631-2631", "8086-0000-8086-2631-2631"};
  std::vector<size_t> found;
  for (const std::string& key : keys) {
    std::string err;
    xmlTextReaderPtr reader = open_catalogue(&err);
    ASSERT_NE(reader, nullptr) << err;
    std::vector<XMLFW_INFO> entries;
    read_catalogue_entries(reader, parse_catalogue_key(key), &entries);
    close_xml_reader(reader);
    found.push_back(entries.size());
  }
  EXPECT_EQ(found, (std::vector<size_t>{1, 0}));
}

}  // namespace

namespace {

// A signed bundle's catalogue is parsed from the bytes whose digest the signed SHA256SUMS lists:
// one that changed since the bundle was checked is refused, as an unreadable catalogue is.
TEST_F(CatalogueFile, SignedCatalogueIsParsedOnlyWhenItsBytesMatchTheSignedDigest) {
  ASSERT_EQ(mkdir("nic_fw", 0755), 0);
  std::string copy =
      "cp " + std::string(ZOMEK_FIXTURES) + "/catalog/basic.xml nic_fw/NICFWData.xml";
  ASSERT_EQ(system(copy.c_str()), 0);
  std::string text = read_text_file(g_XMLFwFile);
  for (bool matches : {true, false}) {
    SCOPED_TRACE(matches);
    BundleSignature signature;
    // With verified set, open_catalogue takes the signed path: the bytes are read once, hashed and
    // parsed from that held copy.
    signature.required = signature.verified = true;
    // In the false case the listed digest is that of the text plus one space, so it cannot match
    // the file's bytes.
    signature.sums = sha256_hex(matches ? text : text + " ") + "  NICFWData.xml\n";
    set_bundle_signature(signature);
    ScopedFakeOutput out;
    std::string err;
    xmlTextReaderPtr reader = open_catalogue(&err);
    if (matches) {
      ASSERT_NE(reader, nullptr) << err;
      std::vector<XMLFW_INFO> entries;
      read_catalogue_entries(reader, parse_catalogue_key("8086-24F0-8086-2631-2631"), &entries);
      close_xml_reader(reader);
      EXPECT_EQ(entries.size(), 1u);
      continue;
    }
    EXPECT_EQ(reader, nullptr);
    // A digest mismatch is reported as a refusal naming the signed SHA256SUMS, and err reads as
    // for any unreadable catalogue.
    EXPECT_EQ(out.output.err_text,
              "Catalogue ./nic_fw/NICFWData.xml refused: ./nic_fw/NICFWData.xml does not match "
              "its SHA-256 in the signed ./nic_fw/SHA256SUMS\n");
    EXPECT_EQ(err, "Unable to open ./nic_fw/NICFWData.xml\n");
  }
  // Clears the signature so later tests open catalogues on the unsigned path.
  forget_bundle_signature();
}

}  // namespace
