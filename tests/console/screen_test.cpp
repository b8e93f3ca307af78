/*
 * Checks the console's drawing, cursor, window, colour and child-program calls against the
 * headless screen. A test draws through the console functions, then compares the text rows, the
 * attribute rows turned into letters by kLegend, or the fields of console_state. That state and
 * the cursor are shared by all the calls, so steps within a test often build on the ones before.
 * Rows and columns passed to the console count from 1, while the vectors read back count from 0.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/scratch_dir.h"
#include "console/console.h"
#include "console_fixture.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "screen_rows.h"

using namespace morva;

using screen_rows::row;

namespace {

using ScreenTest = ConsoleTest;

// An underscore stands for 0x07, the attribute of cells that nothing has drawn on, so it serves as
// the fill in expected rows where only the text was written.
const std::map<std::uint8_t, char> kLegend = {{0x70, '.'}, {0x7F, 'H'}, {0x4F, 'M'},
                                              {0x71, 'T'}, {0x07, '_'}, {0x1E, 'x'}};

// The byte 0x02 switches the highlight on and off and takes no cell: the first text fills three
// cells, with only the y in 0x7F.
TEST_F(ScreenTest, MarkedTextHighlightsBetweenTheMarks) {
  put_marked_text(3, 2, 0x70, "x\x02y\x02z");
  // The literal is split because a hex escape takes in every hex digit after it, and b and c are
  // hex digits.
  put_marked_text(3, 3, 0x70,
                  "a\x02"
                  "bc");  // unbalanced: the rest stays highlighted
  EXPECT_EQ(headless_text_rows()[1], row({{3, "xyz"}}));
  std::vector<std::string> attrs = attr_rows(headless_screen(), kLegend);
  EXPECT_EQ(attrs[1], row({{3, ".H."}}, 80, '_'));
  EXPECT_EQ(attrs[2], row({{3, ".HH"}}, 80, '_'));
}

TEST_F(ScreenTest, MarkedTextLeavesTheCursorWhereItWas) {
  goto_abs(10, 10);
  put_marked_text(1, 1, 0x70, "text");
  EXPECT_EQ(con_wherex(), 10);
  EXPECT_EQ(con_wherey(), 10);
}

TEST_F(ScreenTest, CentredTextCountsOnlyVisibleCharacters) {
  // Four visible characters leave (80 - 4) / 2 = 38 columns before them, so the text begins at
  // column 39. Counting the two marks as well would put it at 38. The blanks on both sides take
  // the attribute passed in, 0x71.
  put_centred(5, 0x71,
              "\x02"
              "ab"
              "\x02"
              "cd");
  EXPECT_EQ(headless_text_rows()[4], row({{39, "abcd"}}));
  EXPECT_EQ(attr_rows(headless_screen(), kLegend)[4], row({{39, "HH"}}, 80, 'T'));
  std::string wide(90, 'w');
  // The 90 characters are not cut: 80 fill row 6 and the other 10 run on into row 7.
  put_centred(6, 0x4F, wide.c_str());  // wider than the screen: from column 1
  EXPECT_EQ(headless_text_rows()[5], std::string(80, 'w'));
  EXPECT_EQ(headless_text_rows()[6], row({{1, std::string(10, 'w')}}));
  put_centred(8, 0x4F, "");  // a row blanked in attr_normal
  EXPECT_EQ(attr_rows(headless_screen(), kLegend)[7], std::string(80, '.'));
}

// On 25 rows this is row 24. Five characters leave 37 whole columns on the left, and only the text
// takes the message attribute; the rest of the row is in the normal one.
TEST_F(ScreenTest, MessageLineIsTheSecondToLastRow) {
  put_message_line("Hello");
  EXPECT_EQ(headless_text_rows()[23], row({{38, "Hello"}}));
  EXPECT_EQ(attr_rows(headless_screen(), kLegend)[23], row({{38, "MMMMM"}}, 80, '.'));
}

TEST_F(ScreenTest, RepeatCharStopsAt255) {
  EXPECT_EQ(std::string(repeat_char(300, ' ')), std::string(255, ' '));
  EXPECT_EQ(std::string(repeat_char(3, '-')), "---");
  EXPECT_EQ(std::string(repeat_char(-1, '-')), "");
}

TEST_F(ScreenTest, GotoAbsOutsideTheWindowLeavesTheCursor) {
  // The window now begins at row 4. goto_abs takes screen rows while con_wherey counts from the
  // window's top, so row 10 reads back as 10 - 3 = 7. Row 2 lies above the window, and that move
  // is ignored.
  window_below(3);
  goto_abs(5, 10);
  EXPECT_EQ(con_wherex(), 5);
  EXPECT_EQ(con_wherey(), 7);  // row 10 is the window's seventh
  goto_abs(5, 2);
  EXPECT_EQ(con_wherey(), 7);
  window_below(25);  // no such row: nothing changes
  EXPECT_EQ(console_state.screen.win_top, 4);
}

TEST_F(ScreenTest, ScrollWindowZeroBlanksTheWindowInItsAttribute) {
  put_marked_text(1, 1, 0x70, "top");
  put_marked_text(1, 5, 0x70, "inside");
  window_below(3);
  // The current attribute, not attr_normal, is what the blanked cells take. Row 3, just above the
  // window, must keep its 0x07.
  con_textattr(0x1E);
  scroll_window(0);
  EXPECT_EQ(headless_text_rows()[0], row({{1, "top"}}));
  EXPECT_EQ(headless_text_rows()[4], row({}));
  EXPECT_EQ(attr_rows(headless_screen(), kLegend)[4], std::string(80, 'x'));
  EXPECT_EQ(attr_rows(headless_screen(), kLegend)[2], row({}, 80, '_'));
}

// With the cursor at column 4 of row 23, columns 1 to 3 of that row survive and the clearing
// begins at the cursor's own cell.
TEST_F(ScreenTest, ClearToEndOfScreenKeepsWhatIsBeforeTheCursor) {
  for (int r = 1; r <= 25; ++r) put_marked_text(1, r, 0x70, "0123456789");
  goto_abs(4, 23);
  clear_to_end_of_screen();
  std::vector<std::string> rows = headless_text_rows();
  EXPECT_EQ(rows[21], row({{1, "0123456789"}}));
  EXPECT_EQ(rows[22], row({{1, "012"}}));
  EXPECT_EQ(rows[23], row({}));
  EXPECT_EQ(rows[24], row({}));
  EXPECT_EQ(con_wherex(), 4);
  EXPECT_EQ(con_wherey(), 23);
}

// Without a menu the index gets the screen's rows less 8 (25 gives 17, 50 gives 42); with the four
// menu lines it gets 25 - 13 = 12. A height of -1 counts as no menu, and the 4 set before it is
// not kept.
TEST_F(ScreenTest, IndexHeightDependsOnTheMenu) {
  set_index_height(0);
  EXPECT_EQ(console_state.index_height, 17);
  set_index_height(4);
  EXPECT_EQ(console_state.index_height, 12);
  headless_start(80, 50);
  set_index_height(-1);
  EXPECT_EQ(console_state.index_height, 42);
}

TEST_F(ScreenTest, ColourSettingsAndTheColourToggle) {
  struct Expected {
    std::uint16_t normal, highlight, prompt, shell, message, title, marker;
  };
  // Reads the state afresh at each call, so one lambda serves after every change.
  auto attrs = [] {
    const ConsoleState& s = console_state;
    return std::vector<int>{s.attr_normal,  s.attr_highlight, s.attr_prompt, s.attr_shell,
                            s.attr_message, s.attr_title,     s.attr_marker};
  };
  // Three values set normal, highlight and prompt; the other four attributes stay at their start
  // values.
  const std::uint8_t three[] = {0x17, 0x1F, 0x30};
  set_colors(three, 3);
  EXPECT_EQ(attrs(), (std::vector<int>{0x17, 0x1F, 0x30, 0x07, 0x4F, 0x71, 0x4F}));
  const std::uint8_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  set_colors(seven, 7);
  EXPECT_EQ(attrs(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // The shell and title values 4 and 6 come from the seven set just above, so they show that
  // neither toggle touches those two, while the marker changes along with the message colour.
  EXPECT_EQ(set_default_colours(0), 0);  // monochrome keeps the shell and title colours
  EXPECT_EQ(attrs(), (std::vector<int>{0x07, 0x0F, 0x70, 4, 0x70, 6, 0x70}));
  EXPECT_EQ(set_default_colours(1), 1);
  EXPECT_EQ(attrs(), (std::vector<int>{0x70, 0x7F, 0x2F, 4, 0x4F, 6, 0x4F}));
}

// With terminal colours, the display draws whatever the roles are now on
// the terminal's own colours: after the start, the colour toggle and the
// setting `colors`.
TEST_F(ScreenTest, TerminalColoursFollowTheNormalAndHighlightAttributes) {
  constexpr int D = TERMINAL_DEFAULT;
  // The flag is set before screen_init, which puts it into effect; the later colour calls need no
  // second init.
  console_state.terminal_colours = true;
  screen_init();
  EXPECT_EQ(con_cell_colours(0x70), (CellColours{D, D, false}));
  EXPECT_EQ(con_cell_colours(0x7F), (CellColours{D, D, true}));
  set_default_colours(0);
  EXPECT_EQ(con_cell_colours(0x07), (CellColours{D, D, false}));
  // In monochrome 0x70 is no longer the normal attribute, so it is split into real colours again:
  // foreground 0 on background 7.
  EXPECT_EQ(con_cell_colours(0x70), (CellColours{0, 7, false}));
  const std::uint8_t three[] = {0x17, 0x1E, 0x30};
  set_colors(three, 3);
  EXPECT_EQ(con_cell_colours(0x17), (CellColours{D, D, false}));
  EXPECT_EQ(con_cell_colours(0x1E), (CellColours{D, D, true}));
  EXPECT_EQ(con_cell_colours(0x07), (CellColours{7, 0, false}));
}

TEST_F(ScreenTest, BoxCharactersAfterAShortValueAreNul) {
  set_boxchars("ab");
  EXPECT_EQ(console_state.boxchars[0], 'a');
  EXPECT_EQ(console_state.boxchars[1], 'b');
  for (int i = 2; i < 12; ++i) EXPECT_EQ(console_state.boxchars[i], 0) << i;
}

// The insert and overwrite shapes are remembered apart from hiding: cursor_hide sets the start
// line to 0x20, and cursor_show brings back whichever shape was chosen last.
TEST_F(ScreenTest, CursorShapesAreFilledInAtStartAndSwitched) {
  EXPECT_EQ(console_state.shape_overwrite.start, console_state.shape_startup.start);
  EXPECT_EQ(console_state.shape_insert.start, 0);
  EXPECT_EQ(console_state.shape_insert.end, 12);
  cursor_insert();
  EXPECT_EQ(con_cursor_start(), 0);
  EXPECT_EQ(con_cursor_end(), 12);
  cursor_hide();
  EXPECT_EQ(con_cursor_start(), 0x20);
  cursor_show();
  EXPECT_EQ(con_cursor_end(), 12);  // the insert shape is still the current one
  cursor_restore();
  EXPECT_EQ(con_cursor_start(), console_state.shape_startup.start);

  // The first screen_init has already filled the shapes in, so the state is reset first. The
  // settings' shapes must then be given before screen_init, as at a real start: 3 to 4 for
  // overwrite, 1 to 7 for insert.
  reset_console_state();
  set_cursor_shapes(3, 4, 1, 7);
  screen_init();  // shapes given by the settings are kept
  cursor_overwrite();
  EXPECT_EQ(con_cursor_start(), 3);
  cursor_insert();
  EXPECT_EQ(con_cursor_end(), 7);
}

// The low four bits are the foreground: 0x0C written over 0x1E gives 0x1C. Afterwards
// put_in_colour restores only the normal foreground, leaving 0x10, whereas put_in_attr leaves the
// whole normal attribute, 0x70.
TEST_F(ScreenTest, PutInColourChangesOnlyTheForeground) {
  con_textattr(0x1E);
  put_in_colour(0x0C, "r");
  EXPECT_EQ(con_cell(1, 1), (Cell{'r', 0x1C}));
  EXPECT_EQ(con_attr(), 0x10);  // attr_normal's foreground (0) on the background kept
  put_in_attr(0x4F, "m");
  EXPECT_EQ(con_cell(2, 1), (Cell{'m', 0x4F}));
  EXPECT_EQ(con_attr(), 0x70);
}

class RunWithScreenTest : public ScreenTest {
 protected:
  // start_dir is set after the base SetUp, whose reset of the program state would otherwise undo
  // it.
  void SetUp() override {
    ScreenTest::SetUp();
    std::filesystem::create_directories(dir_ / "elsewhere");
    console_state.start_dir = dir_.string();
  }
  // Must stay declared before dir_, which refers to the path inside it and is initialised right
  // after it.
  ScratchDir scratch_{"morva-console-run"};
  const std::filesystem::path& dir_ = scratch_.path();
};

TEST_F(RunWithScreenTest, HandsTheTerminalOverAndTakesTheScreenBack) {
  put_marked_text(1, 1, 0x70, "header");
  window_below(2);
  con_textattr(0x1E);
  goto_abs(4, 6);
  std::string seen;
  std::filesystem::path elsewhere = dir_ / "elsewhere";
  // The checks in the callback run while the terminal is handed over, so they prove that the
  // suspend and the shell attribute come before the command. The callback's 3 must come back as
  // the status.
  int status = run_with_screen("*viewer file", true, [&](const char* cmd) {
    seen = cmd;
    EXPECT_EQ(headless_record().suspends, 1);
    EXPECT_TRUE(headless_record().last_suspend_cleared);
    EXPECT_EQ(con_attr(), console_state.attr_shell);
    change_dir(elsewhere.c_str());  // the child may move
    return 3;
  });
  EXPECT_EQ(status, 3);
  EXPECT_EQ(seen, "viewer file");  // the '*' mark is never passed on
  EXPECT_EQ(headless_record().resumes, 1);
  EXPECT_EQ(headless_text_rows()[0], row({}));  // cleared for the child
  EXPECT_EQ(console_state.screen.win_top, 3);   // the window is as it was
  EXPECT_EQ(con_wherex(), 4);
  // Row 6 of the screen is the fourth row of a window that begins at row 3.
  EXPECT_EQ(con_wherey(), 4);
  EXPECT_EQ(con_attr(), console_state.attr_normal);
  EXPECT_EQ(std::filesystem::current_path(), dir_);
}

TEST_F(RunWithScreenTest, ADeepStartDirectoryIsReturnedToInFull) {
  std::filesystem::path deep = dir_ / std::string(120, 'a') / std::string(120, 'b') / "c";
  // Makes sure that the path is really longer than 260 characters, since its length depends on
  // where the scratch directory lies.
  ASSERT_GT(deep.string().size(), 260u);
  std::filesystem::create_directories(deep);
  std::filesystem::current_path(deep);
  // start_dir must be empty and the deep directory current before screen_init, or the start
  // directory set by the fixture would stay in force.
  console_state.start_dir.clear();
  screen_init();  // records where the program started
  std::filesystem::path elsewhere = dir_ / "elsewhere";
  run_with_screen("cmd", false, [&](const char*) {
    change_dir(elsewhere.c_str());
    return 0;
  });
  EXPECT_EQ(std::filesystem::current_path(), deep);
}

// With false as the second argument the display is still suspended, but neither it nor the
// screen's text is cleared.
TEST_F(RunWithScreenTest, WithoutClearingTheScreenStaysForTheCaller) {
  put_marked_text(1, 1, 0x70, "keep");
  run_with_screen("cmd", false, [](const char*) { return 0; });
  EXPECT_FALSE(headless_record().last_suspend_cleared);
  EXPECT_EQ(headless_text_rows()[0], row({{1, "keep"}}));
}

}  // namespace
