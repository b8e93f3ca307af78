/*
 * Drives the mailbox reader through the ReaderTest fixture: a test writes exact bytes as a
 * mailbox, calls read_mailbox, then compares the return code, the list of MboxEntry records and
 * the working copy with what those bytes must give. The results live in the global mailbox, and
 * settings, hooks and fault counters are global too, so several table-driven loops start each
 * round with reset_mailbox_state. A fresh read builds list and copy anew, while a resume extends
 * both with what was appended since. Keys that answer a question are queued before the call that
 * asks it, and fault budgets are set just before the read that must fail.
 */
#include <sys/stat.h>

#include <algorithm>

#include "mailbox/reader_fixture.h"
#include "viewer/viewer.h"

using namespace morva;

namespace {

// MORVA_FIXTURES is a directory path that must be defined when the tests are compiled. The file is
// taken as raw bytes, because the tests compare offsets and line ends exactly.
std::string fixture(const char* name) { return read_bytes(fs::path(MORVA_FIXTURES) / name); }

// What the edge-case mailbox must give, message by message; offsets and sizes
// are found from each message's separator line in the working copy.
struct Expected {
  // The beginning of the separator line, used as a search key. The test takes its first occurrence
  // in the text as the message's offset, so the key must not occur earlier in the mailbox.
  const char* separator;
  const char* from;
  const char* subject;
  // The ST_ bits the read must set, compared as a whole, so an extra bit fails the test just as a
  // missing one does. The same holds for the HD_ bits in headers.
  std::uint8_t status;
  std::uint8_t headers;
  // Seconds since 1970 in UTC, with zone in minutes east of it: 1736154000 with zone 60 is 10:00
  // on 6 January 2025 at +0100, that is 09:00 UTC. Two values are no times: -1 stands when the
  // header block has no Date, -2 when its Date can't be understood.
  std::int64_t date;
  int zone;
  int ctype;
  int encoding;
};

// Listed in mailbox order, since the test pairs entry i of the list with element i here. A message
// added to reader_edge.mbox needs its element at the same place.
const Expected kEdgeMessages[] = {
    {"From alice@example.org Mon", "Alice <alice@example.org>", "Second subject wins", ST_READ,
     HD_SUBJECT, 1736154000, 60, CT_NONE, TE_NONE},
    {"From bob@example.org Tue", "bob@example.org", "", ST_MIME,
     HD_REPLYTO | HD_CTYPE | HD_CTE | HD_MIMEVER, -2, 0, CT_TEXT_LATIN1, TE_QP},
    // Its header runs into the next separator: the MIME mark stays without a
    // MIME-Version header.
    {"From carol@example.org Wed", "carol@example.org", "runs into the next separator", ST_MIME,
     HD_SUBJECT | HD_CTYPE, -1, 0, CT_MULTI_MIXED, TE_NONE},
    // Two separator lines in a row make one message; the subject comes from
    // the second piece of a 1500-character header line (its first 248
    // characters).
    {"From dave@example.org Thu", "dave@example.org",
     "from the second piece of a long header line, which the reader tests as a line of its "
     "own"
     "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"
     "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
     0, HD_SUBJECT | HD_CTYPE, 1736447400, -300, CT_TEXT_HTML, TE_NONE},
    // The file ends inside its header block.
    {"From erin@example.org Fri", "", "Ends inside its header", ST_MIME,
     HD_SUBJECT | HD_CTYPE | HD_MIMEVER, 2182593600, 0, CT_IMAGE_GIF, TE_NONE},
};

struct ModeCase {
  const char* name;
  int transport;
  // Chooses the text written to disk and is independent of transport, so the four rows below cover
  // each pairing of mode and line end.
  bool crlf_mailbox;  // the mailbox's line ends
};

// Line ends of either form are kept as they stand in both modes: a Unix
// mailbox in Internet mode, or one from a PC in UUCP mode, is read whole.
const ModeCase kModes[] = {
    {"Internet, CR LF mailbox", TRANSPORT_INTERNET, true},
    {"UUCP, LF mailbox", TRANSPORT_UUCP, false},
    {"UUCP, CR LF mailbox", TRANSPORT_UUCP, true},
    {"Internet, LF mailbox", TRANSPORT_INTERNET, false},
};

}  // namespace

TEST_F(ReaderTest, EdgeCaseMailboxGivesItsMessagesInBothModes) {
  const std::string lf = fixture("reader_edge.mbox");
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    // The state goes first, so that no list or copy from the previous mode is left when the
    // mailbox name and the mode are set for this one.
    reset_mailbox_state();
    set_mailbox("inbox");
    set_mode(mode.transport);
    std::string copy_text = mode.crlf_mailbox ? crlf(lf) : lf;
    write_bytes(mailbox_path_, copy_text);
    // showed() looks through the recorded screens, so those of earlier rounds must go, or an old
    // message could answer for this read.
    screens_.screens.clear();

    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);

    EXPECT_FALSE(mailbox.copy_incomplete);
    EXPECT_FALSE(screens_.showed("Didn't read all of file!"));
    // The size counts bytes as they stand in the file: in the CR LF rounds it is larger than the
    // LF fixture by one byte for each line end converted.
    EXPECT_EQ(mailbox.mboxsize, static_cast<FilePos>(copy_text.size()));
    expect_copy_is(copy_text);
    std::vector<MboxEntry*> list = entries();
    // This must be an ASSERT: the loop below indexes kEdgeMessages by list position, and a longer
    // list would run past the end of the table.
    ASSERT_EQ(list.size(), std::size(kEdgeMessages));
    EXPECT_EQ(mailbox.msgcount, static_cast<int>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Expected& want = kEdgeMessages[i];
      const MboxEntry* e = list[i];
      SCOPED_TRACE(want.separator);
      // The offset is searched for in the text of this round, not written in the table, because
      // each CR added before a message moves its start.
      std::size_t at = copy_text.find(want.separator);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(e->offset, static_cast<FilePos>(at));
      EXPECT_EQ(e->msgno, static_cast<int>(i + 1));
      EXPECT_EQ(e->position, static_cast<int>(i + 1));
      EXPECT_EQ(e->from, want.from);
      EXPECT_EQ(e->subject, want.subject);
      EXPECT_EQ(e->status, want.status);
      EXPECT_EQ(e->headers, want.headers);
      // Reading alone must leave an entry unmarked, even where the status bits came from the
      // message's own headers.
      EXPECT_EQ(e->changed, 0);
      EXPECT_EQ(e->date, want.date);
      EXPECT_EQ(e->zone, want.zone);
      EXPECT_EQ(e->ctype, want.ctype);
      EXPECT_EQ(e->encoding, want.encoding);
      // The backward links are compared with the forward walk that entries() returned. The first
      // entry has no predecessor, hence nullptr for i == 0.
      EXPECT_EQ(e->prev, i > 0 ? list[i - 1] : nullptr);
    }
  }
}

