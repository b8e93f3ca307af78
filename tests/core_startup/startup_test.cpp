#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/scratch_dir.h"
#include "common/tmux_session.h"
#include "core/core.h"
#include "platform/system.h"

using namespace morva;

namespace {

// Runs the built program with standard input from /dev/null and only the
// environment given here, in a fresh MORVA directory.
class StartupTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_program_state(); }

  void write_rc(const std::string& text) { put_file(dir_ + "/morva.rc", text); }

  struct Run {
    int code;
    std::string out;  // standard output
    std::string err;  // standard error
  };

  // env -i drops the caller's environment, so a TERM or HOME set where the tests run cannot change
  // the result. The arguments are pasted in unquoted for the shell to split; a caller puts quotes
  // inside them, as in 'A subject', to keep a space. Each run overwrites both output files.
  Run run(const std::string& args) {
    std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    std::string cmd = "cd '" + dir_ + "' && env -i PATH=/usr/bin:/bin MORVA='" + dir_ + "' '" +
                      MORVA_BINARY + "' " + args + " </dev/null >'" + out + "' 2>'" + err + "'";
    int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code; -1, which no exit code can equal,
    // stands for a shell that did not exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }

  ScratchDir scratch_{"morva-startup"};
  // Must stay below scratch_: members are initialised in declaration order, and this one reads the
  // path of the other.
  const std::string dir_ = scratch_.path().string();
};

const char kCompleteRc[] =
    "smtp mail\nhost ham.example\nuucphost uu.example\nuser alice\nfullname Alice\n"
    "queuedir spool\nSOH-ham From \nSOH-UUCP From \nham-ext .txt\nuucp-ext .\n"
    "uucpcall uux\nsequence seqf\n";

TEST_F(StartupTest, OptionsAreAnsweredBeforeAnythingElse) {
  struct Case {
    const char* args;
    int code;
    const char* out;
    const char* err_part;
  };
  const Case cases[] = {
      {"--version", 0, "Morva 0.2.1-L\n", ""},
      {"bob --version", 0, "Morva 0.2.1-L\n", ""},
      {"--bogus", 2, "", "morva: unknown option --bogus\n"},
      {"-x subject", 2, "", "morva: unknown option -x\n"},
  };
  for (const Case& c : cases) {
    Run r = run(c.args);  // no morva.rc: the options need none
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err.find(c.err_part), 0u) << c.args << ": " << r.err;
  }
  Run help = run("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.find("Usage: morva"), 0u) << help.out;
  for (const char* named : {"--check-config", "$MORVA", "$TAVIK", "$HOME",
                            "$XDG_CONFIG_HOME/morva/morva.rc", "man morva ", "man morva.rc"}) {
    EXPECT_NE(help.out.find(named), std::string::npos) << named << " not in\n" << help.out;
  }
}

