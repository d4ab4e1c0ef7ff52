// Limits on the XML files zomek reads whole (the catalogue, the answered report): what is
// refused before libxml2 ever sees the text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The longest start tag, end tag or processing instruction accepted, in bytes. libxml2's
/// cost for one element grows faster than linearly with its attributes.
inline constexpr size_t kMaxXmlTagBytes = size_t{64} << 10;

/// The most attributes one element may carry. The catalogue's and the report's elements need
/// fewer than 20; the margin keeps an extra attribute or two from ever being refused.
inline constexpr size_t kMaxXmlAttributes = 32;

/// What one file may hold: its size, and its elements (comments, CDATA sections and
/// processing instructions count as elements), so that its work is bounded per file.
struct XmlFileBounds {
  off_t max_bytes;
  size_t max_elements;
};

/// Where a refused input goes: the reader's "cannot open" or its "cannot parse" path.
enum class XmlRefusal { kNone, kCannotOpen, kCannotParse };

/// A linear, streaming check of XML text fed in pieces: refuses any markup declaration (a
/// document type declaration, so no entity is ever defined), any tag longer than max_tag
/// bytes or with more than kMaxXmlAttributes attributes, and more than max_elements
/// elements. The insides of comments and CDATA sections are passed over.
class XmlPreScan {
 public:
  explicit XmlPreScan(size_t max_elements = SIZE_MAX, size_t max_tag = kMaxXmlTagBytes)
      : max_elements_(max_elements), max_tag_(max_tag) {}

  /// False once the text seen so far is refused, with the reason in *err.
  bool feed(std::string_view piece, std::string* err);

 private:
  enum class State { kText, kOpening, kTag, kComment, kCData, kInstruction };
  size_t skip_inert(std::string_view rest);
  size_t skip_in_tag(std::string_view rest);
  bool step(char c, std::string* err);
  bool classify_opening(char c, std::string* err);
  bool tag_byte(char c, std::string* err);
  bool closes_after(char c, char mark);
  bool too_long(std::string* err);
  bool count_element(std::string* err);

  size_t max_elements_;
  size_t max_tag_;
  State state_ = State::kText;
  std::string opening_;  // "<" and what follows it until its kind is known
  size_t tag_bytes_ = 0;
  size_t attributes_ = 0;  // quoted values met in the current tag
  size_t elements_ = 0;
  char quote_ = 0;
  size_t run_ = 0;  // how many closing marks ("-", "]", "?") came just before
  size_t offset_ = 0;
  size_t tag_start_ = 0;
  bool refused_ = false;
};

/// Checks all of text at once.
bool prescan_xml(std::string_view text, std::string* err, size_t max_elements = SIZE_MAX);

/// Opens path for reading without ever blocking (a FIFO is refused, never waited on),
/// refuses anything but a regular file within bounds.max_bytes (and, in a sticky directory,
/// one that neither root nor the running user owns), pre-scans the whole file and rewinds it.
/// Returns the descriptor, or -1 with *refusal saying which path the failure
/// takes and *err why (empty when the file simply cannot be opened).
int open_bounded_xml(const std::string& path, const XmlFileBounds& bounds, XmlRefusal* refusal,
                     std::string* err);
