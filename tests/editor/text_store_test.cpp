// The line list and its edits: characters at full lines, joins and carries
// that grow a line beyond its limit, the paragraph rules word wrap follows.
#include <string>
#include <vector>

#include "editor_fixture.h"

namespace editor_test {
namespace {

using TextStore = EditorTest;

TEST_F(TextStore, CharacterEditsKeepALineWithinItsLimit) {
  // The line is exactly 160 long. Inserting "A" would make 161, so the "z" at the end drops out
  // and 159 x remain behind the "A".
  make_text({xs(159) + "z"});
  char_insert(editor.first_line, 0, "A");
  EXPECT_EQ(lines()[0], "A" + xs(159)) << "a full line loses its last character";
  // Positions count from 0, so 160 is just past the last character of a full line.
  EXPECT_FALSE(char_delete(editor.first_line, 160)) << "nothing at the end";
  EXPECT_TRUE(char_delete(editor.first_line, 0));
  EXPECT_EQ(lines()[0], xs(159));
}

// Columns count from 1: column 9 in "abc" is index 8, so five blanks fill indexes 3 to 7 before
// the X. Only in the middle of the text do insert and overwrite differ.
TEST_F(TextStore, TypedCharacterLandsAtTheCursorColumn) {
  struct TypeCase {
    const char* what;
    bool insert;
    int col;
    std::string expected;
  };
  const TypeCase cases[] = {
      {"overwrite five beyond the end pads with blanks", false, 9, "abc     X"},
      {"insert five beyond the end pads with blanks", true, 9, "abc     X"},
      {"overwrite replaces", false, 2, "aXc"},
      {"insert inserts", true, 2, "aXbc"},
      {"just after the end appends", false, 4, "abcX"},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.what);
    make_text({"abc"});
    settings.builtin_insert = c.insert;
    editor.cur_col = c.col;
    type_char('X');
    EXPECT_EQ(lines(), std::vector<std::string>{c.expected});
    // The cursor moves one column past the typed character, however many blanks were added.
    EXPECT_EQ(editor.cur_col, c.col + 1);
    EXPECT_TRUE(editor.modified);
  }
}

// The joined line would be 121 + 50 = 171 long. Its last blank is at index 100 and stays at the
// end of the first line, so the 20 b move down in front of the 50 c.
TEST_F(TextStore, JoinBeyondTheLimitBreaksAtTheLastBlankAndTheCursorFollows) {
  std::string first = xs(100, 'a') + " " + xs(20, 'b');
  make_text({first, xs(50, 'c'), "after"});
  go_to_row(2);
  join_previous();
  EXPECT_EQ(lines(),
            (std::vector<std::string>{xs(100, 'a') + " ", xs(20, 'b') + xs(50, 'c'), "after"}));
  // The join takes one line away and the break puts one back.
  EXPECT_EQ(editor.line_count, 3);
  // The cursor stood before the first 'c': it still does.
  EXPECT_EQ(editor.cur_row, 2);
  // cur_row and cur_line describe the same place and must move together.
  EXPECT_EQ(editor.cur_line, editor.first_line->next);
  EXPECT_EQ(editor.cur_col, 21);
}

// With no blank in 220 characters the break falls at 160: 120 a and 40 b stay, 60 b go down. The
// join point is before the break, so the cursor stays on row 1, just after the last a.
TEST_F(TextStore, JoinWithoutBlanksBreaksAtTheLimit) {
  make_text({xs(120, 'a'), xs(100, 'b')});
  go_to_row(2);
  join_previous();
  EXPECT_EQ(lines(), (std::vector<std::string>{xs(120, 'a') + xs(40, 'b'), xs(60, 'b')}));
  EXPECT_EQ(editor.cur_row, 1);
  EXPECT_EQ(editor.cur_col, 121);
}

// Lines of UTF-8 break by bytes at the limit, never inside a character; the
// cursor column counts the characters' columns.
TEST_F(TextStore, JoinWithoutBlanksNeverHalvesACharacter) {
  const std::string kai = "\xE4\xBC\x9A";  // 会, three bytes, two columns
  // 159 + 3 bytes would pass 160, so the cut moves back to before the three-byte character. That
  // is where the lines met, so the text ends up as it began.
  make_text({xs(159, 'a'), kai + "b"});
  go_to_row(2);
  join_previous();
  EXPECT_EQ(lines(), (std::vector<std::string>{xs(159, 'a'), kai + "b"}));
  EXPECT_EQ(editor.cur_row, 2);
  EXPECT_EQ(editor.cur_col, 1);

  // A cut between two-byte letters: 102 + 3 + 27 * 2 = 159 bytes fit, and one more letter would
  // make 161. The 54 given to substr below is bytes, that is 27 letters.
  std::string zhe;
  for (int i = 0; i < 50; ++i) zhe += "\xD0\x96";  // Ж, two bytes, one column
  make_text({"ab" + zhe, kai + zhe});
  go_to_row(2);
  join_previous();
  // 102 + 103 bytes: the first line takes 160 of them, 会 and 27 Ж.
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"ab" + zhe + kai + zhe.substr(0, 54), zhe.substr(54)}));
  EXPECT_EQ(editor.cur_row, 1);
  // Counted in bytes the column would be 103.
  EXPECT_EQ(editor.cur_col, 53);  // on 会, after "ab" and 50 letters
}

