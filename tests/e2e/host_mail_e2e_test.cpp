// The built program on a Linux mail system, in tmux: delivery agents that
// append while it opens, deletes and quits; other programs that change the
// mailbox while it is open; Debian's group-mail spool as an unprivileged
// user; and the signals that end it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/busy_question.h"
#include "common/command_output.h"
#include "common/program_beside.h"
#include "common/scratch_dir.h"
#include "common/tmux_session.h"

namespace fs = std::filesystem;

namespace {

using Screen = std::vector<std::string>;

// rwxr-xr-x: what another user needs to enter a directory or run a program.
constexpr fs::perms kEveryoneEnters = fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec;

bool installed(const std::string& program) {
  std::string path;
  command_output("command -v " + program, path);
  return !path.empty();
}

// A message with a numbered subject and a body that names it again, so that
// a message glued onto another, or cut, shows.
std::string message(int n) {
  std::string id = std::to_string(n);
  return "From seed" + id + "@example.org Mon Jan  1 10:00:00 2024\nFrom: Seed <seed" + id +
         "@example.org>\nSubject: m" + id + "\n\nbody of m" + id + "\n\n";
}

std::string seed_mailbox(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += message(i);
  return text;
}

// Each message of an mbox file as Python's mailbox module reads it: its
// subject, and whether its body is the one that subject promises.
constexpr char kLister[] = R"(import mailbox, sys
for m in mailbox.mbox(sys.argv[1], create=False):
    body = (m.get_payload(decode=True) or b"").decode("latin-1").strip()
    subject = m["subject"] or ""
    print(subject, "whole" if body == "body of " + subject else "broken:" + body[:60])
)";

// The delivery agents (a Python one that locks the standard way, procmail with
// its default locking): they deliver numbered messages every few milliseconds
// until a stop file appears, and log each delivery that succeeded.
std::string agent_script(const char* name) {
  return shell_quoted((fs::path(MORVA_FIXTURES) / "delivery" / name).string());
}

class HostMailFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
    fs::permissions(home_, kEveryoneEnters);
    fs::create_directory(home_ / "mail");
    box_ = home_ / "mail" / "alice";
  }

  void write_config(const std::string& mail_dir, const std::string& user) {
    put_file(home_ / "morva.rc", "smtp " + mail_dir + "\nhost example.org\nuucphost example\n" +
                                     "user " + user +
                                     "\nfullname Alice Example\nqueuedir spool\nsequence seqf\n"
                                     "SOH-ham \"From \"\nSOH-UUCP \"From \"\nham-ext .txt\n"
                                     "uucp-ext .\nuucpcall /bin/false\nstart uucp\nbetterread 0\n");
  }

  // Starts the reader (program) in tmux (as the user of prefix, a setpriv
  // command, when given) and waits for its prompt; launch does not wait. The
  // pane records the terminal's modes before and after, the program's
  // process id and its exit code.
  bool start(TmuxSession& tmux, const std::string& tag, const std::string& prefix = "",
             const std::string& program = MORVA_BINARY) {
    return launch(tmux, tag, prefix, program) && tmux.wait_to_show("Command:");
  }
  bool launch(TmuxSession& tmux, const std::string& tag, const std::string& prefix = "",
              const std::string& program = MORVA_BINARY) {
    std::string h = home_.string();
    std::string run = prefix + " env MORVA=" + shell_quoted(h) + " HOME=" + shell_quoted(h) + " " +
                      shell_quoted(program);
    std::string command = "cd " + shell_quoted(h) + " && stty -a > " + tag +
                          ".stty-before; sh -c " +
                          shell_quoted("echo $$ > " + tag + ".pid; exec " + run) + "; echo $? > " +
                          tag + ".exit; stty -a > " + tag + ".stty-after";
    return tmux.start(command, 80, 25);
  }

  int exit_code(const std::string& tag) { return std::stoi(slurp(home_ / (tag + ".exit"))); }
  // For a failure report: the exit code of a program that ended.
  std::string ended_how(const std::string& tag) {
    fs::path code = home_ / (tag + ".exit");
    return fs::exists(code) ? "ended with exit code " + slurp(code) : "still running";
  }
  pid_t pid(const std::string& tag) { return std::stoi(slurp(home_ / (tag + ".pid"))); }

  // Names left in a directory that the program makes and must not leave:
  // working copies, lock files, new mailbox files.
  static std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n.rfind("MORVA", 0) == 0 || n.ends_with(".lck") || n.ends_with(".lock"))
        names.push_back(n);
    }
    return names;
  }

  // Subject to state ("whole" or what was wrong) of every message in the box;
  // a subject met twice fails the test.
  std::map<std::string, std::string> messages_in(const fs::path& box) {
    put_file(home_ / "list.py", kLister);
    std::string out;
    EXPECT_EQ(command_output("python3 " + shell_quoted((home_ / "list.py").string()) + " " +
                                 shell_quoted(box.string()),
                             out),
              0);
    std::map<std::string, std::string> found;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      std::string line = out.substr(start, end - start);
      start = end + 1;
      std::size_t blank = line.find(' ');
      std::string subject = line.substr(0, blank);
      EXPECT_TRUE(found.emplace(subject, line.substr(blank + 1)).second) << "twice: " << subject;
    }
    return found;
  }

  // Opens, deletes three messages and quits, cycles times, while the agent
  // delivers; then every delivered message is there, whole, once, and every
  // deleted one is gone.
  void run_delivery_cycles(const std::string& agent_command, int cycles) {
    write_config("mail", "alice");
    // Old mail enough for every cycle's deletions: no cycle waits for the
    // agent, which may sleep a while after it found the mailbox locked.
    const int seeds = 3 * cycles + 6;
    put_file(box_, seed_mailbox(seeds));
    std::set<std::string> deleted;
    fs::path log = home_ / "delivered.log", stop = home_ / "stop";
    std::string agent = agent_command + " " + shell_quoted(box_.string()) + " " +
                        shell_quoted(log.string()) + " " + shell_quoted(stop.string()) + " 1000";
    ProgramBeside delivery(agent, stop);
    ASSERT_TRUE(delivery.running());
    for (int cycle = 0; cycle < cycles; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      // Enough mail for three to go, and the three oldest: the first rows of
      // the index, in file order.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (messages_in(box_).size() < 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      put_file(home_ / "first.py",
               "import mailbox, sys\nfor i, m in enumerate(mailbox.mbox(sys.argv[1])):\n"
               "    if i < 3: print(m['subject'])\n");
      std::string out;
      command_output("python3 " + shell_quoted((home_ / "first.py").string()) + " " +
                         shell_quoted(box_.string()),
                     out);
      TmuxSession tmux;
      ASSERT_TRUE(launch(tmux, "run"));
      ASSERT_TRUE(wait_retrying(
          tmux, [](const Screen& s) { return TmuxSession::shows(s, "Command:"); }, &busy_answers_))
          << tmux.screen_text() << ended_how("run");
      tmux.keys("d d d");
      ASSERT_TRUE(tmux.wait_for([](const Screen& s) {
        int marked = 0;
        for (const std::string& row : s) marked += row.rfind(" D ", 0) == 0;
        return marked == 3;
      })) << tmux.screen_text();
      tmux.keys("Q");
      ASSERT_TRUE(wait_retrying(
          tmux, [&](const Screen&) { return !tmux.alive(); }, &busy_answers_))
          << tmux.screen_text();
      ASSERT_EQ(exit_code("run"), 0);
      deleted.merge(line_set(out));
    }
    EXPECT_EQ(delivery.stop(), 0) << delivery.output();

    std::set<std::string> delivered = line_set(slurp(log));
    for (int i = 1; i <= seeds; ++i) delivered.insert("m" + std::to_string(i));
    EXPECT_GT(delivered.size(), static_cast<std::size_t>(seeds));
    EXPECT_EQ(deleted.size(), 3u * static_cast<std::size_t>(cycles));
    std::map<std::string, std::string> found = messages_in(box_);
    for (const std::string& id : delivered) {
      auto it = found.find(id);
      if (deleted.count(id)) {
        EXPECT_EQ(it, found.end()) << id << " was deleted but is there";
      } else {
        ASSERT_NE(it, found.end()) << id << " was delivered and is lost";
        EXPECT_EQ(it->second, "whole") << id;
      }
    }
    for (const auto& [id, state] : found) EXPECT_TRUE(delivered.count(id)) << id << " from nowhere";
    EXPECT_TRUE(leftovers(home_ / "mail").empty());
    EXPECT_TRUE(leftovers(home_).empty());
    RecordProperty("busy_answers", busy_answers_);
  }

  int busy_answers_ = 0;  // how often the busy question was answered
  ScratchDir scratch_{"morva-host"};
  const fs::path& home_ = scratch_.path();
  fs::path box_;
};

