// Any text as the TZ value: setting the rules must neither crash nor leave
// names longer than five characters or an unordered transition table, and
// every conversion afterwards must work.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dates/dates.h"

using namespace morva;

namespace {

void check_rules() {
  if (std::strlen(date_state.standard_name) > TZ_NAME_MAX) __builtin_trap();
  if (std::strlen(date_state.daylight_name) > TZ_NAME_MAX) __builtin_trap();
  int count = date_state.transition_count;
  if (count != 0 && count != TZ_MAX_TRANSITIONS) __builtin_trap();
  for (int i = 1; i < count; ++i) {
    if (date_state.transitions[i].when < date_state.transitions[i - 1].when) __builtin_trap();
  }
}

constexpr std::size_t kMaxValue = 64 * 1024;  // longer values are cut

// Sets TZ to the bytes (up to the first NUL, as the environment holds C
// strings). The environment points at one buffer of the harness's own, put
// there once: setenv on every run would keep every value ever set, since
// the C library never frees the strings it made for the environment.
void set_tz(const std::uint8_t* data, std::size_t size) {
  static char entry[3 + kMaxValue + 1] = "TZ=";
  static bool put = false;
  if (!put) {
    unsetenv("GTZ");
    putenv(entry);
    put = true;
  }
  std::size_t n = strnlen(reinterpret_cast<const char*>(data), std::min(size, kMaxValue));
  std::memcpy(entry + 3, data, n);
  entry[3 + n] = '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_tz(data, size);
  morva::tzset();
  check_rules();
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{951782400}, std::int64_t{2147483648},
                         std::int64_t{4102444800}}) {
    BrokenTime b = local_time(t);
    if (b.hour < 0 || b.hour > 23 || b.minute < 0 || b.minute > 59) __builtin_trap();
    if (std::strlen(rfc822_date(t)) == 0) __builtin_trap();
  }
  for (int month = 0; month <= 12; ++month) is_dst(12, 14, month, 30);
  return 0;
}
