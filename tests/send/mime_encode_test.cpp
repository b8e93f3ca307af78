/*
 * Runs the MIME side of sending against real files in a scratch directory: telling text from
 * binary, the header values, the base64, uuencode and quoted-printable encoders, and the assembly
 * of a whole message. Input is stored byte for byte, while output mostly goes through a text-mode
 * stream, so expected text is written with "\n" and passed through crlf(). The assembly tests put
 * HEADER.TMP and mailtext.txt in place, call assemble_message and read mailtext.txt back. Where it
 * fails, they look at the boxes captured by the fixture. Settings, send state and file faults are
 * global, which is why the fixture resets program state around each test.
 */
#include "send/mime_encode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/box_capture.h"
#include "common/crlf.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "send/send.h"

namespace morva {
namespace {

// Owns the scratch directory and aims the global settings at it, so that assemble_message works on
// the same files that path() names.
class MimeEncodeTest : public ::testing::Test {
 protected:
  // The reset comes before the assignments, so nothing it does to the settings can undo the two
  // paths set here.
  void SetUp() override {
    reset_program_state();
    start_box_capture();
    settings.start_dir = dir_.path().string();
    settings.mailtext_path = (dir_.path() / "mailtext.txt").string();
  }
  void TearDown() override {
    stop_box_capture();
    reset_program_state();
  }

  // Returns a temporary string, so path(...).c_str() lasts only to the end of the full expression
  // it stands in. Keep the string in a variable if the pointer is needed longer.
  std::string path(const char* name) const { return (dir_.path() / name).string(); }

  // Runs an encoder over input (a file read in binary mode) into a text-mode
  // file, as the message file is, and returns the bytes stored.
  std::string encode(const std::string& input, int (*encoder)(Stream*, Stream*)) {
    // The encoder is a plain function pointer, so a lambda passed here must capture nothing.
    put_file(path("in"), input);
    Stream* in = stream_open(path("in").c_str(), "rb");
    Stream* out = stream_open(path("out").c_str(), "wt");
    EXPECT_EQ(encoder(in, out), 0);
    stream_close(in);
    // The output must be closed before slurp, or bytes still buffered would be missing. The result
    // is checked because a failed write may show only when the buffer is flushed.
    EXPECT_EQ(stream_close(out), 0);
    return slurp(path("out"));
  }

  // Classifies content through a buffer of block bytes. The size matters to the result, since the
  // decision may fall after any block; a block of 1 shows the exact byte that ended the reading.
  // If asked for, the stream position is taken before the stream is closed.
  int classify(const std::string& content, bool stop, std::size_t block = 256,
               FilePos* stopped_at = nullptr) {
    put_file(path("c"), content);
    Stream* s = stream_open(path("c").c_str(), "rb");
    std::vector<char> buf(block);
    int kind = classify_file(s, buf.data(), block, stop);
    if (stopped_at) *stopped_at = stream_tell(s);
    stream_close(s);
    return kind;
  }

