// The internal pager on the headless screen: screen lines formatted from
// message lines, the page layout and prompt, moving forward and back through
// the line table, searching, restarts and the keys handed back to the loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "viewer/made_text.h"
#include "viewer/viewer.h"

using namespace morva;

namespace {

// A file holding text, open for reading at its start.
class TextFile {
 public:
  // The text is written before the stream is opened, so reads begin at its first byte. The object
  // owns both the stream and the scratch directory the file lies in.
  explicit TextFile(const std::string& text) {
    put_file(dir_.path() / "text", text);
    stream_ = stream_open((dir_.path() / "text").c_str(), "rb");
  }
  // The destructor's body runs before the members are destroyed, so the stream is closed while its
  // directory still exists.
  ~TextFile() { stream_close(stream_); }
  // Lent, not handed over: the stream is closed with the TextFile, so the pointer must not outlive
  // it.
  Stream* stream() const { return stream_; }

 private:
  ScratchDir dir_{"morva-pager-line"};
  Stream* stream_ = nullptr;
};

// One row of the table below. The last three members have defaults, so a case that leaves them out
// has no search text, expects no match and declares no character set.
struct FormatCase {
  const char* name;
  std::string source;  // the file; the first piece is formatted
  bool qp;
  int tab;
  std::string shown;  // the screen line
  std::string rest;   // what the next read of the file gives
  const char* search = nullptr;
  bool matched = false;
  const char* charset = "";  // the body's declared one
};

// Each case checks two results of one call: the screen line, and where the stream stands
// afterwards. The second matters as much, because the next screen line is read from there: a byte
// too far loses text, a byte too few shows it twice.
TEST(PagerFormatLine, ScreenLinesFromMessageLines) {
  // 84 characters before the line feed. At a width of 80 the row takes the 79 a's and the b, and
  // "cdef" is left for the next row.
  std::string long_line = std::string(79, 'a') + "bcdef\n";
  // The two cut searches fix which row owns a match. After 78 a's "needle" begins in column 79, so
  // the row shows just "ne" and still matches. After 81 a's it begins in the next row, so this row
  // must not match and the following one will.
  const FormatCase cases[] = {
      {"plain", "hello world\nnext\n", false, 8, "hello world", "next\n"},
      {"trailing blanks go", "text  \t \nnext\n", false, 8, "text", "next\n"},
      {"tabs of 8", "a\tb\tc\n", false, 8, "a       b       c", ""},
      {"tabs of 4", "a\tb\tc\n", false, 4, "a   b   c", ""},
      {"backspace takes the character before", "ab\bc\b\bd\n", false, 8, "d", ""},
      {"backspace at the start", "\bx\n", false, 8, "x", ""},
      {"bell taken out", "a\ab\n", false, 8, "ab", ""},
      {"escape shown as it is", "a\x1b[2Jb\n", false, 8, "a\x1b[2Jb", ""},
      {"cut at the edge", long_line, false, 8, std::string(79, 'a') + "b", "cdef\n"},
      {"exactly the width", std::string(80, 'x') + "\n", false, 8, std::string(80, 'x'), ""},
      {"a blank after the width makes no row", std::string(80, 'x') + " \n", false, 8,
       std::string(80, 'x'), ""},
      {"a lone carriage return starts a row", "one\rtwo\n", false, 8, "one", "two\n"},
      {"carriage return and line feed", "one\r\nnext\n", false, 8, "one", "next\n"},
      {"pairs decoded", "caf=E9 =3D=41\n", true, 8, "caf\xe9 =A", ""},
      {"pound sign: the byte itself, its character set shows it", "=A3 5\n", true, 8, "\xA3 5", ""},
      {"bad pair left", "Price=4G\n", true, 8, "Price=4G", ""},
      {"pairs left alone outside qp", "caf=E9\n", false, 8, "caf=E9", ""},
      {"soft breaks joined", "one =\ntwo =\nthree\nnext\n", true, 8, "one two three", "next\n"},
      {"soft break at the end of the file", "one =\n", true, 8, "one", ""},
      // 60 characters, a soft break, then 50: the cut at 80 is 20 characters
      // into the second source line.
      {"cut after a soft break", std::string(60, 'a') + "=\n" + std::string(20, 'b') + "cdef\n",
       true, 8, std::string(60, 'a') + std::string(20, 'b'), "cdef\n"},
      {"cut after two soft breaks",
       std::string(30, 'a') + "=\n" + std::string(30, 'b') + "=\n" + std::string(20, 'c') +
           "=3Dxyz\n",
       true, 8, std::string(30, 'a') + std::string(30, 'b') + std::string(20, 'c'), "=3Dxyz\n"},
      {"a cut before a decoded pair", std::string(80, 'a') + "=41\n", true, 8, std::string(80, 'a'),
       "=41\n"},
      {"search found", "Hello World\n", false, 8, "Hello World", "", "world", true},
      {"search not found", "Hello World\n", false, 8, "Hello World", "", "planet", false},
      {"search across the cut", std::string(78, 'a') + "needle\n", false, 8,
       std::string(78, 'a') + "ne", "edle\n", "NEEDLE", true},
      {"search after the cut", std::string(81, 'a') + "needle\n", false, 8, std::string(80, 'a'),
       "aneedle\n", "needle", false},
      // The search text as typed on a UTF-8 terminal, letters in either case.
      {"search beyond ASCII", "Привет, мир\n", false, 8, "Привет, мир", "", "ПРИВЕТ", true},
      {"search beyond ASCII in Latin-1 text",
       "Gr\xFC\xDF"
       "e\n",
       false, 8,
       "Gr\xFC\xDF"
       "e",
       "",
       "GR\xC3\x9C\xC3\x9F"
       "E",
       true},
      {"search beyond ASCII not found", "Привет\n", false, 8, "Привет", "", "пока", false},
      // Bytes of a declared 8-bit character set, searched as they are shown.
      {"search in ISO-8859-7 text", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1\n", false, 8,
       "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1", "", "ΚΑΛΗΜΈΡΑ", true, "iso-8859-7"},
      {"search in KOI8-R text", "\xF0\xD2\xC9\xD7\xC5\xD4\n", false, 8, "\xF0\xD2\xC9\xD7\xC5\xD4",
       "", "привет", true, "koi8-r"},
  };
  for (const FormatCase& c : cases) {
    // A new file for each case, so that no read position carries over from the case before.
    TextFile file(c.source);
    char piece[PAGER_PIECE_SIZE];
    int n = stream_gets(file.stream(), piece, sizeof piece);
    // A result of zero or less would make the size cast below a huge number, so the test stops
    // here.
    ASSERT_GT(n, 0) << c.name;
    std::string buf(piece, static_cast<std::size_t>(n));
    // The stream stands just behind buf. The formatter needs it for both directions: to read on
    // after a soft line break, and to go back to the first byte not shown after a cut.
    FormattedLine line =
        pager_format_line(buf, file.stream(), 0, c.search, c.charset, c.qp, 80, c.tab);
    EXPECT_EQ(line.text, c.shown) << c.name;
    EXPECT_EQ(line.matched, c.matched) << c.name;
    // Whatever the formatter left unread is collected to the end of the file. After "one =\ntwo
    // =\nthree\n" has been joined into one row, this has to be "next\n" alone.
    std::string rest;
    while ((n = stream_gets(file.stream(), piece, sizeof piece)) > 0) rest.append(piece, n);
    EXPECT_EQ(rest, c.rest) << c.name;
  }
}

// The bell character is taken out of the shown text, so this flag is what remains of it for the
// caller.
TEST(PagerFormatLine, ABellRingsTheLine) {
  TextFile file("ding\a\n");
  std::string buf = "ding\a\n";
  EXPECT_TRUE(pager_format_line(buf, file.stream(), 0, nullptr, {}, false, 80, 8).bell);
  // The file still holds the line with the bell. The flag has to come from buf, so a quiet buffer
  // gives false.
  buf = "quiet\n";
  EXPECT_FALSE(pager_format_line(buf, file.stream(), 0, nullptr, {}, false, 80, 8).bell);
}

// ---------------------------------------------------------------- the pager

std::string separator() { return "From alice@example.org Mon Jan  1 10:00:00 2001\n"; }

// Separator, From, Subject and the empty line make four rows. Pages begin at screen row 3, so the
// body starts at row 7, and one row lower for each line in extra_headers. Those lines must bring
// their own line feeds, or the empty line that ends the header is lost.
std::string message(const std::string& body, const std::string& extra_headers = "") {
  return separator() + "From: Alice <alice@example.org>\nSubject: Hello\n" + extra_headers + "\n" +
         body;
}

std::string numbered_lines(int n) {
  std::string body;
  for (int i = 1; i <= n; ++i) body += "body line " + std::to_string(i) + "\n";
  return body;
}

// A test builds a message with open_copy, runs the pager over a list of keys with page, and then
// looks at the recorded screens through row, page_rows and screen. Screen i is the one shown
// before key i, so the effect of a key is seen at the index after it.
class PagerTest : public ::testing::Test {
 protected:
  // Several tests call TearDown and SetUp between their cases to get a clean mailbox. Settings
  // made by a test are therefore lost at that point and have to be made again inside the loop. The
  // scratch directory belongs to the fixture object and stays.
  void SetUp() override {
    reset_program_state();
    mime_boundaries = MimeBoundaries{};
    use_fake_clock(0, 977749500);
    headless_start(80, 25);
    set_default_colours(1);
    screen_init();
    settings.weedlevel = 0;
    settings.enablemime = 1;
  }
  void TearDown() override {
    reset_program_state();
    headless_stop();
  }

