// Header weeding: the levels that can be used, the three matching styles and
// the line-by-line decisions over a message's header block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "core/core.h"

using namespace morva;

namespace {

using Entries = std::vector<std::string>;

class WeedTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_program_state(); }
  void TearDown() override { reset_program_state(); }

  static void set_list(WeedList& list, const char* value) {
    // Clears what an earlier call has stored, so the list holds just the entries of this value.
    list.reset();
    // A failed ASSERT leaves this function but not the test that called it.
    ASSERT_EQ(weed_add_list(list, value), 0);
  }

  // The decisions for the lines of a message, read once from the start.
  static std::vector<int> decisions(int level, const std::vector<std::string>& lines) {
    WeedCursor cursor = weed_start(level);
    std::vector<int> out;
    FilePos pos = 0;
    for (const std::string& line : lines) {
      out.push_back(weed_line(cursor, line, pos));
      pos += static_cast<FilePos>(line.size());
    }
    return out;
  }
};

TEST_F(WeedTest, StartUpMovesLevelsToOnesWithTheirLists) {
  // Without its list a screen level falls to a lower one, 2 to 1 if weedlist1 exists and otherwise
  // to 0, so more is shown. A printer level rises instead, 1 to 2 if weedlist2 exists and
  // otherwise to 3.
  struct Case {
    bool list1, list2;
    int weedlevel, prnweedlevel;
    int weedlevel_after, prnweedlevel_after;
  } cases[] = {
      {true, false, 2, 0, 1, 0},  {false, false, 2, 0, 0, 0}, {false, true, 1, 1, 0, 2},
      {false, false, 1, 1, 0, 3}, {true, true, 2, 1, 2, 1},   {false, false, 3, 2, 3, 3},
  };
  for (const Case& c : cases) {
    reset_settings();
    if (c.list1) set_list(settings.weedlist1, "Received:");
    if (c.list2) set_list(settings.weedlist2, "From:");
    settings.weedlevel = c.weedlevel;
    settings.prnweedlevel = c.prnweedlevel;
    weed_init();
    EXPECT_EQ(settings.weedlevel, c.weedlevel_after) << c.list1 << c.list2 << c.weedlevel;
    EXPECT_EQ(settings.prnweedlevel, c.prnweedlevel_after) << c.list1 << c.list2 << c.prnweedlevel;
  }
}

TEST_F(WeedTest, LevelsNeedTheirLists) {
  EXPECT_TRUE(weed_level_ok(0));
  EXPECT_FALSE(weed_level_ok(1));
  EXPECT_FALSE(weed_level_ok(2));
  EXPECT_TRUE(weed_level_ok(3));
  set_list(settings.weedlist2, "");  // given, though empty
  EXPECT_TRUE(weed_level_ok(2));
}

TEST_F(WeedTest, WildcardStyleAppendsAStarToBothLists) {
  set_list(settings.weedlist1, "Received X-* !X-Mailer");
  set_list(settings.weedlist2, "From: Sub[j]ect");
  settings.weedstyle = 2;
  weed_init();
  // The exception comes first although it was written last, and X-* does not get a second star.
  EXPECT_EQ(*settings.weedlist1, (Entries{"!X-Mailer*", "Received*", "X-*"}));
  EXPECT_EQ(*settings.weedlist2, (Entries{"From:*", "Sub[j]ect*"}));
  settings.weedstyle = 1;
  set_list(settings.weedlist1, "Received");
  // Under style 1 the entry must come back without a star.
  weed_init();
  EXPECT_EQ(*settings.weedlist1, (Entries{"Received"}));
}

// Whether one header line is hidden at level 1 under a style and a list.
TEST_F(WeedTest, StylesDecideWhatIsInTheList) {
  struct Case {
    int style;
    const char* list;
    const char* line;
    int hidden;
  } cases[] = {
      {0, "Received:", "Received: from a\n", 1},
      {0, "Received:", "received: from a\n", 0},
      {0, "Received:", "Received-SPF: x\n", 0},
      {0, "!Received: Received:", "Received: from a\n", 1},  // exceptions are no exception here
      {1, "Received:", "received: from a\n", 1},
      {1, "Received:", "RECEIVED: from a\n", 1},
      {1, "received:", "Receive: a\n", 0},
      {2, "X-* !X-Mailer", "X-Spam: yes\n", 1},
      {2, "X-* !X-Mailer", "x-mailer: Mutt\n", 0},
      {2, "X-* !X-Mailer", "X-Mailer-Id: 1\n", 0},
      {2, "X-* !X-Mailer", "Xerox: 1\n", 0},
      {2, "Received", "RECEIVED: from a\n", 1},
      {2, "Received", "Return-Path: <a@b>\n", 0},
      {2, "[a-z]*", "Subject: s\n", 0},  // sets compare exact codes
      {2, "[A-Z]*", "Subject: s\n", 1},
  };
  for (const Case& c : cases) {
    reset_settings();
    set_list(settings.weedlist1, c.list);
    settings.weedstyle = c.style;
    weed_init();
    WeedCursor cursor = weed_start(1);
    EXPECT_EQ(weed_line(cursor, c.line, -1), c.hidden) << c.style << " " << c.list << " " << c.line;
  }
}

