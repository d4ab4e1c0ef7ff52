// Flashing one adapter: two runs of the EPROM tool, judged by their exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Writes the adapter's main image (-o) and second image (-b) when it is marked for flashing.
/// Returns 0 when both runs succeeded or nothing was written; the failed run's exit status
/// (1 to 255), 128 plus the signal number of a run killed by a signal, or 1 when no child
/// could be created or an image name is missing. The outcome is also in g_iFlag's run bits.
int do_update_firmware(uint32_t uNicIdx);

/// A MAC text without its separators: the characters at 0,1,3,4,...,15,16 that exist.
std::string format_mac(std::string_view pStrTok);
