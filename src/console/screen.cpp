/*
 * Keeps the shared console_state and carries out the screen work that depends on it: windows,
 * cursor position and shape, colours, marked text and running outside commands. screen_init()
 * takes a snapshot of the display and fills in the settings still unset, and the later calls build
 * on that. Window changes made through set_window() are copied into console_state.screen, from
 * which restore_screen() can bring them back. Cursor calls count from the window's corner, whereas
 * cell calls count from the screen's, so several functions convert between the two.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "console/console.h"
#include "platform/files.h"
#include "support/support.h"

namespace morva {

ConsoleState console_state;

// Only the record returns to its defaults; the display is untouched until screen_init() or another
// call applies the values.
void reset_console_state() { console_state = ConsoleState{}; }

namespace {

// The reference points into console_state, and any value without a case of its own gets the
// startup shape.
const CursorShape& shape_in_use() {
  const ConsoleState& s = console_state;
  switch (s.shape_current) {
    case SHAPE_OVERWRITE:
      return s.shape_overwrite;
    case SHAPE_INSERT:
      return s.shape_insert;
    case SHAPE_STARTUP:
      break;
  }
  return s.shape_startup;
}

// The choice is stored first because cursor_show() looks it up through shape_in_use().
void use_shape(CursorShapeUse which) {
  console_state.shape_current = which;
  cursor_show();
}

void blank_row(int row, int attr) {
  for (int col = 1; col <= con_columns(); ++col)
    con_put_cell(col, row, {' ', static_cast<std::uint8_t>(attr)});
}

// The console's window as it stands, into st.
void record_window(ScreenState& st) {
  int left, top, right, bottom;
  con_get_window(left, top, right, bottom);
  st.win_left = static_cast<std::uint8_t>(left);
  st.win_top = static_cast<std::uint8_t>(top);
  st.win_right = static_cast<std::uint8_t>(right);
  st.win_bottom = static_cast<std::uint8_t>(bottom);
}

// The display learns the roles that terminal colours keep.
void show_colours() {
  // Needed after each change of the normal or highlight attribute, which is why the colour setters
  // end with it.
  const ConsoleState& s = console_state;
  con_set_terminal_colours(s.terminal_colours, static_cast<std::uint8_t>(s.attr_normal),
                           static_cast<std::uint8_t>(s.attr_highlight));
}

}  // namespace

ScreenState read_screen_state() {
  ScreenState st;
  record_window(st);
  st.attribute = con_attr();
  st.normal_attribute = read_shell_attribute();
  st.video_mode = con_colour() ? 3 : 7;
  st.rows = static_cast<std::uint8_t>(con_rows());
  st.columns = static_cast<std::uint8_t>(con_columns());
  st.cursor_col = static_cast<std::uint8_t>(con_wherex());
  st.cursor_row = static_cast<std::uint8_t>(con_wherey());
  return st;
}

void screen_init() {
  ConsoleState& s = console_state;
  // The snapshot comes first: it reads the cursor and the colour of the cell beneath it as they
  // stood at the start. full_window() then replaces the recorded window with the whole screen.
  s.screen = read_screen_state();
  full_window();
  s.shape_startup = {con_cursor_start(), con_cursor_end()};
  s.shape_current = SHAPE_STARTUP;
  show_colours();
  set_index_height(0);
  // A start value of 0xFF counts as not set, so shapes given to set_cursor_shapes() before this
  // call are kept.
  if (s.shape_overwrite.start == 0xFF) s.shape_overwrite = s.shape_startup;
  if (s.shape_insert.start == 0xFF) s.shape_insert = {0, 12};
  if (s.start_dir.empty()) s.start_dir = current_dir();
}

void set_window(int left, int top, int right, int bottom) {
  con_window(left, top, right, bottom);
  // Read back from the console instead of copied from the arguments, so the record holds the
  // window actually in force.
  record_window(console_state.screen);
}

void full_window() { set_window(1, 1, con_columns(), con_rows()); }

// The argument is the number of rows left out at the top: with 25 rows, 3 gives a window of rows 4
// to 25 and 0 gives the full screen. A value outside 0 to 24 would leave the window as it is.
void window_below(int row) {
  if (row >= 0 && row < con_rows()) set_window(1, row + 1, con_columns(), con_rows());
}

void clear_screen() {
  full_window();
  con_clrscr();
}

// Takes screen coordinates and turns them into window ones: in a window starting at row 4, screen
// row 10 becomes row 7. A position outside the window leaves the cursor where it is.
void goto_abs(int column, int row) {
  int left, top, right, bottom;
  con_get_window(left, top, right, bottom);
  if (column < left || column > right || row < top || row > bottom) return;
  con_gotoxy(column - left + 1, row - top + 1);
}

// The saved position is relative to the current window, so it is only meaningful once that same
// window is set again.
void save_cursor_pos() {
  console_state.screen.cursor_col = static_cast<std::uint8_t>(con_wherex());
  console_state.screen.cursor_row = static_cast<std::uint8_t>(con_wherey());
}

void restore_screen(const ScreenState& state) {
  ScreenState saved = state;  // state may be console_state.screen itself
  // The window must be set before the cursor, whose saved position is counted from the window's
  // corner.
  set_window(saved.win_left, saved.win_top, saved.win_right, saved.win_bottom);
  con_textattr(saved.attribute);
  console_state.screen.attribute = saved.attribute;
  con_gotoxy(saved.cursor_col, saved.cursor_row);
}

void clear_to_end_of_screen() {
  int x = con_wherex(), y = con_wherey();
  int left, top, right, bottom;
  con_get_window(left, top, right, bottom);
  con_clreol();
  // Rows are counted within the window, so a window from 4 to 25 ends at row 22.
  for (int row = y + 1; row <= bottom - top + 1; ++row) {
    con_gotoxy(1, row);
    con_clreol();
  }
  con_gotoxy(x, y);
}

void scroll_window(int n) { con_scroll(n); }

// With 25 rows, no menu leaves 17 index rows and a menu of 2 lines leaves 14; a menu costs one row
// beyond its own lines.
void set_index_height(int k) {
  int rows = con_rows();
  console_state.index_menu_lines = k;
  console_state.index_height = k <= 0 ? rows - 8 : rows - (k + 9);
}

// poll_key() calls this on a resize. The menu line count is kept and the index height worked out
// anew from it; nothing is redrawn here.
void follow_screen_size() {
  ScreenState& st = console_state.screen;
  st.rows = static_cast<std::uint8_t>(con_rows());
  st.columns = static_cast<std::uint8_t>(con_columns());
  record_window(st);
  set_index_height(console_state.index_menu_lines);
}

bool is_colour_display() { return con_colour(); }

std::uint8_t read_shell_attribute() {
  int left, top, right, bottom;
  con_get_window(left, top, right, bottom);
  // The cursor is counted from the window's corner but con_cell() from the screen's, hence the
  // added offsets.
  return con_cell(left + con_wherex() - 1, top + con_wherey() - 1).attr;
}

// Each byte holds the background in its high half and the foreground in its low half, so 0x70 is
// black on light grey. The title and shell attributes are not touched.
int set_default_colours(int colour) {
  ConsoleState& s = console_state;
  s.attr_normal = colour ? 0x70 : 0x07;
  s.attr_highlight = colour ? 0x7F : 0x0F;
  s.attr_prompt = colour ? 0x2F : 0x70;
  s.attr_message = colour ? 0x4F : 0x70;
  s.attr_marker = s.attr_message;
  show_colours();
  return colour;
}

void set_colors(const std::uint8_t* values, int count) {
  ConsoleState& s = console_state;
  // The order of this table is the order in which callers must pass the values.
  std::uint16_t* attrs[] = {&s.attr_normal,  &s.attr_highlight, &s.attr_prompt, &s.attr_shell,
                            &s.attr_message, &s.attr_title,     &s.attr_marker};
  count = std::clamp(count, 0, 7);
  for (int i = 0; i < count; ++i) *attrs[i] = values[i];
  // Missing trailing values get defaults: with 5 values the title becomes 0x71 and the marker
  // copies the message attribute just set.
  if (count < 6) s.attr_title = 0x71;
  if (count < 7) s.attr_marker = s.attr_message;
  show_colours();
}

// A short text is padded with zeros and a long one is cut. A text that fills the array leaves no
// terminator, so the array can't be relied on as a C string.
void set_boxchars(const char* value) {
  bool ended = false;
  for (unsigned char& c : console_state.boxchars) {
    if (!ended && !*value) ended = true;
    c = ended ? 0 : static_cast<unsigned char>(*value++);
  }
}

void cursor_insert() { use_shape(SHAPE_INSERT); }
void cursor_overwrite() { use_shape(SHAPE_OVERWRITE); }
void cursor_restore() { use_shape(SHAPE_STARTUP); }
// Bit 5 of the start value turns the PC cursor off. shape_current stays as it was, so
// cursor_show() brings the same shape back.
void cursor_hide() { con_set_cursor_shape(0x20, 0); }

void cursor_show() {
  const CursorShape& shape = shape_in_use();
  con_set_cursor_shape(shape.start, shape.end);
}

// Only stores the shapes; they reach the display at the next cursor_show().
void set_cursor_shapes(int ov_start, int ov_end, int ins_start, int ins_end) {
  console_state.shape_overwrite = {static_cast<std::uint8_t>(ov_start),
                                   static_cast<std::uint8_t>(ov_end)};
  console_state.shape_insert = {static_cast<std::uint8_t>(ins_start),
                                static_cast<std::uint8_t>(ins_end)};
}

// Both output paths of the PC (video memory and the BIOS) put the same cells
// here; neither moves the cursor, and a text running past the row goes on in
// the next row as it would in video memory.
int visible_length(const char* text) {
  // Marks take no cell on the screen, so "\x02" "A" "\x02" "liases" counts as 7.
  int n = 0;
  for (; *text; ++text)
    if (*text != '\x02') ++n;
  return n;
}

void put_marked_text(int column, int row, int attr, const char* text) {
  int columns = con_columns();
  // A zero-based cell number over the whole screen: with 80 columns, row 2 column 1 is 80.
  // Characters whose number is negative are skipped but still counted.
  int pos = (row - 1) * columns + (column - 1);
  std::uint8_t current = static_cast<std::uint8_t>(attr);
  for (; *text; ++text) {
    if (*text == '\x02') {
      // Each mark switches between the caller's attribute and the highlight one, and every call
      // starts with the caller's, so an unclosed mark can't affect the next text.
      current = static_cast<std::uint8_t>(
          current == static_cast<std::uint8_t>(attr) ? console_state.attr_highlight : attr);
      continue;
    }
    if (pos >= 0)
      con_put_cell(pos % columns + 1, pos / columns + 1,
                   {static_cast<std::uint8_t>(*text), current});
    ++pos;
  }
}

void put_centred(int row, int attr, const char* text) {
  const ConsoleState& s = console_state;
  // Only title text colours its whole row; for other attributes the row is normal and the colour
  // lies under the text alone.
  blank_row(row, attr == s.attr_title ? s.attr_title : s.attr_normal);
  int n = visible_length(text);
  // On 80 columns a text of 61 starts at column 10. One wider than the row starts at column 1.
  if (n > 0) put_marked_text(std::max(0, (con_columns() - n) / 2) + 1, row, attr, text);
}

void put_message_line(const char* text) {
  put_centred(con_rows() - 1, console_state.attr_message, text);
}

const char* repeat_char(int n, char ch) {
  // The buffer is shared by all calls, so a result must be used or copied before the next call.
  // Counts outside 0 to 255 are clamped.
  static char fill[256];
  int count = std::clamp(n, 0, 255);
  std::memset(fill, ch, static_cast<std::size_t>(count));
  fill[count] = '\0';
  return fill;
}

void put_chars_at_cursor(std::string_view utf8) {
  int left, top, right, bottom;
  con_get_window(left, top, right, bottom);
  for (;;) {
    int column = left + con_wherex() - 1;
    int row = top + con_wherey() - 1;
    // The cursor's own column counts as free: in a window ending at column 10, a cursor at 8
    // leaves room for 3.
    std::size_t n = cut_to_columns(utf8, right - column + 1);
    column = con_put_chars(column, row, right, utf8_chars(utf8.substr(0, n)), con_attr());
    con_gotoxy(std::min(column, right) - left + 1, row - top + 1);
    utf8.remove_prefix(n);
    // When nothing fits even from the left edge, another row would not help, and the loop would
    // never end without this test.
    if (utf8.empty() || (n == 0 && column == left)) return;
    con_puts("\r\n");
  }
}

void put_in_attr(int attr, const char* text) {
  con_textattr(static_cast<std::uint8_t>(attr));
  con_puts(text);
  // The normal attribute is set afterwards, not the one in force before the call.
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
}

namespace {

// A foreground colour (with the blink bit) on the current background.
void set_foreground(int colour) {
  con_textattr(static_cast<std::uint8_t>((con_attr() & 0x70) | (colour & 0x8F)));
}

}  // namespace

void put_in_colour(int colour, const char* text) {
  set_foreground(colour);
  con_puts(text);
  // Only the foreground goes back to normal. On 0x2F with colour 0x0E the text is drawn in 0x2E,
  // and a normal attribute of 0x07 then leaves 0x27.
  set_foreground(console_state.attr_normal);
}

int run_with_screen(const char* command, bool clear, const std::function<int(const char*)>& run) {
  ConsoleState& s = console_state;
  save_cursor_pos();
  int saved_top = s.screen.win_top;
  bool below = saved_top != 1;
  // con_window() is called directly because set_window() would overwrite the recorded window that
  // restore_screen() needs below.
  if (below) con_window(1, 1, con_columns(), con_rows());
  if (clear) {
    con_textattr(static_cast<std::uint8_t>(s.attr_shell));
    con_clrscr();
  }
  con_refresh();
  con_suspend(clear);
  // A leading '*' is dropped before the command is passed on.
  int status = run(command[0] == '*' ? command + 1 : command);
  con_resume();
  if (below) con_window(1, saved_top, con_columns(), con_rows());
  restore_screen(s.screen);
  cursor_restore();
  if (clear) con_textattr(static_cast<std::uint8_t>(s.attr_normal));
  // The command may have changed the current directory, so the program returns to the one it
  // started in.
  if (!s.start_dir.empty()) change_dir(s.start_dir.c_str());
  return status;
}

}  // namespace morva
