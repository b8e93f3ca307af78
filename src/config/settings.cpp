/*
 * Holds the one shared settings object, resets it to its defaults, and treats empty sendmail or
 * charset values as unset.
 */
#include "config/config.h"

namespace morva {

Settings settings;

void reset_settings() { settings = Settings{}; }

bool sendmail_set() { return settings.sendmail && !settings.sendmail->empty(); }

std::string_view fallback_charset() {
  return settings.charset && !settings.charset->empty() ? std::string_view(*settings.charset)
                                                        : std::string_view("windows-1252");
}

}  // namespace morva
