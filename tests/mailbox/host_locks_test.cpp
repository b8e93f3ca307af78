// The host's locks on the mailbox: the dot-lock MAILBOX.lock and the kernel
// lock, as delivery agents and other mail readers take and honour them.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/foreign_locks.h"
#include "mailbox/reader_fixture.h"

namespace {

class HostLocksTest : public ReaderTest {
 protected:
  fs::path dot_lock() const { return mailbox_path_.string() + ".lock"; }
};

TEST_F(HostLocksTest, HeldLocksAreTheDotLockWithThePidAndTheKernelLock) {
  write_bytes(mailbox_path_, "From a\n\nx\n");
  ASSERT_TRUE(mailbox_lock_take());
  EXPECT_EQ(read_bytes(dot_lock()), std::to_string(::getpid()) + "\n");
  EXPECT_NE(ForeignKernelLock(mailbox_path_).take(), 0);
  mailbox_lock_release();
  EXPECT_FALSE(fs::exists(dot_lock()));
  EXPECT_EQ(ForeignKernelLock(mailbox_path_).take(), 0);

  // A locked read leaves nothing behind either.
  ASSERT_EQ(read_mailbox(READ_FRESH | READ_LOCK), READ_OK);
  EXPECT_FALSE(mailbox_locked());
  EXPECT_FALSE(fs::exists(dot_lock()));
  EXPECT_EQ(ForeignKernelLock(mailbox_path_).take(), 0);
}

TEST_F(HostLocksTest, ASaveTargetGetsTheSameLocksBesideTheMailboxs) {
  settings.locking = 1;  // the transport's ".lck" too
  write_bytes(mailbox_path_, "From a\n\nx\n");
  const fs::path target = dir_ / "saved";
  const fs::path target_lock = target.string() + ".lock";
  const fs::path target_lck = dir_ / "saved.lck";
  // A target that does not exist yet gets the lock files, and is not made.
  ASSERT_TRUE(save_lock_take(target.c_str(), "Save file"));
  EXPECT_EQ(read_bytes(target_lock), std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(fs::exists(target_lck));
  EXPECT_FALSE(fs::exists(target));
  save_lock_release();
  EXPECT_FALSE(fs::exists(target_lock));
  EXPECT_FALSE(fs::exists(target_lck));

  // An existing one is kernel-locked too, while the mailbox's locks stand on
  // their own: giving one set back leaves the other.
  write_bytes(target, "From b\n\ny\n");
  ASSERT_TRUE(mailbox_lock_take());
  ASSERT_TRUE(save_lock_take(target.c_str(), "Save file"));
  EXPECT_EQ(read_bytes(target_lock), std::to_string(::getpid()) + "\n");
  EXPECT_NE(ForeignKernelLock(target).take(), 0);
  save_lock_release();
  EXPECT_FALSE(fs::exists(target_lock));
  EXPECT_EQ(ForeignKernelLock(target).take(), 0);
  EXPECT_TRUE(mailbox_locked());
  EXPECT_TRUE(fs::exists(dot_lock()));
  EXPECT_NE(ForeignKernelLock(mailbox_path_).take(), 0);
  mailbox_lock_release();
  EXPECT_FALSE(fs::exists(dot_lock()));
  EXPECT_EQ(read_bytes(target), "From b\n\ny\n");
}

TEST_F(HostLocksTest, OnlyAnOldDotLockOfAProcessThatIsGoneIsBroken) {
  write_bytes(mailbox_path_, "From a\n\nx\n");
  long gone = gone_process();
  struct Case {
    const char* name;
    std::string content;
    int age_s;
    bool broken;
  } cases[] = {
      {"old, its process gone", std::to_string(gone) + "\n", 6 * 60, true},
      {"old, without a process id", "", 6 * 60, true},
      {"old, its process alive", "1\n", 6 * 60, false},
      {"young, its process gone", std::to_string(gone) + "\n", 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dot_lock(), c.content);
    age_file(dot_lock(), c.age_s);
    headless_type("a");  // the answer to the busy question, should it come
    EXPECT_EQ(mailbox_lock_take(), c.broken);
    mailbox_lock_release();
    EXPECT_EQ(fs::exists(dot_lock()), !c.broken);
    // The question took the answer only when the lock stayed.
    EXPECT_EQ(headless_keys_left() == 0, !c.broken);
    while (headless_keys_left() > 0) poll_key();
    fs::remove(dot_lock());
    screens_.screens.clear();
  }
}

TEST_F(HostLocksTest, BusyLocksAskAndAbortReadsNothing) {
  write_bytes(mailbox_path_, "From a\n\nx\n");
  {
    ForeignKernelLock agent(mailbox_path_);
    ASSERT_EQ(agent.take(), 0);
    headless_type("a");
    static int paused_ms;  // waiting for the locks
    paused_ms = 0;
    platform_hooks().pause = [](int ms) { paused_ms += ms < 100 ? ms : 0; };  // not the report's
    EXPECT_EQ(read_mailbox(READ_FRESH | READ_LOCK), READ_NOT_READ);
    EXPECT_EQ(headless_keys_left(), 0);  // the busy question took the answer
    // The waits for the kernel lock count against the two seconds before the
    // question, with at most one such wait beyond them.
    EXPECT_LE(paused_ms, 2000 + 250 + 10);
    EXPECT_TRUE(screens_.showed("Can't create lock file"));
    EXPECT_EQ(mailbox.copyfile, nullptr);
    // The dot-lock is not kept while the kernel lock is waited for.
    EXPECT_FALSE(fs::exists(dot_lock()));
    EXPECT_FALSE(mailbox_locked());
  }

  // Another program that is done during the waits: no question.
  write_bytes(dot_lock(), "1\n");
  platform_hooks().pause = [](int) { fs::remove(fs::path(mailbox.notefile).string() + ".lock"); };
  EXPECT_EQ(read_mailbox(READ_FRESH | READ_LOCK), READ_OK);
  EXPECT_EQ(mailbox.msgcount, 1);
  EXPECT_FALSE(fs::exists(dot_lock()));
}

TEST_F(HostLocksTest, AMailboxThatIsNotARegularFileIsRefused) {
  ASSERT_EQ(::mkfifo(mailbox_path_.c_str(), 0600), 0);
  EXPECT_EQ(read_mailbox(READ_FRESH | READ_LOCK), READ_NOT_READ);
  EXPECT_TRUE(screens_.showed("Not a regular file: can't be read as a mailbox"));
  EXPECT_FALSE(fs::exists(dot_lock()));
  fs::remove(mailbox_path_);

  fs::create_symlink("/dev/zero", mailbox_path_);
  screens_.screens.clear();
  EXPECT_EQ(read_mailbox(READ_FRESH), READ_NOT_READ);
  EXPECT_TRUE(screens_.showed("Not a regular file: can't be read as a mailbox"));
  EXPECT_EQ(copies_in_dir(), 0);
  fs::remove(mailbox_path_);

  // A directory cannot even be opened for writing: still not a mailbox, not
  // a question of rights.
  fs::create_directory(mailbox_path_);
  screens_.screens.clear();
  EXPECT_EQ(read_mailbox(READ_FRESH | READ_LOCK), READ_NOT_READ);
  EXPECT_TRUE(screens_.showed("Not a regular file: can't be read as a mailbox"));
  EXPECT_FALSE(fs::exists(dot_lock()));
}

}  // namespace

namespace {

int g_endings = 0;
void count_ending(int) { ++g_endings; }

// A signal that ends the program, noted as the handler would note it.
class EndSignalTest : public HostLocksTest {
 protected:
  void SetUp() override {
    HostLocksTest::SetUp();
    g_endings = 0;
    install_end_signals(count_ending);
  }
  void TearDown() override {
    install_end_signals(nullptr);
    forget_end_signal();
    HostLocksTest::TearDown();
  }
};

TEST_F(EndSignalTest, ASignalStopsAReadAndGivesTheLocksBackFirst) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "From a\n\nmessage " + std::to_string(i) + "\n";
  write_bytes(mailbox_path_, text);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(read_mailbox(READ_FRESH | READ_LOCK), READ_NOT_READ);
  EXPECT_EQ(g_endings, 1);
  EXPECT_FALSE(mailbox_locked());
  EXPECT_FALSE(fs::exists(dot_lock()));
  EXPECT_TRUE(mailbox.copy_incomplete);  // the copy must never be written back
}

TEST_F(EndSignalTest, AWriteBackUnderWayFinishesBeforeTheEnd) {
  write_bytes(mailbox_path_, "From a\n\none\nFrom b\n\ntwo\n");
  ASSERT_EQ(read_mailbox(READ_FRESH | READ_LOCK), READ_OK);
  set_status(mailbox.head, ST_DELETED);
  // New mail, read under the write-back's locks, is taken in whole too.
  append_bytes(mailbox_path_, "From c\n\nthree\n");
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_EQ(update_mailbox(true), 1);
  EXPECT_EQ(g_endings, 0);
  EXPECT_EQ(read_bytes(mailbox_path_), "From b\n\ntwo\nFrom c\n\nthree\n");
  honour_end_signal();  // the next safe point
  EXPECT_EQ(g_endings, 1);
}

}  // namespace
