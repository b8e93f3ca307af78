/*
 * Checks how POSIX-style zone rules become the program-wide date_state and how times are converted
 * from it. A test sets GTZ or TZ and runs morva::tzset, then reads date_state directly or calls
 * local_time, is_dst and rfc822_date, which depend on the rules last set. Tables of rules and
 * expected values drive the parsing tests. Transition times are checked against Sundays computed
 * independently, and whole conversions against the C library's localtime_r. Rules have to be set
 * before anything is read or sampled, because date_state is shared and each use_tz replaces what
 * the previous one left.
 */
#include <cstring>
#include <string>
#include <vector>

#include "dates/zone_env.h"

using namespace morva;

namespace {

using TimeZoneTest = ZoneEnvTest;

// The daylight name of a zone without daylight time. It is distinct from "", which the table
// expects when rules are present but the daylight name is left out.
const char* const FIVE_SPACES = "     ";

struct ZoneCase {
  const char* tz;
  const char* standard_name;
  const char* daylight_name;
  std::int32_t standard_offset;  // seconds west of UTC
  // Equal to standard_offset without daylight time. Otherwise it is the offset written after the
  // daylight name, or standard_offset less 3600 when none is written: CET-1CEST gives -3600 - 3600
  // = -7200.
  std::int32_t daylight_offset;
  int daylight;
};

// Offsets keep the sign of the TZ text, so zones east of Greenwich are negative. XYZ+3:15:10 is 3
// * 3600 + 15 * 60 + 10 = 11710.
const ZoneCase zone_cases[] = {
    {"UTC0", "UTC", FIVE_SPACES, 0, 0, 0},
    {"EST5", "EST", FIVE_SPACES, 18000, 18000, 0},
    {"IST-5:30", "IST", FIVE_SPACES, -19800, -19800, 0},
    {"XYZ+3:15:10", "XYZ", FIVE_SPACES, 11710, 11710, 0},
    {"ABCDE5", "ABCDE", FIVE_SPACES, 18000, 18000, 0},
    {"EST24", "EST", FIVE_SPACES, 86400, 86400, 0},
    {"5", "", FIVE_SPACES, 18000, 18000, 0},
    {"<+03>-3", "+03", FIVE_SPACES, -10800, -10800, 0},
    {"<+0530>-5:30", "+0530", FIVE_SPACES, -19800, -19800, 0},
    {"GMT0BST,M3.5.0/1,M10.5.0", "GMT", "BST", 0, -3600, 1},
    {"CET-1CEST,M3.5.0,M10.5.0/3", "CET", "CEST", -3600, -7200, 1},
    {"NST3:30NDT,M3.2.0,M11.1.0", "NST", "NDT", 12600, 9000, 1},
    {"EST5EDT4,M3.2.0/2:00:00,M11.1.0/2:00:00", "EST", "EDT", 18000, 14400, 1},
    {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", "LHST", "LHDT", -37800, -39600, 1},
    {"AAA3BBB;J60,J300", "AAA", "BBB", 10800, 7200, 1},
    {"AAA3BBB,0,365", "AAA", "BBB", 10800, 7200, 1},
    {"EST5,M3.2.0,M11.1.0", "EST", "", 18000, 14400, 1},
    {"<-03>3<-02>,M3.5.0,M10.5.0", "-03", "-02", 10800, 7200, 1},
};

// Values that do not parse: universal time under the name "GMT".
const char* const fallback_cases[] = {
    "",
    ":Europe/London",
    "EST5EDT",  // a daylight name needs its rules
    "ABCDEF5",  // names have at most five characters
    "EST25",
    "EST5:60",
    "EST5:00:60",
    "EST",
    "EST+",
    "EST,M3.2.0,M11.1.0",
    "EST5 ",
    "EST5EDT,M3.2.0",
    "EST5EDT,M3.2.0,M11.1.0junk",
    "EST5EDT,M3.2.0;M11.1.0",
    "EST5EDT,M13.1.0,M11.1.0",
    "EST5EDT,M3.6.0,M11.1.0",
    "EST5EDT,M3.1.7,M11.1.0",
    "EST5EDT,M3.1,M11.1.0",
    "EST5EDT,J0,J300",
    "EST5EDT,J366,J300",
    "EST5EDT,366,300",
    "EST5EDT,M3.2.0/25,M11.1.0",
    "EST5EDT,M3.2.0/-1,M11.1.0",
    "EST5EDT,M3.2.0/,M11.1.0",
    "<+03-3",
    "<+03:00>-3",
    "<+03000>-3",
};

// Compares date_state as the latest tzset left it. Failures are reported at these lines, so
// callers need a SCOPED_TRACE to show which zone was in force.
void expect_zone(const char* standard_name, const char* daylight_name, std::int32_t standard_offset,
                 std::int32_t daylight_offset, int daylight) {
  EXPECT_STREQ(date_state.standard_name, standard_name);
  EXPECT_STREQ(date_state.daylight_name, daylight_name);
  EXPECT_EQ(date_state.standard_offset, standard_offset);
  EXPECT_EQ(date_state.daylight_offset, daylight_offset);
  EXPECT_EQ(date_state.daylight, daylight);
}

TEST_F(TimeZoneTest, ReadsThePosixForm) {
  for (const ZoneCase& c : zone_cases) {
    SCOPED_TRACE(std::string("TZ=") + c.tz);
    use_tz(c.tz);
    expect_zone(c.standard_name, c.daylight_name, c.standard_offset, c.daylight_offset, c.daylight);
    // The transition table is either full or empty: a zone with daylight time fills it, one
    // without leaves no entries.
    EXPECT_EQ(date_state.transition_count, c.daylight ? TZ_MAX_TRANSITIONS : 0);
  }
}

TEST_F(TimeZoneTest, FallsBackToGmtOnValuesThatDoNotParse) {
  for (const char* tz : fallback_cases) {
    SCOPED_TRACE(std::string("TZ=") + tz);
    // Without valid daylight rules in place first, a parser that merely left date_state alone on
    // failure could pass on leftovers from the previous case.
    use_tz("CET-1CEST,M3.5.0,M10.5.0/3");  // something to be replaced
    use_tz(tz);
    expect_zone("GMT", FIVE_SPACES, 0, 0, 0);
    EXPECT_EQ(date_state.transition_count, 0);
    // Noon UTC in July would be 14:00 with isdst 1 under the CET rules set before, so hour 12
    // proves that the conversion dropped them too.
    BrokenTime b = local_time(utc(2000, 7, 1, 12));
    EXPECT_EQ(b.hour, 12);
    EXPECT_EQ(b.isdst, 0);
  }
}

TEST_F(TimeZoneTest, TakesGtzBeforeTzBeforeUtc0) {
  struct Source {
    const char* gtz;  // null: unset
    const char* tz;
    const char* name;
  };
  const Source sources[] = {
      {"CET-1", "EST5", "CET"},
      {nullptr, "EST5", "EST"},
      {nullptr, nullptr, "UTC"},
      {"", "EST5", "GMT"},  // an empty GTZ still wins
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    // An unset variable and an empty one are different cases here, so null has to unset it rather
    // than set it to "".
    s.gtz ? setenv("GTZ", s.gtz, 1) : unsetenv("GTZ");
    s.tz ? setenv("TZ", s.tz, 1) : unsetenv("TZ");
    morva::tzset();
    EXPECT_STREQ(date_state.standard_name, s.name);
  }
}

// The weekday of a UTC instant (0 = Sunday), by the C library's calendar.
int utc_weekday(std::int64_t when) {
  // gmtime_r does not depend on TZ, so the expected dates stay independent of the zone under test.
  std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm.tm_wday;
}

// The last Sunday of a month at a UTC hour.
std::int64_t last_sunday(int year, int month, int hour) {
  // December has no month 13 to ask for, so it takes 1 January of the next year.
  std::int64_t first_of_next = month == 12 ? utc(year + 1, 1, 1) : utc(year, month + 1, 1);
  std::int64_t last_day = first_of_next - 86400;
  // The weekday number is also the count of days back to Sunday. For March 2000 the last day, the
  // 31st, is a Friday (5), which gives the 26th.
  return last_day - utc_weekday(last_day) * 86400 + hour * 3600;
}

// The first Sunday of a month, at a time of day given in UTC (may fall on the
// day before when negative).
std::int64_t first_sunday(int year, int month, int utc_seconds) {
  std::int64_t first = utc(year, month, 1);
  // The outer % 7 keeps a month that begins on Sunday at its first day instead of the 8th. 1 April
  // 2000 is a Saturday (6), so (7 - 6) % 7 moves one day on, to the 2nd.
  return first + (7 - utc_weekday(first)) % 7 * 86400 + utc_seconds;
}

TEST_F(TimeZoneTest, ListsEveryTransitionFrom1970Through2037) {
  use_tz("GMT0BST,M3.5.0/1,M10.5.0");
  // Fatal on purpose: the loop below indexes two entries for each year and would read unset ones
  // in a shorter table.
  ASSERT_EQ(date_state.transition_count, TZ_MAX_TRANSITIONS);
  for (int year = TZ_FIRST_YEAR; year <= TZ_LAST_YEAR; ++year) {
    SCOPED_TRACE(year);
    // Each year owns two neighbouring entries, the earlier first. Type 0 marks the start of
    // daylight time and type 1 its end.
    const Transition* pair = &date_state.transitions[2 * (year - TZ_FIRST_YEAR)];
    EXPECT_EQ(pair[0].when, last_sunday(year, 3, 1));
    EXPECT_EQ(pair[0].type, 0);
    EXPECT_EQ(pair[1].when, last_sunday(year, 10, 1));  // 02:00 BST
    EXPECT_EQ(pair[1].type, 1);
  }
}

TEST_F(TimeZoneTest, OrdersTransitionsOfAPeriodAcrossTheNewYear) {
  use_tz("AEST-10AEDT,M10.1.0,M4.1.0/3");
  ASSERT_EQ(date_state.transition_count, TZ_MAX_TRANSITIONS);
  EXPECT_STREQ(date_state.standard_name, "AEST");
  EXPECT_STREQ(date_state.daylight_name, "AEDT");
  for (int year = TZ_FIRST_YEAR; year <= TZ_LAST_YEAR; ++year) {
    SCOPED_TRACE(year);
    const Transition* pair = &date_state.transitions[2 * (year - TZ_FIRST_YEAR)];
    // Both changes come to -8 hours, which is 16:00 UTC on the Saturday before the local Sunday.
    // April's end of daylight time comes first in the calendar year, so the types are reversed
    // compared with a northern zone.
    EXPECT_EQ(pair[0].when, first_sunday(year, 4, (3 - 11) * 3600));  // 03:00 AEDT
    EXPECT_EQ(pair[0].type, 1);
    EXPECT_EQ(pair[1].when, first_sunday(year, 10, (2 - 10) * 3600));  // 02:00 AEST
    EXPECT_EQ(pair[1].type, 0);
  }
}

// Sorting within a year is not enough. With XXX0YYY,365,0 the start for 1970 falls on 1 January
// 1971 at 02:00 UTC, but the end for 1971 is 02:00 daylight time that same day, 01:00 UTC, an hour
// earlier.
TEST_F(TimeZoneTest, KeepsTheTransitionTableInTimeOrder) {
  // The last two start their period on 1 January of the following year.
  for (const char* tz : {"GMT0BST,M3.5.0/1,M10.5.0", "AEST-10AEDT,M10.1.0,M4.1.0/3",
                         "XXX0YYY,365,0", "XXX-12YYY,J365/24,J1/0"}) {
    SCOPED_TRACE(tz);
    use_tz(tz);
    ASSERT_EQ(date_state.transition_count, TZ_MAX_TRANSITIONS);
    for (int i = 1; i < date_state.transition_count; ++i) {
      EXPECT_LE(date_state.transitions[i - 1].when, date_state.transitions[i].when) << i;
    }
  }
}

TEST_F(TimeZoneTest, TellsDaylightTimeByHourDayAndMonth) {
  struct DstCase {
    const char* tz;
    // Month 0 makes day a zero-based day of the year; months 1 to 12 make it a zero-based day of
    // the month, so 25 with month 3 is 26 March. The hour carries no daylight shift: daylight time
    // ending at 02:00 BST is already over at hour 1. Month 13 is out of range and expects 0.
    int hour, day, month, years_since_1970;
    int expected;
  };
  // 2000 is a leap year: its last Sundays are 26 March (day 85) and 29
  // October (day 302). The Australian rules give daylight time around the
  // new year.
  const DstCase cases[] = {
      {"GMT0BST,M3.5.0/1,M10.5.0", 0, 85, 0, 30, 0},
      {"GMT0BST,M3.5.0/1,M10.5.0", 1, 85, 0, 30, 1},
      {"GMT0BST,M3.5.0/1,M10.5.0", 0, 25, 3, 30, 0},
      {"GMT0BST,M3.5.0/1,M10.5.0", 1, 25, 3, 30, 1},
      {"GMT0BST,M3.5.0/1,M10.5.0", 0, 302, 0, 30, 1},
      {"GMT0BST,M3.5.0/1,M10.5.0", 1, 302, 0, 30, 0},
      {"GMT0BST,M3.5.0/1,M10.5.0", 0, 28, 10, 30, 1},
      {"GMT0BST,M3.5.0/1,M10.5.0", 1, 28, 10, 30, 0},
      {"GMT0BST,M3.5.0/1,M10.5.0", 12, 0, 7, 30, 1},
      {"GMT0BST,M3.5.0/1,M10.5.0", 12, 0, 1, 30, 0},
      {"GMT0BST,M3.5.0/1,M10.5.0", 12, 0, 7, 100, 1},  // 2070
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 12, 14, 1, 31, 1},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 12, 14, 0, 31, 1},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 12, 0, 7, 31, 0},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 12, 24, 12, 31, 1},
      {"EST5", 12, 0, 7, 30, 0},
      {"GMT0BST,M3.5.0/1,M10.5.0", 12, 0, 13, 30, 0},
  };
  for (const DstCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tz << " hour " << c.hour << " day " << c.day << " month "
                                      << c.month << " year " << c.years_since_1970);
    use_tz(c.tz);
    EXPECT_EQ(is_dst(c.hour, c.day, c.month, c.years_since_1970), c.expected);
  }
}

