// The run's long-option configuration.
#include "inventory/run_config.h"

#include "common/paths.h"

RunConfig g_run;

// An empty log_file, meaning no --log was given, falls back to kEventLogFile.
std::string event_log_path(const RunConfig& config) {
  return config.log_file.empty() ? kEventLogFile : config.log_file;
}
