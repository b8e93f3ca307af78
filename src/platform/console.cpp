/*
 * Keeps a text screen in memory as a grid of character cells, with a window, a cursor and a
 * current attribute, all in g_screen. Text output changes only the grid; an attached
 * ConsoleDisplay is asked to show it when con_refresh calls present(). The cursor functions and
 * con_putch count from the window's corner, while the cell, block and con_put_chars functions use
 * screen coordinates and ignore the window. Without a display the grid works the same and the
 * calls meant for it do nothing.
 */
#include "platform/console.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "support/support.h"

namespace morva {

namespace {

// Columns and rows count from 1 throughout. The window's edges are inclusive and stay within the
// grid, and the cursor stays within the window; cell_at has no range check and relies on both.
struct Screen {
  int columns = 80;
  int rows = 25;
  std::vector<Cell> cells = std::vector<Cell>(80 * 25);
  int left = 1, top = 1, right = 80, bottom = 25;  // window, screen coordinates
  int x = 1, y = 1;                                // cursor, window-relative
  std::uint8_t attr = 0x07;
  std::uint8_t shape_start = 6, shape_end = 7;
  unsigned full_clears = 0;
  bool colour = true;
  bool terminal_colours = false;
  std::uint8_t normal = 0x70, highlight = 0x7F;  // the roles terminal colours keep
  // Not owned, and null while no display is attached, so it is tested before each call.
  ConsoleDisplay* display = nullptr;
};

Screen g_screen;

// Cells lie row by row: on 80 columns, column 3 of row 2 is index 1 * 80 + 2 = 82.
Cell& cell_at(int column, int row) {
  return g_screen.cells[(row - 1) * g_screen.columns + (column - 1)];
}

bool on_screen(int column, int row) {
  return column >= 1 && column <= g_screen.columns && row >= 1 && row <= g_screen.rows;
}

// Writing over one half of a wide character blanks its other half, so the
// grid never holds half a character.
void place(int column, int row, Cell cell) {
  Cell& at = cell_at(column, row);
  if (cell.ch != WIDE_TAIL) {
    if (at.ch == WIDE_TAIL && column > 1) cell_at(column - 1, row) = Cell::glyph(U' ', at.attr);
    if (column < g_screen.columns && cell_at(column + 1, row).ch == WIDE_TAIL)
      cell_at(column + 1, row) = Cell::glyph(U' ', at.attr);
  }
  // Stored last, because the tests above must still see the old cell.
  at = cell;
}

int window_width() { return g_screen.right - g_screen.left + 1; }
int window_height() { return g_screen.bottom - g_screen.top + 1; }

// Takes screen rows, not window rows, but blanks only the columns of the window, in the current
// attribute.
void blank_rows(int from, int to) {
  for (int row = from; row <= to; ++row)
    for (int col = g_screen.left; col <= g_screen.right; ++col)
      cell_at(col, row) = {' ', g_screen.attr};
}

void copy_row(int from, int to) {
  for (int col = g_screen.left; col <= g_screen.right; ++col) cell_at(col, to) = cell_at(col, from);
}

void scroll_up_once() {
  // Goes from the top down, so each row is copied before it is overwritten; scroll_down_once needs
  // the opposite order for the same reason.
  for (int row = g_screen.top; row < g_screen.bottom; ++row) copy_row(row + 1, row);
  blank_rows(g_screen.bottom, g_screen.bottom);
}

void scroll_down_once() {
  for (int row = g_screen.bottom; row > g_screen.top; --row) copy_row(row - 1, row);
  blank_rows(g_screen.top, g_screen.top);
}

// Leaves the column alone. On the window's last row the text moves up and the cursor stays where
// it is.
void line_feed() {
  if (g_screen.y < window_height())
    ++g_screen.y;
  else
    scroll_up_once();
}

}  // namespace

// Everything but the attached display goes back to its default, the count of full clears included.
// The display is not told, unlike in con_resize.
void con_reset(int columns, int rows) {
  ConsoleDisplay* display = g_screen.display;
  g_screen = Screen{};
  g_screen.display = display;
  g_screen.columns = std::clamp(columns, 1, 255);
  g_screen.rows = std::clamp(rows, 1, 255);
  g_screen.cells.assign(static_cast<std::size_t>(g_screen.columns) * g_screen.rows, Cell{});
  g_screen.right = g_screen.columns;
  g_screen.bottom = g_screen.rows;
}

void con_resize(int columns, int rows) {
  Screen& s = g_screen;
  int new_columns = std::clamp(columns, 1, 255);
  int new_rows = std::clamp(rows, 1, 255);
  std::vector<Cell> cells(static_cast<std::size_t>(new_columns) * new_rows, Cell{' ', s.attr});
  // Copies the part both sizes share. cell_at still counts with the old width here, so s.columns
  // and s.rows may change only after this loop.
  for (int row = 1; row <= std::min(new_rows, s.rows); ++row)
    for (int col = 1; col <= std::min(new_columns, s.columns); ++col)
      cells[static_cast<std::size_t>((row - 1) * new_columns + (col - 1))] = cell_at(col, row);
  // An edge that lay on the screen's edge moves with it, another is only cut. Going from 80 to 100
  // columns, a right edge of 80 becomes 100 and one of 40 stays; going to 30, both become 30.
  auto follow = [](int edge, int old_edge, int new_edge) {
    return edge == old_edge ? new_edge : std::min(edge, new_edge);
  };
  int right = follow(s.right, s.columns, new_columns);
  int bottom = follow(s.bottom, s.rows, new_rows);
  s.left = std::min(s.left, right);
  s.top = std::min(s.top, bottom);
  s.right = right;
  s.bottom = bottom;
  s.columns = new_columns;
  s.rows = new_rows;
  s.cells = std::move(cells);
  // window_width and window_height read the new edges, so the cursor is brought inside only after
  // those are set.
  s.x = std::min(s.x, window_width());
  s.y = std::min(s.y, window_height());
  // Told last, when the grid, window and cursor agree again.
  if (s.display) s.display->resized();
}

void con_show_notice(const char* text) {
  if (g_screen.display) g_screen.display->show_notice(text);
}

unsigned con_full_clears() { return g_screen.full_clears; }

int con_columns() { return g_screen.columns; }
int con_rows() { return g_screen.rows; }
void con_attach(ConsoleDisplay* display) { g_screen.display = display; }

// A window that is empty or reaches beyond the screen is ignored and the old one stays. A valid
// one puts the cursor in its top left corner and leaves the cells as they are.
void con_window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > g_screen.columns || bottom > g_screen.rows || left > right ||
      top > bottom)
    return;
  g_screen.left = left;
  g_screen.top = top;
  g_screen.right = right;
  g_screen.bottom = bottom;
  g_screen.x = 1;
  g_screen.y = 1;
}

