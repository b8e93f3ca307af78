// The editor's screen: the status line (row 1), the ruler (row 2) and the
// text rows (3 to the second-to-last), and the view that follows the cursor.
// Inside the editor folder only (and its tests).
#pragma once

namespace morva {

// Marks every part of the editor's screen out of date.
void redraw_all();
// Brings the cursor into the text, moves the view when the cursor left it,
// draws what is out of date and the status line, and puts the cursor there.
void place_cursor();
// The cursor shape of the current mode (insert or overwrite).
void show_mode_cursor();

}  // namespace morva
