// Tests of the EPROM tool opened once per run: the open file is what is checked and digested.
#include "common/eprom_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/host_fake.h"
#include "common/sha256.h"
#include "common/test_files.h"

namespace {

namespace fs = std::filesystem;

// This is the same relative path as kEpromTool, resolved inside the scratch working directory.
constexpr char kTool[] = "./nic_fw/hfi1_eprom";
constexpr char kScript[] = "#!/bin/sh\nexit 0\n";

class EpromTool : public testing::Test {
 protected:
  // Both the opened tool and the digest cache are forgotten, so no descriptor or digest carries
  // over from an earlier test. The directory gets mode 0755, so it is not writable by group or
  // others.
  void SetUp() override {
    forget_eprom_tool();
    forget_file_digests();
    fs::create_directory("nic_fw");
    fs::permissions("nic_fw", fs::perms(0755), fs::perm_options::replace);
  }
  void TearDown() override { forget_eprom_tool(); }

  static void write_tool(const char* text) {
    std::ofstream(kTool) << text;
    fs::permissions(kTool, fs::perms(0755), fs::perm_options::replace);
  }

  ScratchWorkDir work_dir_;
  ScopedFakeHost host_;
};

TEST_F(EpromTool, TheOpenFileIsCheckedAndDigestedWhateverTheNameLeadsToLater) {
  write_tool(kScript);
  const ToolFile& tool = eprom_tool();
  ASSERT_GE(tool.fd, 0);
  EXPECT_TRUE(tool.script);
  EXPECT_EQ(tool.path, kTool);
  // The name now leads to a different file, but the descriptor still holds the script. That is why
  // the digest and the trust check both follow the script.
  std::rename(kTool, "./nic_fw/old");
  write_tool(
      "\x7f"
      "ELF other\n");
  EXPECT_EQ(eprom_tool().fd, tool.fd) << "opened once";
  EXPECT_EQ(eprom_tool_sha256(), sha256_hex(kScript));
  std::string why;
  EXPECT_TRUE(eprom_tool_trusted(&why)) << why;
  // The open file made writable by others is refused, unless the override says go on.
  fs::permissions("./nic_fw/old", fs::perms(0777), fs::perm_options::replace);
  EXPECT_FALSE(eprom_tool_trusted(&why));
  EXPECT_EQ(why, "./nic_fw/hfi1_eprom (owner uid " + std::to_string(geteuid()) +
                     ", mode 0777) is writable by group or others");
  // eprom_tool_trusted checks the override before it looks at the descriptor.
  host_.fake.env["ZOMEK_TRUST_BUNDLE"] = "1";
  EXPECT_TRUE(eprom_tool_trusted(&why));
}

TEST_F(EpromTool, AProgramIsNoScript) {
  // The literal is split because 'E' is a hex digit and would otherwise join the \x7f escape.
  write_tool(
      "\x7f"
      "ELF\n");
  EXPECT_FALSE(eprom_tool().script);
}

// A missing tool leaves the refusal empty, so it passes. A link of another user is refused at
// open, and that refusal text becomes the reason.
TEST_F(EpromTool, AMissingToolIsLeftToItsRunsARefusedOneIsNotRun) {
  EXPECT_EQ(eprom_tool().fd, -1);
  std::string why;
  EXPECT_TRUE(eprom_tool_trusted(&why));
  EXPECT_EQ(eprom_tool_sha256(), std::nullopt);
  forget_eprom_tool();
  write_tool(kScript);
  std::rename(kTool, "./nic_fw/real");
  ASSERT_TRUE(make_link_of_another_user("real", kTool, &host_.fake.uid));
  EXPECT_EQ(eprom_tool().fd, -1);
  EXPECT_FALSE(eprom_tool_trusted(&why));
  EXPECT_NE(why.find("is a symbolic link of another user"), std::string::npos) << why;
}

}  // namespace
