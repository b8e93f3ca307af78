// The built program in tmux saving messages into the incoming mailbox ("!")
// while other programs hold it or deliver to it, locking the standard way:
// the save waits for their locks, and no copy and no delivery is cut, glued
// to another or lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/busy_question.h"
#include "common/command_output.h"
#include "common/program_beside.h"
#include "common/scratch_dir.h"
#include "common/tmux_session.h"

namespace fs = std::filesystem;

namespace {

using Screen = std::vector<std::string>;

// A copy that takes many writes, in long lines that the agent, which reads
// the whole mailbox at every delivery, gets through fast.
constexpr int kPaddingLines = 100;
constexpr std::size_t kPaddingWidth = 10000;

// A large message whose body begins and ends with a line naming it, so that
// a delivery written into the middle of its copy shows.
std::string seed(int n) {
  std::string id = "m" + std::to_string(n);
  std::string text =
      "From seed@example.org Mon Jan  1 10:00:00 2024\nFrom: Seed <seed@example.org>\n"
      "Subject: " +
      id + "\n\nbody of " + id + "\n";
  const std::string padding(kPaddingWidth, 'x');
  for (int i = 0; i < kPaddingLines; ++i) text += std::to_string(i) + padding + "\n";
  return text + "body of " + id + "\n\n";
}

// Each message of the mbox as Python's mailbox module reads it: its subject,
// and "whole" when the first and last lines of its body both name it.
constexpr char kLister[] = R"(import mailbox, sys
for m in mailbox.mbox(sys.argv[1], create=False):
    lines = (m.get_payload(decode=True) or b"").decode("latin-1").strip().split("\n")
    want = "body of " + (m["subject"] or "")
    print(m["subject"], "whole" if lines[0] == want and lines[-1] == want else "broken")
)";

// Another program holding the mailbox until the stop file appears: Python's
// mailbox with its locks (kernel lock and dot-lock), or a bare kernel lock.
constexpr char kHolder[] = R"(import fcntl, mailbox, os, sys, time
box, how, ready, stop = sys.argv[1:5]
if how == "mailbox":
    mb = mailbox.mbox(box)
    mb.lock()
else:
    f = open(box, "rb+")
    fcntl.lockf(f, fcntl.LOCK_EX)
open(ready, "w").close()
while not os.path.exists(stop):
    time.sleep(0.01)
if how == "mailbox":
    mb.unlock()
)";

class SaveIntoTheMailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
    std::string path;
    command_output("command -v python3", path);
    if (path.empty()) GTEST_SKIP() << "python3 is needed";
    fs::create_directory(home_ / "mail");
    put_file(home_ / "list.py", kLister);
    // File order, so that the old messages keep the first rows whatever
    // arrives; a saved message stays, so its copies come on top of it.
    put_file(home_ / "morva.rc",
             "smtp mail\nhost example.org\nuucphost example\nuser alice\nfullname Alice Example\n"
             "queuedir spool\nsequence seqf\nSOH-ham \"From \"\nSOH-UUCP \"From \"\n"
             "ham-ext .txt\nuucp-ext .\nuucpcall /bin/false\nstart uucp\nbetterread 0\n"
             "sortby 0\nautodel 0\n");
  }

  // Puts the old mail in place and starts the reader on it.
  bool start(TmuxSession& tmux, int seeds) {
    std::string old_mail;
    for (int n = 1; n <= seeds; ++n) old_mail += seed(n);
    put_file(box_, old_mail);
    std::string h = shell_quoted(home_.string());
    return tmux.start("cd " + h + " && env MORVA=" + h + " HOME=" + h + " " +
                          shell_quoted(MORVA_BINARY) + "; echo $? > run.exit",
                      80, 25) &&
           wait_retrying(tmux, [](const Screen& s) { return TmuxSession::shows(s, "Command:"); });
  }

  // Subject to the states of its copies in the mailbox.
  std::map<std::string, std::vector<std::string>> messages() {
    std::string out;
    EXPECT_EQ(command_output("python3 " + shell_quoted((home_ / "list.py").string()) + " " +
                                 shell_quoted(box_.string()),
                             out),
              0);
    std::map<std::string, std::vector<std::string>> found;
    for (std::size_t at = 0; at < out.size();) {
      std::size_t end = out.find('\n', at);
      std::string line = out.substr(at, end - at);
      at = end + 1;
      std::size_t blank = line.find(' ');
      found[line.substr(0, blank)].push_back(line.substr(blank + 1));
    }
    return found;
  }

  // Highlights the message on the given row of the index (1 the first) and
  // asks to save it into the incoming mailbox.
  static bool save_row(TmuxSession& tmux, int row) {
    tmux.keys("Home");
    for (int i = 1; i < row; ++i) tmux.keys("Down");
    tmux.keys("s");
    if (!tmux.wait_to_show("Add message with header to")) return false;
    tmux.keys("C-u");
    tmux.text("!");
    tmux.keys("Enter");
    return true;
  }

  // Whether the save asked for has ended: the prompt gone, and the copy of
  // seed n behind the size the mailbox had before.
  std::function<bool(const Screen&)> saved(int n, std::uintmax_t before) {
    return [this, n, before](const Screen& s) {
      return !TmuxSession::shows(s, "Add message") && TmuxSession::shows(s, "Command:") &&
             fs::file_size(box_) >= before + seed(n).size();
    };
  }

  // Nothing of the program's own is left: working copies, lock files.
  void expect_nothing_left() {
    for (const fs::path& dir : {home_, home_ / "mail"}) {
      for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        EXPECT_FALSE(name.rfind("MORVA", 0) == 0 || name.ends_with(".lck") ||
                     name.ends_with(".lock"))
            << name << " left behind";
      }
    }
  }

  std::string python(const char* fixture) {
    return "python3 " + shell_quoted((fs::path(MORVA_FIXTURES) / "delivery" / fixture).string());
  }

  ScratchDir scratch_{"morva-save"};
  const fs::path& home_ = scratch_.path();
  fs::path box_ = home_ / "mail" / "alice";
};

TEST_F(SaveIntoTheMailbox, WaitsWhileAnotherProgramHoldsItsLocks) {
  put_file(home_ / "hold.py", kHolder);
  TmuxSession tmux;
  ASSERT_TRUE(start(tmux, 2)) << tmux.screen_text();
  // Python's mailbox holds the dot-lock too: the program waits for it, then
  // asks. Under a kernel lock alone it waits with its own dot-lock taken
  // (and asks too, should the wait run out first).
  fs::path own_dot_lock = box_.string() + ".lock";
  const struct {
    const char* how;
    std::function<bool(const Screen&)> waiting;
  } cases[] = {
      {"mailbox",
       [](const Screen& s) {
         return TmuxSession::shows(s, std::string("Save file ") + kBusyQuestion);
       }},
      {"kernel",
       [&](const Screen& s) {
         return fs::exists(own_dot_lock) || TmuxSession::shows(s, kBusyQuestion);
       }},
  };
  int copies = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    fs::path ready = home_ / "ready", stop = home_ / "release";
    fs::remove(ready);
    ProgramBeside holder("python3 " + shell_quoted((home_ / "hold.py").string()) + " " +
                             shell_quoted(box_.string()) + " " + c.how + " " +
                             shell_quoted(ready.string()) + " " + shell_quoted(stop.string()),
                         stop);
    ASSERT_TRUE(holder.running());
    ASSERT_TRUE(tmux.wait_for([&](const Screen&) { return fs::exists(ready); })) << holder.output();
    std::uintmax_t before = fs::file_size(box_);
    ASSERT_TRUE(save_row(tmux, 1)) << tmux.screen_text();
    // The save is under way, and has written nothing while the other holds on.
    ASSERT_TRUE(tmux.wait_for([&](const Screen& s) {
      return !TmuxSession::shows(s, "Add message") && c.waiting(s);
    })) << tmux.screen_text();
    EXPECT_EQ(fs::file_size(box_), before);
    EXPECT_EQ(holder.stop(), 0) << holder.output();
    ASSERT_TRUE(wait_retrying(tmux, saved(1, before))) << tmux.screen_text();
    ++copies;
    EXPECT_EQ(messages()["m1"], std::vector<std::string>(copies, "whole"));
    // The copy comes in as new mail at the next idle look, before the next
    // program takes hold.
    ASSERT_TRUE(tmux.wait_to_show("alice, " + std::to_string(1 + copies) + " messages"))
        << tmux.screen_text();
  }
  tmux.keys("Q");
  ASSERT_TRUE(tmux.wait_until_ended()) << tmux.screen_text();
  EXPECT_EQ(slurp(home_ / "run.exit"), "0\n");
  expect_nothing_left();
}

