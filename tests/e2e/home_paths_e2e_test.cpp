// The built program in tmux as a new user starts it: from a directory that
// takes no files (the working copy then lies in the private directory), and
// on a spool like /var/mail in UUCP mode without an extension, whose folders
// can only live in folderdir.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "common/scratch_dir.h"
#include "common/tmux_session.h"

namespace fs = std::filesystem;

namespace {

std::string message(int n) {
  std::string id = std::to_string(n);
  return "From seed" + id + "@example.org Mon Jan  1 10:00:00 2024\nFrom: Seed <seed" + id +
         "@example.org>\nSubject: m" + id + "\n\nbody of m" + id + "\n\n";
}

// Names of the program's working copies in dir.
std::vector<std::string> working_copies(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("MORVA")) names.push_back(name);
  }
  return names;
}

class HomePathsFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
    // The README's recipe for /var/mail, on a scratch spool.
    put_file(home_ / "morva.rc",
             "start uucp\nuucp-ext .\nsmtp ~/spool\nuser alice\nhost example.org\n"
             "uucphost example\nfullname Alice Example\nqueuedir ~/queue\nsequence seqf\n"
             "uucpcall /bin/false\nSOH-UUCP \"From \"\nSOH-ham \"From \"\nham-ext .txt\n"
             "autodel 0\n");
    fs::create_directory(home_ / "spool");
    put_file(home_ / "spool" / "alice", message(1) + message(2));
    fs::create_directory(home_ / "run");
    fs::create_directory(home_ / "readonly");
  }

  // Runs the reader from dir as a user without privileges: as nobody when
  // the tests run as root, who may write into any directory. Waits for its
  // prompt.
  bool start(const fs::path& dir) {
    std::string h = home_.string();
    std::string prefix;
    fs::permissions(home_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home_ / "run", fs::perms::owner_all);
    // The build tree may lie where nobody cannot enter (a home of mode 0700):
    // the user runs a copy that lies in the scratch home, which anyone may enter.
    fs::path program = home_ / "morva";
    if (!fs::exists(program)) fs::copy_file(MORVA_BINARY, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    if (::geteuid() == 0) {
      std::string out;
      if (command_output("chown -R nobody:nogroup " + shell_quoted(h), out) != 0) return false;
      prefix = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    }
    fs::permissions(home_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    std::string command =
        "cd " + shell_quoted(dir.string()) + " && " + prefix + "env MORVA=" + shell_quoted(h) +
        " HOME=" + shell_quoted(h) + " XDG_RUNTIME_DIR=" + shell_quoted(h + "/run") + " " +
        shell_quoted(program.string()) + "; echo $? > " + shell_quoted(h + "/exit-code");
    return tmux_.start(command, 80, 25) && tmux_.wait_to_show("Command:", 20000);
  }

  bool quit() {
    tmux_.keys("Q");
    return tmux_.wait_until_ended();
  }
  int exit_code() { return std::stoi(slurp(home_ / "exit-code")); }

  ScratchDir scratch_{"morva-e2e-home"};
  const fs::path& home_ = scratch_.path();
  TmuxSession tmux_;
};

TEST_F(HomePathsFlow, AStartInAReadOnlyDirectoryWorksInThePrivateDirectory) {
  ASSERT_TRUE(start(home_ / "readonly")) << tmux_.screen_text();
  EXPECT_TRUE(tmux_.wait_to_show("Mailbox alice, 2 messages")) << tmux_.screen_text();
  const fs::path own = home_ / "run" / "morva";
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(own)));
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
  std::vector<std::string> copies = working_copies(own);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(fs::status(own / copies[0]).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_empty(home_ / "readonly"));

  ASSERT_TRUE(quit()) << tmux_.screen_text();
  EXPECT_EQ(exit_code(), 0);
  EXPECT_TRUE(working_copies(own).empty());
}

TEST_F(HomePathsFlow, FoldersOfASpoolMailboxLiveInFolderdir) {
  append_file(home_ / "morva.rc", "folderdir ~/Mail\n");
  ASSERT_TRUE(start(home_)) << tmux_.screen_text();
  tmux_.keys("s");
  ASSERT_TRUE(tmux_.wait_to_show("Add message with header to")) << tmux_.screen_text();
  tmux_.keys("C-u");
  tmux_.text("=work");
  tmux_.keys("Enter");
  const fs::path work = home_ / "Mail" / "work";
  ASSERT_TRUE(tmux_.wait_to_show(work.string() + " created")) << tmux_.screen_text();
  EXPECT_EQ(fs::status(home_ / "Mail").permissions(), fs::perms::owner_all);

  tmux_.keys("c");
  ASSERT_TRUE(tmux_.wait_to_show("Change to new mailbox:")) << tmux_.screen_text();
  tmux_.text("=work");
  tmux_.keys("Enter");
  // The saved message counts as read: a change of the mailbox left behind.
  ASSERT_TRUE(tmux_.wait_to_show("Save changed mailbox?")) << tmux_.screen_text();
  tmux_.keys("n");
  ASSERT_TRUE(tmux_.wait_to_show("Folder =work, 1 message")) << tmux_.screen_text();
  EXPECT_TRUE(tmux_.wait_to_show("m1")) << tmux_.screen_text();
  ASSERT_TRUE(quit()) << tmux_.screen_text();
  EXPECT_EQ(exit_code(), 0);
  std::string saved = slurp(work);
  EXPECT_NE(saved.find("Subject: m1\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("body of m1\n"), std::string::npos) << saved;
}

}  // namespace
