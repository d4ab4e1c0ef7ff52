// The discovery report as an XML document built in memory with libxml2's text writer.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <cstdint>
#include <memory>
#include <string>

struct TextWriterDeleter {
  void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};
struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using TextWriter = std::unique_ptr<xmlTextWriter, TextWriterDeleter>;
using XmlDocument = std::unique_ptr<xmlDoc, DocDeleter>;

/// Creates the writer on a new in-memory document and writes the root, the header and the
/// opening of "devices". False when the writer cannot be created or a write fails.
bool write_XML_start_elements(TextWriter* writer, XmlDocument* doc);
/// Writes the "device" element of adapter IdxNic with its fields and firmware items.
bool write_XML_device_elements(xmlTextWriter* writer, int32_t IdxNic);
/// Writes the "fw_item" elements of adapter IdxNic.
bool write_XML_FW_item(xmlTextWriter* writer, int32_t IdxNic);

/// Builds the whole report for the usable adapters of g_ninfo into *text. On failure
/// returns false with the message to report in *failure.
bool compose_discovery_report(std::string* text, std::string* failure);