// The C library follows the same POSIX rules; its local time is the
// reference for these zones, before, at and after every transition and
// through whole years, also beyond 2038.
const char* const glibc_zones[] = {
    "UTC0",
    "EST5",
    "IST-5:30",
    "<+0330>-3:30",
    "GMT0BST,M3.5.0/1,M10.5.0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "EST5EDT,M3.2.0,M11.1.0",
    "NST3:30NDT,M3.2.0,M11.1.0",
    "AEST-10AEDT,M10.1.0,M4.1.0/3",
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "<-03>3<-02>,M3.5.0/2,M10.5.0/3",
    "XXX3YYY,J60/2,J300/2:30",
    "AAA-2BBB,59,300/1:30",
};

// Has to run after use_tz, since it also samples around the transitions now in date_state. A zone
// without daylight time gets only the regular grid.
std::vector<std::int64_t> sample_instants() {
  std::vector<std::int64_t> instants;
  for (int year : {1970, 1985, 2000, 2024, 2037, 2038, 2060}) {
    // A step of 3 hours 17 minutes does not divide a day, so the samples drift through different
    // times of day.
    for (std::int64_t t = utc(year, 1, 1); t < utc(year + 1, 1, 1); t += 3 * 3600 + 17 * 60) {
      instants.push_back(t);
    }
  }
  for (int i = 0; i < date_state.transition_count; ++i) {
    // These straddle the change itself and reach about an hour to either side, where local times
    // are skipped or repeated.
    for (int delta : {-3601, -1, 0, 1, 1799, 3600}) {
      instants.push_back(date_state.transitions[i].when + delta);
    }
  }
  return instants;
}

