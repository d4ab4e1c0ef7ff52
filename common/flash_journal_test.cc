// Tests of the flash journal: a record's life, its directory's trust, and what an odd record
// on disk reads as.
#include "common/flash_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/host_fake.h"
#include "common/test_files.h"

// Lets gtest print a failed JournalState comparison by name; the array follows the enumerators'
// order, so kNone is 0 and kFailed is 3, and a new enumerator needs its name added here in the
// same place.
void PrintTo(JournalState state, std::ostream* os) {
  const char* const names[] = {"kNone", "kDone", "kOpen", "kFailed"};
  *os << names[static_cast<int>(state)];
}

namespace {

namespace fs = std::filesystem;

// A well-formed PCI address (domain:bus:device.function), used as the record's name throughout.
constexpr char kBus[] = "0000:3b:00.0";

// Gives every test the same record fields, so the exact record text checked in
// RecordGoesFromOpenToFailedOrDone follows from them; only the bus ID varies.
JournalRecord record_of(const std::string& bus_id) {
  return {bus_id, "hfi1", "1.27.0", "1.28.0", "HFI1_main.rom", "HFI1_second.rom"};
}

// The fake's journal lives at <root>/zomek/journal; <root>/zomek stands for /var/lib/zomek.
class FlashJournal : public testing::Test {
 protected:
  // Derives the two directories above the journal from the fake's path, e.g. <root>/zomek/journal
  // gives parent_ <root>/zomek and root_ <root>; nothing is created here, so each test starts with
  // no journal at all.
  void SetUp() override {
    journal_ = host_.fake.journal_directory();
    parent_ = fs::path(journal_).parent_path();
    root_ = fs::path(parent_).parent_path();
  }

  // One file per bus ID sits directly in the journal directory, named by the ID itself.
  std::string record_path(const std::string& bus_id = kBus) const {
    return journal_ + "/" + bus_id;
  }

  // Creates both levels and replaces their modes with 0700, whatever the umask, so a test starts
  // from a journal that journal_open accepts and only the change it makes afterwards can cause a
  // refusal.
  void make_journal() {
    fs::create_directories(journal_);
    fs::permissions(parent_, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(journal_, fs::perms::owner_all, fs::perm_options::replace);
  }

  // Every regular file below the fake's scratch root (records, leftover temporary files).
  std::vector<std::string> files_below_root() const {
    // Lists files, not directories, so an empty journal gives an empty list, and a leftover
    // temporary or a file written through a link shows up as an extra entry.
    std::vector<std::string> found;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root_))
      if (!e.is_directory()) found.push_back(e.path().string());
    return found;
  }

  // Makes the path owned by another user, as lstat and stat see it.
  void give_away(const std::string& path) {
    // The path is not chowned: its real lstat result is copied with the owner changed to the
    // fake's uid plus 4321 and stored in the fake's statuses map for that path, keeping its mode,
    // so the refusal texts below name mode 0700.
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    st.st_uid = host_.fake.uid + 4321;
    host_.fake.statuses[path] = st;
  }

  ScopedFakeHost host_;
  std::string journal_, parent_, root_;
  // Reused by every call; each check reads it right after the call that set it.
  std::string err_;
};

// Walks one record through every state: no record reads kNone; journal_open writes "state open"
// first and then one "key value" line per field in struct order; journal_failed rewrites the state
// line with the step; a second journal_open makes the record open again, so a retried flash counts
// as incomplete until journal_done.
TEST_F(FlashJournal, RecordGoesFromOpenToFailedOrDone) {
  JournalRecord r = record_of(kBus);
  EXPECT_EQ(journal_state(kBus), JournalState::kNone);

  ASSERT_TRUE(journal_open(r, &err_)) << err_;
  EXPECT_EQ(journal_state(kBus), JournalState::kOpen);
  EXPECT_EQ(read_text_file(record_path()),
            "state open\nbus 0000:3b:00.0\ncard_type hfi1\nold_version 1.27.0\n"
            "target_version 1.28.0\nmain_image HFI1_main.rom\nsecond_image HFI1_second.rom\n");

  ASSERT_TRUE(journal_failed(r, "-b", &err_)) << err_;
  EXPECT_EQ(journal_state(kBus), JournalState::kFailed);
  EXPECT_TRUE(read_text_file(record_path()).starts_with("state failed -b\nbus 0000:3b:00.0\n"));

  ASSERT_TRUE(journal_open(r, &err_)) << err_;
  EXPECT_EQ(journal_state(kBus), JournalState::kOpen);
  ASSERT_TRUE(journal_done(r, &err_)) << err_;
  EXPECT_EQ(journal_state(kBus), JournalState::kDone);

  // Only the function number differs from kBus, and that adapter still has no record.
  EXPECT_EQ(journal_state("0000:3b:00.1"), JournalState::kNone) << "records are per function";
  // After four writes exactly one file remains, so no write left a temporary behind.
  EXPECT_EQ(files_below_root(), std::vector<std::string>{record_path()}) << "no temporary left";
}

