// The weed lists: filled from the configuration, and the wildcard match
// (used on header names and subjects) that their entries are compared by.
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "config/config.h"

namespace morva {

int weed_add_list(WeedList& list, const char* value) {
  if (list) return 1;
  try {
    std::string text(value, strnlen(value, 1023));
    std::vector<std::string> exceptions, ordinary;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find(' ', pos);
      if (end == std::string::npos) end = text.size();
      if (end > pos) {
        std::string entry = text.substr(pos, end - pos);
        (entry[0] == '!' ? exceptions : ordinary).push_back(entry);
      }
      pos = end + 1;
    }
    exceptions.insert(exceptions.end(), ordinary.begin(), ordinary.end());
    list = std::move(exceptions);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether c is a member of the set that opens at pattern[i] ('['); end gets
// the position after its closing ']'. A set without its ']' matches nothing.
bool set_matches(std::string_view pattern, std::size_t i, char c, std::size_t& end) {
  std::size_t p = i + 1;
  bool invert = p < pattern.size() && pattern[p] == '^';
  if (invert) p++;
  std::size_t first = p;
  bool member = false;
  for (; p < pattern.size(); p++) {
    if (pattern[p] == ']' && p > first) break;
    bool range = p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']';
    if (range) {
      auto low = static_cast<unsigned char>(pattern[p]);
      auto high = static_cast<unsigned char>(pattern[p + 2]);
      auto code = static_cast<unsigned char>(c);
      member = member || (code >= low && code <= high);
      p += 2;
    } else {
      member = member || pattern[p] == c;
    }
  }
  if (p >= pattern.size()) {
    end = pattern.size();
    return false;
  }
  end = p + 1;
  return member != invert;
}

// Whether the pattern element at pattern[i] (not a '*') matches c; end gets
// the position after the element.
bool element_matches(std::string_view pattern, std::size_t i, char c, bool ignore_case,
                     std::size_t& end) {
  char p = pattern[i];
  if (p == '[') return set_matches(pattern, i, c, end);
  end = i + 1;
  if (p == '?') return true;
  if (p == '\\' && i + 1 < pattern.size()) {
    end = i + 2;
    return pattern[i + 1] == c;
  }
  return ignore_case ? lower(p) == lower(c) : p == c;
}

}  // namespace

bool wild_match(std::string_view text, std::string_view pattern, bool ignore_case) {
  std::size_t t = 0;
  std::size_t p = 0;
  // The last '*' seen: where the pattern goes on after it, and the text
  // position it is tried from next when a later element fails.
  std::size_t star_next = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    std::size_t end = 0;
    if (p < pattern.size() && pattern[p] == '*') {
      star_next = ++p;
      star_text = t;
    } else if (p < pattern.size() && element_matches(pattern, p, text[t], ignore_case, end)) {
      p = end;
      t++;
    } else if (star_next != std::string_view::npos) {
      p = star_next;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

}  // namespace morva
