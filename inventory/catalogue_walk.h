// The matching of catalogue attributes against many adapter keys at once, by key lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inventory/viviz_AZA.h"

/// What catalogue entries are matched against: the adapter's identity key
/// "%04X-%04X-%04X-%04X-%s" (vendor, device, subsystem vendor, subsystem device, card type)
/// and the subsystem identifiers every matching entry records as its own.
struct CatalogueKey {
  std::string text;        // compared with each entry's own key, ignoring case
  std::string sub_vendor;  // stands for every entry's "subvenid"
  std::string sub_device;  // stands for every entry's "subdevid"
};

/// What a catalogue attribute stands for, told from its name once.
enum class CatalogueField : uint8_t {
  kOther,
  kName,
  kVenId,
  kDevId,
  kSubVenId,
  kSubDevId,
  kType,
  kRom,
  kImage1,
  kImage2,
  kImage3,
};

/// The field an attribute name stands for: compared by length first, then by bytes.
CatalogueField classify_catalogue_attribute(std::string_view name);
/// Whether the walk reads the value of such an attribute; the others act by name alone.
bool catalogue_value_needed(CatalogueField field);

/// The identity attributes met so far; they are never cleared between elements.
struct CatalogueIdentity {
  XMLFW_INFO working;
  bool has_venid = false, has_devid = false, has_subvenid = false, has_type = false;
};

class KeyMatcher;

/// One walk over the catalogue's attributes for any number of keys. An entry's identity is
/// looked up in a hash of the distinct keys, so the cost grows with entries plus keys. An
/// element that changes the identity after some keys matched in it and others did not
/// (the others skip the rest of it) gives each key a state of its own: from there on every
/// distinct key is walked on its own.
class CatalogueWalk {
 public:
  explicit CatalogueWalk(const std::vector<CatalogueKey>& keys);
  ~CatalogueWalk();
  CatalogueWalk(const CatalogueWalk&) = delete;
  CatalogueWalk& operator=(const CatalogueWalk&) = delete;

  /// A new node of the document: no key skips any more.
  void start_node();
  /// One attribute of the current node.
  void take(CatalogueField field, std::string_view value);
  /// Per key given, in document order, the entries that fit it.
  std::vector<std::vector<XMLFW_INFO>> results() &&;

 private:
  struct Stamped {
    std::string value;
    uint64_t stamp = 0;
  };
  static constexpr size_t kImageFields = 4;
  // A distinct key and what it matched. Its latest entry's image files are settled when the
  // next entry comes or the walk ends: the later of its own and the shared assignments.
  struct KeyState {
    const CatalogueKey* key;
    std::vector<XMLFW_INFO> entries;
    uint64_t created = 0;
    uint64_t own[kImageFields] = {};
  };

  void index_key(uint32_t id);
  void match_entry();
  void add_entry(KeyState& state);
  void settle_latest(KeyState& state) const;
  void take_identity(CatalogueField field, std::string_view value);
  bool changes_identity(CatalogueField field, std::string_view value) const;
  void take_image(size_t image, std::string_view value);
  void walk_each_key_alone();

  std::vector<KeyState> distinct_;
  std::vector<uint32_t> distinct_of_;  // per key given, its distinct key
  std::unordered_map<std::string, std::vector<uint32_t>> index_;
  CatalogueIdentity identity_;
  Stamped shared_images_[kImageFields];
  uint64_t stamp_ = 0;
  bool all_active_ = true;        // no key skips the rest of this node
  std::vector<uint32_t> active_;  // when some skip: the keys that matched in this node
  std::string lookup_;
  std::vector<KeyMatcher> alone_;  // once the keys' states part
};
