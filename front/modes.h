// The four modes that the dispatch can reach; a null entry is a mode not built yet.
#pragma once

using ModeFunction = int (*)();

extern const ModeFunction kModeUpdate;    // interactive update
extern const ModeFunction kModeCurrent;   // -c, current firmware report
extern const ModeFunction kModeDiscover;  // -d, discovery report
extern const ModeFunction kModeApply;     // -u FILE, apply an answered report
