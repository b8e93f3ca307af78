// Calendar arithmetic shared by the date parser, the zone rules and the
// formatters: proleptic Gregorian days counted from 1970-01-01.
#pragma once

#include <cstdint>

namespace morva {

inline constexpr const char* day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_leap_year(std::int64_t year);
int month_length(std::int64_t year, int month);  // month 1-12
// Days from 1970-01-01 to the first of month (1-12) of year.
std::int64_t days_to_month(std::int64_t year, int month);
// 0 = Sunday.
int weekday_of(std::int64_t days);

}  // namespace morva
