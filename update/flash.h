// Flashing one adapter: two runs of the EPROM tool, judged by their exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.h"
#include "inventory/viviz_AZA.h"

struct FlashPlan;

/// Result of write_firmware when both runs succeeded but the adapter then reports another
/// version than the one written, or none.
constexpr int kFlashCheckFailed = -1;

/// Writes the plan's main image (-o), then its second image (-b), to its adapter, then asks
/// the adapter for its version; mac is the MAC text for the event log. Returns 0 when both
/// runs succeeded and the adapter reports the plan's version; the failed run's exit status
/// (1 to 255), 128 plus the signal number of a run killed by a signal, 1 when no child could
/// be created or an image name is missing, or kFlashCheckFailed. The outcome is also in
/// g_iFlag's run bits.
int write_firmware(const FlashPlan& plan, std::string_view mac);

/// The interactive update's flash of an adapter the operator chose: without a plan (nothing
/// on offer) only the notice that nothing was found; else the patience notice once per run,
/// the "Selecting" record, the adapter's MAC without separators, and write_firmware.
int flash_selected(nic_info& nic, const std::optional<FlashPlan>& plan);

/// flash_selected for adapter uNicIdx of g_ninfo with the plan its catalogue entries give,
/// when it is marked for flashing; 0 without output otherwise.
int do_update_firmware(uint32_t uNicIdx);

/// A MAC text without its separators: the characters at 0,1,3,4,...,15,16 that exist.
std::string format_mac(std::string_view pStrTok);

/// The EPROM tool and the two write steps of one adapter.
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
