// The help page of the index's commands: what it shows, and the test that
// keeps it, the index's help lines and the keys the pager hands back in step
// with the command table.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_fixture.h"
#include "console/screen_rows.h"
#include "core/core.h"
#include "platform/headless.h"

using namespace morva;

using screen_rows::row;

namespace {

using HelpPageTest = ConsoleTest;

const std::map<std::uint8_t, char> kLegend = {
    {0x70, '.'}, {0x7F, 'H'}, {0x2F, 'P'}, {0x71, 'T'}, {0x07, '_'}};

TEST_F(HelpPageTest, HelpPageShowsTheCommandTableWithTheKeysHighlighted) {
  headless_push_keys({HEADLESS_PAUSE, {0x1C0D, 0}});
  show_help_page();
  ASSERT_EQ(headless_presented().size(), 1u);
  const ScreenShot& shot = headless_presented()[0];
  std::vector<std::string> text = text_rows(shot);
  std::vector<std::string> attrs = attr_rows(shot, kLegend);

  EXPECT_EQ(text[0], row({{10, "The following commands are available at the 'Command:' prompt:"}}));
  EXPECT_EQ(text[1], row({}));
  EXPECT_EQ(text[2],
            row({{1, "SP/CR  read message        TAB read next unread        A  edit Aliases"}}));
  EXPECT_EQ(attrs[2], row({{1, "HHTHH"}, {28, "HHH"}, {56, "H"}, {64, "H"}}, 80, 'T'));
  EXPECT_EQ(text[5], row({{1, " f  Forward message         c  change mailbox/folder"}}));
  EXPECT_EQ(
      text[7],
      row({{1, " r  reply, blank                                       h  toggle help menu"}}));
  EXPECT_EQ(
      text[13],
      row({{1,
            " +  tag message             =  MIME header decoding    F2 Direct/BIOS scrn write"}}));
  EXPECT_EQ(
      text[15],
      row({{1, "d/Del  delete message      Q/ESC  Quit, save changes   ←  show longer subjects"}}));
  EXPECT_EQ(
      text[16],
      row({{1,
            "u/Ins  undelete message     X  eXit, don't save        →  show shorter subjects"}}));
  EXPECT_EQ(text[17], row({}));
  EXPECT_EQ(text[18],
            row({{7, "Use ↑↓, PgUp, PgDn, Home, End to position the \"selected message\" bar"}}));
  EXPECT_EQ(text[19], row({{10, "All message commands work with the highlighted/tagged message"}}));
  EXPECT_EQ(text[24], row({{1, "Hit return or ESC to continue"}}));
  for (int r = 0; r < 20; ++r)
    EXPECT_EQ(attrs[static_cast<std::size_t>(r)].find_first_not_of("TH"), std::string::npos)
        << "row " << r + 1 << ": " << attrs[static_cast<std::size_t>(r)];
  EXPECT_EQ(attrs[20], std::string(80, '_'));  // rows below the table untouched
  // The screen is cleared afterwards for the caller to redraw.
  EXPECT_EQ(headless_text_rows(), screen_rows::blank_screen());
}

TEST_F(HelpPageTest, HelpPageOnATallScreenKeepsItsRowsAndPromptsAtTheBottom) {
  headless_start(80, 43);
  headless_push_keys({HEADLESS_PAUSE, {0x011B, 0}});
  show_help_page();
  std::vector<std::string> text = text_rows(headless_presented()[0]);
  EXPECT_EQ(text[19], row({{10, "All message commands work with the highlighted/tagged message"}}));
  EXPECT_EQ(text[24], row({}));
  EXPECT_EQ(text[42], row({{1, "Hit return or ESC to continue"}}));
}

// A highlighted word of a page's line: where it stands on the screen, whether
// it names a key (it stands alone: a letter of a word, as the "F" of
// "Forward", is only its mnemonic), and whether an entry of the row begins
// with it (at the row's start or after two blanks).
struct Marked {
  std::string name;
  int column;
  bool key;
  bool entry;
};

std::vector<Marked> marked_words(const std::string& text) {
  std::vector<Marked> words;
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x02') {
      shown += text[i];
      continue;
    }
    std::size_t close = text.find('\x02', i + 1);
    if (close == std::string::npos) break;
    std::string name = text.substr(i + 1, close - i - 1);
    char before = shown.empty() ? ' ' : shown.back();
    char after = close + 1 < text.size() ? text[close + 1] : ' ';
    bool key = !std::isalpha(static_cast<unsigned char>(before)) &&
               (after == ' ' || after == '/' || after == ',');
    bool entry = shown.find_first_not_of(' ') == std::string::npos ||
                 (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "  ") == 0);
    words.push_back({name, static_cast<int>(shown.size()), key, key && entry});
    shown += name;
    i = close;
  }
  return words;
}

