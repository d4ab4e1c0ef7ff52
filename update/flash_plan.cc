// The choice of the catalogue entry written to an adapter, for the update and the apply run.
#include "update/flash_plan.h"

#include "common/common_utilities.h"

FlashPlan plan_flash(std::string_view bus_id, const std::vector<OfferedFirmware>& offered) {
  size_t best = 0;
  for (size_t i = 1; i < offered.size(); ++i)
    if (offered[i].version > offered[best].version) best = i;
  const OfferedFirmware& chosen = offered[best];
  FlashPlan plan;
  plan.bus_id = bus_id;
  plan.device = eprom_device_path(bus_id);
  plan.entry = best;
  plan.entry_name = chosen.name;
  plan.version = chosen.version;
  plan.rom = chosen.rom;
  plan.main_image = chosen.main_image;
  plan.second_image =
      chosen.second_image.empty() ? offered.back().second_image : chosen.second_image;
  return plan;
}
