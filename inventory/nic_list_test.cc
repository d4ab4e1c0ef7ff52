// Tests of the adapter list builder on a fake host with a small catalogue.
#include "inventory/nic_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/format.h"
#include "common/host_fake.h"
#include "common/test_files.h"
#include "inventory/viviz_AZA.h"

namespace {

// The fake host keys its version answers on this exact command, so add_adapter and version_output
// must build it the same way.
std::string version_query(const std::string& bus_id) {
  return "./nic_fw/hfi1_eprom -d /sys/bus/pci/devices/" + bus_id + "/resource0 -V";
}

class NicList : public testing::Test {
 protected:
  void SetUp() override {
    // g_nRavevPorts is only ever incremented by the builder, so the globals must be reset before
    // and after each test or counts leak between tests.
    reset_run_state();
    ASSERT_EQ(mkdir("nic_fw", 0755), 0);
    use_catalogue("basic.xml");
    // log_text reads back this file, where log_fwupg_event writes its records.
    pfwupg_fout = fopen("viviz_AZA.log", "a");
    // Because this vendor text contains "Ravev", vendor 0x8086 passes the builder's vendor filter.
    h_.fake.vendor_names[0x8086] = "Ravev Corporation";
    // The card-type query runs lspci, which the fake host must list as executable.
    h_.fake.executables = {"/usr/bin/lspci"};
  }
  void TearDown() override { reset_run_state(); }
  void use_catalogue(const char* fixture) {
    std::string copy =
        "cp " + std::string(ZOMEK_FIXTURES) + "/catalog/" + fixture + " nic_fw/NICFWData.xml";
    ASSERT_EQ(system(copy.c_str()), 0);
  }
  // An adapter with sysfs identifiers, an lspci answer for its card type and an EPROM tool
  // answer for its version.
  void add_adapter(int bus, const char* card_type, uint16_t vendor = 0x8086,
                   const char* version = "10.9.0.0.208") {
    h_.fake.functions.push_back({0, bus, 0, 0, vendor, 0x24f0, 0x0208});
    std::string id = strformat("0000:%02x:00.0", bus);
    bus_ids_.push_back(id);
    // The version tool's answer is a banner line followed by the loader version line;
    // version_output can replace it for all adapters.
    h_.fake.query_output[version_query(id)] = {"banner\n",
                                               strformat("loader file version: %s\n", version)};
    std::string dir = "/sys/bus/pci/devices/" + id + "/";
    h_.fake.files[dir + "vendor"] = strformat("0x%04x\n", vendor);
    h_.fake.files[dir + "device"] = "0x24f0\n";
    h_.fake.files[dir + "subsystem_vendor"] = "0x8086\n";
    // The card type becomes the sysfs subsystem device: "2628" reads back as sub_dev_id 0x2628.
    h_.fake.files[dir + "subsystem_device"] = strformat("0x%s\n", card_type);
    // The Subsystem line of this lspci answer supplies the card type that ends up in dev_type.
    h_.fake.query_output["/usr/bin/lspci -nv -s " + id + " 2>&1"] = {
        id + " 0208: 8086:24f0\n", strformat("\tSubsystem: 8086:%s\n", card_type)};
  }
  // Every adapter's version query prints lines.
  void version_output(const std::vector<std::string>& lines) {
    // Only adapters already added are changed, so call this after add_adapter.
    for (const std::string& id : bus_ids_) h_.fake.query_output[version_query(id)] = lines;
  }
  std::string log_text() { return read_text_file("viviz_AZA.log"); }
  // The captured texts cover everything the fake host printed up to this point, not just this
  // build.
  int build(std::string* out = nullptr, std::string* err = nullptr) {
    int rc = build_NIC_list();
    if (out) *out = h_.output.out_text;
    if (err) *err = h_.output.err_text;
    return rc;
  }

