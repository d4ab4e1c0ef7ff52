// Tests of the catalogue reader on catalogues far beyond the sizes adapters need.
#include <gtest/gtest.h>
#include <libxml/xmlreader.h>

#include <string>
#include <vector>

#include "inventory/catalog.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

namespace {

// The key's card type is 2628; its third and fourth fields, 8086 and 2628, become the sub
// identifiers of every found entry.
constexpr const char* kKey = "8086-24F0-8086-2628-2628";

// One self-closed Nic element per call: vendor 8086, device 24f0 in lower case, zero sub
// identifiers; only the name, DEVICE_TYPE, rom and fwFile1 vary.
std::string entry(const std::string& name, const std::string& type, const std::string& rom,
                  const std::string& image) {
  return "<Nic name=\"" + name + "\" venid=\"8086\" devid=\"24f0\" subvenid=\"0\" DEVICE_TYPE=\"" +
         type + "\" subdevid=\"0\" rom=\"" + rom + "\" fwFile1=\"" + image + "\"/>\n";
}

// Parses from memory with xmlReaderForMemory rather than open_xml_reader, so neither the file
// pre-scan nor its byte and element bounds stand between these sizes and the catalogue walk.
std::vector<XMLFW_INFO> read_text(const std::string& xml) {
  reset_run_state();
  std::vector<XMLFW_INFO> entries;
  xmlTextReaderPtr reader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()),
                                               "large.xml", nullptr, XML_PARSE_NONET);
  EXPECT_NE(reader, nullptr);
  if (!reader) return entries;
  read_catalogue_entries(reader, parse_catalogue_key(kKey), &entries);
  close_xml_reader(reader);
  return entries;
}

// The zero sub identifiers in every entry do not keep the type 2628 entries from fitting the key.
TEST(CatalogueLargeInput, HundredThousandEntriesAllFittingOnesFound) {
  constexpr int kEntries = 100000;
  std::string xml = "<?xml version=\"1.0\"?>\n<NICFWData>\n";
  for (int i = 0; i < kEntries; ++i) {
    std::string n = std::to_string(i);
    // Odd i carry type 2631 and even i 2628, so 50000 fit; the last is hfi 99998, whose rom is
    // 1.(99998 % 1000).0 = 1.998.0.
    xml += entry("hfi " + n, i % 2 ? "2631" : "2628", "1." + std::to_string(i % 1000) + ".0",
                 "image" + n + ".bin");
  }
  xml += "</NICFWData>\n";

  std::vector<XMLFW_INFO> entries = read_text(xml);
  ASSERT_EQ(entries.size(), static_cast<size_t>(kEntries / 2));
  EXPECT_EQ(entries.front().pxmlName, "hfi 0");
  EXPECT_EQ(entries.back().pxmlName, "hfi 99998");
  EXPECT_EQ(entries.back().pxmlRom, "1.998.0");
  EXPECT_EQ(entries.back().pxmlFwImage, "image99998.bin");
}

TEST(CatalogueLargeInput, MegabyteAttributeValuesKeptWhole) {
  const std::string big(1 << 20, 'x');
  // The test expects parse_version to read this megabyte-long version as 1.2.777, while the name
  // and image name come back whole.
  const std::string big_version = "1.2." + std::string(1 << 20, '7');
  std::string xml = "<NICFWData>\n" + entry(big, "2628", big_version, big) +
                    // A megabyte identity value can never fit an adapter key.
                    entry("wide type", big, "1.0.0", "wide.bin") + "</NICFWData>\n";

  std::vector<XMLFW_INFO> entries = read_text(xml);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].pxmlName, big);
  EXPECT_EQ(entries[0].pxmlFwImage, big);
  EXPECT_EQ(parse_version(entries[0].pxmlRom), (VersionTriple{1, 2, 777}));
}

// The catalogue header says reading stops at the first error; 100000 nested g elements are
// expected to stop it before the deep entry, and the entry found earlier is still returned.
TEST(CatalogueLargeInput, DeepNestingStopsReadingAndKeepsEarlierEntries) {
  std::string xml = "<NICFWData>\n" + entry("before", "2628", "1.0.0", "before.bin");
  for (int i = 0; i < 100000; ++i) xml += "<g>";
  xml += entry("too deep", "2628", "2.0.0", "deep.bin");
  for (int i = 0; i < 100000; ++i) xml += "</g>";
  xml += "</NICFWData>\n";

  std::vector<XMLFW_INFO> entries = read_text(xml);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].pxmlName, "before");
}

}  // namespace