void con_get_window(int& left, int& top, int& right, int& bottom) {
  left = g_screen.left;
  top = g_screen.top;
  right = g_screen.right;
  bottom = g_screen.bottom;
}

// A position outside the window is ignored rather than clamped, so the cursor stays where it was.
void con_gotoxy(int x, int y) {
  if (x < 1 || y < 1 || x > window_width() || y > window_height()) return;
  g_screen.x = x;
  g_screen.y = y;
}

int con_wherex() { return g_screen.x; }
int con_wherey() { return g_screen.y; }
void con_textattr(std::uint8_t attr) { g_screen.attr = attr; }
std::uint8_t con_attr() { return g_screen.attr; }

void con_putch(std::uint8_t c) {
  switch (c) {
    case '\r':
      g_screen.x = 1;
      return;
    // Moves down only; a new line from its first column needs "\r\n".
    case '\n':
      line_feed();
      return;
    case '\b':
      if (g_screen.x > 1) --g_screen.x;
      return;
    case '\a':
      con_bell();
      return;
    default:
      break;
  }
  place(g_screen.left + g_screen.x - 1, g_screen.top + g_screen.y - 1, Cell(c, g_screen.attr));
  // The wrap comes at once, not with the next character: writing in the last column of the last
  // row scrolls the window and leaves the cursor at the start of the blank row.
  if (++g_screen.x > window_width()) {
    g_screen.x = 1;
    line_feed();
  }
}

void con_write(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) con_putch(static_cast<std::uint8_t>(text[i]));
}