TEST_F(HostMailFlow, NothingProcmailDeliversIsLostWhileTheMailboxIsRewritten) {
  if (!installed("procmail") || !installed("python3")) GTEST_SKIP() << "procmail is needed";
  run_delivery_cycles("sh " + agent_script("procmail_agent.sh"), 12);
}

TEST_F(HostMailFlow, NothingAPythonAgentDeliversIsLostWhileTheMailboxIsRewritten) {
  if (!installed("python3")) GTEST_SKIP() << "python3 is needed";
  run_delivery_cycles("python3 " + agent_script("python_agent.py"), 12);
}

// ------------------------------------------------------------ other programs

TEST_F(HostMailFlow, ASecondCopyOnTheSameMailboxOverwritesNothing) {
  write_config("mail", "alice");
  put_file(box_, seed_mailbox(5));
  TmuxSession first, second;
  ASSERT_TRUE(start(first, "first")) << first.screen_text();
  ASSERT_TRUE(start(second, "second")) << second.screen_text();
  // The first copy deletes message 1 and saves.
  first.keys("d Q");
  ASSERT_TRUE(first.wait_until_ended());
  EXPECT_EQ(exit_code("first"), 0);
  std::string saved = slurp(box_);
  EXPECT_EQ(saved.find("Subject: m1\n"), std::string::npos);
  // The second is told at its next look at the mailbox, before more marks.
  ASSERT_TRUE(second.wait_to_show("was changed by another program.")) << second.screen_text();
  second.keys("Enter");
  ASSERT_TRUE(
      second.wait_for([](const Screen& s) { return !TmuxSession::shows(s, "changed by"); }));
  // What it marked anyway is not written over the first one's work.
  second.keys("End d Q");
  ASSERT_TRUE(second.wait_to_show("Changed by another program since it was read"))
      << second.screen_text();
  second.keys("Enter");
  ASSERT_TRUE(second.wait_until_ended());
  EXPECT_EQ(exit_code("second"), 1);
  EXPECT_EQ(slurp(box_), saved);
  std::vector<std::string> kept = leftovers(home_);
  ASSERT_EQ(kept.size(), 1u);  // the second copy's working copy, as its box said
  EXPECT_TRUE(leftovers(home_ / "mail").empty());
}

TEST_F(HostMailFlow, APythonMailboxRemovalIsNotUndone) {
  if (!installed("python3")) GTEST_SKIP() << "python3 is needed";
  write_config("mail", "alice");
  put_file(box_, seed_mailbox(5));
  TmuxSession tmux;
  ASSERT_TRUE(start(tmux, "run")) << tmux.screen_text();
  put_file(home_ / "remove.py",
           "import mailbox, sys\nmb = mailbox.mbox(sys.argv[1])\nmb.lock()\n"
           "key = [k for k, m in mb.items() if m['subject'] == 'm2'][0]\n"
           "mb.remove(key)\nmb.flush()\nmb.unlock()\n");
  std::string out;
  ASSERT_EQ(command_output("python3 " + shell_quoted((home_ / "remove.py").string()) + " " +
                               shell_quoted(box_.string()) + " 2>&1",
                           out),
            0)
      << out;
  std::string theirs = slurp(box_);
  ASSERT_TRUE(tmux.wait_to_show("was changed by another program.")) << tmux.screen_text();
  tmux.keys("Enter");
  tmux.keys("d Q");
  ASSERT_TRUE(tmux.wait_to_show("Changed by another program since it was read"));
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_until_ended());
  EXPECT_EQ(exit_code("run"), 1);
  EXPECT_EQ(slurp(box_), theirs);
  EXPECT_EQ(messages_in(box_).count("m2"), 0u);
}

// ------------------------------------------------------------ Debian's spool

