// The built-in editor in a real terminal, in tmux at 80x25: run by the driver
// on a file, and run by the program itself on a new message from the index,
// which is then sent. Keys are typed with send-keys, the screen is read back
// with capture-pane, and the files are compared afterwards.
#include <gtest/gtest.h>

#include <filesystem>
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

// Text typed beyond ASCII on a UTF-8 terminal is kept as typed and wrapped by
// columns: the Cyrillic line, two bytes a letter, fills the margin as English
// does, and a wide character takes two columns.
TEST_F(EditorInTmux, TextBeyondAsciiIsKeptAsTypedAndWrappedByColumns) {
  std::string path = (dir_.path() / "msg.txt").string();
  put_file(path, "Dear Ann,\n\n\n");
  std::string command =
      std::string(EDITOR_DRIVER) + " " + path + " 'To: ann@example.org Subject: встреча'";
  ASSERT_TRUE(tmux_.start(command, 80, 25, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}));
  ASSERT_TRUE(tmux_.wait_to_show("To: ann@example.org Subject: встреча")) << screen();

  const std::string first = "Встреча переносится на пятницу в десять, в маленькой комнате";
  const std::string second = "рядом с кухней наверху. 会議";
  tmux_.keys("Down Down");
  tmux_.text(first + " " + second);
  ASSERT_TRUE(tmux_.wait_to_show("наверху. 会議")) << screen();
  std::vector<std::string> rows = tmux_.screen();
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[0].substr(0, 8), "   4/ 29") << screen();
  EXPECT_EQ(rows[4], first) << screen();
  EXPECT_EQ(rows[5], second) << screen();

  tmux_.keys("M-q");
  ASSERT_TRUE(tmux_.wait_until_ended()) << screen();
  EXPECT_EQ(slurp(path), "Dear Ann,\r\n\r\n" + first + " \r\n" + second + "\r\n");
}

TEST_F(EditorInTmux, MessageWrittenInTheEditorFromTheIndexIsSent) {
  namespace fs = std::filesystem;
  fs::path home = dir_.path() / "home";
  fs::copy(fs::path(MORVA_FIXTURES) / "core_home", home, fs::copy_options::recursive);
  fs::create_directory(home / "mail");
  fs::create_directory(home / "spool");
  put_file(home / "mail" / "alice.txt", "");
  append_file(home / "morva.rc", "edit builtin+\n");
  std::string h = home.string();
  ASSERT_TRUE(
      tmux_.start("cd '" + h + "' && MORVA='" + h + "' HOME='" + h + "' '" + MORVA_BINARY + "'", 80,
                  25, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}));
  auto step = [&](const std::string& keys, const std::string& then) {
    tmux_.keys(keys);
    ASSERT_TRUE(tmux_.wait_to_show(then)) << "waiting for: " << then << "\n" << screen();
  };
  ASSERT_TRUE(tmux_.wait_to_show("Command:")) << screen();
  step("m", "Mail To:");
  tmux_.text("carol@far.org");
  step("Enter", "Cc:");
  step("Enter", "Subject:");
  tmux_.text("Notes");
  step("Enter", "Enter s to send, e to edit or a to abandon the message:");
  step("e", "To: carol@far.org Subject: Notes");
  // The last line is the empty one that ends the header lines: a new line
  // after it starts the body.
  tmux_.keys("C-PgDn Enter");
  tmux_.text(
      "The notes of the meeting are in the shared folder now, with the plans for "
      "next year.");
  ASSERT_TRUE(tmux_.wait_to_show("next year.")) << screen();
  step("M-q", "Enter s to send, e to edit or a to abandon the message:");
  step("s", "Message done");
  std::string text = slurp(home / "spool" / "1.txt");
  EXPECT_NE(text.find("Subject: Notes\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\nThe notes of the meeting are in the shared folder now, with the \r\n"
                      "plans for next year.\r\n"),
            std::string::npos)
      << text;
}

}  // namespace
