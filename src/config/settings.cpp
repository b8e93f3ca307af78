#include "config/config.h"

namespace morva {

Settings settings;

void reset_settings() { settings = Settings{}; }

}  // namespace morva
