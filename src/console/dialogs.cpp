#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "platform/keyboard.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "support/support.h"

namespace morva {

void beep() {
  con_refresh();  // the tone holds the program up: show what the key did first
  speaker_tone(440, 250);
  speaker_off();
}

namespace {

// ------------------------------------------------------------ input field
//
// A field holds characters: what is typed on a UTF-8 terminal stays as typed.
// Its text comes and goes as UTF-8 bytes; a byte of the given text that is no
// UTF-8 stands for itself in the field, so that text nobody changed comes
// back as it was. The cursor stands before a character, never between one and
// the marks combined with it; the view and the cursor limits count columns.

constexpr std::uint8_t kShownTab = 0x1A;
constexpr char32_t kRawByte = 0xDC00;  // + the byte: one that is no UTF-8

bool is_raw_byte(char32_t u) { return u >= kRawByte + 0x80 && u <= kRawByte + 0xFF; }

std::u32string field_chars(std::string_view bytes) {
  std::u32string out;
  for (std::size_t i = 0, n; i < bytes.size(); i += n) {
    char32_t u = next_utf8(bytes, i, n);
    auto b = static_cast<unsigned char>(bytes[i]);
    out += n == 1 && b >= 0x80 ? kRawByte + b : u;
  }
  return out;
}

std::string field_bytes(std::u32string_view text) {
  std::string out;
  for (char32_t u : text) {
    if (is_raw_byte(u))
      out += static_cast<char>(u - kRawByte);
    else
      append_utf8(out, u);
  }
  return out;
}

int char_width(char32_t u) { return u == '\t' || is_raw_byte(u) ? 1 : char_columns(u); }

// What the screen shows for a character of the field: a tab, a control or a
// byte that is no UTF-8 as its code page glyph, as the field always did.
char32_t shown_char(char32_t u) {
  if (u == '\t') return cp437_to_unicode(kShownTab);
  if (is_raw_byte(u)) return cp437_to_unicode(static_cast<std::uint8_t>(u - kRawByte));
  if (u < 0x20 || u == 0x7F) return cp437_to_unicode(static_cast<std::uint8_t>(u));
  return u;
}

// Characters beyond ASCII count as letters of words.
bool is_word_char(char32_t u) {
  return u >= 0x80 ? !is_raw_byte(u) : ascii_is_alnum(static_cast<char>(u));
}

// Where the cursor of an input field stands and how much of its text shows.
struct Field {
  std::u32string text;
  int maxlen = 0;        // columns the text may take
  std::size_t room = 0;  // bytes its UTF-8 may take
  int x0 = 1, y0 = 1;    // screen position of its first cell
  int width = 0;         // visible columns
  int span = 0;          // cursor columns within the view before it scrolls
  int limit = 0;         // the cursor's last column
  bool full_width = false;
  bool marks = false;
  int right_edge = 0;            // the column of the right mark
  Cell under_left, under_right;  // the cells the overflow marks cover
  std::uint8_t attr = 0x07;
  int c = 0;  // cursor index in text
  int v = 0;  // first index shown

  int length() const { return static_cast<int>(text.size()); }

  int columns(int from, int to) const {
    int n = 0;
    for (int i = from; i < to; ++i) n += char_width(text[static_cast<std::size_t>(i)]);
    return n;
  }

  // The next and the previous place the cursor may stand on.
  int next(int i) const {
    if (i < length()) ++i;
    while (i < length() && char_width(text[static_cast<std::size_t>(i)]) == 0) ++i;
    return i;
  }
  int prev(int i) const {
    if (i > 0) --i;
    while (i > 0 && char_width(text[static_cast<std::size_t>(i)]) == 0) --i;
    return i;
  }

  // The last place at or before i whose column the cursor may take.
  int within_limit(int i) const {
    while (i > 0 && columns(0, i) > limit) i = prev(i);
    return i;
  }

  bool holds(std::u32string_view t) const {
    int cols = 0;
    for (char32_t u : t) cols += char_width(u);
    return cols <= maxlen && field_bytes(t).size() <= room;
  }

  // The text cut, character by character from its end, to what the field holds.
  void fit() {
    while (!text.empty() && !holds(text)) text.erase(static_cast<std::size_t>(prev(length())));
  }

