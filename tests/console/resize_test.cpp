// A terminal resized while the program runs: the key that tells of it, the
// notice while the terminal is too small, the dialogs redrawn at the new size,
// and the boxes at fixed rows on a 24-row screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console_fixture.h"
#include "platform/headless.h"
#include "platform/keyboard.h"
#include "screen_rows.h"

using screen_rows::row;
using namespace morva;

namespace {

class ResizeTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    console_state.interactive = true;
  }

  // A screen whose every cell shows where it is, so that what a dialog puts
  // back can be told from blanks.
  static void fill_screen() {
    for (int r = 1; r <= con_rows(); ++r)
      for (int c = 1; c <= con_columns(); ++c)
        con_put_cell(c, r, {static_cast<std::uint8_t>('a' + (r + c) % 26), 0x70});
  }

  // Rows from..to (1-based) of the screen, each cut to its first n cells.
  static std::vector<std::string> rows_of(int from, int to, int column, int n) {
    std::vector<std::string> all = headless_text_rows();
    std::vector<std::string> part;
    for (int r = from; r <= to; ++r) {
      std::u32string cells = screen_rows::decode(all[static_cast<std::size_t>(r - 1)]);
      part.push_back(screen_rows::encode(
          cells.substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(n))));
    }
    return part;
  }

  static std::string lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "─";
    return out;
  }

  // Keeps polling until a key comes (the script always holds one).
  static KeyCode next_key() {
    KeyCode key;
    while ((key = poll_key()) == KC_NONE) {
    }
    return key;
  }
};

TEST(ResizeKey, IsTheKeyCodeOfTheResizeWord) { EXPECT_EQ(make_key_code(RAW_RESIZE, 0), KC_RESIZE); }

TEST_F(ResizeTest, TheKeyComesAfterTheScreenStateTookTheNewSize) {
  set_index_height(4);
  window_below(2);
  headless_resize(100, 30);
  headless_type("x");
  EXPECT_EQ(next_key(), KC_RESIZE);
  EXPECT_EQ(con_columns(), 100);
  EXPECT_EQ(con_rows(), 30);
  const ScreenState& st = console_state.screen;
  EXPECT_EQ(st.columns, 100);
  EXPECT_EQ(st.rows, 30);
  EXPECT_EQ(std::vector<int>({st.win_left, st.win_top, st.win_right, st.win_bottom}),
            std::vector<int>({1, 3, 100, 30}));    // the pager's window still below its rows
  EXPECT_EQ(console_state.index_height, 30 - 13);  // the menu lines kept
  EXPECT_EQ(next_key(), 'x');                      // the keys after it come as ever
  EXPECT_TRUE(headless_record().notices.empty());
}

TEST_F(ResizeTest, BelowTheSmallestScreenANoticeStandsUntilItIsLargeEnough) {
  fill_screen();
  std::vector<std::string> before = headless_text_rows();
  headless_resize(70, 30);
  headless_type("dq");  // typed while the terminal is too small: dropped
  headless_resize(100, 20);
  headless_type("q");
  headless_resize(80, 24);
  headless_type("y");
  EXPECT_EQ(next_key(), KC_RESIZE);
  EXPECT_EQ(next_key(), 'y');
  const std::vector<std::string> expected_notices = {
      "The screen needs at least 80 columns and 24 rows;\nthis terminal has 70 x 30.\n"
      "Make it larger to go on.",
      "The screen needs at least 80 columns and 24 rows;\nthis terminal has 100 x 20.\n"
      "Make it larger to go on.",
  };
  EXPECT_EQ(headless_record().notices, expected_notices);
  // The grid never took a size it cannot show: straight from 80x25 to 80x24.
  EXPECT_EQ(headless_record().resizes, 1);
  EXPECT_EQ(console_state.screen.rows, 24);
  std::vector<std::string> now = headless_text_rows();
  EXPECT_EQ(now, std::vector<std::string>(before.begin(), before.begin() + 24));
}

// ------------------------------------------------------------ boxes at fixed rows

struct FixedRowCase {
  const char* what;
  int rows;
  int y;
  int lines;
  int expected_top;  // of the frame
  int expected_bottom;
  int expected_shown;  // lines
};

TEST_F(ResizeTest, ABoxAtAFixedRowMovesUpOnATwentyFourRowScreenOnlyAsFarAsItMust) {
  const FixedRowCase cases[] = {
      {"fits below its row at 24", 24, 17, 3, 16, 20, 3},
      {"ends on the last row at 25", 25, 12, 13, 11, 25, 13},
      {"the same lines one row higher at 24", 24, 12, 13, 10, 24, 13},
      {"a longer list is cut as at 25, one row higher", 24, 12, 20, 10, 24, 13},
      {"row 2 already has the whole screen", 24, 2, 30, 1, 24, 22},
  };
  for (const FixedRowCase& c : cases) {
    headless_start(80, c.rows);
    screen_init();
    std::vector<std::string> texts;
    for (int i = 1; i <= c.lines; ++i) texts.push_back("line " + std::to_string(i));
    TextLines lines;
    for (const std::string& t : texts) lines.push_back(t.c_str());
    BoxSave box;
    open_box(10, c.y, 0x4F, box, 0, nullptr, 0, false, lines);
    EXPECT_EQ(box.top, c.expected_top) << c.what;
    EXPECT_EQ(box.bottom, c.expected_bottom) << c.what;
    // The text between the frame's sides on each row.
    std::vector<std::string> shown = rows_of(box.top + 1, box.bottom - 1, 10, 8);
    for (std::string& text : shown) {
      text.erase(text.find("│"));
      text.erase(text.find_last_not_of(' ') + 1);
    }
    std::vector<std::string> expected(texts.begin(), texts.begin() + c.expected_shown);
    EXPECT_EQ(shown, expected) << c.what;
    close_box(box);
  }
}