  ScratchDir dir_{"send-mime"};
};

// The length leaves out the line end: lines_of(9, 99) is nine lines of 99 characters and 900 bytes
// in all.
std::string lines_of(int count, int length, const std::string& end = "\n") {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::string(static_cast<std::size_t>(length), 'x') + end;
  return s;
}

TEST_F(MimeEncodeTest, ClassifyFileTellsTextLongLinesCtrlZAndBinaryApart) {
  // Two files of 1000 bytes on either side of the limit of an eighth, or 125 bytes. 200 high bytes
  // make the first binary, while 100 in the second are only some binary. The second also has lines
  // of 99 characters, so non-text bytes outrank long lines in the result.
  std::string high_200 = std::string(800, 'a') + std::string(200, '\xE9');
  std::string tail_100 = lines_of(9, 99) + std::string(100, '\x01');
  struct Case {
    const char* what;
    std::string content;
    int kind;
  } cases[] = {
      {"lines of 78", lines_of(5, 78), FK_ASCII},
      {"CR not counted", lines_of(3, 78, "\r\n"), FK_ASCII},
      {"one line of 79", lines_of(2, 78) + lines_of(1, 79), FK_ASCII_LONG},
      {"last line without line feed is not measured", std::string(300, 'x'), FK_ASCII},
      {"empty file", "", FK_ASCII},
      {"tab and form feed are text", "a\tb\fc\n", FK_ASCII},
      {"single Ctrl-Z at the end", lines_of(2, 10) + "\x1a", FK_ASCII_CTRLZ},
      {"several Ctrl-Z at the end", lines_of(2, 10) + "\x1a\x1a\x1a", FK_ASCII_CTRLZ},
      {"long line and Ctrl-Z", lines_of(1, 90) + "\x1a", FK_ASCII_CTRLZ_LONG},
      {"Ctrl-Z in the middle of 100 bytes", std::string(50, 'a') + "\x1a" + std::string(49, 'b'),
       FK_SOME_BINARY},
      {"200 of 1000 bytes above 126", high_200, FK_BINARY},
      {"only the last 100 of 1000 non-text", tail_100, FK_SOME_BINARY},
      {"NUL is binary", std::string("abc\0def\n", 8), FK_SOME_BINARY},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.content, false), c.kind) << c.what;
}

// Here the position reached matters as much as the kind, since it shows that the rest was not
// read. The literal "ab\x1a" "c" is in two parts because a hex escape takes in every hex digit
// after it, and c is one.
TEST_F(MimeEncodeTest, ClassifyEndsEarlyOnBinaryBlocksAndWithTheStopFlag) {
  FilePos at = 0;
  // The stop flag: the first byte above 126 ends the reading there.
  EXPECT_EQ(classify("abc\x80" + std::string(5000, '\xff'), true, 1, &at), FK_SOME_BINARY);
  // Three text bytes and the first high byte make 4, out of 5004 in the file.
  EXPECT_EQ(at, 4);
  // A Ctrl-Z followed by more data stops as well.
  EXPECT_EQ(classify("ab\x1a"
                     "c",
                     true, 1, &at),
            FK_SOME_BINARY);
  // The Ctrl-Z is byte 3, but at that point it could still be one that ends the file. Only the "c"
  // at byte 4 settles it.
  EXPECT_EQ(at, 4);
  // Without it, a binary first block of 512 bytes or more is enough to decide.
  EXPECT_EQ(classify(std::string(600, '\x01') + std::string(100000, 'a'), false, 600, &at),
            FK_BINARY);
  // Over the whole file the share would be 600 of 100600, well below an eighth. FK_BINARY can
  // therefore only come from stopping after the first block.
  EXPECT_EQ(at, 600);
  // The share is judged over what was read so far: the same file is binary
  // when its second block of 256 bytes decides, not when whole blocks of 1024
  // bring the share of non-text bytes below an eighth.
  std::string mixed = std::string(100, '\x01') + lines_of(20, 60);
  // With blocks of 256, two blocks hold 100 non-text bytes in 512, about 19.5 percent, and that is
  // binary. With blocks of 1024, the first check sees 100 in 1024, about 9.8 percent, and the
  // whole file of 1320 bytes has fewer still.
  EXPECT_EQ(classify(mixed, false, 256), FK_BINARY);
  EXPECT_EQ(classify(mixed, false, 1024), FK_SOME_BINARY);
}

// Only what follows the last dot counts: "a.gif.zip" is no image, but "archive.tar.gif" is. A name
// without a dot falls back to application/octet-stream, as an extension without a type of its own
// does.
TEST_F(MimeEncodeTest, ContentTypeFromTheExtensionIgnoresCase) {
  struct Case {
    const char* name;
    int ctype;
  } cases[] = {
      {"pic.gif", CT_IMAGE_GIF},   {"PHOTO.JPG", CT_IMAGE_JPEG},      {"clip.Mpg", CT_VIDEO_MPEG},
      {"ring.au", CT_AUDIO_AU},    {"files.zip", CT_APP_OCTET},       {"README", CT_APP_OCTET},
      {"a.gif.zip", CT_APP_OCTET}, {"archive.tar.gif", CT_IMAGE_GIF},
  };
  for (const Case& c : cases) EXPECT_EQ(ctype_from_extension(c.name), c.ctype) << c.name;
}

// Codes without a precise type still give a usable value: CT_IMAGE_OTHER becomes
// application/octet-stream, and 23 gives the same plain text value as CT_NONE. Likewise TE_NONE
// reads "7bit" rather than nothing.
TEST_F(MimeEncodeTest, HeaderValuesOfTheCodes) {
  struct Case {
    int ctype;
    const char* text;
  } types[] = {
      {CT_NONE, "text/plain; charset=\"us-ascii\""},
      {CT_TEXT_PLAIN, "text/plain; charset=\"us-ascii\""},
      {CT_TEXT_LATIN1, "text/plain; charset=\"iso-8859-1\""},
      {CT_IMAGE_GIF, "image/gif"},
      {CT_IMAGE_OTHER, "application/octet-stream"},
      {CT_APP_OCTET, "application/octet-stream"},
      {CT_MULTI_OTHER, "multipart/unknown"},
      {CT_MSG_RFC822, "message/rfc822"},
      {23, "text/plain; charset=\"us-ascii\""},
  };
  for (const Case& c : types) EXPECT_STREQ(content_type_text(c.ctype), c.text) << c.ctype;
  EXPECT_STREQ(transfer_encoding_text(TE_QP), "quoted-printable");
  EXPECT_STREQ(transfer_encoding_text(TE_BASE64), "base64");
  EXPECT_STREQ(transfer_encoding_text(TE_UUENCODE), "x-uuencode");
  EXPECT_STREQ(transfer_encoding_text(TE_NONE), "7bit");
  EXPECT_STREQ(file_kind_text(FK_ASCII_CTRLZ_LONG), "ASCII + Ctrl-Z, over-long lines");
}

// A full line takes 57 bytes: 19 groups of 3 give 19 times 4, or 76 digits. Byte 58 starts a new
// line as "YQ==". The case with a NUL passes its length to std::string, since the literal would
// otherwise end at its first byte.
TEST_F(MimeEncodeTest, Base64WritesLinesOf76DigitsAndPadsTheLastGroup) {
  struct Case {
    const char* what;
    std::string input;
    std::string output;
  } cases[] = {
      {"empty body writes nothing", "", ""},
      {"one byte", "M", "TQ==\n"},
      {"two bytes", "Ma", "TWE=\n"},
      {"three bytes", "Man", "TWFu\n"},
      {"57 bytes: one full line", std::string(57, 'a'),
       std::string() +
           [] {
             std::string s;
             for (int i = 0; i < 19; ++i) s += "YWFh";
             return s;
           }() +
           "\n"},
      {"58 bytes: a line of 2 digits and ==", std::string(57, 'a') + "a",
       [] {
         std::string s;
         for (int i = 0; i < 19; ++i) s += "YWFh";
         return s;
       }() +
           "\nYQ==\n"},
      {"every byte value, NUL and Ctrl-Z included", std::string("\0\x1a\xff\xfe", 4), "ABr//g==\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.input, write_base64), crlf(c.output)) << c.what;
}

TEST_F(MimeEncodeTest, Base64OfALargeBodyHasNoLineBeyond76Digits) {
  std::string input;
  // 3000 full lines and 5 bytes over. Since 7 is odd, i * 7 runs through all 256 byte values
  // before it repeats.
  for (int i = 0; i < 57 * 3000 + 5; ++i) input += static_cast<char>(i * 7);
  std::string out = encode(input, write_base64);
  std::size_t lines = 0, pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find("\r\n", pos);
    // This has to end the test: with npos, end + 2 wraps round to 1 and the loop would never
    // finish.
    ASSERT_NE(end, std::string::npos);
    ++lines;
    if (lines <= 3000) {
      EXPECT_EQ(end - pos, 76u) << "line " << lines;
    }
    pos = end + 2;
  }
  EXPECT_EQ(lines, 3001u);
  // The last five bytes are C8 CF D6 DD E4, as 171000 * 7 leaves 200 modulo 256. They make 8
  // digits with one pad, and the CR LF brings the tail to 10 characters.
  EXPECT_EQ(out.substr(out.size() - 10), "yM/W3eQ=\r\n");
}

// Each data line starts with its byte count plus 32: "#" is 3, "$" is 4 and "M" is 45. "Cat"
// splits into the six-bit values 16, 54, 5 and 52, which gives "0V%T". A line of count zero, a
// lone grave accent, comes before "end" even when the input is empty.
TEST_F(MimeEncodeTest, UuencodeWritesTheTableTheBeginLineAndBlocksOf45Bytes) {
  auto uu = [](Stream* in, Stream* out) { return write_uuencode(in, out, "cat.txt"); };
  const std::string head =
      "table\n`!\"#$%&'()*+,-./0123456789:;<=>?\n@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\n"
      "begin 644 cat.txt\n";
  EXPECT_EQ(encode("Cat", uu), crlf(head + "#0V%T\n`\nend\n"));
  // Zero bits are the grave accent, never a blank; a short group is completed
  // with zeros that the length character leaves out.
  EXPECT_EQ(encode(std::string("\0\0\0\0", 4), uu), crlf(head + "$````````\n`\nend\n"));
  std::string block(45, 'A');
  std::string line = "M";
  for (int i = 0; i < 15; ++i) line += "04%!";
  EXPECT_EQ(encode(block + "A", uu), crlf(head + line + "\n!00``\n`\nend\n"));
  EXPECT_EQ(encode("", uu), crlf(head + "`\nend\n"));
}

// The "=" of a soft break takes a column too, so a line that goes on holds at most 75 characters
// of data, and 76 fit only if the line end follows at once. After 73 letters, "=3D" would fill
// columns 74 to 76 and leave no room for the break, so it moves down whole. Input that stops
// without a line end closes with a soft break, so that decoding adds none.
TEST_F(MimeEncodeTest, QuotedPrintableKeepsLinesWithin76ColumnsAndNeverSplitsAnEscape) {
  std::string a73(73, 'a'), a75(75, 'a');
  struct Case {
    const char* what;
    std::string input;  // as the binary backup holds it: CR LF line ends
    QpText text;
    std::string output;
  } cases[] = {
      {"plain line", "hello\r\n", QpText::lines, "hello\n"},
      {"blank before the line end", "end \r\n", QpText::lines, "end=20\n"},
      {"tab before the line end", "end\t\r\n", QpText::lines, "end=09\n"},
      {"blank inside the line stays", "a b\r\n", QpText::lines, "a b\n"},
      {"equals sign and 8-bit bytes", "1=2 \xE9\r\n", QpText::lines, "1=3D2 =E9\n"},
      {"pound sign of the code page as Latin-1",
       "\x9C"
       "5\r\n",
       QpText::pc_code_page, "=A35\n"},
      {"pound sign left alone in us-ascii",
       "\x9C"
       "5\r\n",
       QpText::lines, "=9C5\n"},
      {"a bare line feed ends a line too, a bare CR is data", "a\nb\rc\r\n", QpText::lines,
       "a\nb=0Dc\n"},
      {"a blank before a bare line feed", "end \nx\n", QpText::lines, "end=20\nx\n"},
      {"a file's bytes keep their values, line ends too", "a\nb\rc\r\n\x9C", QpText::bytes,
       "a=0Ab=0Dc=0D=0A=9C=\n"},
      {"100 characters: 75, a soft break, 25", std::string(100, 'x') + "\r\n", QpText::lines,
       std::string(75, 'x') + "=\n" + std::string(25, 'x') + "\n"},
      {"76 characters fit on one line", std::string(76, 'x') + "\r\n", QpText::lines,
       std::string(76, 'x') + "\n"},
      {"escape at 74-76 moves to the next line", a73 + "=b\r\n", QpText::lines, a73 + "=\n=3Db\n"},
      {"escape at 75-77 moves to the next line", std::string(74, 'a') + "=b\r\n", QpText::lines,
       std::string(74, 'a') + "=\n=3Db\n"},
      {"trailing blank after a full line", a75 + "b \r\n", QpText::lines, a75 + "=\nb=20\n"},
      {"empty lines stay", "a\r\n\r\nb\r\n", QpText::lines, "a\n\nb\n"},
      {"a body without a final line end ends with a soft break", "last ", QpText::lines,
       "last =\n"},
  };
  for (const Case& c : cases) {
    // This lambda captures c for its text mode and so cannot become the function pointer that
    // encode() takes. The streams are opened here instead.
    auto qp = [&](Stream* in, Stream* out) { return write_quoted_printable(in, out, c.text); };
    put_file(path("in"), c.input);
    Stream* in = stream_open(path("in").c_str(), "rb");
    Stream* out = stream_open(path("out").c_str(), "wt");
    EXPECT_EQ(qp(in, out), 0);
    stream_close(in);
    stream_close(out);
    EXPECT_EQ(slurp(path("out")), crlf(c.output)) << c.what;
  }
}

TEST_F(MimeEncodeTest, QuotedPrintableLineLongerThanTheReadBufferLosesNothing) {
  std::string line;
  for (int i = 0; i < 1500; ++i) line += static_cast<char>('a' + i % 26);
  // A CR and its LF fall into different reads of the line: still one line end.
  line[1021] = '=';
  line[1022] = '\r';
  line[1023] = '\n';
  put_file(path("in"), line + "\r\n");
  Stream* in = stream_open(path("in").c_str(), "rb");
  // Binary mode keeps the encoder's bare "\n", which the decoder below splits at. In text mode a
  // CR would stay at the end of each line and hide the "=" of a soft break.
  Stream* out = stream_open(path("out").c_str(), "wb");
  ASSERT_EQ(write_quoted_printable(in, out, QpText::lines), 0);
  stream_close(in);
  stream_close(out);
  // Undo the encoding and compare.
  std::string enc = slurp(path("out")), dec;
  std::size_t pos = 0;
  while (pos < enc.size()) {
    std::size_t end = enc.find('\n', pos);
    // As in the base64 loop, going on would never end: npos + 1 is 0, and the decoding would start
    // over.
    ASSERT_NE(end, std::string::npos);
    std::string l = enc.substr(pos, end - pos);
    EXPECT_LE(l.size(), 76u);
    // A "=" at the end can only be a soft break, because an escape ends in two hex digits. It is
    // removed before the escapes are decoded, and no line end is put back for it.
    bool soft = !l.empty() && l.back() == '=';
    if (soft) l.pop_back();
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '=') {
        dec += static_cast<char>(std::stoi(l.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        dec += l[i];
      }
    }
    if (!soft) dec += "\r\n";
    pos = end + 1;
  }
  EXPECT_EQ(dec, line + "\r\n");
}

TEST_F(MimeEncodeTest, AssembleBodyModePutsTheHeaderFileFirstAndEncodes) {
  put_file(path("HEADER.TMP"), crlf("From: <a@b>\nTo: c@d\n"));
  put_file(path("mailtext.txt"), std::string("GIF89a\0\x01", 8));
  // The directory is dropped and the name is cut to 40 characters, which loses ".gif" here. The
  // content type is not affected, since it comes from the options passed in.
  send_state.transmit_name = "/home/a/" + std::string(45, 'n') + ".gif";
  ASSERT_EQ(assemble_message(ASSEMBLE_BODY, {true, CT_IMAGE_GIF, TE_BASE64}), 1);
  EXPECT_EQ(slurp(path("mailtext.txt")),
            crlf("From: <a@b>\nTo: c@d\nMIME-Version: 1.0\n"
                 "Content-Type: image/gif; name=\"" +
                 std::string(40, 'n') + "\"\nContent-Transfer-Encoding: base64\n\nR0lGODlhAAE=\n"));
  EXPECT_FALSE(file_exists(path("HEADER.TMP").c_str()));
  // The body as it was before encoding remains in the backup, byte for byte.
  EXPECT_EQ(slurp(path("mailtext.txk")), std::string("GIF89a\0\x01", 8));
}

TEST_F(MimeEncodeTest, AssembleUuencodeNamesTheWholeFileNameAndPlainTextIsCopied) {
  // A DOS path loses its directory like one with slashes. The 40-character cut applies to the name
  // in Content-Type only; the begin line carries all 45 letters and the extension.
  send_state.transmit_name = "C:\\dos\\" + std::string(45, 'n') + ".bin";
  put_file(path("HEADER.TMP"), crlf("To: c@d\n"));
  put_file(path("mailtext.txt"), "Cat");
  ASSERT_EQ(assemble_message(ASSEMBLE_BODY, {true, CT_APP_OCTET, TE_UUENCODE}), 1);
  std::string msg = slurp(path("mailtext.txt"));
  EXPECT_NE(msg.find(crlf("name=\"" + std::string(40, 'n') + "\"\n")), std::string::npos);
  EXPECT_NE(msg.find(crlf("\nbegin 644 " + std::string(45, 'n') + ".bin\n#0V%T\n`\nend\n")),
            std::string::npos)
      << msg;

  // Without encoding: the body as text, a last line given its line end.
  send_state.transmit_name.clear();
  // The first run used up HEADER.TMP and put the encoded message in mailtext.txt, so both are
  // written anew.
  put_file(path("HEADER.TMP"), crlf("To: c@d\n"));
  put_file(path("mailtext.txt"), crlf("one\ntwo"));
  ASSERT_EQ(assemble_message(ASSEMBLE_BODY, {}), 1);
  EXPECT_EQ(slurp(path("mailtext.txt")), crlf("To: c@d\n\none\ntwo\n"));
}

TEST_F(MimeEncodeTest, AssembleEditedModeAddsTheMimeFieldsAfterTheUsersHeader) {
  // Header and body share one file here, parted by the first empty line. The pound sign byte stays
  // as it is in the Subject, but in the body it becomes "=A3", because conversion and encoding
  // start after that line.
  put_file(path("mailtext.txt"), crlf("To: c@d\nSubject: caf\x9C\n\n\x9C"
                                      "5 tea \n"));
  ASSERT_EQ(assemble_message(ASSEMBLE_EDITED, {true, CT_TEXT_LATIN1, TE_QP}), 1);
  EXPECT_EQ(slurp(path("mailtext.txt")),
            crlf("To: c@d\nSubject: caf\x9C\nMIME-Version: 1.0\n"
                 "Content-Type: text/plain; charset=\"iso-8859-1\"\n"
                 "Content-Transfer-Encoding: quoted-printable\n\n=A35 tea=20\n"));
  // A complete message is left as it is.
  ASSERT_EQ(assemble_message(ASSEMBLE_COMPLETE, {true, CT_TEXT_LATIN1, TE_QP}), 1);
  EXPECT_EQ(slurp(path("mailtext.txt")).substr(0, 9), crlf("To: c@d\n"));
}

// Quoted-printable text says UTF-8 when all of it is UTF-8 and it goes
// beyond ASCII; other text keeps the Latin-1 label and the pound-sign rule.
TEST_F(MimeEncodeTest, QuotedPrintableTextIsLabelledUtf8OnlyWhenItIsUtf8) {
  const std::string latin1 = "Content-Type: text/plain; charset=\"iso-8859-1\"\n";
  const std::string utf8 = "Content-Type: text/plain; charset=\"utf-8\"\n";
  // 65535 letters put "\xC3" at byte 65536 of the body and its second byte just past that 64 KiB
  // mark. A check that judged each read alone would take the character for broken UTF-8.
  const std::string wide_a(65535, 'a');
  struct Case {
    const char* what;
    std::string body;
    std::string label;
    std::string encoded;
  } cases[] = {
      {"pure ASCII with a long line", std::string(80, 'x') + "\n", latin1,
       std::string(75, 'x') + "=\nxxxxx\n"},
      {"UTF-8", "caf\xC3\xA9\n", utf8, "caf=C3=A9\n"},
      // The second byte of this U with diaeresis is the code page's pound sign.
      {"UTF-8 holding 0x9C",
       "\xC3\x9C"
       "ber\n",
       utf8, "=C3=9Cber\n"},
      {"Latin-1", "caf\xE9\n", latin1, "caf=E9\n"},
      {"the code page's pound sign",
       "\x9C"
       "5\n",
       latin1, "=A35\n"},
      {"UTF-8 cut at its end", "caf\xC3", latin1, "caf=C3=\n"},
      {"a character across two reads", wide_a + "\xC3\xA9\n", utf8, ""},
      {"a bad byte after the first read", wide_a + "\xC3\xA9 \xE9\n", latin1, ""},
  };
  for (const Case& c : cases) {
    put_file(path("mailtext.txt"), crlf("To: c@d\n\n") + crlf(c.body));
    // The options ask for Latin-1 in every case, so a utf-8 label can only come from the body's
    // own bytes.
    ASSERT_EQ(assemble_message(ASSEMBLE_EDITED, {true, CT_TEXT_LATIN1, TE_QP}), 1) << c.what;
    std::string head = crlf("To: c@d\nMIME-Version: 1.0\n" + c.label +
                            "Content-Transfer-Encoding: quoted-printable\n\n");
    std::string message = slurp(path("mailtext.txt"));
    EXPECT_EQ(message.substr(0, head.size()), head) << c.what;
    // The two wide cases leave the encoded text empty, and for them only the header is compared.
    if (!c.encoded.empty()) {
      EXPECT_EQ(message.substr(head.size()), crlf(c.encoded)) << c.what;
    }
  }
}

// Plain words at the start stay readable; from the first word that needs encoding, the rest of the
// text goes into encoded words, with blanks as "_". A plain word of the form "=?x?Q?y?=" is
// encoded as well, or a reader would decode it. Bytes that are not UTF-8 are read in the setting's
// charset, so "\x80" becomes the euro sign, E2 82 AC.
TEST_F(MimeEncodeTest, HeaderTextBeyondAsciiBecomesEncodedWords) {
  settings.charset = "windows-1252";
  struct Case {
    const char* what;
    std::string text;
    std::string encoded;
  } cases[] = {
      {"ASCII", "Plans for (Friday), 10:00 = ok?", "Plans for (Friday), 10:00 = ok?"},
      {"all words", "Sm\xC3\xB6rg\xC3\xA5sbord p\xC3\xA5 fredag",
       "=?utf-8?Q?Sm=C3=B6rg=C3=A5sbord_p=C3=A5_fredag?="},
      {"plain words first",
       " Re: Gr\xC3\xBC\xC3\x9F"
       "e aus M\xC3\xBCnchen",
       " Re: =?utf-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?="},
      {"specials encoded",
       "\xE2\x82\xAC 5, (\"net\")?_=", "=?utf-8?Q?=E2=82=AC_5=2C_=28=22net=22=29=3F=5F=3D?="},
      {"no UTF-8: the setting charset", "caf\xE9 \x80", "=?utf-8?Q?caf=C3=A9_=E2=82=AC?="},
      {"a plain word that looks encoded", "=?x?Q?y?= \xC3\xA9",
       "=?utf-8?Q?=3D=3Fx=3FQ=3Fy=3F=3D_=C3=A9?="},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded_header_text(c.text), c.encoded) << c.what;

  // A long text: words of whole characters, each short enough for its line.
  std::string long_text;
  // Each character takes 9 columns, as "=E4=BC=9A". With "Subject: " and the 12 characters of
  // framing, 55 of the 76 columns remain, so a word holds at most 6 characters and the 30 need at
  // least five words.
  for (int i = 0; i < 30; ++i) long_text += "\xE4\xBC\x9A";  // 会
  std::string encoded = encoded_header_text(long_text);
  std::string decoded;
  for (std::size_t from = 0; from < encoded.size();) {
    // At the last word find gives npos, and the minimum turns that into the text's length. The
    // blank between words is skipped and not decoded, as mail readers drop white space between
    // adjacent encoded words.
    std::size_t end = std::min(encoded.find(' ', from), encoded.size());
    std::string word = encoded.substr(from, end - from);
    EXPECT_LE(word.size() + std::string("Subject: ").size(), 76u) << word;
    ASSERT_EQ(word.substr(0, 10), "=?utf-8?Q?") << word;
    ASSERT_EQ(word.substr(word.size() - 2), "?=") << word;
    std::string text = word.substr(10, word.size() - 12);
    EXPECT_EQ(text.size() % 9, 0u) << "a character cut in two: " << word;
    for (std::size_t i = 0; i + 2 < text.size(); i += 3)
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    from = end + 1;
  }
  EXPECT_EQ(decoded, long_text);
}

TEST_F(MimeEncodeTest, AssembleFailuresAreReportedAndReturnZero) {
  // No header file to rename.
  put_file(path("mailtext.txt"), "body\n");
  EXPECT_EQ(assemble_message(ASSEMBLE_BODY, {}), 0);
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines.at(0), "Error renaming");

  // A disk that fills up while the body is encoded.
  seen_boxes().clear();
  put_file(path("HEADER.TMP"), crlf("To: c@d\n"));
  // In base64 these 5000 bytes need 6668 digits, far more than the budget of 200, so the write
  // fails during the encoding and the box names that step.
  put_file(path("mailtext.txt"), std::string(5000, 'z'));
  file_faults().write_budget = 200;
  EXPECT_EQ(assemble_message(ASSEMBLE_BODY, {true, CT_APP_OCTET, TE_BASE64}), 0);
  // The fault is global and would otherwise stay in force after the call.
  reset_file_faults();
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines.at(1), "Write error while writing base64 data");
}

