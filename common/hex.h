// Hexadecimal numbers in text: digit fields and sysfs identifier files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The value of one hexadecimal digit character (either case), or -1.
int hex_digit_value(char c);

/// The value of a text that is wholly 1 to max_digits hexadecimal digits (max_digits at most 8).
std::optional<uint32_t> read_hex(std::string_view digits, size_t max_digits = 8,
                                 std::string* err = nullptr);

/// A sysfs identifier file such as "0x8086\n": around white space, an optional "0x" or "0X" and
/// 1 to 8 hexadecimal digits.
std::optional<uint32_t> read_sysfs_id(std::string_view text, std::string* err = nullptr);
