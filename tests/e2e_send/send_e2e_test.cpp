// Sending with the real program in a real terminal: a reply typed inline, a
// message edited by an external editor, the abandon question, a UUCP mailer
// that records what it was given, and the command-line send.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "common/scratch_dir.h"
#include "common/smtp_server.h"
#include "common/tmux_session.h"

namespace fs = std::filesystem;

namespace {

using Screen = std::vector<std::string>;

// The mailbox each test starts with: one message with CR LF line ends. The reply tests look for
// its sender, subject, Message-Id and body line, so a change here has to be repeated in what they
// expect.
const char kMailbox[] =
    "From bob@there.org Fri Dec  1 10:00:00 2000\r\n"
    "From: Bob Smith <bob@there.org>\r\n"
    "To: alice@example.org\r\n"
    "Subject: Lunch\r\n"
    "Message-Id: <42@there.org>\r\n"
    "Date: Fri, 1 Dec 2000 10:00:00 +0000\r\n"
    "Status: RO\r\n"
    "\r\n"
    "Shall we meet at noon?\r\n"
    "\r\n";

// The value of "Name: value" among the lines of text; empty when missing.
std::string field_of(const std::string& text, const std::string& name) {
  std::size_t at = ("\n" + text).find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

class SendFlow : public ::testing::Test {
 protected:
  // Makes a fresh home but does not start the program: a test first appends its settings and only
  // then calls start(). The skip returns from SetUp before anything is copied, and the test body
  // is then not run.
  void SetUp() override {
    if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
    fs::copy(fs::path(MORVA_FIXTURES) / "core_home", home(), fs::copy_options::recursive);
    fs::create_directory(home() / "mail");
    fs::create_directory(home() / "spool");
    put_file(home() / "mail" / "alice.txt", kMailbox);
  }

  fs::path home() const { return dir_.path() / "home"; }
  void add_setting(const std::string& line) { append_file(home() / "morva.rc", line + "\n"); }
  std::string spool(const char* name) const { return slurp(home() / "spool" / name); }

  // The reader at its prompt.
  void start() {
    // The home is the working directory as well as MORVA and HOME, so a file named without a path,
    // such as calls.log in the UUCP test, lands in the scratch directory. If the session does not
    // start, the ASSERT leaves start() only; the test body goes on.
    std::string h = home().string();
    ASSERT_TRUE(tmux_.start(
        "cd '" + h + "' && MORVA='" + h + "' HOME='" + h + "' '" + MORVA_BINARY + "'", 80, 25));
    expect_screen("Command:");
  }
  // A missing text is recorded as a failure together with the screen, and the test goes on. Text
  // that was there before the last keys counts too.
  void expect_screen(const std::string& text) {
    EXPECT_TRUE(tmux_.wait_for([&](const Screen& s) { return TmuxSession::shows(s, text); }))
        << "waiting for: " << text << "\n"
        << tmux_.screen_text();
  }
  // Keys by tmux name, then a wait for the screen to show text.
  void keys(const std::string& names, const std::string& then) {
    tmux_.keys(names);
    expect_screen(then);
  }
  // Sent as literal text, whereas keys() hands its string over as key names: "Enter" is a key
  // there and would be five letters here.
  void type(const std::string& literal, const std::string& then) {
    tmux_.text(literal);
    expect_screen(then);
  }

  // Declared before tmux_ and so destroyed after it: the session goes first, then the directory
  // its program runs in.
  ScratchDir dir_{"send-e2e"};
  TmuxSession tmux_;
};

// With dotmenu 1 set, a line holding only a dot ends the text and the message is queued at once,
// without the s, e or a question that other tests answer. R puts the original above the typed
// text, each line behind "> ".
TEST_F(SendFlow, AReplyTypedInlineIsQueued) {
  add_setting("dotmenu 1");
  start();
  keys("R", "Reply To:");
  keys("Enter", "Cc:");
  keys("Enter", "Subject:");
  keys("Enter", "Type message text.");
  type("Noon is fine.", "Noon is fine.");
  keys("Enter", "Noon is fine.");
  type(".", ".");
  keys("Enter", "Message done");
  std::string text = spool("1.txt");
  EXPECT_NE(text.find("To: Bob Smith <bob@there.org>\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: Re: Lunch\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\nIn message <42@there.org> Bob Smith writes:\r\n"
                      "> Shall we meet at noon?\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Noon is fine.\r\n"), std::string::npos) << text;
  EXPECT_EQ(spool("1.wrk"), "there.org\r\nalice@example.org\r\nbob@there.org\r\n");
}

// On a UTF-8 terminal a reply is kept as typed, letters of the code page
// (é, à) and others (the dash, 会議, €) alike, and goes out as UTF-8: the
// body quoted-printable, the subject as encoded words, which Python's email
// package reads back as typed.
TEST_F(SendFlow, AReplyTypedBeyondAsciiReachesTheQueueAsUtf8) {
  add_setting("dotmenu 1");
  add_setting("enablemime 1");
  start();
  keys("r", "Reply To:");
  keys("Enter", "Cc:");
  keys("Enter", "Subject:");
  // The field already holds "Re: Lunch"; End puts the cursor behind it, so the typed text is added
  // to the subject.
  tmux_.keys("End");
  type(" \xC3\xA0 midi", "Re: Lunch \xC3\xA0 midi");
  keys("Enter", "Type message text.");
  // A hex escape takes in all hex digits that follow it, so the blank in "\xB0 5" is needed:
  // without it the 5 would become part of the escape.
  const std::string body =
      "Caf\xC3\xA9 \xC3\xA0 midi \xE2\x80\x94 \xE4\xBC\x9A\xE8\xAD\xB0 5 \xE2\x82\xAC";
  type(body, body);
  keys("Enter", body);
  type(".", ".");
  keys("Enter", "Message done");
  fs::path queued = home() / "spool" / "1.txt";
  std::string text = slurp(queued);
  EXPECT_NE(text.find("Content-Type: text/plain; charset=\"utf-8\"\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Caf=C3=A9 =C3=A0 midi"), std::string::npos) << text;
  // Only the end of the subject is encoded, "Re: Lunch" stays readable. In the Q encoding an
  // underscore stands for a blank and =C3=A0 for the two bytes of à.
  EXPECT_NE(text.find("Subject: Re: Lunch =?utf-8?Q?=C3=A0_midi?=\r\n"), std::string::npos) << text;
  std::string seen;
  // The file is opened as bytes and the result written as UTF-8 to the byte stream, so the locale
  // Python runs under does not change the comparison. Subject and body come out with a line feed
  // between them.
  ASSERT_EQ(command_output("python3 -c \"import email, email.policy, sys\n"
                           "m = email.message_from_binary_file(open(sys.argv[1], 'rb'),"
                           " policy=email.policy.default)\n"
                           "sys.stdout.buffer.write((m['subject'] + '\\n' + m.get_content())"
                           ".encode('utf-8'))\" '" +
                               queued.string() + "'",
                           seen),
            0);
  EXPECT_NE(seen.find("Re: Lunch \xC3\xA0 midi\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\n" + body + "\n"), std::string::npos) << seen;
}

TEST_F(SendFlow, AReplyStartedFromThePagerIsQueued) {
  start();
  keys("Enter", "Shall we meet at noon?");
  keys("r", "Reply To:");
  keys("Enter", "Cc:");
  keys("Enter", "Subject:");
  keys("Enter", "Enter s to send");
  keys("s", "Message done");
  std::string text = spool("1.txt");
  EXPECT_NE(text.find("To: Bob Smith <bob@there.org>\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: Re: Lunch\r\n"), std::string::npos) << text;
}

// One read message of the threads mailbox, a day of December 2000.
std::string threads_message(const std::string& from, const std::string& id,
                            const std::string& references, const std::string& subject, int day) {
  std::string d = std::to_string(day);
  return "From " + from + " Fri Dec  " + d + " 10:00:00 2000\r\nFrom: " + from +
         "\r\nTo: alice@example.org\r\nSubject: " + subject + "\r\nMessage-Id: <" + id + ">\r\n" +
         (references.empty() ? "" : "References: <" + references + ">\r\n") + "Date: Fri, " + d +
         " Dec 2000 10:00:00 +0000\r\nStatus: RO\r\n\r\nText.\r\n\r\n";
}

// The row of the screen that holds text; -1 when none does.
int row_with(const Screen& s, const std::string& text) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// The threaded view: each reply under its message, its subject two columns
// further in; a thread folded and deleted is gone from the mailbox; the
// program's own reply, delivered back, joins its thread as new mail.
TEST_F(SendFlow, ThreadsShowTheRepliesUnderTheirMessagesAndTakeInANewOne) {
  std::string box =
      threads_message("bob@there.org", "42@there.org", "", "Lunch", 1) +
      threads_message("carol@there.org", "43@there.org", "42@there.org", "Re: Lunch", 2) +
      threads_message("dave@there.org", "50@there.org", "", "Budget", 3) +
      threads_message("erin@there.org", "51@there.org", "50@there.org", "Re: Budget", 4) +
      threads_message("frank@there.org", "60@there.org", "", "Party", 5);
  fs::path mailbox = home() / "mail" / "alice.txt";
  put_file(mailbox, box);
  start();
  keys("v", "Threaded view on");
  Screen s = tmux_.screen();
  // Threads by their newest message: Lunch (2nd), Budget (4th), Party.
  int lunch = row_with(s, "bob@there.org");
  ASSERT_EQ(lunch, 3) << tmux_.screen_text();
  std::size_t column = s[3].find("Lunch");
  EXPECT_EQ(s[4].find("Re: Lunch"), column + 2) << tmux_.screen_text();
  EXPECT_EQ(row_with(s, "dave@there.org"), 5);
  EXPECT_EQ(s[6].find("Re: Budget"), column + 2) << tmux_.screen_text();
  EXPECT_EQ(row_with(s, "frank@there.org"), 7);

  // The Budget thread folded into one row and deleted whole; unfolded, both
  // its messages show the mark.
  tmux_.keys("Down");
  tmux_.keys("Down");
  keys("z", "(2) Budget");
  expect_screen("     4 frank@there.org");
  keys("d", "D   3 dave");
  tmux_.keys("Up");
  keys("z", "D   4 erin");
  expect_screen("D   3 dave");

  // A reply to Bob, queued, then delivered into the mailbox.
  tmux_.keys("Home");
  keys("r", "Reply To:");
  keys("Enter", "Cc:");
  keys("Enter", "Subject:");
  keys("Enter", "Enter s to send");
  keys("s", "Message done");
  std::string reply = spool("1.txt");
  EXPECT_NE(reply.find("In-Reply-To: <42@there.org>\r\n"), std::string::npos) << reply;
  append_file(mailbox, "From alice@example.org Sat Dec  9 10:00:00 2000\r\n" + reply + "\r\n");
  expect_screen("alice, 6 messages");
  // Written just now, it makes the Lunch thread the newest: last, the reply
  // under Bob's message after Carol's.
  s = tmux_.screen();
  ASSERT_EQ(row_with(s, "bob@there.org"), 6) << tmux_.screen_text();
  EXPECT_EQ(s[7].find("Re: Lunch"), column + 2) << tmux_.screen_text();
  EXPECT_NE(s[8].find("To: bob@there.org"), std::string::npos) << tmux_.screen_text();
  EXPECT_EQ(s[8].find("Re: Lunch"), column + 2) << tmux_.screen_text();

  // Quitting writes back the file's order without the deleted thread.
  tmux_.keys("Escape");
  ASSERT_TRUE(tmux_.wait_until_ended());
  std::string written = slurp(mailbox);
  EXPECT_EQ(written.find("Budget"), std::string::npos) << written;
  std::size_t bob = written.find("From: bob@"), carol = written.find("From: carol@"),
              frank = written.find("From: frank@"), alice = written.find("In-Reply-To: <42@");
  EXPECT_TRUE(bob < carol && carol < frank && frank < alice && alice != std::string::npos)
      << written;
}

TEST_F(SendFlow, AnExternalEditorEditsTheMessageFile) {
  // The shell's printf turns the \r\n in the script into CR LF. The script appends, so the header
  // lines already in the file stay and its text becomes the body. The $ in the edit setting
  // becomes the file's path, which the script gets as $1.
  put_file(home() / "editor.sh", "#!/bin/sh\nprintf 'Written in the editor.\\r\\n' >> \"$1\"\n");
  fs::permissions(home() / "editor.sh", fs::perms::owner_all);
  add_setting("edit " + (home() / "editor.sh").string() + " $");
  start();
  keys("m", "Mail To:");
  type("carol@far.org", "carol@far.org");
  keys("Enter", "Cc:");
  keys("Enter", "Subject:");
  type("Notes", "Notes");
  keys("Enter", "Enter s to send, e to edit or a to abandon the message:");
  keys("e", "Enter s to send, e to edit or a to abandon the message:");
  keys("s", "Message done");
  std::string text = spool("1.txt");
  EXPECT_NE(text.find("Subject: Notes\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\nWritten in the editor.\r\n"), std::string::npos) << text;
}

TEST_F(SendFlow, AbandoningAsksAndQueuesNothing) {
  add_setting("confirmsendabort 1");
  start();
  keys("m", "Mail To:");
  type("carol@far.org", "carol@far.org");
  keys("Enter", "Cc:");
  keys("Enter", "Subject:");
  keys("Enter", "Enter s to send");
  // Both answers are tried: n leads back to the menu with the message still there, y gives it up.
  keys("a", "Really abort message?");
  keys("n", "Enter s to send");
  keys("a", "Really abort message?");
  keys("y", "Not sent");
  EXPECT_TRUE(fs::is_empty(home() / "spool"));
  EXPECT_FALSE(fs::exists(home() / "mailtext.txt"));
}

TEST_F(SendFlow, UucpModeRunsTheMailerOncePerRecipient) {
  put_file(home() / "rmail.sh",
           "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> calls.log; done\n"
           "echo >> calls.log\ncat \"$2\" >> calls.log\n");
  fs::permissions(home() / "rmail.sh", fs::perms::owner_all);
  add_setting("start uucp");
  // The UUCP mailbox: no extension, bare line feeds.
  std::string box = kMailbox;
  box.erase(std::remove(box.begin(), box.end(), '\r'), box.end());
  put_file(home() / "mail" / "alice", box);
  add_setting("uucpcall " + (home() / "rmail.sh").string() + " % $");
  start();
  keys("m", "Mail To:");
  type("bob@there.org, carol", "carol");
  keys("Enter", "Cc:");
  keys("Enter", "Subject:");
  type("Two", "Two");
  keys("Enter", "Enter s to send");
  keys("s", "Message done");
  std::string calls = slurp(home() / "calls.log");
  std::string path = (home() / "uucpmail.txt").string();
  EXPECT_NE(calls.find("[bob@there.org][" + path + "]\nFrom alice remote from example\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("[carol][" + path + "]\nFrom alice remote from example\n"),
            std::string::npos)
      << calls;
  // One header block: the message's own, naming every recipient.
  EXPECT_NE(calls.find("From alice remote from example\nDate: "), std::string::npos) << calls;
  EXPECT_NE(calls.find("To: bob@there.org, carol\n"), std::string::npos) << calls;
  EXPECT_FALSE(fs::exists(home() / "uucpmail.txt"));
}

TEST_F(SendFlow, TheCommandLineSendsTheBodyFromStandardInput) {
  std::string h = home().string();
  std::string out;
  // No terminal session is started here. The shell reports the status of the last command in a
  // pipe, so the status checked is the program's and not that of printf. The bare line feeds of
  // the input are CR LF in the queued file.
  int status =
      command_output("cd '" + h + "' && printf 'Line one\\nLine two\\n' | MORVA='" + h +
                         "' HOME='" + h + "' '" + MORVA_BINARY + "' dave@near.org 'From the shell'",
                     out);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Message done\n"), std::string::npos) << out;
  std::string text = spool("1.txt");
  EXPECT_NE(text.find("Subject: From the shell\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\nLine one\r\nLine two\r\n"), std::string::npos) << text;
}

// The same flows with sendnow 1 and msmtp against a local SMTP server: what
// arrives is read back by Python's email package as the recipients' readers
// would read it.
class SendFlowThroughSmtp : public SendFlow {
 protected:
  void SetUp() override {
    SendFlow::SetUp();
    if (IsSkipped()) return;
    if (!SmtpServer::installed() || !fs::exists("/usr/bin/msmtp"))
      GTEST_SKIP() << "msmtp or python3-aiosmtpd is not installed";
    server_ = std::make_unique<SmtpServer>(dir_.path() / "received");
    ASSERT_TRUE(server_->ready());
    server_->msmtp_config(home() / "msmtprc", "alice@example.org");
    add_setting("sendmail msmtp -C " + (home() / "msmtprc").string());
    add_setting("sendnow 1");
    add_setting("enablemime 1");
  }

  // The message received n-th, as the email package sees it: its envelope
  // and header fields and its parts, each part's decoded bytes in part-N.
  std::string parsed(std::size_t n) {
    std::vector<fs::path> files = server_->message_files();
    if (n >= files.size()) return "(not received)";
    fs::path out = dir_.path() / ("parsed-" + std::to_string(n));
    fs::create_directory(out);
    std::string seen;
    command_output(std::string(SmtpServer::kPython) + " " + MORVA_FIXTURES +
                       "/smtp/parse_message.py " + shell_quoted(files[n].string()) + " " +
                       shell_quoted(out.string()),
                   seen);
    return seen;
  }
  std::string part(std::size_t n, int number) {
    return slurp(dir_.path() / ("parsed-" + std::to_string(n)) /
                 ("part-" + std::to_string(number)));
  }

  std::unique_ptr<SmtpServer> server_;
};

TEST_F(SendFlowThroughSmtp, ATransmittedFileArrivesAsItsBytes) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7919 + i / 13) % 256);
  put_file(home() / "data.bin", bytes);
  start();
  keys("t", "Mail To:");
  type("carol@far.org", "carol@far.org");
  keys("Enter", "Cc:");
  keys("Enter", "Subject:");
  type("The data", "The data");
  keys("Enter", "Enter the filename containing the message");
  type((home() / "data.bin").string(), "data.bin");
  keys("Enter", "Use MIME base64 encoding");
  keys("Enter", "Message done");
  EXPECT_EQ(parsed(0),
            "X-MailFrom: alice@example.org\n"
            "X-RcptTo: carol@far.org\n"
            "From: Alice Example <alice@example.org>\n"
            "To: carol@far.org\n"
            "Subject: The data\n"
            "Message-Id: " +
                field_of(parsed(0), "Message-Id") +
                "\n"
                "MIME-Version: 1.0\n"
                "part 0 application/octet-stream None data.bin\n");
  EXPECT_TRUE(part(0, 0) == bytes) << "the attachment differs";
  EXPECT_FALSE(fs::exists(home() / "spool" / "1.wrk")) << "handed over, the job is gone";
}