TEST_F(ReaderTest, EveryByteOfEveryLineIsKept) {
  std::string body;
  static const char kOdd[] = "NUL \0 and Ctrl-Z \x1a and high \x80\xfe\xff bytes\n";
  // The length is passed explicitly because the text holds a NUL: built from the pointer alone,
  // the string would end after "NUL ". The -1 drops the terminator that sizeof counts.
  body += std::string(kOdd, sizeof kOdd - 1);
  body += "a lone CR\rin the middle stays data\n";
  body += "one line from a Windows sender\r\n";
  // The lengths lie around the reader's piece size of 1023 characters: 1022 plus the newline makes
  // 1023 and fills one piece, 1023 plus the newline makes 1024 and spills its line end into a
  // second.
  body += std::string(5000, 'x') + "\n";  // a line of many pieces
  body += std::string(1022, 'y') + "\n";  // fits one piece exactly
  body += std::string(1023, 'w') + "\n";  // one byte too long
  // If body lines were still examined as headers, this one could replace the subject "bytes" that
  // is checked below.
  body += "Subject: in the body, not a header\n";
  // The header value ends at its carriage return.
  std::string lf = "From a@example.org\nSubject: bytes\r\n\n" + body + "From b@example.org\n\nlast";
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    reset_mailbox_state();
    set_mailbox("inbox");
    set_mode(mode.transport);
    std::string text = mode.crlf_mailbox ? crlf(lf) : lf;
    write_bytes(mailbox_path_, text);
    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    EXPECT_FALSE(mailbox.copy_incomplete);
    expect_copy_is(text);
    // Two messages, because "From b" stands at the start of a line after the body. The second ends
    // with "last" and no newline, so the copy must not gain a line end either.
    ASSERT_EQ(mailbox.msgcount, 2);
    EXPECT_EQ(mailbox.head->subject, "bytes");
  }
}

// Small header blocks, each showing one rule; the entry is the first message.
struct HeaderCase {
  const char* name;
  std::string mailbox;
  std::string subject;
  std::string from;
  std::uint8_t status;
  std::uint8_t headers;
  std::int64_t date;
  int ctype;
  int encoding;
};

TEST_F(ReaderTest, HeaderBlockRules) {
  // "X-Pad: " is 7 characters, so the line comes to exactly 1023 and its newline falls alone into
  // the next piece. That piece looks like an empty line but must not end the header block; the
  // Subject after it shows whether it did.
  const std::string pad = "X-Pad: " + std::string(1023 - 7, 'p');
  // "Content-Type: text/plain;" is 25 characters and the spaces bring it to 1023. The text that
  // follows on the same line starts with a tab, so the second piece reads like a continuation line
  // and its charset still counts.
  const std::string ctype_pad = "Content-Type: text/plain;" + std::string(1023 - 25, ' ');
  // Several rows are told apart by a single detail. Repeated headers differ by kind: the first
  // From with a value wins, whereas a later Date replaces an earlier one even when it is garbage.
  // A header without a value sets no bit, as the empty Reply-To shows. A continuation belongs to
  // the header just above it, so the " 7bit" after X-Other leaves the encoding at base64.
  const HeaderCase cases[] = {
      {"text/plain alone is no MIME", "From x\nMIME-Version: 1.0\nContent-Type: text/plain\n\nb\n",
       "", "", 0, HD_MIMEVER | HD_CTYPE, -1, CT_TEXT_PLAIN, TE_NONE},
      {"Latin-1 without MIME-Version loses the mark",
       "From x\nContent-Type: text/plain; charset=iso-8859-1\n\nb\n", "", "", 0, HD_CTYPE, -1,
       CT_TEXT_LATIN1, TE_NONE},
      {"encodings in any case", "From x\nContent-Transfer-Encoding: X-UUencode\n\n", "", "", 0,
       HD_CTE, -1, CT_NONE, TE_UUENCODE},
      {"a continuation after the pending header is ignored for others",
       "From x\nContent-Transfer-Encoding: BASE64\nX-Other: a\n 7bit\n\n", "", "", 0, HD_CTE, -1,
       CT_NONE, TE_BASE64},
      {"a subject of 300 characters keeps 248",
       "From x\nSubject: " + std::string(300, 's') + "\n\n", std::string(248, 's'), "", 0,
       HD_SUBJECT, -1, CT_NONE, TE_NONE},
      {"continuation lines do not extend a subject", "From x\nSubject: one\n two\n\n", "one", "", 0,
       HD_SUBJECT, -1, CT_NONE, TE_NONE},
      {"an empty From: is skipped", "From x\nFrom:  \t\nFrom: \t real@example.org\nFrom: late\n\n",
       "", "real@example.org", 0, 0, -1, CT_NONE, TE_NONE},
      {"Status without a capital R", "From x\nStatus: rO\n\n", "", "", 0, 0, -1, CT_NONE, TE_NONE},
      {"an empty Reply-To", "From x\nReply-To:   \n\n", "", "", 0, 0, -1, CT_NONE, TE_NONE},
      {"a later Date replaces an earlier one",
       "From x\nDate: Mon, 6 Jan 2025 10:00:00 +0100\nDate: garbage\n\n", "", "", 0, 0, -2, CT_NONE,
       TE_NONE},
      {"headers after the empty line are body",
       "From x\n\nSubject: body\nContent-Type: image/gif\n", "", "", 0, 0, -1, CT_NONE, TE_NONE},
      {"the line end of a 1023-character line is no empty line",
       "From x\n" + pad + "\nSubject: after the pad\n\n", "after the pad", "", 0, HD_SUBJECT, -1,
       CT_NONE, TE_NONE},
      {"a long content header continued on its second piece",
       "From x\nMIME-Version: 1.0\n" + ctype_pad + "\tcharset=\"iso-8859-1\"\n\n", "", "", ST_MIME,
       HD_MIMEVER | HD_CTYPE, -1, CT_TEXT_LATIN1, TE_NONE},
      {"a header that is cut at a carriage return", "From x\nSubject: kept\rcut away\n\n", "kept",
       "", 0, HD_SUBJECT, -1, CT_NONE, TE_NONE},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset_mailbox_state();
    set_mailbox("inbox");
    write_bytes(mailbox_path_, c.mailbox);
    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    // Checked before head is used: with no message in the list the lines below would follow a null
    // pointer.
    ASSERT_EQ(mailbox.msgcount, 1);
    const MboxEntry* e = mailbox.head;
    EXPECT_EQ(e->subject, c.subject);
    EXPECT_EQ(e->from, c.from);
    EXPECT_EQ(e->status, c.status);
    EXPECT_EQ(e->headers, c.headers);
    EXPECT_EQ(e->date, c.date);
    EXPECT_EQ(e->ctype, c.ctype);
    EXPECT_EQ(e->encoding, c.encoding);
    // What is cut or skipped for the entry is still copied: the subject of 300 characters keeps
    // 248 in the list, while the copy has the whole line.
    expect_copy_is(c.mailbox);
  }
}

