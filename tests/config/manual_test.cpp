// The manual page of the configuration documents every setting the reader
// knows: each keyword of the table has an entry of its own in the settings
// section of man/morva.rc.5; its example is docs/morva.rc.example.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "config/keywords.h"

using namespace morva;

namespace {

// The keywords of the entries (".It Ic KEYWORD ...") between ".Sh SETTINGS"
// and the next section.
std::set<std::string> documented_settings(const std::string& page) {
  std::set<std::string> names;
  std::istringstream lines(page);
  std::string line;
  bool in_settings = false;
  while (std::getline(lines, line)) {
    if (line.rfind(".Sh ", 0) == 0) in_settings = line == ".Sh SETTINGS";
    if (!in_settings || line.rfind(".It Ic ", 0) != 0) continue;
    std::istringstream words(line.substr(7));
    std::string name;
    words >> name;
    names.insert(name);
  }
  return names;
}

TEST(ManualPage, DocumentsEverySettingTheReaderKnows) {
  std::set<std::string> documented =
      documented_settings(slurp(std::string(MORVA_SOURCE_DIR) + "/man/morva.rc.5"));
  ASSERT_FALSE(documented.empty());
  for (const Keyword& k : keyword_table()) {
    EXPECT_TRUE(documented.count(k.name)) << k.name << " has no entry in man/morva.rc.5";
  }
}

// The lines of a configuration that set something: no comments, no empty
// lines.
std::vector<std::string> setting_lines(const std::string& text) {
  std::vector<std::string> settings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '#') settings.push_back(line);
  }
  return settings;
}

// The lines of the literal display (".Bd -literal" to ".Ed") of EXAMPLES.
std::string example_display(const std::string& page) {
  std::size_t section = page.find("\n.Sh EXAMPLES\n");
  std::size_t start = page.find(".Bd -literal", section);
  if (section == std::string::npos || start == std::string::npos) return "";
  start = page.find('\n', start) + 1;
  return page.substr(start, page.find("\n.Ed\n", start) + 1 - start);
}

TEST(ManualPage, ItsExampleIsTheExampleConfiguration) {
  std::vector<std::string> shown =
      setting_lines(example_display(slurp(std::string(MORVA_SOURCE_DIR) + "/man/morva.rc.5")));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown, setting_lines(slurp(std::string(MORVA_SOURCE_DIR) + "/docs/morva.rc.example")));
}

TEST(ManualPage, OnlyEntriesOfTheSettingsSectionCount) {
  const std::string page =
      ".Sh DESCRIPTION\n.It Ic smtp Ar path\n"
      ".Sh SETTINGS\n.Bl -tag\n.It Ic host Ar text\nA mention of .It Ic user in text.\n"
      ".It Ic opthdr0 Ar text\n.It Ic opthdr1 Ar text\n"
      ".Sh ENVIRONMENT\n.It Ic pager\n";
  EXPECT_EQ(documented_settings(page), (std::set<std::string>{"host", "opthdr0", "opthdr1"}));
}

}  // namespace
