/*
 * Writes text into fixed-size character buffers without passing their end, and scans strings for
 * sets of characters, parameter values and line ends. The bounded functions cut what does not fit,
 * end the result with a NUL unless the size is 0, and hand the full length and the call site to
 * overrun_report. That function shows a box only when one was set through set_overrun_box and the
 * current OverrunLimit still allows it; the box, limit and count are shared by the whole program.
 * In the scanning half the const versions do the work and the others forward to them.
 */
#include <cstdio>
#include <cstring>

#include "support/support.h"

namespace morva {

namespace {

// The caller's source file without its directories, as the report names it.
const char* module_name(const CallSite& where) {
  const char* path = where.file;
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void report_at(const char* dst, std::size_t size, std::size_t length, const char* bufname,
               const CallSite& where) {
  overrun_report(dst, size, length, module_name(where), where.line, bufname);
}

// How many strings of the list are used: the first always, then up to the
// first null or empty string.
std::size_t used_count(TextList list) {
  std::size_t n = 0;
  for (const char* s : list) {
    // {"a", "", "b"} counts as one string, so a caller can end its list early with a null. An
    // empty or null first string is still counted.
    if (n > 0 && (s == nullptr || *s == '\0')) break;
    ++n;
  }
  return n;
}

// Only the first string used can be null; it is read as empty.
const char* list_item(TextList list, std::size_t i) {
  const char* s = list.begin()[i];
  return s ? s : "";
}

std::size_t list_length(TextList list, std::size_t from, std::size_t count) {
  std::size_t total = 0;
  for (std::size_t i = from; i < count; ++i) total += std::strlen(list_item(list, i));
  return total;
}

struct JoinResult {
  bool fits;
  std::size_t total;  // length of the whole concatenation
};

// Joins the list into room bytes at dst (room >= 1), cutting and terminating.
JoinResult join_into(char* dst, std::size_t room, TextList list) {
  // dst and room move on together, and room stays at least 1, so there is always a place for the
  // NUL. With room 6, {"Hello", "!"} leaves room 1 after the first string; the second does not
  // fit, and the result is "Hello" with total 6.
  std::size_t count = used_count(list);
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char* s = list_item(list, i);
    std::size_t f = std::strlen(s);
    total += f;
    if (f >= room) {
      std::memmove(dst, s, room - 1);
      dst[room - 1] = '\0';
      // The strings not copied are still measured, because the report gives the length that was
      // wanted.
      return {false, total + list_length(list, i + 1, count)};
    }
    std::memmove(dst, s, f);
    dst += f;
    room -= f;
  }
  *dst = '\0';
  return {true, total};
}

// strchr also finds the terminator of set, so without the first test a NUL would count as a member
// and skip_set would run past the end of its string.
bool in_set(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

OverrunBox g_overrun_box = nullptr;
int g_overruns_allowed = -1;  // reports the innermost OverrunLimit allows; -1: no limit
int g_overrun_count = 0;      // overruns in that limit's time

}  // namespace

void set_overrun_box(OverrunBox box) { g_overrun_box = box; }

// The outer limit and count are kept in the object, so limits nest and must end in the reverse
// order of their start.
OverrunLimit::OverrunLimit(int allowed)
    : outer_allowed_(g_overruns_allowed), outer_count_(g_overrun_count) {
  g_overruns_allowed = allowed;
  g_overrun_count = 0;
}

OverrunLimit::~OverrunLimit() {
  g_overruns_allowed = outer_allowed_;
  // Overruns counted under the inner limit are not added to the outer one.
  g_overrun_count = outer_count_;
}

int OverrunLimit::overruns() const { return g_overrun_count; }

char* bounded_copy(char* dst, std::size_t size, const char* bufname, const char* src,
                   CallSite where) {
  std::size_t n = std::strlen(src);
  // A length equal to size is already too long, as the NUL needs a byte.
  if (n >= size) {
    report_at(dst, size, n, bufname, where);
    if (size == 0) return dst;
    n = size - 1;
  }
  std::memmove(dst, src, n);
  dst[n] = '\0';
  return dst;
}

char* bounded_cat(char* dst, std::size_t size, const char* bufname, const char* src,
                  CallSite where) {
  // strnlen: a destination that lost its terminator is never read past its size.
  std::size_t a = strnlen(dst, size);
  std::size_t b = std::strlen(src);
  std::size_t c = a + b;
  if (c < size) {
    std::memmove(dst + a, src, b);
  } else {
    // Reported before the append, so the box shows the text dst held until then.
    report_at(dst, size, c, bufname, where);
    if (size == 0) return dst;
    c = size - 1;
    // With size 8, "abcd" and "efghij" give "abcdefg": three characters fit before the NUL. When
    // dst has no terminator, a equals size and nothing is appended; only its last byte becomes the
    // NUL.
    if (a < size) std::memmove(dst + a, src, size - a - 1);
  }
  dst[c] = '\0';
  return dst;
}

char* bounded_join(char* dst, std::size_t size, const char* bufname, TextList list,
                   CallSite where) {
  // join_into needs at least one byte of room, so size 0 is only measured and reported.
  if (size == 0) {
    report_at(dst, size, list_length(list, 0, used_count(list)), bufname, where);
    return dst;
  }
  JoinResult r = join_into(dst, size, list);
  if (!r.fits) report_at(dst, size, r.total, bufname, where);
  return dst;
}

char* bounded_cat_list(char* dst, std::size_t size, const char* bufname, TextList list,
                       CallSite where) {
  std::size_t b = strnlen(dst, size);
  if (b < size) {
    JoinResult r = join_into(dst + b, size - b, list);
    if (!r.fits) report_at(dst, size, b + r.total, bufname, where);
    return dst;
  }
  // No terminator was found within size, so there is no end to append at; the text is cut by one
  // byte to end it.
  report_at(dst, size, b + list_length(list, 0, used_count(list)), bufname, where);
  if (size > 0) dst[size - 1] = '\0';
  return dst;
}

// Writes exactly n + 1 bytes, so dst must have that many: "ab" with n 4 becomes the two letters
// and three NULs.
char* copy_n(char* dst, const char* src, std::size_t n) {
  std::size_t f = strnlen(src, n);
  std::memmove(dst, src, f);
  std::memset(dst + f, '\0', n + 1 - f);
  return dst;
}

void overrun_report(const char* dst, std::size_t size, std::size_t length, const char* module,
                    int line, const char* bufname) {
  // Counting happens only under a limit, and goes on after the reports stop; a limit of 0
  // therefore counts silently, for overruns() to tell.
  if (g_overruns_allowed >= 0 && ++g_overrun_count > g_overruns_allowed) return;
  if (!g_overrun_box) return;
  char lines[3][128];
  std::snprintf(lines[0], sizeof lines[0], "File %.12s, line %d, buffer \"%.16s\"", module, line,
                bufname);
  std::snprintf(lines[1], sizeof lines[1], "Buffer size %zu, source string length %zu", size,
                length);
  // dst may lack a terminator, so the length is bounded by its size, and by 72 to keep the line
  // short.
  int shown = static_cast<int>(strnlen(dst, size < 72 ? size : 72));
  std::snprintf(lines[2], sizeof lines[2], "\"%.*s\"", shown, dst);

  const char* const shown_lines[3] = {lines[0], lines[1], lines[2]};
  g_overrun_box(shown_lines);
}

// Changes nothing: the result points just after the last character outside set, where the caller
// may cut. It is s itself when every character is in set.
const char* trim_end_set(const char* s, const char* set) {
  const char* end = s;
  for (const char* p = s; *p; ++p) {
    if (!in_set(*p, set)) end = p + 1;
  }
  return end;
}

char* trim_end_set(char* s, const char* set) {
  return const_cast<char*>(trim_end_set(static_cast<const char*>(s), set));
}

const char* after_last_of(const char* s, const char* set) {
  const char* after = s;
  for (const char* p = s; *p; ++p) {
    if (in_set(*p, set)) after = p + 1;
  }
  return after;
}

char* after_last_of(char* s, const char* set) {
  return const_cast<char*>(after_last_of(static_cast<const char*>(s), set));
}

const char* skip_set(const char* s, const char* set) {
  while (in_set(*s, set)) ++s;
  return s;
}

char* skip_set(char* s, const char* set) {
  return const_cast<char*>(skip_set(static_cast<const char*>(s), set));
}

// Without a match the result is the terminating NUL, not null.
const char* find_first_of_set(const char* s, const char* set) {
  while (*s && !in_set(*s, set)) ++s;
  return s;
}

char* find_first_of_set(char* s, const char* set) {
  return const_cast<char*>(find_first_of_set(static_cast<const char*>(s), set));
}

const char* find_nocase(const char* s, const char* pattern) {
  std::size_t ls = std::strlen(s);
  std::size_t lp = std::strlen(pattern);
  // Keeps ls - lp below from wrapping around. An empty pattern matches at s.
  if (lp > ls) return nullptr;
  for (std::size_t i = 0; i <= ls - lp; ++i) {
    std::size_t k = 0;
    while (k < lp && ascii_lower(s[i + k]) == ascii_lower(pattern[k])) ++k;
    if (k == lp) return s + i;
  }
  return nullptr;
}

char* find_nocase(char* s, const char* pattern) {
  return const_cast<char*>(find_nocase(static_cast<const char*>(s), pattern));
}

// Returns the length stored, or -1 when a required '=' is missing. The text = "a b" c gives a b
// and 3; an unclosed quote runs to the end of the string, and a value too long for out is cut
// without a report.
int get_param_value(char* out, std::size_t size, const char* s, bool need_equals) {
  if (size > 0) out[0] = '\0';
  s = skip_set(s, " \t");
  if (need_equals) {
    if (*s != '=') return -1;
    s = skip_set(s + 1, " \t");
  }
  const char* start = s;
  const char* end;
  if (*s == '"') {
    start = s + 1;
    end = start;
    while (*end && *end != '"') ++end;
  } else {
    end = start;
    while (*end && !ascii_is_space(*end)) ++end;
  }
  if (size == 0) return 0;
  std::size_t n = static_cast<std::size_t>(end - start);
  if (n > size - 1) n = size - 1;
  std::memmove(out, start, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

int cut_line_end(char* s, int& len) {
  int cut = 0;
  const void* cr = std::memchr(s, '\r', static_cast<std::size_t>(len));
  if (cr) {
    len = static_cast<int>(static_cast<const char*>(cr) - s);
    cut = '\r';
  }
  // Searches only what the CR cut left: "ab\r\n" is cut at the CR and returns '\r', while
  // "ab\ncd\r" is cut again at the line feed and returns '\n'.
  const void* lf = std::memchr(s, '\n', static_cast<std::size_t>(len));
  if (lf) {
    len = static_cast<int>(static_cast<const char*>(lf) - s);
    cut = '\n';
  }
  // Written even when no line end was found, so s needs room for len + 1 bytes.
  s[len] = '\0';
  return cut;
}

// To be asked before cut_line_end, which removes the line feed this looks for.
int line_complete(const char* s, int len) { return (len > 0 && s[len - 1] == '\n') ? '\n' : 0; }

}  // namespace morva
