// Tests of the flash history: its lines, how they pair into flashes (also two runs in the same
// second), damaged lines, the table and the document, and its files on disk.
#include "update/flash_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/history_file.h"
#include "common/host_fake.h"
#include "common/paths.h"
#include "common/test_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kBus[] = "0000:05:00.0";
constexpr time_t kNoon = 1781352000;  // 2026-06-13T12:00:00Z

// Builds the run context that every test line shares; the two 64-character strings have the length
// of a hexadecimal SHA-256 digest, and a signing key being present is what makes the start line
// carry "signed":true.
HistoryRun run_of(const std::string& id) {
  return {.run_id = id,
          .host = "node01",
          .boot_id = "boot-1",
          .version = "1.0.0",
          .mode = "batch",
          .catalogue_sha256 = std::string(64, 'a'),
          .signing_key = std::string(64, 'f')};
}

// An adapter's outcome before its flash ends: no result, step, error or seconds set, which is what
// a start line is written from.
AdapterOutcome planned() {
  return {.bus_id = kBus,
          .card_type = "2628",
          .installed = "10.9.0.0.208",
          .target = "10.10.0.0.300",
          .action = "upgrade",
          .images = {"loader.rom", "platform.rom"}};
}

// Turns the planned outcome into an ended one, with a fixed duration of 42 seconds that every end
// line is checked against.
AdapterOutcome ended(AdapterResult result, const std::string& step = "",
                     const std::string& error = "") {
  AdapterOutcome a = planned();
  a.result = result;
  a.failed_step = step;
  // An empty error leaves a.error untouched, so the flashed case keeps its reason null in the
  // line.
  if (!error.empty()) a.error = error;
  a.seconds = 42;
  return a;
}

// Start and end lines of a run both use kNoon as the flash's start time, which is why end lines
// also carry the noon timestamp.
std::string start_line(const std::string& run_id, const AdapterOutcome& a = planned()) {
  return history_line(run_of(run_id), a, kNoon, HistoryMark::kStart);
}

std::string end_line(const std::string& run_id, const AdapterOutcome& a) {
  return history_line(run_of(run_id), a, kNoon, HistoryMark::kEnd);
}

void write_text_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  // ASSERT_NE returns from this void helper on failure, so fputs and fclose never see a null FILE.
  ASSERT_NE(f, nullptr) << path;
  fputs(text.c_str(), f);
  fclose(f);
}

// Each entry must be valid JSON text; json::parse throws on anything else, failing the calling
// test.
std::vector<json> entries_of(const HistoryListing& listing) {
  std::vector<json> out;
  for (const std::string& entry : listing.entries) out.push_back(json::parse(entry));
  return out;
}

TEST(HistoryLine, HoldsTheFlashAsItStartsAndAsItEnds) {
  json start = json::parse(start_line("run-1"));
  EXPECT_EQ(start, json::parse(R"({"mark":"start","run_id":"run-1","time":"2026-06-13T12:00:00Z",
      "host":"node01","boot_id":"boot-1","zomek":"1.0.0","mode":"batch","bus_id":"0000:05:00.0",
      "card_type":"2628","from":"10.9.0.0.208","to":"10.10.0.0.300",
      "images":["loader.rom","platform.rom"],"catalogue_sha256":")" +
                               std::string(64, 'a') + R"(","signed":true,"signing_key":")" +
                               std::string(64, 'f') +
                               R"(","result":"started","step":null,"reason":null,
      "seconds":null})"));
  // The newline's first position equals the last index, so a line has exactly one newline and it
  // ends the line.
  EXPECT_EQ(start_line("run-1").find('\n'), start_line("run-1").size() - 1);

  struct Case {
    AdapterOutcome adapter;
    json result, step, reason;
  };
  // An empty step becomes null; "-o", "-b" and "prepare" give "failed", while the step "check"
  // turns the same kFailed result into "check_failed".
  const Case cases[] = {
      {ended(AdapterResult::kFlashed), "flashed", nullptr, nullptr},
      {ended(AdapterResult::kFailed, "-o", "EPROM tool -o run failed (exit status 3)"), "failed",
       "-o", "EPROM tool -o run failed (exit status 3)"},
      {ended(AdapterResult::kFailed, "-b", "killed"), "failed", "-b", "killed"},
      {ended(AdapterResult::kFailed, "prepare", "image digest differs"), "failed", "prepare",
       "image digest differs"},
      {ended(AdapterResult::kFailed, "check", "version check failed"), "check_failed", "check",
       "version check failed"},
  };
  for (const Case& c : cases) {
    json end = json::parse(end_line("run-1", c.adapter));
    SCOPED_TRACE(end.dump());
    EXPECT_EQ(end["mark"], "end");
    EXPECT_EQ(end["result"], c.result);
    EXPECT_EQ(end["step"], c.step);
    EXPECT_EQ(end["reason"], c.reason);
    EXPECT_EQ(end["seconds"], 42);
    EXPECT_EQ(end["time"], "2026-06-13T12:00:00Z");
  }
}

