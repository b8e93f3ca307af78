/*
 * Runs the line editor, the boxes and the bottom-row prompts against a headless 80x25 screen and a
 * fake clock. A test queues the keys first and then makes the call that reads them, because
 * nothing could feed the queue while the call waits. A HEADLESS_PAUSE among the keys leaves a shot
 * in headless_presented(), which shows a field or box that is gone again once the call has
 * returned. Results are then read from the return value, the buffer, the recorded tones and the
 * final screen. Screen rows and columns count from 1, but the vectors of rows count from 0, so row
 * 10 is element 9.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console_fixture.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "screen_rows.h"

using namespace morva;

using screen_rows::row;

namespace {

// Adds interactive mode to the common start, so that boxes wait for a key; the one test of the
// other mode switches it off itself.
class DialogTest : public ConsoleTest {
 protected:
  // The base must run first: it puts the console state back to its start values, which would undo
  // the flag.
  void SetUp() override {
    ConsoleTest::SetUp();
    console_state.interactive = true;
  }

  // Each piece is one key as the terminal sends it.
  static void type(const std::vector<std::string>& pieces) {
    // One call for each piece keeps a lone Esc apart from what follows; in {kEsc, "x"} the two
    // sent together could read as one escape sequence.
    for (const std::string& piece : pieces) headless_type(piece);
  }

  // Counts by pitch and length because a beep records two tones, the second at 0 Hz, so the size
  // of the list would be twice the number. The tables compare the count case by case, which relies
  // on the list being emptied between cases.
  static int beeps() {
    int n = 0;
    for (const Tone& t : recorded_tones())
      if (t.hz == 440 && t.ms == 250) ++n;
    return n;
  }
};

// Turns attribute bytes into letters for attr_rows. In these tests 'P' is the field or prompt
// colour, 'M' the error box and the overflow marks, 'x' the cells laid around the scrolled field,
// and '_' screen that nothing has drawn on.
const std::map<std::uint8_t, char> kLegend = {{0x70, '.'}, {0x7F, 'H'}, {0x2F, 'P'}, {0x4F, 'M'},
                                              {0x71, 'T'}, {0x07, '_'}, {0x1E, 'x'}};

// ------------------------------------------------------------ edit_line

struct EditCase {
  const char* what;
  const char* initial;
  // Passed to edit_line without a buffer size, and then it limits bytes: with 3, a euro sign of
  // three bytes fits and nothing after it.
  int maxlen;
  // Only the mode at the start; the Ins key can change it during the edit.
  bool insert;
  // The last piece has to end the edit, by "\r", "\n" or an Esc that aborts, and no piece may
  // follow it, since the test expects an empty queue.
  std::vector<std::string> keys;
  // Length in bytes of the text left in the buffer, 0 when only blanks were there, or -1 after an
  // abort.
  int expected_result;
  // After an abort this is "", not the initial text, because the first Esc has already cleared the
  // field.
  const char* expected_text;
  int expected_beeps;
};

// Sequences in the xterm form. Where the tables write one out with ";5", as in "\x1b[1;5F", the 5
// says that Ctrl was held.
const char* const kEnd = "\x1b[F";
const char* const kHome = "\x1b[H";
const char* const kRight = "\x1b[C";
const char* const kEsc = "\x1b";

// The cursor starts on the first character and typing does not clear the initial text: "ab" with X
// gives "Xb". Some results combine two rules. Ctrl-Backspace at the end of "foo bar" leaves "foo
// ", and Enter then strips the blank, so the result is 3. In "foo, bar" the first Ctrl-Left goes
// from offset 8 to 5, the second passes the blank and the comma and lands on 0, where Z replaces
// the f.
const EditCase kEditCases[] = {
    {"a longer initial text is cut", "abcdef", 3, false, {"\r"}, 3, "abc", 0},
    {"Esc clears, editing goes on", "abc", 10, false, {kEsc, "x", "y", "\r"}, 2, "xy", 0},
    {"a second Esc aborts", "abc", 10, false, {kEsc, kEsc}, -1, "", 0},
    {"Esc on an empty field aborts", "", 10, false, {kEsc}, -1, "", 0},
    {"Enter strips trailing blanks", "abc  ", 10, false, {"\r"}, 3, "abc", 0},
    {"a field of blanks gives 0", "   ", 10, false, {"\r"}, 0, "", 0},
    {"Ctrl-Enter accepts", "ab", 10, false, {"\n"}, 2, "ab", 0},
    {"overwrite replaces under the cursor", "ab", 10, false, {"X", "\r"}, 2, "Xb", 0},
    {"overwrite at the end appends", "ab", 10, false, {kEnd, "c", "\r"}, 3, "abc", 0},
    {"insert at maxlen beeps", "abc", 3, true, {"x", "\r"}, 3, "abc", 1},
    {"insert puts before the cursor", "ac", 10, true, {kRight, "b", "\r"}, 3, "abc", 0},
    {"Ins switches to insert mode", "ac", 10, false, {kRight, "\x1b[2~", "b", "\r"}, 3, "abc", 0},
    {"TABs come back as TABs", "a\tb", 10, false, {"\r"}, 3, "a\tb", 0},
    {"the Tab key types a TAB", "", 10, false, {"a", "\t", "b", "\r"}, 3, "a\tb", 0},
    {"trailing TABs are stripped", "a\t", 10, false, {"\r"}, 1, "a", 0},
    {"Backspace deletes left", "abc", 10, false, {kEnd, "\x7f", "\r"}, 2, "ab", 0},
    {"Backspace at the start does nothing", "abc", 10, false, {"\x7f", "\r"}, 3, "abc", 0},
    {"Del deletes under the cursor", "abc", 10, false, {"\x1b[3~", "\r"}, 2, "bc", 0},
    {"Ctrl-Backspace deletes the word left",
     "foo bar",
     10,
     false,
     {kEnd, "\x1b[27;5;127~", "\r"},
     3,
     "foo",
     0},
    {"Ctrl-Home deletes up to the cursor",
     "abcdef",
     10,
     false,
     {kRight, kRight, "\x1b[1;5H", "\r"},
     4,
     "cdef",
     0},
    {"Ctrl-End cuts at the cursor",
     "abcdef",
     10,
     false,
     {kRight, kRight, "\x1b[1;5F", "\r"},
     2,
     "ab",
     0},
    {"Ctrl-Right goes to the next word",
     "foo bar baz",
     20,
     false,
     {"\x1b[1;5C", "X", "\r"},
     11,
     "foo Xar baz",
     0},
    {"Ctrl-Left goes to the word's start",
     "foo bar baz",
     20,
     false,
     {kEnd, "\x1b[1;5D", "Y", "\r"},
     11,
     "foo bar Yaz",
     0},
    {"Ctrl-Left skips separators first",
     "foo, bar",
     20,
     false,
     {kEnd, "\x1b[1;5D", "\x1b[1;5D", "Z", "\r"},
     8,
     "Zoo, bar",
     0},
    {"Home goes to the start", "abc", 10, false, {kEnd, kHome, "X", "\r"}, 3, "Xbc", 0},
    {"Ctrl-U clears", "abc", 10, false, {"\x15", "z", "\r"}, 1, "z", 0},
    {"Right stops at the end", "ab", 10, false, {kRight, kRight, kRight, "c", "\r"}, 3, "abc", 0},
    {"F3 recalls the saved name, cut", "x", 7, false, {"\x1bOR", "\r"}, 7, "mailbox", 0},
    {"a key without meaning beeps", "ab", 10, false, {"\x1b[15~", "\x01", "\r"}, 2, "ab", 2},
};

// Each case is a whole edit with its own start state, so an insert mode or a tone from one case
// cannot reach the next.
TEST_F(DialogTest, EditLineKeysChangeTheTextAsTheirTableSays) {
  for (const EditCase& c : kEditCases) {
    // The framework has already run SetUp once and will run TearDown once more at the end, so both
    // have to bear being called twice in a row.
    SetUp();
    // This is the name F3 recalls; at maxlen 7 only "mailbox" of it fits. It is set after SetUp,
    // which resets the state.
    std::snprintf(console_state.savefile, sizeof console_state.savefile, "%s", "mailbox.txt");
    console_state.insertmode = c.insert;
    // Larger than the biggest maxlen in the table, 20, plus the terminating null.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.initial);
    type(c.keys);
    // The field begins wherever the cursor stands, here column 5 of row 10.
    goto_abs(5, 10);
    EXPECT_EQ(edit_line(buf, c.maxlen), c.expected_result) << c.what;
    EXPECT_STREQ(buf, c.expected_text) << c.what;
    EXPECT_EQ(beeps(), c.expected_beeps) << c.what;
    // A key left over would mean that the edit ended before its last piece, even if text and
    // result happen to match.
    EXPECT_EQ(headless_keys_left(), 0) << c.what;
    TearDown();
  }
}

// Text typed on a UTF-8 terminal: kept as typed, edited by characters.
const char* const kBackspace = "\x7f";
const char* const kLeft = "\x1b[D";
const char* const kDel = "\x1b[3~";

// Results count bytes while the keys move by characters: é, € and 会 make 2 + 3 + 3 = 8. A cut
// never splits a character: "ab€" has 5 bytes, so at maxlen 4 the whole euro sign goes and 2
// remain. Some literals are split, as in "a\xC3\xA9" "b", because a hex escape takes in every hex
// digit that follows and would swallow the b.
const EditCase kUtf8Cases[] = {
    {"characters beyond the code page stay UTF-8",
     "",
     10,
     false,
     {"\xC3\xA9", "\xE2\x82\xAC", "\xE4\xBC\x9A", "\r"},
     8,
     "\xC3\xA9\xE2\x82\xAC\xE4\xBC\x9A",
     0},
    {"Backspace takes a whole character",
     "",
     10,
     false,
     {"a", "\xC3\xA9", "\xE2\x82\xAC", kBackspace, "\r"},
     3,
     "a\xC3\xA9",
     0},
    {"overwrite replaces one character by another of other length",
     "a\xC3\xA9"
     "b",
     10,
     false,
     {kRight, "x", "\xE2\x82\xAC", "\r"},
     5,
     "ax\xE2\x82\xAC",
     0},
    {"Left and insert go by characters",
     "\xD0\x96\xD0\xBB",
     10,
     true,
     {kEnd, kLeft, "\xC3\xB6", "\r"},
     6,
     "\xD0\x96\xC3\xB6\xD0\xBB",
     0},
    {"a combining mark joins the character before",
     "",
     10,
     true,
     {"e", "\xCC\x81", "x", kLeft, kLeft, "<", "\r"},
     5,
     "<e\xCC\x81x",
     0},
    {"Del takes a character with its marks", "e\xCC\x81x", 10, false, {kDel, "\r"}, 1, "x", 0},
    {"Right steps over a wide character",
     "\xE4\xBC\x9A"
     "b",
     10,
     false,
     {kRight, "X", "\r"},
     4,
     "\xE4\xBC\x9AX",
     0},
    {"the bytes of the buffer are the limit",
     "",
     3,
     true,
     {"\xE2\x82\xAC", "\xC3\xA9", "\r"},
     3,
     "\xE2\x82\xAC",
     1},
    {"a given text is cut by whole characters", "ab\xE2\x82\xAC", 4, false, {"\r"}, 2, "ab", 0},
    {"bytes that are no UTF-8 come back as they were",
     "caf\xE9",
     10,
     false,
     {kEnd, "!", "\r"},
     5,
     "caf\xE9!",
     0},
    {"letters beyond ASCII belong to words",
     "foo gr\xC3\xBC\xC3\x9F"
     "e",
     20,
     false,
     {kEnd, "\x1b[1;5D", "Y", "\r"},
     11,
     "foo Yr\xC3\xBC\xC3\x9F"
     "e",
     0},
    {"Ctrl-Backspace takes a word beyond ASCII",
     "ab \xD0\xA1\xD0\xBC",
     20,
     false,
     {kEnd, "\x1b[27;5;127~", "\r"},
     2,
     "ab",
     0},
};

// Runs the same steps as the first table, but sets no saved name, as no case here presses F3.
TEST_F(DialogTest, EditLineKeepsUtf8AsTypedAndEditsByCharacters) {
  for (const EditCase& c : kUtf8Cases) {
    SetUp();
    console_state.insertmode = c.insert;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.initial);
    type(c.keys);
    goto_abs(5, 10);
    EXPECT_EQ(edit_line(buf, c.maxlen), c.expected_result) << c.what;
    EXPECT_STREQ(buf, c.expected_text) << c.what;
    EXPECT_EQ(beeps(), c.expected_beeps) << c.what;
    EXPECT_EQ(headless_keys_left(), 0) << c.what;
    TearDown();
  }
}

// The field shows what is typed in its own cells, a wide character in two,
// and the cursor stands after what it passed, column by column.
TEST_F(DialogTest, AFieldShowsTypedCharactersByColumns) {
  // 40 bytes and the terminating null, matching the maxlen of 40 in the call below.
  char buf[41] = "";
  type({"G", "r", "\xC3\xBC", "\xC3\x9F", "e", " ", "\xE4\xBC\x9A", "\xE8\xAD\xB0", "!"});
  // The first shot shows the field with everything typed, the second follows the two steps left;
  // "\r" comes only after both.
  headless_push_keys({HEADLESS_PAUSE});
  type({kLeft, kLeft});
  headless_push_keys({HEADLESS_PAUSE});
  type({"\r"});
  goto_abs(5, 10);
  // The field is drawn in the current text attribute, so it has to be set before the call.
  con_textattr(0x2F);
  // Bytes, not columns: G, r, e, the blank and "!" take 1 each, ü and ß 2 each, the two wide
  // characters 3 each, together 15. On the screen the same text fills 11 columns.
  EXPECT_EQ(edit_line(buf, 40), 15);
  const auto& shots = headless_presented();
  ASSERT_EQ(shots.size(), 2u);
  // The right halves of the wide characters add nothing to the dump.
  EXPECT_EQ(text_rows(shots[0])[9], std::string(4, ' ') + "Grüße 会議!" + std::string(65, ' '));
  // The attribute covers the field's 40 columns, the wide ones included.
  EXPECT_EQ(attr_rows(shots[0], kLegend)[9],
            row({{1, "____"}, {5, std::string(40, 'P')}}, 80, '_'));
  // After two steps left the cursor stands on 議, two columns wide.
  EXPECT_EQ(con_wherex(), 5 + 8);
}

// 79 times é and one z fill exactly 80 columns but take 79 * 2 + 1 = 159 bytes. No Enter is
// queued: the field finishes by itself when column 80 is filled.
TEST_F(DialogTest, AFullWidthFieldCountsColumnsNotBytes) {
  // Room for 80 characters of four bytes, the longest UTF-8 form, and the terminating null.
  char buf[321] = "";
  std::string typed;
  for (int i = 0; i < 79; ++i) typed += "\xC3\xA9";
  typed += "z";
  headless_type(typed);
  goto_abs(1, 24);
  // With the buffer size as third argument maxlen counts columns, and the bytes are bounded by
  // that size instead.
  EXPECT_EQ(edit_line(buf, 80, sizeof buf), 159);  // 80 columns, finished as is
  EXPECT_EQ(std::string(buf), typed);
  EXPECT_EQ(headless_keys_left(), 0);
}

// "ab会" already fills the four columns, so the second 会 is refused with a beep and the result is 2
// + 3 = 5 bytes.
TEST_F(DialogTest, AWideCharacterNeedsTwoFreeColumns) {
  // All four characters would need only 8 bytes, so it is the columns that refuse the last one,
  // not the buffer.
  char buf[16] = "";
  type({"a", "b", "\xE4\xBC\x9A", "\xE4\xBC\x9A", "\r"});
  goto_abs(5, 10);
  EXPECT_EQ(edit_line(buf, 4, sizeof buf), 5);
  EXPECT_STREQ(buf, "ab\xE4\xBC\x9A");
  EXPECT_EQ(beeps(), 1);
}

// With no room the call returns at once: no key is queued for it, and the text stays as it was.
TEST_F(DialogTest, EditLineWithoutRoomGivesMinusTwo) {
  char buf[4] = "abc";
  EXPECT_EQ(edit_line(buf, 0), -2);
  EXPECT_STREQ(buf, "abc");
}

// Filling column 80 ends the edit without Enter. Unlike Enter it strips nothing, so the two blanks
// at the end still count and the result is 80, not 78.
TEST_F(DialogTest, AFullWidthFieldFinishesWhenTheLastColumnIsTyped) {
  char buf[81] = "";
  std::string typed(78, 'a');
  typed += "  ";
  headless_type(typed);
  goto_abs(1, 24);
  EXPECT_EQ(edit_line(buf, 80), 80);
  EXPECT_EQ(std::string(buf), typed);  // trailing blanks kept
  EXPECT_EQ(headless_keys_left(), 0);
}

// A field at column 70 with maxlen 30 does not fit on the screen. It gets columns 70 to 79 and
// scrolls inside them, while the marks borrow the cells beside it, columns 69 and 80.
TEST_F(DialogTest, AScrolledFieldShowsItsOverflowMarksAndRestoresTheirCells) {
  // Puts known cells under and around the field, so that a borrowed cell that is not given back
  // shows up.
  for (int col = 60; col <= 80; ++col) con_put_cell(col, 5, {'.', 0x1E});
  char buf[31] = "abcdefghijklmnopqrstuvwxyz";
  // One shot before any key, one after End, and then Enter; the order of the queue fixes which
  // view each shot holds.
  headless_push_keys({HEADLESS_PAUSE});
  type({kEnd});
  headless_push_keys({HEADLESS_PAUSE});
  type({"\r"});
  goto_abs(70, 5);
  con_textattr(0x2F);
  EXPECT_EQ(edit_line(buf, 30), 26);

  const auto& shots = headless_presented();
  ASSERT_EQ(shots.size(), 2u);
  // Element 4 is screen row 5, the row of the field.
  auto field_row = [](const ScreenShot& shot) { return text_rows(shot)[4]; };
  auto field_attrs = [](const ScreenShot& shot) { return attr_rows(shot, kLegend)[4]; };
  // At the start: the first ten letters, and the right mark.
  EXPECT_EQ(field_row(shots[0]), row({{60, "..........abcdefghij>"}}));
  // Column 80 has the colour of the mark, while column 69 keeps its own: nothing is hidden on the
  // left yet.
  EXPECT_EQ(field_attrs(shots[0]), row({{1, std::string(59, '_')}, {60, "xxxxxxxxxxPPPPPPPPPPM"}}));
  // After End: the view has scrolled, the left mark shows, the right one not.
  EXPECT_EQ(field_row(shots[1]), row({{60, ".........<rstuvwxyz ."}}));
  // The last nine letters, r to z, stand in columns 70 to 78, and column 79 stays free for the
  // cursor behind the z.
  EXPECT_EQ(field_attrs(shots[1]), row({{1, std::string(59, '_')}, {60, "xxxxxxxxxMPPPPPPPPPPx"}}));
  // Finished: both marked cells are back.
  EXPECT_EQ(con_cell(69, 5), (Cell{'.', 0x1E}));
  // Both character and attribute must return, although this cell had already been given back once
  // during the edit, when End removed the right mark.
  EXPECT_EQ(con_cell(80, 5), (Cell{'.', 0x1E}));
}

// With the marks off the text is still hidden on the right and the field keeps its ten columns,
// but column 80 shows the old cell instead of '>'.
TEST_F(DialogTest, MarksOffLeaveTheCellsBesideTheField) {
  console_state.textoverind_on = false;
  for (int col = 60; col <= 80; ++col) con_put_cell(col, 5, {'.', 0x1E});
  char buf[31] = "abcdefghijklmnopqrstuvwxyz";
  headless_push_keys({HEADLESS_PAUSE});
  type({"\r"});
  goto_abs(70, 5);
  edit_line(buf, 30);
  ASSERT_EQ(headless_presented().size(), 1u);
  EXPECT_EQ(text_rows(headless_presented()[0])[4], row({{60, "..........abcdefghij."}}));
}

// ------------------------------------------------------------ boxes

// A screen filled with a different letter on each row, to see what a box covers.
void fill_screen() {
  // Row 1 gets 'a' and row 25 'y', so an uncovered stretch of a row names the row it belongs to.
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      con_put_cell(c, r, {static_cast<std::uint8_t>('a' + r - 1), 0x70});
}

// Seven lines are given and five are shown. With two borders, an empty row and the prompt the box
// is 9 rows high, which leaves 8 above and 8 below. The prompt and one blank make it 24 wide
// inside, 26 with the borders, so it begins at column 28. A null title gives "Error!".
TEST_F(DialogTest, ErrorBoxShowsFiveLinesAndThePromptCentredThenRestoresTheScreen) {
  fill_screen();
  // Taken before the box opens, to compare cell by cell after it has closed.
  ScreenShot before = headless_screen();
  headless_push_keys({HEADLESS_PAUSE, {0x3B00, 0}});  // F1 closes it
  int key =
      error_box(nullptr, {"line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7"});
  EXPECT_EQ(key, 159);

  ASSERT_EQ(headless_presented().size(), 1u);
  const ScreenShot& shot = headless_presented()[0];
  std::vector<std::string> expected;
  for (int r = 1; r <= 25; ++r) expected.push_back(row({}, 80, static_cast<char>('a' + r - 1)));
  // Takes the screen row from 1, so its result belongs in expected[r - 1]; outside the box the row
  // keeps its own letter.
  auto in_box = [](int r, const std::string& inner) {
    return row({{28, "│" + inner + "│"}}, 80, static_cast<char>('a' + r - 1));
  };
  expected[8] = row({{28, "┌─[ Error! ]─────────────┐"}}, 80, 'i');
  expected[9] = in_box(10, "line 1                  ");
  expected[10] = in_box(11, "line 2                  ");
  expected[11] = in_box(12, "line 3                  ");
  expected[12] = in_box(13, "line 4                  ");
  expected[13] = in_box(14, "line 5                  ");
  expected[14] = in_box(15, "                        ");
  expected[15] = in_box(16, "Press a key to continue ");
  expected[16] = row({{28, "└────────────────────────┘"}}, 80, 'q');
  EXPECT_EQ(text_rows(shot), expected) << headless_join(text_rows(shot));

  // Only the rectangle of rows 9 to 17 and columns 28 to 53 may change colour; a shadow or a stray
  // cell would fail here.
  std::vector<std::string> attrs(25, std::string(80, '.'));
  for (int r = 9; r <= 17; ++r)
    attrs[static_cast<std::size_t>(r - 1)] = row({{28, std::string(26, 'M')}}, 80, '.');
  EXPECT_EQ(attr_rows(shot, kLegend), attrs) << headless_join(attr_rows(shot, kLegend));

  ScreenShot after = headless_screen();
  EXPECT_EQ(after.cells, before.cells);
}

// Characters come back as their own code, extended keys as scan code plus 100: F1 has scan code
// 0x3B, which is 59, and gives 159; Up has 0x48, which is 72, and gives 172.
TEST_F(DialogTest, MessageBoxGivesCharactersAndExtendedKeysAsTheCharacterReadDoes) {
  struct BoxKey {
    const char* what;
    RawKey key;
    int expected;
  };
  // The low byte 0xE0 has two readings. With a scan code, as in 0x48E0, it marks a grey key; with
  // scan code 0 it is the character 0xE0 itself.
  const BoxKey box_keys[] = {
      {"a letter", {0x1E61, 0}, 'a'},      {"Enter", {0x1C0D, 0}, 13},
      {"Backspace", {0x0E08, 0}, 8},       {"F1", {0x3B00, 0}, 159},
      {"keypad Up", {0x4800, 0}, 172},     {"grey Up", {0x48E0, 0}, 172},
      {"Alt-X", {0x2D00, SHIFT_ALT}, 145}, {"a code page byte", {0x00E0, 0}, 0xE0},
  };
  for (const BoxKey& k : box_keys) {
    headless_push_key(k.key);
    EXPECT_EQ(message_box(0, 0, 0x4F, "Note", false, {"text"}), k.expected) << k.what;
  }
}

// No key is queued, so the box can only end by time. The three seconds pass on the fake clock, and
// the result is 0 as no key was read.
TEST_F(DialogTest, ErrorBoxOutsideInteractiveModeStaysThreeSecondsWithoutPrompt) {
  console_state.interactive = false;
  std::int64_t start = clock_ms();
  EXPECT_EQ(error_box("Oops", {"only line"}), 0);
  EXPECT_EQ(clock_ms() - start, 3000);
  // The number of shots during the wait is left open, so the last one is taken.
  ASSERT_FALSE(headless_presented().empty());
  std::vector<std::string> rows = text_rows(headless_presented().back());
  // Without the prompt and its empty row the box has three rows, 12 to 14, and is as wide as its
  // title with the frame.
  EXPECT_EQ(rows[11], row({{35, "┌─[ Oops ]┐"}}));
  EXPECT_EQ(rows[12], row({{35, "│only line│"}}));
  EXPECT_EQ(rows[13], row({{35, "└─────────┘"}}));
}

// The position given is that of the first text cell, so the frame starts one up and one left, at
// row 2 and column 9. Text from row 3 and a bottom border on row 25 leave 25 - 3 = 22 rows for
// lines.
TEST_F(DialogTest, OpenBoxBelowRowThreeShowsAtMostTwentyTwoLines) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 30; ++i) texts.push_back("line " + std::to_string(i));
  TextLines lines;
  // The strings are complete before their c_str() is taken, because a growing vector may move them
  // and leave earlier pointers dangling.
  for (const std::string& t : texts) lines.push_back(t.c_str());
  BoxSave box;
  int inner = open_box(10, 3, 0x4F, box, 0, nullptr, 0, false, lines);
  EXPECT_EQ(inner, 7);
  std::vector<std::string> rows = headless_text_rows();
  EXPECT_EQ(rows[1], row({{9, "┌───────┐"}}));
  EXPECT_EQ(rows[2], row({{9, "│line 1 │"}}));
  EXPECT_EQ(rows[23], row({{9, "│line 22│"}}));
  EXPECT_EQ(rows[24], row({{9, "└───────┘"}}));
  // Puts back what the box covered, using what open_box stored in box, so the same object has to
  // be kept until here.
  close_box(box);
  EXPECT_EQ(headless_text_rows(), screen_rows::blank_screen());
}

TEST_F(DialogTest, CollapsedEmptyLinesShowAsOne) {
  BoxSave box;
  // The true before the lines asks for the collapsing: the three empty lines take one row, and the
  // box is 5 rows high instead of 7.
  open_box(10, 5, 0x4F, box, 0, nullptr, 0, true, {"a", "", "", "", "b"});
  std::vector<std::string> rows = headless_text_rows();
  EXPECT_EQ(rows[3], row({{9, "┌─┐"}}));
  EXPECT_EQ(rows[4], row({{9, "│a│"}}));
  EXPECT_EQ(rows[5], row({{9, "│ │"}}));
  EXPECT_EQ(rows[6], row({{9, "│b│"}}));
  EXPECT_EQ(rows[7], row({{9, "└─┘"}}));
  close_box(box);
}

TEST_F(DialogTest, BoxCharactersComeFromTheSetting) {
  // The first character of the setting draws horizontal lines and the second vertical ones; the
  // corners are taken from those that follow. The setting has to be made before the box is drawn.
  set_boxchars("-|+++++++++=");
  BoxSave box;
  open_box(10, 5, 0x4F, box, 0, nullptr, 0, false, {"ab"});
  std::vector<std::string> rows = headless_text_rows();
  EXPECT_EQ(rows[3], row({{9, "+--+"}}));
  EXPECT_EQ(rows[4], row({{9, "|ab|"}}));
  EXPECT_EQ(rows[5], row({{9, "+--+"}}));
  close_box(box);
}

// The shot is taken before the first key, so the field in it is still empty. The inside is 15
// columns wide, enough for "Who?" and the ten columns of the field.
TEST_F(DialogTest, InputBoxPutsTheFieldAfterTheLastLine) {
  char buf[11] = "";
  headless_push_keys({HEADLESS_PAUSE});
  type({"h", "i", "\r"});
  EXPECT_EQ(input_box(5, 17, 10, 0x2F, buf, "Name", {"Who?"}), 2);
  EXPECT_STREQ(buf, "hi");
  std::vector<std::string> rows = text_rows(headless_presented()[0]);
  EXPECT_EQ(rows[15], row({{4, "┌─[ Name ]──────┐"}}));
  EXPECT_EQ(rows[16], row({{4, "│Who?           │"}}));
  EXPECT_EQ(rows[17], row({{4, "│               │"}}));
  EXPECT_EQ(rows[18], row({{4, "└───────────────┘"}}));
  EXPECT_EQ(headless_text_rows(), screen_rows::blank_screen());  // closed again
}

// A caller has to go by the result, not by the buffer: after the answer " hi" the result is 0
// although the text is still there.
TEST_F(DialogTest, InputBoxAnswersBeginningWithABlankCountAsNone) {
  char buf[11] = "";
  type({" ", "h", "i", "\r"});
  EXPECT_EQ(input_box(5, 17, 10, 0x2F, buf, nullptr, {}), 0);
  EXPECT_STREQ(buf, " hi");
  type({kEsc});
  // The buffer must be empty for one Esc to abort; with text in it the first Esc would only clear
  // the field and the edit would go on waiting. The -1 of edit_line arrives here as 0.
  std::snprintf(buf, sizeof buf, "%s", "");
  EXPECT_EQ(input_box(0, 0, 10, 0x2F, buf, nullptr, {"x"}), 0);
}

// ------------------------------------------------------------ bottom row

TEST_F(DialogTest, PromptLineWritesAtTheBottomAndReturnsTheColumnAfterIt) {
  // The \x02 bytes switch the highlight on and off and take no column, so six characters are shown
  // and the next free column is 7.
  EXPECT_EQ(prompt_line(0x2F, "Cmd \x02x\x02:"), 7);
  EXPECT_EQ(headless_text_rows()[24], row({{1, "Cmd x:"}}));
  // The prompt colour reaches one cell beyond the text, to column 7, where the cursor goes.
  EXPECT_EQ(attr_rows(headless_screen(), kLegend)[24], row({{1, "PPPPHPP"}}, 80, '.'));
  // An empty prompt wipes the row of the old text and returns its first column.
  EXPECT_EQ(prompt_line(0x2F, ""), 1);
  EXPECT_EQ(headless_text_rows()[24], row({}));
}

TEST_F(DialogTest, WaitChoiceIgnoresKeysNotListedAndRestoresTheRow) {
  // A position away from the bottom row, to show that the prompt gives the cursor back.
  goto_abs(7, 3);
  type({"\x1b[A", "x"});              // grey Up is not plain Up
  headless_push_keys({{0x4800, 0}});  // the keypad's Up
  // Three keys are read: the grey Up and the x are dropped, and the keypad's Up matches KC_UP. An
  // empty queue afterwards shows that the dropped keys do not stay behind.
  EXPECT_EQ(wait_choice("Go?", {KC_UP, KeyCode('y')}), KC_UP);
  EXPECT_EQ(headless_keys_left(), 0);
  EXPECT_EQ(headless_text_rows()[24], row({}));
  EXPECT_EQ(con_wherex(), 7);
  EXPECT_EQ(con_wherey(), 3);
}

// With a message, ". Hit return or ESC to continue" is added to it and the rest of the screen
// stays; with null the prompt stands alone and the whole screen is cleared after the key.
TEST_F(DialogTest, ContinuePromptsJoinTheMessageAndClearOnlyWithoutOne) {
  put_marked_text(1, 1, 0x70, "keep me");
  headless_push_keys({HEADLESS_PAUSE});
  type({"\x1b"});
  EXPECT_EQ(press_to_continue("Done"), KC_ESC);
  EXPECT_EQ(text_rows(headless_presented()[0])[24],
            row({{1, "Done. Hit return or ESC to continue"}}));
  EXPECT_EQ(headless_text_rows()[0], row({{1, "keep me"}}));

  // Shots add up over a test, so this pause becomes element 1.
  headless_push_keys({HEADLESS_PAUSE});
  type({" "});
  EXPECT_EQ(press_to_continue(nullptr), KC_SPACE);
  EXPECT_EQ(text_rows(headless_presented()[1])[24], row({{1, "Hit return or ESC to continue"}}));
  EXPECT_EQ(headless_text_rows()[0], row({}));  // cleared
}

// One key list is given to both prompts, which differ in what Enter and Space mean.
struct ChoiceCase {
  const char* what;
  std::vector<std::string> keys;
  // 0 means go on; otherwise it is the code of the command key.
  int continue_result;
  // 0 is taken by 'v' for viewing, so Enter and Space give 1 here.
  int view_result;
};

// Letters come back in the case typed, and the cursor keys keep their grey mark; 'z' is no command
// and is skipped.
const ChoiceCase kChoiceCases[] = {
    {"Enter", {"\r"}, 0, 1},
    {"Space", {" "}, 0, 1},
    {"q", {"q"}, 'q', 'q'},
    {"R after an unlisted key", {"z", "R"}, 'R', 'R'},
    {"grey Up", {"\x1b[A"}, grey(KC_UP), grey(KC_UP)},
    {"PgUp", {"\x1b[5~"}, grey(KC_PGUP), grey(KC_PGUP)},
};

TEST_F(DialogTest, CommandPromptsReturnTheirCodes) {
  for (const ChoiceCase& c : kChoiceCases) {
    type(c.keys);
    EXPECT_EQ(continue_or_command("More"), c.continue_result) << c.what;
    // Queued again because the first prompt has used up the keys.
    type(c.keys);
    EXPECT_EQ(view_or_command("View?"), c.view_result) << c.what;
  }
  type({"v"});
  EXPECT_EQ(view_or_command("View?"), 0);
  type({"v", "e"});  // 'v' is not a command key of continue_or_command
  EXPECT_EQ(continue_or_command(nullptr), 'e');
}

// Both functions take capital and small letters and skip everything else, including the letter
// that only the other one knows.
TEST_F(DialogTest, QuestionsTakeOnlyTheirLetters) {
  struct Question {
    const char* what;
    // A pointer to the function lets both questions share one table; true stands for yes in one
    // and for abort in the other.
    bool (*ask)(const char*);
    std::string keys;
    bool expected;
  };
  const Question questions[] = {
      {"Y after an unlisted key", ask_yes_no, "xY", true},
      {"n", ask_yes_no, "n", false},
      {"y, abort letter ignored", ask_yes_no, "ay", true},
      {"a after an unlisted key", ask_abort_retry, "qa", true},
      {"R", ask_abort_retry, "R", false},
      {"r, yes letter ignored", ask_abort_retry, "yr", false},
  };
  for (const Question& q : questions) {
    headless_type(q.keys);
    EXPECT_EQ(q.ask("Sure?"), q.expected) << q.what;
    // Shows that the skipped letter was read and dropped, not left for the next question.
    EXPECT_EQ(headless_keys_left(), 0) << q.what;
  }
}

// Outside 1 to 99 the text is empty instead of cut or wrong. The call with 9 comes after 42 and
// must show no digit left over from it.
TEST(ChoicePrompt, NumbersOneToNinetyNineFillTheText) {
  EXPECT_STREQ(choice_prompt(2), "Select your choice (1 - 2):  ");
  EXPECT_STREQ(choice_prompt(42), "Select your choice (1 - 42):  ");
  EXPECT_STREQ(choice_prompt(100), "");
  EXPECT_STREQ(choice_prompt(0), "");
  EXPECT_STREQ(choice_prompt(9), "Select your choice (1 - 9):  ");
}

// Text written to the screen may not have been shown yet; beep presents it first, so the user sees
// what the tone is about.
TEST_F(DialogTest, ABeepShowsTheScreenBeforeItsTone) {
  put_marked_text(1, 1, 0x70, "typed");
  beep();
  ASSERT_EQ(headless_presented().size(), 1u);
  EXPECT_EQ(text_rows(headless_presented()[0])[0], row({{1, "typed"}}));
  EXPECT_EQ(beeps(), 1);
}

// Works without a headless screen, so it uses no fixture and has to undo the fake clock itself at
// the end. The tone is followed by a second entry at 0 Hz.
TEST(Beep, SoundsOneShortTone) {
  use_fake_clock(0, 0);
  beep();
  ASSERT_EQ(recorded_tones().size(), 2u);
  EXPECT_EQ(recorded_tones()[0].hz, 440);
  EXPECT_EQ(recorded_tones()[0].ms, 250);
  EXPECT_EQ(recorded_tones()[1].hz, 0);
  reset_platform_hooks();
}

}  // namespace
