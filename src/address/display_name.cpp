// The name part of an address, as the index shows it.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "address/address.h"

namespace morva {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the name lies in an address: "Name <addr>" gives "Name ", and
// "addr (Name)" gives "Name"; otherwise the whole text. Brackets inside
// double quotes do not count.
std::string_view name_part(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && is_blank(text[end - 1])) end--;
  if (end < 2) return text;
  std::size_t last = end - 1;
  char closer = text[last];
  if (closer != ')' && closer != '>') return text;
  char opener = closer == ')' ? '(' : '<';
  bool quoted = false;
  for (std::size_t i = last; i-- > 0;) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (text[i] == opener && !quoted) {
      if (opener == '(') return text.substr(i + 1, last - i - 1);
      if (i > 0) return text.substr(0, i);
    }
  }
  return text;
}

}  // namespace

void display_name(char* out, int size, std::string_view text) {
  std::string_view name = name_part(text);
  while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '<')) {
    bool quoted = name.back() == '"' && name.size() > 2;
    if (quoted || name.back() == '>') name = name.substr(1, name.size() - 2);
  }
  if (size <= 0) return;
  std::size_t n = std::min(name.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

}  // namespace morva
