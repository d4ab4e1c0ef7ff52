// The real host's read-only queries: a shell command in its own process group, read and
// waited for until a deadline, killed as a group past it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/host.h"

/// The query time limit in seconds: kQueryTimeLimitSeconds, or the value of
/// ZOMEK_QUERY_TIMEOUT when it is a whole number from 1 to kQueryTimeLimitSeconds (for tests).
int query_time_limit_seconds(const std::optional<std::string>& value);

/// Runs command as Host::run_query describes, with a limit of seconds.
QueryRun run_timed_query(const std::string& command,
                         const std::function<bool(const std::string&)>& on_line, int seconds);
