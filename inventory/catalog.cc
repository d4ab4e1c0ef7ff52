// The firmware catalogue reader: entries are found by their attributes, in document order.
#include "inventory/catalog.h"

#include <fcntl.h>
#include <libxml/xmlreader.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>

#include "common/console.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"

namespace {

std::string right_aligned(const std::string& s) {
  return s.size() >= 4 ? s : std::string(4 - s.size(), ' ') + s;
}

XMLFW_INFO matched_entry(const XMLFW_INFO& w) {
  XMLFW_INFO entry;
  entry.pxmlName = w.pxmlName;
  entry.pxmlVenId = w.pxmlVenId;
  entry.pxmlDevId = w.pxmlDevId;
  entry.pxmlSubVenId = w.pxmlSubVenId;
  entry.pxmlSubDevId = w.pxmlSubDevId;
  entry.pxmlPSID = w.pxmlPSID;
  return entry;
}

// Attributes whose value the walk reads; the others are acted on by their name alone.
bool value_needed(std::string_view name) {
  for (const char* n : {g_XMLNicName, g_XMLVenId, g_XMLDevId, g_XMLPSID, g_XMLrom, g_XMLFwImage1,
                        g_XMLFwImage2, g_XMLFwImage3})
    if (name == n) return true;
  return false;
}

// The walk of the catalogue's attributes for one key: the latest identity attributes met
// (never cleared between elements) and the entries matched so far.
class KeyMatcher {
 public:
  explicit KeyMatcher(const CatalogueKey& key) : key_(key) {}

  void start_node() { skipping_ = false; }

  void take(std::string_view name, const std::string& value) {
    if (skipping_) return;
    if (name == g_XMLNicName) {
      working_.pxmlName = value;
    } else if (name == g_XMLVenId) {
      working_.pxmlVenId = value;
      has_venid_ = true;
    } else if (name == g_XMLDevId) {
      working_.pxmlDevId = value;
      has_devid_ = true;
    } else if (name == g_XMLPSID) {
      working_.pxmlPSID = value;
      has_type_ = true;
    } else if (name == g_XMLSubVenId) {
      working_.pxmlSubVenId = key_.sub_vendor;
      has_subvenid_ = true;
    } else if (name == g_XMLSubDevId) {
      working_.pxmlSubDevId = key_.sub_device;
      if (matches())
        entries_.push_back(matched_entry(working_));
      else
        skipping_ = true;  // the rest of this element belongs to no entry
    } else if (std::string* field = image_field(name)) {
      *field = value;
    }
  }

  std::vector<XMLFW_INFO> entries() && { return std::move(entries_); }

 private:
  bool matches() const {
    if (!has_venid_ || !has_devid_ || !has_subvenid_ || !has_type_) return false;
    std::string own = right_aligned(working_.pxmlVenId) + "-" + right_aligned(working_.pxmlDevId) +
                      "-" + right_aligned(working_.pxmlSubVenId) + "-" +
                      right_aligned(working_.pxmlSubDevId) + "-" + working_.pxmlPSID;
    return own.size() == key_.text.size() &&
           strncasecmp(own.data(), key_.text.data(), own.size()) == 0;
  }

  // Image attributes go to the latest match; before any match they are ignored.
  std::string* image_field(std::string_view name) {
    if (entries_.empty()) return nullptr;
    XMLFW_INFO& latest = entries_.back();
    if (name == g_XMLrom) return &latest.pxmlRom;
    if (name == g_XMLFwImage1) return &latest.pxmlFwImage;
    if (name == g_XMLFwImage2) return &latest.pxmlFwImage2;
    if (name == g_XMLFwImage3) return &latest.pxmlFwImage3;
    return nullptr;
  }

