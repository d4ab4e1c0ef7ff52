// The four modes that the dispatch can reach.
#include "front/modes.h"

#include "discovery/apply.h"
#include "discovery/discover.h"
#include "update/driver.h"
#include "update/show_current.h"

const ModeFunction kModeUpdate = fwupg;
const ModeFunction kModeCurrent = show_current;
const ModeFunction kModeDiscover = discover_HW;
const ModeFunction kModeApply = read_discovery_report;
