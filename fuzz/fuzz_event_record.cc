// Fuzz target: the event-log record writer, which must keep every outside field on its line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/console.h"

namespace {

size_t newline_run(std::string_view text, bool from_end) {
  size_t n = 0;
  while (n < text.size() && text[from_end ? text.size() - 1 - n : n] == '\n') ++n;
  return n;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  abort();  // the writer only writes lower-case hexadecimal escapes
}

// The escaped text read back; aborts on a raw control byte or an escape the writer never makes.
std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) abort();
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      abort();
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) abort();
    char kind = text[i];
    if (kind == '\\' || kind == 'n' || kind == 'r' || kind == 't') {
      out.push_back(kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : '\\');
    } else if (kind == 'x' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      abort();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string record = record_text(text);
  size_t lead = newline_run(text, false);
  if (lead == text.size()) {
    if (record != text) abort();
    return 0;
  }
  size_t trail = newline_run(text, true);
  // The layout's newlines are kept as they are; nothing between them is raw.
  if (newline_run(record, false) != lead || newline_run(record, true) != trail) abort();
  std::string_view middle(record);
  middle = middle.substr(lead, middle.size() - lead - trail);
  if (unescape(middle) != text.substr(lead, text.size() - lead - trail)) abort();

  static FILE* sink = fopen("/dev/null", "w");
  log_fwupg_event(sink, kTagInfo, text);
  log_fwupg_record(sink, kTagError, "Firmware Upgrade failed\n ", text);
  return 0;
}
