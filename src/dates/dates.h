// Dates: the user's time zone rules (set once at start-up from GTZ, TZ or
// "UTC0"), parsing of "Date:" header values into a universal time and the
// sender's zone, and the two date texts (the index line and outgoing mail).
//
// Times are 64-bit seconds since 1970-01-01 00:00 UTC. Two values are kept as
// sentinels by the mailbox store: DATE_NONE (the message has no Date header)
// and DATE_INVALID (its Date header holds no valid date).
#pragma once

#include <cstdint>
#include <string_view>

namespace morva {

constexpr std::int64_t DATE_NONE = -1;
constexpr std::int64_t DATE_INVALID = -2;

// ---------------------------------------------------------------------------
// Time zone rules
// ---------------------------------------------------------------------------

// How a daylight rule names its day.
constexpr int RULE_JULIAN = 0;       // "Jn": day 1-365, February 29 never counted
constexpr int RULE_DAY_OF_YEAR = 1;  // "n": day 0-365, February 29 counted
constexpr int RULE_MONTH_WEEK = 2;   // "Mm.w.d": weekday d of week w (5 = last) of month m

struct TzRule {
  int kind = RULE_JULIAN;
  int day = 0;               // day number, or weekday 0-6 (Sunday 0) for RULE_MONTH_WEEK
  int week = 0;              // 1-5
  int month = 0;             // 1-12
  std::int32_t time = 7200;  // seconds after local midnight
};

struct ZoneType {
  std::int32_t offset = 0;  // seconds east of UTC (added to UTC to get local time)
  int isdst = 0;
  int name_pos = 0;  // where its abbreviation starts in name_store
};

struct Transition {
  std::int64_t when = 0;  // UTC instant from which `type` applies
  int type = 0;
};

constexpr int TZ_FIRST_YEAR = 1970;
constexpr int TZ_LAST_YEAR = 2037;
constexpr int TZ_MAX_TRANSITIONS = 2 * (TZ_LAST_YEAR - TZ_FIRST_YEAR + 1);
constexpr int TZ_NAME_MAX = 5;     // longest zone abbreviation
constexpr int TZ_STORE_SIZE = 52;  // both names and their terminators, at most 51

// Everything the dates subsystem keeps for the whole run.
struct DateState {
  std::int32_t standard_offset = 0;  // add to local standard time to get UTC (west positive)
  int daylight = 0;                  // 1 when the rules define a daylight period
  char standard_name[TZ_NAME_MAX + 1] = "     ";
  char daylight_name[TZ_NAME_MAX + 1] = "     ";
  std::int32_t daylight_offset = 0;  // as standard_offset, for daylight time
  TzRule start_rule;
  TzRule end_rule;
  int type_count = 0;
  ZoneType zone_types[2];
  char name_store[TZ_STORE_SIZE] = "";
  int transition_count = 0;
  Transition transitions[TZ_MAX_TRANSITIONS];
  // Dates before this instant show the year in the index; 0 = never.
  std::int64_t yeardisp_cutoff = 0;
};

extern DateState date_state;

// Back to the start values (tests).
void reset_date_state();

// Sets the time zone rules from the environment (the C library's own ::tzset
// is a different function: these rules are the program's).
void tzset();

// 1 when the local standard time `hour` o'clock on `day` lies in daylight
// time, else 0. With month 0, day is the zero-based day of the year; with a
// month 1-12, day is the zero-based day of that month.
int is_dst(int hour, int day, int month, int years_since_1970);

// A time broken down into calendar fields.
struct BrokenTime {
  std::int64_t year = 1970;
  int month = 0;  // 0-11
  int mday = 1;   // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int wday = 4;  // 0 = Sunday
  int yday = 0;  // 0-365
  int isdst = 0;
};

BrokenTime universal_time(std::int64_t t);
// The user's local time: one hour ahead of standard time inside the daylight period.
BrokenTime local_time(std::int64_t t);

// ---------------------------------------------------------------------------
// Date texts
// ---------------------------------------------------------------------------

// A Date header value (without the header name and the blanks after it) as a
// UTC time, and in `zone` the sender's offset in minutes east of UTC. A value
// that holds no valid date gives DATE_INVALID with zone 0. Only the first 80
// characters are looked at. No allocation: it runs for every message read.
std::int64_t parse_date(std::string_view value, int& zone);

// Fixes the index's year cut-off from settings.yeardispage, counted back from
// now (time_now()); called once the configuration has been read.
void set_yeardisp_cutoff();

// The 12-character index date of time t in the sender's zone (zone_seconds
// east of UTC): "25 Dec 14:05", or with the year for dates before the cut-off,
// "25 Dec -2000" (settings.yeardispsep before the year). The text lives in a
// static buffer overwritten by the next call.
const char* index_date(std::int64_t t, std::int64_t zone_seconds);

// The "Date:" header value of time t in the user's local time, such as
// "Mon, 25 Dec 2000 14:05:00 -0500 (EST)". Static buffer, as above.
const char* rfc822_date(std::int64_t t);

// Time t in the user's local time as a line, such as
// "Mon Dec 25 14:05:00 2000\n". Static buffer, as above.
const char* local_date_line(std::int64_t t);

}  // namespace morva
