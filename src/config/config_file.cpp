// The configuration file: where it is looked for, its line syntax, and the
// keyword table with the value kinds that parse and store each entry.
#include "config/config_file.h"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/keywords.h"
#include "console/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/support.h"

namespace morva {

namespace {

// Searched in this order (find_keyword).
const Keyword kKeywords[] = {
    {"smtp", Kind::Path, &Settings::smtp},
    {"host", Kind::Text, &Settings::host},
    {"uucphost", Kind::Text, &Settings::uucphost},
    {"user", Kind::TextFirstOnly, &Settings::user},
    {"fullname", Kind::Text, &Settings::fullname},
    {"reply", Kind::Text, &Settings::reply},
    {"hamreply", Kind::Text, &Settings::reply},
    {"uucpreply", Kind::Text, &Settings::uucpreply},
    {"video", Kind::Number, &ConsoleState::direct_video, Range{0, 1, 1}},
    {"SOH-ham", Kind::Text, &Settings::SOH_ham},
    {"SOH-UUCP", Kind::Text, &Settings::SOH_UUCP},
    {"start", Kind::Transport, {}, {}, "uucp|internet"},
    {"ham-ext", Kind::Text, &Settings::ham_ext},
    {"uucp-ext", Kind::Text, &Settings::uucp_ext},
    {"colors", Kind::Colours, {}},
    {"queuedir", Kind::Path, &Settings::queuedir},
    {"sequence", Kind::Path, &Settings::sequence},
    {"print", Kind::Printer, &Settings::print},
    {"weedout", Kind::Weed, &Settings::weedlist1},
    {"escape", Kind::Character, &Settings::escape},
    {"use-ed", Kind::Flag, &Settings::use_ed},
    {"help", Kind::InvertedFlag, &Settings::help},
    {"opthdr0", Kind::Text, OptHdr{0}},
    {"opthdr1", Kind::Text, OptHdr{1}},
    {"opthdr2", Kind::Text, OptHdr{2}},
    {"opthdr3", Kind::Text, OptHdr{3}},
    {"opthdr4", Kind::Text, OptHdr{4}},
    {"opthdr5", Kind::Text, OptHdr{5}},
    {"opthdr6", Kind::Text, OptHdr{6}},
    {"opthdr7", Kind::Text, OptHdr{7}},
    {"opthdr8", Kind::Text, OptHdr{8}},
    {"opthdr9", Kind::Text, OptHdr{9}},
    {"quote", Kind::Text, &Settings::quote},
    {"edit", Kind::Command, &Settings::edit},
    {"uucpcall", Kind::Path, &Settings::uucpcall},
    {"pager", Kind::Command, &Settings::pager},
    {"charset", Kind::Text, &Settings::charset},
    {"multimedia", Kind::Path, &Settings::multimedia},
    {"ask-toggle", Kind::Flag, &Settings::ask_toggle},
    {"dosify", Kind::Flag, &Settings::dosify},
    {"exitconfirm", Kind::Flag, &Settings::exitconfirm},
    {"saveall", Kind::Number, &Settings::saveall, Range{0, 3, 0}},
    {"defaultreceived", Kind::Flag, &Settings::defaultreceived},
    {"enablemime", Kind::Flag, &Settings::enablemime},
    {"nosigdashes", Kind::Flag, &Settings::nosigdashes},
    {"autosave", Kind::Flag, &Settings::autosave},
    {"slash_ed", Kind::Flag, &Settings::slash_ed},
    {"dotmenu", Kind::Flag, &Settings::dotmenu},
    {"autodel", Kind::Flag, &Settings::autodel},
    {"betterread", Kind::Flag, &Settings::betterread},
    {"askdelqueue", Kind::Flag, &Settings::askdelqueue},
    {"builtin-tabsize", Kind::Number, &Settings::builtin_tabsize, Range{3, 19}},
    {"builtin-leftmargin", Kind::Number, &Settings::builtin_leftmargin, Range{1, 39}},
    {"builtin-rightmargin", Kind::Number, &Settings::builtin_rightmargin, Range{31, 159}},
    {"builtin-wordwrap", Kind::Flag, &Settings::builtin_wordwrap},
    {"builtin-insert", Kind::Flag, &Settings::builtin_insert},
    {"builtin-key-end", Kind::FiveChars, {}},
    {"builtin-confirm-abort", Kind::Flag, &Settings::builtin_confirm_abort},
    {"gifview", Kind::Command, &Settings::gifview},
    {"jpegview", Kind::Command, &Settings::jpegview},
    {"mpegview", Kind::Command, &Settings::mpegview},
    {"audioview", Kind::Command, &Settings::audioview},
    {"miscview", Kind::CommandMayBeEmpty, &Settings::miscview},
    {"sortdirection", Kind::Flag, &Settings::sortdirection},
    {"sortby", Kind::SortKey, {}, Range{0, 1}, "arrival|date|subject|from|size"},
    {"movedirection", Kind::Character, &Settings::movedirection, {}, "U|D|A"},
    {"smarthost", Kind::Number, &Settings::smarthost, Range{0, 2, 0}},
    {"mailhost", Kind::Text, &Settings::mailhost},
    {"extpager", Kind::Number, &Settings::extpager, Range{0, 2, 1}},
    {"weedlevel", Kind::Number, &Settings::weedlevel, Range{0, 3, 1}},
    {"weedstyle", Kind::Number, &Settings::weedstyle, Range{0, 2, 0}},
    {"weedlist1", Kind::Weed, &Settings::weedlist1},
    {"weedlist2", Kind::Weed, &Settings::weedlist2},
    {"prnweedlevel", Kind::Number, &Settings::prnweedlevel, Range{0, 3, 0}},
    {"insertmode", Kind::Flag, &ConsoleState::insertmode},
    {"textoverind", Kind::Indicators, {}},
    {"subjectsize", Kind::Number, &Settings::subjectsize, Range{0, 2, 0}},
    {"cursors", Kind::CursorShapes, {}},
    {"confirmsendabort", Kind::Flag, &Settings::confirmsendabort},
    {"confirmfoldcreate", Kind::Flag, &Settings::confirmfoldcreate},
    {"confirmdelete", Kind::Flag, &Settings::confirmdelete},
    {"usraddr", Kind::Text, &Settings::usraddr},
    {"viewdelread", Kind::Flag, &Settings::viewdelread},
    {"viewnextunread", Kind::Flag, &Settings::viewnextunread},
    {"retendquit", Kind::Flag, &Settings::retendquit},
    {"yeardispage", Kind::Age, {}},
    {"yeardispsep", Kind::Character, &Settings::yeardispsep},
    {"enclong", Kind::Number, &Settings::enclong, Range{0, 2, 1}},
    {"locking", Kind::Flag, &Settings::locking},
    {"mimehdrdecode", Kind::Flag, &Settings::mimehdrdecode},
    {"mimeinline", Kind::Flag, &Settings::mimeinline},
    {"htmlview", Kind::Command, &Settings::htmlview},
    {"boxchars", Kind::TwelveChars, {}},
    {"sendmail", Kind::Text, &Settings::sendmail},
    {"sendnow", Kind::Flag, &Settings::sendnow},
    {"folderdir", Kind::Path, &Settings::folderdir},
    {"colours", Kind::ColourScheme, &ConsoleState::terminal_colours, std::nullopt, "terminal"},
};

static_assert(std::size(kKeywords) == KEYWORD_COUNT, "one row per keyword");
constexpr std::size_t kLineBuffer = 512;
constexpr std::size_t kMaxValue = 256;

// Letters, digits, '-' and '_' after a keyword make it a longer word.
bool is_word_char(char c) { return ascii_is_alnum(c) || c == '-' || c == '_'; }

// The keyword the line begins with as a whole word. One that runs on into a
// longer word ("hostname") names no setting: read as a keyword with its value
// glued on, such a misspelt line would set host to "name ...". A value glued
// on with punctuation ("smtp/var/mail") still follows its keyword.
const Keyword* find_keyword(const char* line) {
  for (const Keyword& k : kKeywords) {
    if (starts_nocase(line, k.name) && !is_word_char(line[std::strlen(k.name)])) return &k;
  }
  return nullptr;
}

// The entry is listed with its line; at start-up it also warns for two
// seconds, as it always has.
void warn_invalid(const Keyword& k, const std::string& value, int line) {
  list_invalid(k, value, line);
  char warning[256];
  bounded_join(warning, sizeof warning, "warning", {"Warning: invalid \"", k.name, "\" entry"});
  config_warning(warning);
}

// Replaces the escapes of value; false when the entry is invalid.
bool apply_escapes(std::string& value) {
  // Built separately so that value is left as it was when an invalid escape is met halfway.
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out += c;  // a backslash at the very end stands for itself
      continue;
    }
    // An escape is a letter or one to three decimal (not octal) digits: "\t" is a tab and "\065"
    // is 'A'. Any other character stands for itself, so "\\" gives a single backslash.
    char e = value[++i];
    if (!ascii_is_digit(e)) {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 's' ? ' ' : e == 't' ? '\t' : e;
      continue;
    }
    int code = 0;
    std::size_t digits = 0;
    while (digits < 3 && i < value.size() && ascii_is_digit(value[i])) {
      code = code * 10 + (value[i] - '0');
      ++i;
      ++digits;
    }
    // A fourth digit after a three-digit code below 100 makes the entry invalid: "\0651" is
    // refused, while "\2551" gives character 255 followed by '1'.
    if (digits == 3 && code < 100 && i < value.size() && ascii_is_digit(value[i])) return false;
    // Codes above 255 wrap: "\999" gives 999 - 3 * 256 = 231.
    out += static_cast<char>(code % 256);
    // The digit loop stopped one past the last digit; stepping back lets the for loop's ++i land
    // on the next unread character.
    --i;
  }
  value = out;
  return true;
}