// What rfc822_date should write for a time broken down by the C library.
std::string rfc822_from(const std::tm& tm) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_gmtoff counts seconds east, the opposite sign to the offsets in date_state. Division
  // truncates toward zero, so hours and minutes keep the same sign: -12600 seconds is -210
  // minutes, then -300 - 30 = -330, printed as -0330.
  long minutes = tm.tm_gmtoff / 60;
  char text[80];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %+05ld (%.5s)", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                minutes / 60 * 100 + minutes % 60, tm.tm_zone);
  return text;
}

TEST_F(TimeZoneTest, AgreesWithTheCLibrary) {
  for (const char* tz : glibc_zones) {
    SCOPED_TRACE(std::string("TZ=") + tz);
    // Leaves the rules in the environment as well, where the C library's own tzset picks them up.
    // localtime_r is not required to read TZ by itself.
    use_tz(tz);
    ::tzset();
    int mismatches = 0;
    for (std::int64_t t : sample_instants()) {
      std::time_t tt = static_cast<std::time_t>(t);
      std::tm tm{};
      localtime_r(&tt, &tm);
      BrokenTime b = local_time(t);
      bool same = b.year == tm.tm_year + 1900 && b.month == tm.tm_mon && b.mday == tm.tm_mday &&
                  b.hour == tm.tm_hour && b.minute == tm.tm_min && b.second == tm.tm_sec &&
                  b.wday == tm.tm_wday && b.yday == tm.tm_yday && b.isdst == tm.tm_isdst &&
                  rfc822_date(t) == rfc822_from(tm);
      // Counts every mismatch but describes only the first three, so a wrong rule does not flood
      // the output with thousands of samples.
      if (!same && ++mismatches <= 3) {
        ADD_FAILURE() << "at " << t << ": " << rfc822_date(t) << " but the C library gives "
                      << rfc822_from(tm);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Where the rules differ from the C library on purpose.
TEST_F(TimeZoneTest, DiffersFromTheCLibraryWhereItsRulesSaySo) {
  struct Difference {
    const char* tz;
    const char* why;
    std::int64_t t;
    const char* ours;
  };
  const Difference differences[] = {
      // Daylight time is always one hour ahead of standard time; the C library
      // moves Lord Howe Island by its daylight offset, half an hour.
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", "one-hour shift", utc(2000, 1, 15, 12),
       "Sat, 15 Jan 2000 23:30:00 +1130 (LHDT)"},
      // Names have at most five characters; the C library takes longer ones.
      {"ABCDEF5", "six-letter name", utc(2000, 1, 15, 12), "Sat, 15 Jan 2000 12:00:00 +0000 (GMT)"},
  };
  for (const Difference& d : differences) {
    SCOPED_TRACE(d.why);
    use_tz(d.tz);
    ::tzset();
    std::time_t tt = static_cast<std::time_t>(d.t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    EXPECT_STREQ(rfc822_date(d.t), d.ours);
    // One side is a std::string, so the texts are compared, not pointers. It guards the premise of
    // each case: the C library gives 23:00 +1100 for Lord Howe, and 07:00 -0500 for the six-letter
    // name.
    EXPECT_NE(rfc822_date(d.t), rfc822_from(tm));
  }
}

}  // namespace
