// Faults the simulated EPROM tool injects on request, read from the host's fault file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace eprom_sim {

/// What "-V" prints instead of its normal banner.
enum class VersionOutput { kNormal, kNoLoaderLine, kGarbage, kEmptyVersion };

/// The faults that apply to one run of the tool (one step, one device).
struct Faults {
  VersionOutput output = VersionOutput::kNormal;
  std::optional<int> exit_status;
  std::optional<int> signal;
  double sleep_seconds = 0;
  bool store = true;  ///< false: a write run reports success but leaves the EPROM as it was
  bool list_descriptors = false;  ///< the run records the descriptors it was started with
  bool swap_tool = false;         ///< the run puts another tool in the place of ./nic_fw/hfi1_eprom
};

/// Reads the fault lines "STEP BUS ACTION ARG" that match this run; the first match per action
/// wins; `bus_id` "*" (a query naming no device) matches only lines for every device. Returns
/// nothing and says why in *err when a line is malformed.
std::optional<Faults> faults_for(std::string_view text, std::string_view step,
                                 std::string_view bus_id, std::string* err);

}  // namespace eprom_sim
