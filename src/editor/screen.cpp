// What the editor shows: the status line with position, title and flags, the
// ruler with tab stops and margins, and the text from the first shown line
// and column.
#include "editor/screen.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.h"
#include "console/console.h"
#include "editor/text_store.h"
#include "support/support.h"

namespace morva {

namespace {

constexpr int kFirstTextRow = 3;

int columns() { return console_state.screen.columns; }
int rows() { return console_state.screen.rows; }
int text_width() { return std::max(columns() - 2, 1); }

void put_cell(int column, int row, int attr, char ch) {
  con_put_cell(column, row, Cell{static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(attr)});
}

// Bytes as they are (no highlight marks), cut at the screen's edge.
void put_bytes(int column, int row, int attr, const char* text, int n) {
  for (int i = 0; i < n && column + i <= columns(); ++i) put_cell(column + i, row, attr, text[i]);
}

// UTF-8 text as the screen shows it: controls and bytes that are no UTF-8 as
// their code page glyphs, as the editor always showed every byte.
std::u32string shown_chars(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0, n; i < text.size(); i += n) {
    char32_t u = next_utf8(text, i, n);
    auto b = static_cast<std::uint8_t>(text[i]);
    out += (n == 1 && b >= 0x80) || u < 0x20 || u == 0x7F ? cp437_to_unicode(b) : u;
  }
  return out;
}

// Text from column `column` of the row to column `right` at most.
void put_text(int column, int row, int right, int attr, std::string_view text) {
  con_put_chars(column, row, right, shown_chars(text), static_cast<std::uint8_t>(attr));
}

void blank_row(int row, int attr) {
  for (int c = 1; c <= columns(); ++c) put_cell(c, row, attr, ' ');
}

void draw_status() {
  const int attr = console_state.attr_normal;
  blank_row(1, attr);
  int width = std::max(columns() - 30, 0);
  char status[32];
  int n = std::snprintf(status, sizeof status, "%4d/%3d      ", editor.cur_row, editor.cur_col);
  n = std::min(n, static_cast<int>(sizeof status) - 1);
  put_bytes(1, 1, attr, status, n);
  put_text(n + 1, 1, n + width, attr, editor.title);
  if (editor.left_col > 1) {
    n = std::snprintf(status, sizeof status, "\xae%3d\xae", editor.left_col - 1);
    put_bytes(10, 1, attr, status, n);
  }
  const char flags[3] = {settings.builtin_wordwrap ? 'W' : ' ', settings.builtin_insert ? 'I' : ' ',
                         editor.modified ? '*' : ' '};
  put_bytes(columns() - 4, 1, attr, flags, 3);
}

void draw_ruler() {
  const int attr = console_state.attr_message;
  const int tab = std::max(settings.builtin_tabsize, 1);
  blank_row(2, console_state.attr_normal);
  for (int i = 0; i < text_width(); ++i) {
    int c = editor.left_col + i;
    char mark = c % tab == 0 ? '\xd1' : (i + 1) % 5 == 0 ? '\xcf' : '\xcd';
    if ((i + 1) % 10 == 0) mark = static_cast<char>('0' + (c / 10) % 10);
    if (settings.builtin_wordwrap && c == settings.builtin_leftmargin) mark = '\x10';
    if (settings.builtin_wordwrap && c == settings.builtin_rightmargin) mark = '\x11';
    put_cell(1 + i, 2, attr, mark);
  }
}

// One text row: the line from the first shown column, and past the text area
// a mark when the line goes on beyond what is shown.
void draw_line(const EditLine* line, int row) {
  const int attr = console_state.attr_normal;
  blank_row(row, attr);
  if (!line) return;
  // A wide character cut by the view's left edge is left out.
  int pos = byte_at(line, editor.left_col);
  if (pos < line->len && column_of(line, pos) < editor.left_col) pos += char_length(line, pos);
  int column = column_of(line, pos) - editor.left_col + 1;
  put_text(column, row, text_width(), attr,
           std::string_view(line->text + pos, static_cast<std::size_t>(line->len - pos)));
  if (end_column(line) - 1 > editor.left_col - 1 + text_width())
    put_cell(text_width() + 1, row, attr, '+');
}

int last_text_row() { return rows() - 1; }

void draw_text() {
  const EditLine* line = editor.cur_line;
  for (int r = editor.cur_row; r > editor.top_row && line; --r) line = prev_line(line);
  for (int row = kFirstTextRow; row <= last_text_row(); ++row) {
    draw_line(line, row);
    line = next_line(line);
  }
}

// The view rules: ten columns at a time sideways, line by line up and down.
bool follow_cursor() {
  int left = editor.left_col;
  int top = editor.top_row;
  int& col = editor.cur_col;
  if (col > columns() + editor.left_col - 5)
    editor.left_col = std::max((col / 10) * 10 - (columns() - 21), 1);
  if (col < editor.left_col) editor.left_col = std::max(((col - 10) / 10) * 10 + 1, 1);
  if (editor.cur_row < editor.top_row) editor.top_row = editor.cur_row;
  if (editor.cur_row > rows() + editor.top_row - 4) editor.top_row = editor.cur_row - rows() + 4;
  editor.top_row = std::max(editor.top_row, 1);
  return left != editor.left_col || top != editor.top_row;
}

}  // namespace

void redraw_all() { editor.redraw_text = editor.redraw_ruler = true; }

void show_mode_cursor() {
  if (settings.builtin_insert)
    cursor_insert();
  else
    cursor_overwrite();
}

void place_cursor() {
  go_to_row(editor.cur_row);
  editor.cur_col = std::clamp(editor.cur_col, 1, EDIT_LINE_MAX);
  // Within the text the cursor stands on a character's first column.
  const EditLine* line = editor.cur_line;
  if (editor.cur_col < end_column(line))
    editor.cur_col = column_of(line, byte_at(line, editor.cur_col));
  if (follow_cursor()) redraw_all();
  if (editor.redraw_ruler) draw_ruler();
  if (editor.redraw_text)
    draw_text();
  else if (editor.redraw_line)
    draw_line(editor.cur_line, editor.cur_row - editor.top_row + kFirstTextRow);
  editor.redraw_text = editor.redraw_line = editor.redraw_ruler = false;
  draw_status();
  goto_abs(editor.cur_col - editor.left_col + 1, editor.cur_row - editor.top_row + kFirstTextRow);
}

}  // namespace morva
