// The message copier and the unfolding line reader, on small working copies in
// a fresh directory.
#include <gtest/gtest.h>

#include <filesystem>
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
#include "platform/headless.h"
#include "viewer/viewer.h"

using namespace morva;

namespace {

using Lines = std::vector<std::string>;

const std::string kSeparator = "From a@b Mon Jan  6 10:00:00 2025\n";
// Another message after the one copied: the copy must end where its message does.
const std::string kNext = "From z Tue Jan  7 10:00:00 2025\nSubject: next\n\nnext body\n";

// The copier works on shared program state, mailbox and settings, as well as on entry_. Each test
// therefore starts and ends with a reset, and set_copy puts the stream into mailbox.copyfile,
// where message_to_file finds it without being handed it.
class MessageCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    // Entered before anything is opened: the tests name their files "copy" and "out" without a
    // directory, so the names resolve inside dir_.
    dir_.enter();
    start_box_capture();
    // Comes after the reset so that the reset cannot undo it. The expected texts spell this prefix
    // out, and a quoted empty line therefore ends in a blank: "> \n".
    settings.quote = "> ";
  }
  void TearDown() override {
    stop_box_capture();
    reset_program_state();
  }

  // The working copy holds another message, then text, then kNext; entry_
  // is the message of text.
  void set_copy(const std::string& text) {
    // These 39 bytes give the message an offset other than zero, so a copier that started at the
    // beginning of the working copy would deliver "first" and fail.
    const std::string before = "From y Sun Jan  5 10:00:00 2025\n\nfirst\n";
    // Tests call this in loops. The stream of the previous case is closed before its file is
    // written anew under the same name.
    if (mailbox.copyfile) stream_close(mailbox.copyfile);
    put_file("copy", before + text + kNext);
    // Binary mode leaves line feeds as they are, so the string sizes used below for offset and
    // size match positions on disk.
    mailbox.copyfile = stream_open("copy", "r+b");
    mailbox.copyname = "copy";
    ASSERT_NE(mailbox.copyfile, nullptr);
    // A copy marks its entry as read, so every case starts from a fresh entry. This also clears
    // ctype and encoding: a test has to set those after set_copy, not before.
    entry_ = MboxEntry{};
    entry_.offset = static_cast<FilePos>(before.size());
    // The size covers text alone and leaves kNext out; it is what tells the copier where to stop.
    entry_.size = static_cast<FilePos>(text.size());
  }

  // Copies entry_ into the file "out"; its bytes go to written.
  int copy(int level, int options, std::string& written) {
    // "wb" empties what an earlier case left in "out". The check is an EXPECT because gtest's
    // ASSERT macros return without a value and cannot be used in a function returning int.
    Stream* out = stream_open("out", "wb");
    EXPECT_NE(out, nullptr);
    int r = message_to_file(&entry_, out, level, options);
    // Closed before slurp reads the file by name, since bytes still held in the stream's buffer
    // would be missing from written.
    stream_close(out);
    written = slurp("out");
    return r;
  }

  ScratchDir dir_{"morva-copy"};
  MboxEntry entry_;
};

// In these cases level 0 copies the whole header, level 1 leaves out the header lines named in
// weedlist1, and level 3 copies the body alone. The options are COPY_ flags joined with |, and 0
// means a plain copy.
struct CopyCase {
  const char* name;
  std::string message;
  int level;
  int options;
  std::string expected;
};

