// The pre-scan and the checked open of the XML files zomek reads whole.
#include "common/bounded_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "common/fd.h"
#include "common/format.h"
#include "common/host.h"
#include "common/trusted_files.h"

namespace {

constexpr std::string_view kCommentStart = "<!--";
constexpr std::string_view kCDataStart = "<![CDATA[";
constexpr size_t kScanChunk = size_t{64} << 10;

bool refuse(XmlRefusal path, std::string reason, XmlRefusal* refusal, std::string* err) {
  *refusal = path;
  *err = std::move(reason);
  return false;
}

bool scan_whole_file(int fd, const XmlFileBounds& bounds, XmlRefusal* refusal, std::string* err) {
  const off_t max_bytes = bounds.max_bytes;
  XmlPreScan scan(bounds.max_elements);
  std::string buffer(kScanChunk, '\0');
  off_t total = 0;
  for (;;) {
    int read_err = 0;
    long n = host().read_some(fd, buffer.data(), buffer.size(), &read_err);
    if (n < 0)
      return refuse(XmlRefusal::kCannotOpen, strformat("cannot be read: %s", strerror(read_err)),
                    refusal, err);
    if (n == 0) return true;
    total += n;
    if (total > max_bytes)
      return refuse(XmlRefusal::kCannotOpen,
                    strformat("larger than %lld bytes", static_cast<long long>(max_bytes)), refusal,
                    err);
    std::string why;
    if (!scan.feed(std::string_view(buffer.data(), static_cast<size_t>(n)), &why))
      return refuse(XmlRefusal::kCannotParse, why, refusal, err);
  }
}

bool check_opened(const std::string& path, int fd, const XmlFileBounds& bounds, XmlRefusal* refusal,
                  std::string* err) {
  const off_t max_bytes = bounds.max_bytes;
  struct stat st;
  int stat_err = 0;
  if (!host().file_status(fd, &st, &stat_err))
    return refuse(XmlRefusal::kCannotOpen, strformat("cannot be examined: %s", strerror(stat_err)),
                  refusal, err);
  if (!S_ISREG(st.st_mode))
    return refuse(XmlRefusal::kCannotOpen, "not a regular file", refusal, err);
  std::string planted;
  if (!allowed_in_sticky_directory(path, st, &planted))
    return refuse(XmlRefusal::kCannotOpen, planted, refusal, err);
  if (st.st_size > max_bytes)
    return refuse(XmlRefusal::kCannotOpen,
                  strformat("larger than %lld bytes (%lld)", static_cast<long long>(max_bytes),
                            static_cast<long long>(st.st_size)),
                  refusal, err);
  if (!scan_whole_file(fd, bounds, refusal, err)) return false;
  int seek_err = 0;
  if (!host().rewind_file(fd, &seek_err))
    return refuse(XmlRefusal::kCannotOpen, strformat("cannot be rewound: %s", strerror(seek_err)),
                  refusal, err);
  return true;
}

}  // namespace

bool XmlPreScan::feed(std::string_view piece, std::string* err) {
  if (refused_) return false;
  for (size_t at = 0; at < piece.size();) {
    const size_t skipped = skip_inert(piece.substr(at));
    at += skipped;
    offset_ += skipped;
    if (at == piece.size()) break;
    ++offset_;
    if (!step(piece[at++], err)) {
      refused_ = true;
      return false;
    }
  }
  return true;
}

namespace {

// How many bytes of text come before the first a or b (all of them when neither occurs).
size_t span_before(std::string_view text, char a, char b) {
  const void* first_a = memchr(text.data(), a, text.size());
  const size_t before_a =
      first_a ? static_cast<size_t>(static_cast<const char*>(first_a) - text.data()) : text.size();
  const void* first_b = a == b ? nullptr : memchr(text.data(), b, before_a);
  return first_b ? static_cast<size_t>(static_cast<const char*>(first_b) - text.data()) : before_a;
}

// How many bytes of a tag's unquoted text come before a quote or its end.
size_t span_to_tag_mark(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] != '"' && text[n] != '\'' && text[n] != '>') ++n;
  return n;
}

}  // namespace

// Most bytes of a file change nothing but counters: text between tags, names and quoted values
// inside a tag, the body of a comment or CDATA section. They are skipped in one scan each, with the
// tag's length counted as step() would, so that the verdict and its byte offset stay the same.
size_t XmlPreScan::skip_inert(std::string_view rest) {
  size_t n = 0;
  switch (state_) {
    case State::kText:
      return span_before(rest, '<', '<');
    case State::kTag:
      n = skip_in_tag(rest.substr(0, std::min(rest.size(), max_tag_ - tag_bytes_)));
      tag_bytes_ += n;
      return n;
    case State::kComment:
      n = span_before(rest, '-', '>');
      break;
    case State::kCData:
      n = span_before(rest, ']', '>');
      break;
    case State::kOpening:
    case State::kInstruction:
      return 0;
  }
  if (n > 0) run_ = 0;
  return n;
}

