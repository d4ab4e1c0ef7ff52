// Tests of the one walk over catalogue attributes for many keys.
#include "inventory/catalogue_walk.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "inventory/catalog.h"
#include "inventory/viviz_AZA.h"

namespace {

// A catalogue as the walk sees it: nodes, each a list of attributes.
struct Attribute {
  // Already classified, as classify_catalogue_attribute would give it.
  CatalogueField field;
  std::string value;
};
using Node = std::vector<Attribute>;

// The plain reading of the catalogue for one key, attribute by attribute: the identity seen so
// far; an entry at each "subdevid" whose identity text equals the key's, ignoring case; a
// "subdevid" that does not fit makes the key pass over the rest of its element; image
// attributes go to the key's latest entry.
class AloneReading {
 public:
  // A reference reading for one key, with no index, stamps or splitting; key must outlive it.
  explicit AloneReading(const CatalogueKey& key) : key_(key) {}

  // False when the key passes over the rest of the node.
  bool take(const Attribute& a) {
    // Stays null for image attributes met before any entry, which are then dropped.
    std::string* image = nullptr;
    switch (a.field) {
      case CatalogueField::kName:
        name_ = a.value;
        break;
      case CatalogueField::kVenId:
        venid_ = a.value;
        break;
      case CatalogueField::kDevId:
        devid_ = a.value;
        break;
      case CatalogueField::kType:
        type_ = a.value;
        break;
      case CatalogueField::kSubVenId:
        has_subvenid_ = true;
        break;
      case CatalogueField::kSubDevId:
        // A false result makes read_alone leave the rest of the node.
        return match();
      case CatalogueField::kRom:
        image = entries_.empty() ? nullptr : &entries_.back().pxmlRom;
        break;
      case CatalogueField::kImage1:
        image = entries_.empty() ? nullptr : &entries_.back().pxmlFwImage;
        break;
      case CatalogueField::kImage2:
        image = entries_.empty() ? nullptr : &entries_.back().pxmlFwImage2;
        break;
      case CatalogueField::kImage3:
        image = entries_.empty() ? nullptr : &entries_.back().pxmlFwImage3;
        break;
      case CatalogueField::kOther:
        break;
    }
    if (image) *image = a.value;
    return true;
  }

  const std::vector<XMLFW_INFO>& entries() const { return entries_; }

 private:
  // Same padding as the walk's right_aligned, written again so the reference shares no code with
  // what it checks.
  static std::string aligned(const std::string& s) {
    return s.size() >= 4 ? s : std::string(4 - s.size(), ' ') + s;
  }

  // The optionals stand for the walk's has_ flags; name_ has none and stays empty until a "name"
  // is seen. All values persist across nodes, as in the walk.
  bool match() {
    if (!venid_ || !devid_ || !type_ || !has_subvenid_) return false;
    std::string own = aligned(*venid_) + "-" + aligned(*devid_) + "-" + aligned(key_.sub_vendor) +
                      "-" + aligned(key_.sub_device) + "-" + *type_;
    // Length first, then bytes ignoring case, the same test matches() makes.
    if (own.size() != key_.text.size() ||
        strncasecmp(own.data(), key_.text.data(), own.size()) != 0)
      return false;
    XMLFW_INFO& e = entries_.emplace_back();
    e.pxmlName = name_;
    e.pxmlVenId = *venid_;
    e.pxmlDevId = *devid_;
    e.pxmlPSID = *type_;
    e.pxmlSubVenId = key_.sub_vendor;
    e.pxmlSubDevId = key_.sub_device;
    return true;
  }

