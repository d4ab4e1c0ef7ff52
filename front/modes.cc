// The four modes that the dispatch can reach.
#include "front/modes.h"

#include "update/driver.h"

const ModeFunction kModeUpdate = fwupg;
const ModeFunction kModeCurrent = nullptr;
const ModeFunction kModeDiscover = nullptr;
const ModeFunction kModeApply = nullptr;
