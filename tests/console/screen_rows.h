// Expected screen rows for the console tests: blank rows with texts placed at
// columns, in the UTF-8 glyphs the headless dumps use.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/headless.h"

using namespace morva;

namespace screen_rows {

inline std::u32string decode(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t u = len == 1 ? b : (b & (0x7F >> len));
    for (int k = 1; k < len; ++k) u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += u;
    i += static_cast<std::size_t>(len);
  }
  return out;
}

inline std::string encode(const std::u32string& text) {
  std::string out;
  for (char32_t u : text) append_utf8(out, u);
  return out;
}

// A row of `width` blanks (or `fill`) with each text placed at its 1-based column.
inline std::string row(std::vector<std::pair<int, std::string>> pieces, int width = 80,
                       char fill = ' ') {
  std::u32string line(static_cast<std::size_t>(width), static_cast<char32_t>(fill));
  for (const auto& [column, text] : pieces) {
    std::u32string t = decode(text);
    for (std::size_t i = 0; i < t.size() && column - 1 + i < line.size(); ++i)
      line[column - 1 + i] = t[i];
  }
  return encode(line);
}

inline std::vector<std::string> blank_screen(int rows = 25, int width = 80) {
  return std::vector<std::string>(static_cast<std::size_t>(rows), row({}, width));
}

}  // namespace screen_rows
