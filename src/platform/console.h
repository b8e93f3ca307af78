// The PC text screen: a grid of cells (a Unicode character and a PC attribute
// byte), a current window in 1-based screen coordinates, a cursor relative to
// that window, and a current attribute. Output at the cursor behaves as a PC
// console library's does; "direct" writes put cells without moving the cursor.
// A display (the terminal or the headless test screen) shows the grid when
// asked to present it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morva {

// Unicode code point of a code page 437 byte as the screen shows it
// (0x00-0x1F as their glyphs, 0x7F as the house).
char32_t cp437_to_unicode(std::uint8_t c);
// The code page 437 byte of a code point, or -1 when it has none. Control
// glyphs are not mapped back (input of 0x00-0x1F comes as control keys).
int unicode_to_cp437(char32_t u);

// The right half of a character two columns wide holds this in place of one.
inline constexpr char32_t WIDE_TAIL = 0;

// One screen position. The program's own texts are code page 437 bytes, so
// the plain constructor takes one and keeps its glyph; text from mail comes
// in as characters through `glyph`.
struct Cell {
  char32_t ch = U' ';
  std::uint8_t attr = 0x07;
  char32_t mark = 0;  // a combining mark shown on ch, 0 for none
  Cell() = default;
  Cell(std::uint8_t cp437, std::uint8_t attribute) : ch(cp437_to_unicode(cp437)), attr(attribute) {}
  static Cell glyph(char32_t u, std::uint8_t attribute, char32_t mark = 0) {
    Cell c;
    c.ch = u;
    c.attr = attribute;
    c.mark = mark;
    return c;
  }
  bool operator==(const Cell&) const = default;
};

// Columns a character takes on the screen: 2 for wide ones, 0 for combining
// marks, 1 for the rest (what cannot be shown takes one as a replacement).
int char_columns(char32_t u);

// What shows the grid. One display at a time is attached.
class ConsoleDisplay {
 public:
  virtual ~ConsoleDisplay() = default;
  // Show the grid as it stands, the cursor where it is and in its shape.
  virtual void present() = 0;
  virtual void bell() = 0;
  // Hand the terminal to a child program (after clearing it when asked) and
  // take it back afterwards.
  virtual void suspend(bool clear) = 0;
  virtual void resume() = 0;
  // The grid took a new size: the next present draws all of it afresh.
  virtual void resized() {}
  // The terminal is too small for the grid: it shows only this text (lines
  // ended by '\n') until the grid is presented again.
  virtual void show_notice(const char* text) { (void)text; }
  // What con_cell_colours gives has changed: the next present draws every
  // cell in its new colours.
  virtual void colours_changed() {}
};

// The smallest screen the program draws on; a smaller terminal shows a notice
// instead until it is large enough.
inline constexpr int MIN_COLUMNS = 80;
inline constexpr int MIN_ROWS = 24;

// A new blank screen of that size (attribute 0x07), window the full screen,
// cursor at 1,1. Sizes are kept within 1 ... 255.
void con_reset(int columns, int rows);
int con_columns();
int con_rows();
// A new size for the screen, as when the terminal was resized: cells keep
// their places (those beyond the new edges are dropped, new ones are blank in
// the current attribute), a window edge on the old screen edge follows the
// new edge, other edges and the cursor are kept within the screen.
void con_resize(int columns, int rows);
// Shows the text on the display in place of the screen (the size notice).
void con_show_notice(const char* text);
// Attach a display (null: none, output only goes into the grid).
void con_attach(ConsoleDisplay* display);

// Window in screen coordinates; an invalid window is ignored.
void con_window(int left, int top, int right, int bottom);
void con_get_window(int& left, int& top, int& right, int& bottom);
// Cursor, relative to the window; a position outside it is ignored.
void con_gotoxy(int x, int y);
int con_wherex();
int con_wherey();
void con_textattr(std::uint8_t attr);
std::uint8_t con_attr();

// Output at the cursor: '\r' column 1, '\n' one row down, '\b' one back, '\a'
// the bell; other bytes are shown, wrapping at the window's right edge and
// scrolling the window at its bottom.
void con_putch(std::uint8_t c);
void con_write(const char* text, std::size_t n);
void con_puts(const char* text);
int con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void con_clrscr();  // the window, in the current attribute; cursor to 1,1
// How often the whole screen was cleared or put back from a saved copy (a
// display knows from it that the program repaints everything).
unsigned con_full_clears();
void con_clreol();  // to the window's right edge; the cursor stays
// Scroll the window up (n > 0) or down (n < 0) by |n| lines in the current
// attribute; n = 0 blanks it.
void con_scroll(int n);

// Rectangles of cells in screen coordinates, row by row; false when the
// rectangle is not on the screen.
bool con_gettext(int left, int top, int right, int bottom, Cell* cells);
bool con_puttext(int left, int top, int right, int bottom, const Cell* cells);
// Direct access in screen coordinates; outside the screen: a blank / nothing.
Cell con_cell(int column, int row);
void con_put_cell(int column, int row, Cell cell);

// Cursor shape as PC scan lines; a start line with bit 5 set hides it.
void con_set_cursor_shape(std::uint8_t start, std::uint8_t end);
std::uint8_t con_cursor_start();
std::uint8_t con_cursor_end();

// Whether the display shows colours (false: a monochrome screen).
void con_set_colour(bool colour);
bool con_colour();

// The colours a display gives a cell's attribute: PC colour numbers (0-15
// foreground, 0-7 background), or TERMINAL_DEFAULT for the terminal's own.
inline constexpr int TERMINAL_DEFAULT = -1;
struct CellColours {
  int fg;
  int bg;
  bool bold;  // besides the colours (the terminal's own foreground made bright)
  bool operator==(const CellColours&) const = default;
};
// Off: every attribute in its PC colours. On: the PC colours on the
// terminal's own default background and foreground, so that a light and a
// dark terminal both stay readable. A background that is `normal`'s is the
// terminal's; on it, `normal`'s foreground is the terminal's and
// `highlight`'s is the terminal's in bold; other colours stay.
void con_set_terminal_colours(bool on, std::uint8_t normal, std::uint8_t highlight);
CellColours con_cell_colours(std::uint8_t attr);

void con_bell();
// Show the screen on the display: before every wait, pause, child and exit.
void con_refresh();
void con_suspend(bool clear);
void con_resume();

// Display columns of UTF-8 text, and the length of its longest start that
// takes at most `columns`.
int text_columns(std::string_view utf8);
std::size_t cut_to_columns(std::string_view utf8, int columns);

// Characters put straight into row `row` from `column` on, up to column
// `right`: wide ones take two cells (one that would cross `right` is left
// out, its place blank), combining marks join the character before them.
// Returns the column after the last one written.
int con_put_chars(int column, int row, int right, std::u32string_view text, std::uint8_t attr);

}  // namespace morva