TEST_F(ReaderTest, OverlongContentHeaderIsCutAndReportedOnce) {
  std::string mail = "From x\nMIME-Version: 1.0\nContent-Type: image/gif;\n";
  // Each line is 25 or 26 bytes, so the 80 of them fold about 2070 bytes into one Content-Type
  // header. The type itself stands at the start and survives the cut.
  for (int i = 0; i < 80; ++i) mail += "\tx-param-" + std::to_string(i) + "=\"some value\";\n";
  mail += "Subject: after it\n\nbody\n";
  write_bytes(mailbox_path_, mail);
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  ASSERT_EQ(mailbox.msgcount, 1);
  EXPECT_EQ(mailbox.head->ctype, CT_IMAGE_GIF);
  // Shows that the reader finds its way to the next header after an overlong one instead of taking
  // the rest of the folded lines for something else.
  EXPECT_EQ(mailbox.head->subject, "after it");
  int reports = 0;
  // The report is recognised by its tone of 880 Hz; each comparison adds 0 or 1, so this counts
  // those tones among the recorded ones.
  for (const Tone& t : recorded_tones()) reports += t.hz == 880;
  EXPECT_EQ(reports, 1);
  expect_copy_is(mail);
}

// A hostile message overruns on every line of its header: one report per
// message however many lines overrun and however often the header is looked
// up, and the value keeps what fits.
TEST_F(ReaderTest, OverlongHeadersAreReportedOncePerMessage) {
  // Counts the reports since the recording began, not since the last call, so the expected numbers
  // below only grow: 1 after the read, 2 after the lookups, then 3 and 4 for the second read.
  auto reports = [] {
    int n = 0;
    for (const Tone& t : recorded_tones()) n += t.hz == 880;
    return n;
  };
  std::string folded = "From x\nMIME-Version: 1.0\nContent-Type: image/gif;\n";
  for (int i = 0; i < 80; ++i) folded += "\tx-param-" + std::to_string(i) + "=\"some value\";\n";
  folded += "Content-Transfer-Encoding: base64;\n";
  for (int i = 0; i < 80; ++i) folded += "\tx-param-" + std::to_string(i) + "=\"some value\";\n";
  // More than 100 KB on one physical line, in contrast to the first message, whose headers are
  // long through folding. The read itself doesn't report this one; the first lookup of the whole
  // header does.
  const std::string value = "text/plain; x=\"" + std::string(100 * 1024, 'v') + "\"";
  std::string one_line = "From y\nContent-Type: " + value + "\nSubject: after it\n\nbody\n";
  write_bytes(mailbox_path_, folded + "\nbody\n" + one_line);
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  ASSERT_EQ(mailbox.msgcount, 2);
  EXPECT_EQ(reports(), 1);  // the first message's two headers
  EXPECT_EQ(mailbox.head->next->subject, "after it");

  const MboxEntry* first = mailbox.head;
  const MboxEntry* second = mailbox.head->next;
  char out[512];
  // The message is addressed by its offset in the working copy, so the lookup reads the header
  // from the copy again and isn't served from the entry.
  EXPECT_EQ(read_header(HK_CONTENT_TYPE, mailbox.copyfile, first->offset, out, sizeof out, true),
            0);
  EXPECT_EQ(reports(), 1);  // reported by the read already
  // These 34 characters span the first fold: the line end and the tab after "image/gif;" come back
  // as one space.
  EXPECT_EQ(std::string(out).substr(0, 34), "image/gif; x-param-0=\"some value\";");
  // Three lookups of the same overlong header may add one report between them, which takes the
  // count from 1 to 2.
  for (int lookup = 0; lookup < 3; ++lookup) {
    EXPECT_EQ(read_header(HK_CONTENT_TYPE, mailbox.copyfile, second->offset, out, sizeof out, true),
              0);
    // The 512-byte buffer holds 511 characters of the value and the terminator. An overlong header
    // is thus cut to fit, and the call still returns 0.
    EXPECT_EQ(std::string(out), value.substr(0, sizeof out - 1));
  }
  EXPECT_EQ(reports(), 2);
  // Without the whole header the first piece is all there is to copy.
  char small[16];
  EXPECT_EQ(read_header(HK_SUBJECT, mailbox.copyfile, second->offset, small, sizeof small, false),
            0);
  EXPECT_STREQ(small, "after it");

  // A fresh read makes a new working copy: its messages are reported anew.
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  // The first message is reported during this read, as before. The second again waits for its
  // first lookup, which brings the count to 4 below.
  EXPECT_EQ(reports(), 3);
  read_header(HK_CONTENT_TYPE, mailbox.copyfile, mailbox.head->next->offset, out, sizeof out, true);
  EXPECT_EQ(reports(), 4);
}

