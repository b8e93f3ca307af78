/*
 * Shows full-screen pages on the headless display and checks what was drawn. The keys, pauses and
 * resizes must be queued before a page function is called, because it returns only once a key has
 * ended it. A pause among them marks a moment at which the screen is presented, and the checks
 * read those shots afterwards.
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

const std::map<std::uint8_t, char> kLegend = {
    {0x70, '.'}, {0x7F, 'H'}, {0x2F, 'P'}, {0x71, 'T'}, {0x07, '_'}};

TEST_F(PagesTest, AboutPageShowsTheVersionAndTheMemoryLeft) {
  // The pause comes before the key so that the page is captured while it still stands; 0x3920
  // carries a space in its low byte.
  headless_push_keys({HEADLESS_PAUSE, {0x3920, 0}});
  show_about_page();
  std::vector<std::string> text = text_rows(headless_presented()[0]);
  std::string all = headless_join(text);
  EXPECT_NE(all.find("Morva 0.2.1-L"), std::string::npos) << all;
  EXPECT_EQ(text[15], row({}));  // the first of the lower lines is all blanks
  EXPECT_EQ(text[22].rfind("Memory left: ", 0), 0u) << text[22];
  unsigned long long bytes = 0;
  ASSERT_EQ(std::sscanf(text[22].c_str(), "Memory left: %llu bytes", &bytes), 1) << text[22];
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(text[24], row({{1, "Hit return or ESC to continue"}}));
  EXPECT_EQ(attr_rows(headless_presented()[0], kLegend)[10], std::string(80, '.'));
}

struct PageResizeCase {
  const char* what;
  void (*show)();
  int row;             // 0-based row of the text
  const char* text;    // where it stands at 100x30
  std::size_t column;  // 0-based
};

TEST_F(PagesTest, APageIsDrawnAgainAtTheNewSizeAndTheLoopUnderItNeedsNoResize) {
  const PageResizeCase cases[] = {
      {"marked page",
       [] {
         show_marked_page("The following commands are available at the 'Command:' prompt:",
                          {"\x02a\x02  one"}, {"closing"});
       },
       0, "The following commands are available", 19},
      {"about", show_about_page, 22, "Memory left: ", 0},
  };
  for (const PageResizeCase& c : cases) {
    // Starting the display anew gives each case its own list of shots, so exactly two are
    // expected: one at 24 rows, one at 30.
    headless_start(80, 24);
    screen_init();
    headless_push_key(HEADLESS_PAUSE);
    headless_resize(100, 30);
    headless_push_keys({HEADLESS_PAUSE, {0x1C0D, 0}});
    c.show();
    ASSERT_EQ(headless_presented().size(), 2u) << c.what;
    std::vector<std::string> before = text_rows(headless_presented()[0]);
    std::vector<std::string> after = text_rows(headless_presented()[1]);
    ASSERT_EQ(before.size(), 24u) << c.what;
    EXPECT_EQ(before[23], row({{1, "Hit return or ESC to continue"}})) << c.what;
    ASSERT_EQ(after.size(), 30u) << c.what;
    // The marked page's first line is 62 characters long, so centring it in 100 columns leaves
    // (100 - 62) / 2 = 19 before it.
    EXPECT_EQ(after[static_cast<std::size_t>(c.row)].find(c.text), c.column) << c.what;
    // Row index 23 held the hint at 24 rows; it must be blank now that the hint stands at index
    // 29.
    EXPECT_EQ(after[23], row({}, 100)) << c.what;
    EXPECT_EQ(after[29], row({{1, "Hit return or ESC to continue"}}, 100)) << c.what;
    EXPECT_EQ(headless_text_rows(), screen_rows::blank_screen(30, 100)) << c.what;
    // The page took the resize; its caller redraws in full anyway.
    EXPECT_EQ(poll_key(), KC_NONE) << c.what;
  }
}

}  // namespace
