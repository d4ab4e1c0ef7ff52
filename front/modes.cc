// The four modes that the dispatch can reach.
#include "front/modes.h"

#include "update/show_current.h"

const ModeFunction kModeUpdate = nullptr;
const ModeFunction kModeCurrent = show_current;
const ModeFunction kModeDiscover = nullptr;
const ModeFunction kModeApply = nullptr;
