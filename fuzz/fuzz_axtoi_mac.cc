// Fuzz target: axtoi on report identifiers and format_mac on MAC texts.
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/report_reader.h"
#include "update/flash.h"

namespace {

// axtoi must give a value in 0..0xFFFF and zero for an empty text; abort() makes the fuzzer report
// any other result.
void check_axtoi(std::string_view text) {
  int32_t value = axtoi(text);
  if (value < 0 || value > 0xFFFF) abort();
  if (text.empty() && value != 0) abort();
}

void check_format_mac(std::string_view text) {
  std::string mac = format_mac(text);
  if (mac.size() > 12) abort();
  // Only the text before the first NUL counts, and from 17 characters on, which is twelve digits
  // and five separators, a full 12-character address is required.
  std::string_view before_nul = text.substr(0, text.find('\0'));
  if (before_nul.size() >= 17 && mac.size() != 12) abort();
  // Character i comes from index i/2*3+i%2: i=4 gives 6 and i=5 gives 7, the third pair of
  // "aa:bb:cc".
  for (size_t i = 0; i < mac.size(); ++i)
    if (mac[i] != before_nul[i / 2 * 3 + i % 2]) abort();  // skips every third character
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_axtoi(text);
  check_format_mac(text);
  return 0;
}
