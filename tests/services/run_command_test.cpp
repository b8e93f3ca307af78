// Running external programs: splitting by shell quoting, redirections done by
// the program itself, the PATH search, the interpreter for an empty line, exit
// statuses and the box for a command that could not be run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/scratch_dir.h"
#include "console/console.h"
#include "console/console_fixture.h"
#include "core/core.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "services/services.h"

using namespace morva;

namespace {

// The redirection members have defaults, so a row for a line without redirections gives just the
// line and its words. The order matters: to set err_append a row has to fill in everything before
// it.
struct SplitCase {
  const char* line;
  std::vector<std::string> words;
  const char* in = "";
  const char* out = "";
  const char* err = "";
  bool out_append = false, err_append = false;
};

// An unquoted < or > ends the word before it without needing a blank: "p>out>&err" gives the word
// p, out "out" and err "err". Within double quotes a backslash goes away before a quote or a
// dollar sign but stays before an ordinary letter, so "q\"x\$y\z" is read as q"x$y\z.
TEST(SplitCommandLine, QuotingAndRedirections) {
  const SplitCase cases[] = {
      {"view  file.gif\targ", {"view", "file.gif", "arg"}},
      {"a 'b c' \"d e\" f\\ g", {"a", "b c", "d e", "f g"}},
      // Nothing of a shell but quoting: these are plain characters.
      {"echo $HOME;rm *|x&y", {"echo", "$HOME;rm", "*|x&y"}},
      {"p 'it''s' \"q\\\"x\\$y\\z\"", {"p", "its", "q\"x$y\\z"}},
      {"p '>not' \"<not\" \\>not", {"p", ">not", "<not", ">not"}},
      {"p ''", {"p", ""}},
      {"sort <in.txt >out.txt", {"sort"}, "in.txt", "out.txt"},
      {"p >> log arg", {"p", "arg"}, "", "log", "", true},
      {"p>out>&err", {"p"}, "", "out", "err"},
      {"p >&>'err log'", {"p"}, "", "", "err log", false, true},
  };
  for (const SplitCase& c : cases) {
    CommandWords w;
    ASSERT_EQ(split_command_line(c.line, w), 0) << c.line;
    EXPECT_EQ(w.words, c.words) << c.line;
    EXPECT_EQ(w.in, c.in) << c.line;
    EXPECT_EQ(w.out, c.out) << c.line;
    EXPECT_EQ(w.err, c.err) << c.line;
    EXPECT_EQ(w.out_append, c.out_append) << c.line;
    EXPECT_EQ(w.err_append, c.err_append) << c.line;
  }
}

// Each stream can be redirected once, and mixing > with >> does not get round that. In "p <  >x"
// the next operator stands where the file name should be, and in "p > ''" the name is there but
// empty; both are refused. In the second row the backslash makes the last quote part of the text,
// so the opening quote is never closed.
TEST(SplitCommandLine, LinesThatCannotBeSplit) {
  const std::pair<const char*, int> cases[] = {
      {"p 'open", RUN_BAD_QUOTING},     {"p \"open\\\"", RUN_BAD_QUOTING},
      {"p >a >b", RUN_BAD_REDIRECTION}, {"p >a >>b", RUN_BAD_REDIRECTION},
      {"p <a <b", RUN_BAD_REDIRECTION}, {"p >&a >&>b", RUN_BAD_REDIRECTION},
      {"p >", RUN_BAD_REDIRECTION},     {"p > ''", RUN_BAD_REDIRECTION},
      {"p <  >x", RUN_BAD_REDIRECTION},
  };
  for (const auto& [line, status] : cases) {
    CommandWords w;
    EXPECT_EQ(split_command_line(line, w), status) << line;
  }
}

// Real children in a scratch directory: "rec" writes its arguments, one a
// line, to args.txt, copies its standard input to its output and writes
// "oops" on standard error, then exits with the code in $REC_EXIT.
class RunCommandTest : public ConsoleTest {
 protected:
  // The variables are saved before anything changes them, because the environment belongs to the
  // whole test process. COMSPEC is removed since it would win over the SHELL that some tests set.
  // PATH keeps /usr/bin and /bin after the scratch bin because rec needs cat.
  void SetUp() override {
    ConsoleTest::SetUp();
    for (const char* name : {"PATH", "COMSPEC", "SHELL"}) {
      const char* v = getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that
      // TearDown can unset it again instead of leaving it empty.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    bin_ = dir_.path() / "bin";
    std::filesystem::create_directories(bin_);
    // The arguments are written before cat reads any input, to an absolute path. A missing
    // args.txt therefore means that rec never started.
    script("rec", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                      (dir_.path() / "args.txt").string() +
                      "\ncat\necho oops >&2\nexit ${REC_EXIT:-0}\n");
    setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    unsetenv("COMSPEC");
    // From here on the relative names in the command lines, such as in.txt or ./here, refer to the
    // scratch directory.
    dir_.enter();
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // REC_EXIT is not among the saved names; removing it lets rec exit with 0 again in the next
    // test.
    unsetenv("REC_EXIT");
    ConsoleTest::TearDown();
  }
  // An empty where means bin_, which is looked up in the body because a default argument cannot
  // name a non-static member. The chmod is what makes the file a program: one written by put_file
  // alone is expected to give RUN_NOT_EXECUTABLE.
  void script(const std::string& name, const std::string& body,
              const std::filesystem::path& where = {}) {
    std::filesystem::path p = (where.empty() ? bin_ : where) / name;
    put_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }
  std::string file(const char* name) { return slurp(dir_.path() / name); }
  std::string screen() { return headless_join(headless_text_rows()); }

  ScratchDir dir_{"morva-run"};
  std::filesystem::path bin_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RunCommandTest, ArgumentsReachTheProgramExactlyAndNoShellRunsThem) {
  EXPECT_EQ(run_command("rec 'two words' \"x;touch pwned\" '$(touch pwned2)' `x` <none"),
            RUN_BAD_REDIRECTION);  // the missing input file stops it before it runs
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "args.txt"));
  put_file(dir_.path() / "in.txt", "");
  EXPECT_EQ(
      run_command("rec 'two words' \"x;touch pwned\" '$(touch pwned2)' `x` <in.txt >&err.txt"), 0);
  EXPECT_EQ(file("args.txt"), "two words\nx;touch pwned\n$(touch pwned2)\n`x`\n");
  // The words have lost their quotes by now. Handing them joined to a shell would run the touch
  // commands and create these files.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "pwned2"));
}

