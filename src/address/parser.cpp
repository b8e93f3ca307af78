// The address list parser: a character-level state machine that finds where
// an element of a list ends and where its address part lies.
#include <algorithm>
#include <cstring>
#include <optional>

#include "address/address.h"
#include "support/support.h"

namespace morva {
namespace {

constexpr std::size_t kUnset = std::string_view::npos;

enum class State {
  idle,
  word_begun,
  in_word,
  gap,
  at_begun,
  after_at,
  comment_begun,
  in_comment,
  comment_closed,
  quote_begun,
  in_quote,
  quote_closed,
  angle_begun,
  in_angle,
  angle_closed,
};

struct Scan {
  State state = State::idle;
  int gaps = 0;   // blank-or-tab runs that ended an item
  int depth = 0;  // parenthesis nesting inside a comment
  bool at = false;
  bool comment_seen = false;         // a comment has been closed
  std::size_t word_start = kUnset;   // first word's first character, while no gap
  std::size_t first_end = kUnset;    // last character before the first gap
  std::size_t quote_open = kUnset;   // the quote that began the current quoted string
  std::size_t quoted_from = kUnset;  // the inside of the last closed quoted string
  std::size_t quoted_to = kUnset;
  std::size_t angle_open = kUnset;
};

// Where an element ends (its last character) and its address part [from, to).
struct Found {
  std::size_t last;
  std::size_t from = kUnset;
  std::size_t to = kUnset;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The state a character finds: begun items are now inside, closed ones and
// gaps are over.
State advanced(State s) {
  switch (s) {
    case State::quote_begun:
      return State::in_quote;
    case State::comment_begun:
      return State::in_comment;
    case State::angle_begun:
      return State::in_angle;
    case State::word_begun:
      return State::in_word;
    case State::at_begun:
      return State::after_at;
    case State::quote_closed:
    case State::comment_closed:
    case State::angle_closed:
    case State::gap:
      return State::idle;
    default:
      return s;
  }
}

// The first word is the address, the element ends where it ends or at last.
Found first_word(const Scan& s, std::size_t last) {
  Found f{last};
  if (s.word_start != kUnset) {
    f.from = s.word_start;
    f.to = s.first_end + 1;
  }
  return f;
}

// After two or more gaps the element is the first word alone; after one it
// runs to last.
Found first_word_after_gaps(const Scan& s, std::size_t last) {
  return first_word(s, s.gaps > 1 ? s.first_end : last);
}

// The rules that end an element in the middle of the text, tested after a
// character changed the state (at position i).
std::optional<Found> ending_rule(const Scan& s, std::size_t i) {
  State st = s.state;
  if ((st == State::word_begun || st == State::at_begun || st == State::after_at) && s.gaps > 1 &&
      (s.at || s.comment_seen))
    return first_word(s, s.first_end);
  if (st == State::quote_begun && s.gaps >= 1) return first_word(s, s.first_end);
  if (st == State::angle_begun && s.at) {
    // "a@b<c@d>": no gap has ended the first word; it ends before the "<".
    Scan ended = s;
    if (ended.first_end == kUnset) ended.first_end = i - 1;
    return first_word(ended, ended.first_end);
  }
  if ((st == State::word_begun || st == State::at_begun || st == State::quote_begun ||
       st == State::comment_begun) &&
      s.quoted_from != kUnset && s.quoted_to > s.quoted_from)
    return Found{s.quoted_to, s.quoted_from, s.quoted_to};
  if (st == State::comment_closed && s.gaps >= 1) return first_word_after_gaps(s, i);
  if (st == State::angle_closed) return Found{i, s.angle_open + 1, i};
  return std::nullopt;
}

// The element ended at the end of the text or at a comma; last is the
// character before that.
Found at_list_end(Scan& s, std::size_t last) {
  switch (s.state) {
    case State::word_begun:
    case State::in_word:
    case State::at_begun:
    case State::after_at:
      if (++s.gaps == 1) s.first_end = last;
      return first_word_after_gaps(s, last);
    case State::idle:
    case State::gap:
      if (s.gaps >= 1) return first_word_after_gaps(s, last);
      return Found{last};
    case State::quote_begun:
    case State::in_quote:
      return Found{last, s.quote_open + 1, last + 1};
    case State::comment_begun:
    case State::in_comment:
      if (s.gaps >= 1) return first_word_after_gaps(s, last);
      return Found{last};
    case State::angle_begun:
    case State::in_angle:
      return Found{last, s.angle_open + 1, last + 1};
    default:
      return Found{last};
  }
}

// Handles the character c at position i outside quotes, comments and angle
// brackets. Returns false for a comma, which ends the element.
bool outside_item(Scan& s, char c, std::size_t i) {
  bool idle = s.state == State::idle;
  switch (c) {
    case '"':
      s.state = State::quote_begun;
      s.quote_open = i;
      return true;
    case '(':
      s.state = State::comment_begun;
      s.depth = 1;
      return true;
    case '<':
      s.state = State::angle_begun;
      s.angle_open = i;
      return true;
    case ',':
      return false;
    case '@':
      s.at = true;
      if (idle) {
        s.state = State::at_begun;
        if (s.gaps == 0) s.word_start = i;
      } else if (s.state == State::in_word) {
        s.state = State::after_at;
      }
      return true;
    default:
      if (is_blank(c)) {
        if (!idle) {
          s.state = State::gap;
          if (++s.gaps == 1) s.first_end = i - 1;
        }
      } else if (idle) {
        s.state = State::word_begun;
        if (s.gaps == 0) s.word_start = i;
      }
      return true;
  }
}

// Reads the element from start (a character that is no comma, blank or tab).
Found scan_element(std::string_view list, std::size_t start) {
  Scan s;
  for (std::size_t i = start; i < list.size(); ++i) {
    char c = list[i];
    State before = s.state;
    s.state = advanced(s.state);
    switch (s.state) {
      case State::in_quote:
        if (c == '"') {
          s.state = State::quote_closed;
          s.quoted_from = s.quote_open + 1;
          s.quoted_to = i;
        }
        break;
      case State::in_comment:
        if (c == '(') {
          ++s.depth;
        } else if (c == ')' && --s.depth == 0) {
          s.state = State::comment_closed;
          s.comment_seen = true;
        }
        break;
      case State::in_angle:
        if (c == '>') s.state = State::angle_closed;
        break;
      default:
        if (!outside_item(s, c, i)) return at_list_end(s, i - 1);
        break;
    }
    if (s.state != before) {
      if (std::optional<Found> f = ending_rule(s, i)) return *f;
    }
  }
  return at_list_end(s, list.size() - 1);
}

std::size_t skip_separators(std::string_view list, std::size_t pos) {
  while (pos < list.size() && (list[pos] == ',' || is_blank(list[pos]))) ++pos;
  return pos;
}

}  // namespace

bool parse_address(std::string_view list, std::size_t pos, AddressElement& element, char* copy,
                   std::size_t copy_size) {
  std::size_t start = skip_separators(list, pos);
  if (start >= list.size()) return false;
  Found f = scan_element(list, start);

  element.start = start;
  element.end = f.last + 1;
  element.next = skip_separators(list, element.end);
  element.address = 0;
  element.address_length = 0;
  std::size_t from = f.from;
  std::size_t to = f.to;
  if (copy != nullptr && copy_size > 0) {
    std::size_t length = element.end - start;
    std::size_t kept = std::min(length, copy_size - 1);
    std::memcpy(copy, list.data() + start, kept);
    copy[kept] = '\0';
    if (kept < length) overrun_report(copy, copy_size, length, "parser.c", __LINE__, "into");
    if (from != kUnset) {
      from -= start;
      to = std::min(to - start, kept);
    }
  }
  if (from != kUnset && to > from) {
    element.address = from;
    element.address_length = to - from;
  }
  return true;
}

}  // namespace morva
