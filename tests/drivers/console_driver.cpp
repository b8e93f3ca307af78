// A small program for the console's end-to-end tests: it takes the terminal and
// shows one of the console's screens.
//   console_driver help   the help page
//   console_driver about  the about page
//   console_driver box    an error box on a screen of arrows
//   console_driver keys   the KeyCode of each key typed, until F10
//   console_driver shell  a child program's output, then the screen taken back
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "core/core.h"
#include "platform/terminal.h"
#include "take_terminal.h"

using namespace morva;

namespace {

void show_keys() {
  clear_screen();
  put_centred(1, console_state.attr_title, "Type keys; F10 ends");
  std::string seen;
  for (;;) {
    KeyCode key = poll_key();
    if (key == KC_NONE) continue;
    if (key == KC_F10) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X ", key);
    seen += code;
    if (seen.size() > 70) seen.erase(0, 7);
    char last[32];
    std::snprintf(last, sizeof last, "last key: 0x%04X", key);
    put_centred(10, console_state.attr_normal, last);
    put_centred(12, console_state.attr_normal, seen.c_str());
  }
}

void show_box() {
  clear_screen();
  put_marked_text(1, 3, console_state.attr_normal,
                  "arrows \x18\x19\x1a\x1b smile \x01 bell \x07 cr \x0d csi \x9b");
  error_box(nullptr, {"Something went wrong", "on the second line"});
}

void show_shell() {
  clear_screen();
  put_marked_text(1, 1, console_state.attr_normal, "before the child");
  run_with_screen("echo output-of-the-child", true,
                  [](const char* command) { return std::system(command); });
  // Drawn over the child's output: an escape sequence in cells must not act.
  put_marked_text(1, 3, console_state.attr_normal, "\x1b[2J\x07 kept");
  press_to_continue(nullptr);
  put_centred(5, console_state.attr_normal, "screen taken back");
  press_to_continue("Again");
}

}  // namespace

int main(int argc, char** argv) {
  if (!take_terminal()) return 1;
  const char* mode = argc > 1 ? argv[1] : "keys";
  if (std::strcmp(mode, "help") == 0)
    show_help_page();
  else if (std::strcmp(mode, "about") == 0)
    show_about_page();
  else if (std::strcmp(mode, "box") == 0)
    show_box();
  else if (std::strcmp(mode, "shell") == 0)
    show_shell();
  else
    show_keys();
  terminal_close();
  return 0;
}
