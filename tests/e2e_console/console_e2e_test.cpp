// The console in a real terminal: the driver runs in tmux at 80x25, keys are
// typed with send-keys and the screen is read back with capture-pane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tmux_session.h"

namespace {

// Each test runs the driver in one mode, given as its first argument, inside its own tmux session:
// it starts the driver, polls until an expected text is on the screen, then compares a capture and
// sends the next key. The session belongs to the fixture, so its tmux server is killed when the
// test ends, whatever the driver is doing then.
class ConsoleInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  }

  // environment: more variables for the driver (such as another TERM).
  void start(const std::string& mode, int columns = 80, int rows = 25,
             const std::vector<std::string>& environment = {}) {
    std::vector<std::string> words = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    words.insert(words.end(), environment.begin(), environment.end());
    // The sleep keeps the session alive for five seconds after the driver exits, so that its last
    // screen can still be captured.
    std::string command = std::string(CONSOLE_DRIVER) + " " + mode + "; sleep 5";
    ASSERT_TRUE(tmux_.start(command, columns, rows, words)) << command;
  }

  void keys(const std::string& names) { tmux_.keys(names); }

  std::string screen(bool colours = false) { return tmux_.screen_text(colours); }

  // Waits (boundedly) until the screen holds `text`; returns the last screen.
  std::string wait_for(const std::string& text) {
    // The result of the wait is dropped, so a timeout is no failure here: callers must look for
    // the text in what is returned. That is a fresh capture, taken after the one that ended the
    // wait.
    tmux_.wait_to_show(text);
    return screen();
  }

  TmuxSession tmux_;
};

TEST_F(ConsoleInTmux, TypedKeysArriveAsTheirKeyCodes) {
  start("keys");
  ASSERT_NE(wait_for("Type keys").find("Type keys"), std::string::npos) << screen();
  struct Typed {
    const char* keys;
    const char* shown;
  };
  // No two neighbouring entries share a code, so a wait cannot be met by the line the key before
  // it left on the screen. A plain letter comes as its character code: x is 0x0078.
  const Typed typed[] = {
      {"Up", "last key: 0x1148"},   {"C-Left", "last key: 0x1573"}, {"M-x", "last key: 0x092D"},
      {"F1", "last key: 0x013B"},   {"Escape", "last key: 0x001B"}, {"BSpace", "last key: 0x010E"},
      {"Home", "last key: 0x1147"}, {"Tab", "last key: 0x010F"},    {"BTab", "last key: 0x030F"},
      {"x", "last key: 0x0078"},
  };
  for (const Typed& t : typed) {
    keys(t.keys);
    std::string shown = wait_for(t.shown);
    EXPECT_NE(shown.find(t.shown), std::string::npos) << t.keys << "\n" << shown;
  }
  keys("F10");
}

