/*
 * Converts between code points and UTF-8 and finds cuts that keep characters whole. next_utf8 does
 * the checking for all readers here: valid_utf8 and utf8_chars step through the text by the length
 * it reports, and utf8_cut relies on valid_utf8 before it looks for a character start.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "support/support.h"

namespace morva {

void append_utf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

char32_t next_utf8(std::string_view text, std::size_t i, std::size_t& length) {
  constexpr char32_t bad = 0xFFFD;
  // Set before any test, so each failure below consumes one byte and callers' loops always
  // advance. i must be inside text.
  length = 1;
  auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return lead;
  std::size_t n;
  char32_t u;
  char32_t least;  // the smallest code point of that length (no overlong forms)
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, u = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, u = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, u = lead & 0x07u, least = 0x10000;
  } else {
    return bad;
  }
  if (text.size() - i < n) return bad;
  for (std::size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return bad;
    u = (u << 6) | (b & 0x3Fu);
  }
  // E0 80 80 passes the continuation test but gives 0, below 0x800, so it is refused as overlong.
  // Surrogates are refused as well.
  if (u < least || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return bad;
  length = n;
  return u;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    // A genuine U+FFFD in the text takes three bytes; only a length of 1 marks an error.
    if (next_utf8(text, i, n) == 0xFFFD && n == 1) return false;
    i += n;
  }
  return true;
}

std::u32string utf8_chars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n;
    out += next_utf8(text, i, n);
    i += n;
  }
  return out;
}

std::size_t utf8_cut(std::string_view text, std::size_t max) {
  // Invalid text has no character starts to respect and is cut at max bytes. Otherwise text[max]
  // exists, and a continuation byte there means the cut would split a character.
  if (text.size() <= max || !valid_utf8(text)) return std::min(text.size(), max);
  while (max > 0 && (static_cast<unsigned char>(text[max]) & 0xC0) == 0x80) --max;
  return max;
}

}  // namespace morva