void con_puts(const char* text) {
  for (; *text; ++text) con_putch(static_cast<std::uint8_t>(*text));
}

int con_printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The measuring pass uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  if (n > 0) {
    // One byte more than the text, for the terminating null that vsnprintf writes; con_write gets
    // only the n bytes. A negative n, a format error, writes nothing and is returned.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    con_write(text.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
  return n;
}

void con_clrscr() {
  blank_rows(g_screen.top, g_screen.bottom);
  // Clearing a smaller window does not count as a full clear.
  if (window_width() == g_screen.columns && window_height() == g_screen.rows)
    ++g_screen.full_clears;
  g_screen.x = 1;
  g_screen.y = 1;
}

void con_clreol() {
  int row = g_screen.top + g_screen.y - 1;
  for (int col = g_screen.left + g_screen.x - 1; col <= g_screen.right; ++col)
    cell_at(col, row) = {' ', g_screen.attr};
}

// Positive n moves the text up, negative n down, and 0 blanks the window. The cursor does not move
// in any case.
void con_scroll(int n) {
  if (n == 0) blank_rows(g_screen.top, g_screen.bottom);
  for (; n > 0; --n) scroll_up_once();
  for (; n < 0; ++n) scroll_down_once();
}

// The caller's buffer must hold (right - left + 1) * (bottom - top + 1) cells, filled row by row;
// con_puttext reads them in the same order. A bad rectangle returns false and touches nothing.
bool con_gettext(int left, int top, int right, int bottom, Cell* cells) {
  if (!on_screen(left, top) || !on_screen(right, bottom) || left > right || top > bottom)
    return false;
  for (int row = top; row <= bottom; ++row)
    for (int col = left; col <= right; ++col) *cells++ = cell_at(col, row);
  return true;
}

bool con_puttext(int left, int top, int right, int bottom, const Cell* cells) {
  if (!on_screen(left, top) || !on_screen(right, bottom) || left > right || top > bottom)
    return false;
  for (int row = top; row <= bottom; ++row)
    for (int col = left; col <= right; ++col) cell_at(col, row) = *cells++;
  // A whole screen put back is the program's own screen again, as after a clear.
  if (left == 1 && top == 1 && right == g_screen.columns && bottom == g_screen.rows)
    ++g_screen.full_clears;
  return true;
}

Cell con_cell(int column, int row) {
  return on_screen(column, row) ? cell_at(column, row) : Cell{};
}

void con_put_cell(int column, int row, Cell cell) {
  if (on_screen(column, row)) place(column, row, cell);
}

namespace {

// The C library's width, -1 for what it cannot show (controls, unassigned).
int library_columns(char32_t u) {
  if (u >= 0x20 && u < 0x7F) return 1;
  // Widths come from the C library's tables, whatever locale the program
  // runs in.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // Stays -1 for everything beyond printable ASCII when the locale could not be made.
  int w = -1;
  if (utf8 != static_cast<locale_t>(0)) {
    // uselocale switches the calling thread only, and the locale it had is put back right after
    // the lookup.
    locale_t before = uselocale(utf8);
    w = wcwidth(static_cast<wchar_t>(u));
    uselocale(before);
  }
  return w;
}

}  // namespace

// What has no width counts as one column, because con_put_chars draws U+FFFD in its place;
// measuring and drawing must agree.
int char_columns(char32_t u) {
  int w = library_columns(u);
  return w < 0 ? 1 : w;
}

int text_columns(std::string_view utf8) {
  int columns = 0;
  for (std::size_t i = 0, n; i < utf8.size(); i += n)
    columns += char_columns(next_utf8(utf8, i, n));
  return columns;
}

// Returns a length in bytes. With 3 columns for "ab" and a wide character, 1 column is left after
// "b", so the cut is at 2. Marks of width 0 still go along when no column is left.
std::size_t cut_to_columns(std::string_view utf8, int columns) {
  std::size_t i = 0;
  for (std::size_t n; i < utf8.size(); i += n) {
    int w = char_columns(next_utf8(utf8, i, n));
    if (w > columns) break;
    columns -= w;
  }
  return i;
}