TEST_F(ConsoleInTmux, HelpPageShowsItsTableWithHighlightedKeys) {
  start("help");
  std::string shown = wait_for("Hit return or ESC to continue");
  ASSERT_NE(shown.find("Hit return or ESC to continue"), std::string::npos) << shown;
  EXPECT_NE(shown.find("         The following commands are available at the 'Command:' prompt:\n"),
            std::string::npos)
      << shown;
  // The leading newline in the pattern pins this line to the left edge of the screen.
  EXPECT_NE(shown.find("\nSP/CR  read message        TAB read next unread        A  edit Aliases"),
            std::string::npos);
  EXPECT_NE(shown.find("\u2190  show longer subjects"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Use \u2191\u2193, PgUp"), std::string::npos) << shown;

  // Title rows are blue on light grey; the keys bright white on light grey.
  std::string coloured = screen(true);
  std::size_t title_row = coloured.find("read message");
  ASSERT_NE(title_row, std::string::npos) << coloured;
  std::size_t line_start = coloured.rfind('\n', title_row);
  // The length is counted from the newline before the row, so the piece takes in the newline that
  // ends it: with newlines at 10 and 50 it covers 11 to 50. On the first row rfind gives npos, and
  // npos + 1 wraps to 0, the start of the text.
  std::string line = coloured.substr(line_start + 1, coloured.find('\n', title_row) - line_start);
  EXPECT_NE(line.find("\x1b[97mSP\x1b[34m/\x1b[97mCR"), std::string::npos) << line;
  // A capture names a colour only where it changes, so the background is looked for in the whole
  // screen and not in this row.
  EXPECT_NE(coloured.find("\x1b[47m"), std::string::npos) << coloured;
  keys("Enter");
}

TEST_F(ConsoleInTmux, HelpPageOnAnEightColourTerminalStillHasItsColours) {
  start("help", 80, 25, {"TERM=xterm"});
  std::string shown = wait_for("Hit return or ESC to continue");
  ASSERT_NE(shown.find("Hit return or ESC to continue"), std::string::npos) << shown;
  std::string coloured = screen(true);
  // Bright white is bold white there; the rows stay blue on light grey.
  EXPECT_NE(coloured.find("\x1b[1m\x1b[37mSP"), std::string::npos) << coloured;
  // Leaving bold resets all attributes in the capture, so the background is named again before the
  // slash. With true bright white only the foreground changes there.
  EXPECT_NE(coloured.find("\x1b[34m\x1b[47m/"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[42mHit return or ESC to continue"), std::string::npos) << coloured;
  keys("Enter");
}

TEST_F(ConsoleInTmux, AboutPageShowsTheVersionAndTheMemoryLeft) {
  start("about");
  std::string shown = wait_for("Hit return or ESC to continue");
  std::vector<std::string> rows = tmux_.screen();
  // Blank rows count too, so this is the full height of the terminal; it also guards the fixed row
  // numbers used below.
  ASSERT_EQ(rows.size(), 25u) << shown;
  EXPECT_EQ(rows[1], "  Morva 0.2.1-L") << shown;
  EXPECT_EQ(rows[22].rfind("Memory left: ", 0), 0u) << shown;
  // The number itself is left open: only the words before it and the six characters of " bytes" at
  // the end are compared.
  EXPECT_EQ(rows[22].substr(rows[22].size() - 6), " bytes") << shown;
  EXPECT_EQ(rows[24], "Hit return or ESC to continue") << shown;
  // Black on light grey, the prompt bright white on green.
  std::string coloured = screen(true);
  // The colours stand before the newline because they are already set on the row above and carry
  // over to this one.
  EXPECT_NE(coloured.find("\x1b[30m\x1b[47m\n  Morva 0.2.1-L"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[97m\x1b[42mHit return"), std::string::npos) << coloured;
  keys("Enter");
}

TEST_F(ConsoleInTmux, BoxesAreDrawnWithTheCodePageGlyphsAndColours) {
  start("box");
  std::string shown = wait_for("Press a key to continue");
  // Control bytes in cells (Esc, bell, carriage return, the 8-bit CSI) show as
  // their glyphs and never act on the terminal.
  EXPECT_NE(
      shown.find("arrows \u2191\u2193\u2192\u2190 smile \u263A bell \u2022 cr \u266A csi \u00A2"),
      std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\u250C\u2500[ Error! ]\u2500"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\u2502Something went wrong"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\u2514\u2500\u2500"), std::string::npos) << shown;
  std::string coloured = screen(true);
  // Bright white on red.
  EXPECT_NE(coloured.find("\x1b[97m\x1b[41m\u250C"), std::string::npos) << coloured;
  keys("Enter");
}

TEST_F(ConsoleInTmux, AChildsOutputStaysUntilTheScreenIsRedrawn) {
  start("shell");
  std::string shown = wait_for("Hit return or ESC to continue");
  EXPECT_NE(shown.find("output-of-the-child"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("before the child"), std::string::npos) << shown;  // cleared for it
  // A clear-screen sequence and a bell show as text: Esc as the left arrow, "[2J" as it is, the
  // bell as a bullet. Had they acted on the terminal, these characters would not be there.
  EXPECT_NE(shown.find("\u2190[2J\u2022 kept"), std::string::npos) << shown;
  keys("Enter");
  // This waits for "Again." because the first prompt may still be on the screen and would end a
  // wait for the shared words at once.
  shown = wait_for("Again. Hit return");
  EXPECT_NE(shown.find("screen taken back"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("output-of-the-child"), std::string::npos) << shown;
  keys("Enter");
}

TEST_F(ConsoleInTmux, ATerminalBelowEightyByTwentyFourShowsANoticeUntilItGrows) {
  start("keys", 60, 20);
  std::string shown = wait_for("Make it larger to go on");
  EXPECT_NE(shown.find("at least 80 columns and 24 rows"), std::string::npos) << shown;
  EXPECT_NE(shown.find("has 60 x 20"), std::string::npos) << shown;
  keys("x");  // dropped: nothing reads it while the notice stands
  // Exactly the smallest size the notice accepts, so the limits themselves are tested as large
  // enough.
  tmux_.resize(80, 24);
  shown = wait_for("Type keys");
  // Had the x been kept until the screen grew, it could show here as a last key; the y below
  // proves that keys are read again.
  EXPECT_EQ(shown.find("last key"), std::string::npos) << shown;
  keys("y");
  shown = wait_for("last key: 0x0079");
  EXPECT_NE(shown.find("last key: 0x0079"), std::string::npos) << shown;
  keys("F10");
}

TEST_F(ConsoleInTmux, AResizeComesAsItsKeyWithTheScreenAtTheNewSize) {
  start("keys", 80, 24);
  ASSERT_NE(wait_for("Type keys").find("Type keys"), std::string::npos) << screen();
  tmux_.resize(100, 30);
  std::string shown = wait_for("last key: 0x01FF");
  EXPECT_NE(shown.find("last key: 0x01FF"), std::string::npos) << shown;
  // Only the width is too small now; 30 rows would do. One short side is enough to bring the
  // notice back.
  tmux_.resize(50, 30);
  ASSERT_NE(wait_for("this terminal has 50 x 30.").find("Make it larger to go on"),
            std::string::npos)
      << screen();
  tmux_.resize(90, 26);
  ASSERT_TRUE(tmux_.wait_to_show("Type keys")) << screen();
  std::vector<std::string> rows = tmux_.screen();
  ASSERT_EQ(rows.size(), 26u);
  // The driver drew its title centred on 80 columns; the grid kept it in place.
  EXPECT_EQ(rows[0].find("Type keys"), 30u) << screen();
  keys("F10");
}

TEST_F(ConsoleInTmux, ATerminalThatCannotMoveItsCursorIsRefused) {
  // Started without the helper because the exit status is wanted: echo comes straight after the
  // driver, so $? is the driver's own. Once "exit=" shows, the driver has ended and its message
  // has been written.
  std::string command = std::string(CONSOLE_DRIVER) + " keys; echo exit=$?; sleep 5";
  ASSERT_TRUE(tmux_.start(command, 80, 24, {"TERM=dumb"}));
  std::string shown = wait_for("exit=");
  EXPECT_NE(shown.find("The terminal TERM=dumb cannot move its cursor"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("exit=1"), std::string::npos) << shown;
}

}  // namespace
