// Tests of the XML pre-scan and of the checked open of the catalogue and the report.
#include "common/bounded_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/host.h"
#include "common/test_files.h"

namespace {

// many_attributes(2) gives <Nic a0="x" a1="x"/>, one element with count quoted values.
std::string many_attributes(size_t count) {
  std::string tag = "<Nic";
  for (size_t i = 0; i < count; ++i) tag += " a" + std::to_string(i) + "=\"x\"";
  return tag + "/>";
}

// count attribute values, alternately in single and double quotes
std::string many_quotes(size_t count) {
  // many_quotes(2) gives a0="x" b1='y' with a leading space and no tag around it; callers supply
  // the tag's opening and end.
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += i % 2 ? " b" + std::to_string(i) + "='y'" : " a" + std::to_string(i) + "=\"x\"";
  return text;
}

// Plain repetition: elements(3, "<a/>") is "<a/><a/><a/>".
std::string elements(size_t count, const std::string& one) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += one;
  return text;
}

TEST(XmlPreScan, AcceptsWhatCataloguesAndReportsHoldAndRefusesDeclarationsAndLongTags) {
  // "<a b=\"" plus this value plus "\"/>" comes to 6 + 65536 + 3 = 65545 bytes, nine past the
  // limit; the case at the limit uses 65536 - 9 value bytes, for a tag of exactly 65536.
  const std::string long_value(kMaxXmlTagBytes, 'v');
  struct Case {
    std::string name, text, refusal;  // refusal: the start of the reason, empty when accepted
  } cases[] = {
      {"plain", "<?xml version=\"1.0\"?>\n<a><b c=\"1\"/>text &amp; &#10;</a>", ""},
      {"comment with quotes and tags", "<a><!-- don't <b> \"x --></a>", ""},
      {"comment looks like a declaration", "<a><!-- <!DOCTYPE x> --></a>", ""},
      {"CDATA holding markup", "<a><![CDATA[<!DOCTYPE a [ <!ENTITY e \"x\"> ]>]]></a>", ""},
      {"'>' inside quoted values", "<a b='>' c=\">>\"/>", ""},
      {"long text between tags", "<a>" + std::string(1 << 20, 't') + "</a>", ""},
      {"tag just at the limit", "<a b=\"" + std::string(kMaxXmlTagBytes - 9, 'v') + "\"/>", ""},
      {"document type declaration", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]><r/>",
       "a document type or other markup declaration at byte 22"},
      {"declaration after the root opens", "<r><!ENTITY e \"x\"></r>",
       "a document type or other markup declaration at byte 3"},
      {"lower-case doctype", "<!doctype r><r/>", "a document type or other markup declaration"},
      {"value one byte past the limit", "<a b=\"" + long_value + "\"/>",
       "a tag longer than 65536 bytes at byte 0"},
      {"twenty thousand attributes", "<r>" + many_attributes(20000) + "</r>",
       "a tag with more than 32 attributes at byte 3"},
      {"unterminated quote runs on", "<a b=\"" + std::string(kMaxXmlTagBytes, '>'),
       "a tag longer than"},
      {"long processing instruction", "<?pi " + long_value + "?><a/>", "a tag longer than"},
      {"attributes just at the limit", "<r>" + many_attributes(kMaxXmlAttributes) + "</r>", ""},
      {"one attribute past the limit", "<r>" + many_attributes(kMaxXmlAttributes + 1) + "</r>",
       "a tag with more than 32 attributes at byte 3"},
      {"quotes in text and comments are no attributes",
       "<r>" + std::string(100, '"') + "<!--" + std::string(100, '\'') + "--></r>", ""},
      {"single and double quotes both count", "<r" + many_quotes(kMaxXmlAttributes + 1) + "/>",
       "a tag with more than 32 attributes at byte 0"},
      {"each tag counts its own", elements(3, "<r" + many_quotes(kMaxXmlAttributes) + ">"), ""},
  };
  // In the expected offsets, byte 22 follows the 21-byte declaration and its newline, and byte 3
  // lies just past "<r>".
  for (const Case& c : cases) {
    std::string why;
    bool accepted = prescan_xml(c.text, &why);
    EXPECT_EQ(accepted, c.refusal.empty()) << c.name << ": " << why;
    // An empty prefix matches any reason, so accepted cases are judged only by the verdict.
    EXPECT_EQ(why.substr(0, c.refusal.size()), c.refusal) << c.name;
  }
}

