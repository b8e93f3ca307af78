// The headless console for tests: the same screen grid with no terminal, a
// scripted queue of keys, a record of bells and of child-program hand-overs,
// and dumps of the screen's text and attributes as rows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "support/support.h"  // append_utf8, for tests that build rows

namespace morva {

// A fresh screen of that size with the headless display and keyboard attached;
// the key queue and the records are emptied.
void headless_start(int columns = 80, int rows = 25);
// Detaches the headless display and keyboard.
void headless_stop();

// Keys to come, in order. The entry HEADLESS_PAUSE is no key: the poll that
// meets it finds none waiting (so the screen is presented), and the script
// goes on after it.
inline constexpr RawKey HEADLESS_PAUSE = {0, 0};
void headless_push_key(RawKey key);
void headless_push_keys(const std::vector<RawKey>& keys);
// Each byte typed as the terminal would send it (escape sequences included).
void headless_type(const std::string& terminal_bytes);
// The terminal takes that size when the script gets here (as SIGWINCH would
// tell it), before the keys queued after it.
void headless_resize(int columns, int rows);
int headless_keys_left();

struct ScreenShot {
  int columns = 0, rows = 0;
  std::vector<Cell> cells;  // row by row
};
// The grid as it is now, and as it was at each of the last presents (what a
// terminal would have shown while the program waited), oldest first.
ScreenShot headless_screen();
const std::vector<ScreenShot>& headless_presented();

// The code page 437 byte whose glyph the cell shows, '?' when none.
char cell_byte(const Cell& cell);
// Rows as UTF-8 text (the right halves of wide characters add nothing),
// trailing blanks kept.
std::vector<std::string> text_rows(const ScreenShot& shot);
// Rows of attributes, one character per cell from legend (attribute to
// character); an attribute missing from the legend shows as '?'.
std::vector<std::string> attr_rows(const ScreenShot& shot,
                                   const std::map<std::uint8_t, char>& legend);
std::vector<std::string> headless_text_rows();  // of the grid now
// One row's cells as code page 437 bytes (cell_byte), from column `from` for n cells.
std::string headless_row_bytes(int row, int from, int n);
// The rows joined with line ends, for messages of failed comparisons.
std::string headless_join(const std::vector<std::string>& rows);

struct HeadlessRecord {
  int bells = 0;
  int presents = 0;
  int suspends = 0;
  int resumes = 0;
  bool last_suspend_cleared = false;
  int resizes = 0;                   // sizes the grid took
  std::vector<std::string> notices;  // the size notices shown, in order
};
const HeadlessRecord& headless_record();

}  // namespace morva
