// The catalogue's attributes matched against every key in one walk.
#include "inventory/catalogue_walk.h"

#include <strings.h>

#include <cstring>
#include <utility>

namespace {

// Pairs an attribute name with the field it stands for; classify_catalogue_attribute scans a table
// of these.
struct NamedField {
  std::string_view name;
  CatalogueField field;
};

// Short identifiers are padded to this width with leading spaces, both in matches() and in the
// hashed keys of index_key and match_entry, so "86" reads as "  86" on either side.
constexpr size_t kAlignedWidth = 4;

// Values of four or more characters come back unchanged; "86" becomes "  86" and "" becomes four
// spaces.
std::string right_aligned(const std::string& s) {
  return s.size() >= kAlignedWidth ? s : std::string(kAlignedWidth - s.size(), ' ') + s;
}

// Case is ignored as strncasecmp ignores it in the C locale zomek runs in.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases ASCII letters and nothing else; both index_key and match_entry build their hash keys
// with it, so the hash sees the same case folding the walk gives matches().
void append_folded(std::string* out, std::string_view text) {
  for (char c : text) out->push_back(folded(c));
}

// The hashed counterpart of right_aligned: pads to four before folding, so "Ab" is appended as "
// ab".
void append_aligned_folded(std::string* out, std::string_view text) {
  if (text.size() < kAlignedWidth) out->append(kAlignedWidth - text.size(), ' ');
  append_folded(out, text);
}

// Relies on the image fields being the last four enumerators, in the order of kImageMembers: kRom
// gives 0 and kImage3 gives 3. Only meaningful when is_image holds.
size_t image_index(CatalogueField field) {
  return static_cast<size_t>(field) - static_cast<size_t>(CatalogueField::kRom);
}

// True for kRom and every enumerator after it, which are the four image fields.
bool is_image(CatalogueField field) { return field >= CatalogueField::kRom; }

// Indexed by image_index, so this order must follow the enum: rom, then images one to three.
std::string XMLFW_INFO::*const kImageMembers[] = {&XMLFW_INFO::pxmlRom, &XMLFW_INFO::pxmlFwImage,
                                                  &XMLFW_INFO::pxmlFwImage2,
                                                  &XMLFW_INFO::pxmlFwImage3};

// The subsystem identifiers come from the key, not the document, as "subvenid" and "subdevid"
// stand for whatever the key holds; image fields start empty and are filled by later attributes.
XMLFW_INFO entry_for(const CatalogueIdentity& identity, const CatalogueKey& key) {
  XMLFW_INFO entry;
  entry.pxmlName = identity.working.pxmlName;
  entry.pxmlVenId = identity.working.pxmlVenId;
  entry.pxmlDevId = identity.working.pxmlDevId;
  entry.pxmlSubVenId = key.sub_vendor;
  entry.pxmlSubDevId = key.sub_device;
  entry.pxmlPSID = identity.working.pxmlPSID;
  return entry;
}

}  // namespace

// One key walked on its own, once the keys' states parted: the identity it has seen and the
// entries it matched so far.
class KeyMatcher {
 public:
  // Takes over a key's state when the walk splits: a copy of the shared identity, whether the key
  // skips the rest of the current node, and the entries it already matched.
  KeyMatcher(const CatalogueKey& key, const CatalogueIdentity& identity, bool skipping,
             std::vector<XMLFW_INFO> entries)
      : key_(key), identity_(identity), skipping_(skipping), entries_(std::move(entries)) {}

  // Skipping lasts only until the end of the node in which a "subdevid" failed to match.
  void start_node() { skipping_ = false; }

  // Handles one key the way CatalogueWalk handles all of them in shared mode, so results do not
  // depend on when the split happened; every attribute is dropped while skipping.
  void take(CatalogueField field, std::string_view value) {
    if (skipping_) return;
    XMLFW_INFO& working = identity_.working;
    switch (field) {
      case CatalogueField::kName:
        working.pxmlName = value;
        return;
      case CatalogueField::kVenId:
        working.pxmlVenId = value;
        identity_.has_venid = true;
        return;
      case CatalogueField::kDevId:
        working.pxmlDevId = value;
        identity_.has_devid = true;
        return;
      case CatalogueField::kType:
        working.pxmlPSID = value;
        identity_.has_type = true;
        return;
      case CatalogueField::kSubVenId:
        identity_.has_subvenid = true;
        return;
      case CatalogueField::kSubDevId:
        // The candidate entry uses the identity as it stands, including values left from earlier
        // nodes.
        if (matches())
          entries_.push_back(entry_for(identity_, key_));
        else
          skipping_ = true;  // the rest of this element belongs to no entry
        return;
      case CatalogueField::kOther:
        return;
      default:
        // Image attributes go to the latest match; before any match they are ignored.
        if (!entries_.empty()) entries_.back().*kImageMembers[image_index(field)] = value;
        return;
    }
  }

