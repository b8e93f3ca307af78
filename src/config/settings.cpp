#include "config/config.h"

Settings settings;

void reset_settings() { settings = Settings{}; }
