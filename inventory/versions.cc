// Firmware version texts: parsing into a triple, the "%d.%d.%d" text, and ordering.
#include "inventory/versions.h"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "common/format.h"
#include "common/hex.h"

namespace {

// Leading blanks, an optional sign, then decimal digits up to the first other character;
// a magnitude beyond 32 bits saturates.
uint32_t read_number(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  // Only the first sign character counts; a field like "+-3" stops reading at the '-' and gives 0.
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  uint64_t value = 0;
  for (; i < field.size() && isdigit(static_cast<unsigned char>(field[i])); ++i)
    value = std::min<uint64_t>(value * 10 + (field[i] - '0'), UINT32_MAX);
  uint32_t magnitude = static_cast<uint32_t>(value);
  // A negative value wraps modulo 2^32, so "-1" gives 4294967295.
  return negative ? 0u - magnitude : magnitude;
}

constexpr size_t kReleaseWidth = 3;

}  // namespace

uint32_t hexadecimalToDecimal(std::string_view hexValue) {
  // Every hexadecimal digit counts wherever it stands; the value wraps at 32 bits, so only
  // the last eight digits matter.
  std::string digits;
  for (char c : hexValue)
    if (hex_digit_value(c) >= 0) digits.push_back(c);
  // Keeping the last eight digits gives the 32-bit wrap. For "0x123456789", the '0' of "0x" counts
  // as a digit, giving "0123456789", which is cut to "23456789".
  if (digits.size() > 8) digits.erase(0, digits.size() - 8);
  return read_hex(digits).value_or(0);
}

VersionTriple parse_version(std::string_view version) {
  VersionTriple v;
  // Dotted text is tried first; text with neither a dot nor "0x", such as "7", leaves all three at
  // 0.
  if (version.find('.') != std::string_view::npos) {
    std::string major, minor, release;
    int dots = 0;
    for (char c : version) {
      if (c == '.')
        ++dots;
      else if (dots == 0)
        major.push_back(c);
      else if (dots == 1)
        minor.push_back(c);
      else if (release.size() < kReleaseWidth)
        release.push_back(c);
    }
    // read_number stops at the first non-digit, so "1.9a.2" gives minor 9 and "1/2.3.4" gives
    // major 1.
    v = {read_number(major), read_number(minor), read_number(release)};
  } else if (version.find("0x") != std::string_view::npos) {
    v.release = hexadecimalToDecimal(version);
  }
  return v;
}

int parseversions(std::string_view version, uint32_t* major, uint32_t* minor, uint32_t* release) {
  VersionTriple v = parse_version(version);
  *major = v.major;
  *minor = v.minor;
  *release = v.release;
  return 0;
}

std::string version_text(const VersionTriple& v) {
  // The int casts make a part of 2^31 or above print negative: a release of 0x80000000 prints as
  // -2147483648.
  return strformat("%d.%d.%d", static_cast<int>(v.major), static_cast<int>(v.minor),
                   static_cast<int>(v.release));
}

void sort_fw(std::vector<std::string>& rows, std::vector<VersionTriple>& keys) {
  // Only indices below the shorter length are kept, so vectors of unequal length both end at that
  // length.
  std::vector<size_t> order(std::min(rows.size(), keys.size()));
  std::iota(order.begin(), order.end(), 0);
  // Sorting an index vector lets the two parallel vectors be permuted together, and the stable
  // sort keeps rows with equal triples in their input order.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> sorted_rows;
  std::vector<VersionTriple> sorted_keys;
  for (size_t i : order) {
    sorted_rows.push_back(std::move(rows[i]));
    sorted_keys.push_back(keys[i]);
  }
  rows = std::move(sorted_rows);
  keys = std::move(sorted_keys);
}
