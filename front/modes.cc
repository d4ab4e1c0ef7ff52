// The function of each mode.
#include "front/modes.h"

#include "discovery/apply.h"
#include "discovery/discover.h"
#include "update/driver.h"
#include "update/show_current.h"

ModeFunction mode_function(Mode mode) {
  switch (mode) {
    case Mode::kCurrent:
      return show_current;
    case Mode::kDiscover:
      return discover_HW;
    case Mode::kApply:
      return read_discovery_report;
    case Mode::kUpdate:
    case Mode::kBatch:
    case Mode::kCheck:
      break;
  }
  return fwupg;
}
