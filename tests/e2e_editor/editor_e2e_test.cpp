// The built-in editor in a real terminal: the driver runs it on a file in
// tmux at 80x25, keys are typed with send-keys, the screen is read back with
// capture-pane, and the file is compared once the editor has ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "common/tmux_session.h"

namespace {

class EditorInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  }

  std::string screen() { return tmux_.screen_text(); }

  ScratchDir dir_{"editor-e2e"};
  TmuxSession tmux_;
};

TEST_F(EditorInTmux, TextTypedIntoAFileIsWrappedShownAndSaved) {
  std::string path = (dir_.path() / "msg.txt").string();
  // The empty line ends the greeting's paragraph: text typed below it is
  // not pulled up into the greeting.
  put_file(path, "Dear Ann,\n\n\n");
  std::string command =
      std::string(EDITOR_DRIVER) + " " + path + " 'To: ann@example.org Subject: meeting'";
  ASSERT_TRUE(tmux_.start(command, 80, 25, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}));
  ASSERT_TRUE(tmux_.wait_to_show("To: ann@example.org Subject: meeting")) << screen();

  tmux_.keys("Down Down");
  tmux_.text(
      "The meeting is moved to Friday at ten, in the small room next to the kitchen "
      "upstairs.");
  ASSERT_TRUE(tmux_.wait_to_show("the kitchen upstairs.")) << screen();
  std::vector<std::string> rows = tmux_.screen();
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[0],
            "   4/ 22      To: ann@example.org Subject: meeting" + std::string(25, ' ') + "W *");
  EXPECT_EQ(rows[2], "Dear Ann,");
  EXPECT_EQ(rows[3], "");
  EXPECT_EQ(rows[4], "The meeting is moved to Friday at ten, in the small room next to");
  EXPECT_EQ(rows[5], "the kitchen upstairs.");

  tmux_.keys("F1");
  ASSERT_TRUE(tmux_.wait_to_show("This editor uses the following commands:")) << screen();
  tmux_.keys("Escape");
  ASSERT_TRUE(tmux_.wait_to_show("the kitchen upstairs.")) << screen();

  tmux_.keys("M-q");
  ASSERT_TRUE(tmux_.wait_until_ended()) << screen();
  EXPECT_EQ(slurp(path),
            "Dear Ann,\r\n"
            "\r\n"
            "The meeting is moved to Friday at ten, in the small room next to \r\n"
            "the kitchen upstairs.\r\n");
}

}  // namespace
