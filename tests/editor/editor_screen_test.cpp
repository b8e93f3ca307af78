// The editor as the user meets it: keys typed into edit_file on the headless
// screen, the status line, ruler and text rows compared at pauses, and the
// file compared after the run.
#include <map>
#include <string>
#include <vector>

#include "../console/screen_rows.h"
#include "editor_fixture.h"

namespace editor_test {
namespace {

using screen_rows::row;

// The ruler of an 80-column screen: tab size 4, margins 1 and 65, wrap on.
const std::string kRuler = row({{1,
                                 "►══╤╧══╤═1═╤══╧╤═══2═══╤╧══╤═3═╤══╧╤═══4"
                                 "═══╤╧══╤═5═╤══╧╤═══6═══╤◄══╤═7═╤══╧╤══"}});

// Declared ahead because the fixture only needs a reference to it; the members follow further
// down, before expect_case is defined.
struct KeyCase;

class EditorScreen : public EditorTest {
 protected:
  // Edits the case's text with its keys; the position and the file after it.
  void expect_case(const KeyCase& c);

  // Writes the file with LF line ends: a file the editor saved has CR LF.
  std::string write(const std::vector<std::string>& text, const char* name = "msg.txt") {
    std::string content;
    for (const std::string& l : text) content += l + "\n";
    put_file(file(name), content);
    return file(name);
  }

  // Counts only the tones of 440 Hz and 250 ms, so that other sounds do not disturb the tests that
  // expect an exact number.
  static int beeps() {
    int n = 0;
    for (const Tone& t : recorded_tones())
      if (t.hz == 440 && t.ms == 250) ++n;
    return n;
  }