TEST_F(ReaderTest, EncodedWordsInSubjectAndFromAreDecodedUnderMimehdrdecode) {
  // Decoded, the "é" would stand in bytes 248 and 249: the cut leaves it out whole.
  const std::string long_word = "=?iso-8859-1?Q?" + std::string(247, 'a') + "=E9_tail?=";
  const std::string mail =
      "From x\nSubject: =?iso-8859-1?Q?Gr=FC=DFe?= =?iso-8859-1?Q?_aus?=\n"
      "From: =?ISO-8859-1?q?J=F6rg?= <j@example.org>\n\n"
      "From y\nSubject: " +
      long_word + "\n\n";
  write_bytes(mailbox_path_, mail);
  // The reader decodes through this pointer, and mimehdrdecode decides whether it is used: with
  // the pointer set in both rounds, the setting alone makes the difference.
  header_words_decoder = morva::decode_header_words;
  // In the first case the blank between the two encoded words vanishes and the "_" supplies the
  // space in "Grüße aus". In the second the raw text is kept and cut at 248: the 15 characters of
  // "=?iso-8859-1?Q?" and 233 letters.
  struct Case {
    int mimehdrdecode;
    std::string subject, from, long_subject;
  } cases[] = {
      {1, "Grüße aus", "Jörg <j@example.org>", std::string(247, 'a')},
      {0, "=?iso-8859-1?Q?Gr=FC=DFe?= =?iso-8859-1?Q?_aus?=",
       "=?ISO-8859-1?q?J=F6rg?= <j@example.org>", long_word.substr(0, 248)},
  };
  for (const Case& c : cases) {
    settings.mimehdrdecode = c.mimehdrdecode;
    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    ASSERT_EQ(mailbox.msgcount, 2);
    EXPECT_EQ(mailbox.head->subject, c.subject);
    EXPECT_EQ(mailbox.head->from, c.from);
    EXPECT_EQ(mailbox.head->next->subject, c.long_subject);  // cut after decoding
    // Decoding touches the list entries alone; the working copy keeps the encoded words in both
    // cases.
    expect_copy_is(mail);
  }
  // The pointer is global, so it is taken back for the tests that expect undecoded headers.
  header_words_decoder = nullptr;
}

// How many messages a mailbox gives: where messages begin.
struct BoundaryCase {
  const char* name;
  const char* mailbox;
  bool mmdf;
  // Both the number of messages and their places are tested: element i must be found at the offset
  // of entry i, and an empty vector means that no message is found.
  std::vector<std::string> starts;  // the start of each message's text
};

TEST_F(ReaderTest, MessageBoundaries) {
  // Right after a separator, further separators join the same message until a recognised header or
  // the empty line comes. Hence "Status: O" lets the next "From b" start a message, whereas "To:
  // x" does not. The MMDF rows follow the same pattern: a delimiter after a Subject starts a
  // message, one directly after the separator is merged.
  const BoundaryCase cases[] = {
      {"an empty mailbox", "", false, {}},
      {"only text, no separator", "hello\nworld\n", false, {}},
      {"a body line beginning with the separator",
       "From a\n\nx\nFrom b\n",
       false,
       {"From a", "From b"}},
      {"the separator compared with case",
       "From a\n\nfrom b\n FROM c\nFrom: d\n",
       false,
       {"From a"}},
      {"merged separators", "From a\nFrom b\nFrom c\nTo: x\nFrom d\n\n", false, {"From a"}},
      {"a recognised header ends the merging",
       "From a\nStatus: O\nFrom b\n\n",
       false,
       {"From a", "From b"}},
      {"To: does not end the merging", "From a\nTo: x\nFrom b\n\n", false, {"From a"}},
      {"merging ends with the header block", "From a\n\nFrom b\n\n", false, {"From a", "From b"}},
      {"an MMDF delimiter after a header",
       "From a\nSubject: s\n\x01\x01\x01\x01\nSubject: t\n\n",
       true,
       {"From a", "\x01\x01\x01\x01"}},
      {"an MMDF delimiter right after the separator merges",
       "From a\n\x01\x01\x01\x01\n\n",
       true,
       {"From a"}},
      {"MMDF delimiters count only in a header block",
       "From a\n\n\x01\x01\x01\n",
       true,
       {"From a"}},
      {"no MMDF rule when the flag is off",
       "From a\nSubject: s\n\x01\x01\x01\n\n",
       false,
       {"From a"}},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset_mailbox_state();
    set_mailbox("inbox");
    // The MMDF flag is set together with UUCP mode in every round, so the rows with and without
    // delimiters differ by the flag and not by the transport.
    settings.mmdf_uucp = c.mmdf;
    set_mode(TRANSPORT_UUCP);
    write_bytes(mailbox_path_, c.mailbox);
    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    std::string copy = c.mailbox;
    std::vector<MboxEntry*> list = entries();
    ASSERT_EQ(list.size(), c.starts.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Offsets count from the start of the mailbox text, which the working copy repeats byte for
      // byte; the check after the loop confirms that the two agree.
      EXPECT_EQ(copy.substr(list[i]->offset, c.starts[i].size()), c.starts[i]);
    }
    expect_copy_is(copy);
  }
}

TEST_F(ReaderTest, EmptyMailboxGivesAnEmptyList) {
  write_bytes(mailbox_path_, "");
  // A value that can't be right for an empty file, so the 0 expected below must have been written
  // by the read.
  mailbox.mboxsize = 77;
  EXPECT_EQ(read_mailbox(READ_FRESH | READ_SORT), READ_OK);
  EXPECT_EQ(mailbox.head, nullptr);
  EXPECT_EQ(mailbox.msgcount, 0);
  EXPECT_EQ(mailbox.mboxsize, 0);
  EXPECT_FALSE(mailbox.copy_incomplete);
  // An existing but empty mailbox still gets a working copy of zero bytes. A missing mailbox that
  // is created on request leaves copyfile null instead.
  ASSERT_NE(mailbox.copyfile, nullptr);
  EXPECT_TRUE(fs::exists(mailbox.copyname));
  EXPECT_EQ(fs::file_size(mailbox.copyname), 0u);
}

TEST_F(ReaderTest, FreshReadReplacesListAndCopy) {
  write_bytes(mailbox_path_, "From a\n\none\nFrom b\n\ntwo\n");
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  // A deletion, a tag and a current message are all tied to the old list. The next fresh read
  // drops that list, so both counts must return to 0 and cmsg to null, or they would refer to
  // entries that are gone.
  set_status(mailbox.head, ST_DELETED);
  tag_message(mailbox.head);
  mailbox.cmsg = mailbox.head;
  write_bytes(mailbox_path_, "From c\n\nthree\n");
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  EXPECT_EQ(copies_in_dir(), 1);
  EXPECT_EQ(mailbox.msgcount, 1);
  EXPECT_EQ(mailbox.changecount, 0);
  EXPECT_EQ(mailbox.tagcount, 0);
  EXPECT_EQ(mailbox.cmsg, nullptr);
  expect_copy_is("From c\n\nthree\n");
}

// --------------------------------------------------------- large mailboxes

// Messages enough that the working copy is made by the kernel beside the
// parse (past the first bytes it copies at once).
std::string numbered_messages(int first, int count) {
  std::string mail;
  for (int n = first; n < first + count; ++n) {
    std::string id = std::to_string(n);
    mail += "From sender" + id + "@example.org Mon Jan  6 10:00:00 2025\n";
    mail += "From: Sender Number " + id + " <sender" + id + "@example.org>\n";
    mail += "Subject: message number " + id + " of the large mailbox\n\n";
    for (int line = 0; line < 40; ++line)
      mail += "body line " + std::to_string(line) + " of " + id + "\n";
  }
  return mail;
}