class GroupMailSpool : public HostMailFlow {
 protected:
  void SetUp() override {
    HostMailFlow::SetUp();
    if (IsSkipped()) return;
    if (::geteuid() != 0 || !installed("setpriv") || !installed("dotlockfile"))
      GTEST_SKIP() << "needs root to make the spool, setpriv and dotlockfile";
    // /var/mail as Debian has it: root:mail 2775; the user (nobody) is not
    // in group mail, and the home is the user's.
    fs::create_directory(spool_);
    std::string s = shell_quoted(spool_.string()), h = shell_quoted(home_.string());
    ASSERT_EQ(
        std::system(
            ("chown root:mail " + s + " && chmod 2775 " + s + " && chown nobody " + h).c_str()),
        0);
    write_config(spool_.string(), "nobody");
    // The build tree may lie where nobody cannot enter (a home of mode 0700):
    // the user runs a copy that lies in the home, which anyone may enter.
    fs::copy_file(MORVA_BINARY, program_);
    fs::permissions(program_, kEveryoneEnters);
  }

  bool launch_as_nobody(TmuxSession& tmux) {
    return launch(tmux, "run", "setpriv --reuid=nobody --regid=nogroup --clear-groups",
                  program_.string());
  }

  fs::path spool_ = home_ / "spool-mail";
  fs::path program_ = home_ / "morva";
};

TEST_F(GroupMailSpool, AUserReadsAndChangesTheirMailbox) {
  // The mailbox as the mail system makes it: user:mail 0660.
  fs::path box = spool_ / "nobody";
  put_file(box, seed_mailbox(4));
  std::string b = shell_quoted(box.string());
  ASSERT_EQ(std::system(("chown nobody:mail " + b + " && chmod 0660 " + b).c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(box.c_str(), &before), 0);
  TmuxSession tmux;
  ASSERT_TRUE(launch_as_nobody(tmux) && tmux.wait_to_show("Command:")) << tmux.screen_text();
  tmux.keys("d Q");
  ASSERT_TRUE(tmux.wait_until_ended()) << tmux.screen_text();
  EXPECT_EQ(exit_code("run"), 0);
  std::map<std::string, std::string> found = messages_in(box);
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(found.count("m1"), 0u);
  struct stat after;
  ASSERT_EQ(::stat(box.c_str(), &after), 0);
  // Rewritten in place: the same file, its owner, group and mode kept.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode & 07777, 0660u);
  EXPECT_TRUE(leftovers(spool_).empty());
  EXPECT_TRUE(leftovers(home_).empty());
}

// Before the first delivery the spool holds no mailbox of the user's, which
// only the mail system may make there: the user is told it is missing, not
// that a lock failed.
TEST_F(GroupMailSpool, AMailboxNotYetDeliveredToIsNamedAsMissing) {
  TmuxSession tmux;
  ASSERT_TRUE(launch_as_nobody(tmux));
  ASSERT_TRUE(tmux.wait_to_show("Can't open mailfile " + spool_.string() + "/nobody"))
      << tmux.screen_text();
  tmux.keys("y");
  ASSERT_TRUE(tmux.wait_to_show("Can't create mailfile!")) << tmux.screen_text();
  ASSERT_TRUE(tmux.wait_until_ended()) << tmux.screen_text();
  EXPECT_EQ(exit_code("run"), 1);
  EXPECT_TRUE(fs::is_empty(spool_));
  EXPECT_TRUE(leftovers(home_).empty());
}

// ------------------------------------------------------------ signals

// When the signal comes.
enum class Phase {
  idle,              // the index waits for a key
  waiting_to_read,   // another program holds the dot-lock at the start
  reading,           // the mailbox is being read at the start
  waiting_to_write,  // another program holds the dot-lock at the write-back
  writing,           // the write-back is under way
};

struct SignalCase {
  const char* name;
  int signal;
  Phase phase;
  bool mark;  // a message deleted first
};

// A mailbox large enough for its read and its write-back to take a while,
// and what the write-back makes of it with the first message deleted (the
// Status lines of unread messages dropped).
struct LargeMailbox {
  std::string old_text, new_text;
};
LargeMailbox large_mailbox() {
  LargeMailbox box;
  for (int i = 1; i <= 200000; ++i) {
    std::string id = std::to_string(i);
    std::string separator = "From seed" + id + "@example.org Mon Jan  1 10:00:00 2024\n";
    std::string rest = "Subject: m" + id + "\n\nbody of m" + id + "\n\n";
    box.old_text += separator + "Status: O\n" + rest;
    if (i > 1) box.new_text += separator + rest;
  }
  return box;
}

class SignalEnd : public HostMailFlow, public ::testing::WithParamInterface<SignalCase> {
 protected:
  // Sends the signal as soon as the write-back's new file stands beside the
  // mailbox; false when the program ended without one being seen.
  bool signal_during_write_back(TmuxSession& tmux, int signal) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::directory_iterator(home_ / "mail")) {
        if (e.path().filename().string().rfind("MORVA", 0) == 0)
          return ::kill(pid("run"), signal) == 0;
      }
      if (fs::exists(home_ / "run.exit") || !tmux.alive()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  }
};