TEST_F(MessageCopyTest, WeedLevelsStatusLinesQuotingAndDecoding) {
  // Hiding Status at level 1 matters beyond dropping the line: the copier must then neither add a
  // Status line of its own nor write the changed one. The two level 1 cases check that.
  ASSERT_EQ(weed_add_list(settings.weedlist1, "Status: Received:"), 0);
  settings.enablemime = 1;
  const std::string head = kSeparator + "Subject: s\nContent-Transfer-Encoding: quoted-printable\n";
  // Three lines on disk make two lines of text: =E9 becomes one byte, the = at the line end joins
  // "s" to it, and =3D becomes "=". Quoting has to follow the joining, or the "s" would get a
  // prefix of its own.
  const std::string qp_body = "caf=E9=\ns\nPrice=3D1\n";
  // However many pieces the copier reads such a line in, the prefix belongs before the first one
  // only.
  const std::string long_line(2500, 'x');
  const CopyCase cases[] = {
      {"Status O becomes OR", head + "Status: O\n\nbody\n", 0, 0, head + "Status: OR\n\nbody\n"},
      {"a Status with R stays", head + "Status: RO\n\nbody\n", 0, 0, head + "Status: RO\n\nbody\n"},
      {"no Status: one before the blank line", head + "\nbody\n", 0, 0,
       head + "Status: R\n\nbody\n"},
      {"a Status in the body is text", head + "\nStatus: O\n", 0, 0,
       head + "Status: R\n\nStatus: O\n"},
      {"a level hiding Status adds none", head + "Received: r\n\nbody\n", 1, 0, head + "\nbody\n"},
      {"and changes none", head + "Status: O\n\nbody\n", 1, 0, head + "\nbody\n"},
      {"level 3: the body only, to its last empty line", head + "Status: O\n\nbody\n\n", 3, 0,
       "body\n\n"},
      {"forward: banner, every line quoted, the body decoded whole", head + "\n" + qp_body, 0,
       COPY_DECODE | COPY_QUOTE | COPY_FORWARD,
       "Forwarded message follows:\n\n> " + kSeparator +
           "> Subject: s\n> Content-Transfer-Encoding: quoted-printable\n> Status: R\n> \n"
           "> caf\xE9s\n> Price=1\n"},
      {"reply: quoted body, decoded whole", head + "\n" + qp_body, 3, COPY_DECODE | COPY_QUOTE,
       "> caf\xE9s\n> Price=1\n"},
      {"decoded without quoting: soft breaks join", head + "\n" + qp_body, 3, COPY_DECODE,
       "caf\xE9s\nPrice=1\n"},
      {"a long line is quoted once", head + "\n" + long_line + "\n", 3, COPY_QUOTE,
       "> " + long_line + "\n"},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_copy(c.message);
    // The entry claims quoted-printable in every case, but the cases without COPY_DECODE still
    // expect undecoded text: the encoding alone does not start decoding.
    entry_.ctype = CT_TEXT_PLAIN;
    entry_.encoding = TE_QP;
    std::string written;
    EXPECT_EQ(copy(c.level, c.options, written), 0);
    EXPECT_EQ(written, c.expected);
    EXPECT_TRUE(seen_boxes().empty());
  }
}

// The encoding picks the family and the content type then splits it into text and other. A missing
// type (CT_NONE) counts as text in both families, and an enclosed message does so under
// quoted-printable. With the remaining encodings in the table the type makes no difference: a
// uuencoded JPEG is as plain as 7bit text.
TEST(DisplayMode, FromContentTypeAndEncoding) {
  struct Case {
    int ctype, encoding;
    DisplayMode mode;
  } cases[] = {
      {CT_NONE, TE_QP, DisplayMode::qp_text},
      {CT_TEXT_PLAIN, TE_QP, DisplayMode::qp_text},
      {CT_TEXT_LATIN1, TE_QP, DisplayMode::qp_text},
      {CT_TEXT_HTML, TE_QP, DisplayMode::qp_text},
      {CT_TEXT_OTHER, TE_QP, DisplayMode::qp_text},
      {CT_MSG_RFC822, TE_QP, DisplayMode::qp_text},
      {CT_UNKNOWN, TE_QP, DisplayMode::qp_other},
      {CT_IMAGE_GIF, TE_QP, DisplayMode::qp_other},
      {CT_MULTI_MIXED, TE_QP, DisplayMode::qp_other},
      {CT_MSG_DSN, TE_QP, DisplayMode::qp_other},
      {CT_TEXT_RICH, TE_BASE64, DisplayMode::base64_text},
      {CT_NONE, TE_BASE64, DisplayMode::base64_text},
      {CT_APP_OCTET, TE_BASE64, DisplayMode::base64_other},
      {CT_TEXT_PLAIN, TE_7BIT, DisplayMode::plain},
      {CT_IMAGE_JPEG, TE_UUENCODE, DisplayMode::plain},
      {CT_TEXT_PLAIN, TE_NONE, DisplayMode::plain},
  };
  for (const Case& c : cases)
    EXPECT_EQ(display_mode(c.ctype, c.encoding), c.mode) << c.ctype << " " << c.encoding;
}