TEST_F(ReaderTest, LargeMailboxIsCopiedWholeAndResumed) {
  const std::string old_mail = numbered_messages(1, 300);
  const std::string new_mail = numbered_messages(301, 200);
  // Guards the test itself: if the generated mail became small, the copying done beside the parse
  // might no longer be exercised.
  ASSERT_GT(old_mail.size(), 200'000u);
  write_bytes(mailbox_path_, old_mail);
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  ASSERT_EQ(mailbox.msgcount, 300);
  expect_copy_is(old_mail);
  append_bytes(mailbox_path_, new_mail);
  ASSERT_EQ(read_mailbox(READ_RESUME), READ_OK);
  ASSERT_EQ(mailbox.msgcount, 500);
  EXPECT_FALSE(mailbox.copy_incomplete);
  expect_copy_is(old_mail + new_mail);
  std::string copy = copy_bytes();
  // Covers old and resumed messages alike. The prefix compared is 17 characters plus the digits:
  // 11 for "From sender" and 6 for "@examp".
  for (MboxEntry* e : entries()) {
    std::string id = std::to_string(e->msgno);
    ASSERT_EQ(e->subject, "message number " + id + " of the large mailbox");
    EXPECT_EQ(copy.substr(static_cast<std::size_t>(e->offset), 17 + id.size()),
              "From sender" + id + "@examp");
  }
}

// Memory that runs out deep in a large mailbox: the copy ends where the
// message that could not be kept began, however far the kernel had copied.
TEST_F(ReaderTest, OutOfMemoryCutsTheKernelsCopy) {
  const std::string mail = numbered_messages(1, 300);
  write_bytes(mailbox_path_, mail);
  // Each message takes three allocations: its entry, its From and its Subject.
  for (int kept : {40, 250}) {
    SCOPED_TRACE(kept);
    reset_mailbox_state();
    set_mailbox("inbox");
    // With kept = 40 this allows 122 allocations: 120 for forty whole messages, then the entry and
    // the From of message 41. Its Subject fails, so the half-built message must be dropped and the
    // copy end just before its separator.
    mailbox_faults().allocations_left = 3 * kept + 2;
    EXPECT_EQ(read_mailbox(READ_FRESH), READ_OUT_OF_MEMORY);
    EXPECT_TRUE(mailbox.copy_incomplete);
    ASSERT_EQ(mailbox.msgcount, kept);
    std::string next = "From sender" + std::to_string(kept + 1) + "@";
    expect_copy_is(mail.substr(0, mail.find(next)));
  }
}

// ------------------------------------------------------------------ new mail

TEST_F(ReaderTest, NewMailIsFoundAndReadByAResume) {
  const std::string old_mail =
      "From a\nSubject: one\n\nbody one\nFrom b\nSubject: two\n\nbody two\n";
  const std::string new_mail = "From c\nSubject: three\n\nbody 3\nFrom d\nSubject: four\n\nfour\n";
  write_bytes(mailbox_path_, old_mail);
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  // The pointer is used again after the resume, which must extend the list and leave the existing
  // entries where they are.
  MboxEntry* second = mailbox.head->next;
  FilePos second_size = second->size;
  EXPECT_EQ(new_mail_check(), 0);

  append_bytes(mailbox_path_, new_mail);
  EXPECT_EQ(new_mail_check(), 1);
  EXPECT_NE(headless_text_rows()[23].find("New mail has arrived"), std::string::npos);
  // The check merely notices the mail; the resume reads it. Afterwards the same check must find
  // nothing, since mboxsize has moved on to the new end.
  ASSERT_EQ(read_mailbox(READ_RESUME), READ_OK);

  EXPECT_EQ(new_mail_check(), 0);
  EXPECT_EQ(mailbox.mboxsize, static_cast<FilePos>(old_mail.size() + new_mail.size()));
  EXPECT_EQ(second->size, second_size);
  std::vector<MboxEntry*> list = entries();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2]->subject, "three");
  EXPECT_EQ(list[2]->msgno, 3);
  EXPECT_EQ(list[3]->position, 4);
  // Offsets of resumed messages count from the start of the whole mailbox, so the first new one
  // lies exactly where the old text ended.
  EXPECT_EQ(list[2]->offset, static_cast<FilePos>(old_mail.size()));
  EXPECT_FALSE(mailbox.copy_incomplete);
  expect_copy_is(old_mail + new_mail);
}

TEST_F(ReaderTest, NewMailAfterAnEmptyMailbox) {
  write_bytes(mailbox_path_, "");
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  const std::string mail = "From a\n\n1\nFrom b\n\n22\nFrom c\n\n333\n";
  append_bytes(mailbox_path_, mail);
  ASSERT_EQ(new_mail_check(), 1);
  ASSERT_EQ(read_mailbox(READ_RESUME), READ_OK);
  std::vector<MboxEntry*> list = entries();
  ASSERT_EQ(list.size(), 3u);
  // "From a\n\n1\n" is 7 + 1 + 2 = 10 bytes, and each later body is one digit longer. The last
  // size ends at the end of the file, as no separator follows it.
  EXPECT_EQ(list[0]->size, 10);
  EXPECT_EQ(list[1]->size, 11);
  EXPECT_EQ(list[2]->size, 12);
  expect_copy_is(mail);
}

TEST_F(ReaderTest, ResumeWithoutAWorkingCopyReadsAfresh) {
  // The mailbox was missing and made empty on request: no copy exists yet.
  headless_type("y");
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  ASSERT_EQ(mailbox.copyfile, nullptr);
  append_bytes(mailbox_path_, "From a\n\nnew\n");
  ASSERT_EQ(new_mail_check(), 1);
  ASSERT_EQ(read_mailbox(READ_RESUME), READ_OK);
  ASSERT_EQ(mailbox.msgcount, 1);
  expect_copy_is("From a\n\nnew\n");
}

