// Tests of the hexadecimal readers: digit fields and sysfs identifier files.
#include "common/hex.h"

#include <gtest/gtest.h>

namespace {

// Each case sets the digit limit; "12345" with 4 and "123456789" with 9 fail on length, while
// "0x10", "12 ", "-1" and "g" fail on a character that is not a digit.
TEST(ReadHex, WholeTextOfAtMostTheGivenDigits) {
  struct Case {
    const char* text;
    size_t max_digits;
    std::optional<uint32_t> value;
  } cases[] = {
      {"0", 8, 0u},
      {"8086", 4, 0x8086u},
      {"24F0", 4, 0x24f0u},
      {"24f0", 4, 0x24f0u},
      {"ffffffff", 8, 0xffffffffu},
      {"123456789", 9, std::nullopt},  // never more than 32 bits
      {"12345", 4, std::nullopt},
      {"", 8, std::nullopt},
      {"0x10", 8, std::nullopt},
      {"12 ", 8, std::nullopt},
      {"-1", 8, std::nullopt},
      {"g", 8, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(read_hex(c.text, c.max_digits, &err), c.value) << c.text;
    // err is filled exactly when no value comes back.
    EXPECT_EQ(err.empty(), c.value.has_value()) << c.text << ": " << err;
  }
}

// Unlike read_hex, blanks around the text and one 0x or 0X prefix are accepted; "0x8086 0x1" still
// fails, since the inner blank is not trimmed.
TEST(ReadSysfsId, KernelFormWithOrWithoutPrefix) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  } cases[] = {
      {"0x8086\n", 0x8086u},  {"0X24F0", 0x24f0u},          {"8086", 0x8086u},
      {" 0x1\n", 0x1u},       {"0x\n", std::nullopt},       {"junk\n", std::nullopt},
      {"", std::nullopt},     {"0x8086 0x1", std::nullopt}, {"0x123456789", std::nullopt},
      {"-0x1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_sysfs_id(c.text), c.value) << c.text;
}

}  // namespace