// Without COPY_QUOTE the decoding has three conditions: enablemime on, a type that counts as text,
// and quoted-printable. Each case that fails one of them expects "a=3Db" untouched, and that
// includes base64 text, which is decoded in the quoted copies further down.
TEST_F(MessageCopyTest, DecodingOnlyForQuotedPrintableTextWithMimeOn) {
  // One working copy serves all the cases, so each copy has to find the message by its offset
  // again rather than read on from where the last one stopped. Level 3 writes no header, so the
  // read mark left on entry_ cannot show in the output.
  set_copy(kSeparator + "\na=3Db\n");
  struct Case {
    int enablemime, ctype, encoding;
    std::string body;
  } cases[] = {
      {1, CT_TEXT_PLAIN, TE_QP, "a=b\n"},    {1, CT_NONE, TE_QP, "a=b\n"},
      {1, CT_MSG_RFC822, TE_QP, "a=b\n"},    {0, CT_TEXT_PLAIN, TE_QP, "a=3Db\n"},
      {1, CT_IMAGE_GIF, TE_QP, "a=3Db\n"},   {1, CT_TEXT_PLAIN, TE_BASE64, "a=3Db\n"},
      {1, CT_MULTI_MIXED, TE_QP, "a=3Db\n"},
  };
  for (const Case& c : cases) {
    settings.enablemime = c.enablemime;
    entry_.ctype = c.ctype;
    entry_.encoding = c.encoding;
    std::string written;
    EXPECT_EQ(copy(3, COPY_DECODE, written), 0);
    EXPECT_EQ(written, c.body) << c.enablemime << " " << c.ctype << " " << c.encoding;
  }
}

