// printf-style formatting into std::string, and text wrapped into lines.
#include "common/format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

// Measures first: vsnprintf with a null buffer returns the length without writing, e.g. 5 for
// "%d-%d" with 12 and 34. That call consumes a va_list, so it runs on a copy and args stays usable
// for the real write.
std::string strformat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int size = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  // A length of 0, or a negative one from an encoding error, leaves the result empty.
  if (size > 0) {
    out.resize(size);
    // size + 1 lets vsnprintf put its terminating NUL in the byte std::string keeps after its last
    // character; with size alone the last character would be lost.
    vsnprintf(out.data(), size + 1, fmt, args);
  }
  va_end(args);
  return out;
}

namespace {

// U+0080 to U+009F in UTF-8: terminals act on them as on ESC sequences.
bool is_c1_control(std::string_view text) {
  // Checks the two-byte UTF-8 form: lead byte 0xc2, then 0x80 to 0x9f. A lone 0xc2 at the end
  // fails the size test and is kept as it is.
  return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xc2 &&
         static_cast<unsigned char>(text[1]) >= 0x80 && static_cast<unsigned char>(text[1]) <= 0x9f;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    // Tried before the single-byte rules so the pair is escaped as a unit; ++i skips its second
    // byte, e.g. c2 9b becomes the eight characters \xc2\x9b.
    if (is_c1_control(text.substr(i))) {
      out += strformat("\\xc2\\x%02x", static_cast<unsigned char>(text[++i]));
      continue;
    }
    // Doubling the backslash keeps a literal backslash-n in the text apart from an escaped
    // newline. Bytes of 0x80 and above other than a C1 pair stay as they are, so UTF-8 such as c3
    // a9 is unchanged.
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (byte < 0x20 || byte == 0x7f)
      out += strformat("\\x%02x", byte);
    else
      out.push_back(c);
  }
  return out;
}

// Starts with one empty line, so empty text gives {""}. A word runs to the next space or the end
// and starts a new line when the current one is not empty and a space plus the word would pass
// width: "one two three" at width 9 gives "one two" (7), then 13 would pass 9, so "three" starts a
// line.
std::vector<std::string> wrapped(std::string_view text, size_t width) {
  std::vector<std::string> lines{""};
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find(' ', start), text.size());
    std::string_view word = text.substr(start, end - start);
    // An empty current line takes the word whatever its length, so a word longer than width gets a
    // line of its own.
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width)
      lines.emplace_back();
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += word;
    // Skips the single space; after the last word start passes text.size() and ends the loop.
    start = end + 1;
  }
  return lines;
}
