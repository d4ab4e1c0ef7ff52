// The four modes that the dispatch can reach.
#include "front/modes.h"

const ModeFunction kModeUpdate = nullptr;
const ModeFunction kModeCurrent = nullptr;
const ModeFunction kModeDiscover = nullptr;
const ModeFunction kModeApply = nullptr;