TEST_F(ReaderTest, ResumeAfterASortSizesTheMessageLastInTheFile) {
  settings.sortdirection = 1;  // newest first: the file's last message heads the list
  write_bytes(mailbox_path_, "From a\n\none\nFrom b\n\ntwo\n");
  ASSERT_EQ(read_mailbox(READ_FRESH | READ_SORT), READ_OK);
  // The newest message now heads the list, so the end of the list is no longer the end of the
  // file. A resume that sized the list's tail would give message 1 the wrong length.
  ASSERT_EQ(mailbox.head->msgno, 2);
  append_bytes(mailbox_path_, "\nFrom c\n\nthree\n");
  ASSERT_EQ(read_mailbox(READ_RESUME), READ_OK);
  MboxEntry* last = mbox_last();
  EXPECT_EQ(last->msgno, 3);
  EXPECT_EQ(last->position, 3);
  // The empty line that came first stays with the message before.
  EXPECT_EQ(mailbox.head->size, FilePos(std::string("From b\n\ntwo\n\n").size()));
  expect_copy_is("From a\n\none\nFrom b\n\ntwo\n\nFrom c\n\nthree\n");
}

// After a read with sort, the list is in the user's order whatever it was
// before: its links, places and head agree with that order.
TEST_F(ReaderTest, SortedReadListsTheMessagesInTheUsersOrder) {
  const std::string box =
      "From a\nDate: 5 Jan 2001 10:00\n\none\n"
      "From b\nDate: 5 Jan 1999 10:00\n\ntwo\n"
      "From c\nDate: 5 Jan 2000 10:00\n\nthree\n";
  const std::string more = "From d\nDate: 5 Jan 1998 10:00\n\nfour\n";
  struct OrderCase {
    // The order of a first sorted read. Where it differs from sortby, the second read starts from
    // a list whose links and head follow another order.
    int sortby_before, sortby;
    int sortdirection;
    bool resume;  // the last message is appended and read by a resume
    // By date b (1999) comes before c (2000) and a (2001), which gives 2, 3, 1. The appended d is
    // from 1998, so after a resume it goes to the front: 4, 2, 3, 1.
    std::vector<int> msgnos;
  };
  const OrderCase cases[] = {
      {SORT_BY_DATE, SORT_BY_ARRIVAL, 0, false, {1, 2, 3}},
      {SORT_BY_ARRIVAL, SORT_BY_ARRIVAL, 1, false, {3, 2, 1}},
      {SORT_BY_ARRIVAL, SORT_BY_DATE, 0, false, {2, 3, 1}},
      {SORT_BY_ARRIVAL, SORT_BY_DATE, 1, false, {1, 3, 2}},
      {SORT_BY_DATE, SORT_BY_ARRIVAL, 0, true, {1, 2, 3, 4}},
      {SORT_BY_ARRIVAL, SORT_BY_DATE, 0, true, {4, 2, 3, 1}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "sortby " << c.sortby << " direction " << c.sortdirection
                                    << (c.resume ? " resumed" : " fresh"));
    write_bytes(mailbox_path_, box);
    settings.sortby = c.sortby_before;
    settings.sortdirection = 0;
    ASSERT_EQ(read_mailbox(READ_FRESH | READ_SORT), READ_OK);
    settings.sortby = c.sortby;
    settings.sortdirection = c.sortdirection;
    if (c.resume) {
      append_bytes(mailbox_path_, more);
      ASSERT_EQ(read_mailbox(READ_RESUME | READ_SORT), READ_OK);
    } else {
      ASSERT_EQ(read_mailbox(READ_FRESH | READ_SORT), READ_OK);
    }
    std::vector<MboxEntry*> list = entries();
    // msgno keeps the place in the file and position the place in the list. In the date order
    // message 2 has position 1, so the two are checked separately.
    std::vector<int> msgnos;
    for (std::size_t i = 0; i < list.size(); ++i) {
      msgnos.push_back(list[i]->msgno);
      EXPECT_EQ(list[i]->position, static_cast<int>(i + 1));
      EXPECT_EQ(list[i]->prev, i > 0 ? list[i - 1] : nullptr);
    }
    EXPECT_EQ(msgnos, c.msgnos);
  }
}

// What the mailbox may have become since it was read, and whether the look
// at it and the resume take that for new mail or for a change by another
// program (which is never read into the copy).
TEST_F(ReaderTest, OnlyWholeMessagesAppendedCountAsNewMail) {
  const std::string old_text = "From a\nSubject: one\n\nxx\n";
  // The look and the resume differ in depth. Equal size with other bytes is found by the look, but
  // a mailbox that grew passes as MAIL_NEW, and the resume then refuses it if its old bytes differ
  // or the new ones don't begin a message.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    int check;   // new_mail_check
    int resume;  // read_mailbox(READ_RESUME) after it, when the check saw new mail
  } cases[] = {
      {"untouched", [](const fs::path&) {}, MAIL_NONE, 0},
      {"a message appended", [](const fs::path& p) { append_bytes(p, "From b\n\nyy\n"); }, MAIL_NEW,
       READ_OK},
      {"rewritten with the same bytes", [&](const fs::path& p) { write_bytes(p, old_text); },
       MAIL_NONE, 0},
      {"rewritten shorter", [](const fs::path& p) { write_bytes(p, "From a\n"); }, MAIL_CHANGED, 0},
      {"same size, other bytes",
       [](const fs::path& p) { write_bytes(p, "From a\nSubject: one\n\nzz\n"); }, MAIL_CHANGED, 0},
      {"grown over other old bytes",
       [](const fs::path& p) { write_bytes(p, "From a\nSubject: ONE\n\nxx\nFrom b\n\nyy\n"); },
       MAIL_NEW, READ_CHANGED},
      {"half a message appended (its first bytes missing)",
       [](const fs::path& p) { append_bytes(p, "rom b\n\nyy\n"); }, MAIL_NEW, READ_CHANGED},
      {"replaced by another file",
       [&](const fs::path& p) {
         // Renaming a second file over the mailbox keeps the path but changes the file behind it.
         // The old text is intact and a whole message follows, yet this counts as a change and not
         // as new mail.
         write_bytes(p.string() + ".new", old_text + "From b\n\nyy\n");
         fs::rename(p.string() + ".new", p);
       },
       MAIL_CHANGED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_mailbox_state();
    bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", mailbox_path_.c_str());
    write_bytes(mailbox_path_, old_text);
    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    c.change(mailbox_path_);
    EXPECT_EQ(new_mail_check(), c.check);
    // The flag is checked after the look for every row, also for those that end here because there
    // is nothing to resume.
    EXPECT_EQ(mailbox.changed_elsewhere, c.check == MAIL_CHANGED);
    if (c.check != MAIL_NEW) continue;
    EXPECT_EQ(read_mailbox(READ_RESUME), c.resume);
    EXPECT_EQ(mailbox.changed_elsewhere, c.resume == READ_CHANGED);
    if (c.resume == READ_CHANGED) {
      // A refused resume leaves both list and copy as the fresh read made them, so the message
      // already read stays available.
      expect_copy_is(old_text);
      EXPECT_EQ(mailbox.msgcount, 1);
      // The same file gave MAIL_NEW before the resume. Once a change by another program is
      // established, the look must not offer it as new mail again.
      EXPECT_EQ(new_mail_check(), MAIL_CHANGED);  // and so it stays
    } else {
      EXPECT_EQ(mailbox.msgcount, 2);
    }
  }
}