// A group reply goes to everyone but the user, one job (and one hand-over)
// per domain, each threaded under the message replied to.
TEST_F(SendFlowThroughSmtp, AGroupReplyReachesEveryRecipient) {
  put_file(home() / "mail" / "alice.txt",
           "From bob@there.org Fri Dec  1 10:00:00 2000\r\n"
           "From: Bob Smith <bob@there.org>\r\n"
           "To: alice@example.org, carol@c.org\r\n"
           "Cc: dave@d.org\r\n"
           "Subject: Lunch\r\n"
           "Message-Id: <42@there.org>\r\n"
           "Status: RO\r\n"
           "\r\n"
           "Shall we meet at noon?\r\n");
  start();
  keys("g", "Reply To:");
  keys("Enter", "Cc:");
  keys("Enter", "Subject:");
  keys("Enter", "Enter s to send");
  keys("s", "Message done");
  std::set<std::string> envelopes;
  for (std::size_t n = 0; n < 3; ++n) {
    std::string seen = parsed(n);
    envelopes.insert(field_of(seen, "X-RcptTo"));
    EXPECT_EQ(field_of(seen, "X-MailFrom"), "alice@example.org");
    EXPECT_EQ(field_of(seen, "To"), "Bob Smith <bob@there.org>, carol@c.org") << seen;
    EXPECT_EQ(field_of(seen, "Cc"), "dave@d.org") << seen;
    EXPECT_EQ(field_of(seen, "Subject"), "Re: Lunch") << seen;
    EXPECT_EQ(field_of(seen, "In-Reply-To"), "<42@there.org>") << seen;
    EXPECT_EQ(field_of(seen, "References"), "<42@there.org>") << seen;
  }
  EXPECT_EQ(envelopes, (std::set<std::string>{"bob@there.org", "carol@c.org", "dave@d.org"}));
  EXPECT_EQ(server_->message_files().size(), 3u);
  EXPECT_FALSE(fs::exists(home() / "spool" / "1.wrk"));
}

}  // namespace