  // Callable only on an rvalue, as it moves the entries out; results() calls it once per matcher.
  std::vector<XMLFW_INFO> entries() && { return std::move(entries_); }

 private:
  // Nothing matches until all four identity attributes have been seen. The type is not padded.
  // Example: vendor "86", device "24f0", key subsystem "8086" and "2628", type "2628" give "
  // 86-24f0-8086-2628-2628".
  bool matches() const {
    const XMLFW_INFO& w = identity_.working;
    if (!identity_.has_venid || !identity_.has_devid || !identity_.has_subvenid ||
        !identity_.has_type)
      return false;
    std::string own = right_aligned(w.pxmlVenId) + "-" + right_aligned(w.pxmlDevId) + "-" +
                      right_aligned(key_.sub_vendor) + "-" + right_aligned(key_.sub_device) + "-" +
                      w.pxmlPSID;
    return own.size() == key_.text.size() &&
           strncasecmp(own.data(), key_.text.data(), own.size()) == 0;
  }

  // Points into the vector given to CatalogueWalk's constructor, which must outlive the walk.
  const CatalogueKey& key_;
  // A copy of its own: identity changes this key sees no longer reach the others.
  CatalogueIdentity identity_;
  bool skipping_;
  std::vector<XMLFW_INFO> entries_;
};

// Names are compared exactly, so one differing only in case or by a trailing space gives kOther.
CatalogueField classify_catalogue_attribute(std::string_view name) {
  static const NamedField kFields[] = {
      {g_XMLNicName, CatalogueField::kName},      {g_XMLVenId, CatalogueField::kVenId},
      {g_XMLDevId, CatalogueField::kDevId},       {g_XMLSubVenId, CatalogueField::kSubVenId},
      {g_XMLSubDevId, CatalogueField::kSubDevId}, {g_XMLPSID, CatalogueField::kType},
      {g_XMLrom, CatalogueField::kRom},           {g_XMLFwImage1, CatalogueField::kImage1},
      {g_XMLFwImage2, CatalogueField::kImage2},   {g_XMLFwImage3, CatalogueField::kImage3},
  };
  // Comparing lengths first rules out most names before memcmp and keeps memcmp within both
  // buffers.
  for (const NamedField& f : kFields)
    if (f.name.size() == name.size() && memcmp(f.name.data(), name.data(), name.size()) == 0)
      return f.field;
  return CatalogueField::kOther;
}

// "subvenid" and "subdevid" count by presence alone, since their values come from the key, and
// kOther is never looked at.
bool catalogue_value_needed(CatalogueField field) {
  return field != CatalogueField::kOther && field != CatalogueField::kSubVenId &&
         field != CatalogueField::kSubDevId;
}

// Keys equal in text and in both subsystem identifiers share one distinct state, so duplicates are
// matched only once.
CatalogueWalk::CatalogueWalk(const std::vector<CatalogueKey>& keys) {
  std::unordered_map<std::string, uint32_t> seen;
  for (const CatalogueKey& key : keys) {
    // '\0' separates the parts, so different splits of the same characters give different map
    // keys.
    std::string whole = key.text + '\0' + key.sub_vendor + '\0' + key.sub_device;
    // The new id is the current count of distinct keys and is kept only if the combination is new;
    // otherwise at points to the earlier id.
    auto [at, added] = seen.emplace(std::move(whole), static_cast<uint32_t>(distinct_.size()));
    if (added) {
      // Stores a pointer into keys, so the caller's vector must not change while the walk lives.
      distinct_.push_back(KeyState{&key, {}, 0, {}});
      index_key(at->second);
    }
    // Filled for duplicates too, so results() can return one list per key given.
    distinct_of_.push_back(at->second);
  }
}

CatalogueWalk::~CatalogueWalk() = default;

