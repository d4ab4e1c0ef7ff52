// Hexadecimal numbers in text: digit fields and sysfs identifier files.
#include "common/hex.h"

#include <algorithm>
#include <cctype>

#include "common/format.h"

namespace {

// 8 digits of 4 bits fill a uint32_t, so a larger limit from the caller is cut to this.
constexpr size_t kMaxDigits = 8;

// The cast to unsigned char keeps isspace defined for bytes above 0x7f.
bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Only ASCII digits and letters a to f; anything else, a sign, blank or "x" included, gives -1.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length is checked before any digit, so "123456789" with max_digits 9 is still refused; each
// digit then shifts the value left 4 bits, e.g. "24f0" gives 0x2, 0x24, 0x24f, 0x24f0. err is
// written only on failure and may be null.
std::optional<uint32_t> read_hex(std::string_view digits, size_t max_digits, std::string* err) {
  if (digits.empty() || digits.size() > std::min(max_digits, kMaxDigits)) {
    if (err)
      *err = strformat("'%.*s' does not have 1 to %zu hexadecimal digits",
                       static_cast<int>(digits.size()), digits.data(), max_digits);
    return std::nullopt;
  }
  uint32_t value = 0;
  for (char c : digits) {
    int digit = hex_digit_value(c);
    if (digit < 0) {
      if (err)
        *err =
            strformat("'%.*s' is not hexadecimal", static_cast<int>(digits.size()), digits.data());
      return std::nullopt;
    }
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// Trims blanks at both ends first, so "0x8086\n" becomes "0x8086", then drops at most one prefix;
// "0x\n" leaves no digits and fails, and "-0x1" keeps its sign and fails.
std::optional<uint32_t> read_sysfs_id(std::string_view text, std::string* err) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") text.remove_prefix(2);
  return read_hex(text, kMaxDigits, err);
}
