#include "dates/calendar.h"

#include "dates/dates.h"

namespace morva {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::int64_t DAYS_PER_ERA = 146097;  // 400 Gregorian years
// Days from 0000-03-01 to 1970-01-01, counting in years that start in March.
constexpr std::int64_t EPOCH_SHIFT = 719468;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Years are counted from March, so that the leap day is the last day of a year
// and the month lengths before it follow the fixed 153-days-per-5-months rhythm.
std::int64_t march_days(int month) {
  int m = month > 2 ? month - 3 : month + 9;  // 0 = March
  return (153 * m + 2) / 5;
}

}  // namespace

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int month_length(std::int64_t year, int month) {
  static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

std::int64_t days_to_month(std::int64_t year, int month) {
  std::int64_t y = month <= 2 ? year - 1 : year;
  std::int64_t era = floor_div(y, 400);
  std::int64_t year_of_era = y - era * 400;
  std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + march_days(month);
  return era * DAYS_PER_ERA + day_of_era - EPOCH_SHIFT;
}

int weekday_of(std::int64_t days) {
  std::int64_t from_sunday = days + 4;  // 1970-01-01 was a Thursday
  return static_cast<int>(from_sunday - 7 * floor_div(from_sunday, 7));
}

BrokenTime universal_time(std::int64_t t) {
  BrokenTime b;
  std::int64_t days = floor_div(t, SECONDS_PER_DAY);
  int second_of_day = static_cast<int>(t - days * SECONDS_PER_DAY);
  b.hour = second_of_day / 3600;
  b.minute = second_of_day / 60 % 60;
  b.second = second_of_day % 60;
  b.wday = weekday_of(days);

  std::int64_t shifted = days + EPOCH_SHIFT;
  std::int64_t era = floor_div(shifted, DAYS_PER_ERA);
  std::int64_t day_of_era = shifted - era * DAYS_PER_ERA;
  std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / (DAYS_PER_ERA - 1)) / 365;
  std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int m = static_cast<int>((5 * day_of_year + 2) / 153);  // 0 = March
  b.mday = static_cast<int>(day_of_year - (153 * m + 2) / 5 + 1);
  b.month = m < 10 ? m + 2 : m - 10;
  b.year = era * 400 + year_of_era + (b.month <= 1 ? 1 : 0);
  b.yday = static_cast<int>(days - days_to_month(b.year, 1));
  return b;
}

}  // namespace morva