  void erase(int from, int to) {
    text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  }

  bool is_word(int i) const { return is_word_char(text[static_cast<std::size_t>(i)]); }

  // The place at or before i that is no combining mark.
  int boundary(int i) const {
    while (i > 0 && i < length() && char_width(text[static_cast<std::size_t>(i)]) == 0) --i;
    return i;
  }

  int word_start_left() const {
    int i = c;
    while (i > 0 && !is_word(i - 1)) --i;
    while (i > 0 && is_word(i - 1)) --i;
    return boundary(i);
  }

  int next_word_start() const {
    int i = c;
    while (i < length() && is_word(i)) ++i;
    while (i < length() && !is_word(i)) ++i;
    return boundary(i);
  }
};

void place_field_cursor(const Field& f) { goto_abs(f.x0 + f.columns(f.v, f.c), f.y0); }

void draw_field(const Field& f) {
  const ConsoleState& s = console_state;
  cursor_hide();
  std::u32string shown;
  for (std::size_t i = static_cast<std::size_t>(f.v); i < f.text.size(); ++i)
    shown += shown_char(f.text[i]);
  int right = f.x0 + f.width - 1;
  int end = con_put_chars(f.x0, f.y0, right, shown, f.attr);
  for (int col = end; col <= right; ++col) con_put_cell(col, f.y0, {' ', f.attr});
  if (f.marks) {
    std::uint8_t mark_attr = static_cast<std::uint8_t>(s.attr_marker);
    con_put_cell(
        f.x0 - 1, f.y0,
        f.v > 0 ? Cell{static_cast<std::uint8_t>(s.textoverind_left), mark_attr} : f.under_left);
    con_put_cell(f.right_edge, f.y0,
                 f.columns(f.v, f.length()) > f.width
                     ? Cell{static_cast<std::uint8_t>(s.textoverind_right), mark_attr}
                     : f.under_right);
  }
  place_field_cursor(f);
  cursor_show();
}

void set_field_geometry(Field& f) {
  int cols = con_columns();
  if (f.x0 == 1 && f.maxlen == cols) {
    f.full_width = true;
    f.width = f.span = cols;
    f.limit = f.maxlen - 1;
  } else if (cols - f.x0 > f.maxlen) {
    f.width = f.maxlen;
    f.span = f.maxlen + 1;  // never scrolls
    f.limit = f.maxlen;
  } else {
    f.width = f.span = cols - f.x0;  // ends one column short of the right edge
    f.limit = f.maxlen;
    f.marks = console_state.textoverind_on;
    f.under_left = con_cell(f.x0 - 1, f.y0);
    f.right_edge = cols;
    f.under_right = con_cell(cols, f.y0);
  }
}

enum class Outcome { Editing, Accepted, AcceptedAsIs, Aborted, Resized };

// A combining mark joins the character before the cursor; another character
// replaces the one at the cursor in overwrite mode.
Outcome type_char(Field& f, char32_t ch) {
  std::u32string typed = f.text;
  auto at = static_cast<std::size_t>(f.c);
  if (!console_state.insertmode && f.c < f.length() && char_width(ch) != 0)
    typed.replace(at, static_cast<std::size_t>(f.next(f.c) - f.c), 1, ch);
  else
    typed.insert(at, 1, ch);
  if (!f.holds(typed)) {
    beep();
    return Outcome::Editing;
  }
  f.text = typed;
  ++f.c;
  if (f.full_width && f.columns(0, f.c) > f.limit) return Outcome::AcceptedAsIs;
  return Outcome::Editing;
}

void toggle_insert_mode() {
  console_state.insertmode = !console_state.insertmode;
  if (console_state.insertmode)
    cursor_insert();
  else
    cursor_overwrite();
}

void set_text(Field& f, std::string_view bytes) {
  f.text = field_chars(bytes);
  f.fit();
  f.c = 0;
}

Outcome edit_key(Field& f, KeyCode key) {
  int len = f.length();
  switch (key) {
    case KC_ENTER:
    case KC_CTRL_ENTER:
      while (!f.text.empty() && (f.text.back() == ' ' || f.text.back() == '\t')) f.text.pop_back();
      return Outcome::Accepted;
    case KC_ESC:
      if (f.text.empty()) return Outcome::Aborted;
      f.text.clear();
      f.c = 0;
      return Outcome::Editing;
    case KC_CTRL_U:
      f.text.clear();
      f.c = 0;
      return Outcome::Editing;
    case KC_BACKSPACE:
      if (f.c > 0) {
        int from = f.prev(f.c);
        f.erase(from, f.c);
        f.c = from;
      }
      return Outcome::Editing;
    case KC_CTRL_BACKSPACE:
      if (f.c > 0) {
        int from = f.word_start_left();
        f.erase(from, f.c);
        f.c = from;
      }
      return Outcome::Editing;
    case KC_F3:
      set_text(f, std::string_view(console_state.savefile,
                                   strnlen(console_state.savefile, sizeof console_state.savefile)));
      return Outcome::Editing;
    case KC_TAB:
      return type_char(f, '\t');
    default:
      break;
  }
  switch (without_grey(key)) {
    case KC_DEL:
      if (f.c < len) f.erase(f.c, f.next(f.c));
      return Outcome::Editing;
    case KC_CTRL_HOME:
      if (f.c > 0) {
        f.erase(0, f.c);
        f.c = 0;
      }
      return Outcome::Editing;
    case KC_CTRL_END:
      if (f.c < len) f.text.resize(static_cast<std::size_t>(f.c));
      return Outcome::Editing;
    case KC_HOME:
      f.c = 0;
      return Outcome::Editing;
    case KC_END:
      if (f.c < len) f.c = f.within_limit(len);
      return Outcome::Editing;
    case KC_LEFT:
      f.c = f.prev(f.c);
      return Outcome::Editing;
    case KC_RIGHT:
      if (f.c < len && f.columns(0, f.next(f.c)) <= f.limit) f.c = f.next(f.c);
      return Outcome::Editing;
    case KC_CTRL_LEFT:
      f.c = f.word_start_left();
      return Outcome::Editing;
    case KC_CTRL_RIGHT:
      // Never past the last cell the cursor may stand on.
      if (f.c < len) f.c = std::max(f.c, f.within_limit(f.next_word_start()));
      return Outcome::Editing;
    case KC_INS:
      toggle_insert_mode();
      return Outcome::Editing;
    default:
      break;
  }
  if (char32_t ch = key_char(key)) return type_char(f, ch);
  beep();
  return Outcome::Editing;
}

void scroll_view(Field& f) {
  if (f.c < f.v)
    f.v = f.c;
  else
    while (f.v < f.c && f.columns(f.v, f.c) >= f.span) f.v = f.next(f.v);
}

}  // namespace

namespace {

// The field starts at the cursor, with its text from buf.
void start_field(Field& f, const char* buf, int maxlen, std::size_t size) {
  f.maxlen = maxlen;
  f.room = size - 1;
  int left, top, right, bottom;
  con_get_window(left, top, right, bottom);
  f.x0 = left + con_wherex() - 1;
  f.y0 = top + con_wherey() - 1;
  f.attr = con_attr();
  // A text longer than the field is cut before the character the cut would
  // halve (buf holds room + 1 bytes, so buf[n] may be read).
  std::size_t n = strnlen(buf, f.room);
  for (int k = 0; k < 3 && n > 0 && (static_cast<unsigned char>(buf[n]) & 0xC0) == 0x80; ++k) --n;
  set_text(f, std::string_view(buf, n));
  if (console_state.insertmode)
    cursor_insert();
  else
    cursor_overwrite();
  set_field_geometry(f);
  draw_field(f);
}

void put_back_under_marks(const Field& f) {
  if (!f.marks) return;
  con_put_cell(f.x0 - 1, f.y0, f.under_left);
  con_put_cell(f.right_edge, f.y0, f.under_right);
}

// The field at a new place (or the same one on a resized screen): what the
// marks covered comes back first, the text and cursor index stay.
void move_field(Field& f, int x0, int y0) {
  put_back_under_marks(f);
  f.x0 = x0;
  f.y0 = y0;
  f.full_width = f.marks = false;
  set_field_geometry(f);
  f.c = f.within_limit(f.c);
  f.v = 0;
  scroll_view(f);
  draw_field(f);
}

// Keys until the field is finished, or until the terminal was resized.
Outcome run_field(Field& f) {
  for (;;) {
    KeyCode key = poll_key();
    if (key == KC_NONE) continue;
    if (key == KC_RESIZE) return Outcome::Resized;
    std::u32string before = f.text;
    int old_v = f.v;
    Outcome outcome = edit_key(f, key);
    if (outcome != Outcome::Editing) return outcome;
    scroll_view(f);
    if (f.text != before || f.v != old_v)
      draw_field(f);
    else
      place_field_cursor(f);
  }
}

// The text into buf; its length in bytes, or -1 when aborted.
int finish_field(Field& f, Outcome outcome, char* buf) {
  put_back_under_marks(f);
  std::string bytes = field_bytes(f.text);
  std::memcpy(buf, bytes.data(), bytes.size());
  buf[bytes.size()] = '\0';
  cursor_restore();
  return outcome == Outcome::Aborted ? -1 : static_cast<int>(bytes.size());
}

}  // namespace

int edit_line(char* buf, int maxlen) {
  return maxlen <= 0 ? -2 : edit_line(buf, maxlen, static_cast<std::size_t>(maxlen) + 1);
}

int edit_line(char* buf, int maxlen, std::size_t size) {
  if (maxlen <= 0 || size == 0) return -2;
  Field f;
  start_field(f, buf, maxlen, size);
  Outcome outcome;
  bool resized = false;
  while ((outcome = run_field(f)) == Outcome::Resized) {
    resized = true;
    move_field(f, std::min(f.x0, con_columns()), std::min(f.y0, con_rows()));
  }
  if (resized) kb_repost_resize();
  return finish_field(f, outcome, buf);
}

namespace {

// ------------------------------------------------------------ boxes

constexpr char kCentred = 0x0C;
constexpr int kLayoutRows = 25;

// The lines up to the first null entry.
int line_count(const TextLines& lines) {
  int n = 0;
  while (n < static_cast<int>(lines.size()) && lines[static_cast<std::size_t>(n)]) ++n;
  return n;
}

bool collapsed(const TextLines& lines, int i, bool collapse) {
  return collapse && i > 0 && !lines[static_cast<std::size_t>(i)][0] &&
         !lines[static_cast<std::size_t>(i - 1)][0];
}

int shown_length(const char* line) {
  int n = static_cast<int>(std::strlen(line));
  return line[0] == kCentred ? n - 1 : n;
}

struct Span {
  int first, last;  // border positions
  int text;         // first text position
};

// Placement along one axis: at `at` (below 1: centred in `room` cells).
Span place(int at, int size, int room, int screen) {
  if (at >= 1) {
    int first = at > 1 ? at - 1 : 1;
    return {first, std::min(first + size + 1, screen), at};
  }
  int free = std::max(0, room - size);
  int first = free / 2 + 1;
  return {first, first + screen - free - 1, first + 1};
}

void draw_frame(const BoxSave& box, std::uint8_t attr) {
  const unsigned char* bc = console_state.boxchars;
  for (int row = box.top; row <= box.bottom; ++row) {
    bool edge = row == box.top || row == box.bottom;
    unsigned char fill = edge ? bc[BOX_HORIZONTAL] : ' ';
    unsigned char first = row == box.top      ? bc[BOX_TOP_LEFT]
                          : row == box.bottom ? bc[BOX_BOTTOM_LEFT]
                                              : bc[BOX_VERTICAL];
    unsigned char last = row == box.top      ? bc[BOX_TOP_RIGHT]
                         : row == box.bottom ? bc[BOX_BOTTOM_RIGHT]
                                             : bc[BOX_VERTICAL];
    for (int col = box.left; col <= box.right; ++col) {
      unsigned char ch = col == box.left ? first : col == box.right ? last : fill;
      con_put_cell(col, row, {ch, attr});
    }
  }
}

// Writes n cells of text at a screen position in the current attribute.
void put_cells(int column, int row, const char* text, int n) {
  for (int i = 0; i < n; ++i)
    con_put_cell(column + i, row, {static_cast<std::uint8_t>(text[i]), con_attr()});
}

void save_cells(BoxSave& box) {
  box.cells.clear();
  try {
    box.cells.resize(static_cast<std::size_t>(box.right - box.left + 1) *
                     (box.bottom - box.top + 1));
  } catch (const std::bad_alloc&) {
    return;  // the box opens all the same; its caller redraws what it covered
  }
  if (!con_gettext(box.left, box.top, box.right, box.bottom, box.cells.data())) box.cells.clear();
}

constexpr int kBoxResize = -1;

// Reads one key as the console library's plain character read does: an
// extended key (no character) gives 100 plus its scan code; a resize of the
// terminal gives kBoxResize.
int read_box_key() {
  std::uint16_t raw = kb_read_key();
  if (raw == RAW_RESIZE) {
    follow_screen_size();
    return kBoxResize;
  }
  unsigned scan = raw >> 8;
  unsigned ch = raw & 0xFF;
  if (ch == 0 || (ch == 0xE0 && scan != 0)) return static_cast<int>(100 + scan);
  return static_cast<int>(ch);
}

}  // namespace

namespace {

// How many rows and columns a box's lines need.
struct BoxSize {
  int width;     // widest line, title room and input field room
  int rows;      // text rows, the reserved one included
  int examined;  // lines looked at (collapsed ones included)
};

BoxSize measure_lines(const TextLines& lines, int first_row, int budget, bool collapse,
                      int min_width, int width) {
  int available = line_count(lines);
  int index = first_row;
  int line = 0;
  int last_length = 0;
  for (; index < budget && line < available; ++line) {
    if (collapsed(lines, line, collapse)) continue;
    const char* text = lines[static_cast<std::size_t>(line)];
    width = std::max(width, shown_length(text));
    last_length = static_cast<int>(std::strlen(text));
    ++index;
  }
  return {std::max(width, last_length + min_width), index, line};
}

// Writes the lines from the text position, one a row, cut to the inner width;
// the cursor stays after the last one.
void write_box_lines(const TextLines& lines, int count, bool collapse, Span h, int row, int inner) {
  goto_abs(h.text, row);
  for (int i = 0; i < count; ++i) {
    if (collapsed(lines, i, collapse)) continue;
    const char* text = lines[static_cast<std::size_t>(i)];
    bool centred = text[0] == kCentred;
    if (centred) ++text;
    int n = std::min(static_cast<int>(std::strlen(text)), std::max(0, inner));
    int column = centred ? h.text + std::max(0, (inner - n) / 2) : h.text;
    put_cells(column, row, text, n);
    goto_abs(std::min(column + n, con_columns()), row);
    ++row;
  }
}

}  // namespace

int open_box(int x, int y, int attr, BoxSave& box, int min_width, const char* title, int first_row,
             bool collapse, const TextLines& lines) {
  int rows = con_rows(), cols = con_columns();
  // Fixed rows are those of a 25-row screen: on a shorter one a box there
  // moves up as far as it must to show the lines it would show there.
  int shortfall = std::max(0, kLayoutRows - rows);
  int budget = y > 2 ? std::min(rows - y + shortfall, rows - 2) : rows - 2;
  int width = title && *title ? static_cast<int>(std::strlen(title)) + 5 : 0;
  BoxSize size =
      measure_lines(lines, first_row, budget, collapse, min_width, std::max(width, min_width));
  if (y > 2) y = std::min(y, rows - size.rows);

  Span h = place(x, size.width, cols - 2, cols);
  Span v = place(y, size.rows, budget, rows);
  box.left = h.first;
  box.right = std::min(h.last, cols);
  box.top = v.first;
  box.bottom = std::min(v.last, rows);
  int inner = box.right - box.left - 1;

  save_cells(box);
  con_get_window(box.win_left, box.win_top, box.win_right, box.win_bottom);
  box.attribute = con_attr();
  box.cursor_x = con_wherex();
  box.cursor_y = con_wherey();

  full_window();
  con_textattr(static_cast<std::uint8_t>(attr));
  draw_frame(box, static_cast<std::uint8_t>(attr));
  if (title && *title) {
    char head[300];
    int n = std::snprintf(head, sizeof head, "[ %.*s ]", std::max(0, inner - 5), title);
    put_cells(h.text + 1, box.top, head, std::min(n, static_cast<int>(sizeof head) - 1));
  }
  write_box_lines(lines, size.examined, collapse, h, v.text, inner);
  return inner;
}

// Cell by cell, so that after a resize what is still on the screen comes back.
void close_box(BoxSave& box) {
  set_window(box.win_left, box.win_top, box.win_right, box.win_bottom);
  con_textattr(box.attribute);
  const Cell* saved = box.cells.data();
  if (!box.cells.empty())
    for (int row = box.top; row <= box.bottom; ++row)
      for (int col = box.left; col <= box.right; ++col) con_put_cell(col, row, *saved++);
  box.cells.clear();
  con_gotoxy(box.cursor_x, box.cursor_y);
}

int input_box(int x, int y, int maxlen, int attr, char* buf, const char* title,
              const TextLines& lines) {
  BoxSave box;
  int inner = open_box(x, y, attr, box, maxlen + 1, title, 1, true, lines);
  Field f;
  start_field(f, buf, std::min(inner, maxlen), static_cast<std::size_t>(maxlen) + 1);
  Outcome outcome;
  bool resized = false;
  while ((outcome = run_field(f)) == Outcome::Resized) {
    resized = true;
    put_back_under_marks(f);
    f.marks = false;
    close_box(box);
    open_box(x, y, attr, box, maxlen + 1, title, 1, true, lines);
    move_field(f, con_wherex(), con_wherey());
  }
  finish_field(f, outcome, buf);
  close_box(box);
  if (resized) kb_repost_resize();
  if (buf[0] == ' ' || buf[0] == '\0') return 0;
  return static_cast<int>(std::strlen(buf));
}

int message_box(int x, int y, int attr, const char* title, bool collapse, const TextLines& lines) {
  BoxSave box;
  open_box(x, y, attr, box, 0, title, 0, collapse, lines);
  int key = 0;
  bool resized = false;
  // Once a signal is ending the program, nobody may be there to press a key.
  if (console_state.interactive && !end_signal_pending()) {
    while ((key = read_box_key()) == kBoxResize) {
      resized = true;
      close_box(box);
      open_box(x, y, attr, box, 0, title, 0, collapse, lines);
    }
  } else {
    con_refresh();
    pause_ms(3000);
  }
  close_box(box);
  if (resized) kb_repost_resize();
  return key;
}

int error_box(const char* title, const TextLines& lines) {
  TextLines shown(lines.begin(), lines.begin() + std::min(line_count(lines), 5));
  if (console_state.interactive) {
    shown.push_back("");
    shown.push_back("\x0cPress a key to continue");
  }
  return message_box(0, 0, console_state.attr_message, title ? title : "Error!", false, shown);
}

// ------------------------------------------------------------ bottom row

namespace {

void blank_row_normal(int row) {
  for (int col = 1; col <= con_columns(); ++col)
    con_put_cell(col, row, {' ', static_cast<std::uint8_t>(console_state.attr_normal)});
}

}  // namespace

int prompt_line(int attr, const char* text) {
  int rows = con_rows(), cols = con_columns();
  blank_row_normal(rows);
  if (!text || !*text) return 1;
  put_marked_text(1, rows, attr, text);
  int n = visible_length(text);
  if (n < cols) {
    con_put_cell(n + 1, rows, {' ', static_cast<std::uint8_t>(attr)});
    return n + 1;
  }
  return n;
}

KeyCode wait_choice(const char* prompt, const std::vector<KeyCode>& keys) {
  int x = con_wherex(), y = con_wherey();
  bool resized = false;
  KeyCode key = KC_NONE;
  bool listed_resize = std::find(keys.begin(), keys.end(), KC_RESIZE) != keys.end();
  while (key == KC_NONE) {
    int column = prompt_line(console_state.attr_prompt, prompt);
    goto_abs(column, con_rows());
    int rows = con_rows();
    while (key == KC_NONE ||
           (key != KC_RESIZE && std::find(keys.begin(), keys.end(), key) == keys.end()))
      key = poll_key();
    if (key == KC_RESIZE && !listed_resize) {
      resized = true;
      key = KC_NONE;
      // The old bottom row, still on a taller screen, had been blanked for the prompt.
      if (rows < con_rows()) blank_row_normal(rows);
    }
  }
  prompt_line(console_state.attr_normal, nullptr);
  con_gotoxy(x, y);
  if (resized) kb_repost_resize();
  return key;
}

namespace {

bool is_continue_key(KeyCode key) { return key == KC_ENTER || key == KC_SPACE || key == KC_ESC; }

// Enter, Space, Esc, then `extra`, then the command keys a pager or viewer
// hands back to the command loop.
std::vector<KeyCode> command_keys(std::vector<KeyCode> extra) {
  std::vector<KeyCode> keys = {KC_ENTER, KC_SPACE, KC_ESC};
  keys.insert(keys.end(), extra.begin(), extra.end());
  for (KeyCode k :
       std::initializer_list<KeyCode>{'i', 'q', KC_UP, grey(KC_UP), KC_PGUP, grey(KC_PGUP)})
    keys.push_back(k);
  for (char c : std::string_view("ha84!")) keys.push_back(static_cast<KeyCode>(c));
  for (char c : VIEWER_COMMAND_KEYS) keys.push_back(static_cast<KeyCode>(c));
  return keys;
}

KeyCode continue_prompt(const char* msg, const std::vector<KeyCode>& keys) {
  char t[81];
  const char* prompt = CONTINUE_PROMPT;
  if (msg) prompt = bounded_join(t, sizeof t, "t", {msg, ". ", CONTINUE_PROMPT});
  KeyCode key = wait_choice(prompt, keys);
  if (!msg) con_clrscr();
  return key;
}

bool chosen_upper(const char* prompt, char upper, char lower, char other_upper, char other_lower) {
  KeyCode key = wait_choice(
      prompt, {KeyCode(upper), KeyCode(lower), KeyCode(other_upper), KeyCode(other_lower)});
  return ascii_upper(static_cast<char>(key)) == upper;
}

}  // namespace

int press_to_continue(const char* msg) {
  return continue_prompt(msg, {KC_ENTER, KC_SPACE, KC_ESC});
}

int continue_or_command(const char* msg) {
  KeyCode key = continue_prompt(msg, command_keys({}));
  return is_continue_key(key) ? 0 : key;
}

int view_or_command(const char* prompt) {
  KeyCode key = wait_choice(prompt, command_keys({KeyCode('v')}));
  if (is_continue_key(key)) return 1;
  return key == 'v' ? 0 : key;
}

bool ask_yes_no(const char* prompt) { return chosen_upper(prompt, 'Y', 'y', 'N', 'n'); }
bool ask_abort_retry(const char* prompt) { return chosen_upper(prompt, 'A', 'a', 'R', 'r'); }

const char* choice_prompt(int n) {
  static char text[] = "Select your choice (1 - 99):    ";
  static const std::size_t number_at = std::strlen("Select your choice (1 - ");
  if (n < 1 || n > 99) return "";
  std::snprintf(text + number_at, sizeof text - number_at, "%d):  ", n);
  return text;
}

namespace {

// Without the terminal (start-up, one-shot sending) the box is seen by nobody
// and no key can answer it: the report goes to standard error as well, and the
// box only stays its three seconds, as outside interactive mode.
void show_overrun_box(const char* const lines[3]) {
  speaker_tone(880, 100);
  speaker_off();
  pause_ms(50);
  speaker_tone(650, 100);
  speaker_off();
  bool interactive = console_state.interactive;
  if (!terminal_is_open()) {
    report_early("*** BUFFER OVERRUN ***");
    for (int i = 0; i < 3; ++i) report_early(lines[i]);
    console_state.interactive = false;
  }
  message_box(0, 0, 0x4E, "*** BUFFER OVERRUN ***", false,
              {lines[0], lines[1], lines[2], "", "\x0cPress a key to continue"});
  console_state.interactive = interactive;
}

}  // namespace

void install_console_hooks() { set_overrun_box(show_overrun_box); }

}  // namespace morva
