// Filling the weed lists from the configuration.
#include <cstring>
#include <new>

#include "config/config.h"

int weed_add_list(WeedList& list, const char* value) {
  if (list) return 1;
  try {
    std::string text(value, strnlen(value, 1023));
    std::vector<std::string> exceptions, ordinary;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find(' ', pos);
      if (end == std::string::npos) end = text.size();
      if (end > pos) {
        std::string entry = text.substr(pos, end - pos);
        (entry[0] == '!' ? exceptions : ordinary).push_back(entry);
      }
      pos = end + 1;
    }
    exceptions.insert(exceptions.end(), ordinary.begin(), ordinary.end());
    list = std::move(exceptions);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}