TEST_F(StartupTest, MissingConfigurationFileEndsWithCode255) {
  Run r = run("");
  EXPECT_EQ(r.code, 255);
  // The places, one a line; without HOME there is no ~/.config to look in.
  EXPECT_NE(r.err.find("\n  " + dir_ + "/morva.rc\n  " + dir_ + "/tavik.rc\nMORVA or TAVIK"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");  // standard input is not a terminal: no banner
}

TEST_F(StartupTest, MissingHostEndsWithCode255) {
  std::string rc = kCompleteRc;
  // The line is 17 characters long with its newline, so the host is the one setting taken out.
  rc.erase(rc.find("host ham.example\n"), 17);
  write_rc(rc);
  Run r = run("");
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.err, "Hostname for Internet undefined\n");
}

// A send that failed is no success: exit code 1.
TEST_F(StartupTest, OneShotSendingThatFailsSaysSoAndEndsWithCode1) {
  write_rc(kCompleteRc);
  // A queue directory that cannot be made: a file has its name.
  put_file(dir_ + "/spool", "");
  // With or without a subject, and never touching the mailbox, which does not exist.
  for (const char* args : {"bob@example.org", "bob@example.org 'A subject'"}) {
    Run r = run(args);
    EXPECT_EQ(r.code, 1) << args;
    EXPECT_EQ(r.out, "Message send failed!\n") << args;
  }
  // Without the file the first send makes the queue directory.
  std::remove((dir_ + "/spool").c_str());
  Run r = run("bob@example.org");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Message done\n");
  EXPECT_NE(slurp(dir_ + "/spool/1.wrk").find("bob@example.org"), std::string::npos);
}

TEST_F(StartupTest, WithoutArgumentsTheInteractiveReaderIsStarted) {
  write_rc(kCompleteRc);
  Run r = run("");  // without TERM the terminal cannot be taken for the screen
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
}

// In a real terminal: a missing mailbox is offered for creation; without it
// the program ends with exit code 1, with it the index of the empty mailbox
// comes up.
TEST_F(StartupTest, AMissingMailboxIsCreatedOnYesAndEndsTheProgramOnNo) {
  struct Case {
    const char* answer;
    bool created;
    int code;
  };
  const Case cases[] = {{"n", false, 1}, {"y", true, 0}};
  for (const Case& c : cases) {
    write_rc(kCompleteRc);
    std::string box = dir_ + "/mail/alice.txt";
    std::remove(box.c_str());
    ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/mail'").c_str()), 0);
    // The exit status of the program is not visible through tmux, so the shell writes it to a
    // file. The semicolon matters: with && a program ending in 1 would leave no file to read.
    std::string command = "cd '" + dir_ + "' && MORVA='" + dir_ + "' '" + MORVA_BINARY +
                          "'; echo $? > '" + dir_ + "/code'";
    TmuxSession tmux;
    ASSERT_TRUE(tmux.start(command, 80, 25));
    ASSERT_TRUE(tmux.wait_to_show("Can't open mailfile mail/alice.txt. Create it (Y/N)?"))
        << c.answer;
    tmux.keys(c.answer);
    if (c.created) {
      ASSERT_TRUE(tmux.wait_to_show("Command:")) << c.answer;
      tmux.keys("X");
    }
    ASSERT_TRUE(tmux.wait_until_ended()) << c.answer;
    EXPECT_EQ(std::stoi(slurp(dir_ + "/code")), c.code) << c.answer;
    EXPECT_EQ(access(box.c_str(), F_OK) == 0, c.created) << c.answer;
  }
}

TEST_F(StartupTest, CheckConfigPrintsEveryProblemAndSaysByItsCodeWhetherThereWasAny) {
  struct Case {
    std::string rc;  // empty: no file
    int code;
    std::string out;
  };
  const std::string file = dir_ + "/morva.rc";
  const Case cases[] = {
      {kCompleteRc, 0, ""},
      {std::string(kCompleteRc) + "enablemine 1\nsortby colour\n", 1,
       file + ":13: unknown setting enablemine\n" + file +
           ":14: sortby takes 0 or 1, arrival, date, subject, from or size, with reverse- before "
           "it or not, not colour\n"},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    std::remove(file.c_str());
    if (!c.rc.empty()) write_rc(c.rc);
    Run r = run("--check-config");
    EXPECT_EQ(r.code, c.code) << c.rc;
    EXPECT_EQ(r.out, c.out) << c.rc;
    EXPECT_EQ(r.err.empty(), !c.rc.empty()) << r.err;
  }
}

TEST_F(StartupTest, OneShotSendingReportsTheProblemsOnStandardError) {
  write_rc(std::string(kCompleteRc) + "enablemine 1\n");
  put_file(dir_ + "/spool", "");  // a queue that cannot be made: the send fails
  Run r = run("bob@example.org");
  EXPECT_EQ(r.err, dir_ + "/morva.rc:13: unknown setting enablemine\n" + "Message kept in " + dir_ +
                       "/dead.letter\n");
  EXPECT_EQ(r.out, "Message send failed!\n");
}

// In a real terminal the problems come on one screen before the index.
TEST_F(StartupTest, TheProblemsScreenComesBeforeTheIndex) {
  write_rc(std::string(kCompleteRc) + "enablemine 1\nautodel off\n");
  ASSERT_EQ(
      std::system(("mkdir -p '" + dir_ + "/mail' && : > '" + dir_ + "/mail/alice.txt'").c_str()),
      0);
  std::string command = "cd '" + dir_ + "' && MORVA='" + dir_ + "' '" + MORVA_BINARY + "'";
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start(command, 80, 25));
  ASSERT_TRUE(tmux.wait_to_show("Problems in the configuration"));
  ASSERT_TRUE(tmux.wait_to_show(dir_ + "/morva.rc:14: autodel takes 0 or 1, not off"));
  EXPECT_TRUE(TmuxSession::shows(tmux.screen(), dir_ + "/morva.rc:13: unknown setting enablemine"));
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_to_show("Command:"));
  tmux.keys("X");
  ASSERT_TRUE(tmux.wait_until_ended());
}

TEST(NewMailChirp, PlaysFiveRoundsOfFourFallingTonesEachEndingInSilence) {
  use_fake_clock(0, 0);
  new_mail_chirp();
  std::vector<Tone> want;
  for (int i = 0; i < 5; ++i) {
    for (int hz : {900, 750, 600, 450}) want.push_back({hz, 30});
    want.push_back({0, 0});
  }
  const std::vector<Tone>& got = recorded_tones();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].hz, want[i].hz) << i;
    EXPECT_EQ(got[i].ms, want[i].ms) << i;
  }
  // Each round takes 140 ms: four tones of 30 and another 20 that appear in no recorded tone, so
  // five rounds move the clock, which began at 0, to 700.
  EXPECT_EQ(clock_ms(), 5 * (20 + 4 * 30));
  reset_platform_hooks();
}

}  // namespace
