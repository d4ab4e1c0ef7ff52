// Shutdown and sleep held off while an adapter is written.
#pragma once

/// Holds a logind "block" inhibitor of shutdown and sleep from construction until the object
/// goes (or the process dies: the descriptor closes). Without a system bus or logind the
/// write goes on, with one warning in the event log per run.
class ShutdownInhibitor {
 public:
  ShutdownInhibitor();
  ~ShutdownInhibitor();
  ShutdownInhibitor(const ShutdownInhibitor&) = delete;
  ShutdownInhibitor& operator=(const ShutdownInhibitor&) = delete;

 private:
  int fd_ = -1;
};

/// A new run warns again when no inhibitor can be had.
void reset_shutdown_inhibitor();