TEST_F(RunCommandTest, RedirectionsAreAppliedToTheChild) {
  put_file(dir_.path() / "in.txt", "from the file\n");
  ASSERT_EQ(run_command("rec <in.txt >out.txt >&err.txt"), 0);
  EXPECT_EQ(file("out.txt"), "from the file\n");
  EXPECT_EQ(file("err.txt"), "oops\n");
  // This run builds on the files left by the one before: each append form adds a second copy, and
  // the third run then shows that the plain forms start the file anew.
  ASSERT_EQ(run_command("rec <in.txt >>out.txt >&>err.txt"), 0);
  EXPECT_EQ(file("out.txt"), "from the file\nfrom the file\n");
  EXPECT_EQ(file("err.txt"), "oops\noops\n");
  ASSERT_EQ(run_command("rec <in.txt >out.txt >&err.txt"), 0);
  EXPECT_EQ(file("out.txt"), "from the file\n");  // replaced, not appended
}

TEST_F(RunCommandTest, StandardErrorIsKeptWhereTheLineLeavesItAlone) {
  put_file(dir_.path() / "in.txt", "");
  setenv("REC_EXIT", "3", 1);
  // The old text shows that the string is replaced, not added to.
  std::string errors = "old";
  EXPECT_EQ(run_command_errors("rec <in.txt >out.txt", errors), 3);
  EXPECT_EQ(errors, "oops\n");
  // The line sends standard error to a file of its own, so the string comes back empty, without
  // the "oops" of the previous run.
  EXPECT_EQ(run_command_errors("rec <in.txt >out.txt >&err.txt", errors), 3);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(file("err.txt"), "oops\n");
  // Run before the directory is scanned, so that the scan also covers a command that never
  // started.
  EXPECT_EQ(run_command_errors("missing-program", errors), RUN_NOT_FOUND);
  // Nothing is left of the file that held it.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("MORVA")) << e.path();
}

TEST_F(RunCommandTest, ExitCodesAndSignalsAreTheStatusWithoutABox) {
  put_file(dir_.path() / "in.txt", "");
  setenv("REC_EXIT", "3", 1);
  EXPECT_EQ(run_command("rec <in.txt >&err.txt"), 3);
  script("killed", "kill -TERM $$\n");
  // The script sends itself SIGTERM, signal 15, so the status is 143.
  EXPECT_EQ(run_command("killed"), 128 + 15);
  EXPECT_EQ(screen().find("system() error"), std::string::npos);
}