TEST(HistoryListing, PairsLinesByRunIdEvenWithinOneSecond) {
  // Two runs on one host, one boot, one adapter, one second: the first was killed between
  // its lines, the second flashed. Each is told apart by its run ID alone.
  std::string text =
      start_line("run-1") + start_line("run-2") + end_line("run-2", ended(AdapterResult::kFlashed));
  // A single text named "history", given as the only (and so newest) file.
  HistoryListing listing = history_listing({{"history", text}});
  std::vector<json> entries = entries_of(listing);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["run_id"], "run-1");
  // run-1 has a start line and no end line, so its start line's object is reported with the result
  // "interrupted" and no duration.
  EXPECT_EQ(entries[0]["result"], "interrupted");
  EXPECT_EQ(entries[0]["seconds"], nullptr);
  EXPECT_EQ(entries[1]["run_id"], "run-2");
  EXPECT_EQ(entries[1]["result"], "flashed");
  // A paired flash is reported from its end line without the "mark" field.
  EXPECT_FALSE(entries[1].contains("mark"));
  // Two start lines on the same bus in the same second raise no warning when their run IDs differ.
  EXPECT_EQ(listing.warnings, std::vector<std::string>{});
}

TEST(HistoryListing, PairsAcrossTheRotationAndPerAdapter) {
  AdapterOutcome second = planned();
  second.bus_id = "0000:81:00.0";
  // The start line sits in the rotated file "history.1" and its end line in the newer file, so
  // pairing has to span both texts.
  std::string older = start_line("run-1");
  std::string newer = end_line("run-1", ended(AdapterResult::kFailed, "-b", "killed")) +
                      start_line("run-1", second);
  // Texts are passed oldest first: the rotated file, then the current one.
  std::vector<json> entries =
      entries_of(history_listing({{"history.1", older}, {"history", newer}}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["bus_id"], kBus);
  EXPECT_EQ(entries[0]["result"], "failed");
  EXPECT_EQ(entries[1]["bus_id"], "0000:81:00.0");
  EXPECT_EQ(entries[1]["result"], "interrupted");
}

TEST(HistoryListing, SkipsDamagedLinesWithAWarningEach) {
  std::string good = start_line("run-1");
  std::string text = "not json\n" + good + R"({"mark":"start"})" + "\n[1,2]\n" +
                     R"({"mark":"middle","run_id":"r","time":"t","bus_id":"b","result":"x"})" +
                     "\n\n" + good.substr(0, 40);  // the last line cut short by a crash
  // The warning text names the file exactly as given here, so a full path shows up in every
  // warning.
  HistoryListing listing = history_listing({{"/var/lib/zomek/history", text}});
  EXPECT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.warnings, (std::vector<std::string>{
                                  "/var/lib/zomek/history: line 1 is damaged; skipped",
                                  "/var/lib/zomek/history: line 3 is damaged; skipped",
                                  "/var/lib/zomek/history: line 4 is damaged; skipped",
                                  "/var/lib/zomek/history: line 5 is damaged; skipped",
                                  "/var/lib/zomek/history: line 7 is damaged; skipped",
                              }));
}

TEST(HistoryListing, TableAndDocument) {
  std::string text = start_line("run-1") +
                     end_line("run-1", ended(AdapterResult::kFailed, "-o", "exit status 3")) +
                     start_line("run-2");
  HistoryListing listing = history_listing({{"history", text}});
  EXPECT_EQ(history_table(listing),
            "TIME                  BUS ID        FROM -> TO                         RESULT\n"
            "2026-06-13T12:00:00Z  0000:05:00.0  10.9.0.0.208 -> 10.10.0.0.300      failed at "
            "-o: exit status 3\n"
            "2026-06-13T12:00:00Z  0000:05:00.0  10.9.0.0.208 -> 10.10.0.0.300      "
            "interrupted\n");
  // An empty listing prints a sentence in place of the header row.
  EXPECT_EQ(history_table(HistoryListing{}), "No flash in the history.\n");

  // The document copies the listing's warnings as they are, so a warning added by hand shows up in
  // it.
  listing.warnings.emplace_back("history: line 9 is damaged; skipped");
  json document = json::parse(history_document(listing, "1.0.0", "node01", std::nullopt, 0));
  EXPECT_EQ(document["schema"], 1);
  EXPECT_EQ(document["mode"], "history");
  EXPECT_EQ(document["host"], "node01");
  EXPECT_EQ(document["entries"].size(), 2u);
  EXPECT_EQ(document["entries"][1]["result"], "interrupted");
  EXPECT_EQ(document["warnings"], json::array({"history: line 9 is damaged; skipped"}));
  EXPECT_EQ(document["error"], nullptr);
  EXPECT_EQ(document["status"], 0);
}

// The fake keeps the history at <scratch>/zomek/history; <scratch>/zomek stands for
// /var/lib/zomek.
class HistoryFiles : public testing::Test {
 protected:
  // The fake host decides where the history lives; the directory whose permissions are checked is
  // that file's parent.
  void SetUp() override {
    path_ = host_.fake.history_file();
    dir_ = fs::path(path_).parent_path();
  }

