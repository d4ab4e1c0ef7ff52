// The firmware catalogue "./nic_fw/NICFWData.xml": the entries that fit one adapter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/viviz_AZA.h"

typedef struct _xmlTextReader* xmlTextReaderPtr;

/// Result of read_NIC_FW_xml_file when the catalogue cannot be opened (already logged);
/// the mode ends with status 1.
constexpr int kCatalogueUnreadable = -1;

/// Appends to *pXmlFwInfo every catalogue entry whose identity fits the key
/// "%04X-%04X-%04X-%04X-%s" (sub identifiers taken from sub_ven_id_new/sub_dev_id_new).
/// Returns 1 when at least one entry fits, 0 when none does, kCatalogueUnreadable when
/// the catalogue cannot be opened.
int read_NIC_FW_xml_file(std::string_view pciIdString, std::vector<XMLFW_INFO>* pXmlFwInfo);

/// The same walk over an already open reader (for catalogues held in memory).
void read_catalogue_entries(xmlTextReaderPtr reader, std::string_view pciIdString,
                            std::vector<XMLFW_INFO>* pXmlFwInfo);

/// Opens a libxml2 text reader on a local file, never a URL; null when it cannot be opened
/// or is a directory.
xmlTextReaderPtr open_xml_reader(const std::string& path);
void close_xml_reader(xmlTextReaderPtr reader);
