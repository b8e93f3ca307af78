// Any bytes as a Date header value: the parser must neither crash nor read
// outside the value, and a valid date must format as a 12-character index date.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dates/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int zone = 0;
  std::string_view value(reinterpret_cast<const char*>(data), size);
  std::int64_t t = parse_date(value, zone);
  if (t == DATE_NONE || (t == DATE_INVALID && zone != 0)) __builtin_trap();
  if (zone < -1440 - 120 || zone > 1440 + 120) __builtin_trap();
  if (t != DATE_INVALID && std::strlen(index_date(t, zone * 60)) > 12) __builtin_trap();
  return 0;
}
