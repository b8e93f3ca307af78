/*
 * Tests lock files and temporary files with real files in a scratch directory that is also the
 * current one. A lock's name is worked out from a directory and a path, so taking and releasing
 * must be given the same pair to meet at the same file. Boxes and pauses are captured, which lets
 * a test compare the messages and the milliseconds waited, while answers to the busy question are
 * typed ahead. Another program's hold on a lock is played by a file put there beforehand, and its
 * leaving by a hook that removes the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/box_capture.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "platform/files.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

class LocksTest : public ::testing::Test {
 protected:
  // The reset comes first, since it would undo the settings made after it. The address and host
  // name set here are what a taken lock is expected to hold.
  void SetUp() override {
    reset_program_state();
    scratch_.enter();
    settings.usraddr = "alice";
    settings.hostname = "example.org";
    start_box_capture();
  }
  // Tests that switch locking off or replace a platform hook do not put it back themselves; they
  // leave that to this teardown.
  void TearDown() override {
    stop_box_capture();
    reset_program_state();
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  ScratchDir scratch_{"morva-locks"};
  // A reference into scratch_, which must therefore stay declared before it: members are
  // initialized in the order of their declaration.
  const fs::path& dir_ = scratch_.path();
};

// ------------------------------------------------------------ lock names

struct NameCase {
  const char* dir;
  const char* path;
  const char* expected;
};

// The directory part ends at the last slash, backslash or drive colon. What follows is cut at its
// first dot and then at eight characters: "file.c.d" gives "file" and "alexandrina" gives
// "alexandr", while ".hidden" leaves nothing before ".lck". Dots in the directory, as in "/a.b/",
// do not count. A directory given apart is joined to the name with a slash.
TEST_F(LocksTest, LockNameIsDirectoryBaseOfEightAndLck) {
  const NameCase cases[] = {
      {nullptr, "/mail/INBOX.TXT", "/mail/INBOX.lck"},
      {"/spool", "JOB1.wrk", "/spool/JOB1.lck"},
      {nullptr, "/var/mail/alexandrina", "/var/mail/alexandr.lck"},
      {nullptr, "/var/mail/.hidden", "/var/mail/.lck"},
      {nullptr, "inbox", "inbox.lck"},
      {nullptr, "/a.b/file.c.d", "/a.b/file.lck"},
      {nullptr, "C:\\MAIL\\INBOX.TXT", "C:\\MAIL\\INBOX.lck"},
      {nullptr, "A:box", "A:box.lck"},
      {"/q", "verylongname.wrk", "/q/verylong.lck"},
  };
  for (const NameCase& c : cases) {
    char out[LOCK_NAME_SIZE] = "unchanged";
    EXPECT_EQ(lock_name(out, sizeof out, c.dir, c.path), 0) << c.path;
    EXPECT_STREQ(out, c.expected) << c.path;
  }
  EXPECT_TRUE(seen_boxes().empty());
}

TEST_F(LocksTest, LockNameThatDoesNotFitIsReported) {
  // Room is needed for the directory, the separator, 8 + 4 characters and NUL.
  char out[16] = "unchanged";
  // "/a/" takes 3, the base 8, ".lck" 4 and the NUL 1: exactly 16.
  EXPECT_EQ(lock_name(out, 16, nullptr, "/a/longfilename"), 0);
  EXPECT_STREQ(out, "/a/longfile.lck");
  EXPECT_EQ(lock_name(out, 16, "/a", "x"), 0);
  EXPECT_TRUE(seen_boxes().empty());
  // One character more of directory makes 17. It is refused although "/ab/x.lck" itself would fit,
  // because room for a full base of eight is asked for whatever the name's real length.
  EXPECT_EQ(lock_name(out, 16, nullptr, "/ab/x"), 1);
  EXPECT_EQ(lock_name(out, 16, "/ab", "x"), 1);
  ASSERT_EQ(seen_boxes().size(), 2u);
  EXPECT_EQ(seen_boxes()[0].title, "Locking error");
  EXPECT_EQ(seen_boxes()[0].lines,
            (std::vector<std::string>{"/ab/x", "Directory too long for locking"}));
  // With a directory given apart, the box names that directory and not the path.
  EXPECT_EQ(seen_boxes()[1].lines[0], "/ab");
}

// A bare name, a file in the root and a name with only a drive have no directory that could be
// missing, so they give 0 whether or not the file exists.
TEST_F(LocksTest, DirMissingOnlyForARealDirectoryPart) {
  fs::create_directory(dir_ / "here");
  struct Case {
    std::string path;
    int expected;
  } cases[] = {
      {"plainname", 0},        {"/rootfile", 0},
      {"C:name", 0},           {"C:\\name", 0},
      {path("here/file"), 0},  {path("gone/file"), 1},
      {path("here\\file"), 0}, {path("gone\\deeper/file"), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(dir_missing(c.path.c_str()), c.expected) << c.path;
}

// ------------------------------------------------------------ taking and releasing

TEST_F(LocksTest, TakeCreatesLockHoldingTheAddressAndReleaseRemovesIt) {
  std::string box = path("inbox");
  ASSERT_EQ(lock_take(nullptr, box.c_str(), 2000, "Mail file"), 0);
  // The address is the whole content, with no newline after it.
  EXPECT_EQ(slurp(dir_ / "inbox.lck"), "alice@example.org");
  // The mask drops the other mode bits; what must remain is reading and writing by the owner
  // alone.
  EXPECT_EQ(fs::status(dir_ / "inbox.lck").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(seen_waits().empty());
  EXPECT_EQ(lock_release(nullptr, box.c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ / "inbox.lck"));
  EXPECT_TRUE(seen_boxes().empty());
}

TEST_F(LocksTest, TakeInADirectoryLocksTheBareName) {
  fs::create_directory(dir_ / "spool");
  std::string spool = path("spool");
  // A wait of 0 with no description makes a single attempt and asks no question.
  ASSERT_EQ(lock_take(spool.c_str(), "JOB1.wrk", 0, nullptr), 0);
  EXPECT_TRUE(fs::exists(dir_ / "spool" / "JOB1.lck"));
  EXPECT_EQ(lock_release(spool.c_str(), "JOB1.wrk"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "spool" / "JOB1.lck"));
}

TEST_F(LocksTest, LockingOffTouchesNoFile) {
  settings.locking = 0;
  std::string box = path("inbox");
  EXPECT_EQ(lock_take(nullptr, box.c_str(), 2000, "Mail file"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "inbox.lck"));
  // A lock of someone else's shows that both calls really do nothing: taking succeeds in spite of
  // it, and releasing does not remove it.
  put_file(dir_ / "inbox.lck", "bob@elsewhere");
  EXPECT_EQ(lock_take(nullptr, box.c_str(), 2000, "Mail file"), 0);
  EXPECT_EQ(lock_release(nullptr, box.c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "inbox.lck"), "bob@elsewhere");
  EXPECT_TRUE(seen_waits().empty());
  EXPECT_TRUE(seen_boxes().empty());
}

TEST_F(LocksTest, HeldLockIsTriedAtTheGrowingWaitsAndLeftAlone) {
  put_file(dir_ / "inbox.lck", "bob@elsewhere");
  std::string box = path("inbox");
  // Without a description there is nobody to ask, so the failure is final once the waits are used
  // up.
  EXPECT_EQ(lock_take(nullptr, box.c_str(), 2000, nullptr), -1);
  // The waits add up to the limit: 125 + 500 + 1375 = 2000.
  EXPECT_EQ(seen_waits(), (std::vector<int>{125, 500, 1375}));
  EXPECT_EQ(slurp(dir_ / "inbox.lck"), "bob@elsewhere");
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "Locking error");
  EXPECT_EQ(seen_boxes()[0].lines,
            (std::vector<std::string>{path("inbox.lck"), "Can't create lock file"}));
}

TEST_F(LocksTest, ShorterWaitEndsAtItsLimit) {
  put_file(dir_ / "inbox.lck", "bob@elsewhere");
  std::string box = path("inbox");
  EXPECT_EQ(lock_take(nullptr, box.c_str(), 300, nullptr), -1);
  // The second wait would have been 500, but only 300 - 125 = 175 is left.
  EXPECT_EQ(seen_waits(), (std::vector<int>{125, 175}));
}

// A second program that holds the lock for one second.
void release_after_a_second(int ms) {
  // Static because the total must last from one pause to the next. It also outlives the test,
  // hence the reset by a negative time.
  static int waited = 0;
  if (ms < 0) {  // reset
    waited = 0;
    return;
  }
  waited += ms;
  // After two pauses the total is 625 and the lock stays; the third brings it to 2000 and the lock
  // goes. The bare name works because the scratch directory is current.
  if (waited >= 1000) fs::remove("inbox.lck");
  // Handed on to the capture's own pause, or seen_waits() would miss the waits that the test
  // compares.
  box_capture_detail::pause_and_look(ms);
}

TEST_F(LocksTest, LockFreedAfterASecondIsTakenOnTheLastAttempt) {
  put_file(dir_ / "inbox.lck", "bob@elsewhere");
  release_after_a_second(-1);
  platform_hooks().pause = release_after_a_second;
  std::string box = path("inbox");
  // The file disappears during the last wait, so this succeeds only if one more attempt follows
  // that wait.
  EXPECT_EQ(lock_take(nullptr, box.c_str(), 2000, "Mail file"), 0);
  EXPECT_EQ(seen_waits(), (std::vector<int>{125, 500, 1375}));
  EXPECT_EQ(slurp(dir_ / "inbox.lck"), "alice@example.org");
  EXPECT_TRUE(seen_boxes().empty());
}

TEST_F(LocksTest, BusyLockAsksAndAbortGivesUp) {
  put_file(dir_ / "inbox.lck", "bob@elsewhere");
  headless_type("xA");  // a key not offered is ignored
  std::string box = path("inbox");
  // The description is what turns a failed attempt into a question. Either case of the letter is
  // taken.
  EXPECT_EQ(lock_take(nullptr, box.c_str(), 0, "Mail file"), -1);
  EXPECT_EQ(headless_keys_left(), 0);
  EXPECT_TRUE(seen_waits().empty());            // wait 0: one attempt, then the question
  EXPECT_EQ(recorded_tones().front().hz, 440);  // the beep before the question
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines.back(), "Can't create lock file");
  EXPECT_EQ(slurp(dir_ / "inbox.lck"), "bob@elsewhere");
}

TEST_F(LocksTest, RetryStartsTheWaitsAfresh) {
  put_file(dir_ / "inbox.lck", "bob@elsewhere");
  headless_type("ra");
  std::string box = path("inbox");
  EXPECT_EQ(lock_take(nullptr, box.c_str(), 2000, "Save file"), -1);
  // Two full rounds: "r" starts again from 125 with the whole 2000 to spend, and the question
  // comes back after the second round, where "a" ends it.
  EXPECT_EQ(seen_waits(), (std::vector<int>{125, 500, 1375, 125, 500, 1375}));
  EXPECT_EQ(headless_keys_left(), 0);
}

TEST_F(LocksTest, RetryAfterTheOtherProgramLeftTakesTheLock) {
  put_file(dir_ / "inbox.lck", "bob@elsewhere");
  headless_type("R");
  // The holder goes away while the user is being asked (the beep starts it).
  platform_hooks().tone = [](int, int) { fs::remove("inbox.lck"); };
  std::string box = path("inbox");
  // The first attempt comes before the beep and still meets the other lock. Only the attempt after
  // "R" finds the name free.
  EXPECT_EQ(lock_take(nullptr, box.c_str(), 0, "Mail file"), 0);
  EXPECT_EQ(slurp(dir_ / "inbox.lck"), "alice@example.org");
}

TEST_F(LocksTest, BusyRetryIsOneForRetryAndZeroForAbort) {
  headless_type("a");
  // A long description must not upset the question or its answer.
  std::string what(50, 'q');
  EXPECT_EQ(busy_retry(what.c_str()), 0);
  headless_type("r");
  EXPECT_EQ(busy_retry("Mail queue"), 1);
}

TEST_F(LocksTest, MissingDirectoryIsReportedWithoutWaiting) {
  std::string box = path("nowhere/inbox");
  // Waiting cannot make a directory appear, so neither the waits nor the question are used,
  // although both were asked for; no key is queued here.
  EXPECT_EQ(lock_take(nullptr, box.c_str(), 2000, "Mail file"), -1);
  EXPECT_TRUE(seen_waits().empty());
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "Locking error");
  EXPECT_EQ(seen_boxes()[0].lines,
            (std::vector<std::string>{path("nowhere/inbox.lck"), "Directory not found"}));
}

TEST_F(LocksTest, NameTooLongIsMinusTwo) {
  std::string box = "/" + std::string(300, 'd') + "/inbox";
  // The separate status tells a name that could not be built from a lock that could not be had,
  // which is -1.
  EXPECT_EQ(lock_take(nullptr, box.c_str(), 2000, "Mail file"), -2);
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines.back(), "Directory too long for locking");
}

TEST_F(LocksTest, ReleaseReportsAMissingLock) {
  std::string box = path("inbox");
  lock_release(nullptr, box.c_str());
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "Unlocking error");
  EXPECT_EQ(seen_boxes()[0].lines,
            (std::vector<std::string>{path("inbox.lck"), "Lock file missing!"}));
}

TEST_F(LocksTest, ReleaseReportsALockThatCannotBeRemoved) {
  // A directory in the lock's place cannot be removed as a file.
  fs::create_directory(dir_ / "inbox.lck");
  std::string box = path("inbox");
  lock_release(nullptr, box.c_str());
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines,
            (std::vector<std::string>{path("inbox.lck"), "Can't remove lock file"}));
  // The directory is empty, so a removal that also accepts directories would have deleted it.
  EXPECT_TRUE(fs::is_directory(dir_ / "inbox.lck"));
}

// ------------------------------------------------------------ temporary names

TEST_F(LocksTest, TempNamesCountUpFromTheFirstFreeOne) {
  // The third case leaves a gap at AAC before AAD: the first free name is taken, not the one after
  // the last used.
  struct Case {
    std::vector<std::string> present;
    const char* expected;
  } cases[] = {
      {{}, "MORVAAA.AAA"},
      {{"MORVAAA.AAA"}, "MORVAAA.AAB"},
      {{"MORVAAA.AAA", "MORVAAA.AAB", "MORVAAA.AAD"}, "MORVAAA.AAC"},
  };
  for (const Case& c : cases) {
    for (const auto& name : c.present) put_file(dir_ / name, "old");
    char name[TEMP_NAME_SIZE];
    Stream* s = open_temp(name, "w");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(name, c.expected);
    EXPECT_EQ(stream_close(s), 0);
    for (const auto& n : c.present) EXPECT_EQ(slurp(dir_ / n), "old");
    // Emptied so that the next case starts with only the files it lists.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  }
}

// With AAA to AAZ all taken, the last letter goes back to A and the one before it moves on to B.
TEST_F(LocksTest, TempNameCarriesOverToTheNextLetter) {
  for (char c = 'A'; c <= 'Z'; ++c) put_file(dir_ / (std::string("MORVAAA.AA") + c), "");
  char name[TEMP_NAME_SIZE];
  Stream* s = open_temp(name, "w");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(name, "MORVAAA.ABA");
  stream_close(s);
}

// The link holds the first name, so it counts as taken and the next name is used. Opening it for
// writing would have emptied the file it points to.
TEST_F(LocksTest, TempFileIsNewPrivateAndNeverThroughALink) {
  put_file(dir_ / "target", "precious");
  fs::create_symlink(dir_ / "target", dir_ / "MORVAAA.AAA");
  char name[TEMP_NAME_SIZE];
  Stream* s = open_temp(name, "w");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_puts(s, "scratch\n"), 0);
  ASSERT_EQ(stream_close(s), 0);
  EXPECT_STREQ(name, "MORVAAA.AAB");
  EXPECT_EQ(slurp(dir_ / "target"), "precious");
  EXPECT_EQ(fs::status(dir_ / name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LocksTest, TempFileInAGoneDirectoryIsReported) {
  fs::create_directory(dir_ / "gone");
  fs::current_path(dir_ / "gone");
  // The process now stands in a directory that no longer exists, so no file can be created there
  // under whatever name.
  fs::remove(dir_ / "gone");
  char name[TEMP_NAME_SIZE];
  EXPECT_EQ(open_temp(name, "w"), nullptr);
  // Back to a directory that exists before anything else relies on the current one.
  fs::current_path(dir_);
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "Error opening tempfile");
  // The name that was made, as the file would have been called.
  EXPECT_EQ(seen_boxes()[0].lines,
            (std::vector<std::string>{"MORVAAA.AAA", "Couldn't create temp file"}));
}

TEST_F(LocksTest, TempFileInAnotherDirectoryHasItsFullName) {
  fs::create_directory(dir_ / "mail");
  put_file(dir_ / "mail" / "MORVAAA.AAA", "");
  // A string and not a TEMP_NAME_SIZE array, since the directory is put in front of the name.
  std::string name;
  Stream* s = create_temp_in(path("mail").c_str(), name, "wb");
  ASSERT_NE(s, nullptr);
  stream_close(s);
  EXPECT_EQ(name, path("mail/MORVAAA.AAB"));
  EXPECT_TRUE(fs::exists(name));
}

}  // namespace
