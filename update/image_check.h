// The checks of the two images of a plan before the adapter's first write.
#pragma once

#include <string>

#include "common/paths.h"
#include "update/flash_plan.h"

/// Whether the images of plan may be written: each name must stay inside the firmware
/// directory and not read as an option (no "/", no leading "-", not "." or ".."); each file must
/// pass the trust rule (open_trusted_input: a regular file of root or the running user that
/// nobody else can write, in directories alike; ZOMEK_TRUST_BUNDLE=1 makes a failure a
/// warning); and, when kImageSums exists, each must have a line there matching the SHA-256 of
/// the very file checked (hashed once per run). False with the reason, which holds the names as
/// the catalogue gave them (escape it before logging).
bool images_fit_to_write(const FlashPlan& plan, std::string* why);
