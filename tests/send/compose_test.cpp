// The dialogs that start a message, typed on the headless console: new mail,
// replies (blank, quoting, to everyone), forwarding the tagged messages and
// transmitting a file; the queued files are compared whole, and Python's email
// package reads them back as a peer would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/box_capture.h"
#include "common/command_output.h"
#include "common/crlf.h"
#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/headless.h"
#include "send/send.h"
#include "send/send_flow.h"
#include "support/support.h"

using namespace morva;
namespace fs = std::filesystem;

namespace {

const char kMailbox[] =
    "From bob@there.example Fri Dec  1 10:00:00 2000\n"
    "From: Bob Smith <bob@there.example>\n"
    "Reply-To: lunch@lists.example\n"
    "To: alice@here.example, Carol <carol@c.example>,\n"
    "  dave@d.example\n"
    "Cc: ALICE@HERE.EXAMPLE, eve@e.example\n"
    "Subject: RE: lunch\n"
    "Message-Id: <42@there.example>\n"
    "References: <40@there.example>\n"
    "Date: Fri, 1 Dec 2000 10:00:00 +0000\n"
    "\n"
    "Shall we meet\n"
    "at noon?\n"
    "\n"
    "From someone.with.a.very.long.address.indeed@far.away.example Sat Dec  2 10:00:00 2000\n"
    "From: A Person With A Really Remarkably Long Name "
    "<someone.with.a.very.long.address@x.example>\n"
    "Subject: No id here\n"
    "\n"
    "Hello.\n";

// Fixture that starts each test with the two messages above already read, so a test only types
// keys and looks at the status text and the spool.
class ComposeTest : public SendMessageTest {
 protected:
  // The mailbox file must exist and notefile must name it before read_mailbox() runs. The checks
  // are ASSERTs because a fatal failure in SetUp keeps the test body from running on a mailbox
  // that is not there.
  void SetUp() override {
    SendMessageTest::SetUp();
    reset_mailbox_state();
    put_file(path("mail/alice.txt"), crlf(kMailbox));
    bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", path("mail/alice.txt").c_str());
    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    ASSERT_EQ(mailbox.msgcount, 2);
    console_state.interactive = true;
  }
  void TearDown() override {
    reset_mailbox_state();
    SendMessageTest::TearDown();
  }

  // Walks the list by message number, not by position; a number that is not in the list gives
  // nullptr.
  MboxEntry* message(int n) {
    MboxEntry* e = mailbox.head;
    while (e && e->msgno != n) e = e->next;
    return e;
  }

  // The body of a queued text file: what follows its first empty line.
  std::string body_of(const std::string& text) {
    // The four characters skipped are the end of the last header line and the empty line. A text
    // without an empty line counts as having no body.
    std::size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? "" : text.substr(at + 4);
  }
  // A header field's value, its folded lines joined again.
  std::string header_field(const std::string& text, const std::string& name) {
    // The leading CR LF ties the name to the start of a line, so "To" does not match inside
    // "Reply-To". It also means that a field on the very first line is not found. The name is
    // matched with its case.
    std::size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    at += name.size() + 4;
    std::string value;
    for (;;) {
      std::size_t end = text.find("\r\n", at);
      value += text.substr(at, end - at);
      // A line that starts with a blank or tab continues the value. Only the CR LF is dropped and
      // the blank stays: "a,", CR LF, " b" becomes "a, b". The field's last line has to end with
      // CR LF for the loop to stop correctly.
      if (text[end + 2] != ' ' && text[end + 2] != '\t') return value;
      at = end + 2;
    }
  }

