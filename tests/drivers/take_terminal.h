// What every driver does first: takes the terminal as the program does, with
// the console's colours and an interactive screen. False (the reason already
// written to standard error) when there is no usable terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "platform/terminal.h"

inline bool take_terminal() {
  std::string error;
  if (!morva::terminal_open(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  morva::set_default_colours(morva::is_colour_display());
  morva::screen_init();
  morva::install_console_hooks();
  morva::console_state.interactive = true;
  morva::con_textattr(static_cast<std::uint8_t>(morva::console_state.attr_normal));
  return true;
}
