// Fuzz target: the "loader file" and "Subsystem" line parsers on arbitrary tool output.
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/common_utilities.h"

namespace {

void check_version(std::string_view line) {
  std::string version;
  if (!parse_version_line(line, &version)) return;
  if (version.size() > 49) abort();
  for (char c : version)
    if (c < '.' || c > '9') abort();
}

void check_card_type(std::string_view line) {
  std::string card_type;
  if (!parse_subsystem_line(line, &card_type)) return;
  if (!card_type.empty() && card_type.size() != 4) abort();
  if (card_type.find_first_of(" :") != std::string::npos) abort();
}

}  // namespace

// Each line is handed over with its line end, as the tool queries read it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    size_t end = text.find('\n');
    size_t len = end == std::string_view::npos ? text.size() : end + 1;
    check_version(text.substr(0, len));
    check_card_type(text.substr(0, len));
    text.remove_prefix(len);
  }
  return 0;
}
