// Image files of the simulated EPROM: a short text with a magic line, the image kind and version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace eprom_sim {

inline constexpr std::string_view kImageMagic = "ZOMEK-SIM-EPROM-IMAGE 1";
inline constexpr size_t kMaxImageBytes = 4096;

/// The two partitions of the EPROM: "-o" writes the loader, "-b" the platform configuration.
enum class ImageKind { kLoader, kPlatform };

struct Image {
  ImageKind kind;
  std::string version;
};

std::string_view kind_name(ImageKind kind);

/// Parses an image text; on failure returns nothing and says why in *err.
std::optional<Image> parse_image(std::string_view text, std::string* err);

}  // namespace eprom_sim