// Returns the column after the last character drawn. Characters left of column 1 are counted but
// not drawn, which lets a caller pass a start column below 1.
int con_put_chars(int column, int row, int right, std::u32string_view text, std::uint8_t attr) {
  if (row < 1 || row > g_screen.rows) return column;
  right = std::min(right, g_screen.columns);
  for (char32_t u : text) {
    int w = library_columns(u);
    if (w < 0) {  // never handed to the terminal: a C1 control could act there
      u = 0xFFFD;
      w = 1;
    }
    if (w == 0) {
      if (column > 1 && column - 1 <= right) {
        // A mark belongs to the character before it; when that is wide, the cell to the left is
        // its tail and the lead is one further. A cell holds one mark, so later ones are dropped.
        int lead = cell_at(column - 1, row).ch == WIDE_TAIL && column > 2 ? column - 2 : column - 1;
        Cell& base = cell_at(lead, row);
        if (base.mark == 0) base.mark = u;
      }
      continue;
    }
    // A wide character at column 80 with right = 80 would need column 81: a blank fills column 80,
    // drawing ends and 80 is returned.
    if (column + w - 1 > right) {
      if (column <= right) place(column, row, Cell::glyph(U' ', attr));
      return column;
    }
    if (column >= 1) {
      place(column, row, Cell::glyph(u, attr));
      if (w == 2) place(column + 1, row, Cell::glyph(WIDE_TAIL, attr));
    }
    column += w;
  }
  return column;
}

void con_set_cursor_shape(std::uint8_t start, std::uint8_t end) {
  g_screen.shape_start = start;
  g_screen.shape_end = end;
}

std::uint8_t con_cursor_start() { return g_screen.shape_start; }
std::uint8_t con_cursor_end() { return g_screen.shape_end; }

void con_set_colour(bool colour) { g_screen.colour = colour; }
bool con_colour() { return g_screen.colour; }

void con_set_terminal_colours(bool on, std::uint8_t normal, std::uint8_t highlight) {
  Screen& s = g_screen;
  // With terminal colours staying off, new roles change nothing on screen and are not stored; the
  // call that switches them on brings its own.
  if (on == s.terminal_colours && (!on || (normal == s.normal && highlight == s.highlight))) return;
  s.terminal_colours = on;
  s.normal = normal;
  s.highlight = highlight;
  if (s.display) s.display->colours_changed();
}

CellColours con_cell_colours(std::uint8_t attr) {
  const Screen& s = g_screen;
  CellColours c{attr & 0x0F, (attr >> 4) & 0x07, false};
  // Only attributes on the normal background are mapped. With normal 0x70 and highlight 0x7F, 0x70
  // becomes default on default, 0x7F the same in bold, 0x74 keeps foreground 4 on the default
  // background, and 0x1F stays as it is.
  if (!s.terminal_colours || c.bg != ((s.normal >> 4) & 0x07)) return c;
  c.bg = TERMINAL_DEFAULT;
  if (c.fg == (s.normal & 0x0F)) {
    c.fg = TERMINAL_DEFAULT;
  } else if (c.fg == (s.highlight & 0x0F)) {
    c.fg = TERMINAL_DEFAULT;
    c.bold = true;
  }
  return c;
}

void con_bell() {
  if (g_screen.display) g_screen.display->bell();
}

void con_refresh() {
  if (g_screen.display) g_screen.display->present();
}

void con_suspend(bool clear) {
  if (g_screen.display) g_screen.display->suspend(clear);
}

void con_resume() {
  if (g_screen.display) g_screen.display->resume();
}

namespace {

// The screen's glyphs of code page 437, 0x00 shown as a blank.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

char32_t cp437_to_unicode(std::uint8_t c) { return kCp437[c]; }

// U+00E9 gives 0x82, and a character without a place gives -1. The search starts at 0x7F, so the
// glyphs at 0x01 to 0x1F are not found and no result is a code that con_putch would act on as a
// control.
int unicode_to_cp437(char32_t u) {
  if (u >= 0x20 && u < 0x7F) return static_cast<int>(u);
  for (int c = 0x7F; c <= 0xFF; ++c)
    if (kCp437[c] == u) return c;
  return -1;
}

}  // namespace morva
