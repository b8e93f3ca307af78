/*
 * Checks the mail viewer's decoders against tables of inputs and expected results. The
 * string-level decoders and the boundary stack are called directly, while whole body sections go
 * through a fixture that writes the input to a file, decodes it into a second file, and compares
 * the returned position, the output bytes and the captured message boxes. The boundary stack is
 * the global mime_boundaries, so tests that depend on it empty or refill it before each use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/base64_reference.h"
#include "common/box_capture.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "viewer/viewer.h"

using namespace morva;

namespace {

using Lines = std::vector<std::string>;

// Empties the global stack, then pushes the boundaries in order, so the first one is the outermost
// entry at index 0. The ASSERT leaves only this helper: after a failed push the calling test goes
// on with a partly filled stack, though it is already marked as failed.
void set_stack(const std::vector<const char*>& boundaries) {
  mime_boundaries = {};
  for (const char* b : boundaries) {
    ASSERT_EQ(boundary_push(std::string("multipart/mixed; boundary=") + b, CT_MULTI_MIXED), 1);
  }
}

// The text starts at the "=" and the result is the byte value, or -1 unless two hex digits follow.
// "=A3", the pound sign of ISO-8859-1, gives 0x9C, its place in the DOS code pages, so "=A3" and
// "=9C" cannot be told apart afterwards. "= 1" and "=-1" are here because a strtol-like parser
// would accept the blank or the sign.
TEST(QpHexPair, DigitsInEitherCaseAndThePoundSign) {
  struct Case {
    const char* text;
    int byte;
  } cases[] = {
      {"=4a", 0x4A}, {"=4A", 0x4A}, {"=00", 0},  {"=FF", 255}, {"=A3", 0x9C},
      {"=a3", 0x9C}, {"=9C", 0x9C}, {"=G0", -1}, {"=0G", -1},  {"=0", -1},
      {"=", -1},     {"= 1", -1},   {"=-1", -1}, {"=\n", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(qp_hex_pair(c.text), c.byte) << c.text;
}

// Decoding happens in place and stops at the first illegal "=", which gives result 1: in "=41 =ZZ
// =42" the first pair becomes "A" and the valid "=42" stays as text. A soft break removes both the
// "=" and the line feed. The row with zero bytes passes explicit lengths, since a plain literal
// would end at the first zero: 7 bytes go in and 5 come out.
TEST(QpDecodeLine, PairsSoftBreaksAndIllegalSequences) {
  struct Case {
    std::string in;
    std::string out;
    int result;
  } cases[] = {
      {"caf=E9=\n", "caf\xE9", 0},  // a soft line break joins the next line
      {"plain line\n", "plain line\n", 0},
      {"a=3D41\n", "a=41\n", 0},  // a decoded "=" is not decoded again
      {"=A3 =a3\n", "\x9C \x9C\n", 0},
      {"Price=4G\n", "Price=4G\n", 1},
      {"=41 =ZZ =42\n", "A =ZZ =42\n", 1},  // the rest after a bad "=" stays
      {"end=", "end=", 1},                  // "=" at the end of the file
      {"x=4\n", "x=4\n", 1},
      {"=\n", "", 0},
      {std::string("a\0=41\0\n", 7), std::string("a\0A\0\n", 5), 0},
      {"=20=\n", " ", 0},
  };
  for (const Case& c : cases) {
    std::string buf = c.in;
    int len = static_cast<int>(buf.size());
    EXPECT_EQ(qp_decode_line(buf.data(), len), c.result) << c.in;
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(len)), c.out) << c.in;
    // The decoder updates len, and the text must be terminated at the new length. If nothing was
    // removed, this reads the string's own terminator, which is valid at index size().
    EXPECT_EQ(buf[static_cast<std::size_t>(len)], '\0') << c.in;
  }
}

TEST(DecodeHeaderWords, WordsBecomeUtf8FromTheirCharacterSets) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"=?ISO-8859-1?Q?Gr=FC=DFe_aus?= =?ISO-8859-1?Q?_Bonn?=", "Grüße aus Bonn"},
      {"=?utf-8?B?QUJD?=", "ABC"},
      {"=?UTF-8?b?R3LDvMOfZQ==?= =?utf-8?B?IGF1cyBLw7Zsbg?=", "Grüße aus Köln"},  // unpadded
      {"=?iso-8859-7?Q?=C1=E8=DE=ED=E1?=", "Αθήνα"},
      {"=?koi8-r?B?8NLJ18XU?=", "Привет"},
      {"=?Shift_JIS?B?k/qWe4zq?=", "日本語"},
      {"=?windows-1252?Q?=80_=93ok=94?=", "€ “ok”"},
      {"=?utf-8*de?Q?=C3=A4?=", "ä"},  // a language after the set
      {"=?utf-8?Q?bad=FFbyte?=", "bad\uFFFDbyte"},
      {"=?no-such-set?Q?caf=E9?=", "caf\uFFFD"},
      {"Re: =?utf-8?Q?=F0=9F=98=80?= M\xFCller", "Re: 😀 Müller"},  // raw text beside words
      {"raw M\xFCller stays", "raw M\xFCller stays"},              // no words: kept for the display
      {"=?x?Q?a?= =?x?Z?b?= =?x?Q?c?=", "a =?x?Z?b?= =?x?Q?c?="},
      {"Hello =?x?q?W=6Frld?=!", "Hello World!"},
      {"=?x?Q?a?=  =?x?Q?b?=", "a  b"},  // only a single space is dropped
      {"=?x?Q?a?=\t=?x?Q?b?=", "a\tb"},
      {"=?x?Q?a?= tail =?x?B?QQ==?= =?x?Q?c?=", "a tail Ac"},
      {"=?x?Q?abc", "=?x?Q?abc"},  // never closed
      {"pre =?x?Q?a?= =?x?Q?unclosed", "pre a =?x?Q?unclosed"},
      {"=?iso-8859-1?Q?=A3=3D41_=ZZ=?=", "£=41 =ZZ="},
      {"=?x?Q?"
       "?=",
       ""},
      {"ends =?", "ends =?"},
      {"=?x", "=?x"},
      {"=?x?Q", "=?x?Q"},
      {"no words at all", "no words at all"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string value = c.in;
    decode_header_words(value);
    EXPECT_EQ(value, c.out) << c.in;
  }
}

// One-line fields show every control character, C1 ones of UTF-8 too, as a
// blank; the characters around them stay.
TEST(MailFieldUtf8, ControlCharactersBecomeBlanks) {
  // Starts from default settings so that options left by an earlier test cannot sway the results,
  // such as the fallback conversion in the last row.
  reset_settings();
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain subject", "plain subject"},
      {"a\tb", "a b"},
      {"\x1b[2Jcleared\x7f", " [2Jcleared "},
      {"R\xC3\xA9sum\xC3\xA9\t\xC3\xBCn", "R\xC3\xA9sum\xC3\xA9 \xC3\xBCn"},
      {"next\xC2\x85line\xC2\x9B", "next line "},
      {"M\xFCller\r", "M\xC3\xBCller "},  // not UTF-8: the fallback character set
  };
  // Replacement works by character, not by byte: the two bytes C2 85 form one control character
  // and leave one blank.
  for (const Case& c : cases) EXPECT_EQ(mail_field_utf8(c.in), c.out) << c.in;
}

// Result 1 means pushed, 0 that the content type takes no boundary even if the header has one, -2
// that the parameter name is absent, and -3 that the name is there without a usable value. An
// unquoted value ends at white space but not at ";", so "abc;x" is kept whole. Long values are cut
// to 71 characters.
TEST(BoundaryPush, TakesTheParameterValue) {
  struct Case {
    std::string header;
    int ctype;
    int result;
    std::string stored;
  } cases[] = {
      {"multipart/mixed; boundary=abc", CT_MULTI_MIXED, 1, "abc"},
      {"multipart/alternative; BOUNDARY = \"a b\"", CT_MULTI_ALT, 1, "a b"},
      {"multipart/digest; boundary=abc;x", CT_MULTI_DIGEST, 1, "abc;x"},
      {"multipart/x; boundary=abc\tnext", CT_MULTI_OTHER, 1, "abc"},
      {"multipart/mixed; boundary=\"unterminated", CT_MULTI_MIXED, 1, "unterminated"},
      {"multipart/mixed; boundary=" + std::string(300, 'b'), CT_MULTI_MIXED, 1,
       std::string(71, 'b')},
      {"multipart/mixed; boundary=abc", CT_APP_OCTET, 0, ""},
      {"multipart/mixed; boundary=abc", CT_MSG_RFC822, 0, ""},
      {"multipart/mixed", CT_MULTI_MIXED, -2, ""},
      {"multipart/mixed; bounda", CT_MULTI_MIXED, -2, ""},
      {"multipart/mixed; boundary", CT_MULTI_MIXED, -3, ""},
      {"multipart/mixed; boundary abc", CT_MULTI_MIXED, -3, ""},
      {"multipart/mixed; boundary=\"\"", CT_MULTI_MIXED, -3, ""},
      {"multipart/mixed; boundary=  ", CT_MULTI_MIXED, -3, ""},
  };
  for (const Case& c : cases) {
    // With an empty stack each row's push lands at index 0, and depth alone shows whether anything
    // was added.
    mime_boundaries = {};
    EXPECT_EQ(boundary_push(c.header, c.ctype), c.result) << c.header;
    EXPECT_EQ(mime_boundaries.depth, c.result == 1 ? 1 : 0) << c.header;
    if (c.result != 1) continue;
    EXPECT_EQ(mime_boundaries.entries[0].boundary, c.stored) << c.header;
    EXPECT_EQ(mime_boundaries.entries[0].type, c.ctype);
  }
}

// The stack holds five entries: four come from the helper, b5 takes the last place and b6 is
// refused with -1. The 7 in entry 3 is a marker showing that neither push disturbs the counts of
// the entries below.
TEST(BoundaryPush, AFullStackChangesNothing) {
  set_stack({"b1", "b2", "b3", "b4"});
  mime_boundaries.entries[3].parts_seen = 7;
  EXPECT_EQ(boundary_push("multipart/mixed; boundary=b5", CT_MULTI_MIXED), 1);
  EXPECT_EQ(mime_boundaries.entries[4].parts_seen, 0);
  EXPECT_EQ(boundary_push("multipart/mixed; boundary=b6", CT_MULTI_MIXED), -1);
  EXPECT_EQ(mime_boundaries.depth, 5);
  EXPECT_STREQ(mime_boundaries.entries[4].boundary, "b5");
  EXPECT_EQ(mime_boundaries.entries[3].parts_seen, 7);
}

// The result is the index of the matching entry, -2 for a line that starts with "--" but matches
// none, and -1 for other lines or an empty stack. The whole boundary must match: with "a" and "ab"
// stacked, "--ab" belongs to entry 1 although "a" is a prefix of it. Case counts, blanks may
// follow, and a line end is required.
TEST(BoundaryMatch, PartAndClosingLinesOfEveryEntry) {
  struct Case {
    std::vector<const char*> stack;
    std::string line;
    int result;
    int closing;  // -1: left alone
  } cases[] = {
      {{"b1"}, "--b1--\n", 0, 1},
      {{"b1"}, "--b1  \t\n", 0, 0},
      {{"b1"}, "--b1\r\n", 0, 0},
      {{"b1"}, "--b1x\n", -2, -1},
      {{"b1"}, "--b1", -2, -1},  // the end of the file without a line end
      {{"b1"}, "--B1\n", -2, -1},
      {{"b1"}, "--b1-\n", -2, -1},
      {{"b1"}, "--\n", -2, -1},
      {{"b1"}, "--", -2, -1},
      {{"b1"}, "b1\n", -1, -1},
      {{"b1"}, "-b1\n", -1, -1},
      {{}, "--b1\n", -1, -1},
      {{"a", "ab"}, "--ab\n", 1, 0},
      {{"a", "ab"}, "--a\n", 0, 0},
      {{"a", "ab"}, "--a--\n", 0, 1},
      {{"a", "ab"}, "--ab--\n", 1, 1},
      {{"b--"}, "--b--\n", 0, 0},  // the boundary itself may end in "--"
  };
  for (const Case& c : cases) {
    set_stack(c.stack);
    // The -1 is a value the function does not store, so it reveals whether closing was written; it
    // must stay untouched when nothing matches.
    int closing = -1;
    EXPECT_EQ(boundary_match(c.line, &closing), c.result) << c.line;
    EXPECT_EQ(closing, c.closing) << c.line;
    // The closing argument is optional, and leaving it out must not change the result.
    EXPECT_EQ(boundary_match(c.line), c.result) << c.line;
  }
}

// Sections decoded from a small working copy in a fresh directory.
class DecodeSectionTest : public ::testing::Test {
 protected:
  // Entering the scratch directory makes the relative names "copy" and "out" private to the test.
  // Capture must be running before a decode so that its boxes can be read from seen_boxes().
  void SetUp() override {
    reset_program_state();
    dir_.enter();
    start_box_capture();
    mime_boundaries = {};
  }
  void TearDown() override {
    stop_box_capture();
    reset_program_state();
    mime_boundaries = {};
  }

  // Decodes input from start on; end is the last byte unless given.
  FilePos decode(const std::string& input, int encoding, FilePos start = 0, FilePos end = -1,
                 const char* mode = "rb") {
    put_file("copy", input);
    Stream* in = stream_open("copy", mode);
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_NE(in, nullptr);
    stream_seek(in, start);
    // The end position is inclusive and the result is where decoding stopped: "QUJD\n" has 5
    // bytes, so end is 4 and a full decode returns 5.
    FilePos pos =
        decode_section(in, end < 0 ? static_cast<FilePos>(input.size()) - 1 : end, encoding, "out");
    stream_close(in);
    return pos;
  }

  std::string output() const { return slurp("out"); }

  ScratchDir dir_{"morva-decode"};
};

struct SectionCase {
  const char* name;
  int encoding;
  std::vector<const char*> stack;
  std::string input;
  std::string output;
  std::string stop_at;  // decoding stops at the first place of this text; empty: the end
  Lines box;            // the lines of the "Decode error" box; empty: none
};

// The line feed before a boundary or the end is not part of the text, so "a\n\nb\n--b1" gives
// "a\n\nb". Base64 skips leading empty lines and stops at the start of the one after the data. On
// an illegal character the position is the start of that line, yet complete groups before it are
// kept: "QUJD\xE9" returns 0 but writes "ABC".
TEST_F(DecodeSectionTest, EncodingsAndTheirStopRules) {
  // The boundary text sits at offset 255 of its line. If the line were read in pieces of 255
  // characters, it would open a piece and must still not count as a boundary.
  const std::string long_line = std::string(255, 'x') + "--b1\n";
  // In the uuencode rows each character stands for its code minus 32, modulo 64. "#" gives a
  // length of 3, and "86)C" gives 24, 22, 9, 35, which pack into "abc". With only "86" the last
  // two values are zero, giving "a", "`" and a zero byte. "end " is no end line: "e" gives length
  // 5, and the rest decodes to "8@" and three zero bytes.
  const SectionCase cases[] = {
      {"base64 stops at the empty line after data",
       TE_BASE64,
       {},
       "\n\nQUJD\n\nQUI=\n",
       "ABC",
       "\nQUI=",
       {}},
      {"base64 pad: the next line is not decoded", TE_BASE64, {}, "QUI=\nQUJD\n", "AB", "QUJD", {}},
      {"base64 double pad", TE_BASE64, {}, "QQ==\n", "A", "", {}},
      {"base64 text after the pad on its line is ignored",
       TE_BASE64,
       {},
       "QQ==QUJD\n",
       "A",
       "",
       {}},
      {"base64 white space and groups over lines",
       TE_BASE64,
       {},
       " QU\tJ\r\nDQUJ\nD\n",
       "ABCABC",
       "",
       {}},
      {"base64 unfinished group at the end", TE_BASE64, {}, "QUJDQUI\n", "ABCAB", "", {}},
      {"base64 stops at a boundary", TE_BASE64, {"b1"}, "QUJD\n--b1\nQUJD\n", "ABC", "--b1", {}},
      {"base64 illegal character",
       TE_BASE64,
       {},
       "QUJD\nQU*D\nQUJD\n",
       "ABC",
       "QU*D",
       {"Illegal base64 character found:", "Char 42 (*)", "Abandoning decode"}},
      {"base64 illegal byte above 127",
       TE_BASE64,
       {},
       "QUJD\xE9\n",
       "ABC",
       "QUJD",
       {"Illegal base64 character found:", "Char 233 (\xE9)", "Abandoning decode"}},
      {"qp soft break joins, last line end dropped", TE_QP, {}, "caf=E9=\ns\n", "caf\xE9s", "", {}},
      {"qp pound sign: the byte of its own character set",
       TE_QP,
       {},
       "=A3 and =a3\n",
       "\xA3 and \xA3",
       "",
       {}},
      {"qp illegal sequences: one box",
       TE_QP,
       {},
       "Price=4G\nX=ZZ\n",
       "Price=4G\nX=ZZ",
       "",
       {"Illegal =XX q-p sequences were found in text"}},
      {"qp \"=\" at the very end of the file",
       TE_QP,
       {},
       "x\nabc=",
       "x\nabc=",
       "",
       {"Illegal =XX q-p sequences were found in text"}},
      {"qp stops at the closing boundary of an outer entry",
       TE_QP,
       {"a", "ab"},
       "line=\nend\n--a--\nafter\n",
       "lineend",
       "--a--",
       {}},
      {"uuencode up to the end line", TE_UUENCODE, {}, "#86)C\n`\nend\nrest\n", "abc", "rest", {}},
      {"uuencode: a short line counts missing characters as zero",
       TE_UUENCODE,
       {},
       "#86\nend\n",
       std::string("a`\0", 3),
       "",
       {}},
      {"uuencode: end with more after it is data",
       TE_UUENCODE,
       {},
       "#86)C\nend \nend\n",
       std::string("abc8@\0\0\0", 8),
       "",
       {}},
      {"plain copy keeps every byte",
       TE_NONE,
       {},
       std::string("a\0b\xff\n\x1a\n", 7),
       std::string("a\0b\xff\n\x1a", 6),
       "",
       {}},
      {"plain copy stops at a part boundary",
       TE_7BIT,
       {"b1"},
       "a\n\nb\n--b1\nc\n",
       "a\n\nb",
       "--b1",
       {}},
      {"a boundary inside a long line is text",
       TE_NONE,
       {"b1"},
       long_line + "--b1--\n",
       long_line.substr(0, long_line.size() - 1),
       "--b1--",
       {}},
      {"8bit is copied in binary", TE_8BIT, {}, "a\nb\n", "a\nb", "", {}},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_stack(c.stack);
    // Boxes pile up across rows, so they are cleared to make the count below apply to this row
    // alone.
    seen_boxes().clear();
    std::size_t stop = c.stop_at.empty() ? c.input.size() : c.input.find(c.stop_at);
    // Catches a table row whose stop_at text does not occur in its own input.
    ASSERT_NE(stop, std::string::npos);
    EXPECT_EQ(decode(c.input, c.encoding), static_cast<FilePos>(stop));
    EXPECT_EQ(output(), c.output);
    if (c.box.empty()) {
      EXPECT_TRUE(seen_boxes().empty());
    } else {
      // Must be an ASSERT, since the next lines index the first box.
      ASSERT_EQ(seen_boxes().size(), 1u);
      EXPECT_EQ(seen_boxes()[0].title, "Decode error");
      EXPECT_EQ(seen_boxes()[0].lines, c.box);
    }
  }
}

// A line is read only if it starts before the end position. Here "a" starts at 5 and "b" at 7, but
// "c" starts at 9, which is the end itself, so it is left unread and 9 is returned.
TEST_F(DecodeSectionTest, ReadsOnlyWhileBeforeTheEndPosition) {
  const std::string input = "skip\na\nb\nc\nd\n";
  FilePos start = 5, end = static_cast<FilePos>(input.find('c'));
  EXPECT_EQ(decode(input, TE_NONE, start, end), end);
  EXPECT_EQ(output(), "a\nb");
}

// A decoded text is a file for the user: its line ends are the message's
// (bare line feeds here), in Internet mode as in UUCP mode.
TEST_F(DecodeSectionTest, TextKeepsTheLineEndsOfTheMessageInEitherMode) {
  for (bool text_mode : {true, false}) {
    SCOPED_TRACE(text_mode ? "Internet mode" : "UUCP mode");
    // The copy is opened as "rb" in both rounds, so this default is the only thing that varies,
    // and the expected bytes are the same.
    set_default_text_mode(text_mode);
    decode("#!/bin/sh\necho hi\n", TE_7BIT);
    EXPECT_EQ(output(), "#!/bin/sh\necho hi");
    decode("caf=E9\nsoft=\nbreak\n", TE_QP);
    EXPECT_EQ(output(), "caf\xE9\nsoftbreak");
  }
}

TEST_F(DecodeSectionTest, LongBase64LinesDecodeExactly) {
  // 1500 bytes of every value as one unbroken line: groups cross every piece.
  std::string bytes;
  // Since 7 is odd, the sequence runs through all 256 byte values before it repeats.
  for (int i = 0; i < 1500; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
  std::string text = base64_digits(bytes);
  // 1500 is a multiple of 3, so the 2000 digits carry no padding and the empty line ends the data.
  // The result 2001 is the start of that line.
  EXPECT_EQ(decode(text + "\n\n", TE_BASE64), static_cast<FilePos>(text.size() + 1));
  EXPECT_EQ(output(), bytes);
}

TEST_F(DecodeSectionTest, LinesOfMegabytesKeepEveryByte) {
  std::string bytes;
  // The i / 7 term keeps the pattern from repeating every 256 bytes, so a lost, doubled or swapped
  // piece would show.
  for (std::size_t i = 0; i < (5u << 20); ++i) bytes += static_cast<char>((i * 131 + i / 7) & 0xFF);
  std::string line = bytes;
  for (char& c : line) c = c == '\n' ? 'n' : c;  // one line, every other byte value
  set_stack({"b"});
  EXPECT_EQ(decode(line + "\n--b--\n", TE_BINARY), static_cast<FilePos>(line.size() + 1));
  // A plain comparison, because EXPECT_EQ would print megabytes of data on failure.
  EXPECT_TRUE(output() == line);
  // A multiple of 3 again, so no padding; unlike the line above, these bytes still include line
  // feeds.
  bytes.resize(3u << 20);
  std::string text = base64_digits(bytes);
  EXPECT_EQ(decode(text + "\n", TE_BASE64), static_cast<FilePos>(text.size() + 1));
  EXPECT_TRUE(output() == bytes);
}

TEST_F(DecodeSectionTest, TextModeCopyReadsCarriageReturnLineFeedAsOneLineEnd) {
  set_stack({"b1"});
  const std::string input = "QUJD\r\n\r\n--b1\r\n";
  // Positions count bytes of the file, carriage returns included: "QUJD\r\n" takes 6, and the
  // "\r\n" that follows is the empty line that stops the decode.
  EXPECT_EQ(decode(input, TE_BASE64, 0, -1, "rt"), 6);
  EXPECT_EQ(output(), "ABC");
  EXPECT_EQ(decode("a=\r\nb\r\n--b1--\r\n", TE_QP, 0, -1, "rt"), 7);
  EXPECT_EQ(output(), "ab");
}

TEST_F(DecodeSectionTest, TheDecodedFileIsReadableByTheUserOnly) {
  // A mask of 022 alone would let the file be readable by everyone, so the 0600 below must come
  // from the decoder. The decode is checked with EXPECT, which does not return, so the saved mask
  // is restored even on failure.
  mode_t saved = ::umask(022);
  EXPECT_EQ(decode("QUJD\n", TE_BASE64), 5);
  ::umask(saved);
  struct stat st;
  ASSERT_EQ(::stat("out", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(output(), "ABC");
}

TEST_F(DecodeSectionTest, OutputThatCannotBeOpenedIsReported) {
  put_file("copy", "QUJD\n");
  Stream* in = stream_open("copy", "rb");
  ASSERT_NE(in, nullptr);
  // Called directly because the fixture's decode() writes to "out". The directory "missing" does
  // not exist in the fresh scratch directory, so the open fails. The input stream stays open and
  // is still the caller's to close.
  EXPECT_EQ(decode_section(in, 4, TE_BASE64, "missing/out"), -1);
  stream_close(in);
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "File error");
  EXPECT_EQ(seen_boxes()[0].lines, (Lines{"missing/out", "Can't open decoded file"}));
}

TEST_F(DecodeSectionTest, WriteErrorIsReportedAndTheQpBoxLeftOut) {
  // Three bytes let "bad" reach the file before writing fails. The same line holds the illegal
  // "=ZZ", so both errors are in play, but only the file error may raise a box.
  file_faults().write_budget = 3;
  EXPECT_EQ(decode("bad=ZZ\nmore text\nand more\n", TE_QP), -1);
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "File error");
  EXPECT_EQ(seen_boxes()[0].lines,
            (Lines{"out", "Write error while decoding", "Out of disk space?"}));
  EXPECT_EQ(output(), "bad");  // the partial file stays
}

}  // namespace
