// Date header values as written by many mail programs: the standard form, the
// C library's text form, slash dates, twelve-hour clocks, zone names and the
// damaged years of the year-2000 change. The value is read in place as tokens
// between blanks; nothing is allocated.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "dates/calendar.h"
#include "dates/dates.h"
#include "support/support.h"

namespace morva {

namespace {

constexpr std::size_t MAX_DATE_TEXT = 80;

struct ZoneName {
  std::string_view name;
  int minutes;  // east of UTC
};

constexpr ZoneName zone_table[] = {
    {"UT", 0},     {"GMT", 0},    {"EST", -300},     {"EDT", -240},     {"CST", -360},
    {"CDT", -300}, {"MST", -420}, {"MDT", -360},     {"PST", -480},     {"PDT", -420},
    {"Z", 0},      {"BST", 60},   {"UTC", 0},        {"UCT", 0},        {"WET", 0},
    {"WEST", 60},  {"CET", 60},   {"CEST", 120},     {"MET", 60},       {"MES", 120},
    {"EET", 120},  {"EEST", 180}, {"Eastern", -300}, {"Central", -360}, {"Pacific", -480},
};

// The first three bytes of a text, letters in lower case, as one number: two
// texts begin with the same three letters in either case when these agree.
constexpr std::uint32_t key3(const char* s) {
  auto byte = [s](int i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(ascii_lower(s[i])));
  };
  return byte(0) << 16 | byte(1) << 8 | byte(2);
}

template <std::size_t N>
constexpr std::array<std::uint32_t, N> keys3(const char* const (&names)[N]) {
  std::array<std::uint32_t, N> keys{};
  for (std::size_t i = 0; i < N; ++i) keys[i] = key3(names[i]);
  return keys;
}

constexpr auto day_keys = keys3(day_names);
constexpr auto month_keys = keys3(month_names);

// The index of the name whose three letters begin the token, or -1.
template <std::size_t N>
int find_name3(std::string_view token, const std::array<std::uint32_t, N>& keys) {
  if (token.size() < 3) return -1;
  std::uint32_t key = key3(token.data());
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// Reads a run of at most max_digits digits (any number when 0) at pos.
// Returns the number of digits read; value is held below a bound far beyond
// any valid field.
int read_digits(std::string_view s, std::size_t& pos, std::size_t max_digits, int& value) {
  std::size_t start = pos;
  std::size_t end = max_digits == 0 ? s.size() : std::min(s.size(), pos + max_digits);
  value = 0;
  while (pos < end && ascii_is_digit(s[pos])) {
    if (value < 100000000) value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  return static_cast<int>(pos - start);
}

// The digit count of a token made of digits only, else 0.
int plain_number(std::string_view token, int& value) {
  std::size_t pos = 0;
  int digits = read_digits(token, pos, 0, value);
  return pos == token.size() ? digits : 0;
}

// Three numbers of at most w0, w1, w2 digits between slashes, nothing after.
bool read_slashed(std::string_view token, const std::size_t (&widths)[3], int (&v)[3]) {
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (pos >= token.size() || token[pos++] != '/')) return false;
    if (read_digits(token, pos, widths[i], v[i]) == 0) return false;
  }
  return pos == token.size();
}

bool is_time_separator(std::string_view s, std::size_t pos) {
  return pos < s.size() && (s[pos] == ':' || s[pos] == '.');
}

int two_digit_year(int v) { return v < 70 ? 2000 + v : 1900 + v; }

class DateParser {
 public:
  void take(std::string_view token, int number) {
    if (comment(token)) return;
    if (number == 0 && !ascii_is_digit(token[0]) && find_name3(token, day_keys) >= 0) {
      // A day name is recognised and passed over: the date alone decides.
      std::size_t comma = token.find(',');
      if (comma != std::string_view::npos && comma + 1 < token.size()) {
        take_fields(token.substr(comma + 1), 1);
      }
      return;
    }
    take_fields(token, number);
  }

  bool valid() const { return day >= 0 && month >= 0 && year >= 0 && (time_found || unknown == 0); }

  std::int64_t seconds() const {
    std::int64_t days = days_to_month(year, month + 1) + day - 1;
    std::int64_t t = days * 86400 + hour * 3600 + minute * 60 + second - zone * 60;
    // A real date one or two seconds before 1970 must not read as a sentinel.
    return t == DATE_NONE || t == DATE_INVALID ? DATE_INVALID - 1 : t;
  }

  int zone = 0;

 private:
  bool comment(std::string_view token) {
    if (!in_comment && token[0] != '(') return false;
    in_comment = token.back() != ')';
    return true;
  }

  void take_fields(std::string_view token, int number) {
    if (ascii_is_digit(token[0]) ? number_field(token, number) : month_name(token)) return;
    if (time_found && !zone_found) {
      after_time(token);
    } else if (!(time_found && zone_found && zone_word(token))) {
      ++unknown;
    }
  }

  // A token that begins with a digit: a slash date (only as the first
  // token), then the day, the year and the time, each taken once.
  bool number_field(std::string_view token, int number) {
    return (number == 0 && slash_date(token)) || day_of_month(token) || year_number(token) ||
           time_of_day(token);
  }

