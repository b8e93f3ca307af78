// Test helper for the files of a send, which are stored with CR LF line ends.
#pragma once

#include <string>

// What a text-mode stream stores for text written with "\n".
inline std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