// A reply's or forward's body is the text the reader sees: decoded whole by
// its transfer encoding and converted into UTF-8 from its character set, each
// of its lines quoted; text in UTF-8 or ASCII as it stands goes line by line
// as before, and so does everything without enablemime.
TEST_F(MessageCopyTest, QuotedBodiesGoAsTheirTextInUtf8) {
  const std::string qp = "Content-Transfer-Encoding: quoted-printable\n";
  const std::string b64 = "Content-Transfer-Encoding: base64\n";
  // The character set stands on a folded line, so it is found only if the header is unfolded
  // first. Each body byte then becomes two: =CA gives \xCE\x9A. The empty line at the end yields
  // no "> " line when the body is decoded whole, but it does when the lines go as they stand.
  const std::string greek_qp = "Content-Type: text/plain;\n\tcharset=\"ISO-8859-7\"\n" + qp +
                               "\n=CA=E1=EB=E7=EC=DD=F1=E1\n\n";
  // The soft break falls inside a word, so the halves must join without a blank. The same text is
  // also used for the printing case, where the copy is not quoted: there =C2=A3 comes out as
  // \xC2\x9C, while the quoted copy keeps \xC2\xA3.
  const std::string pound_qp =
      "Content-Type: text/plain; charset=utf-8\n" + qp +
      "\nPrice: =C2=A35\n=D0=92=D1=81=D1=82=D1=80=D0=B5=D1=87=D0=B0 =D0=B2 "
      "=D0=BF=D1=8F=D1=82=D0=BD=\n=D0=B8=D1=86=D1=83 =D0=B2 10:00.\n";
  // In the multipart case the preamble and the HTML alternative leave nothing in the output, and
  // the image leaves one line with its type, name and size. If the boundary is never found, the
  // body falls back to its raw, undecoded lines.
  struct Case {
    const char* name;
    int enablemime;
    std::string header;   // after the separator, its empty line and the body
    int ctype, encoding;  // as the reader finds them in the header
    int options;
    // The literals are split wherever a hex digit follows a \x escape, as in "\x9F" "e". Written
    // in one piece, the escape would swallow the e.
    std::string expected;
  } cases[] = {
      {"Latin-1, 8bit", 1,
       "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
       "Liebe Gr\xFC\xDF"
       "e\n",
       CT_TEXT_PLAIN, TE_8BIT, COPY_DECODE | COPY_QUOTE,
       "> Liebe Gr\xC3\xBC\xC3\x9F"
       "e\n"},
      {"ISO-8859-7, quoted-printable, folded Content-Type", 1, greek_qp, CT_TEXT_PLAIN, TE_QP,
       COPY_DECODE | COPY_QUOTE,
       "> \xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1\n"},
      {"UTF-8 quoted-printable: the pound sign kept, soft breaks joined", 1, pound_qp,
       CT_TEXT_PLAIN, TE_QP, COPY_DECODE | COPY_QUOTE,
       "> Price: \xC2\xA3"
       "5\n> \xD0\x92\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB0 "
       "\xD0\xB2 \xD0\xBF\xD1\x8F\xD1\x82\xD0\xBD\xD0\xB8\xD1\x86\xD1\x83 \xD0\xB2 10:00.\n"},
      {"base64 text: CR LF ends are line ends", 1,
       "Content-Type: text/plain; charset=UTF-8\n" + b64 + "\nR3LDvMOfZQ0KendlaXRlIFplaWxlDQo=\n\n",
       CT_TEXT_PLAIN, TE_BASE64, COPY_DECODE | COPY_QUOTE,
       "> Gr\xC3\xBC\xC3\x9F"
       "e\n> zweite Zeile\n"},
      {"base64 Latin-1 without a last line end", 1,
       "Content-Type: text/plain; charset=ISO-8859-1\n" + b64 + "\nY2Fm6Q==\n", CT_TEXT_PLAIN,
       TE_BASE64, COPY_DECODE | COPY_QUOTE, "> caf\xC3\xA9\n"},
      {"forwarded: the header as it stands, then the text", 1, greek_qp, CT_TEXT_PLAIN, TE_QP,
       COPY_DECODE | COPY_QUOTE | COPY_FORWARD,
       "Forwarded message follows:\n\n> " + kSeparator +
           "> Content-Type: text/plain;\n> \tcharset=\"ISO-8859-7\"\n> " + qp +
           "> Status: R\n> \n> \xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1\n"},
      {"UTF-8 as it stands: line by line", 1,
       "Content-Type: text/plain; charset=utf-8\n\nGr\xC3\xBC\xC3\x9F"
       "e\n\n",
       CT_TEXT_PLAIN, TE_NONE, COPY_DECODE | COPY_QUOTE,
       "> Gr\xC3\xBC\xC3\x9F"
       "e\n> \n"},
      {"multipart: its text parts decoded, every other part as a line", 1,
       "Content-Type: multipart/mixed; boundary=\"b1\"\n\nThe preamble.\n--b1\n"
       "Content-Type: multipart/alternative; boundary=b2\n\n--b2\n"
       "Content-Type: text/plain; charset=iso-8859-1\n" +
           qp +
           "\nGr=FC=DFe=\n aus K=F6ln\n--b2\nContent-Type: text/html\n\n<p>Gr&uuml;&szlig;e</p>\n"
           "--b2--\n--b1\nContent-Type: image/png; name=\"pic.png\"\n" +
           b64 + "\niVBORw0KGgo=\n--b1--\n\n",
       CT_MULTI_MIXED, TE_NONE, COPY_DECODE | COPY_QUOTE,
       "> Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln\n> [3] image/png pic.png 1 KB\n"},
      {"multipart whose boundary never comes: its lines as they stand", 1,
       "Content-Type: multipart/mixed; boundary=b1\n\n--b0\nGr=FC=DFe\n", CT_MULTI_MIXED, TE_NONE,
       COPY_DECODE | COPY_QUOTE, "> --b0\n> Gr=FC=DFe\n"},
      {"printing decodes line by line, in its own bytes", 1, pound_qp, CT_TEXT_PLAIN, TE_QP,
       COPY_DECODE,
       "Price: \xC2\x9C"
       "5\n\xD0\x92\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB0 \xD0\xB2 "
       "\xD0\xBF\xD1\x8F\xD1\x82\xD0\xBD\xD0\xB8\xD1\x86\xD1\x83 \xD0\xB2 10:00.\n"},
      {"without enablemime the lines as they are", 0, greek_qp, CT_TEXT_PLAIN, TE_QP,
       COPY_DECODE | COPY_QUOTE, "> =CA=E1=EB=E7=EC=DD=F1=E1\n> \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.enablemime = c.enablemime;
    set_copy(kSeparator + c.header);
    // No header parsing runs here to fill the entry, so type and encoding are set by hand and must
    // agree with c.header. The character set has no field in the case; the copier has to get it
    // from the header text.
    entry_.ctype = c.ctype;
    entry_.encoding = c.encoding;
    std::string written;
    // A forward takes the header along (level 0), a reply or a printed copy has the body only
    // (level 3).
    EXPECT_EQ(copy(c.options & COPY_FORWARD ? 0 : 3, c.options, written), 0);
    EXPECT_EQ(written, c.expected);
    EXPECT_TRUE(seen_boxes().empty());
  }
  // No work file is left behind.
  for (const auto& file : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_FALSE(file.path().filename().string().starts_with("MORVA")) << file.path();
}

// In =4G the second character is no hex digit, in =ZZ neither is. Both stay in the text as
// written, the copy still succeeds, and two bad sequences on two lines open one box, not two.
TEST_F(MessageCopyTest, IllegalSequencesAreCopiedAndReportedOnce) {
  settings.enablemime = 1;
  set_copy(kSeparator + "\nPrice=4G\nX=ZZ\n");
  entry_.ctype = CT_TEXT_PLAIN;
  entry_.encoding = TE_QP;
  std::string written;
  EXPECT_EQ(copy(3, COPY_DECODE, written), 0);
  EXPECT_EQ(written, "Price=4G\nX=ZZ\n");
  // An ASSERT, because the next lines index the first box.
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "Decode error");
  EXPECT_EQ(seen_boxes()[0].lines, (Lines{"Illegal =XX q-p sequences were found in text"}));
}

TEST_F(MessageCopyTest, TheMessageIsMarkedRead) {
  set_copy(kSeparator + "\nbody\n");
  std::string written;
  EXPECT_EQ(copy(0, 0, written), 0);
  EXPECT_TRUE(entry_.status & ST_READ);
  // Compared for equality, where status above is tested for one bit: marking as read must record
  // no other flag as changed.
  EXPECT_EQ(entry_.changed, ST_READ);
  EXPECT_EQ(mailbox.changecount, 1);
}

TEST_F(MessageCopyTest, NoWorkingCopyAndNoBody) {
  std::string written;
  // set_copy has not been called and SetUp has reset the mailbox, so no working copy is open. The
  // result is -1 with a message on the screen, and nothing is written.
  EXPECT_EQ(copy(0, 0, written), -1);
  EXPECT_NE(headless_join(headless_text_rows()).find("No mail"), std::string::npos);
  EXPECT_EQ(written, "");

  // The message has no empty line, but kNext right after it has one, and a body too. The search
  // for the body must end at entry_.size, or it would copy "next body" instead of returning -2.
  set_copy(kSeparator + "Subject: all header\n");
  EXPECT_EQ(copy(3, 0, written), -2);
  EXPECT_NE(headless_join(headless_text_rows()).find("Message has no body to save!"),
            std::string::npos);
  EXPECT_EQ(written, "");
  // With the header copied the same message is no failure.
  EXPECT_EQ(copy(0, 0, written), 0);
  // No Status line is added here: a new one goes before the empty line, and this message has none.
  EXPECT_EQ(written, kSeparator + "Subject: all header\n");
}

// A body that is neither quoted nor decoded goes over as it is on disk when
// both streams have the same line form, to a file written anew or appended
// to; between forms its lines are converted like the header's.
TEST_F(MessageCopyTest, BodyGoesOverAsItIsBetweenStreamsOfOneForm) {
  // The bare line feed and the lone CR would show any conversion of the body. They must come out
  // unchanged, while the header still gains a Status line ending in CR LF.
  const std::string crlf =
      "From a@b Mon Jan  6 10:00:00 2025\r\nSubject: s\r\n\r\n"
      "line one\r\nbare\nlone\rcr\r\n\r\n";
  const std::string lf = "From a@b Mon Jan  6 10:00:00 2025\nSubject: s\n\nline one\n\n";
  // A large body without a single line end, so the copy cannot rely on finding lines or on the
  // whole body being small.
  const std::string big_body(200000, 'b');
  struct Case {
    const char* in_mode;
    const char* out_mode;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {"r+t", "wt", crlf,
       "From a@b Mon Jan  6 10:00:00 2025\r\nSubject: s\r\nStatus: R\r\n\r\n"
       "line one\r\nbare\nlone\rcr\r\n\r\n"},
      {"r+t", "at", crlf,
       "old\r\nFrom a@b Mon Jan  6 10:00:00 2025\r\nSubject: s\r\nStatus: R\r\n\r\n"
       "line one\r\nbare\nlone\rcr\r\n\r\n"},
      {"r+b", "wb", lf + big_body,
       "From a@b Mon Jan  6 10:00:00 2025\nSubject: s\nStatus: R\n\nline one\n\n" + big_body},
      {"r+b", "ab", lf,
       "old\nFrom a@b Mon Jan  6 10:00:00 2025\nSubject: s\nStatus: R\n\nline one\n\n"},
      {"r+b", "wt", lf,
       "From a@b Mon Jan  6 10:00:00 2025\r\nSubject: s\r\nStatus: R\r\n\r\nline one\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // set_copy is not used because the stream's mode varies. The message is the whole file, so the
    // offset stays 0, and the size counts bytes on disk, CRs included, in text mode too.
    if (mailbox.copyfile) stream_close(mailbox.copyfile);
    put_file("copy", c.message);
    mailbox.copyfile = stream_open("copy", c.in_mode);
    ASSERT_NE(mailbox.copyfile, nullptr);
    entry_ = MboxEntry{};
    entry_.size = static_cast<FilePos>(c.message.size());
    // The second letter of the mode gives the line form. The old line is there for all cases: the
    // "a" modes must keep it in front, the "w" modes must drop it.
    put_file("out", c.out_mode[1] == 't' ? "old\r\n" : "old\n");
    Stream* out = stream_open("out", c.out_mode);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(message_to_file(&entry_, out, 0, 0), 0) << c.in_mode << " " << c.out_mode;
    EXPECT_EQ(stream_close(out), 0);
    EXPECT_EQ(slurp("out"), c.expected) << c.in_mode << " " << c.out_mode;
  }
}

// A save moves the bytes of many messages at once by a plan of each copy;
// where a plan is made, it gives what the copier writes, byte for byte, in
// either mode, with and without the header.
TEST_F(MessageCopyTest, SavedCopyPlansGiveWhatTheCopierWrites) {
  // The two planned_ fields are the exact answers expected of plan_saved_copy at level 0 and level
  // 3, so a plan made where none is expected fails as well as a missing one.
  struct Case {
    const char* name;
    bool crlf;  // the working copy and the output in text mode
    std::string message;
    bool planned_with_header;
    bool planned_without;
  };
  const std::string from = "From a@b Mon Jan  6 10:00:00 2025\r\n";
  std::vector<Case> cases;
  // No plan is expected for an empty message, for a header line too long to be read in one piece,
  // or for the body of a message without an empty line. Long lines in the body do not matter.
  const Case both_modes[] = {
      {"no Status", false, kSeparator + "Subject: s\n\nbody\n\n", true, true},
      {"Status O", false, kSeparator + "Status: O\nSubject: s\n\nbody\n", true, true},
      {"Status RO", false, kSeparator + "Status: RO\n\nbody\n\n", true, true},
      {"a second Status", false, kSeparator + "Status: O\nStatus: U\n\nbody\n", true, true},
      {"no empty line", false, kSeparator + "Subject: s\n", true, false},
      {"the header alone, with its empty line", false, kSeparator + "\n", true, true},
      {"a header line in pieces", false,
       kSeparator + "Subject: " + std::string(1100, 'x') + "\n\nbody\n", false, false},
      {"a long body line", false, kSeparator + "\n" + std::string(3000, 'y') + "\n", true, true},
      {"nothing", false, "", false, false},
  };
  for (const Case& c : both_modes) {
    cases.push_back(c);
    // The same case again in text mode, with the same answers expected: line ends of CR LF alone
    // must not change whether a plan is made.
    cases.push_back({c.name, true, crlf(c.message), c.planned_with_header, c.planned_without});
  }
  cases.push_back({"binary: a CR before a Status line's end", false,
                   kSeparator + "Status: O\r\n\nbody\n", true, true});
  cases.push_back({"text: a CR before a Status line's end", true,
                   from + "Status: O\r\r\n\r\nbody\r\n", true, true});
  // In text mode a bare line feed in the header rules out a plan that includes the header, but the
  // body can still be planned. In the body, as in the last case, it rules out neither.
  cases.push_back({"text: a bare line feed in the header", true,
                   from + "Subject: s\nStatus: O\r\n\r\nbody\r\n", false, true});
  cases.push_back({"text: a bare line feed as the empty line", true,
                   from + "Subject: s\r\n\nbody\r\n", false, true});
  cases.push_back({"text: bare line feeds and CRs in the body", true,
                   from + "\r\nbare\nlone\rcr\r\n", true, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.crlf ? "text: " : "binary: ") + c.name);
    if (mailbox.copyfile) stream_close(mailbox.copyfile);
    put_file("copy", c.message);
    mailbox.copyfile = stream_open("copy", c.crlf ? "r+t" : "r+b");
    ASSERT_NE(mailbox.copyfile, nullptr);
    entry_ = MboxEntry{};
    entry_.size = static_cast<FilePos>(c.message.size());
    for (int level : {0, 3}) {
      SavedCopy plan;
      bool planned = plan_saved_copy(c.message, level, c.crlf, plan);
      EXPECT_EQ(planned, level == 0 ? c.planned_with_header : c.planned_without) << level;
      if (!planned) continue;
      Stream* out = stream_open("out", c.crlf ? "wt" : "wb");
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(message_to_file(&entry_, out, level, 0), 0) << level;
      stream_close(out);
      // A plan is a single splice: the bytes from start up to at, then added, then the rest after
      // skipping cut bytes. For the first case in binary mode, start 0, at 45, cut 0 and "Status:
      // R\n" would put the new line right after "Subject: s\n", which ends at byte 45 (34 + 11).
      std::string made = c.message.substr(plan.start, plan.at - plan.start);
      made += plan.added;
      made += c.message.substr(plan.at + plan.cut);
      EXPECT_EQ(made, slurp("out")) << level;
    }
  }
}

// The budget is the number of bytes that may be written before writes fail. For the Status line it
// is 46: separator and subject take 45, so "Status: R\n" fails on its second byte. For the body it
// is 60, one less than the 61 of the complete output (51 of message, 10 of Status line).
TEST_F(MessageCopyTest, EachFailingWriteHasItsCode) {
  const std::string message = kSeparator + "Subject: s\n\nbody\n";
  struct Case {
    const char* name;
    FilePos budget;
    int options;
    int result;
  } cases[] = {
      {"the banner", 5, COPY_FORWARD, 1},
      {"the Status line", static_cast<FilePos>(kSeparator.size() + 12), 0, 2},
      {"a line", 0, 0, 3},
      {"a line in the body", static_cast<FilePos>(message.size() + 11 - 2), 0, 3},
  };
  for (const Case& c : cases) {
    set_copy(message);
    // Set once the working copy exists and lifted after each case, so it limits the copier's
    // output and does not carry over into the next case or the /dev/full check.
    file_faults().write_budget = c.budget;
    std::string written;
    EXPECT_EQ(copy(0, c.options, written), c.result) << c.name;
    reset_file_faults();
  }
  // Buffered writes that only fail when flushed.
  Stream* full = stream_open("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // /dev/full refuses data only when it reaches the device, and this short message fits in a
  // buffer. Code 4 therefore shows that message_to_file flushes before it returns and does not
  // leave the error to stream_close. The entry and working copy are those of the last case.
  EXPECT_EQ(message_to_file(&entry_, full, 0, 0), 4);
  stream_close(full);
}

// ---------------------------------------------------------------- unfolding

class UnfoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    dir_.enter();
    start_box_capture();
  }
  void TearDown() override {
    stop_box_capture();
    reset_program_state();
  }

  // Every line read_unfolded_line delivers from text, with a buffer of size.
  Lines lines(const std::string& text, std::size_t size, bool join) {
    put_file("in", text);
    Stream* in = stream_open("in", "rb");
    EXPECT_NE(in, nullptr);
    // A null buffer makes the call a reset. The reader holds a line read ahead between calls,
    // outside the stream, so what an earlier run left must be dropped before a new stream is read.
    read_unfolded_line(nullptr, 0, nullptr, false);
    Lines out;
    std::vector<char> buf(size);
    while (read_unfolded_line(buf.data(), size, in, join) == 1) out.emplace_back(buf.data());
    stream_close(in);
    return out;
  }

  ScratchDir dir_{"morva-unfold"};
};