// A decimal number as the C library's atoi reads it, kept in 16 bits.
int number16(const char* s) {
  while (ascii_is_space(*s)) ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  // Unsigned arithmetic wraps at 65536 by definition, and the final cast reads the result as
  // signed: "65535" gives -1 and "40000" gives -25536. Text without digits gives 0.
  std::uint16_t v = 0;
  for (; ascii_is_digit(*s); ++s) v = static_cast<std::uint16_t>(v * 10 + (*s - '0'));
  if (negative) v = static_cast<std::uint16_t>(-v);
  return static_cast<std::int16_t>(v);
}

// An unsigned decimal as "%u" reads it; false when no digits. Values beyond
// the caller's limit are reported as limit + 1.
bool read_unsigned(const char*& s, long limit, long& out) {
  while (ascii_is_space(*s)) ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  if (!ascii_is_digit(*s)) return false;
  long v = 0;
  // Clamping at each digit keeps an oversized number recognisable however long it is. With limit
  // 255, "300" runs 3, 30, 256, and the caller sees a value above its limit.
  for (; ascii_is_digit(*s); ++s) v = std::min(v * 10 + (*s - '0'), limit + 1);
  out = (negative && v != 0) ? limit + 1 : v;  // "%u" turns a negative into a huge value
  // The caller's pointer now stands just behind the last digit, where store_cursor_shapes expects
  // a comma and store_age a unit.
  return true;
}

