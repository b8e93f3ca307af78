// The mailbox operations in the real program on a copy of the demo home in
// tmux: a message saved to a folder, the folder opened, and back again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "common/tmux_session.h"

namespace fs = std::filesystem;

namespace {

using Screen = std::vector<std::string>;

class OpsFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
    fs::copy(fs::path(MORVA_SOURCE_DIR) / "demo", home_, fs::copy_options::recursive);
    std::string h = home_.string();
    std::string command =
        "cd '" + h + "' && MORVA='" + h + "' HOME='" + h + "' '" + MORVA_BINARY + "'";
    ASSERT_TRUE(tmux_.start(command, 80, 25));
    ASSERT_TRUE(tmux_.wait_to_show("Command:")) << dump();
  }

  std::string dump() { return "\n" + tmux_.screen_text(); }

  // The keys (tmux names), then a wait for the text.
  void keys_then(const std::string& names, const std::string& text) {
    tmux_.keys(names);
    ASSERT_TRUE(tmux_.wait_to_show(text)) << "waiting for " << text << dump();
  }

  ScratchDir scratch_{"morva-ops-e2e"};
  fs::path home_ = scratch_.path() / "home";
  TmuxSession tmux_;
};

TEST_F(OpsFlow, SaveToAFolderOpenItAndGoBack) {
  keys_then("s", "Add message with header to");
  tmux_.keys("C-u");
  tmux_.text("=work");
  keys_then("Enter", "work created");
  fs::path folder = home_ / "mail" / "demo" / "work";
  ASSERT_TRUE(fs::exists(folder));
  std::string saved = slurp(folder);
  EXPECT_EQ(saved.rfind("From ", 0), 0u);

  keys_then("c", "Change to new mailbox:");
  EXPECT_TRUE(TmuxSession::shows(tmux_.screen(), "Enter * to see available Mailboxes"));
  tmux_.text("=work");
  // The saved message was marked deleted (autodel): the demo stays as it is.
  keys_then("Enter", "Save changed mailbox?");
  keys_then("n", "=work, 1 message");

  keys_then("c", "Change to new mailbox:");
  tmux_.text("!");
  tmux_.keys("Enter");
  ASSERT_TRUE(tmux_.wait_for([](const Screen& s) {
    // Back in the demo mailbox, read afresh: the deletion was not kept.
    return TmuxSession::shows(s, "Mailbox demo, ") && !TmuxSession::shows(s, "- changed") &&
           TmuxSession::shows(s, "Command:");
  })) << dump();
  tmux_.keys("X");
  EXPECT_TRUE(tmux_.wait_until_ended()) << dump();
}

// Keys typed ahead in one go reach the prompts and commands they were meant
// for; one that meets the question about the changes does not answer it.
TEST_F(OpsFlow, KeysTypedAheadReachTheNextPromptOrCommand) {
  // Save (autodel marks the message deleted), switch to the folder, and a "c"
  // typed ahead for the next switch.
  tmux_.text("s\x15=work\rc=work\rc");
  ASSERT_TRUE(tmux_.wait_to_show("Save changed mailbox?")) << dump();
  keys_then("y", "=work, 1 message");
  // Back and into the folder again, each switch typed before the last is done.
  tmux_.text("c!\rc=work\r");
  ASSERT_TRUE(tmux_.wait_for([](const Screen& s) {
    return TmuxSession::shows(s, "Folder =work, 1 message") && TmuxSession::shows(s, "Command:");
  })) << dump();
  tmux_.keys("X");
  EXPECT_TRUE(tmux_.wait_until_ended()) << dump();
  std::string demo = slurp(home_ / "mail" / "demo.txt");
  EXPECT_EQ(demo.find("Subject: Welcome to the demo mailbox"), std::string::npos);
}

}  // namespace
