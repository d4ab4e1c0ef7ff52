// The checks of the two images of a plan before the adapter's first write.
#pragma once

#include <string>

#include "common/paths.h"
#include "update/flash_plan.h"

/// Whether the images of plan may be written: each name must stay inside the firmware
/// directory and not read as an option (no "/", no leading "-", not "." or ".."), and, when
/// kImageSums exists, each file must have a line there with its SHA-256. False with the reason,
/// which holds the names as the catalogue gave them (escape it before logging).
bool images_fit_to_write(const FlashPlan& plan, std::string* why);