  const CatalogueKey& key_;
  std::string name_;
  std::optional<std::string> venid_, devid_, type_;
  bool has_subvenid_ = false;
  std::vector<XMLFW_INFO> entries_;
};

// Breaking out of a node ends skipping at the next one, the counterpart of start_node.
std::vector<XMLFW_INFO> read_alone(const std::vector<Node>& nodes, const CatalogueKey& key) {
  AloneReading reading(key);
  for (const Node& node : nodes)
    for (const Attribute& a : node)
      if (!reading.take(a)) break;
  return reading.entries();
}

// Drives the walk in the order it needs: start_node before each node's attributes, results once at
// the end.
std::vector<std::vector<XMLFW_INFO>> walk(const std::vector<Node>& nodes,
                                          const std::vector<CatalogueKey>& keys) {
  CatalogueWalk w(keys);
  for (const Node& node : nodes) {
    w.start_node();
    for (const Attribute& a : node) w.take(a.field, a.value);
  }
  return std::move(w).results();
}

// Joins all ten fields of every entry, one line each, so a difference in any field, in order or in
// count shows in the failure message.
std::string summary(const std::vector<XMLFW_INFO>& entries) {
  std::string text;
  for (const XMLFW_INFO& e : entries)
    text += e.pxmlName + "|" + e.pxmlVenId + "|" + e.pxmlDevId + "|" + e.pxmlSubVenId + "|" +
            e.pxmlSubDevId + "|" + e.pxmlPSID + "|" + e.pxmlRom + "|" + e.pxmlFwImage + "|" +
            e.pxmlFwImage2 + "|" + e.pxmlFwImage3 + "\n";
  return text;
}

// Each key's list from the shared walk must equal its own reading, duplicates included.
void expect_same_as_alone(const std::vector<Node>& nodes, const std::vector<CatalogueKey>& keys,
                          const std::string& trace) {
  std::vector<std::vector<XMLFW_INFO>> together = walk(nodes, keys);
  // Asserted, not expected, so indexing together below stays in range.
  ASSERT_EQ(together.size(), keys.size());
  for (size_t k = 0; k < keys.size(); ++k)
    EXPECT_EQ(summary(together[k]), summary(read_alone(nodes, keys[k])))
        << trace << ", key " << keys[k].text;
}

// Covers every recognised name and near misses that must be kOther: case, a trailing space, a
// prefix, an unknown image number and the empty name.
TEST(CatalogueAttribute, NamesAreToldApartByLengthAndBytes) {
  struct Case {
    const char* name;
    CatalogueField field;
  } cases[] = {
      {"name", CatalogueField::kName},
      {"venid", CatalogueField::kVenId},
      {"devid", CatalogueField::kDevId},
      {"subvenid", CatalogueField::kSubVenId},
      {"subdevid", CatalogueField::kSubDevId},
      {"DEVICE_TYPE", CatalogueField::kType},
      {"rom", CatalogueField::kRom},
      {"fwFile1", CatalogueField::kImage1},
      {"fwFile2", CatalogueField::kImage2},
      {"fwFile3", CatalogueField::kImage3},
      {"Name", CatalogueField::kOther},
      {"device_type", CatalogueField::kOther},
      {"fwFile4", CatalogueField::kOther},
      {"venid ", CatalogueField::kOther},
      {"", CatalogueField::kOther},
      {"subven", CatalogueField::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_catalogue_attribute(c.name), c.field) << c.name;
}

// Catalogues built from a few values that collide, nodes that change the identity after
// a match, images before and after "subdevid", hyphens and short values: the one walk for
// many keys gives each key what its own reading gives.
TEST(CatalogueWalkTest, EveryKeyGetsWhatItsOwnReadingGives) {
  // Duplicates, keys differing only in subsystem part or type, a hyphen inside a type and keys
  // parsed from text, so distinct keys and several splits of one text meet in the index.
  const std::vector<CatalogueKey> keys = {
      catalogue_key(0x8086, 0x24f0, 0x8086, 0x2628, "2628"),
      catalogue_key(0x8086, 0x24f0, 0x8086, 0x2628, "2628"),  // the same adapter twice
      catalogue_key(0x8086, 0x24f0, 0x1234, 0x5678, "2631"),
      catalogue_key(0x8086, 0x24f0, 0x8086, 0x262a, "262A"),
      catalogue_key(0x8086, 0x24f1, 0x8086, 0x2628, "26-28"),
      catalogue_key(0x86, 0x24f0, 0x8086, 0x2628, "2628"),
      parse_catalogue_key("8086-24F0-8086-2628-2628-8086-2628-2628"),
      parse_catalogue_key("80-86-24F0-  86-2628"),
      parse_catalogue_key("8086-24f0-86-2628-2628"),
      parse_catalogue_key("8086"),
  };
  // Vendor, device and type values that differ by case, padding, leading zeros, trailing space or
  // an embedded hyphen.
  const std::vector<std::string> values[] = {
      {"8086", "8086 ", "86", "0086", "80-86", "8086-24F0", "8086-24F0-8086-2628-2628"},
      {"24f0", "24F0", "24F1", "24", "24F0-  86"},
      {"2628", "2628-8086-2628-2628", "2631", "262a", "26-28", "", "2628 "},
  };
  const CatalogueField fields[] = {
      CatalogueField::kName,   CatalogueField::kVenId,    CatalogueField::kDevId,
      CatalogueField::kType,   CatalogueField::kSubVenId, CatalogueField::kSubDevId,
      CatalogueField::kRom,    CatalogueField::kImage1,   CatalogueField::kImage2,
      CatalogueField::kImage3, CatalogueField::kOther};
  // Fixed seed: every run sees the same catalogues, so a failing round can be reproduced.
  std::mt19937 random(20261213);
  auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    // One to twelve nodes per round.
    std::vector<Node> nodes(1 + pick(12));
    for (size_t n = 0; n < nodes.size(); ++n) {
      Node& node = nodes[n];
      // Most nodes are well-ordered entries; the rest are attributes in any order.
      if (pick(3) != 0) {
        node = {{CatalogueField::kName, "entry " + std::to_string(n)},
                {CatalogueField::kVenId, values[0][pick(2)]},
                {CatalogueField::kDevId, values[1][pick(3)]},
                {CatalogueField::kSubVenId, ""},
                {CatalogueField::kType, values[2][pick(4)]},
                {CatalogueField::kSubDevId, ""},
                {CatalogueField::kRom, "1." + std::to_string(n)},
                {CatalogueField::kImage1, "main" + std::to_string(n)}};
        continue;
      }
      // Zero to eight attributes in any order, so images before "subdevid", identity changes after
      // a match and repeated "subdevid" all occur; non-identity values differ per node and
      // position.
      for (size_t a = pick(9); a > 0; --a) {
        CatalogueField field = fields[pick(std::size(fields))];
        std::string value = "v" + std::to_string(n) + "." + std::to_string(a);
        if (field == CatalogueField::kVenId) value = values[0][pick(values[0].size())];
        if (field == CatalogueField::kDevId) value = values[1][pick(values[1].size())];
        if (field == CatalogueField::kType) value = values[2][pick(values[2].size())];
        node.push_back({field, value});
      }
    }
    expect_same_as_alone(nodes, keys, "round " + std::to_string(round));
    // Stops at the first failing round so one cause is not reported hundreds of times.
    if (HasFailure()) return;
  }
}

// Keys whose text holds the subsystem part more than once are filed under each reading.
TEST(CatalogueWalkTest, KeyReadsEveryWayItsTextSplits) {
  // Both nodes are expected to match this one key, each by a different split of its text.
  CatalogueKey key = parse_catalogue_key("8086-24F0-8086-2628-2628-8086-2628-2628");
  // The second node has no "subvenid" or "name": the first node's still count, as the identity is
  // not cleared between nodes, so its entry also carries the name "short".
  std::vector<Node> nodes = {
      {{CatalogueField::kVenId, "8086"},
       {CatalogueField::kDevId, "24F0"},
       {CatalogueField::kSubVenId, ""},
       {CatalogueField::kType, "2628-8086-2628-2628"},
       {CatalogueField::kSubDevId, ""},
       {CatalogueField::kName, "short"}},
      {{CatalogueField::kVenId, "8086-24F0-8086-2628"},
       {CatalogueField::kDevId, "2628"},
       {CatalogueField::kType, "2628"},
       {CatalogueField::kSubDevId, ""}},
  };
  std::vector<std::vector<XMLFW_INFO>> found = walk(nodes, {key});
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].size(), 2u);
  EXPECT_EQ(found[0][0].pxmlVenId, "8086");
  EXPECT_EQ(found[0][1].pxmlVenId, "8086-24F0-8086-2628");
  expect_same_as_alone(nodes, {key}, "split");
}

}  // namespace