// Blanks on both sides of a fold shrink to one: "To: x,  " and "\t  y," give "To: x, y,". The line
// end kept is that of the last line joined. After the empty line joining stops, so an indented
// body line keeps its blank.
TEST_F(UnfoldTest, ContinuationLinesJoinWithOneSpace) {
  struct Case {
    const char* name;
    std::string text;
    bool join;
    Lines expected;
  } cases[] = {
      {"a continuation", "Subject: a\n b\n", true, {"Subject: a b\n"}},
      {"several, blanks and tabs",
       "To: x,  \n\t  y,\n z\nFrom: f\n",
       true,
       {"To: x, y, z\n", "From: f\n"}},
      {"a continuation of blanks only is dropped", "A: 1\n  \t\n b\n", true, {"A: 1 b\n"}},
      {"carriage returns are line ends", "A: 1\r\n 2\r\n", true, {"A: 1 2\r\n"}},
      {"not after the empty line", "A: 1\n\n body\n", true, {"A: 1\n", "\n", " body\n"}},
      {"a last line without a line end", "A: 1\n 2", true, {"A: 1 2"}},
      {"a blank line ahead is not the end", "A: 1\n \nB: 2\n", true, {"A: 1\n", "B: 2\n"}},
      {"without join: physical lines",
       "Subject: a\n b\n\nc\n",
       false,
       {"Subject: a\n", " b\n", "\n", "c\n"}},
  };
  // 256 is more than any of these lines needs, so neither splitting nor an overrun can interfere,
  // which the check for no boxes confirms.
  for (const Case& c : cases) EXPECT_EQ(lines(c.text, 256, c.join), c.expected) << c.name;
  EXPECT_TRUE(seen_boxes().empty());
}