// Within the tag's length limit: names, spaces and whole quoted values, counting the values as
// tag_byte() does. The tag's end, and a value beyond kMaxXmlAttributes, are left to step().
size_t XmlPreScan::skip_in_tag(std::string_view rest) {
  size_t n = 0;
  while (n < rest.size()) {
    if (quote_) {
      n += span_before(rest.substr(n), quote_, quote_);
      if (n == rest.size()) break;
      quote_ = 0;
      ++n;
      continue;
    }
    n += span_to_tag_mark(rest.substr(n));
    if (n == rest.size() || rest[n] == '>' || attributes_ == kMaxXmlAttributes) break;
    ++attributes_;
    quote_ = rest[n++];
  }
  return n;
}

bool XmlPreScan::step(char c, std::string* err) {
  switch (state_) {
    case State::kText:
      if (c == '<') {
        state_ = State::kOpening;
        opening_.assign(1, '<');
        tag_bytes_ = 1;
        tag_start_ = offset_ - 1;
      }
      return true;
    case State::kOpening:
      opening_.push_back(c);
      ++tag_bytes_;
      return classify_opening(c, err);
    case State::kTag:
      return tag_byte(c, err);
    case State::kComment:
      return closes_after(c, '-');
    case State::kCData:
      return closes_after(c, ']');
    case State::kInstruction:
      if (++tag_bytes_ > max_tag_) return too_long(err);
      if (c == '>' && run_ >= 1) state_ = State::kText;
      run_ = c == '?' ? run_ + 1 : 0;
      return true;
  }
  return true;
}

// A comment ends at "-->", a CDATA section at "]]>": the closing byte after two of mark.
bool XmlPreScan::closes_after(char c, char mark) {
  if (c == '>' && run_ >= 2) state_ = State::kText;
  run_ = c == mark ? run_ + 1 : 0;
  return true;
}

bool XmlPreScan::tag_byte(char c, std::string* err) {
  if (++tag_bytes_ > max_tag_) return too_long(err);
  if (quote_) {
    if (c == quote_) quote_ = 0;
  } else if (c == '"' || c == '\'') {
    quote_ = c;
    if (++attributes_ > kMaxXmlAttributes) {
      *err = strformat("a tag with more than %zu attributes at byte %zu", kMaxXmlAttributes,
                       tag_start_);
      return false;
    }
  } else if (c == '>') {
    state_ = State::kText;
  }
  return true;
}

bool XmlPreScan::too_long(std::string* err) {
  *err = strformat("a tag longer than %zu bytes at byte %zu", max_tag_, tag_start_);
  return false;
}

bool XmlPreScan::count_element(std::string* err) {
  if (++elements_ <= max_elements_) return true;
  *err = strformat("more than %zu elements at byte %zu", max_elements_, tag_start_);
  return false;
}

bool XmlPreScan::classify_opening(char c, std::string* err) {
  if (opening_[1] == '?') {
    state_ = State::kInstruction;
    run_ = 0;
    return count_element(err);
  }
  if (opening_[1] != '!') {
    state_ = State::kTag;
    quote_ = 0;
    attributes_ = 0;
    --tag_bytes_;  // counted again as a byte of the tag
    if (c != '/' && !count_element(err)) return false;
    return tag_byte(c, err);
  }
  run_ = 0;
  if (opening_ == kCommentStart) {
    state_ = State::kComment;
    return count_element(err);
  }
  if (opening_ == kCDataStart) {
    state_ = State::kCData;
    return count_element(err);
  }
  if (!kCommentStart.starts_with(opening_) && !kCDataStart.starts_with(opening_)) {
    *err = strformat("a document type or other markup declaration at byte %zu", tag_start_);
    return false;
  }
  return true;
}

bool prescan_xml(std::string_view text, std::string* err, size_t max_elements) {
  return XmlPreScan(max_elements).feed(text, err);
}

int open_bounded_xml(const std::string& path, const XmlFileBounds& bounds, XmlRefusal* refusal,
                     std::string* err) {
  *refusal = XmlRefusal::kNone;
  err->clear();
  int open_err = 0;
  Fd fd(host().open_file(path, O_RDONLY | O_NONBLOCK, 0, &open_err));
  if (!fd) {
    *refusal = XmlRefusal::kCannotOpen;
    return -1;
  }
  return check_opened(path, fd.get(), bounds, refusal, err) ? fd.release() : -1;
}
