// The README's "Reading your own mail", followed by the built program in
// tmux with docs/morva.rc.example as a user copies it: a spool mailbox that
// procmail delivers to, also while the reader runs; a message read, saved to
// a folder and the folder reopened; a reply that leaves through msmtp for a
// local SMTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/busy_question.h"
#include "common/command_output.h"
#include "common/scratch_dir.h"
#include "common/smtp_server.h"
#include "common/tmux_session.h"

namespace fs = std::filesystem;

namespace {

using Screen = std::vector<std::string>;

// Mail from outside, as an MTA hands it to procmail: no separator line yet.
const char kGreeting[] =
    "From: Bob Sender <bob@example.org>\n"
    "To: robin@example.net\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= from Bob\n"
    "Message-ID: <first@example.org>\n"
    "Date: Sun, 3 Jan 2027 10:00:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Hello Robin, sch=C3=B6ne Gr=C3=BC=C3=9Fe.\n";
const char kQuestion[] =
    "From: Carol <carol@example.org>\n"
    "To: robin@example.net\n"
    "Subject: lunch on Monday?\n"
    "Message-ID: <second@example.org>\n"
    "Date: Sun, 3 Jan 2027 11:00:00 +0000\n"
    "\n"
    "Shall we meet at noon?\n";

// Whether the permissions give nothing to the group or to others.
bool yours_only(const fs::path& p) {
  return (fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all)) ==
         fs::perms::none;
}

class ReadingYourOwnMail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
    std::string path;
    command_output("command -v procmail", path);
    if (path.empty() || !SmtpServer::installed() || !fs::exists("/usr/bin/msmtp"))
      GTEST_SKIP() << "procmail, msmtp and python3-aiosmtpd are needed";
    fs::create_directories(home_ / ".config" / "morva");
    fs::create_directory(spool_);
    put_file(root_ / "procmailrc", "VERBOSE=off\nLOCKSLEEP=1\n:0:\n" + box_.string() + "\n");
    server_ = std::make_unique<SmtpServer>(root_ / "received");
    ASSERT_TRUE(server_->ready());
    // "Sending your mail": msmtp's own file, readable by the user only.
    server_->msmtp_config(home_ / ".msmtprc", "robin@example.net");
  }

  // The example as the user copies it to ~/.config/morva/morva.rc. The
  // user, host, uucphost and fullname lines get the user's names, as its
  // head says; smtp names a spool inside the scratch root in place of
  // /var/mail, which a test may not touch. Nothing else changes.
  void copy_the_example() {
    std::string text = slurp(fs::path(MORVA_SOURCE_DIR) / "docs" / "morva.rc.example");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"user alice", "user robin"},
             {"host example.org", "host example.net"},
             {"uucphost example.org", "uucphost example.net"},
             {"fullname Alice Example", "fullname Robin Reader"},
             {"smtp /var/mail", "smtp " + spool_.string()}}) {
      std::size_t at = ("\n" + text + "\n").find("\n" + from + "\n");
      ASSERT_NE(at, std::string::npos) << "the example has no line " << from;
      text.replace(at, from.size(), to);
    }
    put_file(home_ / ".config" / "morva" / "morva.rc", text);
  }

  // The user's shell: HOME the scratch home, and none of the variables
  // that would name the configuration or stand in for its settings; no
  // EDITOR, so that the built-in editor writes the reply.
  std::string as_the_user(const std::string& arguments) const {
    return "cd " + shell_quoted(home_.string()) +
           " && env -u MORVA -u TAVIK -u XDG_CONFIG_HOME -u MAILBOX -u MAILDIR -u HAMNODENAME"
           " -u NODENAME -u SPOOLDIR -u NAME -u EDITOR -u PAGER HOME=" +
           shell_quoted(home_.string()) + " " + shell_quoted(MORVA_BINARY) + arguments;
  }

  // procmail delivers as the system would: the separator line, its locks.
  void deliver(const std::string& sender, const std::string& message) {
    fs::path file = root_ / "incoming";
    put_file(file, message);
    std::string out;
    EXPECT_EQ(command_output("procmail -f " + sender + " " +
                                 shell_quoted((root_ / "procmailrc").string()) + " < " +
                                 shell_quoted(file.string()) + " 2>&1",
                             out),
              0)
        << out;
  }

  // Waits for the text, answering a busy question should procmail hold the
  // mailbox just when the reader looks.
  void expect_screen(const std::string& text) {
    EXPECT_TRUE(wait_retrying(tmux_, [&](const Screen& s) { return TmuxSession::shows(s, text); }))
        << "waiting for: " << text << "\n"
        << tmux_.screen_text();
  }
  void keys(const std::string& names, const std::string& then) {
    tmux_.keys(names);
    expect_screen(then);
  }

  ScratchDir scratch_{"morva-recipe"};
  const fs::path& root_ = scratch_.path();
  const fs::path home_ = root_ / "home";
  const fs::path spool_ = root_ / "spool";
  const fs::path box_ = spool_ / "robin";
  std::unique_ptr<SmtpServer> server_;
  TmuxSession tmux_;
};