  char status_[STATUS_SIZE] = "";
};

TEST_F(ComposeTest, NewMessageAsksForRecipientsCcAndSubject) {
  // The keys are the recipient with two leading blanks, an empty Cc, an empty subject, then s in
  // the menu to send. The blanks must not reach the To field.
  headless_type("  bob@there.example\r\r\rs");
  EXPECT_EQ(compose_message(status_, KIND_NEW), 0);
  EXPECT_STREQ(status_, "Message done");
  std::string text = spool("1.txt");
  EXPECT_EQ(header_field(text, "To"), "bob@there.example");
  EXPECT_EQ(header_field(text, "Subject"), "(none)");

  // Cancelled, or only blanks: nothing at all.
  headless_type("\x1b");
  // Cancelling still returns 0. The status held "Message done" from the call before, so an empty
  // string here shows that it was cleared.
  EXPECT_EQ(compose_message(status_, KIND_NEW), 0);
  EXPECT_STREQ(status_, "");
  headless_type("   \r");
  EXPECT_EQ(compose_message(status_, KIND_NEW), 0);
  EXPECT_STREQ(status_, "");
  // A queued job is a .txt and a .wrk file, so two files mean that only the first message was
  // queued.
  EXPECT_EQ(spool_files().size(), 2u);
}

TEST_F(ComposeTest, QuotingReplyGoesToReplyToAndQuotesTheBody) {
  settings.dotmenu = 1;
  headless_type("\r\r\rSee you.\r.\r");
  EXPECT_STREQ(reply_message(message(1), false, true), "Message done");
  std::string text = spool("1.txt");
  EXPECT_EQ(header_field(text, "To"), "lunch@lists.example");
  EXPECT_EQ(header_field(text, "Subject"), "RE: lunch");
  // Threaded under the message replied to.
  EXPECT_EQ(header_field(text, "In-Reply-To"), "<42@there.example>");
  EXPECT_EQ(header_field(text, "References"), "<40@there.example> <42@there.example>");
  EXPECT_EQ(body_of(text), crlf("In message <42@there.example> Bob Smith writes:\n"
                                "> Shall we meet\n"
                                "> at noon?\n"
                                "> \n"
                                "See you.\n"));
  EXPECT_FALSE(fs::exists(path("!QWERTY.$$$")));
}

TEST_F(ComposeTest, GroupReplyLeavesTheUsersOwnAddressOut) {
  headless_type("\r\r\rs");
  EXPECT_STREQ(reply_message(message(1), true, false), "Message done");
  std::string text = spool("1.txt");
  // Reply-To takes the place of Bob's own address, and the other To addresses follow. The user's
  // address is dropped from To and from Cc, although Cc writes it in capitals.
  EXPECT_EQ(header_field(text, "To"),
            "lunch@lists.example, Carol <carol@c.example>, dave@d.example");
  EXPECT_EQ(header_field(text, "Cc"), "eve@e.example");
  EXPECT_EQ(body_of(text), "");
  // One job per domain, the user's own address in none.
  std::string wrk;
  for (const std::string& name : spool_files())
    if (name.ends_with(".wrk")) wrk += spool(name);
  EXPECT_EQ(wrk.find("alice@here.example\r\nalice"), std::string::npos) << wrk;
  // Four domains remain, lists.example, c.example, d.example and e.example, and each job has two
  // files, which makes eight.
  EXPECT_EQ(spool_files().size(), 8u);
}

TEST_F(ComposeTest, IntroductionWithoutMessageIdAndALongAuthorName) {
  headless_type("\r\r\rs");
  EXPECT_STREQ(reply_message(message(2), false, true), "Message done");
  std::string text = spool("1.txt");
  EXPECT_EQ(
      header_field(text, "To"),
      "A Person With A Really Remarkably Long Name <someone.with.a.very.long.address@x.example>");
  EXPECT_EQ(header_field(text, "Subject"), "Re: No id here");
  EXPECT_EQ(header_field(text, "In-Reply-To"), "(none)");
  EXPECT_EQ(header_field(text, "References"), "(none)");
  EXPECT_EQ(body_of(text), crlf("In message (no message ID)\n"
                                "   A Person With A Really Remarkably Long Name writes:\n"
                                "> Hello.\n"));
}

// A folded header of 100 KB overruns the reply's line buffer again and again:
// one report for the message, none once it was reported (as when the message
// was shown).
TEST_F(ComposeTest, AHostileHeaderIsReportedOnceForTheMessage) {
  auto hostile = [](const std::string& name) {
    std::string folded = name + ": x;\n";
    for (int i = 0; i < 4000; ++i) folded += "\tx-p" + std::to_string(i) + "=\"some value\";\n";
    return "From m@x.example Fri Dec  1 10:00:00 2000\nFrom: m@x.example\n" + folded +
           "Subject: big\n\nbody\n";
  };
  put_file(path("mail/alice.txt"), crlf(hostile("X-Junk") + hostile("Cc")));
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  ASSERT_EQ(mailbox.msgcount, 2);
  auto overruns = [] {
    return std::count_if(recorded_tones().begin(), recorded_tones().end(),
                         [](const Tone& t) { return t.hz == 880; });
  };
  auto reply = [&](int n) {
    headless_type("\r\r\rs");
    EXPECT_STREQ(reply_message(message(n), false, false), "Message done");
    EXPECT_EQ(headless_keys_left(), 0);
  };
  reply(1);
  EXPECT_EQ(overruns(), 1);
  reply(1);
  EXPECT_EQ(overruns(), 1);

  // Reported when its Cc was looked up: the reply reports nothing more.
  char cc[64];
  EXPECT_EQ(read_header(HK_CC, mailbox.copyfile, message(2)->offset, cc, sizeof cc, true), 0);
  EXPECT_EQ(overruns(), 2);
  reply(2);
  EXPECT_EQ(overruns(), 2);
  for (const char* name : {"1.txt", "3.txt"}) {
    std::string text = spool(name);
    EXPECT_EQ(header_field(text, "To"), "m@x.example") << name;
    EXPECT_EQ(header_field(text, "Subject"), "Re: big") << name;
  }
}

TEST_F(ComposeTest, ReplyEndsEarlyWithoutRecipientOrWhenUnread) {
  headless_type("\x1b");  // the first Esc clears the proposed address, the second cancels
  headless_type("\x1b");
  EXPECT_STREQ(reply_message(message(1), false, false), "Aborted");
  reset_mailbox_state();
  // A null message is answered with a status text.
  EXPECT_STREQ(reply_message(nullptr, false, false), "No mail");
}

TEST_F(ComposeTest, ForwardingSendsEachTaggedMessageOnItsOwn) {
  tag_message(message(1));
  tag_message(message(2));
  // Recipient, Cc, then each subject as proposed, then the menu's s.
  headless_type("frank@f.example\r\r\rs\rs");
  // Recipient and Cc are asked once for the whole batch; subject and menu come again for each
  // message.
  EXPECT_EQ(compose_message(status_, KIND_FORWARD), 0);
  EXPECT_STREQ(status_, "Message done");
  // Sending removes the tags, so a second forward would not send the same messages again.
  EXPECT_EQ(mailbox.tagcount, 0);
  EXPECT_EQ(spool_files().size(), 4u);
  std::string first = spool("1.txt"), second = spool("2.txt");
  EXPECT_EQ(header_field(first, "Subject"), "RE: lunch (fwd)");
  EXPECT_EQ(header_field(second, "Subject"), "No id here (fwd)");
  std::string body = body_of(second);
  // The phrase has 26 characters, and with two CR LF pairs that makes 30. The quoted header lines
  // follow it, then the quoted body.
  EXPECT_EQ(body.substr(0, 30), crlf("Forwarded message follows:\n\n"));
  EXPECT_NE(body.find(crlf("> Subject: No id here\n")), std::string::npos) << body;
  EXPECT_NE(body.find(crlf("> Hello.\n")), std::string::npos) << body;
}

// What Python's email package reads from a queued text file: subject, To, Cc
// and the decoded body in hexadecimal, one per line.
constexpr char kPythonReader[] = R"(import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
print(m['subject']); print(m['to']); print(m['cc'])
print((m.get_payload(decode=True) or b'').hex())
)";