  // The working copy holding text, with one entry for the message at offset.
  MboxEntry* open_copy(const std::string& text, FilePos offset = 0, FilePos size = -1) {
    std::filesystem::path copy = dir_.path() / "copy";
    put_file(copy, text);
    // The stream goes into the program's mailbox state, not into the fixture. A test that opens a
    // second copy first clears that state, by reset_mailbox_state, by TearDown and SetUp, or by
    // hand.
    mailbox.copyfile = stream_open(copy.c_str(), "r+b");
    MboxEntry* e = mbox_append(nullptr);
    mailbox.msgcount = 1;
    e->msgno = 1;
    // No mailbox is read here, so the entry is filled by hand. The title line is made from these
    // fields and the page from the file, which is why a test can change one without the other.
    e->from = "Alice <alice@example.org>";
    e->subject = "Hello";
    e->headers = HD_SUBJECT;
    e->offset = offset;
    // A negative size stands for everything from offset to the end of the text.
    e->size = size < 0 ? static_cast<FilePos>(text.size()) - offset : size;
    mailbox.cmsg = e;
    return e;
  }

  // Runs the pager with the keys; the screen is taken before each key and
  // once more when the pager has ended. Returns the pager's result.
  int page(MboxEntry* e, const std::vector<KeyCode>& keys, const MadeText* made = nullptr) {
    // A pause goes in front of each key, and each pause records one screen. This pairing keeps
    // screen numbers and key numbers equal; it also means that a key the pager never reads leaves
    // two entries in the queue.
    for (KeyCode k : keys) {
      headless_push_key(HEADLESS_PAUSE);
      push(k);
    }
    // Without made text the pager reads the message from the working copy; with it, from the
    // stream that the MadeText carries.
    int result = made ? pager_show_made(e, *made) : pager_show(e);
    shots_.clear();
    for (const ScreenShot& s : headless_presented()) shots_.push_back(text_rows(s));
    // The last screen stands at index keys.size() when the pager has read all the keys, and shows
    // what was left when it ended.
    shots_.push_back(headless_text_rows());
    return result;
  }