// The keys a line names, as the command table holds them (Enter reads as the
// blank does, Esc quits as "Q" does).
std::vector<KeyCode> keys_named_in(const char* marked) {
  static const std::map<std::string, std::vector<KeyCode>> kNames = {
      {"SP", {' '}},
      {"CR", {' '}},
      {"TAB", {'\t'}},
      {"ESC", {'Q'}},
      {"Del", {KC_DEL}},
      {"Ins", {KC_INS}},
      {"F1", {KC_F1}},
      {"F2", {KC_F2}},
      {"PgUp", {KC_PGUP}},
      {"PgDn", {KC_PGDN}},
      {"Home", {KC_HOME}},
      {"End", {KC_END}},
      {"\x18\x19", {KC_UP, KC_DOWN}},
      {"\x1b", {KC_LEFT}},
      {"\x1a", {KC_RIGHT}},
      {"-+", {'-', '+'}},
      {"Gg", {'G', 'g'}},
  };
  std::vector<KeyCode> keys;
  for (const Marked& word : marked_words(marked)) {
    if (!word.key) continue;
    auto named = kNames.find(word.name);
    if (named != kNames.end())
      keys.insert(keys.end(), named->second.begin(), named->second.end());
    else if (word.name.size() == 1)
      keys.push_back(static_cast<KeyCode>(static_cast<unsigned char>(word.name[0])));
    else
      ADD_FAILURE() << "no key is named \"" << word.name << "\" in: " << marked;
  }
  return keys;
}

std::set<KeyCode> keys_named_in(const std::vector<const char*>& lines) {
  std::set<KeyCode> keys;
  for (const char* line : lines)
    for (KeyCode key : keys_named_in(line)) keys.insert(key);
  return keys;
}

// The help page, the index's help lines and the keys a pager hands back name
// only keys of the command table, and the help page names every key of it.
TEST(KeyLists, EveryListNamesTheKeysOfTheCommandTable) {
  std::vector<KeyCode> table = index_command_keys();
  std::set<KeyCode> commands(table.begin(), table.end());
  EXPECT_EQ(commands.size(), table.size()) << "a key with two rows in the table";

  HelpPageText page = help_page_text();
  std::vector<const char*> page_lines = page.lines;
  page_lines.insert(page_lines.end(), page.closing.begin(), page.closing.end());
  std::set<KeyCode> on_page = keys_named_in(page_lines);
  // The help keys themselves and "M", another "m", are not listed.
  std::set<KeyCode> unlisted = {KC_F1, '?', 'M'};
  for (KeyCode key : commands)
    EXPECT_TRUE(on_page.count(key) || unlisted.count(key)) << "not on the help page: " << key;
  for (KeyCode key : on_page) EXPECT_TRUE(commands.count(key)) << "no such command: " << key;

  for (KeyCode key : keys_named_in(index_help_lines()))
    EXPECT_TRUE(commands.count(key)) << "help line names no command: " << key;
  for (char c : VIEWER_COMMAND_KEYS)
    EXPECT_TRUE(commands.count(static_cast<KeyCode>(c))) << "pager hands back no command: " << c;
}

// The page's rows are aligned by hand: every entry begins in one of the three
// columns, and every row fits the screen.
TEST(KeyLists, HelpPageRowsKeepTheirColumns) {
  const std::set<int> kColumns = {0, 1, 27, 28, 55};
  for (const char* line : help_page_text().lines) {
    EXPECT_LE(visible_length(line), 80) << line;
    for (const Marked& word : marked_words(line)) {
      if (!word.entry) continue;
      EXPECT_TRUE(kColumns.count(word.column)) << "an entry at " << word.column << ": " << line;
    }
  }
}

}  // namespace
