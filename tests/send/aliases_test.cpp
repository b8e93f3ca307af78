// Aliases: which elements are looked up, how entries and their continuation
// lines expand, the limit, and the alias file made for the editor.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/crlf.h"
#include "dates/dates.h"
#include "send/send.h"
#include "send/send_fixture.h"

namespace morva {
namespace {

// The tests start from this alias file, which SetUp writes anew before each of them, and replace
// or remove it where they need another case. They then call expand_aliases, which rewrites a
// recipient list in its own buffer, or edit_aliases, which prepares the file and runs the
// configured editor. Results are read from the return value, the buffer, the status text and the
// files left on disk.
const char kAliases[] =
    "# my aliases\n"
    "team   ann@x.org\n"
    "  bob@y.org\n"
    "# a comment between the lines of an entry\n"
    "\tcarol@z.org\n"
    "Boss\tBig Boss <boss@x.org>\n"
    "nested team, boss\n"
    "justword\n"
    "team  a second entry of the name does not count\n";

class AliasesTest : public SendFilesTest {
 protected:
  void SetUp() override {
    SendFilesTest::SetUp();
    // Stored with CR LF line ends, while the expected expansions hold no CR, so a line end must
    // not leak into an address.
    put_file(alias_path(), crlf(kAliases));
  }

  // The list is expanded in place. size is the limit told to expand_aliases, not the real size of
  // buf, so it must stay within 2100.
  static std::string expanded(const std::string& list, std::size_t size = 1025) {
    char buf[2100];
    std::snprintf(buf, sizeof buf, "%s", list.c_str());
    EXPECT_EQ(expand_aliases(buf, size), 0) << list;
    return buf;
  }
};

TEST_F(AliasesTest, OneWordElementsExpand) {
  struct Case {
    const char* list;
    const char* expanded;
  } cases[] = {
      {"team, dave@w.org", "ann@x.org, bob@y.org, carol@z.org, dave@w.org"},
      {"TEAM", "ann@x.org, bob@y.org, carol@z.org"},
      {"boss", "Big Boss <boss@x.org>"},
      {"unknown team", "unknown, ann@x.org, bob@y.org, carol@z.org"},
      // A name with blanks, a comment or an angle address is left alone.
      {"Ann Lee <team>", "Ann Lee <team>"},
      {"team (the team)", "team (the team)"},
      // No nesting.
      {"nested", "team, boss"},
      {"justword", "justword"},
      {" ,, team ,, ", "ann@x.org, bob@y.org, carol@z.org"},
      {"", ""},
  };
  // For "team" the two indented lines join the first address, the comment line between them does
  // not end the entry, and the later "team" line adds nothing. "nested" is replaced once, so the
  // "team" it yields stays a word.
  for (const Case& c : cases) EXPECT_EQ(expanded(c.list), c.expanded) << c.list;
  EXPECT_TRUE(seen_boxes().empty()) << boxes_seen();
}

TEST_F(AliasesTest, WithoutAnAliasFileTheListStaysAsTyped) {
  std::filesystem::remove(alias_path());
  EXPECT_EQ(expanded(" team , x "), " team , x ");
}

TEST_F(AliasesTest, AnExpansionThatDoesNotFitStopsTheSend) {
  std::string many;
  // The addresses alone take 17 + 10 * 19 + 50 * 20 = 1207 characters, already more than the 1025
  // bytes of buf.
  for (int i = 0; i < 60; ++i) many += "  member" + std::to_string(i) + "@example.com\n";
  put_file(alias_path(), "big first@example.com\n" + many);
  char buf[1025] = "big, other@example.com";
  testing::internal::CaptureStderr();
  EXPECT_EQ(expand_aliases(buf, sizeof buf), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Alias expansion fails, not sent.\n");
  // A failed expansion leaves the list as it was, with no partial result.
  EXPECT_STREQ(buf, "big, other@example.com");
  EXPECT_EQ(seen_waits(), std::vector<int>{2000});

  // What fits the buffer exactly goes through.
  put_file(alias_path(), "big " + std::string(20, 'x') + "\n");
  std::snprintf(buf, sizeof buf, "big");
  // The size counts the terminating null: 20 characters need 21 bytes, and 20 bytes fail.
  EXPECT_EQ(expand_aliases(buf, 21), 0);
  EXPECT_EQ(std::string(buf), std::string(20, 'x'));
  std::snprintf(buf, sizeof buf, "big");
  EXPECT_EQ(expand_aliases(buf, 20), 1);
}

TEST_F(AliasesTest, EditingCreatesAMissingOrEmptyFileWithItsHeader) {
  // The $ stands for the alias file's path, so the mark shows that the editor ran and on which
  // file.
  settings.edit = "touch $.edited";  // an editor that leaves a mark beside the file
  const std::string header = crlf(std::string("#\n# aliases created by Morva 0.2.1-L, ") +
                                  local_date_line(time_now()) + "#\n");
  char status[132] = "";
  std::filesystem::remove(alias_path());
  edit_aliases(status, sizeof status);
  EXPECT_EQ(slurp(alias_path()), header);
  EXPECT_STREQ(status, "");
  EXPECT_TRUE(std::filesystem::exists(alias_path() + ".edited"));

  put_file(alias_path(), "");
  edit_aliases(status, sizeof status);
  EXPECT_EQ(slurp(alias_path()), header);

  // A file with content keeps its bytes, even its bare LF, and gets no header.
  put_file(alias_path(), "mine me@x.org\n");
  edit_aliases(status, sizeof status);
  EXPECT_EQ(slurp(alias_path()), "mine me@x.org\n");

  // alias_path() follows config_dir, so the later checks look in the missing directory, which
  // edit_aliases does not create.
  settings.config_dir = (dir() / "missing").string();
  edit_aliases(status, sizeof status);
  EXPECT_EQ(std::string(status), "Can't create " + alias_path());
  EXPECT_FALSE(std::filesystem::exists(alias_path() + ".edited"));  // no editor run
}

}  // namespace
}  // namespace morva