TEST_F(RunCommandTest, ProgramsAreFoundAlongPathOnly) {
  script("here", "echo ran > ran.txt\n", dir_.path());
  EXPECT_EQ(run_command("here"), RUN_NOT_FOUND);  // not taken from the current directory
  EXPECT_EQ(run_command("./here"), 0);
  EXPECT_EQ(file("ran.txt"), "ran\n");
  // Written without the execute bit, so the file is found but cannot be run.
  put_file(bin_ / "plain", "not a program");
  EXPECT_EQ(run_command("./in-no-dir/x"), RUN_NOT_FOUND);
  EXPECT_EQ(run_command((bin_ / "plain").c_str()), RUN_NOT_EXECUTABLE);
  EXPECT_EQ(run_command("bin"), RUN_NOT_FOUND);  // a directory is no program
}

TEST_F(RunCommandTest, ACommandThatCannotRunIsShownInTheBox) {
  EXPECT_EQ(run_command("no-such-program  two args"), RUN_NOT_FOUND);
  const auto& shots = headless_presented();
  ASSERT_FALSE(shots.empty());
  std::string shown = headless_join(text_rows(shots.back()));
  EXPECT_NE(shown.find("system() error"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Unable to run command:"), std::string::npos) << shown;
  // Both blanks are still there: the box shows the line as it was given, not one put together
  // again from its words.
  EXPECT_NE(shown.find("\"no-such-program  two args\""), std::string::npos) << shown;
  for (const char* line : {"rec 'open", ">only-a-file", "rec >a >b"}) {
    // An exit code is at most 255, so a larger status can only come from run_command itself. The
    // three lines have an open quote, no program name, and two outputs.
    EXPECT_GT(run_command(line), 255) << line;
  }
}

TEST_F(RunCommandTest, AnEmptyLineRunsTheInterpreterWithItsOptions) {
  std::string log = (dir_.path() / "shell.txt").string();
  script("myshell", "echo \"shell $*\" >> " + log + "\n");
  script("comspec", "echo \"comspec $*\" >> " + log + "\n");
  setenv("SHELL", (bin_ / "myshell").c_str(), 1);
  EXPECT_EQ(run_command(""), 0);
  EXPECT_EQ(run_command("  \t"), 0);
  // The blank after "shell" comes from the script's echo, where $* is empty: the interpreter got
  // no arguments.
  EXPECT_EQ(file("shell.txt"), "shell \nshell \n");

  reset_services_state();
  // The value is split like a command line and its program is found along PATH. The log joins the
  // arguments with blanks, so it shows that the quotes are gone but not where an argument ends.
  setenv("COMSPEC", "comspec -i 'an option'", 1);  // COMSPEC wins over SHELL
  EXPECT_EQ(run_command(""), 0);
  EXPECT_EQ(file("shell.txt"), "shell \nshell \ncomspec -i an option\n");

  reset_services_state();
  // SHELL still names myshell, which is why the last log line is "shell" again.
  setenv("COMSPEC", "no-such-shell", 1);  // what does not resolve is passed over
  EXPECT_EQ(run_command(""), 0);
  EXPECT_EQ(file("shell.txt"), "shell \nshell \ncomspec -i an option\nshell \n");
}

TEST_F(RunCommandTest, TheShellCommandRunsWhatIsTypedAndWaitsAfterIt) {
  put_file(dir_.path() / "in.txt", "");
  console_state.interactive = true;
  headless_type("rec typed <in.txt >&err.txt\r");
  headless_push_key(HEADLESS_PAUSE);  // the screen is shown while it waits
  headless_type("\r");
  shell_command();
  EXPECT_EQ(file("args.txt"), "typed\n");
  EXPECT_EQ(headless_record().suspends, 1);
  EXPECT_EQ(headless_record().resumes, 1);
  // Both the typed line and the return for the wait have been taken.
  EXPECT_EQ(headless_keys_left(), 0);
  // Every screen shown is searched, as the question need not be on the last one.
  bool asked = false;
  for (const ScreenShot& shot : headless_presented())
    asked = asked || headless_join(text_rows(shot)).find("Hit return or ESC to continue") !=
                         std::string::npos;
  EXPECT_TRUE(asked);
}

TEST_F(RunCommandTest, TheShellCommandWithNothingTypedRunsTheInterpreterAndDoesNotWait) {
  script("myshell", "echo shell > " + (dir_.path() / "shell.txt").string() + "\n");
  setenv("SHELL", (bin_ / "myshell").c_str(), 1);
  console_state.interactive = true;
  headless_type("\r");
  headless_type("x");  // must still be waiting: nothing asks for a key
  shell_command();
  EXPECT_EQ(file("shell.txt"), "shell\n");
  EXPECT_EQ(headless_keys_left(), 1);
}

}  // namespace
