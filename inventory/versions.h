// Firmware version texts: parsing into a triple, the "%d.%d.%d" text, and ordering.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// A version as three numbers, ordered numerically: major, then minor, then release.
struct VersionTriple {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t release = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

/// Parses a version text such as 10.9.0.0.208 (-> 10, 9, 2) or 0x1A (-> 0, 0, 26).
/// Always writes all three results and returns 0.
int parseversions(std::string_view version, uint32_t* major, uint32_t* minor, uint32_t* release);
VersionTriple parse_version(std::string_view version);

/// The value of every hexadecimal digit character in the text, modulo 2^32.
uint32_t hexadecimalToDecimal(std::string_view hexValue);

/// "%d.%d.%d" of the triple.
std::string version_text(const VersionTriple& v);

/// Orders the rows of a version list ascending by their triples; rows with equal triples
/// keep their order.
void sort_fw(std::vector<std::string>& rows, std::vector<VersionTriple>& keys);
