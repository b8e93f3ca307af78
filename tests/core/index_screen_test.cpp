// The index screen through the headless console: the whole screen, paging,
// the two-line redraw and the empty mailbox.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "viewer/viewer.h"

using namespace morva;

namespace {

using IndexScreen = CoreScreenTest;

TEST_F(IndexScreen, WholeScreenWithHelpLines) {
  std::snprintf(mailbox.notename, sizeof mailbox.notename, "alice");
  settings.help = 1;
  set_index_height(4);
  add_messages(3);
  mailbox.cmsg = entry_at(2);
  redraw_index_screen();
  std::vector<std::string> expected(25);
  expected[0] = "            Mailbox alice, 3 messages Morva 0.2.1-L System: Internet";
  expected[3] = "     1 Sender 1                               100 Subject 1";
  expected[4] = "     2 Sender 2                               100 Subject 2";
  expected[5] = "     3 Sender 3                               100 Subject 3";
  expected[16] = "send mail, Reply inc msg, reply, Ggroup reply, forward, save, write body, Print";
  expected[17] = " transmit file, list queue, Del/delete, Ins/undelete, change m'box, next unread";
  expected[18] = " Unread, Freshen, Colour, paint, -+un/tag, ESC/Quit, eXit, F1 help, help on/off";
  expected[19] = " SP/CR read, ↑↓,PgUp,PgDn browse, / search, Header weed, ext pager, order, view";
  EXPECT_EQ(rows(), expected) << headless_join(rows());

  std::vector<std::string> attrs = attributes();
  EXPECT_EQ(attrs[0], std::string(80, 't'));
  EXPECT_EQ(attrs[1], std::string(80, 't'));  // the title bar
  EXPECT_EQ(attrs[3], std::string(80, 'n'));
  EXPECT_EQ(attrs[4], std::string(80, 'm'));  // the highlighted message, the whole row
  EXPECT_EQ(attrs[5], std::string(80, 'n'));
  // "send " in the title colour, then the highlighted "m".
  EXPECT_EQ(attrs[16].substr(0, 7), "tttttht");
  EXPECT_TRUE(mailbox.indexvalid);
}

struct PageCase {
  int highlight;
  int first_shown;
  int last_shown;
};

TEST_F(IndexScreen, PagesFollowTheHighlight) {
  add_messages(30);
  ASSERT_EQ(console_state.index_height, 17);
  // Pages move in whole heights, but never past the last message.
  const PageCase cases[] = {
      {1, 1, 17}, {17, 1, 17}, {18, 14, 30}, {30, 14, 30}, {14, 14, 30}, {13, 1, 17}, {1, 1, 17},
  };
  for (const PageCase& c : cases) {
    draw_index(entry_at(c.highlight));
    std::vector<int> shown = shown_positions();
    std::vector<int> expected;
    for (int p = c.first_shown; p <= c.last_shown; p++) expected.push_back(p);
    EXPECT_EQ(shown, expected) << "highlight " << c.highlight;
    EXPECT_EQ(highlighted_row(), c.highlight - c.first_shown + 4) << "highlight " << c.highlight;
    EXPECT_EQ(core_state.top, c.first_shown);
  }
}

TEST_F(IndexScreen, ShortListLeavesTheRestOfThePageEmpty) {
  add_messages(3);
  draw_index(entry_at(3));
  std::vector<int> shown = shown_positions();
  std::vector<int> expected(17, 0);
  expected[0] = 1;
  expected[1] = 2;
  expected[2] = 3;
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(highlighted_row(), 6);
}

// Marks every index row with a character the index never writes, so that a
// row left alone by the next drawing still shows it.
void scribble_index_rows() {
  for (int row = 4; row < 4 + console_state.index_height; row++) {
    con_put_cell(80, row, Cell{'#', 0x07});
  }
}

std::vector<int> scribbled_rows() {
  std::vector<int> left;
  for (int row = 4; row < 4 + console_state.index_height; row++) {
    if (con_cell(80, row).ch == '#') left.push_back(row);
  }
  return left;
}

TEST_F(IndexScreen, MovingWithinThePageRewritesTwoLines) {
  add_messages(30);
  draw_index(entry_at(5));
  scribble_index_rows();
  draw_index(entry_at(6));
  std::vector<int> untouched;
  for (int row = 4; row < 21; row++) {
    if (row != 8 && row != 9) untouched.push_back(row);
  }
  EXPECT_EQ(scribbled_rows(), untouched);
  EXPECT_EQ(highlighted_row(), 9);
  EXPECT_EQ(attributes()[7], std::string(80, 'n'));  // message 5 lost the bar

  // A new page, or a screen that is not current, is drawn whole.
  draw_index(entry_at(20));
  EXPECT_EQ(scribbled_rows(), std::vector<int>{});
  scribble_index_rows();
  mailbox.indexvalid = false;
  draw_index(entry_at(21));
  EXPECT_EQ(scribbled_rows(), std::vector<int>{});
}

TEST_F(IndexScreen, EmptyMailboxShowsNoMail) {
  std::snprintf(mailbox.notename, sizeof mailbox.notename, "alice");
  redraw_index_screen();
  std::vector<std::string> expected(25);
  expected[0] = "             Mailbox alice, 0 message Morva 0.2.1-L System: Internet";
  expected[23] = "                                    No mail";
  EXPECT_EQ(rows(), expected) << headless_join(rows());
  EXPECT_EQ(attributes()[23], std::string(36, 'n') + std::string(7, 'm') + std::string(37, 'n'));
}

TEST_F(IndexScreen, ControlBytesFromMailAreBlanksNotObeyed) {
  add_messages(2);
  entry_at(1)->subject = "bell\a back\b\b line\r end";
  draw_index(entry_at(2));
  // The line keeps its length and the next row is untouched by a line end.
  std::string cells = headless_row_bytes(4, 51, 23);
  EXPECT_EQ(cells, "bell  back   line  end ");
  EXPECT_EQ(headless_record().bells, 0);
  EXPECT_EQ(highlighted_row(), 5);
}

// Each case: a sender and a subject as they stand in the header (decoded as
// the reader does under mimehdrdecode), the name and subject the index shows,
// and the screen columns the name takes, so that the columns after it are
// checked to stand where the layout puts them.
TEST_F(IndexScreen, NamesAndSubjectsShowInTheirCharacterSets) {
  struct Case {
    const char* what;
    std::string from, subject;
    std::string name;
    int name_columns;
    std::string shown_subject;
  };
  const std::string cjk20 = "日本語日本語日本語日本語日本語日本語日本";
  const Case cases[] = {
      {"German, raw UTF-8", "Jörg Müller <j@x.org>", "Grüße aus Köln", "Jörg Müller", 11,
       "Grüße aus Köln"},
      {"Swedish, raw Latin-1", "Bj\xF6rn \xC5ngstr\xF6m <b@x.org>", "Sm\xF6rg\xE5s",
       "Björn Ångström", 14, "Smörgås"},
      {"Greek, ISO-8859-7 as Q and B words", "=?iso-8859-7?Q?=C1=E8=DE=ED=E1?= <a@x.org>",
       "=?ISO-8859-7?B?uO3hIOze7fXs4Q==?=", "Αθήνα", 5, "Ένα μήνυμα"},
      {"Russian, KOI8-R B word", "=?koi8-r?B?8NLJ18XU?= <r@x.org>",
       "=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?=", "Привет", 6, "Привет"},
      {"Japanese, Shift_JIS B word, wide", "山田太郎 <y@x.org>",
       "=?Shift_JIS?B?ie+LY4LMl1yS6A==?=", "山田太郎", 8, "会議の予定"},
      {"emoji", "Ann <a@x.org>", "=?utf-8?B?8J+YgCBoaQ==?=", "Ann", 3, "😀 hi"},
      {"windows-1252 quotes and euro", "Ann <a@x.org>", "\x93quoted\x94 \x80 5", "Ann", 3,
       "“quoted” € 5"},
      {"invalid UTF-8 in a word", "Ann <a@x.org>", "=?utf-8?Q?a=FFb?=", "Ann", 3, "a\uFFFDb"},
      {"unknown character set", "Ann <a@x.org>", "=?x-unknown?Q?caf=E9?=", "Ann", 3, "caf\uFFFD"},
      {"a wide name cut whole, padded to its column", "a" + cjk20 + " <w@x.org>", "s",
       "a日本語日本語日本語日", 21, "s"},
      {"a wide subject cut at the screen's edge", "Ann <a@x.org>", cjk20, "Ann", 3,
       "日本語日本語日本語日本語日本語"},
  };
  add_messages(2);
  MboxEntry* e = entry_at(1);
  for (const Case& c : cases) {
    e->from = c.from;
    e->subject = c.subject;
    decode_header_words(e->from);
    decode_header_words(e->subject);
    mailbox.indexvalid = false;
    draw_index(entry_at(2));
    std::string expected = "     1 " + c.name + std::string(22 - c.name_columns, ' ') + " " +
                           std::string(12, ' ') + " " + "   100 " + c.shown_subject;
    EXPECT_EQ(rows()[3], expected) << c.what;
    EXPECT_EQ(rows()[4], "     2 Sender 2                               100 Subject 2") << c.what;
  }
}

TEST_F(IndexScreen, WiderScreenHighlightsTheWholeRow) {
  TearDown();
  start_screen(100, 30);
  add_messages(30);
  EXPECT_EQ(console_state.index_height, 22);
  draw_index(entry_at(25));
  EXPECT_EQ(shown_positions().front(), 9);
  EXPECT_EQ(shown_positions().back(), 30);
  EXPECT_EQ(attributes()[25 - 9 + 3], std::string(100, 'm'));
}

TEST_F(IndexScreen, AWideScreensIndexRowsRunToItsRightEdge) {
  TearDown();
  start_screen(200, 30);
  add_messages(2);
  std::string subject(300, 's');
  entry_at(2)->subject = subject;
  draw_index(entry_at(1));
  EXPECT_EQ(rows()[4],
            "     2 Sender 2                               100 " + subject.substr(0, 150));
  EXPECT_EQ(rows()[4].size(), 200u);
}

// Replies stand two columns further in for each level, up to ten; deeper
// ones are marked. The rest of the row is as ever, and a wider screen gives
// the subject its columns.
TEST_F(IndexScreen, ThreadedViewIndentsTheSubjectsByDepth) {
  struct Width {
    int columns;
    std::vector<std::string> rows;
  } widths[] = {
      {80,
       {"     1 Sender 1                               100 Subject 1",
        "     2 Sender 2                               100   Subject 2",
        "     3 Sender 3                               100     Subject 3",
        "     4 Sender 4                               100                     Subject 4",
        "     5 Sender 5                               100                     >Subject 5",
        "     6 Sender 6                               100   A long subject that goes on"}},
      {120,
       {"     1 Sender 1                               100 Subject 1",
        "     2 Sender 2                               100   Subject 2",
        "     3 Sender 3                               100     Subject 3",
        "     4 Sender 4                               100                     Subject 4",
        "     5 Sender 5                               100                     >Subject 5",
        "     6 Sender 6                               100   A long subject that goes on and on, "
        "and "
        "on"}},
  };
  for (const Width& w : widths) {
    TearDown();
    start_screen(w.columns, 25);
    add_messages(6);
    mailbox.threaded = true;
    const int depths[] = {0, 1, 2, 10, 11, 1};
    for (int i = 0; i < 6; ++i) entry_at(i + 1)->depth = static_cast<std::uint8_t>(depths[i]);
    entry_at(6)->subject = "A long subject that goes on and on, and on";
    draw_index(entry_at(1));
    std::vector<std::string> all = rows();
    std::vector<std::string> shown(all.begin() + 3, all.begin() + 9);
    EXPECT_EQ(shown, w.rows) << headless_join(all);
  }
  // Out of the threaded view the depth shows nothing.
  mailbox.threaded = false;
  mailbox.indexvalid = false;
  draw_index(entry_at(1));
  EXPECT_EQ(rows()[4], "     2 Sender 2                               100 Subject 2");
}

}  // namespace
