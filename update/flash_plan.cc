// The choice of the catalogue entry written to an adapter, for the update and the apply run.
#include "update/flash_plan.h"

#include "common/common_utilities.h"

FlashPlan plan_flash(const nic_info& nic) {
  const std::vector<OfferedFirmware>& offered = nic.offered;
  // Only a strictly higher version replaces best, so the first of several equal highest entries
  // wins. Index 0 is read unchecked, which is why nic.offered must not be empty.
  size_t best = 0;
  for (size_t i = 1; i < offered.size(); ++i)
    if (offered[i].version > offered[best].version) best = i;
  return plan_flash_entry(nic, best);
}

FlashPlan plan_flash_entry(const nic_info& nic, size_t best) {
  const std::vector<OfferedFirmware>& offered = nic.offered;
  const OfferedFirmware& chosen = offered[best];
  FlashPlan plan;
  plan.bus_id = nic.pbus_info;
  plan.identity = {static_cast<uint32_t>(nic.ven_id), static_cast<uint32_t>(nic.dev_id),
                   static_cast<uint32_t>(nic.sub_ven_id), static_cast<uint32_t>(nic.sub_dev_id)};
  plan.device = eprom_device_path(nic.pbus_info);
  plan.entry = best;
  plan.entry_name = chosen.name;
  plan.version = chosen.version;
  plan.rom = chosen.rom;
  plan.main_image = chosen.main_image;
  // An entry without a second image of its own takes the last offered entry's. For example, {2.0.0
  // with none, 1.0.0 with p100} gives p100.
  plan.second_image =
      chosen.second_image.empty() ? offered.back().second_image : chosen.second_image;
  plan.card_type = nic.dev_type;
  // The firmware text in the record wins; only when it is empty is the installed version formatted
  // instead.
  plan.running_version =
      nic.pfirmware_ver.empty() ? version_text(installed_version(nic)) : nic.pfirmware_ver;
  return plan;
}