// Returns -1 for anything that is not a hex digit, including the closing NUL, which is what stops
// the loop in store_colours at the end of the text.
int hex_digit(char c) {
  if (ascii_is_digit(c)) return c - '0';
  char l = ascii_lower(c);
  return (l >= 'a' && l <= 'f') ? l - 'a' + 10 : -1;
}

// Reads up to seven hex values of one or two digits separated by commas: "1f,7,70" gives 0x1f,
// 0x07, 0x70 and a count of 3. Reading stops without a warning at the first thing that does not
// fit, and the values before it still count.
void store_colours(const char* v) {
  std::uint8_t values[7];
  int count = 0;
  while (count < 7) {
    while (ascii_is_space(*v)) ++v;
    int value = 0, digits = 0;
    for (; digits < 2 && hex_digit(*v) >= 0; ++v, ++digits) value = value * 16 + hex_digit(*v);
    // An empty place ends the list: "1f,,70" yields one value.
    if (digits == 0) break;
    values[count++] = static_cast<std::uint8_t>(value);
    if (*v != ',') break;
    ++v;
  }
  // Only the first count elements are initialised; the rest of the array must not be read.
  set_colors(values, count);
}

// Needs four numbers from 0 to 255. Blanks may stand before a number but not before a comma, and
// text after the fourth number is ignored. Nothing is passed on until all four are good, so an
// invalid entry leaves the shapes alone.
bool store_cursor_shapes(const char* v) {
  long n[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *v++ != ',') return false;
    if (!read_unsigned(v, 255, n[i]) || n[i] > 255) return false;
  }
  set_cursor_shapes(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]),
                    static_cast<int>(n[3]));
  return true;
}