// Every start tag, comment, CDATA section and processing instruction counts; end tags and
// what is inside a comment do not.
TEST(XmlPreScan, CountsElementsUpToTheFilesLimit) {
  struct Case {
    std::string name, text;
    size_t limit;
    std::string refusal;
  } cases[] = {
      {"start and empty tags at the limit", "<r>" + elements(4, "<a/>") + "</r>", 5, ""},
      {"one element past the limit", "<r>" + elements(5, "<a/>") + "</r>", 5,
       "more than 5 elements at byte 19"},
      {"end tags do not count", "<r>" + elements(2, "<a></a>") + "</r>", 3, ""},
      {"the declaration counts", "<?xml version=\"1.0\"?><r/>", 1,
       "more than 1 elements at byte 21"},
      {"comments count", "<r><!-- x --><!----></r>", 2, "more than 2 elements at byte 13"},
      {"CDATA sections count", "<r><![CDATA[<a/><b/>]]></r>", 2, ""},
      {"tags inside a comment do not count", "<r><!--" + elements(10, "<a/>") + "--></r>", 2, ""},
      {"tags inside quotes do not count", "<r a=\"<b/><c/>\"/>", 1, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    bool accepted = prescan_xml(c.text, &why, c.limit);
    EXPECT_EQ(accepted, c.refusal.empty()) << c.name << ": " << why;
    // Here the reason must match whole, byte offset included.
    EXPECT_EQ(why, c.refusal) << c.name;
  }
}

TEST(XmlPreScan, SameVerdictWhateverThePiecesItIsFedIn) {
  const std::string texts[] = {"<a><!-- x -- y --><![CDATA[ ]] ]]><?p ?\?>",
                               "<a><!-- -> --><!DOCTYPE a>", "<r>" + many_attributes(7000) + "</r>",
                               "<r>" + many_attributes(kMaxXmlAttributes + 1) + "</r>",
                               "<r>" + elements(2000, "<a b='1'/>") + "</r>",
                               // A tag exactly at its limit, and a quoted value past it.
                               "<r a='" + std::string(kMaxXmlTagBytes - 9, 'x') + "'/>",
                               "<r a='" + std::string(kMaxXmlTagBytes, 'x') + "'/>"};
  for (const std::string& text : texts) {
    std::string whole_why;
    // With a limit of 1000, the 2000-element text is refused by count, so every split must reach
    // that same reason and offset.
    bool whole = prescan_xml(text, &whole_why, 1000);
    // One-byte pieces split every "<!--", "]]>" and quoted value across calls, and even 4096 is
    // shorter than the longest tag, which then spans many pieces.
    for (size_t piece : {1, 2, 3, 7, 4096}) {
      XmlPreScan scan(1000);
      std::string why;
      bool accepted = true;
      for (size_t at = 0; accepted && at < text.size(); at += piece)
        accepted = scan.feed(std::string_view(text).substr(at, piece), &why);
      EXPECT_EQ(accepted, whole) << text.substr(0, 40) << " in pieces of " << piece;
      EXPECT_EQ(why, whole_why);
    }
  }
}

class BoundedOpen : public testing::Test {
 protected:
  // ASSERT macros return from the function, which is why this helper returns void.
  static void write(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  ScratchWorkDir scratch_;
};

TEST_F(BoundedOpen, RefusesWhatIsNoRegularFileTooLargeOrDeclaresATypeAndRewindsTheRest) {
  write("good.xml", "<a/>");
  write("typed.xml", "<!DOCTYPE a><a/>");
  write("big.xml", std::string(101, ' '));
  write("crowded.xml", elements(11, "<a/>"));
  write("sparse.xml", "");
  // st_size reports 1099511627776, so the size check refuses the file before any of it is read.
  ASSERT_EQ(truncate("sparse.xml", 1LL << 40), 0);  // a terabyte of holes: never read
  // The open does not wait for a writer, and the FIFO is then refused as not a regular file.
  ASSERT_EQ(mkfifo("fifo.xml", 0600), 0);           // opened, never waited on
  ASSERT_EQ(mkdir("dir.xml", 0755), 0);
  struct Case {
    const char* path;
    XmlRefusal refusal;
    std::string why;
  } cases[] = {
      {"good.xml", XmlRefusal::kNone, ""},
      {"missing.xml", XmlRefusal::kCannotOpen, ""},
      {"fifo.xml", XmlRefusal::kCannotOpen, "not a regular file"},
      {"dir.xml", XmlRefusal::kCannotOpen, "not a regular file"},
      {"/dev/zero", XmlRefusal::kCannotOpen, "not a regular file"},
      {"big.xml", XmlRefusal::kCannotOpen, "larger than 100 bytes (101)"},
      {"sparse.xml", XmlRefusal::kCannotOpen, "larger than 100 bytes (1099511627776)"},
      {"typed.xml", XmlRefusal::kCannotParse,
       "a document type or other markup declaration at byte 0"},
      {"crowded.xml", XmlRefusal::kCannotParse, "more than 10 elements at byte 40"},
  };
  for (const Case& c : cases) {
    XmlRefusal refusal;
    std::string why;
    // At most 100 bytes and 10 elements: big.xml's 101 bytes and crowded.xml's eleven "<a/>", the
    // last one at byte 40, exceed them.
    int fd = open_bounded_xml(c.path, {100, 10}, &refusal, &why);
    EXPECT_EQ(refusal, c.refusal) << c.path;
    // missing.xml expects an empty reason, since a failed open sets only the refusal.
    EXPECT_EQ(why, c.why) << c.path;
    EXPECT_EQ(fd >= 0, c.refusal == XmlRefusal::kNone) << c.path;
    if (fd < 0) continue;
    // Zeroed, so the four bytes read are followed by a terminator for EXPECT_STREQ.
    char buffer[8] = {};
    // Getting four bytes from an eight-byte request shows the rewind after the scan returned to
    // offset 0.
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 4) << "scanned, then rewound to the start";
    EXPECT_STREQ(buffer, "<a/>");
    close(fd);
  }
}

}  // namespace
