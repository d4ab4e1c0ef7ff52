// Shared set-up of the update tests: a fake host, an event log in a scratch directory, and
// adapters put straight into g_ninfo.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/host_fake.h"
#include "common/test_files.h"
#include "inventory/nic_list.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

namespace update_test {

/// One catalogue entry of a test adapter.
struct Entry {
  std::string rom;     // "1.9.2"
  std::string name;    // catalogue "name"
  std::string image;   // "fwFile1"
  std::string image2;  // "fwFile2", may be empty
};

class UpdateTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    log_path_ = scratch_.path("viviz_AZA.log");
    pfwupg_fout = fopen(log_path_.c_str(), "a");
    ASSERT_NE(pfwupg_fout, nullptr);
    host_.fake.clock = 1700000000;
  }

  void TearDown() override { reset_run_state(); }

  /// Starts a new run in the same test: run state back to the start, the event log reopened.
  void restart() {
    reset_run_state();
    pfwupg_fout = fopen(log_path_.c_str(), "a");
    ASSERT_NE(pfwupg_fout, nullptr);
  }

  /// What the EPROM tool's version query of the adapter at bus prints from now on.
  void eprom_reports(const std::string& bus, const std::string& version) {
    host_.fake.query_output["./nic_fw/hfi1_eprom -d /sys/bus/pci/devices/" + bus +
                            "/resource0 -V"] = {"loader file version: " + version + "\n"};
  }

  /// Adds a usable adapter (flags 0x1) with its installed version and catalogue entries,
  /// the way the list builder leaves it. After a flash its EPROM reports the highest version
  /// on offer, the one a flash writes.
  nic_info& add_adapter(const std::string& bus, const std::string& installed,
                        const std::vector<Entry>& entries) {
    nic_info nic;
    nic.pinterfacename = nic.pbus_info = bus;
    nic.pfirmware_ver = installed;
    parseversions(installed, &nic.uCurROMmaj, &nic.uCurROMmin, &nic.uCurROMrel);
    std::vector<XMLFW_INFO> catalogue;
    for (const Entry& e : entries) {
      XMLFW_INFO entry;
      entry.pxmlName = e.name;
      entry.pxmlRom = e.rom;
      entry.pxmlFwImage = e.image;
      entry.pxmlFwImage2 = e.image2;
      catalogue.push_back(entry);
    }
    nic.offered = offered_firmware(catalogue);
    const OfferedFirmware* highest = nullptr;
    for (const OfferedFirmware& o : nic.offered)
      if (!highest || o.version > highest->version) highest = &o;
    if (highest) eprom_reports(bus, highest->rom);
    nic.flags = kNicUsable;
    nic.dev_type = "2628";
    nic.ven_id = 0x8086;
    nic.dev_id = 0x24f0;
    nic.sub_ven_id = 0x8086;
    nic.sub_dev_id = 0x2628;
    add_sysfs(bus);
    g_ninfo.push_back(nic);
    g_nNics = static_cast<int32_t>(g_ninfo.size());
    ++g_nRavevPorts;
    return g_ninfo.back();
  }

  /// The sysfs identifiers of a Ravev 2628 card (8086:24f0, 8086:2628) at bus, which a flash
  /// checks.
  void add_sysfs(const std::string& bus) {
    std::string sysfs = std::string(kSysfsPciDevices) + "/" + bus;
    host_.fake.files[sysfs + "/vendor"] = "0x8086\n";
    host_.fake.files[sysfs + "/device"] = "0x24f0\n";
    host_.fake.files[sysfs + "/subsystem_vendor"] = "0x8086\n";
    host_.fake.files[sysfs + "/subsystem_device"] = "0x2628\n";
  }

  static constexpr PciIdentity kCard2628 = {0x8086, 0x24f0, 0x8086, 0x2628};

  /// A fabric-class device of another vendor: listed, never usable, its record left empty as
  /// the list builder leaves it.
  void add_other_device(const std::string&) {
    nic_info nic;
    g_ninfo.push_back(nic);
    g_nNics = static_cast<int32_t>(g_ninfo.size());
  }

  std::string log_text() { return read_text_file(log_path_); }

  /// What the run wrote to standard output since the last call.
  std::string take_output() {
    std::string text = host_.output.out_text;
    host_.output.out_text.clear();
    return text;
  }

  /// The record the event log holds for one call of log_fwupg_event.
  std::string record(const char* tag, const std::string& text) {
    time_t t = host_.fake.clock;
    char when[52];
    ctime_r(&t, when);
    return std::string(tag) + " [" + std::string(when, 24) + "] " + text + "\n";
  }

  /// Answers typed at the next questions, one line each.
  void type(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) host_.fake.answers.push_back(line);
  }

  ScopedFakeHost host_;
  ScratchDir scratch_;
  std::string log_path_;
};

}  // namespace update_test
