// Helpers shared by the XML fuzz targets: quiet libxml2 and readers over fuzz input.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/bounded_input.h"

namespace fuzz {

inline void ignore_error(void*, const char*, ...) {}

// libxml2 reports every malformed input on standard error; that only slows the fuzzer down.
inline void quiet_xml() {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, ignore_error);
  xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
}

struct ReaderFree {
  void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderFree>;

// A text reader over the input, with the options the program uses on its files; null, as
// for the program, when the pre-scan refuses the input.
inline Reader memory_reader(const uint8_t* data, size_t size) {
  std::string why;
  if (!prescan_xml(std::string_view(reinterpret_cast<const char*>(data), size), &why))
    return nullptr;
  return Reader(xmlReaderForMemory(reinterpret_cast<const char*>(data), static_cast<int>(size),
                                   "input.xml", nullptr, XML_PARSE_NONET));
}

}  // namespace fuzz
