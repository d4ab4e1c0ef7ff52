// Tests of the escaping of outside text for the event log, and of wrapping text into lines.
#include "common/format.h"

#include <gtest/gtest.h>

namespace {

// Covers C0 controls, DEL, a doubled backslash and C1 pairs, along with UTF-8 that must pass
// unchanged: c3 a9, c2 a0, c2 a3 and a lone trailing c2.
TEST(EscapeControls, NoControlByteSurvivesAndOrdinaryTextIsKept) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Ravev OPA HFI 100 Series", "Ravev OPA HFI 100 Series"},
      {"name\n[ERROR]     [forged] x", "name\\n[ERROR]     [forged] x"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"del\x7f", "del\\x7f"},
      {"back\\n", "back\\\\n"},  // a literal backslash-n stays told apart from a newline
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\xc2\\x9b"
       "2J"},
      {"nel\xc2\x85 x\xc2\x80", "nel\\xc2\\x85 x\\xc2\\x80"},
      {"nbsp\xc2\xa0 pound\xc2\xa3", "nbsp\xc2\xa0 pound\xc2\xa3"},
      {"lone\xc2", "lone\xc2"},
  };
  // The input goes with any failure so the case can be told.
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

TEST(Wrapped, BreaksBetweenWordsWithinTheWidth) {
  struct Case {
    const char* name;
    std::string text;
    size_t width;
    std::vector<std::string> lines;
  };
  // Widths sit at the edges: "0123 5678" is exactly 9 and fits, one more character moves the
  // second word down, and a 10-character word at width 5 stands alone rather than being cut.
  const Case cases[] = {
      {"Empty", "", 10, {""}},
      {"FitsExactly", "0123 5678", 9, {"0123 5678"}},
      {"OneOver", "0123 56789", 9, {"0123", "56789"}},
      {"LongWordAlone", "a 0123456789 b", 5, {"a", "0123456789", "b"}},
      {"ManyLines", "one two three four five", 9, {"one two", "three", "four five"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapped(c.text, c.width), c.lines) << c.name;
}

}  // namespace
