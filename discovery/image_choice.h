// Which catalogue entry an apply run writes: the one the interactive update would choose.
#pragma once

#include <string>
#include <vector>

#include "inventory/viviz_AZA.h"

struct ImageChoice {
  size_t entry = 0;    // index of the chosen catalogue entry
  std::string main;    // its "fwFile1"
  std::string second;  // its "fwFile2", or the last entry's when it has none
  std::string third;   // likewise for "fwFile3"
};

/// The first entry of the highest version among entries (which must not be empty).
ImageChoice choose_image(const std::vector<XMLFW_INFO>& entries);
