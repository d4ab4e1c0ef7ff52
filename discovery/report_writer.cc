// The discovery report writer: header, one "device" per usable adapter, one "fw_item" each.
#include "discovery/report_writer.h"

#include <string_view>
#include <utility>
#include <vector>

#include "common/format.h"
#include "discovery/report_values.h"
#include "inventory/viviz_AZA.h"

namespace {

// libxml2 takes strings as xmlChar, which is unsigned char; this cast reinterprets the pointer and
// copies nothing.
const xmlChar* x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

struct Field {
  const char* element;
  std::string value;
};

// Writes <element attribute="..."/>. The && chain stops at the first call that fails; the libxml2
// writer escapes the attribute text.
bool write_field(xmlTextWriter* writer, const char* element, const char* attribute,
                 const std::string& value) {
  return xmlTextWriterStartElement(writer, x(element)) >= 0 &&
         xmlTextWriterWriteAttribute(writer, x(attribute), x(value.c_str())) >= 0 &&
         xmlTextWriterEndElement(writer) >= 0;
}

// Each field becomes an empty element whose "value" attribute holds the text, written in vector
// order; it stops at the first failure.
bool write_value_fields(xmlTextWriter* writer, const std::vector<Field>& fields) {
  for (const Field& f : fields)
    if (!write_field(writer, f.element, "value", f.value)) return false;
  return true;
}

std::vector<Field> header_fields() {
  return {{"type", "RAVEV_NIC"},
          {"alt_name", "Qorvex Ravev OPA Online Firmware Upgrade Utility for Linux"},
          {"version", "1.6.0"},
          {"takes_effect", "reboot"}};
}

// IDs are printed as four uppercase hex digits, for example 0x24f0 becomes "24F0". product_id
// comes from the first catalogue entry and is empty when there is none.
std::vector<Field> device_fields(const nic_info& nic) {
  BusParts bus = split_bus_id(nic.pbus_info);
  return {{"device_id", nic.pinterfacename},
          {"venid", strformat("%04X", nic.ven_id)},
          {"devid", strformat("%04X", nic.dev_id)},
          {"subvenid", strformat("%04X", nic.sub_ven_id)},
          {"subdevid", strformat("%04X", nic.sub_dev_id)},
          {"macaddress", nic.pcurrent_mac},
          {"product_id", nic.offered.empty() ? "" : nic.offered[0].name},
          {"busnumber", bus.busnumber},
          {"devicenumber", bus.devicenumber},
          {"funcnumber", bus.funcnumber},
          {"slotnumber", nic.pPort},
          {"nictype", "VIVIZ_AZA"}};
}

std::vector<Field> fw_item_fields(const std::string& type, int32_t IdxNic) {
  return {{"type", type},
          {"firmware_id", g_ninfo[IdxNic].dev_type},
          {"version", build_XML_FW_item_version(type, IdxNic)},
          {"active_version", build_XML_FW_item_active_version(type, IdxNic)},
          {"action", recommend_XML_FW_action(type, IdxNic)},
          {"duration", "210"},
          {"message", ""},
          {"shared", "no"}};
}

// The image types an adapter has; a usable adapter has exactly one, its ROM.
std::vector<std::string> image_types(const nic_info& nic) {
  if (nic.flags & kNicUsable) return {"ROM"};
  return {};
}

}  // namespace

// The document is handed to *doc only once the writer exists. The root, "devices" and any device
// are left open: EndDocument in compose_discovery_report closes every element still open.
bool write_XML_start_elements(TextWriter* writer, XmlDocument* doc) {
  xmlDocPtr raw_doc = nullptr;
  writer->reset(xmlNewTextWriterDoc(&raw_doc, 0));
  if (!*writer) return false;
  doc->reset(raw_doc);
  xmlTextWriter* w = writer->get();
  return xmlTextWriterSetIndent(w, 1) >= 0 && xmlTextWriterSetIndentString(w, x("    ")) >= 0 &&
         xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr) >= 0 &&
         xmlTextWriterStartElement(w, x("zq_rom_discovery")) >= 0 &&
         xmlTextWriterWriteAttribute(w, x("version"), x("2.0.0.0")) >= 0 &&
         write_value_fields(w, header_fields()) && xmlTextWriterStartElement(w, x("devices")) >= 0;
}

bool write_XML_FW_item(xmlTextWriter* writer, int32_t IdxNic) {
  // One fw_item per image type; an adapter with no types gets a device element with no fw_item.
  for (const std::string& type : image_types(g_ninfo[IdxNic])) {
    if (xmlTextWriterStartElement(writer, x("fw_item")) < 0 ||
        !write_value_fields(writer, fw_item_fields(type, IdxNic)) ||
        xmlTextWriterEndElement(writer) < 0)
      return false;
  }
  return true;
}

bool write_XML_device_elements(xmlTextWriter* writer, int32_t IdxNic) {
  return xmlTextWriterStartElement(writer, x("device")) >= 0 &&
         write_value_fields(writer, device_fields(g_ninfo[IdxNic])) &&
         write_XML_FW_item(writer, IdxNic) && xmlTextWriterEndElement(writer) >= 0;
}

bool compose_discovery_report(std::string* text, std::string* failure) {
  TextWriter writer;
  XmlDocument doc;
  bool written = write_XML_start_elements(&writer, &doc);
  // Only the writer's absence gets this message; a later write failure inside start still leaves a
  // writer and falls through to the end-document message below.
  if (!writer) {
    // "teh" is kept byte for byte: scripts match this text.
    *failure = "write_XML_start_elements: Error creating teh xml writer\n";
    return false;
  }
  // Unusable adapters are skipped, and the loop stops after the first failed write.
  for (size_t i = 0; i < g_ninfo.size() && written; ++i)
    if (g_ninfo[i].flags & kNicUsable)
      written = write_XML_device_elements(writer.get(), static_cast<int32_t>(i));
  // A document with a failed write is incomplete, so it is treated like one that cannot end.
  if (!written || xmlTextWriterEndDocument(writer.get()) < 0) {
    *failure = "Error at XmlTextWriterEndDocument\n";
    return false;
  }
  writer.reset();  // completes the in-memory document
  xmlChar* bytes = nullptr;
  int size = 0;
  // Format 0 adds no layout of its own; the indentation already comes from the writer's indent
  // settings.
  xmlDocDumpFormatMemoryEnc(doc.get(), &bytes, &size, "UTF-8", 0);
  if (!bytes) {
    *failure = "Error at XmlTextWriterEndDocument\n";
    return false;
  }
  // size bytes are copied, so the text does not depend on a terminating zero; the buffer belongs
  // to libxml2 and is freed with xmlFree.
  text->assign(reinterpret_cast<const char*>(bytes), size);
  xmlFree(bytes);
  return true;
}