TEST_P(SignalEnd, EndsAsExitDoesAndLeavesNothingBehind) {
  const SignalCase& c = GetParam();
  write_config("mail", "alice");
  bool large = c.phase == Phase::reading || c.phase == Phase::writing;
  LargeMailbox big = large ? large_mailbox() : LargeMailbox{seed_mailbox(4), ""};
  put_file(box_, big.old_text);
  fs::path dot_lock = box_.string() + ".lock";
  TmuxSession tmux;
  if (c.phase == Phase::waiting_to_read) {
    put_file(dot_lock, "1\n");  // a live process: never broken
    ASSERT_TRUE(launch(tmux, "run"));
    ASSERT_TRUE(tmux.wait_to_show("Mail file busy")) << tmux.screen_text();
  } else if (c.phase == Phase::reading) {
    ASSERT_TRUE(launch(tmux, "run"));
    ASSERT_TRUE(tmux.wait_to_show("Reading mail in")) << tmux.screen_text();
  } else {
    ASSERT_TRUE(start(tmux, "run")) << tmux.screen_text();
  }
  if (c.mark) {
    tmux.keys("d");
    ASSERT_TRUE(tmux.wait_for([](const Screen& s) { return s[3].rfind(" D ", 0) == 0; }));
  }
  if (c.phase == Phase::waiting_to_write) {
    put_file(dot_lock, "1\n");
    tmux.keys("Q");
    ASSERT_TRUE(tmux.wait_to_show("Mail file busy")) << tmux.screen_text();
  }
  if (c.phase == Phase::writing) {
    tmux.keys("Q");
    ASSERT_TRUE(signal_during_write_back(tmux, c.signal));
  } else {
    ASSERT_EQ(::kill(pid("run"), c.signal), 0);
  }
  ASSERT_TRUE(tmux.wait_until_ended()) << tmux.screen_text();
  // A write-back under way is finished first: the mailbox is the new one,
  // whole. Anything else ends as eXit does, giving a change up.
  bool written = c.phase == Phase::writing;
  EXPECT_EQ(exit_code("run"), c.mark && !written ? 1 : 0);
  EXPECT_TRUE(slurp(box_) == (written ? big.new_text : big.old_text));
  if (c.phase == Phase::waiting_to_read || c.phase == Phase::waiting_to_write) {
    EXPECT_EQ(slurp(dot_lock), "1\n");  // the other program's lock is its own
    fs::remove(dot_lock);
  }
  EXPECT_TRUE(leftovers(home_).empty());
  EXPECT_TRUE(leftovers(home_ / "mail").empty());
  EXPECT_EQ(slurp(home_ / "run.stty-after"), slurp(home_ / "run.stty-before"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalEnd,
    ::testing::Values(
        SignalCase{"HupWhileIdle", SIGHUP, Phase::idle, true},
        SignalCase{"TermWhileIdle", SIGTERM, Phase::idle, true},
        SignalCase{"TermWithNothingChanged", SIGTERM, Phase::idle, false},
        SignalCase{"HupWhileWaitingForTheLock", SIGHUP, Phase::waiting_to_read, false},
        SignalCase{"TermWhileWaitingForTheLock", SIGTERM, Phase::waiting_to_read, false},
        SignalCase{"HupWhileReading", SIGHUP, Phase::reading, false},
        SignalCase{"TermWhileReading", SIGTERM, Phase::reading, false},
        SignalCase{"HupWhileTheWriteBackWaitsForTheLock", SIGHUP, Phase::waiting_to_write, true},
        SignalCase{"HupDuringTheWriteBack", SIGHUP, Phase::writing, true},
        SignalCase{"TermDuringTheWriteBack", SIGTERM, Phase::writing, true}),
    [](const auto& signal_case) { return std::string(signal_case.param.name); });

}  // namespace