TEST_F(WeedTest, DecisionsOverAHeaderBlock) {
  set_list(settings.weedlist1, "Received:");
  set_list(settings.weedlist2, "From: Subject:");
  weed_init();
  const std::vector<std::string> message = {
      "From a@b Mon Jan  6 10:00:00 2025\n",
      "Received: from x\n",
      " by y\n",
      "Subject: hi\n",
      "\tthere\n",
      "To: c@d\n",
      "\n",
      "Received: body text\n",
      "\n",
  };
  // 1 hides, 0 shows, and -1 marks the empty line and all that follows, so "Received: body text"
  // is not weeded. Continuation lines share the fate of their header: " by y" goes with Received,
  // and the tabbed "there" stays with Subject. The first From line is hidden from level 2 on.
  struct Case {
    int level;
    std::vector<int> decisions;
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0, -1, -1, -1}},
      {1, {0, 1, 1, 0, 0, 0, -1, -1, -1}},
      {2, {1, 1, 1, 0, 0, 1, -1, -1, -1}},
      {3, {1, 1, 1, 1, 1, 1, -1, -1, -1}},
  };
  for (const Case& c : cases) EXPECT_EQ(decisions(c.level, message), c.decisions) << c.level;
}

TEST_F(WeedTest, LevelsWithoutTheirListsAndTheMmdfSeparator) {
  // 1 without weedlist1 shows everything; 2 without weedlist2 nothing.
  EXPECT_EQ(decisions(1, {"A: 1\n", "\r\n", "b\n"}), (std::vector<int>{0, -1, -1}));
  EXPECT_EQ(decisions(2, {"A: 1\n", "\n"}), (std::vector<int>{1, -1}));
  settings.mmdf = 1;
  // Set by hand, as no configuration is read here. The separator line is hidden even at level 0,
  // which otherwise shows the header.
  settings.soh = "\x01\x01\x01\x01";
  EXPECT_EQ(decisions(0, {"\x01\x01\x01\x01\n", "A: 1\n", "\n"}), (std::vector<int>{1, 0, -1}));
}

TEST_F(WeedTest, PiecesOfLongLinesAndReReadsKeepTheirLinesDecision) {
  set_list(settings.weedlist1, "Received:");
  weed_init();
  WeedCursor cursor = weed_start(1);
  EXPECT_EQ(weed_line(cursor, "Received: a very long", 0), 1);
  EXPECT_TRUE(cursor.line_start);
  // The rest of that line looks like an empty line, but does not begin one.
  EXPECT_EQ(weed_line(cursor, "\n", 21), 1);
  EXPECT_FALSE(cursor.line_start);
  EXPECT_EQ(weed_line(cursor, "Subject: s\n", 22), 0);
  EXPECT_TRUE(cursor.line_start);
  // Read again from an earlier place: no new line begins there.
  EXPECT_EQ(weed_line(cursor, "Received: again\n", 0), 0);
  EXPECT_FALSE(cursor.line_start);
  EXPECT_EQ(weed_line(cursor, "Received: x\n", 33), 1);
  EXPECT_EQ(weed_line(cursor, "\n", 45), -1);
  EXPECT_EQ(weed_line(cursor, "Received: body\n", 46), -1);
  // A new message starts afresh, while a cursor of another goes on.
  WeedCursor next = weed_start(1);
  EXPECT_EQ(weed_line(next, "Received: x\n", -1), 1);
  EXPECT_EQ(weed_line(cursor, "Received: x\n", -1), -1);
  cursor = weed_start(1);
  EXPECT_EQ(weed_line(cursor, "Received: x\n", -1), 1);
}

}  // namespace