// The list is a ring, so the first line's prev is the last line. Without a check for the first
// row, "one" would be joined onto "two".
TEST_F(TextStore, JoinOnTheFirstLineDoesNothing) {
  make_text({"one", "two"});
  join_previous();
  EXPECT_EQ(lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(editor.modified);
}

// The carried "tail", a blank put after it and the 158 characters of the next line make 163, over
// the limit. The line breaks at its last blank, which leaves 76 characters there and moves the 87
// m to a new third line.
TEST_F(TextStore, CarryIntoAFullNextLineLosesNothing) {
  std::string next = xs(70, 'n') + " " + xs(87, 'm');  // 158 characters
  make_text({"head tail", next});
  editor.cur_col = 6;
  split_line(false);
  EXPECT_EQ(lines(), (std::vector<std::string>{"head ", "tail " + xs(70, 'n') + " ", xs(87, 'm')}));
  EXPECT_EQ(editor.line_count, 3);
  EXPECT_EQ(editor.cur_row, 1) << "a carry leaves the cursor on its line";
}

// The first line is 66 long and the cursor stands at its end, so the typed s makes 67 and the last
// word has to move down. The runs of 70 n and 87 m have no blank and are longer than 66
// themselves, so they must be cut too.
TEST_F(TextStore, WrapThatCarriesIntoAFullLineRewrapsTheParagraphLosingNothing) {
  std::vector<std::string> text = {xs(60, 'a') + " tails", xs(70, 'n') + " " + xs(87, 'm')};
  make_text(text);
  editor.cur_col = 67;
  type_char('s');
  std::vector<std::string> got = lines();
  // Rewrapping adds and drops blanks at the breaks, so only the other characters are compared.
  EXPECT_EQ(non_blanks(got), non_blanks({text[0] + "s", text[1]}));
  for (const std::string& l : got) EXPECT_LE(l.size(), 66u) << l;
  EXPECT_EQ(editor.line_count, static_cast<int>(got.size()));
  EXPECT_EQ(got[1].substr(0, 7), "tailss ") << "the cursor's word went to the next line";
  EXPECT_EQ(editor.cur_row, 2);
  // Column 7 is just after the six letters of "tailss", where typing goes on.
  EXPECT_EQ(editor.cur_col, 7);
}

// Wrap is off from the first line down to the first empty line if the text opens with "Date: " or
// message_headers is set, and off on a "-- " line and everything below it.
TEST_F(TextStore, ParagraphEndsAndWhereWrapApplies) {
  struct WrapCase {
    const char* what;
    std::vector<std::string> text;
    int row;
    bool applies;
    bool message_headers = false;  // as for the file of a message being sent
  };
  const WrapCase cases[] = {
      {"an ordinary line", {"one", "two"}, 2, true},
      {"the first line of a header block", {"Date: today", "From: me", "", "body"}, 1, false},
      {"inside the header block", {"Date: today", "From: me", "", "body"}, 2, false},
      {"below the header block", {"Date: today", "From: me", "", "body"}, 4, true},
      {"no header block without Date: first", {"From: me", "Date: x", "body"}, 2, true},
      {"the header lines of a message being sent",
       {"From: me", "To: x", "", "body"},
       2,
       false,
       true},
      {"the body of a message being sent", {"From: me", "To: x", "", "body"}, 4, true, true},
      {"below the signature separator", {"body", "-- ", "sig"}, 3, false},
      {"on the signature separator", {"body", "-- ", "sig"}, 2, false},
      {"above the signature separator", {"body", "-- ", "sig"}, 1, true},
      {"a line of two dashes and no blank is no separator", {"body", "--", "x"}, 3, true},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    make_text(c.text);
    // Set in every row, so that a true from one row does not carry over to the next.
    editor.message_headers = c.message_headers;
    go_to_row(c.row);
    EXPECT_EQ(wrap_applies(), c.applies);
  }
  make_text({"one"});
  // The text is one ordinary line, where wrap would otherwise apply, so only the setting can make
  // the answer false.
  settings.builtin_wordwrap = 0;
  EXPECT_FALSE(wrap_applies()) << "word wrap off";
}

TEST_F(TextStore, WrapTestSeesChangesAboveTheCursor) {
  // The header block ends where line 2 becomes empty; the answer for line 4
  // must change with it, whichever way the cursor went meanwhile.
  make_text({"Date: today", "a", "b", "body"});
  go_to_row(4);
  // Asking before the edit gives any remembered answer the chance to go stale, which the checks
  // after the edits would show.
  EXPECT_FALSE(wrap_applies());
  go_to_row(2);
  char_delete(editor.cur_line, 0);
  go_to_row(4);
  EXPECT_TRUE(wrap_applies());
  go_to_row(3);
  set_text(editor.cur_line, "-- ", 3);
  go_to_row(4);
  EXPECT_FALSE(wrap_applies()) << "below a new signature separator";
  go_to_row(1);
  set_text(editor.cur_line, "Hello", 5);
  go_to_row(3);
  set_text(editor.cur_line, "b", 1);
  go_to_row(2);
  EXPECT_TRUE(wrap_applies()) << "no header block any more";
}

// A quote mark ends a paragraph only in the first column, and the separator only when it is the
// whole line.
TEST_F(TextStore, WhatEndsAParagraph) {
  make_text({"", "   ", "-- ", "> quoted", "text", "-- x", " >"});
  const bool ends[] = {true, true, true, true, false, false, false};
  int i = 0;
  // next_line gives null after the last line although the list is a ring, which is what stops this
  // loop.
  for (const EditLine* l = editor.first_line; l; l = next_line(l), ++i) {
    EXPECT_EQ(ends_paragraph(l), ends[i]) << "line " << i + 1;
  }
  // Null counts as a paragraph end, so the result of next_line can be passed on without a check.
  EXPECT_TRUE(ends_paragraph(nullptr)) << "no line";
}

TEST_F(TextStore, AtTheLineLimitNoLineIsMadeAndNoTextLost) {
  make_text({"abc def"});
  // The text already has one line, so any split would go over the limit.
  editor.line_limit = 1;
  editor.cur_col = 4;
  split_line(true);
  EXPECT_EQ(lines(), std::vector<std::string>{"abc def"});
  EXPECT_EQ(editor.cur_row, 1);
  EXPECT_EQ(headless_row_bytes(24, 1, 80).find("Not enough memory") != std::string::npos, true);
  // Column 8 is the end of "abc def", so the letters are appended and the line grows to 77, well
  // under 160 bytes.
  editor.cur_col = 8;
  for (char c : xs(70, 'w')) type_char(c);
  EXPECT_EQ(lines(), std::vector<std::string>{"abc def" + xs(70, 'w')})
      << "word wrap finds no room for a new line: the line stays long";
}

TEST_F(TextStore, LineDeleteKeepsTheListAndTheCursor) {
  make_text({"one", "two", "three"});
  go_to_row(3);
  // The cursor's own line is removed, so cur_line must move to a line that is still in the list.
  line_delete(editor.cur_line);
  EXPECT_EQ(lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(editor.cur_row, 2) << "the last line went: the cursor is on the new last line";
  go_to_row(1);
  line_delete(editor.cur_line);
  EXPECT_EQ(lines(), std::vector<std::string>{"two"});
  // A single line is a ring of one and links to itself.
  EXPECT_EQ(editor.first_line->prev, editor.first_line);
  // The list is never left empty, so deleting the only line does nothing to it.
  line_delete(editor.cur_line);
  EXPECT_EQ(lines(), std::vector<std::string>{"two"}) << "the only line stays";
}

}  // namespace
}  // namespace editor_test
