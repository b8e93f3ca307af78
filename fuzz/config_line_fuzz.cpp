// Feeds arbitrary bytes to the configuration line parser, line by line as the
// file reader hands them over.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/config.h"
#include "console/console.h"
#include "platform/system.h"

using namespace morva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  use_fake_clock(0, 0);  // warnings wait two seconds: never really
  reset_settings();
  reset_console_state();
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t pos = 0;
  while (pos < size) {
    const void* lf = std::memchr(text + pos, '\n', size - pos);
    std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) + 1 : size;
    config_line(text + pos, end - pos);
    pos = end;
  }
  free_config();
  return 0;
}
