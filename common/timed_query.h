// The real host's read-only queries: a shell command in its own process group, read and
// waited for until a deadline, killed as a group past it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/host.h"

/// The query time limit in seconds: kQueryTimeLimitSeconds, or the value of
/// ZOMEK_QUERY_TIMEOUT when it is a whole number from 1 to kQueryTimeLimitSeconds (for tests).
int query_time_limit_seconds(const std::optional<std::string>& value);

/// In a child before its exec: closes every descriptor above standard error, so that only
/// standard input, output and error reach the program (none of zomek's files, the document's
/// real standard output, libpci's descriptors, or what zomek itself inherited).
void close_descriptors_above_stderr();

/// The descriptor the opened EPROM tool has in its own child.
inline constexpr int kToolDescriptor = 3;

/// In a child, in place of its exec: runs the opened tool (ToolFile) with argv from its
/// descriptor, moved to kToolDescriptor, every descriptor above that closed. Only a script
/// keeps kToolDescriptor across the exec, for its interpreter, which the kernel hands
/// /dev/fd/3; a program gets standard input, output and error alone. Ends the child with
/// status 1 when the tool cannot be run.
[[noreturn]] void exec_tool_file(const ToolFile& tool, char* const argv[]);

/// Runs the opened tool as Host::run_tool_query describes, with a limit of seconds.
QueryRun run_timed_tool_query(const ToolFile& tool, const std::vector<std::string>& argv,
                              const std::function<bool(const std::string&)>& on_line, int seconds);

/// Runs command as Host::run_query describes, with a limit of seconds.
QueryRun run_timed_query(const std::string& command,
                         const std::function<bool(const std::string&)>& on_line, int seconds);
