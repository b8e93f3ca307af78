/*
 * Drives the console's cell grid through its public calls and compares the text, cursor, window,
 * attributes and colours that result with written-out expectations. Most tests share a fixture
 * that puts a headless screen of ten columns by four rows behind the console, so no real terminal
 * is involved. Output goes in through the con_ calls and comes back as rows of text, single cells,
 * or the headless record of bells and resizes. Window, cursor and attribute are state that carries
 * over from call to call, so the order of calls within a test matters. The character width and
 * code page tests need no screen and run without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/console.h"
#include "platform/headless.h"

using namespace morva;

namespace {

class ConsoleGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    headless_start(10, 4);
  }
  void TearDown() override {
    headless_stop();
    reset_program_state();
  }

  static std::vector<std::string> text() { return headless_text_rows(); }
};

// The first two strings fill rows 1 and 2. The window is then four columns by two rows: wxyz fills
// its first row and 12 starts the second, leaving the cursor at 3,2. Of 345, the 3 and 4 complete
// 1234 and the wrap scrolls wxyz away, while rows 1 and 2 of the screen stay.
TEST_F(ConsoleGridTest, OutputWrapsAtTheWindowEdgeAndScrollsInsideIt) {
  con_puts("0123456789");
  con_puts("abcdefghij");
  con_window(3, 3, 6, 4);
  con_puts("wxyz12");  // wraps after four cells
  EXPECT_EQ(con_wherex(), 3);
  EXPECT_EQ(con_wherey(), 2);
  con_puts("345");  // wrapping at the bottom scrolls the window only
  std::vector<std::string> expected = {
      "0123456789",
      "abcdefghij",
      "  1234    ",
      "  5       ",
  };
  EXPECT_EQ(text(), expected) << headless_join(text());
}

TEST_F(ConsoleGridTest, ControlBytesMoveTheCursorAndRingTheBell) {
  // The backspace moves from column 4 to 3 without erasing, so X replaces c. The carriage return
  // lets Y replace a, and the line feed goes down but keeps column 2, which is where Z lands.
  con_puts("abc\bX\rY\nZ\a");
  std::vector<std::string> expected = {
      "YbX       ",
      " Z        ",
      "          ",
      "          ",
  };
  EXPECT_EQ(text(), expected) << headless_join(text());
  EXPECT_EQ(headless_record().bells, 1);
  con_gotoxy(1, 1);
  con_putch('\b');  // never before column 1
  EXPECT_EQ(con_wherex(), 1);
}

TEST_F(ConsoleGridTest, PositionsOutsideTheWindowAreIgnored) {
  // The window is four columns by two rows, and cursor positions count from its own corner, so
  // column 5 and row 3 are the first ones outside.
  con_window(2, 2, 5, 3);
  con_gotoxy(2, 2);
  con_gotoxy(5, 1);  // beyond the window's width
  con_gotoxy(1, 3);  // beyond its height
  EXPECT_EQ(con_wherex(), 2);
  EXPECT_EQ(con_wherey(), 2);
  int l, t, r, b;
  con_window(0, 1, 5, 3);  // not on the screen: the window stays
  con_get_window(l, t, r, b);
  EXPECT_EQ(std::vector<int>({l, t, r, b}), std::vector<int>({2, 2, 5, 3}));
}

// A negative count moves the text down and zero blanks the whole window. Cells cleared take the
// attribute set at that time, while cells outside the window keep their text and the 0x07 they
// had.
TEST_F(ConsoleGridTest, ClearingAndScrollingUseTheCurrentAttribute) {
  con_puts("0123456789abcdefghij");
  con_window(2, 1, 4, 2);
  con_textattr(0x1E);
  con_scroll(-1);
  EXPECT_EQ(text()[0], "0   456789");
  EXPECT_EQ(text()[1], "a123efghij");  // the window's first row moved down
  EXPECT_EQ(con_cell(2, 1).attr, 0x1E);
  // Window position 2,2 is screen column 3, so clearing to the end of the line blanks columns 3
  // and 4 and stops at the window's edge, before the e.
  con_gotoxy(2, 2);
  con_clreol();
  EXPECT_EQ(text()[1], "a1  efghij");
  con_scroll(0);
  EXPECT_EQ(text()[0], "0   456789");
  EXPECT_EQ(text()[1], "a   efghij");
  EXPECT_EQ(con_cell(1, 1).attr, 0x07);
}

TEST_F(ConsoleGridTest, RectanglesOfCellsComeBackAsTheyWere) {
  con_puts("0123456789abcdefghij");
  // Three columns by two rows need six cells; the caller provides the room.
  std::vector<Cell> saved(6);
  ASSERT_TRUE(con_gettext(2, 1, 4, 2, saved.data()));
  con_clrscr();
  ASSERT_TRUE(con_puttext(2, 1, 4, 2, saved.data()));
  EXPECT_EQ(text()[0], " 123      ");
  EXPECT_EQ(text()[1], " bcd      ");
  EXPECT_FALSE(con_gettext(9, 1, 11, 1, saved.data()));  // runs off the screen
}

TEST_F(ConsoleGridTest, DirectWritesLeaveTheCursorAndStayOnTheScreen) {
  con_gotoxy(3, 2);
  con_put_cell(1, 1, {'Q', 0x4F});
  con_put_cell(11, 1, {'R', 0x4F});  // off the screen: nothing
  EXPECT_EQ(con_cell(1, 1), (Cell{'Q', 0x4F}));
  EXPECT_EQ(con_wherex(), 3);
  EXPECT_EQ(con_wherey(), 2);
  EXPECT_EQ(text()[0], "Q         ");
}

// Each case starts from a filled grid of ten columns by four rows. A window edge lying on the
// screen's right or bottom edge follows that edge; another edge stays unless the new screen is too
// small for it.
struct ResizeCase {
  const char* what;
  int window[4];  // left, top, right, bottom before
  int columns, rows;
  std::vector<std::string> text;
  int expected_window[4];
};

TEST_F(ConsoleGridTest, AResizeKeepsCellsInPlaceAndWindowEdgesOnTheScreenEdge) {
  const ResizeCase cases[] = {
      {"larger: the full window grows, new cells blank",
       {1, 1, 10, 4},
       12,
       5,
       {"0123456789  ", "abcdefghij  ", "ABCDEFGHIJ  ", "klmnopqrst  ", "            "},
       {1, 1, 12, 5}},
      {"smaller: cells beyond the edges dropped",
       {1, 1, 10, 4},
       6,
       2,
       {"012345", "abcdef"},
       {1, 1, 6, 2}},
      {"a window below the title rows keeps its top",
       {1, 3, 10, 4},
       12,
       6,
       {"0123456789  ", "abcdefghij  ", "ABCDEFGHIJ  ", "klmnopqrst  ", "            ",
        "            "},
       {1, 3, 12, 6}},
      {"an inner window is cut to the screen",
       {2, 2, 8, 3},
       5,
       4,
       {"01234", "abcde", "ABCDE", "klmno"},
       {2, 2, 5, 3}},
  };
  for (const ResizeCase& c : cases) {
    // Starting again gives each case a full window, an empty grid and a fresh record, which the
    // check for exactly one resize depends on.
    headless_start(10, 4);
    // The last row gets only nine letters: a tenth would wrap at the bottom right corner and
    // scroll the first row away.
    for (const char* line : {"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrs"}) con_puts(line);
    con_put_cell(10, 4, {'t', 0x07});  // the last cell, without scrolling
    // Set after the grid is filled, so that cells added by the resize can be told from the old
    // ones by their attribute.
    con_textattr(0x1E);
    con_window(c.window[0], c.window[1], c.window[2], c.window[3]);
    // Cursor positions are relative to the window: for 2,2,8,3 this is column 7, row 2. When the
    // right edge is cut to 5, the column becomes 5 - 2 + 1 = 4.
    con_gotoxy(c.window[2] - c.window[0] + 1, c.window[3] - c.window[1] + 1);
    con_resize(c.columns, c.rows);
    EXPECT_EQ(con_columns(), c.columns) << c.what;
    EXPECT_EQ(con_rows(), c.rows) << c.what;
    EXPECT_EQ(text(), c.text) << c.what << "\n" << headless_join(text());
    int l, t, r, b;
    con_get_window(l, t, r, b);
    EXPECT_EQ(std::vector<int>({l, t, r, b}),
              std::vector<int>(c.expected_window, c.expected_window + 4))
        << c.what;
    // The cursor stays where it was, or on the window's last cell.
    EXPECT_EQ(con_wherex(), std::min(c.window[2], r) - l + 1) << c.what;
    EXPECT_EQ(con_wherey(), std::min(c.window[3], b) - t + 1) << c.what;
    EXPECT_EQ(headless_record().resizes, 1) << c.what;  // the display was told
    // Only a wider screen has new cells in row 1.
    if (c.columns > 10) {
      EXPECT_EQ(con_cell(c.columns, 1).attr, 0x1E) << c.what;  // new: current
    }
  }
}

// Text from mail goes in as characters: each case writes one text from
// column 2 of a ten-column row with the right edge at column 9.
TEST_F(ConsoleGridTest, CharactersTakeTheirDisplayColumns) {
  struct Case {
    const char* what;
    std::u32string text;
    // Ten columns, not always ten characters: a wide character fills two columns but is dumped
    // once, and a combining mark adds none.
    const char* row;  // the row as the headless dump shows it
    int next;         // the column after the text
  };
  const Case cases[] = {
      {"Latin letters", U"Bj\u00F6rn", " Bj\u00F6rn    ", 7},
      {"wide characters take two cells", U"\u65E5\u672Cx", " \u65E5\u672Cx    ", 7},
      {"an emoji is wide", U"a\U0001F600b", " a\U0001F600b     ", 6},
      {"a combining mark joins the letter before", U"e\u0301te", " e\u0301te      ", 5},
      {"the mark joins a wide character whole", U"\u65E5\u0301", " \u65E5\u0301       ", 4},
      {"a control character shows as the replacement", U"a\u0085b", " a\uFFFDb      ", 5},
      {"a cut at the edge", U"abcdefghijk", " abcdefgh ", 10},
      {"a wide character that would cross the edge is left out", U"abcdefg\u65E5z", " abcdefg  ",
       9},
  };
  for (const Case& c : cases) {
    con_clrscr();
    // Two wide characters and an x from column 2 give 2 + 2 + 2 + 1 = 7. In the last case the
    // letters end at column 8 and the wide character would need 9 and 10, so writing stops there
    // and the z is not written either.
    int next = con_put_chars(2, 1, 9, c.text, 0x1E);
    EXPECT_EQ(text()[0], c.row) << c.what;
    EXPECT_EQ(next, c.next) << c.what;
  }
}

// The three wide characters take cells 1-2, 3-4 and 5-6. Overwriting cell 2 blanks cell 1, and
// overwriting cell 5 blanks cell 6, so no half is left alone; the middle character keeps its tail
// cell.
TEST_F(ConsoleGridTest, WritingOverHalfAWideCharacterBlanksTheOtherHalf) {
  con_put_chars(1, 1, 10, U"\u65E5\u672C\u8A9E", 0x07);
  con_gotoxy(2, 1);
  con_putch('x');                       // over the right half of the first
  con_put_cell(5, 1, Cell('y', 0x07));  // over the left half of the third
  EXPECT_EQ(text()[0], " x\u672Cy     ");
  EXPECT_EQ(con_cell(3, 1).ch, U'\u672C');
  EXPECT_EQ(con_cell(4, 1).ch, WIDE_TAIL);
  EXPECT_EQ(con_cell(6, 1).ch, U' ');
}

// Zero is for characters that join the one before or have no width. The control character 0x0085
// counts as one column, since it is shown as the replacement character.
TEST(CharColumns, WidthsComeFromTheCharacter) {
  struct Case {
    char32_t u;
    int columns;
  };
  const Case cases[] = {{U'a', 1},   {0x00E9, 1}, {0x03A9, 1}, {0x0416, 1},
                        {0x65E5, 2}, {0x30AB, 2}, {0xFF21, 2}, {0x1F600, 2},
                        {0x0301, 0}, {0x200B, 0}, {0xFFFD, 1}, {0x0085, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(char_columns(c.u), c.columns) << std::hex << static_cast<unsigned>(c.u);
}

TEST(Cp437Glyphs, ControlBytesAndGraphicsShowAsTheirGlyphs) {
  struct Glyph {
    std::uint8_t byte;
    char32_t code;
  };
  const Glyph glyphs[] = {{0x01, 0x263A}, {0x18, 0x2191}, {0x19, 0x2193}, {0x1A, 0x2192},
                          {0x1B, 0x2190}, {0x7F, 0x2302}, {0x9C, 0x00A3}, {0xB3, 0x2502},
                          {0xC4, 0x2500}, {0xDA, 0x250C}, {0xD9, 0x2518}, {0xCD, 0x2550},
                          {0xE1, 0x00DF}, {0xFE, 0x25A0}, {'A', 'A'}};
  for (const Glyph& g : glyphs) {
    EXPECT_EQ(cp437_to_unicode(g.byte), g.code) << int(g.byte);
    // Only bytes from 0x20 up are checked both ways; the glyphs of lower bytes have no way back.
    if (g.byte >= 0x20) {
      EXPECT_EQ(unicode_to_cp437(g.code), g.byte) << int(g.byte);
    }
  }
  EXPECT_EQ(unicode_to_cp437(0x263A), -1);  // control glyphs are not typed back
  // The euro sign is not in code page 437, and -1 lies outside the byte range, so it cannot be
  // taken for a character.
  EXPECT_EQ(unicode_to_cp437(0x20AC), -1);
}

// Marks a colour left to the terminal, where the other expected values are PC colour numbers from
// 0 to 15.
constexpr int D = TERMINAL_DEFAULT;

TEST_F(ConsoleGridTest, TerminalColoursPutTheRolesOnTheTerminalsOwnColours) {
  struct Case {
    bool on;
    std::uint8_t normal, highlight, attr;
    // Foreground, background, then a flag that is set only for the highlight role. With normal
    // 0x70, attribute 0x71 has normal's background 7, which goes to the terminal, and its own
    // foreground 1, which stays. In 0x4F the background 4 differs from normal's, so 15 stays too,
    // although highlight has the same foreground.
    CellColours expected;
  };
  const Case cases[] = {
      // off: the PC colours throughout
      {false, 0x70, 0x7F, 0x70, {0, 7, false}},
      {false, 0x70, 0x7F, 0x7F, {15, 7, false}},
      // the colour scheme's roles
      {true, 0x70, 0x7F, 0x70, {D, D, false}},   // normal
      {true, 0x70, 0x7F, 0x7F, {D, D, true}},    // highlight
      {true, 0x70, 0x7F, 0x71, {1, D, false}},   // title: blue on the terminal's background
      {true, 0x70, 0x7F, 0x4F, {15, 4, false}},  // message: a background of its own stays
      {true, 0x70, 0x7F, 0x2F, {15, 2, false}},  // prompt
      {true, 0x70, 0x7F, 0x77, {7, D, false}},   // another foreground stays
      {true, 0x70, 0x7F, 0xF0, {D, D, false}},   // blinking: the same colours
      // the monochrome scheme's
      {true, 0x07, 0x0F, 0x07, {D, D, false}},
      {true, 0x07, 0x0F, 0x0F, {D, D, true}},
      {true, 0x07, 0x0F, 0x70, {0, 7, false}},
  };
  for (const Case& c : cases) {
    con_set_terminal_colours(c.on, c.normal, c.highlight);
    EXPECT_EQ(con_cell_colours(c.attr), c.expected)
        << c.on << " " << int{c.normal} << " " << int{c.attr};
  }
}

// A notice is due only when what is shown can change: switching on, new roles while on, and
// switching off make three. Repeating the same values, or changing the roles while off, adds none.
TEST_F(ConsoleGridTest, TheDisplayIsToldWhenTheTerminalColoursChange) {
  struct CountingDisplay : ConsoleDisplay {
    void present() override {}
    void bell() override {}
    void suspend(bool) override {}
    void resume() override {}
    void colours_changed() override { ++changes; }
    int changes = 0;
  } display;
  con_attach(&display);
  con_set_terminal_colours(true, 0x70, 0x7F);
  con_set_terminal_colours(true, 0x70, 0x7F);  // nothing new
  EXPECT_EQ(display.changes, 1);
  con_set_terminal_colours(true, 0x07, 0x0F);  // the colour toggle
  con_set_terminal_colours(false, 0x07, 0x0F);
  con_set_terminal_colours(false, 0x70, 0x7F);  // off, whatever the roles
  EXPECT_EQ(display.changes, 3);
  // The display is a local object, so it must be detached before the test body ends and the
  // fixture's teardown runs. The checks above are EXPECTs, which carry on after a failure, so this
  // line is still reached.
  con_attach(nullptr);
}

}  // namespace
