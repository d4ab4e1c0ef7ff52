// The simulated host as the EPROM tool sees it: the fake PCI tree and the simulator's state in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eprom_image.h"

namespace eprom_sim {

inline constexpr std::string_view kPciRoot = "/sys/bus/pci";
inline constexpr std::string_view kMarker = "zomek-sim-host";

/// True when the fake PCI tree (not a real machine's) is mounted at kPciRoot.
bool host_in_place();

/// Bus ID of the fabric-class function with the numerically lowest address that has an EPROM.
std::optional<std::string> first_adapter();

/// Checks that `device` is the resource0 file of a simulated adapter; returns its bus ID.
std::optional<std::string> adapter_of_device(std::string_view device, std::string* err);

/// Reads at most `limit` bytes of a regular file; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path, size_t limit);

std::string eprom_file(const std::string& bus_id, ImageKind kind);
std::string state_file(std::string_view name);

/// Replaces one partition of an adapter's EPROM with an image text, atomically.
bool store_image(const std::string& bus_id, ImageKind kind, const std::string& text);

/// Appends one line of tab-separated, escaped fields to a state record file.
void append_record(std::string_view name, const std::vector<std::string>& fields);

/// Holds an exclusive lock on an adapter's EPROM while it is written; false if already held.
bool lock_adapter(const std::string& bus_id);

}  // namespace eprom_sim