// Runs the reader script on a queued file and returns its output split into lines. The paths go
// into single quotes in the shell command, so they must not contain one. If the script prints
// nothing the result is empty, which is why callers check the size before indexing.
std::vector<std::string> python_reads(const std::string& file, const std::string& script_dir) {
  put_file(script_dir + "/reader.py", kPythonReader);
  std::string out;
  EXPECT_EQ(command_output("python3 '" + script_dir + "/reader.py' '" + file + "'", out), 0);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < out.size(); start = end + 1) {
    // Relies on the output ending with a line feed, as print() leaves it.
    end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
  }
  return lines;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes above 127 from giving a negative index. The digits are lower
  // case to match Python's hex().
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Each file comes back as it was: a binary file's bytes (0x9C and 0xA3
// among them, its line ends too) under quoted-printable as well as base64;
// text with its lines, LF or CR LF, as lines; UTF-8 text as UTF-8 text.
TEST_F(ComposeTest, TransmittedFilesComeBackByteForByteInEachEncoding) {
  settings.enablemime = 1;
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 37) % 256);
  binary += std::string("\0\x1a\x9C\xA3\r\n\n", 6);
  std::string text = std::string(1200, 'q') + " \r\nsecond line \xE9 =\r\nno end ";
  std::string utf8;
  for (int i = 0; i < 40; ++i) utf8 += "Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE4\xBC\x9A\xE8\xAD\xB0\n";
  put_file(path("data.gif"), binary);
  put_file(path("data.bin"), binary);
  put_file(path("notes.txt"), text);
  put_file(path("utf8.txt"), utf8);
  struct Case {
    const char* file;
    const std::string* content;
    const char* choice;  // typed in the menu; empty: the proposed one
    const char* content_type;
    const char* encoding;
    bool lines;  // text: a peer gives each line end as a line feed
  } cases[] = {
      {"data.gif", &binary, "1", "image/gif; name=\"data.gif\"", "base64", false},
      {"notes.txt", &text, "2", "text/plain; charset=\"iso-8859-1\"; name=\"notes.txt\"",
       "quoted-printable", true},
      {"data.gif", &binary, "3", "application/octet-stream; name=\"data.gif\"", "x-uuencode",
       false},
      {"data.bin", &binary, "", "application/octet-stream; name=\"data.bin\"", "base64", false},
      {"data.bin", &binary, "2", "application/octet-stream; name=\"data.bin\"", "quoted-printable",
       false},
      {"utf8.txt", &utf8, "", "text/plain; charset=\"utf-8\"; name=\"utf8.txt\"",
       "quoted-printable", true},
      {"utf8.txt", &utf8, "1", "text/plain; charset=\"utf-8\"; name=\"utf8.txt\"", "base64", false},
  };
  int job = 0;
  for (const Case& c : cases) {
    ++job;
    std::string subject = std::string("File ") + c.file + (c.choice[0] ? " " : "") + c.choice;
    headless_type("bob@there.example\rcarol@c.example\r" + subject + "\r" + path(c.file) + "\r" +
                  c.choice + "\r");
    ASSERT_EQ(compose_message(status_, KIND_TRANSMIT), 0) << subject;
    std::string queued = spool(std::to_string(job * 2 - 1) + ".txt");
    EXPECT_EQ(header_field(queued, "Content-Type"), c.content_type) << subject;
    EXPECT_EQ(header_field(queued, "Content-Transfer-Encoding"), c.encoding) << subject;
    if (c.choice[0] == '3') {
      EXPECT_NE(queued.find("\r\nbegin 644 data.gif\r\n"), std::string::npos);
      continue;  // not a MIME encoding that the peer decodes
    }
    // Lines of text stay lines: no line end is written as an escape.
    if (c.lines) {
      EXPECT_EQ(queued.find("=0A"), std::string::npos) << subject;
    }
    std::vector<std::string> seen =
        python_reads(path("spool/") + std::to_string(job * 2 - 1) + ".txt", dir_.path().string());
    ASSERT_GE(seen.size(), 4u) << subject;
    EXPECT_EQ(seen[0], subject);
    EXPECT_EQ(seen[1], "bob@there.example");
    EXPECT_EQ(seen[2], "carol@c.example");
    std::string content = *c.content;
    if (c.lines) {
      for (std::size_t at; (at = content.find("\r\n")) != std::string::npos;) content.erase(at, 1);
    }
    EXPECT_EQ(seen[3], hex(content)) << subject;
  }
}