  const CatalogueKey& key_;
  XMLFW_INFO working_;
  bool has_venid_ = false, has_devid_ = false, has_subvenid_ = false, has_type_ = false;
  bool skipping_ = false;
  std::vector<XMLFW_INFO> entries_;
};

void report_refused_catalogue(const std::string& why) {
  std::string text = strformat("Catalogue %s refused: %s\n", g_XMLFwFile, why.c_str());
  output().err(text);
  log_fwupg_event(pfwupg_fout, kTagError, text);
}

std::string attribute_value(xmlTextReaderPtr reader) {
  xmlChar* value = xmlTextReaderValue(reader);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

}  // namespace

namespace {

// What libxml2 reads from: the descriptor and the bytes it may still deliver.
struct BoundedFile {
  int fd;
  off_t left;
};

int read_fd(void* context, char* buffer, int len) {
  auto* file = static_cast<BoundedFile*>(context);
  int err = 0;
  long n = host().read_some(file->fd, buffer, static_cast<size_t>(len), &err);
  if (n > file->left) return -1;  // grew since it was checked
  if (n > 0) file->left -= n;
  return static_cast<int>(n);
}

int close_fd(void* context) {
  auto* file = static_cast<BoundedFile*>(context);
  int err = 0;
  bool closed = host().close_file(file->fd, &err);
  delete file;
  return closed ? 0 : -1;
}

}  // namespace

xmlTextReaderPtr open_xml_reader(const std::string& path, off_t max_bytes, XmlRefusal* refusal,
                                 std::string* err) {
  int fd = open_bounded_xml(path, max_bytes, refusal, err);
  if (fd < 0) return nullptr;
  // The reader owns the descriptor from here on and closes it when freed, also when it
  // cannot be created.
  return xmlReaderForIO(read_fd, close_fd, new BoundedFile{fd, max_bytes}, path.c_str(), nullptr,
                        XML_PARSE_NONET);
}

void close_xml_reader(xmlTextReaderPtr reader) {
  if (reader) xmlFreeTextReader(reader);
}

CatalogueKey catalogue_key(int32_t ven_id, int32_t dev_id, int32_t sub_ven_id, int32_t sub_dev_id,
                           std::string_view card_type) {
  std::string card(card_type);
  return {strformat("%04X-%04X-%04X-%04X-%s", ven_id, dev_id, sub_ven_id, sub_dev_id, card.c_str()),
          strformat("%04X", sub_ven_id), strformat("%04X", sub_dev_id)};
}

CatalogueKey parse_catalogue_key(std::string_view text) {
  std::string_view fields[4];
  std::string_view rest = text;
  for (std::string_view& field : fields) {
    size_t hyphen = rest.find('-');
    field = rest.substr(0, hyphen);
    rest = hyphen == std::string_view::npos ? std::string_view() : rest.substr(hyphen + 1);
  }
  return {std::string(text), std::string(fields[2]), std::string(fields[3])};
}

std::vector<std::vector<XMLFW_INFO>> match_catalogue(xmlTextReaderPtr reader,
                                                     const std::vector<CatalogueKey>& keys) {
  std::vector<KeyMatcher> matchers(keys.begin(), keys.end());
  while (xmlTextReaderRead(reader) == 1) {
    for (KeyMatcher& m : matchers) m.start_node();
    int count = xmlTextReaderAttributeCount(reader);
    for (int i = 0; i < count; ++i) {
      if (xmlTextReaderMoveToNextAttribute(reader) != 1) continue;
      const xmlChar* raw = xmlTextReaderConstName(reader);
      std::string_view name = raw ? reinterpret_cast<const char*>(raw) : "";
      std::string value = value_needed(name) ? attribute_value(reader) : std::string();
      for (KeyMatcher& m : matchers) m.take(name, value);
    }
  }
  std::vector<std::vector<XMLFW_INFO>> found;
  for (KeyMatcher& m : matchers) found.push_back(std::move(m).entries());
  return found;
}

void read_catalogue_entries(xmlTextReaderPtr reader, const CatalogueKey& key,
                            std::vector<XMLFW_INFO>* entries) {
  std::vector<std::vector<XMLFW_INFO>> found = match_catalogue(reader, {key});
  for (XMLFW_INFO& entry : found.front()) entries->push_back(std::move(entry));
}

xmlTextReaderPtr open_catalogue(std::string* err) {
  LIBXML_TEST_VERSION
  XmlRefusal refusal;
  std::string why;
  xmlTextReaderPtr reader = open_xml_reader(g_XMLFwFile, kMaxCatalogueBytes, &refusal, &why);
  if (!reader) {
    // Every refusal, a parse refusal too, ends the run as an unreadable catalogue would:
    // nothing from a catalogue that was refused is ever flashed.
    if (!why.empty()) report_refused_catalogue(why);
    *err = strformat("Unable to open %s\n", g_XMLFwFile);
  }
  return reader;
}

namespace {

// libxml2's error channel: printf-style pieces of its complaints, appended to a text.
void keep_complaint(void* complaints, const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int size = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (size > 0) {
    std::string text(size + 1, '\0');
    vsnprintf(text.data(), text.size(), format, again);
    text.resize(size);
    static_cast<std::string*>(complaints)->append(text);
  }
  va_end(again);
}

}  // namespace

CatalogueMatches match_catalogue_keeping_complaints(xmlTextReaderPtr reader,
                                                    const std::vector<CatalogueKey>& keys) {
  CatalogueMatches matches;
  xmlSetGenericErrorFunc(&matches.complaints, keep_complaint);
  matches.entries = match_catalogue(reader, keys);
  xmlSetGenericErrorFunc(nullptr, nullptr);  // back to standard error
  return matches;
}
