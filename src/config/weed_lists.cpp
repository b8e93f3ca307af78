// The weed lists: filled from the configuration, the wildcard match (used on
// header names and subjects) that their entries are compared by, and the
// line-by-line weeding of a message's header block.
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "config/config.h"
#include "support/support.h"

namespace morva {

// The first value wins: a list already set is left alone and gives 1. Running out of memory gives
// -1 with the list still unset.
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
    // Exceptions go first because in_list stops at the first entry that matches: "X-* !X-Face" is
    // stored as "!X-Face", "X-*".
    exceptions.insert(exceptions.end(), ordinary.begin(), ordinary.end());
    list = std::move(exceptions);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

namespace {

// Whether c is a member of the set that opens at pattern[i] ('['); end gets
// the position after its closing ']'. A set without its ']' matches nothing.
bool set_matches(std::string_view pattern, std::size_t i, char c, std::size_t& end) {
  std::size_t p = i + 1;
  bool invert = p < pattern.size() && pattern[p] == '^';
  if (invert) p++;
  std::size_t first = p;
  bool member = false;
  for (; p < pattern.size(); p++) {
    // A ']' right after the opening (or after '^') is a member, so "[]a]" matches ']' or 'a'.
    if (pattern[p] == ']' && p > first) break;
    bool range = p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']';
    if (range) {
      // Compared unsigned, so that bytes from 0x80 up sort above ASCII where char is signed.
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
  // A backslash that ends the pattern has nothing to escape and stands for itself.
  if (p == '\\' && i + 1 < pattern.size()) {
    end = i + 2;
    return pattern[i + 1] == c;
  }
  return ignore_case ? ascii_lower(p) == ascii_lower(c) : p == c;
}

}  // namespace

// The whole text must match. Going back to the latest '*' alone is enough. With "aab" and "*ab",
// 'b' fails against the second 'a', so the star takes one character more and "ab" is tried from
// position 1.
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

namespace {

bool has_prefix(std::string_view line, const std::string& entry, bool ignore_case) {
  if (line.size() < entry.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    char a = line[i], b = entry[i];
    if (a != b && (!ignore_case || ascii_lower(a) != ascii_lower(b))) return false;
  }
  return true;
}

bool in_list(std::string_view line, const WeedList& list) {
  if (!list) return false;
  for (const std::string& entry : *list) {
    // Styles other than 2 compare plain prefixes, and style 1 ignores case.
    if (settings.weed_match_style != 2) {
      if (has_prefix(line, entry, settings.weed_match_style == 1)) return true;
    } else if (entry.size() > 1 && entry[0] == '!') {
      if (wild_match(line, std::string_view(entry).substr(1), true)) return false;
    } else if (wild_match(line, entry, true)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool weed_level_ok(int level) {
  if (level == 1) return settings.weedlist1.has_value();
  if (level == 2) return settings.weedlist2.has_value();
  return true;
}

// An unusable level moves until it needs no missing list: weedlevel steps down (2, 1, 0),
// prnweedlevel steps up (1, 2, 3). Levels 0 and 3 need none, so both loops end.
void weed_init() {
  while (!weed_level_ok(settings.weedlevel)) settings.weedlevel = (settings.weedlevel + 3) % 4;
  while (!weed_level_ok(settings.prnweedlevel))
    settings.prnweedlevel = (settings.prnweedlevel + 1) % 4;
  settings.weed_match_style = settings.weedstyle;
  if (settings.weed_match_style != 2) return;
  for (WeedList* list : {&settings.weedlist1, &settings.weedlist2}) {
    if (!*list) continue;
    // wild_match must cover the whole line, so "Received" becomes "Received*" to match by its
    // beginning. Entries already ending in '*' stay as they are, which makes a second call
    // harmless.
    for (std::string& entry : **list) {
      if (entry.empty() || entry.back() != '*') entry += '*';
    }
  }
}

// Without its list a level falls back to the fixed one that decides as an empty list would: 1 to
// 0, 2 to 3.
WeedCursor weed_start(int level) {
  if (level == 1 && !settings.weedlist1) level = 0;
  if (level == 2 && !settings.weedlist2) level = 3;
  WeedCursor cursor;
  cursor.level = level;
  return cursor;
}

// Pieces must come in order with the same cursor, as the decision carries over from one to the
// next. Once it is -1, it stays so.
int weed_line(WeedCursor& weed, std::string_view piece, FilePos position) {
  if (weed.decision < 0) return -1;
  // A piece lying before the end of the last one is no new line; a negative position skips this
  // check.
  weed.line_start = weed.previous_ended_line && (position < 0 || position >= weed.previous_end);
  // Folded lines begin with a space or tab and keep the decision of the header they continue.
  bool header_line = weed.line_start && !piece.empty() && piece[0] != ' ' && piece[0] != '\t';
  if (settings.mmdf && piece.starts_with(settings.soh)) {
    weed.decision = 1;
  } else if (weed.line_start && is_empty_line(piece)) {
    weed.decision = -1;
  } else if (weed.level == 1) {
    if (header_line) weed.decision = in_list(piece, settings.weedlist1) ? 1 : 0;
  } else if (weed.level == 2) {
    if (header_line) weed.decision = in_list(piece, settings.weedlist2) ? 0 : 1;
  } else {
    weed.decision = weed.level == 3 ? 1 : 0;
  }
  // A long line may come in several pieces; without a newline here the next piece keeps this
  // decision and is not looked up in the list.
  weed.previous_ended_line = !piece.empty() && piece.back() == '\n';
  if (position >= 0) weed.previous_end = position + static_cast<FilePos>(piece.size());
  return weed.decision;
}

}  // namespace morva