TEST_F(ComposeTest, TypedTextBeyondAsciiComesBackAsTyped) {
  settings.enablemime = 1;
  settings.dotmenu = 1;
  // A subject and a body typed on a UTF-8 terminal, with characters code
  // page 437 has (é, ü, ß) and some it lacks (the dash, the Japanese word).
  headless_type(
      "bob@there.example\r\rGr\xC3\xBC\xC3\x9F"
      "e \xE2\x80\x94 \xE4\xBC\x9A\xE8\xAD\xB0\r"
      "caf\xC3\xA9 = 1 \xE2\x80\x94 \xE4\xBC\x9A\xE8\xAD\xB0\r.\r");
  ASSERT_EQ(compose_message(status_, KIND_NEW), 0);
  std::string queued = spool("1.txt");
  EXPECT_NE(queued.find("Content-Type: text/plain; charset=\"utf-8\"\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n"),
            std::string::npos)
      << queued;
  std::vector<std::string> seen = python_reads(path("spool/1.txt"), dir_.path().string());
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0],
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x80\x94 \xE4\xBC\x9A\xE8\xAD\xB0");
  // The return typed after the body line is its line end; the line with the dot is not part of the
  // message.
  EXPECT_EQ(seen[3], hex("caf\xC3\xA9 = 1 \xE2\x80\x94 \xE4\xBC\x9A\xE8\xAD\xB0\n"));
}

