// The image an apply run writes: highest version on offer, first entry of that version.
#include "discovery/image_choice.h"

#include "inventory/versions.h"

ImageChoice choose_image(const std::vector<XMLFW_INFO>& entries) {
  ImageChoice choice;
  VersionTriple best = parse_version(entries[0].pxmlRom);
  for (size_t i = 1; i < entries.size(); ++i) {
    VersionTriple v = parse_version(entries[i].pxmlRom);
    if (v > best) {
      best = v;
      choice.entry = i;
    }
  }
  const XMLFW_INFO& chosen = entries[choice.entry];
  choice.main = chosen.pxmlFwImage;
  choice.second = chosen.pxmlFwImage2.empty() ? entries.back().pxmlFwImage2 : chosen.pxmlFwImage2;
  choice.third = chosen.pxmlFwImage3.empty() ? entries.back().pxmlFwImage3 : chosen.pxmlFwImage3;
  return choice;
}
