// Any bytes as a Date header value: the parser must neither crash nor read
// outside the value, and a valid date must format as a 12-character index date.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dates/dates.h"

using namespace morva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int zone = 0;
  std::string_view value(reinterpret_cast<const char*>(data), size);
  std::int64_t t = parse_date(value, zone);
  if (t == DATE_NONE || (t == DATE_INVALID && zone != 0)) __builtin_trap();
  // A numeric zone is below 24 hours; each "DST" after it adds an hour, and at
  // most 20 of them ("DST" and a blank) fit in the 80 characters read.
  constexpr int max_zone = 1439 + 20 * 60;
  if (zone < -max_zone || zone > max_zone) __builtin_trap();
  if (t != DATE_INVALID && std::strlen(index_date(t, zone * 60)) > 12) __builtin_trap();
  return 0;
}