// "1", "subject", "reverse-date": the order, and whether it runs the other
// way. A number keeps its old meaning (not 0: by date); a word that is no
// order's is by arrival, as the number it does not hold.
void store_sort_key(const char* s) {
  settings.sortreverse = starts_nocase(s, kSortReversed) ? 1 : 0;
  if (settings.sortreverse) s += std::strlen(kSortReversed);
  settings.sortby = number16(s) != 0 ? SORT_BY_DATE : SORT_BY_ARRIVAL;
  for (int order = 0; order < SORT_ORDERS; ++order) {
    if (equals_nocase(s, kSortOrderNames[order])) settings.sortby = order;
  }
}

// Takes a positive number and a unit, of which only the first letter counts: "90d" or "6 months".
bool store_age(const char* v) {
  constexpr long kLimit = 1000000000L;
  long n = 0;
  while (ascii_is_space(*v)) ++v;
  // The sign is checked here because read_unsigned reports a negative number as limit + 1, which
  // would otherwise pass as a large positive age.
  bool negative = *v == '-';
  if (!read_unsigned(v, kLimit, n) || negative || n <= 0) return false;
  while (ascii_is_space(*v)) ++v;
  char unit = ascii_lower(*v);
  if (unit != 'd' && unit != 'm') return false;
  // A month is a twelfth of 365 days, rounded down after multiplying: "6m" gives 2190 / 12 = 182
  // and "1m" gives 30. The product needs the wider type for large n.
  long long days = unit == 'd' ? n : static_cast<long long>(n) * 365 / 12;
  // A billion months is about 30 billion days, more than an int holds, so the result is capped.
  settings.yeardispage = static_cast<int>(std::min<long long>(days, INT_MAX));
  return true;
}

// Two characters, with or without blanks between them, set both indicators and switch them on:
// "<>" or "< >". A single character only switches, '0' off and anything else on, and keeps the
// present characters. An empty value changes nothing.
void store_indicators(const char* v) {
  if (!*v) return;
  char left = *v++;
  while (ascii_is_space(*v)) ++v;
  if (*v) {
    console_state.textoverind_on = true;
    console_state.textoverind_left = left;
    console_state.textoverind_right = *v;
  } else {
    console_state.textoverind_on = left != '0';
  }
}

// Only for rows with a text or OptHdr target; std::get throws for others, so free_config tests the
// type before calling.
SettingText& text_target(const Target& t) {
  if (const OptHdr* h = std::get_if<OptHdr>(&t)) return settings.opthdr[h->n];
  return settings.*std::get<SettingText Settings::*>(t);
}

void store_number(const Target& t, int v) {
  // m points to the variant's stored member pointer, so one '*' fetches that pointer and ".*"
  // applies it. At most one of the three tests matches, since a target holds one type.
  if (auto m = std::get_if<int Settings::*>(&t)) settings.** m = v;
  if (auto m = std::get_if<std::uint16_t ConsoleState::*>(&t)) {
    console_state.** m = static_cast<std::uint16_t>(v);
  }
  if (auto m = std::get_if<bool ConsoleState::*>(&t)) console_state.** m = v != 0;
}

void store_text(const Keyword& k, const std::string& v) {
  SettingText& target = text_target(k.target);
  // An empty value arises from a quoted entry such as host "" and unsets the text, which undoes an
  // earlier entry. A keyword with nothing at all behind it never gets here, because config_line
  // drops it.
  if (v.empty() && k.kind != Kind::CommandMayBeEmpty) {
    target.reset();
  } else if (k.kind == Kind::Command || k.kind == Kind::CommandMayBeEmpty) {
    target = command_template(v);
  } else {
    target = v;
  }
}

