// The problems of a configuration file: values that do not have the form or
// range of their keyword, and entries that cannot be used, listed with their
// line; the screen that shows them at start-up, and the reading that only
// lists them (--check-config).
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/config_file.h"
#include "config/keywords.h"
#include "console/console.h"
#include "platform/console.h"
#include "support/support.h"

namespace morva {

namespace {

// A value as a problem names it: an empty one as a pair of quotes.
std::string shown_value(const std::string& value) { return value.empty() ? "\"\"" : value; }

// "a", "a or b", "a, b or c".
std::string either(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

std::vector<std::string> choice_words(const char* choices) {
  std::vector<std::string> words;
  for (std::string_view rest = choices;;) {
    std::size_t bar = rest.find('|');
    words.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) return words;
    rest.remove_prefix(bar + 1);
  }
}

bool is_choice(const std::string& value, const char* choices) {
  for (const std::string& word : choice_words(choices)) {
    if (equals_nocase(value.c_str(), word.c_str())) return true;
  }
  return false;
}

// A decimal integer, nothing before or after it.
bool is_number(const std::string& value) {
  std::size_t start = !value.empty() && value[0] == '-' ? 1 : 0;
  if (start == value.size()) return false;
  for (std::size_t i = start; i < value.size(); ++i) {
    if (!ascii_is_digit(value[i])) return false;
  }
  return true;
}

std::string numbers_of(const Keyword& k) {
  if (!k.range) return "a number";
  std::string low = std::to_string(k.range->lowest), high = std::to_string(k.range->highest);
  if (k.range->lowest + 1 == k.range->highest) return low + " or " + high;
  return "a number from " + low + " to " + high;
}

bool in_range(const Keyword& k, const std::string& value) {
  if (!k.range) return true;
  long v = std::strtol(value.c_str(), nullptr, 10);
  return v >= k.range->lowest && v <= k.range->highest;
}

// Up to seven attributes of one or two hexadecimal digits, separated by
// commas, each after any blanks: what the colour entry reads.
bool is_colour_list(const std::string& value) {
  const char* v = value.c_str();
  for (int count = 1; count <= 7; ++count) {
    while (*v == ' ') ++v;
    int digits = 0;
    for (; digits < 2 && ascii_is_xdigit(*v); ++digits) ++v;
    if (digits == 0) return false;
    if (*v == '\0') return true;
    if (*v++ != ',') return false;
  }
  return false;
}

// What the keyword takes, in words; empty where its kind takes any value.
std::string takes(const Keyword& k) {
  if (k.kind == Kind::SortKey) {
    // A number in the row's range or one of its words, "reverse-" before
    // either or not.
    std::vector<std::string> words = choice_words(k.choices);
    words.insert(words.begin(), numbers_of(k));
    return either(words) + ", with " + kSortReversed + " before it or not";
  }
  if (k.choices) return either(choice_words(k.choices));
  switch (k.kind) {
    case Kind::Flag:
    case Kind::InvertedFlag:
      return "0 or 1";
    case Kind::Number:
      return numbers_of(k);
    case Kind::Character:
      return "one character";
    case Kind::TwelveChars:
      return "twelve characters";
    case Kind::Colours:
      return "up to seven hexadecimal attributes such as 17,1f,30";
    case Kind::CursorShapes:
      return "four numbers from 0 to 255 such as 6,7,0,12";
    case Kind::Age:
      return "a number above 0 and d or m such as 6 m";
    case Kind::Printer:
      return "PRN or LPT1 to LPT4";
    default:
      return "";
  }
}

// Whether a value the reader has taken is of the form its keyword takes.
bool fits(const Keyword& k, const std::string& value) {
  if (k.kind == Kind::SortKey) {
    std::string order = value;
    if (starts_nocase(order, kSortReversed)) order.erase(0, std::strlen(kSortReversed));
    return is_number(order) ? in_range(k, order) : is_choice(order, k.choices);
  }
  if (k.choices) return is_choice(value, k.choices);
  switch (k.kind) {
    case Kind::Flag:
    case Kind::InvertedFlag:
      return value == "0" || value == "1";
    case Kind::Number:
      return is_number(value) && in_range(k, value);
    case Kind::Character:
      return value.size() == 1;
    case Kind::TwelveChars:
      return value.size() == 12;
    case Kind::Colours:
      return is_colour_list(value);
    case Kind::Printer:
      return print_port_of(value) != PRINT_PORT_NONE;
    default:
      return true;
  }
}

// As many problems as the screen has rows for, the last row saying how many
// more there are.
void draw_problems() {
  const ConsoleState& s = console_state;
  con_textattr(static_cast<std::uint8_t>(s.attr_normal));
  clear_screen();
  put_centred(1, s.attr_title, "Problems in the configuration");
  const std::vector<std::string>& all = settings.diagnostics;
  int first = 3, last = con_rows() - 2;
  int room = last - first + 1;
  int shown = static_cast<int>(all.size()) <= room ? static_cast<int>(all.size()) : room - 1;
  for (int i = 0; i < shown; ++i) {
    con_put_chars(2, first + i, con_columns(), utf8_chars(all[static_cast<std::size_t>(i)]),
                  static_cast<std::uint8_t>(s.attr_normal));
  }
  if (shown < static_cast<int>(all.size())) {
    std::string more = "... and " + std::to_string(all.size() - static_cast<std::size_t>(shown)) +
                       " more: morva --check-config lists them all";
    con_put_chars(2, last, con_columns(), utf8_chars(more),
                  static_cast<std::uint8_t>(s.attr_message));
  }
}

}  // namespace

void check_value(const Keyword& k, const std::string& value, int line) {
  if (!fits(k, value)) list_invalid(k, value, line);
}

void list_invalid(const Keyword& k, const std::string& value, int line) {
  std::string form = takes(k);
  if (form.empty()) {
    add_problem(line, std::string("invalid ") + k.name + " entry: " + shown_value(value));
  } else {
    add_problem(line, std::string(k.name) + " takes " + form + ", not " + shown_value(value));
  }
}

// Control characters of the file become '?': the problems go to the
// terminal as they are.
void add_problem(int line, const std::string& text) {
  std::string where = settings.config_file.empty() ? "morva.rc" : settings.config_file;
  if (line > 0) where += ":" + std::to_string(line);
  std::string problem = where + ": " + text;
  for (char& c : problem) {
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = '?';
  }
  settings.diagnostics.push_back(problem);
}

const char* keyword_of(SettingText Settings::*setting) {
  for (const Keyword& k : keyword_table()) {
    auto member = std::get_if<SettingText Settings::*>(&k.target);
    if (member && *member == setting) return k.name;
  }
  return "";
}

void show_config_problems() {
  if (settings.diagnostics.empty()) return;
  KeyCode key;
  do {
    draw_problems();
    key = wait_choice(CONTINUE_PROMPT, {KC_ENTER, KC_SPACE, KC_ESC, KC_RESIZE});
  } while (key == KC_RESIZE);
  clear_screen();
}

void check_config() {
  settings.check_only = true;
  read_config();
}

}  // namespace morva