TEST_F(MimeEncodeTest, WorkFilesAreRefusedWhenTheNameIsALinkAndMadePrivate) {
  put_file(path("target"), "someone's file\n");
  std::filesystem::create_symlink(path("target"), path("mailtext.txt"));
  put_file(path("HEADER.TMP"), crlf("To: c@d\n"));
  put_file(path("mailtext.txk"), "old backup\n");
  // The link itself is moved to the backup; opening the backup through it fails.
  EXPECT_EQ(assemble_message(ASSEMBLE_BODY, {}), 0);
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines.at(2), "The name is taken by a link or another's file");
  // Renaming moved the link and not the file it points to, and the refused open wrote nothing
  // through it.
  EXPECT_EQ(slurp(path("target")), "someone's file\n");

  // A pipe or another user's file at the name is refused without waiting.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // A plain open of a pipe for reading would wait for a writer and hang the test, so returning at
  // all is part of what is tested.
  EXPECT_EQ(stream_open(path("pipe").c_str(), "rtp"), nullptr);
  EXPECT_EQ(errno, EPERM);
  // Only root may give a file to another user, so this part is skipped for an ordinary account.
  if (::geteuid() == 0) {
    put_file(path("theirs"), "mail of another user\n");
    ASSERT_EQ(::chown(path("theirs").c_str(), 4321, 4321), 0);
    EXPECT_EQ(stream_open(path("theirs").c_str(), "wtp"), nullptr);
    // A "w" mode empties the file it opens, so the owner has to be checked before anything is cut
    // off.
    EXPECT_EQ(slurp(path("theirs")), "mail of another user\n");
  }

  Stream* s = open_work_file(path("fresh").c_str(), "w+tp", "mailtext file");
  ASSERT_NE(s, nullptr);
  stream_close(s);
  // The comparison is exact: one bit for group or others fails it, such as the 0644 that a common
  // umask would leave.
  EXPECT_EQ(std::filesystem::status(path("fresh")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace morva