  ScopedFakeHost h_;
  ScratchWorkDir scratch_;
  std::vector<std::string> bus_ids_;
};

TEST_F(NicList, OneFittingAdapterIsListedAndUsable) {
  add_adapter(0x05, "2628");
  std::string out;
  EXPECT_EQ(build(&out), kListReady);
  EXPECT_EQ(out,
            "List of DuduZuve Adapters detected on the Server.................\n"
            "[0] 0000:05:00.0 Ravev Corporation\n"
            "\nIf Device Type or FW_Version is not found for some interfaces, please check " +
                h_.fake.temp_file_name +
                "\n\n"
                "\nRavev OPA Card info for 0000:05:00.0 = FW_VERSION 10.9.0.0.208, BUS_INFO "
                "0000:05:00.0, Sub_Device_ID 2628\n\n");
  ASSERT_EQ(g_nNics, 1);
  const nic_info& nic = g_ninfo[0];
  EXPECT_EQ(nic.flags, kNicUsable);
  EXPECT_EQ(nic.pinterfacename, "0000:05:00.0");
  EXPECT_EQ(nic.pbus_info, "0000:05:00.0");
  EXPECT_EQ(nic.dev_type, "2628");
  EXPECT_EQ(nic.ven_id, 0x8086);
  EXPECT_EQ(nic.sub_dev_id, 0x2628);
  // "10.9.0.0.208" gives 10, 9, 2, because the release keeps only the three characters "002".
  EXPECT_EQ((std::vector<uint32_t>{nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel}),
            (std::vector<uint32_t>{10, 9, 2}));
  ASSERT_EQ(nic.fw_count(), 2);
  EXPECT_EQ(nic.offered[0].name, "HFI 2628 old");
  EXPECT_EQ(nic.offered[1].name, "HFI 2628 new");
  EXPECT_EQ(nic.offered[0].main_image, "main_10_9.bin");
  EXPECT_EQ(nic.offered[1].main_image, "main_10_10.bin");
  EXPECT_EQ(nic.offered[0].second_image, "second_10_9.bin");
  EXPECT_EQ(nic.offered[1].second_image, "second_10_10.bin");
  EXPECT_EQ(nic.offered[1].third_image, "");
  EXPECT_EQ(nic.offered[0].version.minor, 9u);
  EXPECT_EQ(nic.offered[1].version.minor, 10u);
  // An empty error file shows that no query failed; the builder removes such a file when it
  // closes.
  EXPECT_EQ(h_.fake.temp_file_text(), "");
}

TEST_F(NicList, EachAdapterGetsItsOwnVersion) {
  add_adapter(0x05, "2628", 0x8086, "10.9.0.0.208");
  add_adapter(0x81, "2631", 0x8086, "10.8.0.0.204");
  std::string out;
  EXPECT_EQ(build(&out), kListReady);
  EXPECT_EQ(g_ninfo[0].pfirmware_ver, "10.9.0.0.208");
  EXPECT_EQ(g_ninfo[1].pfirmware_ver, "10.8.0.0.204");
  EXPECT_EQ(g_ninfo[1].uCurROMmin, 8u);
  EXPECT_NE(out.find("Card info for 0000:81:00.0 = FW_VERSION 10.8.0.0.204,"), std::string::npos);
  // Each adapter costs exactly two queries, version then lspci, because the PCI identifiers are
  // read from sysfs files instead.
  EXPECT_EQ(h_.fake.queries,
            (std::vector<std::string>{
                version_query("0000:05:00.0"), "/usr/bin/lspci -nv -s 0000:05:00.0 2>&1",
                version_query("0000:81:00.0"), "/usr/bin/lspci -nv -s 0000:81:00.0 2>&1"}));
}

TEST_F(NicList, OtherVendorsArePassedOver) {
  add_adapter(0x05, "2628", 0x15b3);
  std::string out;
  EXPECT_EQ(build(&out), kListNoRavev);
  EXPECT_NE(out.find("Interface 0000:05:00.0 is not Ravev OPA one.\n"), std::string::npos);
  EXPECT_EQ(g_nRavevPorts, 0);
  EXPECT_EQ(g_ninfo[0].flags, 0);
  // An adapter rejected by the vendor filter is never queried.
  EXPECT_TRUE(h_.fake.queries.empty());
}

TEST_F(NicList, NumericVendorTextCountsAsRavev) {
  add_adapter(0x05, "2628");
  // Without a name in the database the vendor text is numeric, and the builder accepts it because
  // it contains "8086".
  h_.fake.vendor_names.clear();  // the ID database lacks the vendor: "Vendor 8086"
  EXPECT_EQ(build(), kListReady);
  EXPECT_EQ(g_nRavevPorts, 1);
}

TEST_F(NicList, AdapterWithoutCardTypeIsNotUsable) {
  add_adapter(0x05, "2628");
  add_adapter(0x81, "2631");
  // Without a Subsystem line the card type stays empty, so only this adapter fails; the other one
  // keeps the result at kListReady.
  h_.fake.query_output["/usr/bin/lspci -nv -s 0000:81:00.0 2>&1"] = {"no such device\n"};
  EXPECT_EQ(build(), kListReady);
  EXPECT_EQ(g_ninfo[0].flags, kNicUsable);
  EXPECT_EQ(g_ninfo[1].flags, 0);
  std::string errors = h_.fake.temp_file_text();
  EXPECT_NE(errors.find("\n\nFWUPG_ERROR: get_firmware_info filed RC = 1\nnic_list.cc,"),
            std::string::npos);
  EXPECT_NE(errors.find("\n\nFWUPG_ERROR: Sub device ID or FW_Version is not found for "
                        "0000:81:00.0 interface\n"),
            std::string::npos);
}

class NicListNoVersion : public NicList,
                         public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(NicListNoVersion, MeansNoneUsable) {
  add_adapter(0x05, "2628");
  add_adapter(0x81, "2631");
  // Both outputs make the version query fail: the first has no version line, and the second has
  // one that is not a version.
  version_output(GetParam());
  EXPECT_EQ(build(), kListNoneUsable);
  EXPECT_EQ(g_ninfo[0].flags, 0);
  EXPECT_EQ(g_ninfo[1].flags, 0);
  std::string errors = h_.fake.temp_file_text();
  for (const char* bus : {"0000:05:00.0", "0000:81:00.0"})
    EXPECT_NE(errors.find(std::string("not found for ") + bus + " interface\n"), std::string::npos);
  size_t query_failures = 0;
  // Advancing at past each match counts occurrences that do not overlap. Two are expected, one
  // version failure per adapter, since the card-type queries succeed.
  for (size_t at = 0; (at = errors.find("get_firmware_info filed", at)) != std::string::npos; ++at)
    ++query_failures;
  EXPECT_EQ(query_failures, 2u);
}

INSTANTIATE_TEST_SUITE_P(ToolOutputs, NicListNoVersion,
                         testing::Values(std::vector<std::string>{"banner\n"},
                                         std::vector<std::string>{
                                             "loader file version: unknown\n"}));

TEST_F(NicList, AdapterWithoutCatalogueEntryStaysUsable) {
  // Card type 2699 has no entry in the basic catalogue, yet the adapter keeps kNicUsable with no
  // offers.
  add_adapter(0x05, "2699");
  EXPECT_EQ(build(), kListReady);
  EXPECT_EQ(g_ninfo[0].flags, kNicUsable);
  EXPECT_EQ(g_ninfo[0].fw_count(), 0);
  EXPECT_NE(log_text().find("] For 0000:05:00.0 no matching firmware file in XML\n"),
            std::string::npos);
}

TEST_F(NicList, UnreadableIdentifiersAreFatal) {
  add_adapter(0x05, "2628");
  // Without this file the PCI identifiers cannot be read, which ends the whole build as fatal.
  h_.fake.files.erase("/sys/bus/pci/devices/0000:05:00.0/subsystem_vendor");
  std::string err;
  EXPECT_EQ(build(nullptr, &err), kListFatal);
  EXPECT_NE(err.find("ERROR: could not open /sys/bus/pci/devices/0000:05:00.0/subsystem_vendor"),
            std::string::npos);
  EXPECT_NE(err.find("\n\nFWUPG_ERROR: RC = 1\nnic_list.cc,"), std::string::npos);
}

// Noticed at the first adapter, after its card info: the next one is never queried.
TEST_F(NicList, MissingCatalogueIsFatalAtTheFirstAdapter) {
  add_adapter(0x05, "2628");
  add_adapter(0x81, "2631");
  // The catalogue is opened lazily, so the failure shows only after the first adapter's two
  // queries and card info, and the second adapter is never reached.
  ASSERT_EQ(unlink("nic_fw/NICFWData.xml"), 0);
  std::string out;
  EXPECT_EQ(build(&out), kListFatal);
  EXPECT_NE(out.find("Card info for 0000:05:00.0"), std::string::npos);
  EXPECT_EQ(out.find("Card info for 0000:81:00.0"), std::string::npos);
  EXPECT_EQ(h_.fake.queries.size(), 2u);
  std::string log = log_text();
  // rfind at position 0 checks a prefix: the log must start with the error record.
  EXPECT_EQ(log.rfind("[ERROR]     [", 0), 0u) << log;
  EXPECT_TRUE(log.ends_with("] Unable to open ./nic_fw/NICFWData.xml\n\n")) << log;
  // The first newline sits just before the final one, so the log holds exactly one record ending
  // in a blank line.
  EXPECT_EQ(log.find('\n'), log.size() - 2) << "one record only: " << log;
}

// One read of the catalogue serves every adapter: the parser's complaints are shown once for
// the run, the missing-entry record once per adapter without an entry.
TEST_F(NicList, BrokenCatalogueIsReportedOnceAndEachMissingEntryForItsAdapter) {
  add_adapter(0x05, "2628");
  add_adapter(0x81, "2631");
  // The catalogue is read once after the loop, so a broken file affects every adapter in a single
  // parse.
  use_catalogue("truncated.xml");
  std::string err;
  EXPECT_EQ(build(nullptr, &err), kListReady);
  const std::string first = "./nic_fw/NICFWData.xml:6: parser error : Specification mandates";
  ASSERT_EQ(err.find(first), 0u) << err;
  EXPECT_EQ(err.find(first, 1), std::string::npos) << "shown once: " << err;
  EXPECT_TRUE(err.ends_with("Couldn't find end of Start Tag Nic\n\n^\n")) << err;
  // The first adapter's entries come before the damage in the catalogue, so it keeps them.
  EXPECT_EQ(g_ninfo[0].fw_count(), 2);  // the entries before the damage
  EXPECT_EQ(g_ninfo[1].fw_count(), 0);
  std::string log = log_text();
  EXPECT_EQ(log.find("For 0000:05:00.0 no matching"), std::string::npos);
  EXPECT_NE(log.find("] For 0000:81:00.0 no matching firmware file in XML\n"), std::string::npos);
}

// A fatal sysfs failure at the second adapter still leaves the first one's lookup recorded.
TEST_F(NicList, LookupsBeforeAFatalAdapterAreRecorded) {
  // This card type has no catalogue entry, so the "no matching" record is proof that the queued
  // lookup was still read before the fatal return.
  add_adapter(0x05, "2699");
  add_adapter(0x81, "2631");
  h_.fake.files.erase("/sys/bus/pci/devices/0000:81:00.0/vendor");
  EXPECT_EQ(build(), kListFatal);
  EXPECT_NE(log_text().find("] For 0000:05:00.0 no matching firmware file in XML\n"),
            std::string::npos);
}

TEST_F(NicList, NoErrorFileSendsItsLinesToStandardError) {
  add_adapter(0x05, "2628");
  // When the error file cannot be created, the console names its template and the failure lines go
  // to standard error.
  h_.fake.temp_file_fails = true;
  // Empty tool output makes every version query fail.
  version_output({});
  std::string out, err;
  EXPECT_EQ(build(&out, &err), kListNoneUsable);
  EXPECT_NE(out.find("Not able to open this /tmp/dataXXXXXX file\n"), std::string::npos);
  EXPECT_NE(err.find("Sub device ID or FW_Version is not found for 0000:05:00.0"),
            std::string::npos);
}

TEST_F(NicList, FullDiskUnderTheErrorFileLosesItsLinesQuietly) {
  add_adapter(0x05, "2628");
  // Failed writes to the error file are ignored, and the file counts as written, so it is kept and
  // its name is still shown.
  h_.fake.temp_disk_full = true;
  version_output({});
  std::string out, err;
  EXPECT_EQ(build(&out, &err), kListNoneUsable);
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("please check " + h_.fake.temp_file_name + "\n"), std::string::npos);
}

TEST_F(NicList, NoAdapterAtAll) {
  std::string out, err;
  // A failing interface scan still reaches the end of the build: with no Ravev ports counted, the
  // result is kListNoRavev.
  EXPECT_EQ(build(&out, &err), kListNoRavev);
  EXPECT_EQ(out.rfind("NO Interface Found\nList of DuduZuve Adapters", 0), 0u) << out;
  EXPECT_NE(err.find("\n\nFWUPG_ERROR: get_interface_list filed RC = 1\nnic_list.cc,"),
            std::string::npos);
  EXPECT_EQ(g_nNics, 0);
}

}  // namespace
