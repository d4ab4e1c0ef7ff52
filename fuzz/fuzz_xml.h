// Helpers shared by the XML fuzz targets: quiet libxml2 and readers over fuzz input.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <cstddef>
#include <cstdint>
#include <memory>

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

// A text reader over the input, with the options the program uses on its files.
inline Reader memory_reader(const uint8_t* data, size_t size) {
  return Reader(xmlReaderForMemory(reinterpret_cast<const char*>(data), static_cast<int>(size),
                                   "input.xml", nullptr, XML_PARSE_NONET));
}

}  // namespace fuzz
