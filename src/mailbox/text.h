// Small comparisons on header texts shared by the mailbox files. Texts are
// counted (they may hold NUL bytes); letters compare without regard to case in
// ASCII only, as the C locale has it.
#pragma once

#include <string_view>

namespace morva {

namespace mailbox_text {

constexpr int ascii_lower(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

// Whether text begins with prefix. Equal bytes are the common case in mail
// (headers are mostly written as named), so case is looked at only where the
// bytes differ.
inline bool starts_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != prefix[i] && ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

inline std::string_view skip_blanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace mailbox_text

}  // namespace morva