TEST_F(ReaderTest, NewMailCheckWithoutAMailbox) {
  EXPECT_EQ(new_mail_check(), MAIL_NO_SIZE);
  EXPECT_NE(headless_text_rows()[23].find("Unable to stat " + mailbox_path_.string()),
            std::string::npos);
}

// ----------------------------------------------------------- missing mailbox

TEST_F(ReaderTest, MissingMailboxAnsweredNo) {
  headless_type("n");
  // Refusing must leave no trace: the mailbox isn't created, and there is no working copy.
  EXPECT_EQ(read_mailbox(READ_FRESH | READ_SORT), READ_NOT_READ);
  EXPECT_FALSE(fs::exists(mailbox_path_));
  EXPECT_EQ(mailbox.copyfile, nullptr);
}

TEST_F(ReaderTest, MissingMailboxAnsweredYesIsCreatedEmpty) {
  // Leftovers of a mailbox read earlier are planted in the global state. Creating the empty
  // mailbox takes a path that makes no copy, and it must clear these values all the same.
  mailbox.mboxsize = 500;
  mailbox.indexvalid = true;
  mailbox.changecount = 2;  // left by the mailbox read before
  mailbox.copy_incomplete = true;
  headless_type("Y");
  EXPECT_EQ(read_mailbox(READ_FRESH), READ_OK);
  EXPECT_TRUE(fs::exists(mailbox_path_));
  EXPECT_EQ(fs::file_size(mailbox_path_), 0u);
  EXPECT_EQ(mailbox.mboxsize, 0);
  EXPECT_FALSE(mailbox.indexvalid);
  EXPECT_EQ(mailbox.head, nullptr);
  EXPECT_EQ(mailbox.copyfile, nullptr);
  EXPECT_EQ(mailbox.changecount, 0);
  EXPECT_FALSE(mailbox.copy_incomplete);
}

TEST_F(ReaderTest, MissingMailboxThatCannotBeCreated) {
  // Under the locks too: a directory that is not there is no locking error.
  for (int flags : {READ_FRESH, READ_FRESH | READ_LOCK}) {
    SCOPED_TRACE(flags);
    set_mailbox("no-such-dir/inbox");
    // The absence of "Locking error" is tested too, so screens from the round before must not be
    // searched.
    screens_.screens.clear();
    headless_type("y");
    EXPECT_EQ(read_mailbox(flags), READ_NOT_READ);
    EXPECT_TRUE(screens_.showed("Can't create mailfile!"));
    EXPECT_FALSE(screens_.showed("Locking error"));
    // After the failure no lock may stay held, also in the round that asked for one with
    // READ_LOCK.
    EXPECT_FALSE(mailbox_locked());
  }
}

// ------------------------------------------------------------------- failures

TEST_F(ReaderTest, OutOfMemoryKeepsTheMessagesBefore) {
  const std::string mail =
      "pre\nFrom a\nSubject: one\nFrom: x@y\n\nbody\nFrom b\nSubject: two\n\nFrom c\n\n";
  // Allocations in order: entry a, its subject, its from, entry b, its
  // subject, entry c.
  struct Case {
    int budget;
    int messages;  // messages left in the list
  };
  // Message a needs three allocations, b two and c one. A budget of 1 pays for entry a but not its
  // subject, so nothing is kept; 4 pays for a and entry b, so a alone is kept; 5 pays for a and b
  // and fails at c.
  const Case cases[] = {{0, 0}, {1, 0}, {3, 1}, {4, 1}, {5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    reset_mailbox_state();
    set_mailbox("inbox");
    write_bytes(mailbox_path_, mail);
    screens_.screens.clear();
    mailbox_faults().allocations_left = c.budget;
    EXPECT_EQ(read_mailbox(READ_FRESH | READ_SORT), READ_OUT_OF_MEMORY);
    EXPECT_TRUE(screens_.showed("Mailbox read failed catastrophically!"));
    EXPECT_FALSE(screens_.showed("Didn't read all of file!"));
    EXPECT_TRUE(mailbox.copy_incomplete);
    ASSERT_EQ(mailbox.msgcount, c.messages);
    const char* next_start[] = {"From a", "From b", "From c"};
    // The number of messages kept is also the index of the first one lost. With none kept, the
    // copy still holds "pre\n", the text before the first separator.
    std::string kept = mail.substr(0, mail.find(next_start[c.messages]));
    expect_copy_is(kept);
  }
}

// A copy cut short is removed, for a fresh read as for new mail; nothing is
// left to read from or write back, and the mailbox stays as it was.
TEST_F(ReaderTest, WriteErrorOnTheCopyRemovesIt) {
  const std::string first = "From a\n\none\n";
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume);
    reset_mailbox_state();
    set_mailbox("inbox");
    screens_.screens.clear();
    write_bytes(mailbox_path_, first);
    // The resume round needs a complete first read, done before the write budget is set, so that
    // the error strikes while new mail is added to an existing copy.
    if (resume) {
      ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    }
    append_bytes(mailbox_path_, "From b\n\n" + std::string(5000, 'b') + "\n");
    file_faults().write_budget = 100;
    EXPECT_EQ(read_mailbox(resume ? READ_RESUME : READ_FRESH), READ_WRITE_ERROR);
    // Lifted at once, because the next round begins with a read that has to succeed, and so that
    // update_mailbox below isn't held back by the budget.
    file_faults().write_budget = -1;
    EXPECT_TRUE(screens_.showed("Write error while copying mailbox"));
    EXPECT_TRUE(screens_.showed("The partial copy was removed"));
    EXPECT_EQ(mailbox.copyfile, nullptr);
    EXPECT_EQ(mailbox.msgcount, 0);
    EXPECT_EQ(mailbox.cmsg, nullptr);
    EXPECT_EQ(copies_in_dir(), 0);
    // Without a list or a copy there is nothing to write back. The first message must still be in
    // the mailbox afterwards, not replaced by an empty result.
    EXPECT_EQ(update_mailbox(true), 0);
    EXPECT_EQ(read_bytes(mailbox_path_).substr(0, first.size()), first);
  }
}