// An entry fits a key when the key's text is, ignoring case, the entry's right-aligned
// vendor and device, the key's own right-aligned subsystem identifiers, and the entry's card
// type, joined by "-". So the key is filed under every way its text reads as
// "A" + middle + "P", the middle being its subsystem part, and an entry is looked up by its
// own "A" and "P".
void CatalogueWalk::index_key(uint32_t id) {
  // Example: text "8086-24F0-8086-2628-2628" with subsystem "8086" and "2628" gives middle
  // "-8086-2628-", found at offset 9, so the key is filed under "8086-24f0", '\0', "2628".
  const CatalogueKey& key = *distinct_[id].key;
  std::string text, middle = "-";
  append_folded(&text, key.text);
  append_aligned_folded(&middle, key.sub_vendor);
  middle += '-';
  append_aligned_folded(&middle, key.sub_device);
  middle += '-';
  // Searching again from at + 1 also finds overlapping occurrences, each a different split; a key
  // whose text never holds middle is filed nowhere and never matches.
  for (size_t at = text.find(middle); at != std::string::npos; at = text.find(middle, at + 1))
    index_[text.substr(0, at) + '\0' + text.substr(at + middle.size())].push_back(id);
}

// Every key, shared or alone, sees the new node from its start.
void CatalogueWalk::start_node() {
  for (KeyMatcher& m : alone_) m.start_node();
  all_active_ = true;
  active_.clear();
}

void CatalogueWalk::take(CatalogueField field, std::string_view value) {
  // Each attribute gets a distinct, increasing stamp, by which image assignments are ordered
  // against entry creation.
  ++stamp_;
  // Once split, the keys stay split for the rest of the walk.
  if (!alone_.empty()) {
    for (KeyMatcher& m : alone_) m.take(field, value);
    return;
  }
  if (field == CatalogueField::kSubDevId)
    match_entry();
  else if (is_image(field))
    take_image(image_index(field), value);
  else if (field != CatalogueField::kOther)
    take_identity(field, value);
}

// When some keys skip, take_identity would have split the walk on any identity change, so the
// identity is the one the active keys matched.
void CatalogueWalk::match_entry() {
  if (!all_active_) {
    // Nothing changed since these keys matched in this node: they match again.
    for (uint32_t id : active_) add_entry(distinct_[id]);
    return;
  }
  const CatalogueIdentity& idn = identity_;
  const std::vector<uint32_t>* found = nullptr;
  if (idn.has_venid && idn.has_devid && idn.has_subvenid && idn.has_type) {
    // lookup_ is reused between entries. It is built as padded vendor, "-", padded device, '\0'
    // and folded type, the shape index_key files keys under.
    lookup_.clear();
    append_aligned_folded(&lookup_, idn.working.pxmlVenId);
    lookup_ += '-';
    append_aligned_folded(&lookup_, idn.working.pxmlDevId);
    lookup_ += '\0';
    append_folded(&lookup_, idn.working.pxmlPSID);
    auto at = index_.find(lookup_);
    if (at != index_.end()) found = &at->second;
  }
  if (found)
    for (uint32_t id : *found) add_entry(distinct_[id]);
  // With every distinct key matched nobody skips, and the walk stays in shared mode.
  if (found && found->size() == distinct_.size()) return;  // every key matched: none skips
  // Otherwise only the keys in found see the rest of this node; with none found, active_ stays
  // empty and every key skips.
  all_active_ = false;
  if (found) active_ = *found;
}

// The previous entry's images are settled first, since shared assignments made for it would
// otherwise count for the new one. Zeroing own makes only later own assignments compete with
// shared ones.
void CatalogueWalk::add_entry(KeyState& state) {
  settle_latest(state);
  state.entries.push_back(entry_for(identity_, *state.key));
  state.created = stamp_;
  std::fill(std::begin(state.own), std::end(state.own), 0);
}

// A shared assignment wins if made after the entry was created and after the key's own assignment
// of that image; stamp 0 means never assigned. Example: entry created at 5, own rom at 7, shared
// rom at 8: the shared value is used.
void CatalogueWalk::settle_latest(KeyState& state) const {
  if (state.entries.empty()) return;
  for (size_t i = 0; i < kImageFields; ++i) {
    const Stamped& shared = shared_images_[i];
    if (shared.stamp > state.created && shared.stamp > state.own[i])
      state.entries.back().*kImageMembers[i] = shared.value;
  }
}

