// The four modes that the dispatch can reach.
#include "front/modes.h"

#include "discovery/discover.h"
#include "update/show_current.h"

const ModeFunction kModeUpdate = nullptr;
const ModeFunction kModeCurrent = show_current;
const ModeFunction kModeDiscover = discover_HW;
const ModeFunction kModeApply = nullptr;
