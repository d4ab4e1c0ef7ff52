// A PCI function's address and its bus ID text "dddd:bb:dd.f".
#include "common/pci_address.h"

#include "common/format.h"
#include "common/hex.h"

namespace {

// Eight hexadecimal digits are 32 bits, the most the uint32_t domain field can hold.
constexpr size_t kMaxDomainDigits = 8;
constexpr uint32_t kMaxDevice = 0x1f;
constexpr uint32_t kMaxFunction = 7;

// Always returns false, so callers can return its result; err is only filled when the caller
// passed one.
bool fail(std::string* err, std::string_view text, const char* why) {
  if (err)
    *err = strformat("%.*s is not a PCI address (%s)", static_cast<int>(text.size()), text.data(),
                     why);
  return false;
}

// Exactly width digits (or 1 to width when exact is false), at most max.
bool read_field(std::string_view field, size_t width, bool exact, uint32_t max, uint32_t* value) {
  // With exact false, as for the domain, a shorter field passes this check, and the length limit
  // comes only from width handed to read_hex.
  if (exact && field.size() != width) return false;
  std::optional<uint32_t> v = read_hex(field, width);
  if (!v || *v > max) return false;
  *value = *v;
  return true;
}

}  // namespace

std::string PciAddress::text() const {
  // %04x and %02x are minimum widths, so a domain of 0x10000 prints in full as "10000:01:02.3".
  return strformat("%04x:%02x:%02x.%u", domain, bus, device, function);
}

std::string PciAddress::busnumber() const { return strformat("%04x:%02x", domain, bus); }

std::string PciAddress::devicenumber() const { return strformat("%02x", device); }

std::string PciAddress::funcnumber() const { return strformat("%u", function); }

std::optional<PciAddressFields> split_pci_address(std::string_view text, std::string* err) {
  size_t first_colon = text.find(':');
  size_t second_colon =
      first_colon == std::string_view::npos ? first_colon : text.find(':', first_colon + 1);
  size_t last_colon = text.rfind(':');
  size_t dot = text.find('.');
  // Requires two colons and a dot after the last colon: "0000.1:05:00" has its dot at 4 and its
  // last colon at 9, so it is cut into nothing.
  if (second_colon == std::string_view::npos || dot == std::string_view::npos || dot < last_colon) {
    fail(err, text, "a colon or the dot is missing");
    return std::nullopt;
  }
  // Text between the second and the last colon is dropped here; parse_pci_address notices it by
  // counting lengths.
  return PciAddressFields{
      text.substr(0, first_colon),
      text.substr(first_colon + 1, second_colon - first_colon - 1),
      text.substr(last_colon + 1, dot - last_colon - 1),
      text.substr(dot + 1),
  };
}

std::optional<PciAddress> parse_pci_address(std::string_view text, std::string* err) {
  std::optional<PciAddressFields> f = split_pci_address(text, err);
  if (!f) return std::nullopt;
  // The four fields plus two colons and one dot: "0000:05:07:00.0" gives 4+2+2+1+3 = 12 against a
  // length of 15, so the extra colon is caught.
  size_t used = f->domain.size() + f->bus.size() + f->device.size() + f->function.size() + 3;
  if (used != text.size()) {
    fail(err, text, "more than two colons");
    return std::nullopt;
  }
  PciAddress a;
  // Short-circuit order: the first field that fails stops the reads, and a is discarded either
  // way.
  if (!read_field(f->domain, kMaxDomainDigits, false, UINT32_MAX, &a.domain) ||
      !read_field(f->bus, 2, true, 0xff, &a.bus) ||
      !read_field(f->device, 2, true, kMaxDevice, &a.device) ||
      !read_field(f->function, 1, true, kMaxFunction, &a.function)) {
    fail(err, text, "a field is out of range");
    return std::nullopt;
  }
  return a;
}