// The parent does not exist beforehand, so journal_open must create both levels, each a directory
// of mode 0700 owned by the effective user.
TEST_F(FlashJournal, MissingDirectoriesAreCreatedPrivate) {
  ASSERT_FALSE(fs::exists(parent_));
  ASSERT_TRUE(journal_open(record_of(kBus), &err_)) << err_;
  for (const std::string& dir : {parent_, journal_}) {
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    EXPECT_EQ(st.st_uid, geteuid()) << dir;
  }
}

// The record is replaced by a rename: a reader holding the old one still sees it whole, and a
// new reader sees the new one whole; never a record being written.
TEST_F(FlashJournal, RecordIsReplacedWholeNeverRewrittenInPlace) {
  JournalRecord r = record_of(kBus);
  ASSERT_TRUE(journal_open(r, &err_)) << err_;
  std::string open_text = read_text_file(record_path());
  std::ifstream old_reader(record_path());
  struct stat before, after;
  ASSERT_EQ(stat(record_path().c_str(), &before), 0);

  ASSERT_TRUE(journal_done(r, &err_)) << err_;
  ASSERT_EQ(stat(record_path().c_str(), &after), 0);
  // A different inode shows the done record is a new file put in the old one's place, not the old
  // file rewritten.
  EXPECT_NE(before.st_ino, after.st_ino);
  // The stream opened before journal_done still reads the complete open text.
  std::string still_old((std::istreambuf_iterator<char>(old_reader)), {});
  EXPECT_EQ(still_old, open_text);
  EXPECT_TRUE(read_text_file(record_path()).starts_with("state done\n"));
}

TEST_F(FlashJournal, FailedWriteKeepsTheLastRecordAndLeavesNoTemporary) {
  struct Case {
    const char* name;
    // Pointer to the FakeHost field that makes one kind of call fail, so one loop covers write,
    // sync and rename.
    int FakeHost::*error;
  } cases[] = {
      {"write", &FakeHost::write_error},
      {"sync", &FakeHost::sync_error},
      {"rename", &FakeHost::rename_error},
  };
  JournalRecord r = record_of(kBus);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(journal_open(r, &err_)) << err_;
    // EIO makes the chosen call fail during journal_done; the returned error must name the
    // adapter.
    host_.fake.*c.error = EIO;
    EXPECT_FALSE(journal_done(r, &err_));
    EXPECT_NE(err_.find(kBus), std::string::npos) << err_;
    // Cleared before journal_state and before the next case's journal_open, which must succeed.
    host_.fake.*c.error = 0;
    // The failed done leaves the open record in place, so the adapter is still shown as possibly
    // half-written; a single file under root_ means no temporary was left either.
    EXPECT_EQ(journal_state(kBus), JournalState::kOpen) << "an unmarked flash stays incomplete";
    EXPECT_EQ(files_below_root(), std::vector<std::string>{record_path()});
  }
}

struct DirectoryCase {
  const char* name;
  bool parent;  // the /var/lib/zomek stand-in; else the journal directory itself
  enum { kSymlink, kForeign, kGroupWritable, kOthersWritable, kStickyWorld, kFile } what;
  // A piece of the expected error text; the test also requires the broken directory's path in it.
  const char* refusal;
};

class UntrustedJournalDirectory : public FlashJournal,
                                  public testing::WithParamInterface<DirectoryCase> {};

// Nothing is written, neither in the refused directory nor where a link leads.
TEST_P(UntrustedJournalDirectory, IsRefusedAndNothingIsWritten) {
  const DirectoryCase& c = GetParam();
  make_journal();
  // c.parent picks which level is broken; the other stays as make_journal left it.
  std::string dir = c.parent ? parent_ : journal_;
  std::string elsewhere = root_ + "/elsewhere";
  switch (c.what) {
    // The directory moves to root_/elsewhere and a link takes its place, so the path still leads
    // to a working 0700 directory and only the link itself can cause the refusal; elsewhere lies
    // under root_, so a file written through the link would show in the comparison below.
    case DirectoryCase::kSymlink:
      fs::rename(dir, elsewhere);
      fs::create_directory_symlink(elsewhere, dir);
      break;
    case DirectoryCase::kForeign:
      give_away(dir);
      break;
    case DirectoryCase::kGroupWritable:
      // Adding group write to 0700 gives mode 0720, the mode named in the expected text.
      fs::permissions(dir, fs::perms::group_write, fs::perm_options::add);
      break;
    case DirectoryCase::kOthersWritable:
      fs::permissions(dir, fs::perms::others_write, fs::perm_options::add);
      break;
    case DirectoryCase::kStickyWorld:
      // Mode 1777: the sticky bit does not make a world-writable directory acceptable.
      fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
      break;
    case DirectoryCase::kFile:
      // When the parent is replaced this also removes the journal directory inside it.
      fs::remove_all(dir);
      std::ofstream(dir) << "not a directory\n";
      break;
  }
  // Taken after the setup, so only what the journal calls write is compared.
  std::vector<std::string> before = files_below_root();

  EXPECT_FALSE(journal_open(record_of(kBus), &err_));
  EXPECT_NE(err_.find(dir), std::string::npos) << err_;
  EXPECT_NE(err_.find(c.refusal), std::string::npos) << err_;
  // All three writers refuse, not only journal_open, so a record is never marked failed or done in
  // a refused directory.
  EXPECT_FALSE(journal_failed(record_of(kBus), "-o", &err_));
  EXPECT_FALSE(journal_done(record_of(kBus), &err_));
  EXPECT_EQ(files_below_root(), before);
}

