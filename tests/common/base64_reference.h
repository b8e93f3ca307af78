// A plain base64 encoder written from the definition, for checking decoders
// against: tests, fuzz targets and benchmarks make their encoded text with it.
#pragma once

#include <cstddef>
#include <string>

// The digits of bytes, padded with "=" to whole groups of four.
inline std::string base64_digits(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    std::size_t chars = bytes.size() - i >= 3 ? 4 : bytes.size() - i + 1;
    for (std::size_t k = 0; k < 4; ++k) text += k < chars ? digits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

// The digits in lines of at most per_line characters, each ending in a line feed.
inline std::string base64_lines(const std::string& bytes, std::size_t per_line = 76) {
  std::string digits = base64_digits(bytes), text;
  text.reserve(digits.size() + digits.size() / per_line + 1);
  for (std::size_t i = 0; i < digits.size(); i += per_line)
    text += digits.substr(i, per_line) + "\n";
  return text;
}
