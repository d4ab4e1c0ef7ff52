// The EPROM tool, opened once per run: the very file that is checked, digested and run.
#pragma once

#include <optional>
#include <string>

#include "common/host.h"

/// kEpromTool, opened at first use and kept open for the run: under the trust rule on the
/// opened file (ZOMEK_TRUST_BUNDLE=1 lets an owner or mode that fails it pass). When it cannot
/// be opened, or is refused, its descriptor is -1 and every run of it fails.
const ToolFile& eprom_tool();

/// Whether the opened tool may be run now: the open file, not the name, still belongs to root
/// or the running user and is writable by nobody else (ZOMEK_TRUST_BUNDLE=1 passes it). A
/// tool that is not there passes: its runs fail on their own. False with the reason.
bool eprom_tool_trusted(std::string* why);

/// The SHA-256 of the opened tool, read from its descriptor; nothing when it is not open.
std::optional<std::string> eprom_tool_sha256();

/// Closes the tool: its next use opens it again (for tests).
void forget_eprom_tool();
