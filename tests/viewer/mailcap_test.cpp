// mailcap: the entries of the user's file before the system's, their tests,
// continued lines and wildcard types, and the commands made from them with
// only the program's own names in them, quoted for the shell.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "services/services.h"
#include "viewer/viewer.h"

using namespace morva;

namespace {

// A home directory of its own, with a .mailcap.
class MailcapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = ::getenv("HOME");
    saved_home_ = home ? home : "";
    ::setenv("HOME", dir_.path().c_str(), 1);
    reset_services_state();
  }
  void TearDown() override { ::setenv("HOME", saved_home_.c_str(), 1); }
  void user_mailcap(const std::string& text) { put_file(dir_.path() / ".mailcap", text); }

  ScratchDir dir_{"morva-mailcap"};
  std::string saved_home_;
};

TEST_F(MailcapTest, TheFirstEntryThatAppliesIsFound) {
  user_mailcap(
      "# the user's viewers\n"
      "\n"
      "application/x-morva; never-runs %s; test=false\n"
      "application/x-morva; first-view %s; test=test -n \"$HOME\"\n"
      "application/x-morva; copious %s; copiousoutput\n"
      "text/x-morva; long \\\n"
      "  line %s; needsterminal\n"
      "image/x-odd; odd %s; nametemplate=%s.a b\n"
      "image/*; pictures %s\n"
      "video; films %s\n"
      "text/html; users-html %s; copiousoutput; nametemplate=%s.html\n"

      "broken-entry-without-command\n");
  struct Case {
    const char* type;
    bool copious_only;
    const char* command;  // "" none found
    bool needsterminal, copiousoutput;
    const char* suffix = "";
  };
  const Case cases[] = {
      {"application/x-morva", false, "first-view %s", false, false},
      {"application/x-morva", true, "copious %s", false, true},
      {"text/x-morva", false, "long   line %s", true, false},
      {"image/png", false, "pictures %s", false, false},
      {"video/mp4", false, "films %s", false, false},
      // The user's entry comes before the system's.
      {"text/html", true, "users-html %s", false, true, ".html"},
      // A name end the shell might take for more than a name is not used.
      {"image/x-odd", false, "odd %s", false, false, ""},
      {"application/x-nobody-has-this", false, "", false, false},
      {"broken-entry-without-command", false, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    MailcapEntry e;
    bool found = find_mailcap_entry(c.type, c.copious_only, "/tmp/x", e);
    EXPECT_EQ(found, c.command[0] != '\0');
    if (!found) continue;
    EXPECT_EQ(e.command, c.command);
    EXPECT_EQ(e.needsterminal, c.needsterminal);
    EXPECT_EQ(e.copiousoutput, c.copiousoutput);
    EXPECT_EQ(e.suffix, c.suffix);
  }
  EXPECT_EQ(mailcap_files(),
            (std::vector<std::string>{(dir_.path() / ".mailcap").string(), "/etc/mailcap"}));
}

// However the entry quotes %s, the file and the type stay one word each for
// the shell, even in a directory whose name holds quotes and blanks.
TEST_F(MailcapTest, CommandsGetTheProgramsNamesQuoted) {
  const std::string path = "/home/o'neil/my \"mail\"/MORVAAB.AAA";
  struct Case {
    const char* command;
    const char* type;
    std::vector<std::string> words;  // as the shell splits the result; "@" the path
  };
  const Case cases[] = {
      {"view %s", "image/png", {"view", "@"}},
      {"view '%s'", "image/png", {"view", "@"}},
      {"view \"%s\"", "image/png", {"view", "@"}},
      {"view --type=%t %s", "image/png", {"view", "--type=image/png", "@"}},
      {"w3m -I %{charset} -dump %s", "text/html", {"w3m", "-I", "UTF-8", "-dump", "@"}},
      {"show -c %{charset} %s", "image/png", {"show", "-c", "", "@"}},
      {"progress 100%% %s", "image/png", {"progress", "100%", "@"}},
      {"a\\ b %s", "image/png", {"a b", "@"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string line = mailcap_command(c.command, path, c.type);
    CommandWords split;
    ASSERT_EQ(split_command_line(line.c_str(), split), 0) << line;
    std::vector<std::string> expected;
    for (std::string w : c.words) expected.push_back(w == "@" ? path : w);
    EXPECT_EQ(split.words, expected) << line;
  }
}

// A copiousoutput entry's output lands in the file given; the data comes on
// standard input when the entry has no %s.
TEST_F(MailcapTest, AnEntryRunsThroughTheShell) {
  std::string data = (dir_.path() / "data").string();
  std::string out = (dir_.path() / "out").string();
  put_file(data, "hello mailcap\n");
  struct Case {
    const char* command;
    const char* expected;
  };
  for (const Case& c :
       {Case{"tr a-z A-Z < %s", "HELLO MAILCAP\n"}, Case{"tr a-z A-Z", "HELLO MAILCAP\n"},
        Case{"echo %t; wc -l < %s", "text/plain\n1\n"}}) {
    SCOPED_TRACE(c.command);
    MailcapEntry e;
    e.command = c.command;
    e.copiousoutput = true;
    EXPECT_EQ(run_mailcap(e, data, "text/plain", out), 0);
    EXPECT_EQ(slurp(out), c.expected);
  }
}

}  // namespace
