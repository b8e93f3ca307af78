// The user's time zone: the POSIX TZ form read from GTZ or TZ, the daylight
// test and the local-time conversion every date text uses.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dates/calendar.h"
#include "dates/dates.h"
#include "platform/system.h"
#include "support/support.h"

namespace morva {

DateState date_state;

void reset_date_state() { date_state = DateState{}; }

namespace {

constexpr std::int32_t HOUR = 3600;
constexpr std::int32_t DAY = 86400;

// A TZ value as parsed, before it is turned into zone types.
struct ParsedZone {
  char standard_name[TZ_NAME_MAX + 1] = "";
  char daylight_name[TZ_NAME_MAX + 1] = "";
  std::int32_t standard_offset = 0;  // add to local time to get UTC
  std::int32_t daylight_offset = 0;
  bool has_daylight = false;
  TzRule start_rule;
  TzRule end_rule;
};

// Reads digits into value (held below a bound well past any valid field).
bool read_number(const char*& p, int& value) {
  if (!ascii_is_digit(*p)) return false;
  value = 0;
  while (ascii_is_digit(*p)) {
    if (value < 100000) value = value * 10 + (*p - '0');
    ++p;
  }
  return true;
}

bool read_bounded(const char*& p, int low, int high, int& value) {
  return read_number(p, value) && value >= low && value <= high;
}

// A zone abbreviation: up to the first digit, sign, ',', ';' or the end, or
// the quoted form "<...>" that names such as "+03" need.
bool read_name(const char*& p, char (&name)[TZ_NAME_MAX + 1]) {
  const char* start = p;
  const char* end;
  if (*p == '<') {
    start = ++p;
    while (ascii_is_alnum(*p) || *p == '+' || *p == '-') {
      ++p;
    }
    if (*p != '>') return false;
    end = p++;
  } else {
    while (*p && !ascii_is_digit(*p) && !std::strchr("+-,;", *p)) ++p;
    end = p;
  }
  if (end - start > TZ_NAME_MAX) return false;
  std::memcpy(name, start, static_cast<std::size_t>(end - start));
  name[end - start] = '\0';
  return true;
}

// hh[:mm[:ss]] as seconds.
bool read_clock(const char*& p, std::int32_t& seconds) {
  int hours = 0, minutes = 0, secs = 0;
  if (!read_bounded(p, 0, 24, hours)) return false;
  if (*p == ':' && !read_bounded(++p, 0, 59, minutes)) return false;
  if (*p == ':' && !read_bounded(++p, 0, 59, secs)) return false;
  seconds = hours * HOUR + minutes * 60 + secs;
  return true;
}

// An offset: the time to add to local time to get UTC ("-" for east).
bool read_offset(const char*& p, std::int32_t& seconds) {
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!read_clock(p, seconds)) return false;
  if (negative) seconds = -seconds;
  return true;
}

bool read_rule(const char*& p, TzRule& rule) {
  rule = TzRule{};
  if (*p == 'J') {
    rule.kind = RULE_JULIAN;
    if (!read_bounded(++p, 1, 365, rule.day)) return false;
  } else if (*p == 'M') {
    rule.kind = RULE_MONTH_WEEK;
    if (!read_bounded(++p, 1, 12, rule.month) || *p != '.') return false;
    if (!read_bounded(++p, 1, 5, rule.week) || *p != '.') return false;
    if (!read_bounded(++p, 0, 6, rule.day)) return false;
  } else {
    rule.kind = RULE_DAY_OF_YEAR;
    if (!read_bounded(p, 0, 365, rule.day)) return false;
  }
  return *p != '/' || read_clock(++p, rule.time);
}

bool parse_zone(const char* p, ParsedZone& zone) {
  if (!read_name(p, zone.standard_name) || *p == '\0') return false;
  if (!read_offset(p, zone.standard_offset)) return false;
  if (*p == '\0') return true;

  if (!read_name(p, zone.daylight_name)) return false;
  zone.daylight_offset = zone.standard_offset - HOUR;
  if (*p != '\0' && *p != ',' && *p != ';' && !read_offset(p, zone.daylight_offset)) return false;
  // There is no built-in rule: a daylight zone must say when it applies.
  if (*p != ',' && *p != ';') return false;
  if (!read_rule(++p, zone.start_rule) || *p != ',') return false;
  if (!read_rule(++p, zone.end_rule) || *p != '\0') return false;
  zone.has_daylight = true;
  return true;
}

// Seconds from the start of the year (local time) to the instant a rule names.
std::int64_t rule_seconds(const TzRule& rule, std::int64_t year) {
  std::int64_t day = rule.day;
  if (rule.kind == RULE_JULIAN) {
    day = rule.day - 1 + (is_leap_year(year) && rule.day >= 60 ? 1 : 0);
  } else if (rule.kind == RULE_MONTH_WEEK) {
    std::int64_t first = days_to_month(year, rule.month);
    int mday = (rule.day - weekday_of(first) + 7) % 7;  // zero-based, first match
    int length = month_length(year, rule.month);
    for (int week = 1; week < rule.week && mday + 7 < length; ++week) mday += 7;
    day = first - days_to_month(year, 1) + mday;
  }
  return day * DAY + rule.time;
}

// Whether an instant, given as seconds of local standard time from the start
// of its year, lies in daylight time. A period that starts later in the year
// than it ends spans the new year (southern hemisphere).
bool in_daylight(std::int64_t standard_seconds, std::int64_t year) {
  if (!date_state.daylight) return false;
  std::int64_t start = rule_seconds(date_state.start_rule, year) + date_state.standard_offset;
  std::int64_t end = rule_seconds(date_state.end_rule, year) + date_state.daylight_offset;
  std::int64_t instant = standard_seconds + date_state.standard_offset;
  if (start <= end) return start <= instant && instant < end;
  return instant >= start || instant < end;
}

void set_name(char (&slot)[TZ_NAME_MAX + 1], const char* name) {
  std::snprintf(slot, sizeof slot, "%.5s", name);
}

// The store holds the standard name, a terminator, the daylight name and a
// terminator (names are at most five characters).
void store_names(const char* standard, const char* daylight) {
  std::size_t length = std::strlen(standard);
  std::memcpy(date_state.name_store, standard, length + 1);
  std::memcpy(date_state.name_store + length + 1, daylight, std::strlen(daylight) + 1);
}

// The fallback and the empty value: UTC under the name "GMT".
void use_universal_time() {
  store_names("GMT", "");
  date_state.zone_types[0] = ZoneType{0, 0, 0};
  date_state.type_count = 1;
}

void use_zone(const ParsedZone& zone) {
  store_names(zone.standard_name, zone.daylight_name);
  date_state.daylight_offset = zone.daylight_offset;
  if (!zone.has_daylight) {
    date_state.zone_types[0] = ZoneType{-zone.standard_offset, 0, 0};
    date_state.type_count = 1;
    date_state.daylight_offset = zone.standard_offset;
    return;
  }
  int daylight_pos = static_cast<int>(std::strlen(zone.standard_name)) + 1;
  date_state.zone_types[0] = ZoneType{-zone.daylight_offset, 1, daylight_pos};
  date_state.zone_types[1] = ZoneType{-zone.standard_offset, 0, 0};
  date_state.type_count = 2;
  date_state.start_rule = zone.start_rule;
  date_state.end_rule = zone.end_rule;
  for (int year = TZ_FIRST_YEAR; year <= TZ_LAST_YEAR; ++year) {
    std::int64_t year_start = days_to_month(year, 1) * DAY;
    Transition* slot = &date_state.transitions[date_state.transition_count];
    slot[0] = {year_start + rule_seconds(zone.start_rule, year) + zone.standard_offset, 0};
    slot[1] = {year_start + rule_seconds(zone.end_rule, year) + zone.daylight_offset, 1};
    date_state.transition_count += 2;
  }
  // In time order: a period across the new year ends before it starts, and a
  // rule late on 31 December can fall into the next year.
  std::stable_sort(date_state.transitions, date_state.transitions + date_state.transition_count,
                   [](const Transition& a, const Transition& b) { return a.when < b.when; });
}

void publish_type(int type) {
  const ZoneType& zone = date_state.zone_types[type];
  const char* name = date_state.name_store + zone.name_pos;
  set_name(zone.isdst ? date_state.daylight_name : date_state.standard_name, name);
}

// The names and offsets the rest of the program reads.
void publish() {
  set_name(date_state.standard_name, "     ");
  set_name(date_state.daylight_name, "     ");
  for (int i = 0; i < date_state.type_count; ++i) {
    const ZoneType& zone = date_state.zone_types[i];
    publish_type(i);
    if (zone.isdst) date_state.daylight = 1;
    if (i == 0 || !zone.isdst) date_state.standard_offset = -zone.offset;
  }
  for (int i = 0; i < date_state.transition_count; ++i)
    publish_type(date_state.transitions[i].type);
}

}  // namespace