  // Keys are sent as the bytes a terminal would send, so the decoding of key sequences is
  // exercised too. KC_PGDN and grey(KC_PGDN) end up as the same bytes.
  static void push(KeyCode k) {
    k = without_grey(k);  // the terminal's cursor keys are the grey ones
    // Codes below 0x100 go out as a single byte, with Enter as a carriage return.
    if (k < 0x100) {
      headless_type(std::string(1, static_cast<char>(k == KC_ENTER ? '\r' : k)));
    } else {
      // A key that is missing from this list types nothing at all, so a test that needs a new one
      // has to add its sequence here.
      const char* seq = k == KC_UP     ? "\x1b[A"
                        : k == KC_DOWN ? "\x1b[B"
                        : k == KC_PGUP ? "\x1b[5~"
                        : k == KC_PGDN ? "\x1b[6~"
                        : k == KC_TAB  ? "\t"
                        : k == KC_F1   ? "\x1bOP"
                                       : "";
      headless_type(seq);
    }
  }

  // Row r (1-based) of the screen before key i (0-based), trailing blanks gone.
  std::string row(std::size_t i, int r) const {
    // Both lookups are checked: a screen that was never recorded throws and fails the test, where
    // plain indexing would read past the end.
    std::string text = shots_.at(i).at(static_cast<std::size_t>(r - 1));
    // For an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased and an empty string comes back.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // The page rows 3 to 24 before key i.
  std::vector<std::string> page_rows(std::size_t i) const {
    // The result has 22 entries even when the text ends earlier. Expected pages that are shorter
    // must be filled up with empty strings, as the tests do with resize(22).
    std::vector<std::string> out;
    for (int r = 3; r <= 24; ++r) out.push_back(row(i, r));
    return out;
  }
  std::string screen(std::size_t i) const { return headless_join(shots_.at(i)); }

  ScratchDir dir_{"morva-pager"};
  // The outer index is the key, the inner one the screen row counted from 0. Each call of page
  // replaces the whole record.
  std::vector<std::vector<std::string>> shots_;
};

// Both ends are included: body_rows(19, 40) is 22 rows, one full page.
std::vector<std::string> body_rows(int first, int last) {
  std::vector<std::string> rows;
  for (int i = first; i <= last; ++i) rows.push_back("body line " + std::to_string(i));
  return rows;
}

// With the end of the message on the screen Space has no page to go to, so it ends the pager with
// 0, which hands no command back.
TEST_F(PagerTest, AShortMessageIsShownWholeAndSpaceLeaves) {
  MboxEntry* e = open_copy(message("one\ntwo\n"));
  EXPECT_EQ(page(e, {' '}), 0);
  EXPECT_EQ(row(0, 1), "Msg 1 from Alice <alice@example.org>, Subject Hello");
  std::string rule;
  for (int i = 0; i < 80; ++i) rule += "\u2550";
  EXPECT_EQ(row(0, 2), rule);
  std::vector<std::string> expected = {separator().substr(0, separator().size() - 1),
                                       "From: Alice <alice@example.org>",
                                       "Subject: Hello",
                                       "",
                                       "one",
                                       "two"};
  std::vector<std::string> shown = page_rows(0);
  // Just the six rows of the message are compared; what stands below them is not looked at here.
  shown.resize(expected.size());
  EXPECT_EQ(shown, expected) << screen(0);
  EXPECT_EQ(row(0, 25), "Command? (You have seen 100%)");
  EXPECT_TRUE(e->status & ST_READ);
}

// The sender and subject stand in the title as the index shows them, each in
// its own character set; the subject takes at most 35 columns.
TEST_F(PagerTest, TheTitleShowsSenderAndSubjectInTheirOwnCharacters) {
  struct Case {
    const char* what;
    std::string from;
    std::string subject;
    std::string title;
  };
  // Twenty characters of three bytes and two columns each, 40 columns in all. Of the 35 columns
  // for the subject 17 characters fill 34, and an 18th would need 36, so the title ends after 17 *
  // 3 bytes.
  std::string wide;
  for (int i = 0; i < 20; ++i) wide += "日";
  // In the Greek case the 35th column is the blank after the last word shown. row() takes trailing
  // blanks off, so the expected title ends with the word.
  const Case cases[] = {
      {"UTF-8 name, Cyrillic subject longer than its column in bytes",
       "Olé Martínez <ole@example.es>", "Встреча в пятницу — 会議",
       "Msg 1 from Olé Martínez <ole@example.es>, Subject Встреча в пятницу — 会議"},
      {"a Greek subject cut at 35 characters", "Ελένη <eleni@example.gr>",
       "Καλημέρα από την Αθήνα, σήμερα και αύριο",
       "Msg 1 from Ελένη <eleni@example.gr>, Subject Καλημέρα από την Αθήνα, σήμερα και"},
      {"wide characters count two columns", "Jon <jon@x.org>", wide,
       "Msg 1 from Jon <jon@x.org>, Subject " + wide.substr(0, 17 * 3)},
      {"8-bit text that is not UTF-8", "J\xF6rg M\xFCller <joerg@example.de>",
       "Gr\xFC\xDF"
       "e aus M\xFCnchen",
       "Msg 1 from Jörg Müller <joerg@example.de>, Subject Grüße aus München"},
  };
  for (const Case& c : cases) {
    MboxEntry* e = open_copy(message("text\n"));
    e->position = 1;
    e->from = c.from;
    e->subject = c.subject;
    ASSERT_EQ(page(e, {'q'}), 0) << c.what;
    EXPECT_EQ(row(0, 1), c.title) << c.what;
    // The entry and the working copy of this case are dropped, so the next open_copy starts from
    // an empty mailbox.
    TearDown();
    SetUp();
  }
}

// The rows of the header that message() writes without extra lines, ending with the empty line
// before the body.
std::vector<std::string> header_rows() {
  return {separator().substr(0, separator().size() - 1), "From: Alice <alice@example.org>",
          "Subject: Hello", ""};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Screen 1 follows Space, 2 PgUp, 3 Up, 4 Down, 5 PgUp and 6 PgDn. Going back has to land on the
// same line starts as going forward, so pages seen twice are compared with the same rows.
TEST_F(PagerTest, PagingForwardAndBackUsesTheLineTable) {
  std::string text = message(numbered_lines(60));
  MboxEntry* e = open_copy(text);
  EXPECT_EQ(page(e, {' ', KC_PGUP, KC_UP, KC_DOWN, KC_PGUP, grey(KC_PGDN), 'q'}), 0);
  std::vector<std::string> first = joined(header_rows(), body_rows(1, 18));
  EXPECT_EQ(page_rows(0), first) << screen(0);
  // The share seen: from where the next line starts to the message's end.
  FilePos next = static_cast<FilePos>(text.find("body line 19\n"));
  FilePos end = static_cast<FilePos>(text.size()) - 1;
  int seen = static_cast<int>(100 - (end - next) * 100 / static_cast<FilePos>(text.size()));
  EXPECT_EQ(row(0, 25), "More (" + std::to_string(seen) + "%)");
  EXPECT_EQ(page_rows(1), body_rows(19, 40)) << screen(1);
  EXPECT_EQ(page_rows(2), first) << screen(2);  // PgUp
  EXPECT_EQ(page_rows(3), first) << screen(3);  // Up on the first page does nothing
  std::vector<std::string> scrolled(first.begin() + 1, first.end());
  scrolled.push_back("body line 19");
  EXPECT_EQ(page_rows(4), scrolled) << screen(4);  // Down: one line on
  // The top is one line below the start, less than a page, so PgUp stops at the first line.
  std::vector<std::string> back(first.begin(), first.end());
  EXPECT_EQ(page_rows(5), back) << screen(5);  // PgUp from there: lines 0 to 21
  EXPECT_EQ(page_rows(6), body_rows(19, 40)) << screen(6);
}

TEST_F(PagerTest, TheEndOfALongMessageAndBackFromIt) {
  // 4 header rows and 40 body lines: the second page ends with the message.
  MboxEntry* e = open_copy(message(numbered_lines(40)));
  EXPECT_EQ(page(e, {' ', KC_UP, KC_UP, KC_DOWN, ' ', ' '}), 0);
  EXPECT_EQ(page_rows(1), body_rows(19, 40)) << screen(1);
  EXPECT_EQ(row(1, 25), "Command? (You have seen 100%)");
  // Up shows the line before the top; the end is off the screen again.
  EXPECT_EQ(page_rows(2), body_rows(18, 39)) << screen(2);
  EXPECT_EQ(row(2, 25), "More (99%)") << screen(2);
  EXPECT_EQ(page_rows(3), body_rows(17, 38)) << screen(3);
  EXPECT_EQ(page_rows(4), body_rows(18, 39)) << screen(4);
  std::vector<std::string> last = {"body line 40"};
  last.resize(22);
  EXPECT_EQ(page_rows(5), last) << screen(5);
  EXPECT_EQ(row(5, 25), "Command? (You have seen 100%)");
  EXPECT_EQ(headless_keys_left(), 0);  // Space at the end left the pager
}

TEST_F(PagerTest, UpFromTheEndOfAShortLastPageStillShowsTheEnd) {
  MboxEntry* e = open_copy(message(numbered_lines(30)));
  EXPECT_EQ(page(e, {' ', KC_UP, ' '}), 0);
  std::vector<std::string> up = body_rows(18, 30);
  up.resize(22);
  EXPECT_EQ(page_rows(2), up) << screen(2);
  EXPECT_EQ(row(2, 25), "Command? (You have seen 100%)");
  EXPECT_EQ(headless_keys_left(), 0);  // so Space still leaves
}

TEST_F(PagerTest, ALongLineTakesThreeRowsAndScrollsBackInItsPieces) {
  // 200 columns make rows of 80, 80 and 40. Four header rows and 17 body lines come first, so the
  // first piece lands on the last page row, screen row 24, and each Down brings in the next piece.
  std::string a(80, 'A'), b(80, 'B'), c(40, 'C');
  MboxEntry* e = open_copy(message(numbered_lines(17) + a + b + c + "\n" + "after\nmore\n"));
  EXPECT_EQ(page(e, {KC_DOWN, KC_DOWN, KC_DOWN, KC_UP, KC_UP, KC_UP, 'q'}), 0);
  EXPECT_EQ(row(0, 24), a);
  EXPECT_EQ(row(1, 24), b);
  EXPECT_EQ(row(1, 23), a);
  EXPECT_EQ(row(2, 24), c);
  EXPECT_EQ(row(3, 24), "after");
  // On the way back the pieces must appear one at a time and in reverse. A step back by whole
  // message lines would jump over two of them.
  EXPECT_EQ(row(4, 24), c) << screen(4);
  EXPECT_EQ(row(5, 24), b) << screen(5);
  EXPECT_EQ(row(6, 24), a) << screen(6);
  EXPECT_EQ(page_rows(6), page_rows(0));
}

// Lines take the screen's width: the 80 columns of the usual screen, all of
// a wider one.
TEST_F(PagerTest, LinesAndTheRuleTakeTheScreensWidth) {
  // The letter changes in the middle, so a row cut at the wrong place shows. At 120 columns the
  // second row is 30 a's and 90 b's.
  const std::string line = std::string(150, 'a') + std::string(150, 'b');
  const struct {
    int columns;
    std::vector<std::size_t> pieces;  // the columns of the line's rows
  } cases[] = {{80, {80, 80, 80, 60}}, {120, {120, 120, 60}}, {200, {200, 100}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    // The screen is started again at this case's width, and screen_init follows so that the
    // program works with the new size.
    headless_start(c.columns, 25);
    screen_init();
    MboxEntry* e = open_copy(message(line + "\nafter\n"));
    EXPECT_EQ(page(e, {'q'}), 0);
    std::string rule;
    for (int i = 0; i < c.columns; ++i) rule += "\u2550";
    EXPECT_EQ(row(0, 2), rule);
    int r = 7;  // the body's first row, below the header and its empty line
    // Where the next row's piece begins in the line; the pieces of each case add up to its 300
    // characters.
    std::size_t at = 0;
    for (std::size_t n : c.pieces) {
      EXPECT_EQ(row(0, r++), line.substr(at, n)) << screen(0);
      at += n;
    }
    EXPECT_EQ(row(0, r), "after") << screen(0);
    // Entry and stream are dropped by hand here. The pointer is cleared as well, so nothing that
    // runs later finds a closed stream in the mailbox.
    mbox_free();
    stream_close(mailbox.copyfile);
    mailbox.copyfile = nullptr;
  }
}

TEST_F(PagerTest, QuotedPrintableIsDecodedAsShownAndCutAtTheRightCharacter) {
  // The first row is 60 a's and 20 b's from two source lines joined by a soft break. The second
  // row then has to start in the middle of the second source line, at "caf=E9", so its start
  // cannot be found by counting shown characters alone.
  std::string body = std::string(60, 'a') + "=\n" + std::string(20, 'b') + "caf=E9=\n" +
                     " au lait\nSoft=3D=\nbreak\n";
  MboxEntry* e = open_copy(message(body, "Content-Transfer-Encoding: quoted-printable\n"));
  e->ctype = CT_TEXT_PLAIN;
  e->encoding = TE_QP;
  e->headers |= HD_CTE | HD_MIMEVER;
  EXPECT_EQ(page(e, {'q'}), 0);
  // The extra header line moves the body from row 7 to row 8.
  EXPECT_EQ(row(0, 8), std::string(60, 'a') + std::string(20, 'b')) << screen(0);
  EXPECT_EQ(row(0, 9), "café au lait") << screen(0);  // undeclared, not UTF-8: windows-1252
  EXPECT_EQ(row(0, 10), "Soft=break") << screen(0);
  // The header is not decoded.
  EXPECT_EQ(row(0, 6), "Content-Transfer-Encoding: quoted-printable");
}

// Body text in its declared character set (or by the rule for undeclared
// text), cut at the screen's width by columns: each case shows one body.
TEST_F(PagerTest, BodyTextShowsInItsCharacterSetCutByColumns) {
  struct Case {
    const char* what;
    std::string content_type;  // "" for none
    bool qp;
    std::string body;
    std::vector<std::string> rows;  // the body's rows
  };
  // 50 umlauts take 50 columns and leave 30, room for 15 of the wide characters; the other five go
  // to the next row. The widths in bytes are quite different, so a cut by bytes would fail here.
  std::string umlauts;
  for (int i = 0; i < 50; ++i) umlauts += "ä";
  std::string wide;
  for (int i = 0; i < 20; ++i) wide += "日";
  // One column is left after 79 letters. A wide character needs two, so it moves down whole and
  // the row stays one column short.
  std::string latin79;
  for (int i = 0; i < 79; ++i) latin79 += "é";
  // In the invalid UTF-8 case 0xFF and the 0xC3 that lacks its second byte give one replacement
  // character each, and the b behind them is kept.
  const Case cases[] = {
      {"mixed scripts cut at the width, wide ones counting two",
       "text/plain; charset=utf-8",
       false,
       umlauts + wide + "\n",
       {umlauts + wide.substr(0, 15 * 3), wide.substr(15 * 3)}},
      {"a wide character that would cross the edge starts the next row",
       "text/plain; charset=utf-8",
       false,
       latin79 + "日本\n",
       {latin79, "日本"}},
      {"Greek, Russian and Japanese on one page",
       "text/plain; charset=\"UTF-8\"",
       false,
       "Αθήνα\nПривет мир\n日本語のテキスト\ne\xCC\x81t\xC3\xA9\n",
       {"Αθήνα", "Привет мир", "日本語のテキスト", "e\u0301té"}},
      {"KOI8-R", "text/plain; charset=koi8-r", false, "\xF0\xD2\xC9\xD7\xC5\xD4\n", {"Привет"}},
      {"ISO-8859-7", "text/plain; charset=iso-8859-7", false, "\xC1\xE8\xDE\xED\xE1\n", {"Αθήνα"}},
      {"Shift_JIS, quoted-printable",
       "text/plain; charset=Shift_JIS",
       true,
       "=93=FA=96=7B=8C=EA\n",
       {"日本語"}},
      {"UTF-8 quoted-printable: the pound sign and a U with umlaut",
       "text/plain; charset=utf-8",
       true,
       "Preis =C2=A3 5, =C3=9Cbel\n",
       {"Preis £ 5, Übel"}},
      {"Latin-1 quoted-printable pound sign",
       "text/plain; charset=iso-8859-1",
       true,
       "=A3 5\n",
       {"£ 5"}},
      {"undeclared 8-bit text that is UTF-8", "", false, "Sm\xC3\xB6rg\xC3\xA5s\n", {"Smörgås"}},
      {"undeclared 8-bit text that is not: windows-1252",
       "",
       false,
       "\x93Sm\xF6rg\xE5s\x94\n",
       {"“Smörgås”"}},
      {"invalid UTF-8",
       "text/plain; charset=utf-8",
       false,
       "a\xFF\xC3"
       "b\n",
       {"a\uFFFD\uFFFDb"}},
      {"an unknown character set",
       "text/plain; charset=x-no-such-set",
       false,
       "caf\xE9\n",
       {"caf\uFFFD"}},
  };
  for (const Case& c : cases) {
    std::string headers;
    if (!c.content_type.empty()) headers += "Content-Type: " + c.content_type + "\n";
    if (c.qp) headers += "Content-Transfer-Encoding: quoted-printable\n";
    MboxEntry* e = open_copy(message(c.body, headers));
    // Type and encoding are set on the entry, but the character set stands just in the header
    // lines of the file, so the pager has to find it there.
    e->ctype = CT_TEXT_PLAIN;
    e->encoding = c.qp ? TE_QP : TE_NONE;
    e->headers |= HD_CTE | HD_MIMEVER;
    ASSERT_EQ(page(e, {'q'}), 0) << c.what;
    // Each optional header line pushes the body down by one: row 7 with neither, row 9 with both.
    int first = 7 + !c.content_type.empty() + c.qp;  // below the header and its blank line
    for (std::size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ(row(0, first + static_cast<int>(r)), c.rows[r]) << c.what << "\n" << screen(0);
    TearDown();
    SetUp();
  }
}

TEST_F(PagerTest, SearchShowsTheMatchAndSaysWhenThereIsNone) {
  MboxEntry* e = open_copy(message(numbered_lines(60)));
  // The slash is key 0 and the eight typed keys are 1 to 8, so the first result is on screen 9.
  // The text is typed in capitals to show that case does not matter.
  std::vector<KeyCode> keys = {'/'};
  for (char ch : std::string("LINE 45\r")) keys.push_back(static_cast<KeyCode>(ch));
  keys.push_back('/');
  keys.push_back(KC_ENTER);  // an empty entry searches for the same text again
  keys.push_back(KC_ENTER);  // the key "No match found" waits for
  keys.push_back(' ');
  EXPECT_EQ(page(e, keys), 0);
  std::size_t after_search = 9;  // '/', the 8 typed keys, then the screen
  // The matching line is the last row of the page, with the 21 lines before it above.
  EXPECT_EQ(page_rows(after_search), body_rows(24, 45)) << screen(after_search);
  EXPECT_EQ(row(after_search, 25).substr(0, 8), "MATCH! (") << screen(after_search);
  std::vector<std::string> attrs =
      attr_rows(headless_presented().at(after_search),
                {{static_cast<std::uint8_t>(console_state.attr_message), 'm'},
                 {static_cast<std::uint8_t>(console_state.attr_normal), 'n'},
                 {static_cast<std::uint8_t>(console_state.attr_prompt), 'p'}});
  EXPECT_EQ(attrs[23].substr(0, 13), "mmmmmmmmmmmmn");
  EXPECT_EQ(attrs[22].substr(0, 3), "nnn");
  EXPECT_NE(screen(after_search + 2).find("No match found"), std::string::npos)
      << screen(after_search + 2);
  // A search without a match has gone through the rest of the message, so the pager is left at the
  // end and Space leaves.
  EXPECT_EQ(row(after_search + 3, 25), "Command? (You have seen 100%)");
}

// Text made for a message (decoded parts, a converter's output) is paged,
// searched and measured like the message itself, from its own file.
TEST_F(PagerTest, MadeTextIsPagedSearchedAndMeasuredOnItsOwn) {
  struct Case {
    const char* what;
    bool has_header;
    std::vector<KeyCode> keys;
    std::size_t shot;               // the screen before this key
    std::vector<std::string> rows;  // page rows 3 on
    std::string prompt;
  };
  std::vector<std::string> lines;
  for (int i = 1; i <= 60; ++i) lines.push_back("ligne " + std::to_string(i) + " — été");
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  // Takes line numbers counted from 1, both ends included, like body_rows.
  auto slice = [&lines](int first, int last) {
    return std::vector<std::string>(lines.begin() + first - 1, lines.begin() + last);
  };
  // The slash, eight letters and Enter are keys 0 to 9, so the case looks at screen 10.
  std::vector<KeyCode> search = {'/'};
  for (char ch : std::string("LIGNE 50\r")) search.push_back(static_cast<KeyCode>(ch));
  search.push_back('q');
  // Made text has no separator line, so its header takes three rows and 19 lines fit on the first
  // page instead of 18. The X-Mailer line in the file must be weeded out for this to hold.
  const std::vector<std::string> head = {"From: Alice <alice@example.org>", "Subject: Hello", ""};
  const Case cases[] = {
      {"the first page after the header", true, {'q'}, 0, joined(head, slice(1, 19)), ""},
      {"no header: text from the first row", false, {'q'}, 0, slice(1, 22), ""},
      {"the next page", false, {' ', 'q'}, 1, slice(23, 44), ""},
      {"and back", false, {' ', KC_PGUP, 'q'}, 2, slice(1, 22), ""},
      {"a line back from the second page", false, {' ', KC_UP, 'q'}, 2, slice(22, 43), ""},
      {"the end",
       false,
       {' ', ' ', 'q'},
       2,
       joined(slice(45, 60), std::vector<std::string>(6)),
       "Command? (You have seen 100%)"},
      {"a search beyond ASCII text", false, search, 10, slice(29, 50), "MATCH!"},
  };
  // The working copy holds other text than the made file. If the pager read from the wrong stream,
  // the raw body would show up in the rows compared below. The position 7 is what the title gives
  // as the message number.
  auto mime_message = [this] {
    MboxEntry* e = open_copy(message("=3D=3D the raw body, never shown\n"));
    e->status |= ST_MIME;
    e->position = 7;
    return e;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MboxEntry* e = mime_message();
    std::filesystem::path file = dir_.path() / "made";
    std::string whole = c.has_header ? "From: Alice <alice@example.org>\nSubject: Hello\n"
                                       "X-Mailer: hidden by the weed level\n\n" +
                                           text
                                     : text;
    put_file(file, whole);
    MadeText made;
    made.in = stream_open(file.c_str(), "rb");
    made.size = static_cast<FilePos>(whole.size());
    made.has_header = c.has_header;
    // Set in each round, since SetUp puts the weed level back to 0.
    settings.weedlevel = 1;
    weed_add_list(settings.weedlist1, "X-Mailer");
    EXPECT_EQ(page(e, c.keys, &made), 0);
    // The test opened the stream and closes it after the pager has ended; MadeText just carries
    // the pointer.
    stream_close(made.in);
    EXPECT_EQ(page_rows(c.shot), c.rows) << screen(c.shot);
    EXPECT_EQ(row(c.shot, 1), "Msg 7 from Alice <alice@example.org>, Subject Hello");
    // An empty prompt in the table means that the case does not check it.
    if (!c.prompt.empty()) {
      EXPECT_EQ(row(c.shot, 25).substr(0, c.prompt.size()), c.prompt);
    }
    TearDown();
    SetUp();
  }
  // The share seen counts the made text: 22 of 60 lines on the first page.
  MboxEntry* e = mime_message();
  std::filesystem::path file = dir_.path() / "made";
  put_file(file, text);
  MadeText made;
  made.in = stream_open(file.c_str(), "rb");
  made.size = static_cast<FilePos>(text.size());
  made.has_header = false;
  EXPECT_EQ(page(e, {'q'}, &made), 0);
  stream_close(made.in);
  FilePos next = static_cast<FilePos>(text.find("ligne 23 "));
  FilePos end = static_cast<FilePos>(text.size()) - 1;
  int seen = static_cast<int>(100 - (end - next) * 100 / static_cast<FilePos>(text.size()));
  EXPECT_EQ(row(0, 25), "More (" + std::to_string(seen) + "%)");
}

TEST_F(PagerTest, SearchingAtTheEndSaysSo) {
  MboxEntry* e = open_copy(message("short\n"));
  // Screen 1 is taken after the slash and before Enter, while the notice is still up.
  EXPECT_EQ(page(e, {'/', KC_ENTER, 'q'}), 0);
  EXPECT_NE(screen(1).find("No more searching: already at end"), std::string::npos) << screen(1);
}

TEST_F(PagerTest, EnterAtTheEndLeavesOnlyWithRetendquit) {
  for (int retendquit : {0, 1}) {
    SCOPED_TRACE(retendquit);
    settings.retendquit = retendquit;
    MboxEntry* e = open_copy(message("short\n"));
    EXPECT_EQ(page(e, {KC_ENTER, 'q'}), 0);
    // Each key is queued with its pause. When Enter leaves the pager, the pause and the q remain,
    // two entries; otherwise q is what ends it and nothing is left.
    EXPECT_EQ(headless_keys_left(), retendquit ? 2 : 0);
    while (headless_keys_left() > 0) poll_key();
    reset_mailbox_state();
  }
}

TEST_F(PagerTest, CommandKeysAreHandedBackAndOthersIgnored) {
  for (char key : std::string("GRdefgmnprstuw")) {
    MboxEntry* e = open_copy(message("short\n"));
    // The keys x and Z come first and must do nothing; if either ended the pager, the result would
    // not be the command key that follows.
    EXPECT_EQ(page(e, {'x', 'Z', static_cast<KeyCode>(key)}), key) << key;
    reset_mailbox_state();
  }
  // These keys leave the pager as well, but with 0, so the loop gets no command to carry out.
  for (KeyCode key : {KeyCode(KC_ESC), KeyCode('i'), KeyCode('q')}) {
    MboxEntry* e = open_copy(message("short\n"));
    EXPECT_EQ(page(e, {key}), 0) << key;
    reset_mailbox_state();
  }
}

TEST_F(PagerTest, TabWidthKeysShowTheMessageAgain) {
  // The line with the tab is the 35th. The second page starts with the 23rd, so it stands 12 rows
  // below row 3, in row 15.
  MboxEntry* e = open_copy(message(numbered_lines(30) + "a\tb\n"));
  EXPECT_EQ(page(e, {' ', '4', ' ', '8', 'q'}), 0);
  EXPECT_EQ(row(1, 15), "a       b") << screen(1);
  EXPECT_EQ(page_rows(2), joined(header_rows(), body_rows(1, 18)));  // shown from the top
  EXPECT_EQ(row(3, 15), "a   b") << screen(3);
  EXPECT_EQ(page_rows(4), page_rows(2));
}

TEST_F(PagerTest, TheHeaderToggleShowsTheFullHeaderAndBack) {
  settings.weedlevel = 1;
  settings.weedlist1 = std::vector<std::string>{"Received:"};
  MboxEntry* e = open_copy(message("body\n", "Received: from far away\n"));
  EXPECT_EQ(page(e, {'h', 'h', 'q'}), 0);
  std::vector<std::string> weeded = joined(header_rows(), {"body"});
  weeded.resize(22);
  EXPECT_EQ(page_rows(0), weeded) << screen(0);
  std::vector<std::string> full = header_rows();
  // The hidden line returns where it stands in the file, after the Subject and before the empty
  // line.
  full.insert(full.begin() + 3, "Received: from far away");
  full.push_back("body");
  full.resize(22);
  EXPECT_EQ(page_rows(1), full) << screen(1);
  EXPECT_EQ(page_rows(2), weeded) << screen(2);
}

// With header decoding on, encoded words in the header lines read as the
// index shows them; the body is shown as it is written, and with decoding
// off the header is too.
TEST_F(PagerTest, EncodedWordsInTheHeaderAreDecodedWhenDecodingIsOn) {
  const std::string to = "To: =?utf-8?Q?Ol=C3=A9_Mart=C3=ADnez?= <ole@example.es>\n";
  const std::string body = "=?utf-8?Q?Caf=C3=A9?= stays\n";
  for (int decode : {1, 0}) {
    // Set inside the loop because SetUp at its end resets the settings.
    settings.mimehdrdecode = decode;
    MboxEntry* e = open_copy(message(body, to));
    ASSERT_EQ(page(e, {'q'}), 0);
    EXPECT_EQ(row(0, 6), decode ? "To: Olé Martínez <ole@example.es>" : to.substr(0, to.size() - 1))
        << screen(0);
    EXPECT_EQ(row(0, 8), "=?utf-8?Q?Caf=C3=A9?= stays") << screen(0);
    TearDown();
    SetUp();
  }
}

// When the start directory takes no files, text made for a message lies in
// the private work directory, under a name that holds from anywhere.
TEST_F(PagerTest, MadeTextLiesInThePrivateWorkDirectory) {
  const std::filesystem::path work = dir_.path() / "private";
  std::filesystem::create_directory(work);
  // The directory is named before MadeFile is constructed, since the constructor already creates
  // the file.
  settings.work_dir = work.string();
  MadeFile made;
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(std::filesystem::path(made.path()).parent_path(), work);
  EXPECT_TRUE(std::filesystem::exists(made.path()));
}

TEST_F(PagerTest, HelpShowsTheKeysUntilAKeyIsPressed) {
  MboxEntry* e = open_copy(message("short\n"));
  EXPECT_EQ(page(e, {'?', 'z', 'q'}), 0);
  // Screen 1 is taken after the question mark; the z that follows closes the help and brings the
  // prompt back on screen 2.
  EXPECT_EQ(row(1, 25), "/=Search h=header toggle q=quit a=show again, 4/8 tabs, mrRgGfpdunstw");
  EXPECT_EQ(row(2, 25), "Command? (You have seen 100%)");
}

TEST_F(PagerTest, AUuencodedFileInAPlainBodyIsOfferedAndDecoded) {
  std::string body = "Here it is:\nbegin 644 greeting.txt\n.2&5L;&\\L('!A9V5R(0H \n`\nend\n";
  // The proposed name has no directory, so the decoded file lands in the current one. Entering the
  // scratch directory keeps it there.
  dir_.enter();
  MboxEntry* e = open_copy(message(body));
  console_state.interactive = true;
  EXPECT_EQ(page(e, {KC_ENTER}), 0);  // the proposed name taken as it is
  EXPECT_NE(screen(0).find("This message contains a uuencoded file"), std::string::npos)
      << screen(0);
  EXPECT_NE(screen(0).find("greeting.txt"), std::string::npos);
  EXPECT_EQ(slurp(dir_.path() / "greeting.txt"), "Hello, pager!\n");
}

TEST_F(PagerTest, ADeclinedUuencodedFileIsNotOfferedAgainUntilShownAnew) {
  std::string body = "begin 644 x.txt\n.2&5L;&\\L('!A9V5R(0H \n`\nend\n" + numbered_lines(30);
  dir_.enter();
  MboxEntry* e = open_copy(message(body));
  // Blanking the field declines; PgDn and Up do not ask again; "a" does.
  EXPECT_EQ(page(e, {KC_ESC, KC_ESC, ' ', KC_UP, 'a', KC_ESC, KC_ESC, 'q'}), 0);
  int asked = 0;
  for (std::size_t i = 0; i < shots_.size(); ++i) {
    // The box can stay on several screens in a row while keys are typed into it. A question is
    // counted when the box is on this screen and was not on the one before.
    bool box = screen(i).find("This message contains a uuencoded file") != std::string::npos;
    bool before = i > 0 && screen(i - 1).find("This message contains") != std::string::npos;
    if (box && !before) ++asked;
  }
  // Once when the message is opened and once after "a"; paging away and back adds none.
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x.txt"));
}

TEST_F(PagerTest, EscapeSequencesInAMessageAreShownAsGlyphs) {
  MboxEntry* e = open_copy(message("\x1b]0;owned\a\x1b[2J\x1b[31mred\n"));
  EXPECT_EQ(page(e, {'q'}), 0);
  // The bell is taken out and the rest fills 21 columns: 9 for the first sequence with its text, 4
  // and 5 for the next two, and 3 for "red". Each escape character takes a cell of its own instead
  // of acting on the terminal.
  EXPECT_EQ(headless_row_bytes(7, 1, 21), "\x1b]0;owned\x1b[2J\x1b[31mred");
}

TEST_F(PagerTest, AResizedScreenIsDrawnAgainAtItsNewSize) {
  MboxEntry* e = open_copy(message(numbered_lines(80)));
  // The keys are queued by hand, because page() has no way to put a change of size between them.
  // The three pauses give the three screens checked below.
  headless_push_key(HEADLESS_PAUSE);
  headless_type(" ");
  headless_resize(80, 30);  // taller: the same top line, more of the message
  headless_push_key(HEADLESS_PAUSE);
  headless_resize(100, 30);  // wider: shown anew from the start
  headless_push_key(HEADLESS_PAUSE);
  headless_type("q");
  EXPECT_EQ(pager_show(e), 0);
  const auto& shots = headless_presented();
  // The screens are indexed directly from here on, so a wrong count has to stop the test.
  ASSERT_EQ(shots.size(), 3u);
  std::vector<std::string> taller = text_rows(shots[1]);
  ASSERT_EQ(taller.size(), 30u);
  for (std::string& r : taller) r.erase(r.find_last_not_of(' ') + 1);
  // Of 30 rows the title, the rule and the prompt take three, so 27 lines show: 19 to 45, with the
  // top line unchanged.
  EXPECT_EQ(std::vector<std::string>(taller.begin() + 2, taller.end() - 1), body_rows(19, 45))
      << headless_join(taller);
  EXPECT_EQ(taller[29].substr(0, 4), "More");
  std::vector<std::string> wider = text_rows(shots[2]);
  // Measured before the blanks are trimmed, and on the title row because it is plain ASCII, where
  // 100 columns are 100 bytes.
  ASSERT_EQ(wider[0].size(), 100u);
  for (std::string& r : wider) r.erase(r.find_last_not_of(' ') + 1);
  EXPECT_EQ(wider[2], header_rows()[0]) << headless_join(wider);
  // Where rows break depends on the width, so the line starts found for 80 columns do not hold for
  // 100. From the top, four header rows and 23 body lines fill the 27 rows.
  EXPECT_EQ(wider[28], "body line 23");
}

TEST_F(PagerTest, WithoutAWorkingCopyThereIsNoMail) {
  // The entry is not in the mailbox and no copy has been opened since SetUp, so the pager has to
  // give up before it reads anything.
  MboxEntry e;
  EXPECT_EQ(pager_show(&e), 0);
  EXPECT_NE(headless_join(headless_text_rows()).find("No mail"), std::string::npos);
}

}  // namespace
