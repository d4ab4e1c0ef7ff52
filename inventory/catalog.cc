// The firmware catalogue reader: entries are found by their attributes, in document order.
#include "inventory/catalog.h"

#include <fcntl.h>
#include <libxml/xmlreader.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "common/bundle_signature.h"
#include "common/console.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/sha256.h"
#include "common/signature.h"
#include "inventory/catalogue_walk.h"

namespace {

void report_refused_catalogue(const std::string& why) {
  std::string text = strformat("Catalogue %s refused: %s\n", g_XMLFwFile, why.c_str());
  output().err(text);
  log_fwupg_event(pfwupg_fout, kTagError, text);
}

std::string_view attribute_value(xmlTextReaderPtr reader) {
  const xmlChar* value = xmlTextReaderConstValue(reader);
  return value ? reinterpret_cast<const char*>(value) : "";
}

// Reads the catalogue to its end: on_node() at each node, then on_field(field) at each of its
// attributes that names a catalogue field, the reader standing on that attribute.
template <typename OnNode, typename OnField>
void walk_catalogue_fields(xmlTextReaderPtr reader, OnNode on_node, OnField on_field) {
  while (xmlTextReaderRead(reader) == 1) {
    on_node();
    int count = xmlTextReaderAttributeCount(reader);
    for (int i = 0; i < count; ++i) {
      if (xmlTextReaderMoveToNextAttribute(reader) != 1) continue;
      const xmlChar* raw = xmlTextReaderConstName(reader);
      CatalogueField field =
          classify_catalogue_attribute(raw ? reinterpret_cast<const char*>(raw) : "");
      if (field != CatalogueField::kOther) on_field(field);
    }
  }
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

xmlTextReaderPtr open_xml_reader(const std::string& path, const XmlFileBounds& bounds,
                                 XmlRefusal* refusal, std::string* err) {
  int fd = open_bounded_xml(path, bounds, refusal, err);
  if (fd < 0) return nullptr;
  // The reader owns the descriptor from here on and closes it when freed, also when it
  // cannot be created.
  return xmlReaderForIO(read_fd, close_fd, new BoundedFile{fd, bounds.max_bytes}, path.c_str(),
                        nullptr, XML_PARSE_NONET);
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
  CatalogueWalk walk(keys);
  walk_catalogue_fields(
      reader, [&] { walk.start_node(); },
      [&](CatalogueField field) {
        walk.take(field, catalogue_value_needed(field) ? attribute_value(reader) : "");
      });
  return std::move(walk).results();
}

void read_catalogue_entries(xmlTextReaderPtr reader, const CatalogueKey& key,
                            std::vector<XMLFW_INFO>* entries) {
  std::vector<std::vector<XMLFW_INFO>> found = match_catalogue(reader, {key});
  for (XMLFW_INFO& entry : found.front()) entries->push_back(std::move(entry));
}

namespace {

// The whole text libxml2 parses, held for it: the digest checked is that of these bytes.
struct HeldText {
  std::string text;
  size_t at = 0;
};

int read_held(void* context, char* buffer, int len) {
  auto* held = static_cast<HeldText*>(context);
  size_t n = std::min(held->text.size() - held->at, static_cast<size_t>(len));
  held->text.copy(buffer, n, held->at);
  held->at += n;
  return static_cast<int>(n);
}

int free_held(void* context) {
  delete static_cast<HeldText*>(context);
  return 0;
}

// A signed bundle's catalogue: read once, within its bounds, and parsed from the very bytes
// whose SHA-256 the signed SHA256SUMS lists.
xmlTextReaderPtr open_signed_catalogue(std::string* why) {
  XmlRefusal refusal;
  Fd fd(open_bounded_xml(g_XMLFwFile, kCatalogueBounds, &refusal, why));
  if (!fd) return nullptr;
  auto held = std::make_unique<HeldText>();
  if (!read_bounded(fd.get(), static_cast<size_t>(kCatalogueBounds.max_bytes), &held->text, why)) {
    *why = std::string(g_XMLFwFile) + " " + *why;
    return nullptr;
  }
  if (!matches_signed_digest(g_XMLFwFile, kCatalogueName, sha256_hex(held->text), why))
    return nullptr;
  return xmlReaderForIO(read_held, free_held, held.release(), g_XMLFwFile, nullptr,
                        XML_PARSE_NONET);
}

}  // namespace

xmlTextReaderPtr open_catalogue(std::string* err) {
  LIBXML_TEST_VERSION
  XmlRefusal refusal;
  std::string why;
  xmlTextReaderPtr reader = bundle_signature().verified
                                ? open_signed_catalogue(&why)
                                : open_xml_reader(g_XMLFwFile, kCatalogueBounds, &refusal, &why);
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
  matches.unparsable = xmlTextReaderReadState(reader) == XML_TEXTREADER_MODE_ERROR;
  xmlSetGenericErrorFunc(nullptr, nullptr);  // back to standard error
  return matches;
}

std::vector<std::string> catalogue_image_names(xmlTextReaderPtr reader) {
  std::vector<std::string> names;
  std::string complaints;
  xmlSetGenericErrorFunc(&complaints, keep_complaint);
  walk_catalogue_fields(
      reader, [] {},
      [&](CatalogueField field) {
        if (field != CatalogueField::kImage1 && field != CatalogueField::kImage2) return;
        std::string name(attribute_value(reader));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
          names.push_back(std::move(name));
      });
  xmlSetGenericErrorFunc(nullptr, nullptr);
  return names;
}

std::string unparsable_catalogue_reason() {
  return strformat("the catalogue %s cannot be parsed", g_XMLFwFile);
}