  std::vector<std::string> read_texts() {
    // Cleared on each call so warnings_ holds only the warnings of the latest read.
    warnings_.clear();
    std::vector<std::string> texts;
    for (const HistoryText& t : read_history_texts(&warnings_)) texts.push_back(t.text);
    return texts;
  }

  ScopedFakeHost host_;
  std::string path_, dir_, err_;
  std::vector<std::string> warnings_;
};

TEST_F(HistoryFiles, AppendsToAPrivateFileInAPrivateDirectory) {
  // Reading returns two texts, the rotated file first and then the current one; missing files give
  // empty texts and no warning.
  EXPECT_EQ(read_texts(), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(warnings_, std::vector<std::string>{});
  ASSERT_TRUE(append_history_line("one\n", &err_)) << err_;
  ASSERT_TRUE(append_history_line("two\n", &err_)) << err_;
  EXPECT_EQ(read_text_file(path_), "one\ntwo\n");
  // The directory is created owner-only (0700) and the file owner read/write (0600).
  EXPECT_EQ(fs::status(dir_).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_texts(), (std::vector<std::string>{"", "one\ntwo\n"}));
}

TEST_F(HistoryFiles, RotatesOnceItHoldsTheLimit) {
  // One byte below the rotation limit, so with its newline the file holds exactly
  // kHistoryRotateBytes.
  std::string big(kHistoryRotateBytes - 1, 'x');
  ASSERT_TRUE(append_history_line(big + "\n", &err_)) << err_;  // now exactly at the limit
  ASSERT_TRUE(append_history_line("new\n", &err_)) << err_;
  // The append that finds the file at the limit first moves it to ".1" and then writes its line to
  // a fresh file.
  EXPECT_EQ(read_text_file(path_ + ".1"), big + "\n");
  EXPECT_EQ(read_text_file(path_), "new\n");
  ASSERT_TRUE(append_history_line(big + "\n", &err_)) << err_;
  ASSERT_TRUE(append_history_line("newer\n", &err_)) << err_;
  EXPECT_EQ(read_text_file(path_ + ".1"), "new\n" + big + "\n");  // one older file, replaced
  EXPECT_EQ(read_text_file(path_), "newer\n");
}

// Checks that an append never writes through a symbolic link, and never into a file or directory
// that group or others may write.
TEST_F(HistoryFiles, RefusesLinksAndFilesOthersMayWrite) {
  ScratchDir elsewhere;
  std::string victim = elsewhere.path("victim");
  write_text_file(victim, "root's own\n");
  ASSERT_TRUE(append_history_line("first\n", &err_)) << err_;

  ASSERT_EQ(unlink(path_.c_str()), 0);
  // The history path is swapped for a link to another file, so a write through the link would
  // change the victim.
  ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
  EXPECT_FALSE(append_history_line("x\n", &err_));
  EXPECT_EQ(read_text_file(victim), "root's own\n");
  // Reading through the link also fails; it gives one "cannot be opened" warning and no text.
  read_texts();
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("cannot be opened"), std::string::npos) << warnings_[0];

  ASSERT_EQ(unlink(path_.c_str()), 0);
  write_text_file(path_, "planted\n");
  // A file planted with mode 0666 is refused both for appending and for reading: both texts come
  // back empty, with one warning.
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  EXPECT_FALSE(append_history_line("x\n", &err_));
  EXPECT_NE(err_.find("writable by group or others"), std::string::npos) << err_;
  EXPECT_EQ(read_texts(), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(warnings_.size(), 1u);

  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  // With the file back at 0600, a directory writable by all is enough on its own for the append to
  // be refused.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  EXPECT_FALSE(append_history_line("x\n", &err_));
  EXPECT_NE(err_.find("writable by group or others"), std::string::npos) << err_;
}

TEST_F(HistoryFiles, RecordsAFlashWithTheRunsOwnId) {
  host_.fake.files[kRunIdSource] = "1b4e28ba-2fa1-11d2-883f-0016d3cca427\n";
  host_.fake.files[kBootIdFile] = "boot-1\n";
  // Clears any context left from earlier, so the next record_flash reads kRunIdSource and
  // kBootIdFile afresh.
  begin_history_run();
  record_flash(planned(), kNoon, HistoryMark::kStart);
  // Changing the source between the two lines must not change the run ID: it was read once for the
  // run, so the end line still pairs with the start line.
  host_.fake.files[kRunIdSource] = "another ID: read once per run";
  record_flash(ended(AdapterResult::kFlashed), kNoon, HistoryMark::kEnd);
  begin_history_run();
  std::vector<json> entries = entries_of(history_listing(read_history_texts(&warnings_)));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["run_id"], "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_EQ(entries[0]["boot_id"], "boot-1");
  EXPECT_EQ(entries[0]["host"], "node01");
  EXPECT_EQ(entries[0]["result"], "flashed");
  // Nothing on standard error shows that both lines were written.
  EXPECT_EQ(host_.output.err_text, "");
}

}  // namespace
