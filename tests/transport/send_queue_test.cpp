// Mail leaving the machine through the real program, msmtp and a local SMTP
// server: "--send-queue" over the queue, "sendnow 1" at once, and what is
// kept (with its reason) when the server is down, refuses a recipient, a job
// is locked, or the runner is killed halfway.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/command_output.h"
#include "common/scratch_dir.h"
#include "common/smtp_server.h"

namespace fs = std::filesystem;

namespace {

const char kConfig[] =
    "smtp mail\n"
    "host example.org\n"
    "uucphost example\n"
    "user alice\n"
    "fullname Alice Example\n"
    "queuedir spool\n"
    "sequence seqf\n"
    "SOH-ham \"From \"\n"
    "SOH-UUCP \"From \"\n"
    "ham-ext .txt\n"
    "uucp-ext .\n"
    "uucpcall /bin/false\n";

// The header field name: value of a received message, empty when missing.
std::string field(const std::string& message, const std::string& name) {
  std::size_t at = message.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return message.substr(at, message.find('\n', at) - at);
}

class SendQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SmtpServer::installed() || !fs::exists("/usr/bin/msmtp"))
      GTEST_SKIP() << "msmtp or python3-aiosmtpd is not installed";
    fs::create_directories(home() / "mail");
    fs::create_directories(home() / "spool");
  }

  // The server (started) and the configuration that sends to it.
  void serve(const std::string& handler = "aiosmtpd.handlers.Mailbox",
             const std::string& extra = "") {
    server_ = std::make_unique<SmtpServer>(dir_.path() / "received", handler,
                                           std::string(MORVA_FIXTURES) + "/smtp");
    ASSERT_TRUE(server_->ready());
    fs::path rc = home() / "msmtprc";
    server_->msmtp_config(rc, "alice@example.org");
    put_file(home() / "morva.rc", kConfig + ("sendmail msmtp -C " + rc.string() + "\n") + extra);
  }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path spool() const { return home() / "spool"; }
  std::set<std::string> spool_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(spool()))
      if (e.path().filename() != "seqf") names.insert(e.path().filename().string());
    return names;
  }

  // The program run in the home with args and input on standard input; its
  // exit code, what it printed in out. The usual umask, under which a file
  // made with the default mode would be readable by everyone.
  int morva(const std::string& args, const std::string& input, std::string& out) {
    put_file(dir_.path() / "stdin", input);
    std::string h = shell_quoted(home().string());
    int status = command_output("umask 022 && cd " + h + " && MORVA=" + h + " HOME=" + h + " " +
                                    shell_quoted(MORVA_BINARY) + " " + args + " <" +
                                    shell_quoted((dir_.path() / "stdin").string()) + " 2>&1",
                                out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A queue job written as the program writes one: to bob@x.org, "job N".
  void job(int n) {
    std::string id = std::to_string(n);
    put_file(spool() / (id + ".txt"),
             "Date: Fri, 1 Dec 2000 10:00:00 +0000\r\nFrom: Alice Example <alice@example.org>\r\n"
             "Message-Id: <" +
                 id + ".test@example.org>\r\nTo: bob@x.org\r\nSubject: job " + id +
                 "\r\n\r\nbody of job " + id + "\r\n");
    put_file(spool() / (id + ".wrk"), "x.org\r\nalice@example.org\r\nbob@x.org\r\n");
  }

  // The subjects of the messages received, with how often each came.
  std::map<std::string, int> subjects() const {
    std::map<std::string, int> seen;
    for (const std::string& m : server_->messages()) ++seen[field(m, "Subject")];
    return seen;
  }

  ScratchDir dir_{"send-queue"};
  std::unique_ptr<SmtpServer> server_;
};

TEST_F(SendQueueTest, EveryWaitingJobIsHandedOverAndLeavesTheQueue) {
  serve();
  std::string out;
  ASSERT_EQ(morva("'bob@x.org, carol@y.org'", "Hello there.\n", out), 0) << out;
  ASSERT_EQ(spool_files(), (std::set<std::string>{"1.txt", "1.wrk", "2.txt", "2.wrk"}));
  std::string queued = slurp(spool() / "1.txt");

  out.clear();
  EXPECT_EQ(morva("--send-queue", "", out), 0) << out;
  EXPECT_EQ(out, "1 sent\n2 sent\n");
  EXPECT_TRUE(spool_files().empty());
  std::vector<std::string> got = server_->messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(field(got[0], "X-MailFrom"), "alice@example.org");
  EXPECT_EQ(field(got[0], "X-RcptTo"), "bob@x.org");
  EXPECT_EQ(field(got[1], "X-RcptTo"), "carol@y.org");
  // The text as queued, line ends made LF, nothing else changed.
  std::string lf;
  for (char c : queued)
    if (c != '\r') lf += c;
  EXPECT_NE(got[0].find(lf.substr(0, lf.find("\n\n"))), std::string::npos) << got[0];
  EXPECT_EQ(got[0].substr(got[0].size() - 13), "Hello there.\n");

  out.clear();
  EXPECT_EQ(morva("--send-queue", "", out), 0) << "nothing waits: " << out;
  EXPECT_EQ(out, "");
}

TEST_F(SendQueueTest, UsageAndConfigurationErrorsEndWithTwo) {
  put_file(home() / "morva.rc", kConfig);
  std::string out;
  EXPECT_EQ(morva("--send-queue", "", out), 2);
  EXPECT_NE(out.find("--send-queue needs the setting sendmail"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(morva("--send-queue extra", "", out), 2) << out;
  put_file(home() / "morva.rc", std::string(kConfig) + "start uucp\nsendmail msmtp\n");
  out.clear();
  EXPECT_EQ(morva("--send-queue", "", out), 2);
  EXPECT_NE(out.find("Internet mode only"), std::string::npos) << out;
}

// What ends the reader with 255 (a required setting missing, a morva.rc that
// cannot be read) ends --send-queue with 2, its code for the configuration.
TEST_F(SendQueueTest, AnUnusableConfigurationEndsTheRunWithTwoAndTheReaderWith255) {
  std::string no_host = std::string(kConfig) + "sendmail msmtp\n";
  no_host.erase(no_host.find("host example.org\n"), 17);
  struct Case {
    bool rc_is_directory;
    const char* told;
  } cases[] = {
      {false, "Hostname for Internet undefined"},
      {true, "morva.rc: not a regular file"},
  };
  for (const Case& c : cases) {
    fs::remove_all(home() / "morva.rc");
    if (c.rc_is_directory)
      fs::create_directory(home() / "morva.rc");
    else
      put_file(home() / "morva.rc", no_host);
    job(1);
    std::string out;
    EXPECT_EQ(morva("--send-queue", "", out), 2) << c.told;
    EXPECT_NE(out.find(c.told), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(morva("bob@x.org Hello", "Text.\n", out), 255) << c.told;
    EXPECT_NE(out.find(c.told), std::string::npos) << out;
    EXPECT_EQ(spool_files(), (std::set<std::string>{"1.txt", "1.wrk"})) << c.told;
  }
}

// The server down: the job stays with the reason; the next run delivers it.
TEST_F(SendQueueTest, AJobTheServerCouldNotTakeStaysWithItsReason) {
  serve();
  server_->stop();
  job(1);
  std::string out;
  EXPECT_EQ(morva("--send-queue", "", out), 1);
  EXPECT_EQ(out.rfind("1 not sent: exit status ", 0), 0u) << out;
  EXPECT_EQ(spool_files(), (std::set<std::string>{"1.err", "1.txt", "1.wrk"}));
  std::string reason = slurp(spool() / "1.err");
  EXPECT_NE(reason.find("msmtp: cannot connect"), std::string::npos) << reason;
  EXPECT_EQ(fs::status(spool() / "1.err").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(server_->start());
  out.clear();
  EXPECT_EQ(morva("--send-queue", "", out), 0) << out;
  EXPECT_TRUE(spool_files().empty());
  EXPECT_EQ(subjects(), (std::map<std::string, int>{{"job 1", 1}}));
}

TEST_F(SendQueueTest, ARefusedRecipientKeepsTheJobAndSaysWhy) {
  serve("refusing_mailbox.RefusingMailbox");
  job(1);
  put_file(spool() / "1.wrk", "x.org\r\nalice@example.org\r\nrefused@x.org\r\n");
  job(2);
  std::string out;
  EXPECT_EQ(morva("--send-queue", "", out), 1);
  std::string reason = slurp(spool() / "1.err");
  EXPECT_NE(reason.find("recipient refused"), std::string::npos) << reason;
  EXPECT_EQ(out, "1 not sent: " + reason.substr(0, reason.find('\r')) + "\n2 sent\n");
  EXPECT_EQ(spool_files(), (std::set<std::string>{"1.err", "1.txt", "1.wrk"}));
  EXPECT_EQ(subjects(), (std::map<std::string, int>{{"job 2", 1}}));
}

// A job locked in the queue viewer ("L") is left alone.
TEST_F(SendQueueTest, ALockedJobIsSkipped) {
  serve();
  job(1);
  job(2);
  put_file(spool() / "1.lck", "");
  std::string out;
  EXPECT_EQ(morva("--send-queue", "", out), 1);
  EXPECT_EQ(out, "1 locked, skipped\n2 sent\n");
  EXPECT_EQ(spool_files(), (std::set<std::string>{"1.lck", "1.txt", "1.wrk"}));
  EXPECT_EQ(subjects(), (std::map<std::string, int>{{"job 2", 1}}));
}

// Killed in the middle of 100 jobs, the runner loses none: each job has
// arrived or still waits; once the job it held is unlocked (as the viewer's
// "u" does), the next run sends the rest, at most that one twice.
TEST_F(SendQueueTest, ARunnerKilledHalfwayLosesNoJob) {
  serve();
  for (int n = 1; n <= 100; ++n) job(n);
  std::string command = "cd " + shell_quoted(home().string()) + " && MORVA=. HOME=. exec " +
                        shell_quoted(MORVA_BINARY) + " --send-queue >/dev/null 2>&1";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  for (int i = 0; i < 1200 && server_->message_files().size() < 30; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the runner ended before it was killed";

  std::map<std::string, int> arrived = subjects();
  std::set<std::string> waiting = spool_files();
  for (int n = 1; n <= 100; ++n) {
    std::string id = std::to_string(n);
    bool queued = waiting.count(id + ".wrk") && waiting.count(id + ".txt");
    EXPECT_TRUE(arrived.count("job " + id) || queued) << "job " << id << " lost";
  }
  for (const std::string& name : waiting)
    if (name.ends_with(".lck")) fs::remove(spool() / name);
  std::string out;
  EXPECT_EQ(morva("--send-queue", "", out), 0) << out;
  arrived = subjects();
  EXPECT_EQ(arrived.size(), 100u);
  // Nothing waits any more. A kill between a job's two removals (its work
  // file first) may leave the text file of a job that went.
  for (const std::string& name : spool_files()) {
    EXPECT_TRUE(name.ends_with(".txt") && arrived.count("job " + name.substr(0, name.size() - 4)))
        << name;
  }
  int twice = 0;
  for (const auto& [subject, count] : arrived) twice += count - 1;
  EXPECT_LE(twice, 1);
}

// With sendnow 1 each job goes as soon as it is written; when it cannot, it
// stays queued and the user is told why.
TEST_F(SendQueueTest, SendNowHandsEachJobOverAtOnce) {
  serve("aiosmtpd.handlers.Mailbox", "sendnow 1\n");
  std::string out;
  EXPECT_EQ(morva("bob@x.org 'At once'", "Quick.\n", out), 0) << out;
  EXPECT_EQ(out, "Message done\n");
  EXPECT_TRUE(spool_files().empty());
  EXPECT_EQ(subjects(), (std::map<std::string, int>{{"At once", 1}}));

  server_->stop();
  out.clear();
  EXPECT_EQ(morva("bob@x.org Later", "Not yet.\n", out), 0) << out;
  EXPECT_NE(out.find("queued, not sent: exit status "), std::string::npos) << out;
  EXPECT_EQ(spool_files(), (std::set<std::string>{"2.err", "2.txt", "2.wrk"}));
}

// In UUCP mode the message is handed over once, with all its recipients and
// its one header block; the UUCP mailer is not run.
TEST_F(SendQueueTest, UucpModeHandsTheMessageOverOnceWithEveryRecipient) {
  fs::path marker = dir_.path() / "uucpcall-ran";
  serve("aiosmtpd.handlers.Mailbox", "start uucp\nuucpcall touch " + marker.string() + "\n");
  std::string out;
  EXPECT_EQ(morva("'Bob <bob@x.org>, carol@y.org' Both", "Hello both.\n", out), 0) << out;
  EXPECT_EQ(out, "Message done\n");
  EXPECT_FALSE(fs::exists(marker));
  std::vector<std::string> got = server_->messages();
  ASSERT_EQ(got.size(), 1u);
  const std::string& m = got[0];
  EXPECT_EQ(field(m, "X-MailFrom"), "alice@example");
  EXPECT_EQ(field(m, "X-RcptTo"), "bob@x.org, carol@y.org");
  EXPECT_EQ(field(m, "To"), "Bob <bob@x.org>, carol@y.org");
  EXPECT_EQ(field(m, "Subject"), "Both");
  EXPECT_EQ(m.find("remote from"), std::string::npos) << m;
  EXPECT_EQ(m.find("\nMessage-Id: "), m.rfind("\nMessage-Id: ")) << m;
  EXPECT_NE(m.find("\n\nHello both.\n"), std::string::npos) << m;
  EXPECT_FALSE(fs::exists(home() / "uucpmail.txt"));
}

// A message that could not be queued or handed over is kept in dead.letter
// (mailbox form, the user's only), the user is told where, and the one-shot
// send ends with exit code 1.
TEST_F(SendQueueTest, WhatCouldNotBeSentIsKeptInDeadLetter) {
  serve();
  // A queue directory that cannot be made: a file has its name.
  fs::remove_all(spool());
  std::ofstream(spool()).put('x');
  std::string out;
  EXPECT_EQ(morva("bob@x.org Lost", "Keep me.\nFrom the start.\n", out), 1);
  fs::path dead = home() / "dead.letter";
  EXPECT_NE(out.find("Message kept in " + dead.string()), std::string::npos) << out;
  EXPECT_NE(out.find("Message send failed!"), std::string::npos) << out;
  std::string kept = slurp(dead);
  EXPECT_EQ(kept.rfind("From alice@example.org ", 0), 0u) << kept;
  EXPECT_NE(kept.find("\nSubject: Lost\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("\n\nKeep me.\n>From the start.\n\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find('\r'), std::string::npos) << kept;
  EXPECT_EQ(fs::status(dead).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A second one is added after it.
  out.clear();
  EXPECT_EQ(morva("bob@x.org Again", "Me too.\n", out), 1);
  EXPECT_NE(slurp(dead).find(kept + "From alice@example.org "), std::string::npos);
}

// Lists that do not fit, and recipients that would read as options, are
// refused whole in both modes: nothing is queued or handed over; text
// already taken in goes to dead.letter (a list refused before it was read
// leaves it where it was).
TEST_F(SendQueueTest, RecipientsThatCannotAllBeSentToStopTheWholeSend) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += (i ? ", r" : "r") + std::to_string(i) + "@x.org";
  std::string long_alias = "team";
  for (int i = 0; i < 100; ++i) long_alias += " member" + std::to_string(i) + "@example.org,";
  struct Case {
    const char* mode;
    std::string to;
    const char* told;
    bool kept;
  } cases[] = {
      {"", many, "Recipient list too long, not sent.", false},
      {"", "team", "Alias expansion fails, not sent.", false},
      {"", "bob@x.org, -f", "Not sent: recipient -f begins with \"-\"", true},
      {"start uucp\n", "bob@x.org -oi", "Not sent: recipient -oi begins with \"-\"", true},
  };
  for (const Case& c : cases) {
    serve("aiosmtpd.handlers.Mailbox", c.mode);
    put_file(home() / "alias", long_alias + "\n");
    std::string out;
    EXPECT_EQ(morva(shell_quoted(c.to) + " Refused", "Text.\n", out), 1) << c.to.substr(0, 40);
    EXPECT_NE(out.find(c.told), std::string::npos) << out;
    EXPECT_TRUE(spool_files().empty()) << c.told;
    EXPECT_TRUE(server_->messages().empty()) << c.told;
    EXPECT_EQ(slurp(home() / "dead.letter").find("Text.\n") != std::string::npos, c.kept) << c.told;
    fs::remove(home() / "dead.letter");
    server_.reset();
  }
}

}  // namespace
