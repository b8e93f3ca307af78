// The date texts: the short date of the index line, the date of outgoing
// mail, and the local time as a line of its own.
#include <cstdio>

#include "config/config.h"
#include "dates/calendar.h"
#include "dates/dates.h"
#include "platform/system.h"

namespace morva {

void set_yeardisp_cutoff() {
  std::int64_t read_time = time_now();
  // Widened before multiplying, so that a large number of days can't overflow an int. An age of
  // zero, a negative one or one reaching back to 1970 turns the year display off.
  std::int64_t age = static_cast<std::int64_t>(settings.yeardispage) * 86400;
  date_state.yeardisp_cutoff = age > 0 && age < read_time ? read_time - age : 0;
}

const char* index_date(std::int64_t t, std::int64_t zone_seconds) {
  static char text[13];
  BrokenTime b = universal_time(t + zone_seconds);
  // The cut-off is a UTC instant and is compared with the unshifted t; the sender's zone affects
  // only the fields printed.
  std::int64_t cutoff = date_state.yeardisp_cutoff;
  if (cutoff == 0 || t >= cutoff) {
    std::snprintf(text, sizeof text, "%2d %3.3s %02d:%02d", b.mday, month_names[b.month], b.hour,
                  b.minute);
  } else {
    std::snprintf(text, sizeof text, "%2d %3.3s %c%4lld", b.mday, month_names[b.month],
                  settings.yeardispsep, static_cast<long long>(b.year));
  }
  return text;
}

const char* rfc822_date(std::int64_t t) {
  static char text[64];
  BrokenTime b = local_time(t);
  // standard_offset counts west as positive, hence the minus: 18000 gives -300, or -240 in
  // daylight time. Division and remainder both keep the sign, so -210 becomes -300 - 30 and prints
  // as -0330.
  int minutes = -date_state.standard_offset / 60 + (b.isdst ? 60 : 0);
  const char* name = b.isdst ? date_state.daylight_name : date_state.standard_name;
  std::snprintf(text, sizeof text, "%.3s, %d %.3s %04lld %02d:%02d:%02d %+05d (%.5s)",
                day_names[b.wday], b.mday, month_names[b.month], static_cast<long long>(b.year),
                b.hour, b.minute, b.second, minutes / 60 * 100 + minutes % 60, name);
  return text;
}

// The newline is part of the text, and a day below 10 gets a leading zero.
const char* local_date_line(std::int64_t t) {
  static char text[32];
  BrokenTime b = local_time(t);
  std::snprintf(text, sizeof text, "%.3s %.3s %02d %02d:%02d:%02d %04lld\n", day_names[b.wday],
                month_names[b.month], b.mday, b.hour, b.minute, b.second,
                static_cast<long long>(b.year));
  return text;
}

}  // namespace morva
