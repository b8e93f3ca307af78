/*
 * Shows the help and about pages on the headless screen and checks them while they are up and
 * after they close. Each page draws itself, puts its prompt on the bottom row, waits for a key and
 * then clears the screen, so the queue holds a HEADLESS_PAUSE for the shot followed by the key
 * that closes the page. Text is compared by rows, colours through a legend of letters.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console_fixture.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "screen_rows.h"

using namespace morva;

using screen_rows::row;

namespace {

using PagesTest = ConsoleTest;

// On the help page 'T' is plain text and 'H' a highlighted key, the about page is in '.', and '_'
// is screen that has not been drawn on.
const std::map<std::uint8_t, char> kLegend = {
    {0x70, '.'}, {0x7F, 'H'}, {0x2F, 'P'}, {0x71, 'T'}, {0x07, '_'}};

TEST_F(PagesTest, HelpPageShowsTheCommandTableWithTheKeysHighlighted) {
  headless_push_keys({HEADLESS_PAUSE, {0x1C0D, 0}});
  show_help_page();
  ASSERT_EQ(headless_presented().size(), 1u);
  const ScreenShot& shot = headless_presented()[0];
  std::vector<std::string> text = text_rows(shot);
  std::vector<std::string> attrs = attr_rows(shot, kLegend);

  EXPECT_EQ(text[0], row({{10, "The following commands are available at the 'Command:' prompt:"}}));
  EXPECT_EQ(text[1], row({}));
  EXPECT_EQ(text[2],
            row({{1, "SP/CR  read message        TAB read next unread        A  edit Aliases"}}));
  // The slash in "SP/CR" stays plain, as it is no key. The A of "Aliases" in column 64 is
  // highlighted as well as the key in column 56.
  EXPECT_EQ(attrs[2], row({{1, "HHTHH"}, {28, "HHH"}, {56, "H"}, {64, "H"}}, 80, 'T'));
  EXPECT_EQ(text[5], row({{1, " f  Forward message         c  change mailbox/folder"}}));
  EXPECT_EQ(
      text[7],
      row({{1, " r  reply, blank                                       h  toggle help menu"}}));
  EXPECT_EQ(
      text[13],
      row({{1,
            " +  tag message             =  MIME header decoding    F2 Direct/BIOS scrn write"}}));
  EXPECT_EQ(
      text[15],
      row({{1, "d/Del  delete message      Q/ESC  Quit, save changes   ←  show longer subjects"}}));
  EXPECT_EQ(
      text[16],
      row({{1,
            "u/Ins  undelete message     X  eXit, don't save        →  show shorter subjects"}}));
  EXPECT_EQ(text[17], row({}));
  EXPECT_EQ(text[18],
            row({{7, "Use ↑↓, PgUp, PgDn, Home, End to position the \"selected message\" bar"}}));
  EXPECT_EQ(text[19], row({{10, "All message commands work with the highlighted/tagged message"}}));
  EXPECT_EQ(text[24], row({{1, "Hit return or ESC to continue"}}));
  // The first 20 rows must be in the two page colours over their full width, blanks included.
  for (int r = 0; r < 20; ++r)
    EXPECT_EQ(attrs[static_cast<std::size_t>(r)].find_first_not_of("TH"), std::string::npos)
        << "row " << r + 1 << ": " << attrs[static_cast<std::size_t>(r)];
  EXPECT_EQ(attrs[20], std::string(80, '_'));  // rows below the table untouched
  // The screen is cleared afterwards for the caller to redraw.
  EXPECT_EQ(headless_text_rows(), screen_rows::blank_screen());
}

// Only the prompt follows the height of the screen: the table still ends on row 20, row 25 is
// empty, and the prompt goes to row 43.
TEST_F(PagesTest, HelpPageOnATallScreenKeepsItsRowsAndPromptsAtTheBottom) {
  // Replaces the 80x25 screen that the fixture has started.
  headless_start(80, 43);
  headless_push_keys({HEADLESS_PAUSE, {0x011B, 0}});
  show_help_page();
  std::vector<std::string> text = text_rows(headless_presented()[0]);
  EXPECT_EQ(text[19], row({{10, "All message commands work with the highlighted/tagged message"}}));
  EXPECT_EQ(text[24], row({}));
  EXPECT_EQ(text[42], row({{1, "Hit return or ESC to continue"}}));
}

TEST_F(PagesTest, AboutPageShowsTheVersionAndTheMemoryLeft) {
  headless_push_keys({HEADLESS_PAUSE, {0x3920, 0}});
  show_about_page();
  std::vector<std::string> text = text_rows(headless_presented()[0]);
  std::string all = headless_join(text);
  EXPECT_NE(all.find("Morva 0.2.1-L"), std::string::npos) << all;
  EXPECT_EQ(text[15], row({}));  // the first of the lower lines is all blanks
  // rfind with position 0 looks only at the start of the row, so this asks whether the row begins
  // with the label.
  EXPECT_EQ(text[22].rfind("Memory left: ", 0), 0u) << text[22];
  unsigned long long bytes = 0;
  // The amount differs from run to run, so it is read back as a number and only has to be above
  // zero.
  ASSERT_EQ(std::sscanf(text[22].c_str(), "Memory left: %llu bytes", &bytes), 1) << text[22];
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(text[24], row({{1, "Hit return or ESC to continue"}}));
  EXPECT_EQ(attr_rows(headless_presented()[0], kLegend)[10], std::string(80, '.'));
}

// One page with a text whose place after the resize is known.
struct PageResizeCase {
  const char* what;
  void (*show)();
  int row;             // 0-based row of the text
  const char* text;    // where it stands at 100x30
  // The help heading is centred: with 62 characters it starts at (80 - 62) / 2 = 9 on 80 columns
  // and at (100 - 62) / 2 = 19 on 100. The memory line stays at the left edge.
  std::size_t column;  // 0-based
};

TEST_F(PagesTest, APageIsDrawnAgainAtTheNewSizeAndTheLoopUnderItNeedsNoResize) {
  const PageResizeCase cases[] = {
      {"help", show_help_page, 0, "The following commands are available", 19},
      {"about", show_about_page, 22, "Memory left: ", 0},
  };
  for (const PageResizeCase& c : cases) {
    // A fresh start for each case also begins a new list of shots, since each case counts exactly
    // two.
    headless_start(80, 24);
    screen_init();
    headless_push_key(HEADLESS_PAUSE);
    // The resize takes its turn between the two pauses, so the first shot still has 24 rows and
    // the second has 30. The page has to redraw by itself, without a key.
    headless_resize(100, 30);
    headless_push_keys({HEADLESS_PAUSE, {0x1C0D, 0}});
    c.show();
    ASSERT_EQ(headless_presented().size(), 2u) << c.what;
    std::vector<std::string> before = text_rows(headless_presented()[0]);
    std::vector<std::string> after = text_rows(headless_presented()[1]);
    ASSERT_EQ(before.size(), 24u) << c.what;
    EXPECT_EQ(before[23], row({{1, "Hit return or ESC to continue"}})) << c.what;
    ASSERT_EQ(after.size(), 30u) << c.what;
    EXPECT_EQ(after[static_cast<std::size_t>(c.row)].find(c.text), c.column) << c.what;
    // Row 24 held the prompt at the old size; it must be empty now that the prompt has moved to
    // row 30.
    EXPECT_EQ(after[23], row({}, 100)) << c.what;
    EXPECT_EQ(after[29], row({{1, "Hit return or ESC to continue"}}, 100)) << c.what;
    EXPECT_EQ(headless_text_rows(), screen_rows::blank_screen(30, 100)) << c.what;
    // The page took the resize; its caller redraws in full anyway.
    EXPECT_EQ(poll_key(), KC_NONE) << c.what;
  }
}

}  // namespace
