// Flashing one adapter: two runs of the EPROM tool, judged by their exit status, then checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.h"
#include "inventory/viviz_AZA.h"

struct FlashPlan;

/// Status of a flash whose two runs succeeded but whose adapter then reports another version
/// than the one written, or none.
constexpr int kFlashCheckFailed = -1;

/// What became of one adapter's flash.
struct FlashResult {
  /// 0 when both runs succeeded and the adapter reports the plan's version; the failed run's
  /// exit status (1 to 255), 128 plus the signal number of a run killed by a signal, 1 when
  /// the plan was refused or no child could be created, or kFlashCheckFailed.
  int status = 0;
  bool wrote = false;    // an image reached the adapter (also when the pair then failed)
  std::string error;     // the cause of a failure, for the run's outcome
  int signal = 0;        // a terminal signal held back while the adapter was written, or 0
  bool refused = false;  // the plan was refused before the tool ran
  /// The version the adapter ran before, as the tool reports it, when the plan asked for it.
  std::optional<std::string> installed;
  bool ok() const { return status == 0; }
  /// A plan refused before the tool ran, for cause.
  static FlashResult refusal(std::string cause);
};

/// The one place a plan is checked and written: the images (image_check.h), the bus ID (a PCI
/// address whose sysfs directory shows the plan's vendor and device); then the journal record,
/// the main image (-o), the second image (-b) and the adapter's version. The EPROM tool's path
/// is checked again just before each of its runs. mac is the MAC text for the
/// event log.
FlashResult write_firmware(const FlashPlan& plan, std::string_view mac);

/// The interactive update's flash of an adapter the operator chose: the patience notice for
/// the first of the run, the "Selecting" record, the adapter's MAC without separators, and
/// write_firmware.
FlashResult flash_selected(nic_info& nic, const FlashPlan& plan, bool first_of_run);

/// A MAC text without its separators: the characters at 0,1,3,4,...,15,16 that exist.
std::string format_mac(std::string_view pStrTok);

enum class FlashStep { kMain, kSecond };  // "-w -o" image 1, then "-w -b" image 2

/// The tool's argument list: "hfi1_eprom", "-y", "-S", "-d", DEVICE, "-w", "-o"|"-b", IMAGE.
std::vector<std::string> eprom_write_argv(std::string_view device, FlashStep step,
                                          std::string_view image);
/// The command line as the child echoes it (no "-y"):
/// "./nic_fw/hfi1_eprom -S -d DEVICE -w -o IMAGE".
std::string eprom_command_line(std::string_view device, FlashStep step, std::string_view image);

/// What a tool run's wait status means: 0 for a normal exit with status 0 (the only
/// success), the exit status for any other normal exit, 128 plus the signal number for a run
/// ended by a signal, 1 when no child could be created (wait status -1) or the status is
/// not one of these.
int tool_run_result(int wait_status);
/// The same in words, for the outcome: "EPROM tool -o run failed (exit status 3)", "... killed
/// by signal 9 (Killed)", "... could not be started".
std::string tool_run_failure(FlashStep step, int wait_status);
