// Parser of the simulator's image format.
#include "eprom_image.h"

namespace eprom_sim {
namespace {

bool printable(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// Matches only when the line starts with key exactly, with no leading blanks; the rest of the
// line, which may be empty, is the value.
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return std::nullopt;
  return line.substr(key.size());
}

}  // namespace

std::string_view kind_name(ImageKind kind) {
  return kind == ImageKind::kLoader ? "loader" : "platform";
}

// The first line must equal kImageMagic exactly, or parsing stops. Later lines other than "kind: "
// and "version: " are ignored. A repeated key keeps the last accepted value. An unknown kind or a
// rejected version leaves the earlier value in place. A line ending in "\r" keeps that byte, so
// "kind: loader\r" sets no kind.
std::optional<Image> parse_image(std::string_view text, std::string* err) {
  if (text.size() > kMaxImageBytes) {
    *err = "image too large";
    return std::nullopt;
  }
  std::optional<ImageKind> kind;
  std::optional<std::string> version;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still parsed; a trailing newline leaves no empty line
    // behind.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line_no++ == 0) {
      if (line != kImageMagic) break;
      continue;
    }
    if (auto k = field(line, "kind: ")) {
      if (*k == "loader") kind = ImageKind::kLoader;
      if (*k == "platform") kind = ImageKind::kPlatform;
    } else if (auto v = field(line, "version: ")) {
      if (!v->empty() && v->size() <= 64 && printable(*v)) version = std::string(*v);
    }
  }
  // Empty text never enters the loop, so line_no stays 0; a bad magic line stops with kind and
  // version unset.
  if (line_no == 0 || !kind || !version) {
    *err = "not an EPROM image of this tool (bad header, kind or version)";
    return std::nullopt;
  }
  return Image{*kind, *version};
}

}  // namespace eprom_sim