TEST_F(ReadingYourOwnMail, TheExampleConfigurationChecksClean) {
  copy_the_example();
  std::string out;
  EXPECT_EQ(command_output(as_the_user(" --check-config 2>&1"), out), 0) << out;
  EXPECT_EQ(out, "");
}

TEST_F(ReadingYourOwnMail, ReadsSavesToAFolderReopensItAndReplies) {
  copy_the_example();
  deliver("bob@example.org", kGreeting);
  ASSERT_TRUE(tmux_.start(as_the_user("; echo $? > exit-code"), 80, 25));
  expect_screen("Command:");
  // Encoded words in the index are decoded (mimehdrdecode).
  expect_screen(
      "Gr\xC3\xBC\xC3\x9F"
      "e from Bob");

  // New mail while the reader runs shows up on its own.
  deliver("carol@example.org", kQuestion);
  expect_screen("lunch on Monday?");

  // Reading decodes quoted-printable UTF-8 (enablemime), under the header
  // lines that weedlist2 keeps.
  keys("Home Enter",
       "Hello Robin, sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
       "e.");
  Screen page = tmux_.screen();
  EXPECT_TRUE(TmuxSession::shows(page, "From: Bob Sender <bob@example.org>"))
      << tmux_.screen_text();
  EXPECT_FALSE(TmuxSession::shows(page, "Content-Transfer-Encoding:")) << tmux_.screen_text();
  keys("q", "Command:");

  // Saving to =work makes the folder in folderdir.
  keys("s", "Add message with header to");
  tmux_.keys("C-u");
  tmux_.text("=work");
  const fs::path work = home_ / "Mail" / "work";
  keys("Enter", work.string() + " created");
  EXPECT_TRUE(yours_only(home_ / "Mail"));

  // A reply to the second message, written in the built-in editor, goes to
  // msmtp; the queue directory and the sequence file appear for it.
  const fs::path queue = home_ / ".local" / "share" / "morva";
  EXPECT_FALSE(fs::exists(queue));
  keys("Home Down r", "Reply To: Carol <carol@example.org>");
  keys("Enter", "Cc:");
  keys("Enter", "Subject: Re: lunch on Monday?");
  keys("Enter", "Enter s to send, e to edit or a to abandon the message");
  keys("e", "In-Reply-To: <second@example.org>");
  tmux_.keys("C-NPage");
  tmux_.text("Noon is fine.");
  expect_screen("Noon is fine.");
  keys("M-q", "Enter s to send, e to edit or a to abandon the message");
  keys("s", "Message done");
  std::vector<std::string> sent = server_->messages();
  ASSERT_EQ(sent.size(), 1u);
  for (const char* line : {"X-MailFrom: robin@example.net\n", "X-RcptTo: carol@example.org\n",
                           "From: Robin Reader <robin@example.net>\n",
                           "To: Carol <carol@example.org>\n", "Subject: Re: lunch on Monday?\n",
                           "In-Reply-To: <second@example.org>\n", "\nNoon is fine.\n"}) {
    EXPECT_NE(sent[0].find(line), std::string::npos) << line << "in:\n" << sent[0];
  }
  ASSERT_TRUE(fs::is_directory(queue));
  EXPECT_EQ(fs::status(queue).permissions(), fs::perms::owner_all);
  ASSERT_TRUE(fs::exists(queue / "seqf"));
  EXPECT_TRUE(yours_only(queue / "seqf"));

  // The folder reopened; the saved message is deleted from the spool as the
  // mailbox is left.
  keys("c", "Change to new mailbox:");
  tmux_.text("=work");
  keys("Enter", "Save changed mailbox?");
  ASSERT_TRUE(tmux_.answer("y", "Save changed mailbox?"));
  expect_screen("Folder =work, 1 message");
  keys("Enter",
       "Hello Robin, sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
       "e.");
  keys("q", "Command:");
  tmux_.keys("Q");
  ASSERT_TRUE(tmux_.wait_until_ended()) << tmux_.screen_text();
  EXPECT_EQ(slurp(home_ / "exit-code"), "0\n");

  std::string saved = slurp(work), left = slurp(box_);
  EXPECT_NE(saved.find("Message-ID: <first@example.org>\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\nHello Robin, sch=C3=B6ne"), std::string::npos) << saved;
  EXPECT_EQ(left.find("<first@example.org>"), std::string::npos) << left;
  EXPECT_NE(left.find("Message-ID: <second@example.org>\n"), std::string::npos) << left;
  for (const fs::path& dir : {home_, spool_}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("MORVA") || name.ends_with(".lock") || name.ends_with(".lck"))
          << name << " left behind";
    }
  }
}

}  // namespace
