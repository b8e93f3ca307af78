// Text as a text-mode stream stores it: every "\n" written as CR LF (the
// Internet mode's files, a printer, the mailboxes of the PC form).
#pragma once

#include <string>

inline std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
