// Small comparisons on header texts shared by the mailbox files. Texts are
// counted (they may hold NUL bytes); letters compare without regard to case in
// ASCII only, as the C locale has it.
#pragma once

#include <string_view>

namespace mailbox_text {

inline int ascii_lower(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

// Compares the start of text with name over the name's length; a text that
// ends early compares less.
inline int compare_nocase(std::string_view text, std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i >= text.size()) return -1;
    int a = ascii_lower(text[i]);
    int b = ascii_lower(name[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

inline bool starts_nocase(std::string_view text, std::string_view prefix) {
  return compare_nocase(text, prefix) == 0;
}

inline std::string_view skip_blanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace mailbox_text