// Both a link and a plain file at a directory's path give this text.
constexpr char kNotADirectory[] = ") is not a directory";
// give_away keeps the 0700 mode from make_journal, so both foreign cases name that mode.
constexpr char kForeign[] = "mode 0700) does not belong to the user zomek runs as";

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedJournalDirectory,
    testing::Values(
        DirectoryCase{"ParentIsSymlink", true, DirectoryCase::kSymlink, kNotADirectory},
        DirectoryCase{"JournalIsSymlink", false, DirectoryCase::kSymlink, kNotADirectory},
        DirectoryCase{"ParentOfAnotherUser", true, DirectoryCase::kForeign, kForeign},
        DirectoryCase{"JournalOfAnotherUser", false, DirectoryCase::kForeign, kForeign},
        DirectoryCase{"ParentGroupWritable", true, DirectoryCase::kGroupWritable,
                      "mode 0720) is writable by group or others"},
        DirectoryCase{"JournalGroupWritable", false, DirectoryCase::kGroupWritable,
                      "mode 0720) is writable by group or others"},
        DirectoryCase{"ParentOthersWritable", true, DirectoryCase::kOthersWritable,
                      "mode 0702) is writable by group or others"},
        DirectoryCase{"JournalOthersWritable", false, DirectoryCase::kOthersWritable,
                      "mode 0702) is writable by group or others"},
        DirectoryCase{"ParentStickyAndWorldWritable", true, DirectoryCase::kStickyWorld,
                      "mode 1777) is writable by group or others"},
        DirectoryCase{"JournalStickyAndWorldWritable", false, DirectoryCase::kStickyWorld,
                      "mode 1777) is writable by group or others"},
        DirectoryCase{"ParentIsAFile", true, DirectoryCase::kFile, kNotADirectory},
        DirectoryCase{"JournalIsAFile", false, DirectoryCase::kFile, kNotADirectory}),
    [](const testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; });

// The refusal text names the path, the owner's uid (the fake's plus 4321, as give_away sets it)
// and the mode.
TEST_F(FlashJournal, RefusalNamesTheOwner) {
  make_journal();
  give_away(journal_);
  EXPECT_FALSE(journal_open(record_of(kBus), &err_));
  EXPECT_NE(err_.find(journal_ + " (owner uid " + std::to_string(host_.fake.uid + 4321) +
                      ", mode 0700) does not belong to the user zomek runs as"),
            std::string::npos)
      << err_;
}

// A record planted as a link is neither read through nor written through: the journal's own
// record replaces the link, and what it led to keeps its text.
TEST_F(FlashJournal, RecordThatIsASymlinkIsNotFollowed) {
  make_journal();
  std::string target = root_ + "/target";
  std::ofstream(target) << "state done\n";
  fs::create_symlink(target, record_path());

  // The link is not followed: its target says done, yet the record reads as open, like any record
  // that cannot be read.
  EXPECT_EQ(journal_state(kBus), JournalState::kOpen);
  ASSERT_TRUE(journal_open(record_of(kBus), &err_)) << err_;
  // journal_open puts a regular file where the link was, and the target below keeps its text.
  EXPECT_FALSE(fs::is_symlink(record_path()));
  EXPECT_EQ(journal_state(kBus), JournalState::kOpen);
  EXPECT_EQ(read_text_file(target), "state done\n");
}

