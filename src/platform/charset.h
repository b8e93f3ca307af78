// Message text in its own character set, turned into UTF-8 through the C
// library's iconv.
#pragma once

#include <string>
#include <string_view>

namespace morva {

// The bytes in that character set as UTF-8. A byte that begins no valid
// sequence, and every byte beyond ASCII in an unknown set, becomes U+FFFD.
std::string charset_to_utf8(std::string_view bytes, std::string_view charset);

// Bytes whose character set nobody declared: kept when they are valid UTF-8,
// else read in `fallback` (the setting charset).
std::string undeclared_to_utf8(std::string_view bytes, std::string_view fallback);

// UTF-8 text with its letters in lower case, beyond ASCII too, for searches
// that ignore case.
std::string fold_case(std::string_view utf8);

// Whether the name is one of UTF-8's.
bool is_utf8_charset(std::string_view charset);

}  // namespace morva
