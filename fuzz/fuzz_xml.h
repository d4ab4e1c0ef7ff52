// Helpers shared by the XML fuzz targets: quiet libxml2 and readers over fuzz input.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// The pre-scan skips runs of bytes in one scan; fed one byte at a time it takes each through
// its byte steps. Both must give the same verdict, at the same byte.
inline bool prescan_checked(std::string_view text, std::string* why) {
  bool whole = prescan_xml(text, why);
  XmlPreScan bytewise;
  std::string bytewise_why;
  bool accepted = true;
  for (size_t i = 0; i < text.size() && accepted; ++i)
    accepted = bytewise.feed(text.substr(i, 1), &bytewise_why);
  if (accepted != whole || bytewise_why != *why) abort();
  return whole;
}

// A text reader over the input, with the options the program uses on its files; null, as
// for the program, when the pre-scan refuses the input.
inline Reader memory_reader(const uint8_t* data, size_t size) {
  std::string why;
  if (!prescan_checked(std::string_view(reinterpret_cast<const char*>(data), size), &why))
    return nullptr;
  return Reader(xmlReaderForMemory(reinterpret_cast<const char*>(data), static_cast<int>(size),
                                   "input.xml", nullptr, XML_PARSE_NONET));
}

}  // namespace fuzz
