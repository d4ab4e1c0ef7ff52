// The firmware catalogue reader: entries are found by their attributes, in document order.
#include "inventory/catalog.h"

#include <fcntl.h>
#include <libxml/xmlreader.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdint>

#include "common/format.h"
#include "common/host.h"
#include "front/console.h"

namespace {

// The latest identity attributes met; never cleared between elements.
struct WorkingRecord {
  XMLFW_INFO info;
  bool has_venid = false, has_devid = false, has_subvenid = false, has_type = false;
};

std::string attribute_value(xmlTextReaderPtr reader) {
  xmlChar* value = xmlTextReaderValue(reader);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

std::string right_aligned(const std::string& s) {
  return s.size() >= 4 ? s : std::string(4 - s.size(), ' ') + s;
}

bool key_matches(const WorkingRecord& w, std::string_view key) {
  if (!w.has_venid || !w.has_devid || !w.has_subvenid || !w.has_type) return false;
  std::string own = right_aligned(w.info.pxmlVenId) + "-" + right_aligned(w.info.pxmlDevId) + "-" +
                    right_aligned(w.info.pxmlSubVenId) + "-" + right_aligned(w.info.pxmlSubDevId) +
                    "-" + w.info.pxmlPSID;
  return own.size() == key.size() && strncasecmp(own.data(), key.data(), key.size()) == 0;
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

// Image attributes go to the latest match of this read; before any match they are ignored.
std::string* image_field(const std::string& name, std::vector<XMLFW_INFO>* entries) {
  if (entries->empty()) return nullptr;
  XMLFW_INFO& latest = entries->back();
  if (name == g_XMLrom) return &latest.pxmlRom;
  if (name == g_XMLFwImage1) return &latest.pxmlFwImage;
  if (name == g_XMLFwImage2) return &latest.pxmlFwImage2;
  if (name == g_XMLFwImage3) return &latest.pxmlFwImage3;
  return nullptr;
}

// Acts on one attribute; returns false when the rest of the element is to be skipped.
bool take_attribute(xmlTextReaderPtr reader, WorkingRecord& w, std::string_view key,
                    std::vector<XMLFW_INFO>* entries) {
  const xmlChar* raw = xmlTextReaderConstName(reader);
  std::string name = raw ? reinterpret_cast<const char*>(raw) : "";
  if (name == g_XMLNicName) {
    w.info.pxmlName = attribute_value(reader);
  } else if (name == g_XMLVenId) {
    w.info.pxmlVenId = attribute_value(reader);
    w.has_venid = true;
  } else if (name == g_XMLDevId) {
    w.info.pxmlDevId = attribute_value(reader);
    w.has_devid = true;
  } else if (name == g_XMLPSID) {
    w.info.pxmlPSID = attribute_value(reader);
    w.has_type = true;
  } else if (name == g_XMLSubVenId) {
    w.info.pxmlSubVenId = sub_ven_id_new;
    w.has_subvenid = true;
  } else if (name == g_XMLSubDevId) {
    w.info.pxmlSubDevId = sub_dev_id_new;
    if (!key_matches(w, key)) return false;
    entries->push_back(matched_entry(w.info));
  } else if (std::string* field = image_field(name, entries)) {
    *field = attribute_value(reader);
  }
  return true;
}

}  // namespace

namespace {

int descriptor(void* context) { return static_cast<int>(reinterpret_cast<intptr_t>(context)); }

int read_fd(void* context, char* buffer, int len) {
  int err = 0;
  return static_cast<int>(host().read_some(descriptor(context), buffer, len, &err));
}

int close_fd(void* context) {
  int err = 0;
  return host().close_file(descriptor(context), &err) ? 0 : -1;
}

}  // namespace

xmlTextReaderPtr open_xml_reader(const std::string& path) {
  int err = 0;
  int fd = host().open_file(path, O_RDONLY, 0, &err);
  if (fd < 0) return nullptr;
  struct stat st;
  if (!host().file_status(fd, &st, &err) || S_ISDIR(st.st_mode)) {  // opens, but never reads
    host().close_file(fd, &err);
    return nullptr;
  }
  // The reader owns the descriptor from here on and closes it when freed.
  return xmlReaderForIO(read_fd, close_fd, reinterpret_cast<void*>(static_cast<intptr_t>(fd)),
                        path.c_str(), nullptr, XML_PARSE_NONET);
}

void close_xml_reader(xmlTextReaderPtr reader) {
  if (reader) xmlFreeTextReader(reader);
}

void read_catalogue_entries(xmlTextReaderPtr reader, std::string_view pciIdString,
                            std::vector<XMLFW_INFO>* pXmlFwInfo) {
  WorkingRecord working;
  while (xmlTextReaderRead(reader) == 1) {
    int count = xmlTextReaderAttributeCount(reader);
    for (int i = 0; i < count; ++i) {
      if (xmlTextReaderMoveToNextAttribute(reader) != 1) continue;
      if (!take_attribute(reader, working, pciIdString, pXmlFwInfo)) break;
    }
  }
}

int read_NIC_FW_xml_file(std::string_view pciIdString, std::vector<XMLFW_INFO>* pXmlFwInfo) {
  LIBXML_TEST_VERSION
  xmlTextReaderPtr reader = open_xml_reader(g_XMLFwFile);
  if (!reader) {
    log_fwupg_event(pfwupg_fout, kTagError, strformat("Unable to open %s\n", g_XMLFwFile));
    return kCatalogueUnreadable;
  }
  size_t before = pXmlFwInfo->size();
  read_catalogue_entries(reader, pciIdString, pXmlFwInfo);
  close_xml_reader(reader);
  return pXmlFwInfo->size() > before ? 1 : 0;
}