TEST_F(UnfoldTest, LongLinesAndOverruns) {
  // A line longer than the reads comes in pieces; what follows a piece
  // without its line end is never a continuation.
  EXPECT_EQ(lines("A: " + std::string(12, 'v') + "  x\n b\n", 16, true),
            (Lines{"A: vvvvvvvvvvvv", "  x b\n"}));
  // A buffer of 16 holds 15 characters and the closing NUL: "A: " with 12 v's, then 15, then the
  // last 3 with the line end, 30 v's in all. Splitting one long line like this opens no box.
  EXPECT_EQ(lines("A: " + std::string(30, 'v') + "\n", 16, true),
            (Lines{"A: vvvvvvvvvvvv", std::string(15, 'v'), "vvv\n"}));
  EXPECT_TRUE(seen_boxes().empty());

  // A continuation that does not fit is reported and delivered next.
  EXPECT_EQ(lines("Subject: abc\n defghij\nX: 1\n", 16, true),
            (Lines{"Subject: abc\n", " defghij\n", "X: 1\n"}));
  // Joined, the line would be "Subject: abc defghij\n", 21 characters where 15 fit. Nothing is
  // lost: the continuation comes next as a line of its own, with its leading blank, and one box
  // reports it.
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "*** BUFFER OVERRUN ***");
  EXPECT_NE(seen_boxes()[0].lines[0].find("buffer \"into\""), std::string::npos);
}

TEST_F(UnfoldTest, ResetForgetsTheLookAhead) {
  put_file("in", "A: 1\nB: 2\n");
  Stream* in = stream_open("in", "rb");
  ASSERT_NE(in, nullptr);
  char buf[64];
  read_unfolded_line(nullptr, 0, nullptr, false);
  ASSERT_EQ(read_unfolded_line(buf, sizeof buf, in, true), 1);
  EXPECT_STREQ(buf, "A: 1\n");
  read_unfolded_line(nullptr, 0, nullptr, false);  // "B: 2" was the look-ahead
  // The stream already stands past "B: 2", and the reset does not move it back, so the line is
  // gone and the reader finds the end. It returns 0 and leaves an empty string in the buffer, not
  // the previous line.
  EXPECT_EQ(read_unfolded_line(buf, sizeof buf, in, true), 0);
  EXPECT_STREQ(buf, "");
  stream_close(in);
}

}  // namespace