// Python's email package on a message as it was received and on the text
// file queued for it: the original's text with "> " before each line, the
// queued body's character set and its decoded text, both in hexadecimal.
constexpr char kPythonQuoter[] = R"(import email, email.policy, sys
read = lambda name: email.message_from_binary_file(open(name, 'rb'), policy=email.policy.default)
text = read(sys.argv[1]).get_content()
print(''.join('> ' + line + '\n' for line in text.splitlines()).encode().hex())
queued = read(sys.argv[2])
print(queued.get_content_charset())
print(queued.get_payload(decode=True).hex())
)";

// A reply quotes, and a forward carries, the text the reader sees: decoded
// whole and in UTF-8 from the message's character set, so that the body with
// the text typed after it is UTF-8 throughout and goes out labelled so.
TEST_F(ComposeTest, QuotedAndForwardedTextIsTheMessagesTextInUtf8) {
  settings.enablemime = 1;
  settings.dotmenu = 1;
  const std::string typed =
      "Liebe Gr\xC3\xBC\xC3\x9F"
      "e zur\xC3\xBC"
      "ck";
  struct Case {
    const char* name;
    std::string header;  // after From, Subject and Message-Id; its body follows
  } cases[] = {
      {"Latin-1, 8bit",
       "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
       "Gr\xFC\xDF"
       "e aus K\xF6ln,\nbis bald.\n"},
      {"ISO-8859-7, quoted-printable",
       "Content-Type: text/plain;\n  charset=\"iso-8859-7\"\n"
       "Content-Transfer-Encoding: quoted-printable\n\n=CA=E1=EB=E7=EC=DD=F1=E1\n"},
      {"UTF-8 quoted-printable, a pound sign and a soft break",
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
       "Price: =C2=A35\n=D0=92=D1=81=D1=82=D1=80=D0=B5=D1=87=D0=B0 =D0=B2 "
       "=D0=BF=D1=8F=D1=82=D0=BD=\n=D0=B8=D1=86=D1=83 =D0=B2 10:00.\n"},
      {"UTF-8 base64 with CR LF line ends",
       "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: base64\n\n"
       "R3LDvMOfZQ0KendlaXRlIFplaWxlDQo=\n"},
  };
  std::string mailbox_text;
  std::vector<std::string> originals;
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    std::string message = "From: Bob <bob@there.example>\nSubject: case " + std::to_string(n) +
                          "\nMessage-Id: <" + std::to_string(n) + "@there.example>\n" +
                          "MIME-Version: 1.0\n" + c.header;
    originals.push_back(path(("original" + std::to_string(n)).c_str()));
    put_file(originals.back(), crlf(message));
    mailbox_text += "From bob@there.example Fri Dec  1 10:00:00 2000\n" + message + "\n";
  }
  put_file(path("mail/alice.txt"), crlf(mailbox_text));
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  ASSERT_EQ(mailbox.msgcount, n);
  put_file(path("quoter.py"), kPythonQuoter);

  // What the peer reads of the text file queued last: its label, its text,
  // and the original's text quoted.
  std::vector<std::string> seen_files;
  auto peer = [&](int message, std::string& quoted, std::string& text) {
    std::string queued;
    for (const std::string& name : spool_files()) {
      if (!name.ends_with(".txt") || std::ranges::count(seen_files, name) > 0) continue;
      seen_files.push_back(name);
      queued = name;
    }
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(header_field(spool(queued), "Content-Type"), "text/plain; charset=\"utf-8\"");
    std::string out;
    EXPECT_EQ(command_output("python3 '" + path("quoter.py") + "' '" +
                                 originals[static_cast<std::size_t>(message - 1)] + "' '" +
                                 path("spool/") + queued + "'",
                             out),
              0);
    std::size_t first = out.find('\n'), second = out.find('\n', first + 1);
    quoted = out.substr(0, first);
    EXPECT_EQ(out.substr(first + 1, second - first - 1), "utf-8");
    text = out.substr(second + 1, out.find('\n', second + 1) - second - 1);
  };
  for (int i = 1; i <= n; ++i) {
    SCOPED_TRACE(cases[i - 1].name);
    headless_type("\r\r\r" + typed + "\r.\r");
    EXPECT_STREQ(reply_message(message(i), false, true), "Message done");
    std::string quoted, text;
    peer(i, quoted, text);
    EXPECT_EQ(text, hex("In message <" + std::to_string(i) + "@there.example> Bob writes:\n") +
                        quoted + hex(typed + "\n"));
  }

  SCOPED_TRACE("forwarding the Latin-1 message");
  tag_message(message(1));
  headless_type("frank@f.example\r\r\r" + typed + "\r.\r");
  EXPECT_EQ(compose_message(status_, KIND_FORWARD), 0);
  std::string quoted, text;
  peer(1, quoted, text);
  EXPECT_TRUE(text.starts_with(hex("Forwarded message follows:\n\n> From bob@there.example")))
      << text;
  EXPECT_TRUE(text.ends_with(hex("> \n") + quoted + hex(typed + "\n"))) << text;
}