void tzset() {
  const char* value = env_get("GTZ");
  if (!value) value = env_get("TZ");
  if (!value) value = "UTC0";

  std::int64_t cutoff = date_state.yeardisp_cutoff;
  reset_date_state();
  date_state.yeardisp_cutoff = cutoff;

  ParsedZone zone;
  if (*value == '\0' || *value == ':' || !parse_zone(value, zone)) {
    use_universal_time();
  } else {
    use_zone(zone);
  }
  publish();
}

int is_dst(int hour, int day, int month, int years_since_1970) {
  static const int days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (month < 0 || month > 12) return 0;
  std::int64_t year = TZ_FIRST_YEAR + static_cast<std::int64_t>(years_since_1970);
  std::int64_t yday = day;
  if (month > 0) {
    yday += days_before_month[month - 1] + (month > 2 && is_leap_year(year) ? 1 : 0);
  }
  return in_daylight(yday * DAY + static_cast<std::int64_t>(hour) * HOUR, year) ? 1 : 0;
}

BrokenTime local_time(std::int64_t t) {
  std::int64_t standard = t - date_state.standard_offset;
  BrokenTime b = universal_time(standard);
  std::int64_t seconds =
      static_cast<std::int64_t>(b.yday) * DAY + b.hour * HOUR + b.minute * 60 + b.second;
  if (!in_daylight(seconds, b.year)) return b;
  b = universal_time(standard + HOUR);
  b.isdst = 1;
  return b;
}

}  // namespace morva