// ------------------------------------------------------------ dialogs across a resize

TEST_F(ResizeTest, AMessageBoxIsCentredAgainAndPassesTheResizeOn) {
  fill_screen();
  std::vector<std::string> under = headless_text_rows();
  headless_push_key(HEADLESS_PAUSE);
  headless_resize(100, 30);
  headless_push_key(HEADLESS_PAUSE);
  headless_type("k");
  EXPECT_EQ(message_box(0, 0, 0x4F, "Note", false, {"Hello"}), 'k');
  // Presented: the box centred on 80x25, then on 100x30.
  const std::vector<ScreenShot>& shots = headless_presented();
  ASSERT_GE(shots.size(), 2u);
  std::vector<std::string> first = text_rows(shots[shots.size() - 2]);
  std::vector<std::string> second = text_rows(shots.back());
  EXPECT_EQ(screen_rows::decode(first[11]).substr(34, 11), U"┌─[ Note ]┐");
  ASSERT_EQ(second.size(), 30u);
  EXPECT_EQ(screen_rows::decode(second[13]).substr(44, 11), U"┌─[ Note ]┐");
  // Closed: what it covered is back where it was, and the loop under the
  // box hears of the resize.
  std::vector<std::string> now = headless_text_rows();
  for (int r = 0; r < 25; ++r)
    EXPECT_EQ(screen_rows::decode(now[static_cast<std::size_t>(r)]).substr(0, 80),
              screen_rows::decode(under[static_cast<std::size_t>(r)]))
        << "row " << r + 1;
  EXPECT_EQ(poll_key(), KC_RESIZE);
  EXPECT_EQ(poll_key(), KC_NONE);
}

TEST_F(ResizeTest, AnInputBoxKeepsItsTextAndCursorAtItsNewPlace) {
  char buf[21] = "ab";
  headless_type("\x1b[F");  // End
  headless_type("c");
  headless_resize(100, 30);
  headless_push_key(HEADLESS_PAUSE);
  headless_type("\x1b[D");  // Left: onto the "c", so the next letter replaces it
  headless_type("X");
  headless_push_key(HEADLESS_PAUSE);
  headless_type("\r");
  EXPECT_EQ(input_box(0, 0, 20, 0x2F, buf, "Name", {"Who?"}), 3);
  EXPECT_STREQ(buf, "abX");
  const std::vector<ScreenShot>& shots = headless_presented();
  ASSERT_EQ(shots.size(), 2u);
  // Centred on 100x30 now; on 80x25 it stood at rows 11 to 13 from column 27.
  std::vector<std::string> resized = text_rows(shots[0]);
  ASSERT_EQ(resized.size(), 30u);
  EXPECT_EQ(resized[13], row({{37, "┌─[ Name ]" + lines(16) + "┐"}}, 100));
  EXPECT_EQ(resized[14], row({{37, "│Who?abc"}, {63, "│"}}, 100));
  EXPECT_EQ(resized[16], row({{37, "└" + lines(25) + "┘"}}, 100));
  for (int r : {10, 11, 12}) EXPECT_EQ(resized[static_cast<std::size_t>(r)], row({}, 100));
  EXPECT_EQ(text_rows(shots[1])[14], row({{37, "│Who?abX"}, {63, "│"}}, 100));
  EXPECT_EQ(headless_text_rows(), screen_rows::blank_screen(30, 100));  // closed
  EXPECT_EQ(poll_key(), KC_RESIZE);
}

TEST_F(ResizeTest, ABottomRowPromptMovesToTheNewBottomRow) {
  goto_abs(7, 3);
  headless_resize(90, 28);
  headless_push_key(HEADLESS_PAUSE);
  headless_type("z");
  headless_type("y");
  EXPECT_EQ(wait_choice("Go?", {KeyCode('y')}), 'y');
  std::vector<std::string> shown = text_rows(headless_presented().back());
  EXPECT_EQ(shown[24], row({}, 90));  // the old bottom row blank again
  EXPECT_EQ(shown[27], row({{1, "Go?"}}, 90));
  EXPECT_EQ(headless_text_rows()[27], row({}, 90));
  EXPECT_EQ(con_wherex(), 7);
  EXPECT_EQ(con_wherey(), 3);
  EXPECT_EQ(poll_key(), KC_RESIZE);
}

TEST_F(ResizeTest, AFieldOnItsOwnStaysWhereItIsWithItsText) {
  goto_abs(5, 10);
  char buf[11] = "";
  headless_type("ab");
  headless_resize(120, 40);
  headless_type("c\r");
  EXPECT_EQ(edit_line(buf, 10), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(screen_rows::decode(headless_text_rows()[9]).substr(4, 4), U"abc ");
  EXPECT_EQ(poll_key(), KC_RESIZE);
}

}  // namespace
