// The answered report's reader: elements are recognised by name at any depth, values come
// from their attributes, and the end of each "device" moves on to the next record.
#include "discovery/report_reader.h"

#include <libxml/xmlreader.h>

#include <memory>
#include <optional>

#include "common/console.h"
#include "common/format.h"
#include "common/hex.h"
#include "inventory/catalog.h"
#include "inventory/versions.h"

namespace {

// These are libxml's reader node types for an element start and an element end.
constexpr int kStartElement = 1;
constexpr int kEndElement = 15;

// The Reader closes through close_xml_reader, so every return path of the two path overloads frees
// the reader.
struct ReaderCloser {
  void operator()(xmlTextReader* reader) const { close_xml_reader(reader); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderCloser>;

// Null when the report opened; else the outcome of its refusal.
std::optional<ReportRead> open_report(const std::string& path, Reader* reader, std::string* why) {
  XmlRefusal refusal;
  // A null reader means open_xml_reader refused the report. Only kCannotParse maps to
  // kParseFailed; every other refusal maps to kOpenFailed.
  reader->reset(open_xml_reader(path, kReportBounds, &refusal, why));
  if (*reader) return std::nullopt;
  return refusal == XmlRefusal::kCannotParse ? ReportRead::kParseFailed : ReportRead::kOpenFailed;
}

// Takes ownership of a libxml string, copies it and frees it. A null string becomes empty text.
std::string owned_text(xmlChar* text) {
  std::string copy = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return copy;
}

std::string node_name(xmlTextReaderPtr reader) {
  xmlChar* name = xmlTextReaderName(reader);
  // "--" matches no field name, so a node without a name fills nothing.
  return name ? owned_text(name) : "--";
}

// Besides the hexadecimal letters, the characters 0x2A to 0x3F count as their low four bits.
int axtoi_digit(char c) {
  // The range holds '0' to '9' at 0x30 to 0x39, which yield their own values. It also holds '*',
  // ':' and '?', which give 0xA, 0xA and 0xF; for example "8:86" reads as 0x8a86.
  if (c >= 0x2A && c <= 0x3F) return c & 0xF;
  return hex_digit_value(c);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

void apply_action(nic_info* nic, const std::string& action) {
  // The match is a case-sensitive substring test, so "upgrade-now" selects but "Upgrade" does not.
  if (contains(action, "upgrade") || contains(action, "rewrite") || contains(action, "downgrade"))
    nic->flags |= kNicSelected;
  // The bus ID is built from whatever bus, device and function values are stored when the action
  // is read, for any action. Those fields must come before "action" in the device, and an absent
  // part stays empty text.
  nic->pbus_info = nic->busnumber + ":" + nic->devicenumber + "." + nic->funcnumber;
}

// Applies one attribute value of the element name to the record at idx.
void apply_field(const std::string& name, const std::string& value, nic_info* nic, int idx,
                 std::string* image_type) {
  // The image type is not part of a record. It is kept even past the last device and carries over
  // into later devices until another "type" replaces it.
  if (name == "type") {
    *image_type = value;
    return;
  }
  if (!nic) return;
  // Element names are matched exactly. An element not listed here is skipped without notice.
  if (name == "device_id")
    nic->pinterfacename = value;
  else if (name == "venid")
    nic->ven_id = axtoi(value);
  else if (name == "devid")
    nic->dev_id = axtoi(value);
  else if (name == "subvenid")
    nic->sub_ven_id = axtoi(value);
  else if (name == "subdevid")
    nic->sub_dev_id = axtoi(value);
  else if (name == "macaddress")
    nic->pcurrent_mac = value;
  else if (name == "product_id")
    nic->product_id = value;
  else if (name == "busnumber")
    nic->busnumber = value;
  else if (name == "devicenumber")
    nic->devicenumber = value;
  else if (name == "funcnumber")
    nic->funcnumber = value;
  else if (name == "slotnumber")
    nic->pPort = value;
  else if (name == "firmware_id")
    firmware_id[idx] = value;
  else if (name == "active_version")
    read_FW_cur_version(nic, *image_type, value);
  else if (name == "action")
    apply_action(nic, value);
}

}  // namespace

// Up to four digits are taken, stopping at the first character that is not a digit. They are
// rewritten as lower-case hex characters for read_hex. For example, "1g23" reads as 0x1, "80861"
// as 0x8086, and an empty text as 0 through value_or.
int32_t axtoi(std::string_view hexStg) {
  constexpr size_t kMaxDigits = 4;
  std::string digits;
  for (size_t i = 0; i < hexStg.size() && i < kMaxDigits; ++i) {
    int digit = axtoi_digit(hexStg[i]);
    if (digit < 0) break;
    digits.push_back("0123456789abcdef"[digit]);
  }
  return static_cast<int32_t>(read_hex(digits, kMaxDigits).value_or(0));
}

void read_FW_cur_version(nic_info* pCurNinfo, std::string_view pImageType,
                         std::string_view pVersion) {
  // "n/a" anywhere in the text leaves the record as it is, without even the usable flag.
  if (contains(pVersion, "n/a")) return;
  VersionTriple running = parse_version(pVersion);
  // A type without "ROM", including an empty one because no "type" came before, logs the error and
  // leaves the record unchanged.
  if (!contains(pImageType, "ROM")) {
    log_fwupg_event(pfwupg_fout, kTagError, "read_FW_cur_version: Error Wrong image type\n");
    return;
  }
  pCurNinfo->uCurROMmaj = running.major;
  pCurNinfo->uCurROMmin = running.minor;
  pCurNinfo->uCurROMrel = running.release;
  // Only a ROM version read here marks the record usable.
  pCurNinfo->flags |= kNicUsable;
}

void read_num_device_elements(xmlTextReaderPtr reader, int* deviceCnt) {
  if (xmlTextReaderNodeType(reader) == kStartElement && node_name(reader) == "device") ++*deviceCnt;
}

void process_node(xmlTextReaderPtr reader, nic_info* pCurNinfo, int* Idx, std::string* image_type) {
  std::string name = node_name(reader);
  int type = xmlTextReaderNodeType(reader);
  // The end of a "device" moves the index on before the start-element test. The caller chose the
  // record for this node using the old index, and the next node gets the next record.
  if (name == "device" && type == kEndElement) ++*Idx;
  if (type != kStartElement) return;
  // Each attribute is applied in turn, whatever its name, so the last one decides.
  while (xmlTextReaderMoveToNextAttribute(reader) == 1)
    apply_field(name, owned_text(xmlTextReaderValue(reader)), pCurNinfo, *Idx, image_type);
}

// Stops as soon as the count passes the limit, so a huge report is not read to its end. Otherwise
// libxml's status 0 means the end was reached and -1 means a parse error.
ReportRead count_report_devices(xmlTextReaderPtr reader, int* count, std::string* why) {
  *count = 0;
  int status;
  while ((status = xmlTextReaderRead(reader)) == 1) {
    read_num_device_elements(reader, count);
    if (*count > kMaxReportDevices) {
      if (why) *why = strformat("more than %d devices", kMaxReportDevices);
      return ReportRead::kParseFailed;
    }
  }
  return status == 0 ? ReportRead::kRead : ReportRead::kParseFailed;
}

ReportRead fill_report_devices(xmlTextReaderPtr reader, std::vector<nic_info>* records) {
  // firmware_id gets one empty text per record, so values from an earlier report do not carry
  // over.
  firmware_id.assign(records->size(), "");
  int idx = 0;
  std::string image_type;
  int status;
  while ((status = xmlTextReaderRead(reader)) == 1) {
    // Past the last record the node gets a null record, so its fields are dropped, but a "type"
    // still takes effect.
    bool in_range = idx >= 0 && static_cast<size_t>(idx) < records->size();
    process_node(reader, in_range ? &(*records)[idx] : nullptr, &idx, &image_type);
  }
  return status == 0 ? ReportRead::kRead : ReportRead::kParseFailed;
}

ReportRead count_report_devices(const std::string& path, int* count, std::string* why) {
  Reader reader;
  // open_report gives the outcome when the report is refused. Otherwise the counting runs on the
  // open reader, which the Reader frees on return.
  if (std::optional<ReportRead> refused = open_report(path, &reader, why)) return *refused;
  return count_report_devices(reader.get(), count, why);
}

ReportRead fill_report_devices(const std::string& path, std::vector<nic_info>* records,
                               std::string* why) {
  Reader reader;
  if (std::optional<ReportRead> refused = open_report(path, &reader, why)) return *refused;
  // why is filled only by the open checks. Filling a report that opened sets no reason.
  return fill_report_devices(reader.get(), records);
}