// In shared mode the value is only recorded, at a cost that does not grow with the number of keys;
// each key's latest entry picks it up when settled.
void CatalogueWalk::take_image(size_t image, std::string_view value) {
  if (all_active_) {
    shared_images_[image].value = value;
    shared_images_[image].stamp = stamp_;
    return;
  }
  // Each active key got an entry from add_entry in this node, so back() exists. Stamping own keeps
  // an older shared value from overriding this one when the entry is settled.
  for (uint32_t id : active_) {
    KeyState& state = distinct_[id];
    state.entries.back().*kImageMembers[image] = value;
    state.own[image] = stamp_;
  }
}

// Whether applying the attribute would alter the identity; the default case is "subvenid", which
// changes something only on its first appearance.
bool CatalogueWalk::changes_identity(CatalogueField field, std::string_view value) const {
  const XMLFW_INFO& w = identity_.working;
  switch (field) {
    case CatalogueField::kName:
      return w.pxmlName != value;
    case CatalogueField::kVenId:
      return !identity_.has_venid || w.pxmlVenId != value;
    case CatalogueField::kDevId:
      return !identity_.has_devid || w.pxmlDevId != value;
    case CatalogueField::kType:
      return !identity_.has_type || w.pxmlPSID != value;
    default:
      return !identity_.has_subvenid;
  }
}

void CatalogueWalk::take_identity(CatalogueField field, std::string_view value) {
  if (!all_active_) {
    // Only the keys that matched in this node see the rest of it.
    if (active_.empty() || !changes_identity(field, value)) return;
    // Otherwise the matched keys would see an identity the skipping ones do not, so each key gets
    // its own state and the attribute is replayed to all of them; the skipping ones drop it.
    walk_each_key_alone();
    for (KeyMatcher& m : alone_) m.take(field, value);
    return;
  }
  // Shared mode: the identity changes for every key at once and is never reset between nodes.
  XMLFW_INFO& w = identity_.working;
  switch (field) {
    case CatalogueField::kName:
      w.pxmlName = value;
      break;
    case CatalogueField::kVenId:
      w.pxmlVenId = value;
      identity_.has_venid = true;
      break;
    case CatalogueField::kDevId:
      w.pxmlDevId = value;
      identity_.has_devid = true;
      break;
    case CatalogueField::kType:
      w.pxmlPSID = value;
      identity_.has_type = true;
      break;
    default:
      identity_.has_subvenid = true;
      break;
  }
}

// Afterwards distinct_ holds moved-from entries and only alone_ is read by results(); matchers are
// made in distinct id order, so results() indexes them like distinct_.
void CatalogueWalk::walk_each_key_alone() {
  std::vector<bool> active(distinct_.size(), false);
  for (uint32_t id : active_) active[id] = true;
  alone_.reserve(distinct_.size());
  for (size_t id = 0; id < distinct_.size(); ++id) {
    KeyState& state = distinct_[id];
    // Pending shared images land now; shared_images_ is not read again after the split.
    settle_latest(state);
    alone_.emplace_back(*state.key, identity_, !active[id], std::move(state.entries));
  }
}

// Consumes the walk: entries are moved out of the distinct states or the matchers.
std::vector<std::vector<XMLFW_INFO>> CatalogueWalk::results() && {
  std::vector<std::vector<XMLFW_INFO>> per_distinct;
  if (alone_.empty()) {
    for (KeyState& state : distinct_) {
      settle_latest(state);
      per_distinct.push_back(std::move(state.entries));
    }
  } else {
    for (KeyMatcher& m : alone_) per_distinct.push_back(std::move(m).entries());
  }
  // Each key's entries are its distinct key's: copied for all but the last key that shares
  // them, which takes them.
  std::vector<size_t> last(per_distinct.size());
  // Example: keys 0 and 1 identical, both distinct 0: last[0] is 1, so key 0 gets a copy and key 1
  // the moved list.
  for (size_t k = 0; k < distinct_of_.size(); ++k) last[distinct_of_[k]] = k;
  std::vector<std::vector<XMLFW_INFO>> found;
  found.reserve(distinct_of_.size());
  for (size_t k = 0; k < distinct_of_.size(); ++k) {
    std::vector<XMLFW_INFO>& entries = per_distinct[distinct_of_[k]];
    if (last[distinct_of_[k]] == k)
      found.push_back(std::move(entries));
    else
      found.push_back(entries);
  }
  return found;
}