  bool slash_date(std::string_view token) {
    if (!ascii_is_digit(token[0]) || token.find('/') == std::string_view::npos) return false;
    int v[3];
    int m, d, y;
    if (read_slashed(token, {2, 2, 4}, v)) {
      m = v[0], d = v[1], y = v[2];
    } else if (read_slashed(token, {4, 2, 2}, v) && v[0] >= 1970) {
      y = v[0], m = v[1], d = v[2];
    } else {
      return false;
    }
    if (m >= 13 && m <= 31 && d >= 1 && d <= 12) std::swap(m, d);
    if (m < 1 || m > 12 || d < 1 || d > 31 || (y >= 100 && y < 1970)) return false;
    month = m - 1;
    day = d;
    year = y < 100 ? two_digit_year(y) : y;
    return true;
  }

  bool day_of_month(std::string_view token) {
    if (day >= 0 || !ascii_is_digit(token[0])) return false;
    int v;
    if (plain_number(token, v) > 0) {
      day = v;
      return true;
    }
    // "Dec 25, 2000": what follows the comma is not looked at.
    std::size_t comma = token.find(',');
    if (month >= 0 && comma != std::string_view::npos &&
        plain_number(token.substr(0, comma), v) > 0 && v >= 1 && v <= 31) {
      day = v;
      return true;
    }
    return false;
  }

  bool month_name(std::string_view token) {
    if (month >= 0 || ascii_is_digit(token[0])) return false;
    month = find_name3(token, month_keys);
    return month >= 0;
  }

  bool year_number(std::string_view token) {
    if (year >= 0 || !ascii_is_digit(token[0])) return false;
    // "19:0" is how one broken program wrote 2000.
    if (token.size() == 4 && token.substr(0, 3) == "19:" && ascii_is_digit(token[3])) {
      year = 2000 + (token[3] - '0');
      return true;
    }
    int v;
    int digits = plain_number(token, v);
    if (digits == 2) {
      year = two_digit_year(v);
    } else if (digits == 3 && v >= 100 && v <= 199) {
      year = 1900 + v;
    } else if (digits == 4 && v >= 1970) {
      year = v;
    } else if (digits == 4 && v >= 70 && v <= 199) {
      year = 1900 + v;
    } else if (digits == 5 && v >= 19100) {
      year = v - 17100;  // "19100" for 2000
    }
    return year >= 0;
  }

  // hh:mm or hh:mm:ss, with ':' or '.' between; anything after the minutes
  // that is not a separator and seconds is ignored.
  bool time_of_day(std::string_view token) {
    if (time_found || !ascii_is_digit(token[0])) return false;
    std::size_t pos = 0;
    int h, m, s = 0;
    read_digits(token, pos, 2, h);
    if (!is_time_separator(token, pos)) return false;
    ++pos;
    if (read_digits(token, pos, 2, m) == 0) return false;
    if (is_time_separator(token, pos) && pos + 1 < token.size() && ascii_is_digit(token[pos + 1])) {
      ++pos;
      read_digits(token, pos, 2, s);
      if (pos != token.size()) return false;
    }
    bool leap_second = s == 60 && h == 23 && m == 59;
    if (h >= 24 || m >= 60 || (s >= 60 && !leap_second)) return false;
    hour = h, minute = m, second = s;
    time_found = true;
    return true;
  }

  // Between the time and the zone: am/pm, a numeric zone or a zone name;
  // anything else here is passed over without counting.
  void after_time(std::string_view token) {
    bool afternoon = equals_nocase(token, "pm") || equals_nocase(token, "p.m.");
    bool morning = equals_nocase(token, "am") || equals_nocase(token, "a.m.");
    if (hour <= 12 && (afternoon || morning)) {
      // 12 am is midnight, 12 pm noon.
      if (hour == 12) hour = 0;
      if (afternoon) hour += 12;
    } else if (token[0] == '+' || token[0] == '-') {
      numeric_zone(token);
    } else if (!ascii_is_digit(token[0])) {
      named_zone(token);
    }
  }

  void numeric_zone(std::string_view token) {
    int hhmm;
    if (token.size() != 5 || plain_number(token.substr(1), hhmm) != 4) return;
    if (hhmm >= 2400 || hhmm % 100 >= 60) return;
    int minutes = hhmm / 100 * 60 + hhmm % 100;
    set_zone(token[0] == '-' ? -minutes : minutes);
  }

  void named_zone(std::string_view token) {
    for (const ZoneName& entry : zone_table) {
      if (equals_nocase(token, entry.name)) {
        set_zone(entry.minutes);
        return;
      }
    }
  }

  void set_zone(int minutes) {
    zone = minutes;
    zone_found = true;
  }

  // Words that may follow a zone name, as in "Eastern Daylight Time".
  bool zone_word(std::string_view token) {
    if (equals_nocase(token, "Daylight") || equals_nocase(token, "DST")) {
      zone += 60;
      return true;
    }
    return equals_nocase(token, "Standard") || equals_nocase(token, "Time");
  }

  int day = -1, month = -1, year = -1;
  int hour = 0, minute = 0, second = 0;
  bool time_found = false;
  bool zone_found = false;
  int unknown = 0;
  bool in_comment = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::int64_t parse_date(std::string_view value, int& zone) {
  value = value.substr(0, MAX_DATE_TEXT);
  DateParser parser;
  int number = 0;
  const char* p = value.data();
  const char* end = p + value.size();
  while (p < end) {
    if (is_blank(*p)) {
      ++p;
      continue;
    }
    const char* start = p;
    while (p < end && !is_blank(*p)) ++p;
    parser.take(std::string_view(start, static_cast<std::size_t>(p - start)), number++);
  }
  if (!parser.valid()) {
    zone = 0;
    return DATE_INVALID;
  }
  zone = parser.zone;
  return parser.seconds();
}

}  // namespace morva