TEST_F(SaveIntoTheMailbox, EveryCopyAndEveryDeliveryIsThereOnceAndWhole) {
  // Rows 1-4 saved in turn, round after round, row 5 left, row 6 deleted.
  constexpr int kSeeds = 6, kSavedRows = 4, kRounds = 3, kDeletedRow = 6;
  fs::path log = home_ / "delivered.log", stop = home_ / "stop";
  TmuxSession tmux;
  ASSERT_TRUE(start(tmux, kSeeds)) << tmux.screen_text();
  ProgramBeside delivery(python("python_agent.py") + " " + shell_quoted(box_.string()) + " " +
                             shell_quoted(log.string()) + " " + shell_quoted(stop.string()) +
                             " 1000",
                         stop);
  ASSERT_TRUE(delivery.running());
  for (int round = 0; round < kRounds; ++round) {
    for (int n = 1; n <= kSavedRows; ++n) {
      SCOPED_TRACE("save of m" + std::to_string(n) + " in round " + std::to_string(round));
      std::uintmax_t before = fs::file_size(box_);
      ASSERT_TRUE(save_row(tmux, n)) << tmux.screen_text();
      ASSERT_TRUE(wait_retrying(tmux, saved(n, before))) << tmux.screen_text();
    }
  }
  // An old message deleted: the write-back at the end must keep the copies,
  // which arrived as new mail.
  tmux.keys("Home");
  for (int i = 1; i < kDeletedRow; ++i) tmux.keys("Down");
  tmux.keys("d");
  ASSERT_TRUE(tmux.wait_for([](const Screen& s) {
    for (const std::string& row : s) {
      if (row.rfind(" D ", 0) == 0) return true;
    }
    return false;
  })) << tmux.screen_text();
  tmux.keys("Q");
  ASSERT_TRUE(wait_retrying(tmux, [&](const Screen&) { return fs::exists(home_ / "run.exit"); }))
      << tmux.screen_text();
  EXPECT_EQ(slurp(home_ / "run.exit"), "0\n");
  EXPECT_EQ(delivery.stop(), 0) << delivery.output();

  std::set<std::string> delivered = line_set(slurp(log));
  EXPECT_FALSE(delivered.empty());
  std::map<std::string, std::vector<std::string>> found = messages();
  for (int n = 1; n <= kSeeds; ++n) {
    std::string id = "m" + std::to_string(n);
    std::size_t copies = n <= kSavedRows ? 1 + kRounds : n == kDeletedRow ? 0 : 1;
    EXPECT_EQ(found[id], std::vector<std::string>(copies, "whole")) << id;
    found.erase(id);
  }
  for (const std::string& id : delivered) {
    EXPECT_EQ(found[id], std::vector<std::string>{"whole"}) << id << " as delivered";
    found.erase(id);
  }
  for (const auto& [id, states] : found) ADD_FAILURE() << id << " from nowhere";
  expect_nothing_left();
}

}  // namespace