// Only a whole "state done" line reads as done: a record cut short, garbled or unreadable
// reads as open or failed, both of which say the adapter may be half-written and offer to
// flash it again. Taking such a record for done would hide exactly that adapter.
TEST_F(FlashJournal, OddRecordsNeverReadAsDone) {
  // Each case is a whole record text; only one starting with "state done\n" reads kDone, e.g.
  // "state done" without its newline reads kOpen, while "state failed -o" reads kFailed even
  // without one; a 1 MiB tail after a done line still reads kDone, so only the first line decides.
  struct Case {
    const char* name;
    std::string text;
    JournalState state;
  } cases[] = {
      {"empty", "", JournalState::kOpen},
      {"cut in the state word", "state do", JournalState::kOpen},
      {"done without its newline", "state done", JournalState::kOpen},
      {"done followed by more", "state donex\n", JournalState::kOpen},
      {"zeros after a crash", std::string(64, '\0'), JournalState::kOpen},
      {"garbage",
       "\x7f"
       "ELF\x02\x01\x01",
       JournalState::kOpen},
      {"upper case", "STATE DONE\n", JournalState::kOpen},
      {"leading blank", " state done\n", JournalState::kOpen},
      {"open, cut after the state", "state open\nbus 00", JournalState::kOpen},
      {"failed, cut after the state", "state failed -o", JournalState::kFailed},
      {"done, cut after the state", "state done\nbus 0000:3b", JournalState::kDone},
      {"done, larger than a record can be", "state done\n" + std::string(size_t{1} << 20, 'x'),
       JournalState::kDone},
  };
  // Every case is written in turn over the same record path, so the journal must exist first.
  make_journal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Binary and truncating, so NUL bytes are written as they are and each case replaces the
    // previous text whole.
    std::ofstream(record_path(), std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(journal_state(kBus), c.state);
  }
}

TEST_F(FlashJournal, UnreadableRecordsReadAsOpen) {
  make_journal();
  // A FIFO at the record path: journal_state must return rather than wait for a writer, and reads
  // kOpen.
  ASSERT_EQ(mkfifo(record_path().c_str(), 0600), 0);
  EXPECT_EQ(journal_state(kBus), JournalState::kOpen) << "a FIFO is neither waited on nor done";
  fs::remove(record_path());
  // A directory there cannot be read as a record either, and also reads kOpen.
  fs::create_directory(record_path());
  EXPECT_EQ(journal_state(kBus), JournalState::kOpen);
}

// Unlike an unreadable record, a missing or unusable journal reads kNone: no journal, an empty
// journal and a file where the directory should be all give kNone.
TEST_F(FlashJournal, NoJournalAtAllMeansNoRecord) {
  EXPECT_EQ(journal_state(kBus), JournalState::kNone);
  make_journal();
  EXPECT_EQ(journal_state(kBus), JournalState::kNone);
  fs::remove(journal_);
  std::ofstream(journal_) << "a file where the journal should be\n";
  EXPECT_EQ(journal_state(kBus), JournalState::kNone) << "no flash can be journaled there";
}

// A bus ID names one file in the journal directory: anything that is not a PCI address is
// refused before a path is made of it, and never reads another file's state.
TEST_F(FlashJournal, BusIdIsOnlyEverOnePathComponent) {
  make_journal();
  // A file beside the journal claiming a failed state: an ID such as "../planted" would reach it
  // if it became a path, and journal_state would then read kFailed instead of kNone.
  std::ofstream(parent_ + "/planted") << "state failed -o\n";
  std::vector<std::string> before = files_below_root();
  // Each is refused for its form: empty, dot or slash parts, a newline or blanks, a leading dot or
  // dash, function 8 (above 7), device 20 (above 1f), or extra parts.
  const char* const refused[] = {"",
                                 "..",
                                 "../planted",
                                 "0000:3b:00.0/../../planted",
                                 "0000:3b:00.0/",
                                 "/planted",
                                 "0000:3b:00.0\n",
                                 " 0000:3b:00.0",
                                 "0000:3b:00.0 x",
                                 ".0000:3b:00.0",
                                 "-0000:3b:00.0",
                                 "0000:3b:00.8",
                                 "0000:3b:20.0",
                                 "0000:3b:00.0.0",
                                 "0000:3b:00:00.0"};
  for (const char* bus_id : refused) {
    SCOPED_TRACE(bus_id);
    EXPECT_FALSE(journal_open(record_of(bus_id), &err_));
    EXPECT_NE(err_.find("not a PCI address"), std::string::npos) << err_;
    EXPECT_EQ(journal_state(bus_id), JournalState::kNone);
  }
  // No refused ID left a file anywhere under root_.
  EXPECT_EQ(files_below_root(), before);

  // The largest value of each field is accepted: an 8-digit domain, bus ff, device 1f, function 7.
  ASSERT_TRUE(journal_open(record_of("ffffffff:ff:1f.7"), &err_)) << err_;
  EXPECT_TRUE(fs::is_regular_file(journal_ + "/ffffffff:ff:1f.7"));
}

}  // namespace
