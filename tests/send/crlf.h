// Test helpers for the files of a send, which are stored with CR LF line
// ends and carry Message-Ids made unique by time and process.
#pragma once

#include <regex>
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

// The text with each Message-Id's time and process left out, "<N.YYYYMMDD
// hhmmss.PID@host>" as "<N@host>", for comparing files whole.
inline std::string plain_ids(const std::string& text) {
  static const std::regex id(R"(<(\d+)\.\d{14}\.\d+@)");
  return std::regex_replace(text, id, "<$1@");
}