  // Goes through all the kept screens, where shown() and shown_at() pick a single one by its
  // place.
  static bool ever_shown(const std::string& text) {
    for (const ScreenShot& shot : headless_presented())
      if (headless_join(text_rows(shot)).find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(EditorScreen, ShowsStatusRulerAndTextWithMarksForLongerLines) {
  // The third line has 79 characters and the fourth 78. Text is shown in columns 1 to 78, so only
  // the third is cut and gets the + in column 79.
  std::string path = write({"Hello world", "second line", xs(78, 'a') + "b", xs(78, 'c')});
  edit(path, Keys().pause() << KC_ALT_Q, "To: bob Subject: hi");
  std::vector<std::string> expected = screen_rows::blank_screen();
  // The W in column 76 stands for word wrap being on; tests that press Alt-W expect it gone. A
  // changed text would have a * in column 78, which must be missing here.
  expected[0] = row({{1, "   1/  1      To: bob Subject: hi"}, {76, "W"}});
  expected[1] = kRuler;
  expected[2] = row({{1, "Hello world"}});
  expected[3] = row({{1, "second line"}});
  expected[4] = row({{1, xs(78, 'a')}, {79, "+"}});
  expected[5] = row({{1, xs(78, 'c')}});
  EXPECT_EQ(shown(), expected) << headless_join(shown());
  // Each attribute is turned into a letter, so a row of colours can be compared like a row of
  // text. The ruler's own colour covers 78 columns and leaves the last two in the colour of the
  // text.
  std::vector<std::string> attrs =
      attr_rows(headless_presented().back(), {{0x70, '.'}, {0x4F, 'M'}});
  EXPECT_EQ(attrs[0], std::string(80, '.'));
  EXPECT_EQ(attrs[1], std::string(78, 'M') + "..");
  EXPECT_EQ(attrs[2], std::string(80, '.'));
  EXPECT_EQ(slurp(path), "Hello world\nsecond line\n" + xs(78, 'a') + "b\n" + xs(78, 'c') + "\n")
      << "an unchanged text is not written";
}

TEST_F(EditorScreen, TitleIsCutToSixtyCharactersOrLosesItsLineEnd) {
  // A title starts in column 15, so 60 characters and "..." reach column 77. That would run over
  // the W in column 76 of an 80-column screen; at 120 columns the W stands in column 116.
  headless_start(120, 30);
  screen_init();
  struct TitleCase {
    std::string title;
    std::string shown;
  };
  const TitleCase cases[] = {
      {xs(70, 't'), xs(60, 't') + "..."},
      {"Subject line\n", "Subject line"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.shown);
    // Both runs use the same name and still open a new, empty text, because leaving without a
    // change does not create the file.
    edit(file("new.txt"), Keys().pause() << KC_ALT_Q, c.title.c_str());
    EXPECT_EQ(shown_row(1), row({{1, "   1/  1      " + c.shown}, {116, "W"}}, 120));
  }
}

TEST_F(EditorScreen, NewFileLeftWithoutTypingIsNotCreated) {
  edit(file("new.txt"), Keys().pause() << KC_ALT_Q);
  EXPECT_EQ(shown_row(3), row({}));
  EXPECT_FALSE(std::filesystem::exists(file("new.txt")));
}

// One row of the case tables. The keys do not include the one that ends the run: expect_case adds
// a pause, at which the position is read, and then Alt-Q. An expected file of one empty line is
// {""}, since {} means unchanged.
struct KeyCase {
  const char* what;
  std::vector<std::string> text;
  Keys keys;
  std::vector<std::string> saved;  // empty: the file stays as it was
  const char* position;            // "row/col" at the end
};

void EditorScreen::expect_case(const KeyCase& c) {
  SCOPED_TRACE(c.what);
  // Ins and Alt-W change settings that outlive a run, so without this a case would start in the
  // mode the case before it left behind.
  reset_settings();
  std::string path = write(c.text);
  std::string before = slurp(path);
  // A copy, because pause() and << append to the object they are called on and the tables are
  // constant.
  Keys keys = c.keys;
  edit(path, keys.pause() << KC_ALT_Q);
  EXPECT_EQ(position(), c.position) << headless_join(shown());
  // An unchanged file still has the LF line ends write() gave it, a saved one has CR LF. The
  // comparison therefore also tells whether the editor wrote the file at all.
  EXPECT_EQ(slurp(path), c.saved.empty() ? before : crlf(c.saved));
}

// The column counts matter: 50, a blank and 10 make 61, and six more letters make 67, past the
// margin of 65. The line then breaks after the blank in column 51, and the last word, now 16
// letters, goes below with the cursor behind it at 2/17.
const std::string kLong = xs(50) + " " + xs(10, 'y');  // 61 characters

// A case starts in overwrite mode with wrap on; KC_INS switches to insert mode and KC_ALT_W turns
// wrap off. The full-line cases need wrap off to get past column 65: 158 characters and "yz" fill
// the 160 a line can hold, so an inserted X pushes the z out, while an overwriting X replaces the
// first character and loses nothing at the end.
const KeyCase kKeyCases[] = {
    // Word wrap at the right margin (65).
    {"typing past the margin moves the last word, the cursor follows",
     {kLong},
     Keys() << KC_END << "zzzzzz",
     {xs(50) + " ", xs(10, 'y') + "zzzzzz"},
     "2/17"},
    {"a quoted next line is not joined",
     {kLong, "> quoted"},
     Keys() << KC_END << "zzzzzz",
     {xs(50) + " ", xs(10, 'y') + "zzzzzz", "> quoted"},
     "2/17"},
    {"the signature separator is not joined",
     {kLong, "-- ", "sig"},
     Keys() << KC_END << "zzzzzz",
     {xs(50) + " ", xs(10, 'y') + "zzzzzz", "-- ", "sig"},
     "2/17"},
    {"the word goes to the front of the paragraph's next line",
     {kLong, "next words"},
     Keys() << KC_END << "zzzzzz",
     {xs(50) + " ", xs(10, 'y') + "zzzzzz next words"},
     "2/17"},
    {"a word wider than the margin is broken at the margin",
     {""},
     Keys() << xs(70, 'a'),
     {xs(65, 'a'), xs(5, 'a')},
     "2/6"},
    {"the leading header block does not wrap, the body below it does",
     {"Date: today", "", "body"},
     Keys() << KC_END << " " + xs(60, 'w') << KC_DOWN << KC_DOWN << KC_END << " " + xs(62, 'v'),
     {"Date: today " + xs(60, 'w'), "", "body ", xs(62, 'v')},
     "4/63"},
    {"below the signature separator nothing wraps",
     {"body", "-- ", "sig"},
     Keys() << KC_DOWN << KC_DOWN << KC_END << " " + xs(70, 's'),
     {"body", "-- ", "sig " + xs(70, 's')},
     "3/75"},
    // Re-flow after deleting.
    {"Del pulls the next line's words up, its last word stays",
     {"aaa bbb", "ccc ddd"},
     Keys() << KC_DEL,
     {"aa bbb ccc", "ddd"},
     "1/1"},
    {"a next line ending in a blank comes up whole and goes",
     {"aaa bbb", "ccc ddd "},
     Keys() << KC_DEL,
     {"aa bbb ccc ddd"},
     "1/1"},
    {"a quoted line is never pulled up", {"aaa", "> q"}, Keys() << KC_DEL, {"aa", "> q"}, "1/1"},
    {"a blank typed into a line's first word lets its first part join the line above",
     {"hello there", "wonderful"},
     Keys() << KC_INS << KC_DOWN << KC_RIGHT << KC_RIGHT << KC_RIGHT << KC_SPACE,
     {"hello there won", "derful"},
     "2/1"},
    // Enter and Backspace at the edges.
    {"Enter in insert mode splits the line",
     {"abcd"},
     Keys() << KC_INS << KC_RIGHT << KC_RIGHT << KC_ENTER,
     {"ab", "cd"},
     "2/1"},
    {"Enter in overwrite mode on a middle line only moves down",
     {"abc", "def", "ghi"},
     Keys() << KC_RIGHT << KC_ENTER,
     {},
     "2/1"},
    {"Enter in overwrite mode on the last line adds a line after it",
     {"abc"},
     Keys() << KC_ENTER,
     {"abc", ""},
     "2/1"},
    {"Backspace at column 1 joins the line to the one above",
     {"one", "two"},
     Keys() << KC_DOWN << KC_BACKSPACE,
     {"onetwo"},
     "1/4"},
    {"Backspace at column 1 of the first line does nothing",
     {"one"},
     Keys() << KC_BACKSPACE,
     {},
     "1/1"},
    {"Backspace deletes the character left of the cursor",
     {"abc"},
     Keys() << KC_END << KC_BACKSPACE,
     {"ab"},
     "1/3"},
    // Full lines.
    {"insert mode at a full line keeps 160 characters, the last one is lost",
     {xs(158)},
     Keys() << KC_ALT_W << KC_END << "yz" << KC_HOME << KC_INS << "X",
     {"X" + xs(158) + "y"},
     "1/2"},
    {"overwrite mode at a full line replaces",
     {xs(158)},
     Keys() << KC_ALT_W << KC_END << "yz" << KC_HOME << "X",
     {"X" + xs(157) + "yz"},
     "1/2"},
    // Lines.
    {"Del on an empty line removes it",
     {"a", "", "b"},
     Keys() << KC_DOWN << KC_DEL,
     {"a", "b"},
     "2/1"},
    {"Alt-N inserts an empty line above and the cursor stands on it",
     {"a", "b"},
     Keys() << KC_DOWN << KC_ALT_N,
     {"a", "", "b"},
     "2/1"},
    {"Alt-N on the first line makes a new first line",
     {"a"},
     Keys() << KC_ALT_N << "x",
     {"x", "a"},
     "1/2"},
    {"Alt-D removes the cursor line",
     {"a", "b", "c"},
     Keys() << KC_DOWN << KC_ALT_D,
     {"a", "c"},
     "2/1"},
    // Tab.
    {"Tab in insert mode types blanks up to the next stop",
     {"ab"},
     Keys() << KC_INS << KC_TAB,
     {"   ab"},
     "1/4"},
    {"Tab in overwrite mode only moves", {"ab"}, Keys() << KC_TAB, {}, "1/4"},
};

TEST_F(EditorScreen, KeysChangeTextAndCursorAsTheyShould) {
  // Every case writes msg.txt again and resets the settings, so none depends on the text or modes
  // of the one before.
  for (const KeyCase& c : kKeyCases) expect_case(c);
}

// Text beyond ASCII: lines hold UTF-8 as typed, the cursor goes by characters
// and counts columns, the byte limit of a line never halves a character.
std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

const std::string kZhe = "\xD0\x96";  // Ж, two bytes
// Four letters in four columns but eight bytes. It is built from kZhe when the program starts, and
// objects of one file are initialised in the order they are defined, so kZhe has to stay above it,
// and both above the table that uses them.
const std::string kWord = repeat(kZhe, 4);

// Gives n words with single blanks between and none at the end: 5n - 1 columns and 9n - 1 bytes.
// words(12) has 59 columns but 107 bytes, so a wrap that counted bytes would break it long before
// the margin. A count below 1 still gives one word.
std::string words(int n) {
  std::string out = kWord;
  for (int i = 1; i < n; ++i) out += " " + kWord;
  return out;
}

// typed() is a member call and binds tighter than <<, hence the parentheses around the keys before
// it. In the case of the full line that cannot take a character, 80 letters fill all 160 bytes;
// overwriting the last one, two bytes, with a three-byte character would need 161. The text stays,
// while the cursor still goes on two columns, from 80 to 82. In the wrap case 64 columns, a blank
// and two letters make 67, so the two letters go down.
const KeyCase kUtf8Cases[] = {
    {"typed characters go in as UTF-8", {""}, Keys().typed("Grüße 会議"), {"Grüße 会議"}, "1/11"},
    {"Left steps over a wide character",
     {"a会b"},
     (Keys() << KC_END << KC_LEFT << KC_LEFT << KC_INS).typed("€"),
     {"a€会b"},
     "1/3"},
    {"Backspace takes a wide character",
     {"a会b"},
     Keys() << KC_END << KC_LEFT << KC_BACKSPACE,
     {"ab"},
     "1/2"},
    {"Del takes a character with its combining mark",
     {"ae\xCC\x81"
      "b"},
     Keys() << KC_RIGHT << KC_DEL,
     {"ab"},
     "1/2"},
    {"Right steps over a wide character", {"会b"}, Keys() << KC_RIGHT << "x", {"会x"}, "1/4"},
    {"a combining mark joins the character before",
     {"e"},
     (Keys() << KC_END).typed("\xCC\x81"),
     {"e\xCC\x81"},
     "1/2"},
    {"down into a wide character stands on its first column",
     {"abc", "a会"},
     Keys() << KC_RIGHT << KC_RIGHT << KC_DOWN,
     {},
     "2/2"},
    {"word keys go over words beyond ASCII",
     {"Жж öl x"},
     Keys() << KC_CTRL_RIGHT << KC_CTRL_RIGHT,
     {},
     "1/7"},
    // A line of 160 bytes: 78 two-byte letters, "x" and one more letter.
    {"a full line loses whole characters",
     {repeat(kZhe, 78) + "x"},
     (Keys() << KC_ALT_W << KC_END).typed(kZhe) << KC_HOME << KC_INS << "ab",
     {"ab" + repeat(kZhe, 78) + "x"},
     "1/3"},
    {"a character the full line cannot take leaves it as it was",
     {repeat(kZhe, 79)},
     ((Keys() << KC_ALT_W << KC_END).typed(kZhe) << KC_LEFT).typed("会"),
     {repeat(kZhe, 80)},
     "1/82"},
    {"bytes that are no UTF-8 stay as they were",
     {"caf\xE9"},
     Keys() << KC_END << "!",
     {"caf\xE9!"},
     "1/6"},
    {"word wrap counts columns, not bytes",
     {words(12)},
     (Keys() << KC_END).typed(" " + kWord + " " + repeat(kZhe, 2)),
     {words(13) + " ", repeat(kZhe, 2)},
     "2/3"},
};

TEST_F(EditorScreen, TextBeyondAsciiIsEditedByCharactersAndColumns) {
  for (const KeyCase& c : kUtf8Cases) expect_case(c);
}

// Each character in its cells, a wide one in two; bytes that are no UTF-8 as
// the code page's glyphs; the title in its characters.
TEST_F(EditorScreen, ShowsTextBeyondAsciiInItsCharacters) {
  std::string path = write({"Grüße, 会議 ok", "caf\xE9"});
  edit(path, Keys() << KC_END << kPause << KC_ALT_Q, "To: bob Subject: Smörgås");
  std::vector<std::string> rows = shown();
  EXPECT_EQ(rows[0], row({{1, "   1/ 15      To: bob Subject: Smörgås"}, {76, "W"}}));
  // Padded by hand because characters and columns differ: 12 characters fill 14 columns, the two
  // wide ones counting double. That is also why the cursor at the end of the line is reported in
  // column 15.
  EXPECT_EQ(rows[2], "Grüße, 会議 ok" + std::string(80 - 14, ' '));
  EXPECT_EQ(rows[3], row({{1, "cafΘ"}}));
}

TEST_F(EditorScreen, SearchFindsLettersBeyondAsciiInEitherCase) {
  std::string path = write({"first", "会議 grüße"});
  // The question mark has to match ß as one character although it is two bytes long, and the
  // capital Ü has to find the small one.
  edit(path, (Keys() << KC_ALT_F).typed("GRÜ?E") << KC_ENTER << kPause << KC_ALT_Q);
  EXPECT_EQ(position(), "2/6");  // after 会議 and the blank
}

TEST_F(EditorScreen, ViewScrollsSidewaysPastColumn76AndBack) {
  // Wrap is turned off first, or the 75 letters would break at column 65. With the cursor in
  // column 76 the view is still unmoved; the b takes it to column 77 and the view shifts by ten
  // columns. The row then starts with the eleventh letter, so 65 of them and the b are left, and
  // the status line shows the 10.
  edit(file("new.txt"), Keys() << KC_ALT_W << xs(75, 'a') << kPause << "b" << kPause << KC_HOME
                               << kPause << KC_ALT_Q);
  std::vector<std::string> at_76 = shown(3), at_77 = shown(2), home = shown(1);
  EXPECT_EQ(at_76[0], row({{1, "   1/ 76      T"}, {78, "*"}}));
  EXPECT_EQ(at_76[2], row({{1, xs(75, 'a')}}));
  EXPECT_EQ(at_77[0], row({{1, "   1/ 77 « 10«T"}, {78, "*"}}));
  // Cut after decoding, because each ruler character takes several bytes and a byte offset would
  // not be a column.
  EXPECT_EQ(screen_rows::decode(at_77[1]).substr(0, 10), screen_rows::decode("═╤══╧╤═══2"))
      << "the ruler from column 11";
  EXPECT_EQ(at_77[2], row({{1, xs(65, 'a') + "b"}}));
  EXPECT_EQ(home[0], row({{1, "   1/  1      T"}, {78, "*"}}));
  EXPECT_EQ(home[2], row({{1, xs(75, 'a') + "b"}}));
}

TEST_F(EditorScreen, HomeGoesToTheLeftMarginThenToTheFirstLine) {
  std::string path = write({"first line", "0123456789abcdefghij", "third"});
  edit(path, Keys() << KC_ALT_L << KC_CTRL_U << "10" << KC_ENTER << KC_DOWN << KC_END << kPause
                    << KC_HOME << kPause << KC_HOME << kPause << KC_ALT_Q);
  EXPECT_EQ(shown(3)[0].substr(0, 8), "   2/ 21");
  EXPECT_EQ(shown(2)[0].substr(0, 8), "   2/ 10");
  EXPECT_EQ(shown(1)[0].substr(0, 8), "   1/ 10");
}

TEST_F(EditorScreen, MarginsAndTabSizeAreAskedForAndKeptWithinTheirRanges) {
  std::string path = file("new.txt");
  Keys keys;
  // Clears the field, answers and pauses, so each answer leaves one screen. With the pause after
  // the typed text there are six, and shown(6) is the one after the first answer.
  auto answer = [&](KeyCode key, const char* number) {
    keys << key << KC_CTRL_U << number << KC_ENTER << kPause;
  };
  answer(KC_ALT_L, "45");  // out of range: kept
  answer(KC_ALT_L, "10");
  answer(KC_ALT_R, "20");  // out of range: kept
  answer(KC_ALT_R, "40");
  answer(KC_ALT_T, "8");
  keys << xs(30, 'a') + " " + xs(12, 'b') << kPause << KC_ALT_Q;
  edit(path, keys);
  // Gives the 1-based columns of a ruler mark. Decoding first makes one element per character, so
  // the index is the column less one.
  auto mark_columns = [](const std::string& ruler, const std::string& mark) {
    std::vector<int> at;
    std::u32string r = screen_rows::decode(ruler), m = screen_rows::decode(mark);
    for (std::size_t i = 0; i < r.size(); ++i)
      if (r[i] == m[0]) at.push_back(static_cast<int>(i) + 1);
    return at;
  };
  EXPECT_EQ(mark_columns(shown(6)[1], "►"), std::vector<int>{1});
  EXPECT_EQ(mark_columns(shown(5)[1], "►"), std::vector<int>{10});
  EXPECT_EQ(mark_columns(shown(4)[1], "◄"), std::vector<int>{65});
  EXPECT_EQ(mark_columns(shown(3)[1], "◄"), std::vector<int>{40});
  // With a tab size of 8 there is a stop in every eighth column, but column 40 is missing from the
  // list because the right margin's mark stands there.
  EXPECT_EQ(mark_columns(shown(2)[1], "╤"), (std::vector<int>{8, 16, 24, 32, 48, 56, 64, 72}));
  EXPECT_EQ(settings.builtin_leftmargin, 10) << "kept for the rest of the run";
  EXPECT_EQ(settings.builtin_rightmargin, 40);
  EXPECT_EQ(settings.builtin_tabsize, 8);
  // Wrapped at the new right margin; the cursor follows the last 'b'.
  EXPECT_EQ(position(), "2/13");
  // 30 letters, a blank and 12 letters make 43 columns, more than the 40 allowed, so the last word
  // goes down. The left margin of 10 puts no blanks in front of either line.
  EXPECT_EQ(slurp(path), crlf({xs(30, 'a') + " ", xs(12, 'b')}));
}

TEST_F(EditorScreen, MarginsOutOfRangeFromTheConfigurationAreTakenWithinIt) {
  settings.builtin_leftmargin = 0;
  settings.builtin_rightmargin = 0;
  settings.builtin_tabsize = 0;
  std::string path = file("new.txt");
  // The first tab stop is column 3, so Tab types two blanks. The letters are one word too wide for
  // the margin: it leaves the blanks on a line of their own and is then broken after 31 letters,
  // with 9 left over. The settings checked below hold the corrected values after the run.
  edit(path, Keys() << KC_INS << KC_TAB << xs(40, 'a') << KC_ALT_Q);
  EXPECT_EQ(settings.builtin_rightmargin, 31);
  EXPECT_EQ(settings.builtin_tabsize, 3);
  EXPECT_EQ(slurp(path), crlf({"  ", xs(31, 'a'), xs(9, 'a')})) << "wrapped at column 31";
}

TEST_F(EditorScreen, SearchMatchesAnyCharacterForQuestionMarkAndIgnoresCase) {
  std::string path =
      write({"first line", "say Hello there", "HALLO at start", "nothing", "last hullo"});
  Keys keys;
  // The numbers at the line ends are the indexes given to shown_at(), which counts pauses from the
  // start.
  keys << KC_ALT_F << "h?llo" << KC_ENTER << kPause;           // 0
  keys << KC_ALT_F << kPause << KC_ENTER << kPause;            // 1 (the box), 2
  // Down is needed to get on to the next match: a search begins with the cursor line itself and,
  // as pause 2 shows, would find the same "Hello" again.
  keys << KC_DOWN << KC_ALT_F << KC_ENTER << kPause;           // 3
  keys << KC_DOWN << KC_ALT_F << KC_ENTER << kPause;           // 4
  keys << KC_ALT_F << KC_CTRL_U << "zzz" << KC_ENTER;          // no match
  keys << KC_ALT_F << KC_ESC << KC_ESC << kPause << KC_ALT_Q;  // abandoned
  edit(path, keys);
  EXPECT_EQ(shown_at(0)[0].substr(0, 8), "   2/  5") << "Hello";
  EXPECT_NE(headless_join(shown_at(1)).find("H?LLO"), std::string::npos)
      << "the field holds the last search text in upper case\n"
      << headless_join(shown_at(1));
  EXPECT_EQ(shown_at(2)[0].substr(0, 8), "   2/  5") << "the cursor line is searched again";
  EXPECT_EQ(shown_at(3)[0].substr(0, 8), "   3/  1") << "a match in the first column";
  EXPECT_EQ(shown_at(4)[0].substr(0, 8), "   5/  6") << "a match on the last line";
  EXPECT_EQ(shown()[0].substr(0, 8), "   5/  6") << "no match: the cursor stays";
  EXPECT_EQ(beeps(), 2) << "no match, and an abandoned search";
}

TEST_F(EditorScreen, AltXLeavesWithoutSavingOnlyWhenTheAnswerIsYes) {
  struct AnswerCase {
    const char* what;
    Keys answer;
    bool leaves;
  };
  // The field opens with "No" and the cursor on its first letter, and typing overwrites. One y
  // thus leaves "yo", which is refused, while "ye" covers both letters. An answer of y, ye or yes
  // is taken, in a cleared field also as a capital.
  const AnswerCase cases[] = {
      {"yes typed over No", Keys() << "yes" << KC_ENTER, true},
      {"ye typed over No", Keys() << "ye" << KC_ENTER, true},
      {"y in a cleared field", Keys() << KC_CTRL_U << "y" << KC_ENTER, true},
      {"Y in a cleared field", Keys() << KC_CTRL_U << "Y" << KC_ENTER, true},
      {"No as it stands", Keys() << KC_ENTER, false},
      {"n typed over No", Keys() << "n" << KC_ENTER, false},
      {"y typed over No reads yo", Keys() << "y" << KC_ENTER, false},
      {"the field abandoned", Keys() << KC_ESC << KC_ESC, false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = write({"text"});
    // The X replaces the t and makes the text a changed one; without a change Alt-X would leave
    // without asking. The pause catches the question before it is answered.
    Keys keys = Keys() << "X" << KC_ALT_X << kPause;
    keys.raw.insert(keys.raw.end(), c.answer.raw.begin(), c.answer.raw.end());
    // A refused exit goes back to the text, so another key must end the run. It is added only
    // then, because edit() reports keys that are left over.
    if (!c.leaves) keys << KC_ALT_Q;
    edit(path, keys);
    EXPECT_NE(headless_join(shown()).find("Exit without saving?"), std::string::npos);
    EXPECT_EQ(slurp(path), c.leaves ? "text\n" : crlf({"Xext"}));
  }
}

TEST_F(EditorScreen, AltXOnAnUnchangedTextOrWithoutConfirmationLeavesAtOnce) {
  std::string path = write({"text"});
  edit(path, Keys() << KC_ALT_X);
  // The second run does change the text but has the question turned off. The X must be lost
  // without being asked about, so the file keeps its LF line ends.
  settings.builtin_confirm_abort = 0;
  edit(path, Keys() << "X" << KC_ALT_X);
  EXPECT_FALSE(ever_shown("Exit without saving?"));
  EXPECT_EQ(slurp(path), "text\n");
}

TEST_F(EditorScreen, EscOrAltQEndsAndSavesAsTheKeyEndSettingSays) {
  struct EndCase {
    const char* key_end;
    KeyCode ends, ignored;
  };
  const EndCase cases[] = {{"", KC_ALT_Q, KC_ESC}, {"ESC  ", KC_ESC, KC_ALT_Q}};
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.key_end);
    std::snprintf(settings.builtin_key_end, sizeof settings.builtin_key_end, "%s", c.key_end);
    std::string path = write({"text"});
    // The ignored key stands between the two letters. If it moved the cursor or ended the run, b
    // would not replace the e right after a, and the file would not read "abxt".
    edit(path, Keys() << "a" << c.ignored << "b" << c.ends);
    EXPECT_EQ(slurp(path), crlf({"abxt"}));
  }
}

TEST_F(EditorScreen, HelpScreenShowsTheCommandsAndReturnsToTheSameScreen) {
  for (const char* key_end : {"", "ESC  "}) {
    SCOPED_TRACE(key_end);
    std::snprintf(settings.builtin_key_end, sizeof settings.builtin_key_end, "%s", key_end);
    std::string path = write({"some text", "more"});
    bool esc = key_end[0] != '\0';
    // Three screens are kept: the text, the help and the text again, so the help is shown(2). The
    // end key follows the setting, as does the line of the help that names it.
    edit(path, Keys() << KC_DOWN << kPause << KC_F1 << kPause << KC_SPACE << kPause
                      << (esc ? KC_ESC : KC_ALT_Q));
    std::vector<std::string> help = shown(2);
    EXPECT_EQ(help[1], row({{1, "    This editor uses the following commands:"}}));
    // The 21 blanks mark columns 5 to 25 and are then replaced by as many line characters. Byte
    // offset 4 is column 5 here because everything before it is plain blanks.
    EXPECT_EQ(help[8], row({{5, xs(21, ' ')}}).replace(4, 21, "═════════════════════"));
    EXPECT_EQ(help[9], row({{1, "    Alt-D         Delete current line"}}));
    EXPECT_EQ(help[15], esc ? row({{1, "    ESC           Quit with save"}})
                            : row({{1, "    Alt-Q         Quit with save"}}));
    EXPECT_EQ(help[17], row({{1, "    Alt-T         Set tab width"}}));
    EXPECT_EQ(help[24].substr(0, 29), "Hit return or ESC to continue");
    // Takes the same screen as shown(2), but as it was recorded, since the rows of text no longer
    // hold the attributes.
    std::vector<std::string> attrs =
        attr_rows(headless_presented()[headless_presented().size() - 2],
                  {{0x70, '.'}, {0x7F, 'H'}, {0x2F, 'P'}});
    EXPECT_EQ(attrs[9].substr(0, 20), "....HHHHH.........H.") << "keys and letters highlighted";
    EXPECT_EQ(shown(1), shown(3)) << "the editing screen comes back unchanged";
    EXPECT_EQ(slurp(path), "some text\nmore\n");
  }
}

TEST_F(EditorScreen, ViewFollowsTheCursorDownAndUpTheText) {
  std::vector<std::string> text;
  for (int i = 1; i <= 60; ++i) text.push_back("line " + std::to_string(i));
  std::string path = write(text);
  Keys keys;
  for (int i = 0; i < 21; ++i) keys << KC_DOWN;
  keys << kPause << KC_PGDN << kPause << KC_PGUP << kPause << KC_UP << kPause << KC_CTRL_PGDN
       << kPause << KC_CTRL_PGUP << kPause << KC_ALT_Q;
  edit(path, keys);
  struct View {
    const char* position;
    const char* top;
  };
  const View views[] = {{"   22/  1", "line 2"},  {"   43/  1", "line 23"},
                        {"   23/  1", "line 23"}, {"   22/  1", "line 22"},
                        {"   60/  1", "line 40"}, {"    1/  1", "line 1"}};
  for (std::size_t i = 0; i < std::size(views); ++i) {
    std::vector<std::string> screen = shown(std::size(views) - i);
    // The blank in front makes up for the table's positions being nine characters wide, one more
    // than the field on the screen.
    EXPECT_EQ(" " + screen[0].substr(0, 8), views[i].position) << i;
    EXPECT_EQ(screen[2], row({{1, views[i].top}})) << i;
  }
}

TEST_F(EditorScreen, WordKeysMoveOverWordsOfTheLine) {
  std::string path = write({"foo bar\tbaz"});
  // The words start in columns 1, 5 and 9, with the tab counting as a single column between words.
  // The third Ctrl-Right has no word left and stops behind the text, in column 12. Later two
  // Rights go beyond the end to column 14, from where Ctrl-Left still finds column 9, and one
  // Ctrl-Left too many stays in column 1.
  edit(path, Keys() << KC_CTRL_RIGHT << kPause << KC_CTRL_RIGHT << kPause << KC_CTRL_RIGHT << kPause
                    << KC_CTRL_LEFT << kPause << KC_END << KC_RIGHT << KC_RIGHT << KC_CTRL_LEFT
                    << kPause << KC_CTRL_LEFT << KC_CTRL_LEFT << KC_CTRL_LEFT << kPause
                    << KC_ALT_Q);
  const char* const at[] = {"   1/  5", "   1/  9", "   1/ 12", "   1/  9", "   1/  9", "   1/  1"};
  for (std::size_t i = 0; i < std::size(at); ++i)
    EXPECT_EQ(shown(std::size(at) - i)[0].substr(0, 8), at[i]) << i;
}

TEST_F(EditorScreen, GreyKeysActLikeTheirTwins) {
  const KeyCode twins[] = {KC_HOME,      KC_END,        KC_LEFT, KC_RIGHT,     KC_UP,
                           KC_DOWN,      KC_PGUP,       KC_PGDN, KC_CTRL_PGUP, KC_CTRL_PGDN,
                           KC_CTRL_LEFT, KC_CTRL_RIGHT, KC_INS,  KC_DEL};
  auto result = [&](Keys middle) {
    reset_settings();  // Ins changes the setting for the rest of the run
    std::string path = write({"alpha beta gamma", "second line here", "third"});
    // Starts inside a word on the middle line, so that there is room in every direction and each
    // of the keys can make a difference.
    Keys keys = Keys() << KC_DOWN << KC_RIGHT << KC_RIGHT << KC_RIGHT << KC_RIGHT << KC_RIGHT
                       << KC_RIGHT << KC_RIGHT << KC_RIGHT;
    keys.raw.insert(keys.raw.end(), middle.raw.begin(), middle.raw.end());
    edit(path, keys << "#" << kPause << KC_ALT_Q);
    // The position alone would not show Ins, which moves nothing; the file does, as the # is then
    // inserted instead of replacing a letter.
    return shown()[0].substr(0, 8) + "|" + slurp(path);
  };
  const std::string without = result(Keys());
  for (KeyCode key : twins) {
    SCOPED_TRACE(key);
    std::string plain = result(Keys() << key);
    // Without this check a key that is ignored in both forms would pass the comparison below.
    EXPECT_NE(plain, without) << "the key did something";
    EXPECT_EQ(result(Keys() << grey(key)), plain);
  }
}

TEST_F(EditorScreen, ResizedTerminalIsDrawnAfreshAtItsNewSize) {
  std::vector<std::string> text;
  for (int i = 1; i <= 40; ++i) text.push_back("line " + std::to_string(i));
  std::string path = write(text);
  // Enter in overwrite mode moves down without scrolling: the cursor line is
  // then the last text row of the 25-row screen.
  Keys before;
  for (int i = 0; i < 21; ++i) before << KC_DOWN;
  before << KC_ENTER;
  // The sizes are queued between the keys before the run starts, so the editor meets them in this
  // order: the keys, 100x30, a pause, 80x24. edit() then adds its own pause and the end key behind
  // them.
  headless_push_keys(before.raw);
  headless_resize(100, 30);
  headless_push_key(HEADLESS_PAUSE);
  headless_resize(80, 24);
  edit(path, Keys() << kPause << KC_ALT_Q);
  std::vector<std::string> wide = shown(2), small = shown(1);
  ASSERT_EQ(wide.size(), 30u);
  EXPECT_EQ(wide[0], row({{1, "  23/  1      T"}, {96, "W"}}, 100));
  std::u32string ruler = screen_rows::decode(wide[1]);
  // The ruler is two columns narrower than the screen, so the last six of 100 columns are four of
  // the ruler and two blanks.
  EXPECT_EQ(ruler.substr(94), screen_rows::decode("╧╤══  ")) << "a ruler of 98 columns";
  EXPECT_EQ(wide[2], row({{1, "line 2"}}, 100)) << "the view stays where it was";
  ASSERT_EQ(small.size(), 24u);
  EXPECT_EQ(small[0], row({{1, "  23/  1      T"}, {76, "W"}}));
  EXPECT_EQ(small[2], row({{1, "line 3"}})) << "the view moved with the cursor line";
  EXPECT_EQ(small[22], row({{1, "line 23"}}));
}

}  // namespace
}  // namespace editor_test