namespace {

// Mail that another program appends, without the locks, while the reader is
// on the first message (the progress line asks the clock then).
fs::path g_growing;
std::int64_t append_while_reading() {
  if (!g_growing.empty()) append_bytes(g_growing, "From late@example.org\n\nlate\n");
  // Emptying the path makes the append happen once, however often the clock is asked, and tells
  // the test that the hook has run.
  g_growing.clear();
  return 0;
}

}  // namespace

TEST_F(ReaderTest, AMailboxThatChangesSizeDuringTheReadIsReported) {
  // Larger than one read block, so that the appended bytes are read too.
  std::string text = "From a\n\n" + std::string(3 << 20, 'b') + "\n";
  write_bytes(mailbox_path_, text);
  g_growing = mailbox_path_;
  platform_hooks().now_ms = append_while_reading;
  // The read still counts as done: the size change is reported on the screen and through
  // copy_incomplete, not through the return code.
  EXPECT_EQ(read_mailbox(READ_FRESH), READ_OK);
  EXPECT_TRUE(g_growing.empty());  // the mail did arrive during the read
  EXPECT_TRUE(screens_.showed("Didn't read all of file!"));
  EXPECT_TRUE(mailbox.copy_incomplete);
  // The size recorded is the one from before the late mail arrived, even though the file is longer
  // by now.
  EXPECT_EQ(mailbox.mboxsize, static_cast<FilePos>(text.size()));
}

TEST_F(ReaderTest, WorkingCopyThatCannotBeCreatedEndsTheProgram) {
  write_bytes(mailbox_path_, "From a\n\n");
  // The block runs in a child process, so its changed directory and the exit don't touch the test
  // program. The child makes its current directory disappear from under itself; the working copy
  // has a relative name and can't be created there.
  EXPECT_EXIT(
      {
        fs::path gone = dir_ / "gone";
        fs::create_directory(gone);
        fs::current_path(gone);
        fs::remove(gone);
        read_mailbox(READ_FRESH);
      },
      ::testing::ExitedWithCode(1), "");
}

// ------------------------------------------------------------ lock, progress

TEST_F(ReaderTest, LockIsHeldOnlyWhileReading) {
  settings.locking = 1;
  write_bytes(mailbox_path_, "From a\n\n");
  ASSERT_EQ(read_mailbox(READ_FRESH | READ_LOCK), READ_OK);
  // A lock file left behind would keep other programs out, so it must be gone once the read
  // returns, although the working copy stays open.
  EXPECT_FALSE(fs::exists(dir_ / "inbox.lck"));
  EXPECT_EQ(mailbox.msgcount, 1);
}

TEST_F(ReaderTest, LockedMailboxIsNotRead) {
  settings.locking = 1;
  write_bytes(mailbox_path_, "From a\n\n");
  // The lock belongs to another owner. The read must give up without a copy and leave that file in
  // place.
  write_bytes(dir_ / "inbox.lck", "other@host");
  headless_type("a");
  EXPECT_EQ(read_mailbox(READ_FRESH | READ_LOCK), READ_NOT_READ);
  EXPECT_EQ(mailbox.copyfile, nullptr);
  EXPECT_TRUE(fs::exists(dir_ / "inbox.lck"));
}

TEST_F(ReaderTest, ProgressEndsWithTheFinalCount) {
  std::string mail;
  for (int i = 0; i < 300; ++i) mail += "From m" + std::to_string(i) + "\n\nbody\n";
  write_bytes(mailbox_path_, mail);
  int presents_before = static_cast<int>(screens_.screens.size());
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  EXPECT_EQ(mailbox.msgcount, 300);
  std::string last_row = headless_text_rows()[24];
  // The row is padded with blanks, which are cut off before the comparison so that the text must
  // match to its end.
  EXPECT_EQ(last_row.substr(0, last_row.find_last_not_of(' ') + 1),
            "Reading mail in " + mailbox_path_.string() + ": 300");
  // The clock stood still: the first count and the last, not one per message.
  EXPECT_LE(static_cast<int>(screens_.screens.size()) - presents_before, 3);
}

TEST_F(ReaderTest, NoProgressLineWithoutAMessage) {
  // What the last row shows after reading the mailbox (each read starts by
  // clearing it).
  auto last_row_after = [&](const std::string& mail, int flags) {
    write_bytes(mailbox_path_, mail);
    EXPECT_EQ(read_mailbox(flags), READ_OK);
    std::string row = headless_text_rows()[24];
    // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
    // empty string. The cases that expect no progress line depend on this.
    return row.substr(0, row.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(last_row_after("", READ_FRESH), "");
  EXPECT_EQ(last_row_after("text before any message\n", READ_FRESH), "");
  EXPECT_EQ(last_row_after("From a\n\nx\n", READ_FRESH),
            "Reading mail in " + mailbox_path_.string() + ": 1");
  // A resume that finds nothing new.
  EXPECT_EQ(last_row_after(read_bytes(mailbox_path_), READ_RESUME), "");
  EXPECT_EQ(mailbox.msgcount, 1);
}

// ---------------------------------------------------------------- working copy

TEST_F(ReaderTest, WorkingCopyIsPrivateAndReplaced) {
  ASSERT_EQ(create_working_copy(), 0);
  // Kept as a string of its own, because the second create_working_copy gives mailbox.copyname a
  // new value.
  std::string first = mailbox.copyname;
  // rfind with position 0 tests the beginning of the name. The name carries no directory, so the
  // copy lies in the current one.
  EXPECT_EQ(first.rfind("MORVA", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // The mask leaves the permission bits: the owner may read and write, group and others may do
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stream_write(mailbox.copyfile, "old", 3), 0);
  // A second call while a copy is open replaces it: one file is left in the directory, and it is
  // empty, without the "old" written to the first.
  ASSERT_EQ(create_working_copy(), 0);
  EXPECT_EQ(copies_in_dir(), 1);
  std::string second = mailbox.copyname;
  EXPECT_EQ(fs::file_size(second), 0u);

  // Closing with false keeps the file but forgets its name. The close with true that follows finds
  // no open copy, returns 1 and can't remove the file any more.
  EXPECT_EQ(close_working_copy(false), 0);
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(mailbox.copyname.empty());
  EXPECT_EQ(close_working_copy(true), 1);
  EXPECT_TRUE(fs::exists(second));
}
