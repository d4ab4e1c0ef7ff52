// The run's long-option configuration.
#include "inventory/run_config.h"

#include "inventory/viviz_AZA.h"

RunConfig g_run;

const char* event_log_path() {
  return g_run.log_file.empty() ? g_EventLogFile : g_run.log_file.c_str();
}
