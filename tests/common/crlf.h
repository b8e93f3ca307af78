// Text as a text-mode stream stores it: every "\n" written as CR LF (the
// Internet mode's files, a printer, the mailboxes of the PC form); and the
// Message-Ids of a send, made unique by time and process.
#pragma once

#include <regex>
#include <string>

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
