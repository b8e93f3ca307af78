// The terminal as the PC's screen and keyboard: the grid is drawn with ncursesw
// (each code page 437 byte as its Unicode glyph, attributes as the 16 PC
// colours; nothing from the cells reaches the terminal raw) and keys are read
// from /dev/tty, also when standard input is redirected.
#pragma once

#include <string>

namespace morva {

// Takes the terminal: the grid takes on the terminal's size, after a notice
// while the terminal is smaller than the smallest screen, and follows it when
// it is resized. False, with the reason in `error`, when there is no terminal
// or it cannot place the cursor (TERM=dumb).
bool terminal_open(std::string& error);
// Shows the last state of the grid and gives the terminal back, then writes the
// lines left by `terminal_leave_line` below the terminal's own screen, which
// comes back in place of the grid: the program's last words stay readable.
void terminal_close();
void terminal_leave_line(const std::string& line);
bool terminal_is_open();

}  // namespace morva