// Stores a value whose escapes are done; false when the entry is invalid.
bool store_value(const Keyword& k, const std::string& v) {
  const char* s = v.c_str();
  switch (k.kind) {
    case Kind::Path:
    case Kind::Command:
    case Kind::CommandMayBeEmpty:
    case Kind::Text:
    case Kind::TextFirstOnly:
    case Kind::Printer:
      store_text(k, v);
      return true;
    case Kind::FiveChars:
      std::snprintf(settings.builtin_key_end, sizeof settings.builtin_key_end, "%-5.5s", s);
      return true;
    case Kind::TwelveChars:
      set_boxchars(s);
      return true;
    case Kind::Flag:
      store_number(k.target, s[0] == '0' ? 0 : 1);
      return true;
    case Kind::InvertedFlag:
      store_number(k.target, s[0] == '0' ? 1 : 0);
      return true;
    case Kind::Number:
      store_number(k.target, number16(s));
      return true;
    case Kind::Character:
      settings.*std::get<char Settings::*>(k.target) = s[0];
      return true;
    case Kind::Weed: {
      int r = weed_add_list(settings.*std::get<WeedList Settings::*>(k.target), s);
      if (r < 0) config_fatal("Out of memory during program setup!");
      return r == 0;
    }
    case Kind::Transport:
      settings.start = starts_nocase(s, "uucp") ? TRANSPORT_UUCP : TRANSPORT_INTERNET;
      return true;
    case Kind::Colours:
      store_colours(s);
      return true;
    case Kind::ColourScheme:
      if (!equals_nocase(v, "terminal")) return false;
      store_number(k.target, 1);
      return true;
    case Kind::SortKey:
      store_sort_key(s);
      return true;
    case Kind::CursorShapes:
      return store_cursor_shapes(s);
    case Kind::Age:
      return store_age(s);
    case Kind::Indicators:
      store_indicators(s);
      return true;
  }
  return false;
}

// Paths and commands keep their backslashes, since "c:\new" would otherwise turn into "c:", a line
// feed and "ew".
bool has_escapes(Kind kind) {
  return kind != Kind::Path && kind != Kind::Command && kind != Kind::CommandMayBeEmpty;
}

// The value after the keyword: up to the closing quote when it is quoted,
// else to the end of the line; at most 256 characters.
std::string value_text(const char* v) {
  const char* end;
  if (*v == '"') {
    ++v;
    end = std::strchr(v, '"');
    if (!end) end = v + std::strlen(v);
  } else {
    end = v + std::strlen(v);
  }
  return std::string(v, std::min<std::size_t>(static_cast<std::size_t>(end - v), kMaxValue));
}

void handle_entry(const Keyword& k, std::string value, int line) {
  if (k.kind == Kind::TextFirstOnly) {
    std::size_t row = static_cast<std::size_t>(&k - kKeywords);
    if (settings.seen[row]) return;
    settings.seen[row] = true;
  }
  if (has_escapes(k.kind) && !apply_escapes(value)) {
    warn_invalid(k, value, line);
    return;
  }
  // The value is a C text from here on: an escaped NUL ends it.
  value.resize(std::strlen(value.c_str()));
  if (store_value(k, value)) {
    check_value(k, value, line);
  } else {
    warn_invalid(k, value, line);
  }
}

// The first word of a line that names no setting.
std::string first_word(const char* p) { return std::string(p, std::strcspn(p, " \t")); }

}  // namespace

std::span<const Keyword> keyword_table() { return kKeywords; }

void config_line(const char* data, std::size_t len, int line_number) {
  char line[kLineBuffer];
  int n = static_cast<int>(std::min(len, kLineBuffer - 1));
  std::memcpy(line, data, static_cast<std::size_t>(n));
  line[n] = '\0';
  cut_line_end(line, n);
  // A NUL byte ends the line's text.
  if (strnlen(line, static_cast<std::size_t>(n)) < 5 || line[0] == '#') return;
  const char* p = skip_set(line, " \t");
  const Keyword* k = find_keyword(p);
  if (!k) {
    // Blank lines and indented comments are no settings either.
    if (*p && *p != '#') add_problem(line_number, "unknown setting " + first_word(p));
    return;
  }
  const char* v = skip_set(p + std::strlen(k->name), " \t");
  if (!*v) return;
  handle_entry(*k, value_text(v), line_number);
}

namespace {

int number_at(const Target& t) {
  if (auto m = std::get_if<int Settings::*>(&t)) return settings.**m;
  if (auto m = std::get_if<std::uint16_t ConsoleState::*>(&t)) return console_state.**m;
  return 0;
}

}  // namespace

void put_numbers_in_range() {
  for (const Keyword& k : kKeywords) {
    if (!k.range || !k.range->replacement) continue;
    int v = number_at(k.target);
    if (v < k.range->lowest || v > k.range->highest) store_number(k.target, *k.range->replacement);
  }
}

