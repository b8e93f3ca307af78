// The manual page of the configuration documents every setting the reader
// knows: each keyword of the table has an entry of its own in the settings
// section of man/morva.rc.5.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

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

TEST(ManualPage, OnlyEntriesOfTheSettingsSectionCount) {
  const std::string page =
      ".Sh DESCRIPTION\n.It Ic smtp Ar path\n"
      ".Sh SETTINGS\n.Bl -tag\n.It Ic host Ar text\nA mention of .It Ic user in text.\n"
      ".It Ic opthdr0 Ar text\n.It Ic opthdr1 Ar text\n"
      ".Sh ENVIRONMENT\n.It Ic pager\n";
  EXPECT_EQ(documented_settings(page), (std::set<std::string>{"host", "opthdr0", "opthdr1"}));
}

}  // namespace
