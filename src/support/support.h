// Support: the bounded string operations and the small scanners that every
// other folder uses. Nothing here opens a box or reads a setting: the overrun
// report reaches the screen through a hook that the console installs.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <source_location>  // for callers that name a place of their own
#include <string>
#include <string_view>

namespace morva {

// ---------------------------------------------------------------------------
// ASCII
//
// Letters, digits and white space as the C locale has them, whatever locale
// is in force: headers, keywords, key letters and file names compare the
// same for every user.
// ---------------------------------------------------------------------------

constexpr bool ascii_is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ascii_is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool ascii_is_letter(char c) { return ascii_is_upper(c) || ascii_is_lower(c); }
constexpr bool ascii_is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_is_alnum(char c) { return ascii_is_letter(c) || ascii_is_digit(c); }
constexpr bool ascii_is_xdigit(char c) {
  return ascii_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool ascii_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char ascii_lower(char c) {
  return ascii_is_upper(c) ? static_cast<char>(c + 'a' - 'A') : c;
}
constexpr char ascii_upper(char c) {
  return ascii_is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether a and b are the same text, letters in either case.
constexpr bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Whether text begins with prefix, letters in either case. Equal bytes are
// the common case in mail (headers are mostly written as named), so case is
// looked at only where the bytes differ.
constexpr bool starts_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != prefix[i] && ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Bounded strings
//
// Every write into a fixed-size text buffer goes through these. size is the
// buffer's size in bytes, the terminating NUL included; bufname is the buffer's
// name as the caller knows it. A text that does not fit is cut (always
// terminated) and the overrun is reported with the caller's file and line,
// which the defaulted last argument supplies; the program then carries on.
// The join operations take a list whose first string is always used and which
// ends at the first null or empty string after it.
// ---------------------------------------------------------------------------

using TextList = std::initializer_list<const char*>;

// The place of a call, filled in at the call site by the default argument.
struct CallSite {
  const char* file;
  int line;
};

char* bounded_copy(char* dst, std::size_t size, const char* bufname, const char* src,
                   CallSite where = {__builtin_FILE(), __builtin_LINE()});
char* bounded_cat(char* dst, std::size_t size, const char* bufname, const char* src,
                  CallSite where = {__builtin_FILE(), __builtin_LINE()});
char* bounded_join(char* dst, std::size_t size, const char* bufname, TextList list,
                   CallSite where = {__builtin_FILE(), __builtin_LINE()});
char* bounded_cat_list(char* dst, std::size_t size, const char* bufname, TextList list,
                       CallSite where = {__builtin_FILE(), __builtin_LINE()});

// Copies at most n characters of src into dst (room for n + 1 bytes), fills
// the rest up to dst[n] with NUL. A wanted cut: no report.
char* copy_n(char* dst, const char* src, std::size_t n);

// The warning for an overrun: its three lines (module, line and buffer name;
// the sizes; dst's text at that moment) handed to the overrun box, which
// sounds the warning and shows the "*** BUFFER OVERRUN ***" box.
void overrun_report(const char* dst, std::size_t size, std::size_t length, const char* module,
                    int line, const char* bufname);
// The overrun box, installed by the console (install_console_hooks); without
// one an overrun is only cut.
using OverrunBox = void (*)(const char* const lines[3]);
void set_overrun_box(OverrunBox box);

// Scanners over a text and a set of characters given as a text.
// Just after the last character not in set (s itself when there is none).
const char* trim_end_set(const char* s, const char* set);
char* trim_end_set(char* s, const char* set);
// Just after the last character in set (s itself when there is none).
const char* after_last_of(const char* s, const char* set);
char* after_last_of(char* s, const char* set);
// The first character not in set (the terminating NUL at the latest).
const char* skip_set(const char* s, const char* set);
char* skip_set(char* s, const char* set);
// The first character in set, or the terminating NUL.
const char* find_first_of_set(const char* s, const char* set);
char* find_first_of_set(char* s, const char* set);
// The first place pattern occurs in s, ASCII letters compared without case;
// null when it does not occur. An empty pattern matches at s.
const char* find_nocase(const char* s, const char* pattern);
char* find_nocase(char* s, const char* pattern);

// A parameter value ("=value" when need_equals, quoted or up to white space)
// into out (size bytes). Returns the number of characters stored, or -1 when
// need_equals is set and no '=' comes first.
int get_param_value(char* out, std::size_t size, const char* s, bool need_equals);

// Line ends of a line of len bytes read with its line end (the line may hold
// NUL bytes). cut_line_end cuts at the first CR, then at the first LF, stores
// the new length in len and returns the last character cut away ('\n', '\r'
// or 0). line_complete returns '\n' when the line ends with LF, else 0.
int cut_line_end(char* s, int& len);
int line_complete(const char* s, int len);
// Whether a piece read with its line end is an empty line: "\n", or "\r\n"
// as a binary read gives it.
inline bool is_empty_line(std::string_view piece) { return piece == "\n" || piece == "\r\n"; }
// s without its leading blanks and tabs.
constexpr std::string_view skip_blanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------

// Appends the UTF-8 bytes of a code point.
void append_utf8(std::string& out, char32_t u);
// The character at text[i] and the number of bytes it takes (at least 1); an
// invalid or cut sequence is U+FFFD for its first byte.
char32_t next_utf8(std::string_view text, std::size_t i, std::size_t& length);
// Whether the bytes are valid UTF-8 (plain ASCII is).
bool valid_utf8(std::string_view text);
// The characters of UTF-8 text.
std::u32string utf8_chars(std::string_view text);
// The largest length up to max that does not cut a character of valid UTF-8
// text in two.
std::size_t utf8_cut(std::string_view text, std::size_t max);

}  // namespace morva