// The line above the send menu shows the subject in its own characters, and
// a recipient list longer than the row goes on to the next one.
TEST_F(ComposeTest, TheLineAboveTheMenuShowsTheTextAsTyped) {
  std::string to = "bob@there.example";
  while (to.size() < 90) to += ", bob@there.example";
  headless_type(to +
                "\r\rR\xC3\xA9sum\xC3\xA9 \xC3\xBCn\xC3\xAF"
                "code\r");
  headless_push_key(HEADLESS_PAUSE);
  headless_type("s");
  ASSERT_EQ(compose_message(status_, KIND_NEW), 0);
  const ScreenShot* menu = nullptr;
  for (const ScreenShot& shot : headless_presented()) {
    if (headless_join(text_rows(shot)).find("Enter s to send") != std::string::npos) menu = &shot;
  }
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> rows = text_rows(*menu);
  std::string shown = "To: " + to +
                      " Subject: R\xC3\xA9sum\xC3\xA9 \xC3\xBCn\xC3\xAF"
                      "code";
  EXPECT_EQ(rows[0], shown.substr(0, 80)) << headless_join(rows);
  EXPECT_EQ(rows[1].substr(0, shown.size() - 80 + 8), shown.substr(80) + "        ")
      << headless_join(rows);
}

}  // namespace
