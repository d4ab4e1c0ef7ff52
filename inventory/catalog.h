// The firmware catalogue "./nic_fw/NICFWData.xml": the entries that fit one adapter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_input.h"
#include "inventory/catalogue_walk.h"
#include "inventory/viviz_AZA.h"

typedef struct _xmlTextReader* xmlTextReaderPtr;

/// The key of an adapter from its PCI identifiers and card type.
CatalogueKey catalogue_key(int32_t ven_id, int32_t dev_id, int32_t sub_ven_id, int32_t sub_dev_id,
                           std::string_view card_type);
/// The key of an identity key text; its third and fourth fields are the subsystem identifiers.
CatalogueKey parse_catalogue_key(std::string_view text);

/// One walk over an open reader: result k holds, in document order, the entries that fit
/// keys[k]. Reading stops at the end of the document or at its first error.
std::vector<std::vector<XMLFW_INFO>> match_catalogue(xmlTextReaderPtr reader,
                                                     const std::vector<CatalogueKey>& keys);
/// The same walk for a single key, appending to *entries.
void read_catalogue_entries(xmlTextReaderPtr reader, const CatalogueKey& key,
                            std::vector<XMLFW_INFO>* entries);

/// Opens "./nic_fw/NICFWData.xml" for reading; null, with *err set to the event log text,
/// when it cannot be opened.
xmlTextReaderPtr open_catalogue(std::string* err);

/// Every image file name the catalogue's entries give to be written (fwFile1 and fwFile2),
/// each once, in document order; what libxml2 complains of is not said.
std::vector<std::string> catalogue_image_names(xmlTextReaderPtr reader);

/// What one read of the catalogue gave a run: per key, the entries that fit it; and the
/// parser's complaints, as libxml2 would have printed them on standard error.
struct CatalogueMatches {
  std::vector<std::vector<XMLFW_INFO>> entries;
  std::string complaints;
  bool unparsable = false;  // the parser stopped at an error: the entries are not all there
};
/// The reason a run gives for a catalogue its parser stopped on.
std::string unparsable_catalogue_reason();
/// match_catalogue with the parser's complaints kept in the result instead of printed, so
/// that a caller can show them where a lookup of its own would have.
CatalogueMatches match_catalogue_keeping_complaints(xmlTextReaderPtr reader,
                                                    const std::vector<CatalogueKey>& keys);

/// The largest catalogue read, in bytes, and the most elements it may hold (ten times a
/// catalogue of 100,000 entries).
inline constexpr off_t kMaxCatalogueBytes = 64 << 20;
inline constexpr size_t kMaxCatalogueElements = 1000000;
inline constexpr XmlFileBounds kCatalogueBounds{kMaxCatalogueBytes, kMaxCatalogueElements};

/// Opens a libxml2 text reader on a local file, never a URL, once open_bounded_xml accepted
/// it; reading stops with an error should the file grow past bounds.max_bytes meanwhile.
/// Null when refused, with *refusal and *err as open_bounded_xml gives them.
xmlTextReaderPtr open_xml_reader(const std::string& path, const XmlFileBounds& bounds,
                                 XmlRefusal* refusal, std::string* err);
void close_xml_reader(xmlTextReaderPtr reader);
