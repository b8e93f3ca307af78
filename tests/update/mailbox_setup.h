// Test helper: the program-wide state at its start values, with the settings a
// mailbox needs in the given transport mode.
#pragma once

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"

using namespace morva;

inline void use_transport(int mode) {
  reset_settings();
  reset_console_state();
  reset_mailbox_state();
  settings.SOH_ham = "From ";
  settings.SOH_UUCP = "From ";
  settings.usraddr = "alice";
  settings.host = "example.org";
  settings.uucphost = "example";
  settings.transport = mode;
  apply_transport();
}

inline void reset_transport() {
  reset_mailbox_state();
  reset_settings();
  apply_transport();
  reset_console_state();
}