// Makes sure a non-empty command contains a "$": "view %s -q" becomes "view $ -q", "less" becomes
// "less $", and a command that already has a "$" but no "%s" is unchanged. Only the first "%s" is
// replaced. An empty command stays empty rather than becoming " $".
std::string command_template(std::string value) {
  if (value.empty()) return value;
  std::size_t at = value.find("%s");
  if (at != std::string::npos) {
    value.erase(at, 1);  // "%s" becomes "$"
    value[at] = '$';
  } else if (value.find('$') == std::string::npos) {
    value += " $";
  }
  return value;
}

// Removes one separator at most. The root "/" becomes empty, which still works once "/morva.rc" is
// appended.
void strip_trailing_separator(std::string& path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
}

namespace {

// The directory of MORVA, TAVIK or HOME (else "."), without a trailing
// separator.
std::string config_directory() {
  const char* dir = env_get("MORVA");
  if (!dir) dir = env_get("TAVIK");
  if (!dir) dir = env_get("HOME");
  std::string d = dir ? dir : ".";
  strip_trailing_separator(d);
  return d;
}

// The user's directory for configurations: XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config; empty without either.
std::string xdg_config_home() {
  const char* xdg = env_get("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = env_get("HOME");
  return home && *home ? std::string(home) + "/.config" : "";
}

}  // namespace

std::vector<std::string> config_places() {
  std::string dir = config_directory();
  std::vector<std::string> places = {dir + "/morva.rc", dir + "/tavik.rc"};
  std::string xdg = xdg_config_home();
  if (!xdg.empty()) {
    strip_trailing_separator(xdg);
    std::string place = xdg + "/morva/morva.rc";
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
  return places;
}

namespace {

// Ends the program for a configuration that cannot be read: code
// config_error_exit, or 1 when only checking it.
[[noreturn]] void end_without_config() {
  end_program_for_good(settings.check_only ? 1 : settings.config_error_exit);
}

// A file that is there is the user's configuration: when it cannot be read,
// it is named with the reason rather than passed over for the next place.
Stream* open_existing_config(const std::string& path) {
  FileIdentity id;
  Stream* in = stream_open(path.c_str(), "rb");
  std::string reason = in ? "" : last_error_text();
  if (in && (!stream_identity(in, id) || !id.regular)) {
    stream_close(in);
    in = nullptr;
    reason = "not a regular file";
  }
  if (!in) {
    show_error_line(("Cannot read " + path + ": " + reason).c_str());
    end_without_config();
  }
  return in;
}

[[noreturn]] void report_missing_file(const std::vector<std::string>& places) {
  show_error_line("Cannot open a configuration file, check your installation. Looked for:");
  for (const std::string& place : places) show_error_line(("  " + place).c_str());
  show_error_line("MORVA or TAVIK may name the directory of morva.rc; see man morva.rc.");
  end_without_config();
}

}  // namespace

void read_config_file() {
  std::vector<std::string> places = config_places();
  auto found = std::find_if(places.begin(), places.end(),
                            [](const std::string& place) { return file_exists(place.c_str()); });
  if (found == places.end()) report_missing_file(places);
  Stream* in = open_existing_config(*found);
  settings.config_file = *found;
  settings.config_dir = found->substr(0, found->rfind('/'));
  settings.seen.reset();
  char line[kLineBuffer];
  int n;
  // A line too long for the buffer goes on in the next piece: same number.
  int number = 1;
  bool line_ended = false;
  while ((n = stream_gets(in, line, sizeof line)) >= 0) {
    if (line_ended) ++number;
    line_ended = n > 0 && line[n - 1] == '\n';
    config_line(line, static_cast<std::size_t>(n), number);
  }
  stream_close(in);
}

void free_config() {
  // Walking the table covers each text and weed list that has a row, without a second list to
  // maintain. The row for hamreply resets reply a second time, which has no further effect.
  // Numbers and the derived strings keep their values.
  for (const Keyword& k : kKeywords) {
    if (std::holds_alternative<SettingText Settings::*>(k.target) ||
        std::holds_alternative<OptHdr>(k.target)) {
      text_target(k.target).reset();
    }
    if (auto m = std::get_if<WeedList Settings::*>(&k.target)) (settings.**m).reset();
  }
}

}  // namespace morva
