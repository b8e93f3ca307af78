// The editor's text: a circular list of short lines, so that inserting or
// removing a line never moves the rest of the text; the character and line
// edits; the word wrap that keeps paragraphs inside the margins.
#include "editor/text_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "support/support.h"

namespace morva {

EditorState editor;

namespace {

const char* const kNoMemory = "Not enough memory";

bool is_signature_line(const EditLine* line) {
  return line->len == 3 && std::memcmp(line->text, "-- ", 3) == 0;
}

bool only_blanks(const EditLine* line) {
  return std::all_of(line->text, line->text + line->len, [](char c) { return c == ' '; });
}

std::string text_of(const EditLine* line) { return std::string(line->text, line->len); }

std::string_view view_of(const EditLine* line) {
  return std::string_view(line->text, static_cast<std::size_t>(line->len));
}

// The columns of the character at i of text; n its bytes.
int columns_at(std::string_view text, std::size_t i, std::size_t& n) {
  return char_columns(next_utf8(text, i, n));
}

// Columns the line's first n bytes take.
int columns_before(const EditLine* line, int n) { return column_of(line, n) - 1; }

// ---------------------------------------------------------------- what lies above
//
// editor.above counts the empty lines and the signature separators above one
// line. A change to that line itself, or to a line at or below the cursor while
// the counted line is not below the cursor, leaves the counts true; any other
// change makes them unknown, to be counted again from the first line.

void forget_above() { editor.above.line = nullptr; }

void line_changed(const EditLine* line, bool at_or_below_cursor) {
  const AboveLines& a = editor.above;
  if (line == a.line) return;
  if (line == editor.cur_line) at_or_below_cursor = true;
  if (at_or_below_cursor && a.line && a.row <= editor.cur_row) return;
  forget_above();
}

void count_line(AboveLines& a, const EditLine* line, int sign) {
  if (line->len == 0) a.empty += sign;
  if (is_signature_line(line)) a.signatures += sign;
}

// The counts for line number row, walked from the last line counted (the
// cursor moves a few lines between two questions) or from the first line.
const AboveLines& above_row(int row) {
  AboveLines& a = editor.above;
  if (!a.line || std::abs(a.row - row) >= row) a = {editor.first_line, 1, 0, 0};
  for (; a.row < row; ++a.row) {
    count_line(a, a.line, 1);
    a.line = a.line->next;
  }
  for (; a.row > row; --a.row) {
    a.line = a.line->prev;
    count_line(a, a.line, -1);
  }
  return a;
}

// ---------------------------------------------------------------- lines
//
// Line records come from blocks of many, and a removed one waits on a free
// list for the next new line: a long text loads without one allocation per
// line, and the whole text goes at once when the editing run ends.

constexpr std::size_t kLinesPerBlock = 1024;

struct LinePool {
  std::vector<std::unique_ptr<EditLine[]>> blocks;
  std::size_t used = kLinesPerBlock;  // records taken from the last block
  EditLine* free = nullptr;           // removed records, linked by next
};

LinePool pool;

EditLine* take_record() {
  if (EditLine* line = pool.free) {
    pool.free = line->next;
    return line;
  }
  if (pool.used == kLinesPerBlock) {
    EditLine* block = new (std::nothrow) EditLine[kLinesPerBlock];
    if (!block) return nullptr;
    pool.blocks.emplace_back(block);
    pool.used = 0;
  }
  return &pool.blocks.back()[pool.used++];
}

void give_back(EditLine* line) {
  line->next = pool.free;
  pool.free = line;
}

EditLine* last_line() { return editor.first_line->prev; }

EditLine* link_after(const char* text, int n, EditLine* line, bool at_or_below_cursor) {
  EditLine* made = take_record();
  if (!made) {
    put_message_line(kNoMemory);
    return nullptr;
  }
  line_changed(line, at_or_below_cursor);
  n = whole_chars(text, std::max(n, 0), EDIT_LINE_MAX);
  std::memcpy(made->text, text, static_cast<std::size_t>(n));
  made->len = n;
  made->text[n] = '\0';
  made->prev = line;
  made->next = line->next;
  line->next->prev = made;
  line->next = made;
  return made;
}

// A counted new line after line, while the line limit allows; sets
// `modified`.
EditLine* add_line_after(const char* text, int n, EditLine* line, bool at_or_below_cursor) {
  if (editor.line_count >= editor.line_limit) {
    put_message_line(kNoMemory);
    return nullptr;
  }
  EditLine* made = link_after(text, n, line, at_or_below_cursor);
  if (made) {
    ++editor.line_count;
    editor.modified = true;
  }
  return made;
}

void release_lines() {
  pool = LinePool{};
  editor.first_line = editor.cur_line = nullptr;
  editor.line_count = 0;
  forget_above();
}

// Removes line unless it is the only one; a removed cursor line gives the
// cursor to the next line (the previous one at the end).
void remove_line(EditLine* line, bool at_or_below_cursor) {
  if (editor.line_count < 2) return;
  if (line == editor.above.line || line == editor.first_line) forget_above();
  line_changed(line, at_or_below_cursor);
  if (line == editor.cur_line) {
    if (next_line(line)) {
      editor.cur_line = line->next;
    } else {
      editor.cur_line = line->prev;
      --editor.cur_row;
    }
  }
  if (line == editor.first_line) editor.first_line = line->next;
  line->prev->next = line->next;
  line->next->prev = line->prev;
  give_back(line);
  --editor.line_count;
  editor.modified = true;
}

void cut_line(EditLine* line, int len, bool at_or_below_cursor) {
  line_changed(line, at_or_below_cursor);
  line->len = len;
  line->text[len] = '\0';
}

// Puts text (of any length) on line; what does not fit goes on new lines
// after it, each piece broken after the last blank within the limit, else at
// the limit, so that a join or a carry never loses text. Returns the last
// line used.
EditLine* store_text(EditLine* line, const std::string& text, bool at_or_below_cursor) {
  std::size_t from = 0;
  for (;;) {
    std::size_t take = text.size() - from;
    if (take > static_cast<std::size_t>(EDIT_LINE_MAX)) {
      std::size_t blank = text.rfind(' ', from + EDIT_LINE_MAX - 1);
      take = blank != std::string::npos && blank >= from
                 ? blank - from + 1
                 : static_cast<std::size_t>(whole_chars(
                       text.data() + from, static_cast<int>(text.size() - from), EDIT_LINE_MAX));
    }
    line_changed(line, at_or_below_cursor);
    std::memcpy(line->text, text.data() + from, take);
    cut_line(line, static_cast<int>(take), at_or_below_cursor);
    from += take;
    if (from == text.size()) return line;
    EditLine* more = link_after("", 0, line, at_or_below_cursor);
    if (!more) return line;  // the rest is lost only when no record at all can be had
    ++editor.line_count;
    line = more;
  }
}

// Moves the text from column col on off line q: to a new line after it when
// force is set or the next line ends a paragraph (made is then set), else to
// the front of the next line, with a blank between. Returns the line the text
// went to, or null when no new line could be had (q is then unchanged, so the
// text stays where it was).
EditLine* split_at(EditLine* q, int col, bool force, bool& made) {
  int from = byte_at(q, col);
  std::string moved(q->text + from, static_cast<std::size_t>(q->len - from));
  EditLine* next = next_line(q);
  made = force || ends_paragraph(next);
  if (made) {
    next = add_line_after(moved.data(), static_cast<int>(moved.size()), q, true);
    if (!next) return nullptr;
  } else {
    if (moved.empty() || moved.back() != ' ') moved += ' ';
    store_text(next, moved + text_of(next), true);
  }
  cut_line(q, from, true);
  return next;
}

int without_trailing_blank(const EditLine* line) {
  return line->len > 0 && line->text[line->len - 1] == ' ' ? line->len - 1 : line->len;
}

// How many bytes of the next line reflow pulls up into a line with room
// columns and room_bytes bytes left: the longest run ending just before one
// of its blanks that is narrower than room and fits (the whole text when it
// has no blank); -1 when none is.
int pull_length(const EditLine* next, int room, int room_bytes) {
  const char* blank = static_cast<const char*>(std::memchr(next->text, ' ', next->len));
  if (!blank)
    return columns_before(next, next->len) < room && next->len <= room_bytes ? next->len : -1;
  for (int i = std::min(next->len, room_bytes + 1) - 1; i >= 0; --i) {
    if (next->text[i] == ' ' && columns_before(next, i) < room) return i;
  }
  return -1;
}

// Pulls words up from the lines after q while they fit within the right
// margin; a line emptied by it goes, unless it is stop.
bool reflow_from(EditLine* q, const EditLine* stop, bool at_or_below_cursor) {
  bool moved = false;
  for (EditLine* next = next_line(q); !ends_paragraph(next); next = next_line(q)) {
    int room = settings.builtin_rightmargin - columns_before(q, without_trailing_blank(q));
    if (room < 2) break;
    std::string grown = text_of(q);
    if (grown.empty() || grown.back() != ' ') grown += ' ';
    // Within the line's bytes too: the words pulled up stay on this line.
    int run = pull_length(next, room, EDIT_LINE_MAX - static_cast<int>(grown.size()));
    if (run < 0) break;
    grown.append(next->text, static_cast<std::size_t>(run));
    store_text(q, grown, at_or_below_cursor);
    int rest = run;
    while (rest < next->len && next->text[rest] == ' ') ++rest;
    std::string left(next->text + rest, static_cast<std::size_t>(next->len - rest));
    store_text(next, left, at_or_below_cursor);
    moved = true;
    if (next->len == 0) {
      if (next != stop) remove_line(next, at_or_below_cursor);
      break;
    }
    q = next;
  }
  if (moved) editor.modified = true;
  return moved;
}

}  // namespace

void reset_editor_state() {
  release_lines();
  editor = EditorState{};
}

// ---------------------------------------------------------------- the list

bool new_text() {
  EditLine* line = take_record();
  if (!line) {
    put_message_line(kNoMemory);
    return false;
  }
  line->text[0] = '\0';
  line->len = 0;
  line->prev = line->next = line;
  editor.first_line = editor.cur_line = line;
  editor.line_count = 1;
  editor.cur_row = 1;
  forget_above();
  return true;
}

EditLine* next_line(const EditLine* line) {
  return line && line->next != editor.first_line ? line->next : nullptr;
}

EditLine* prev_line(const EditLine* line) {
  return line && line != editor.first_line ? line->prev : nullptr;
}

EditLine* line_insert_after(const char* text, int n, EditLine* line) {
  return link_after(text, n, line, false);
}

EditLine* insert_line(const char* text, int n) {
  return add_line_after(text, n, editor.cur_line, true);
}

EditLine* insert_line_above() {
  EditLine* line = editor.cur_line;
  EditLine* made = add_line_after("", 0, line->prev, false);
  if (!made) return nullptr;
  if (line == editor.first_line) {
    editor.first_line = made;
    forget_above();
  }
  editor.cur_line = made;
  return made;
}

void line_delete(EditLine* line) { remove_line(line, false); }

void go_to_row(int row) {
  row = std::clamp(row, 1, editor.line_count);
  int from_cursor = std::abs(row - editor.cur_row);
  if (row - 1 < from_cursor) {
    editor.cur_line = editor.first_line;
    editor.cur_row = 1;
  } else if (editor.line_count - row < from_cursor) {
    editor.cur_line = last_line();
    editor.cur_row = editor.line_count;
  }
  for (; editor.cur_row < row; ++editor.cur_row) editor.cur_line = editor.cur_line->next;
  for (; editor.cur_row > row; --editor.cur_row) editor.cur_line = editor.cur_line->prev;
}

// ---------------------------------------------------------------- columns

int column_of(const EditLine* line, int pos) {
  std::string_view text = view_of(line);
  auto end = static_cast<std::size_t>(std::clamp(pos, 0, line->len));
  int column = 1;
  for (std::size_t i = 0, n; i < end; i += n) column += columns_at(text, i, n);
  return column;
}

int end_column(const EditLine* line) { return column_of(line, line->len); }

int byte_at(const EditLine* line, int col) {
  std::string_view text = view_of(line);
  int column = 1;
  std::size_t i = 0;
  for (std::size_t n; i < text.size(); i += n) {
    int w = columns_at(text, i, n);
    if (w > 0 && column + w > col) break;  // it covers col, or lies beyond it
    column += w;
  }
  return static_cast<int>(i);
}

int char_length(const EditLine* line, int pos) {
  std::string_view text = view_of(line);
  auto i = static_cast<std::size_t>(pos);
  if (pos < 0 || i >= text.size()) return 0;
  std::size_t n;
  next_utf8(text, i, n);
  for (i += n; i < text.size() && columns_at(text, i, n) == 0;) i += n;
  return static_cast<int>(i) - pos;
}

int whole_chars(const char* text, int n, int max) {
  if (n <= max) return n;
  // Back over the continuation bytes of a character the cut would halve.
  int cut = std::max(max, 0);
  int at = cut;
  while (at > 0 && cut - at < 3 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return static_cast<unsigned char>(text[at]) >= 0xC0 ? at : cut;
}

// ---------------------------------------------------------------- characters

void set_text(EditLine* line, const char* text, int n) {
  n = whole_chars(text, std::max(n, 0), EDIT_LINE_MAX);
  std::memmove(line->text, text, static_cast<std::size_t>(n));
  cut_line(line, n, false);
}

void char_insert(EditLine* line, int pos, std::string_view bytes, int replaced) {
  pos = std::clamp(pos, 0, line->len);
  replaced = std::clamp(replaced, 0, line->len - pos);
  std::string text(line->text, static_cast<std::size_t>(pos));
  text += bytes;
  text.append(line->text + pos + replaced, static_cast<std::size_t>(line->len - pos - replaced));
  int keep = whole_chars(text.data(), static_cast<int>(text.size()), EDIT_LINE_MAX);
  // At the end of a full line there is nothing to insert into.
  if (keep < pos + static_cast<int>(bytes.size())) return;
  set_text(line, text.data(), keep);
}

bool char_delete(EditLine* line, int pos) {
  if (pos < 0 || pos >= line->len) return false;
  int n = char_length(line, pos);
  std::memmove(line->text + pos, line->text + pos + n,
               static_cast<std::size_t>(line->len - pos - n));
  cut_line(line, line->len - n, false);
  return true;
}

// ---------------------------------------------------------------- paragraphs

bool ends_paragraph(const EditLine* line) {
  return !line || only_blanks(line) || is_signature_line(line) ||
         (line->len > 0 && line->text[0] == '>');
}

bool wrap_applies() {
  if (!settings.builtin_wordwrap) return false;
  const AboveLines& a = above_row(editor.cur_row);
  const EditLine* first = editor.first_line;
  bool headers =
      editor.message_headers || (first->len >= 6 && std::memcmp(first->text, "Date: ", 6) == 0);
  bool in_headers = headers && (editor.cur_line == first || a.empty == 0);
  return !in_headers && a.signatures == 0 && !is_signature_line(editor.cur_line);
}

void type_char(char32_t ch) {
  editor.modified = true;
  EditLine* line = editor.cur_line;
  int col = editor.cur_col;
  int gap = std::min(col - end_column(line), EDIT_LINE_MAX - line->len);
  if (gap > 0) {  // the cursor stands past the end: blanks up to it
    std::memset(line->text + line->len, ' ', static_cast<std::size_t>(gap));
    cut_line(line, line->len + gap, false);
  }
  std::string bytes;
  append_utf8(bytes, ch);
  int pos = byte_at(line, col);
  // A combining mark joins the character before the cursor, in either mode.
  bool overwrite = !settings.builtin_insert && char_columns(ch) > 0;
  char_insert(line, pos, bytes, overwrite ? char_length(line, pos) : 0);
  editor.cur_col = col + char_columns(ch);
  editor.redraw_line = true;
  if (columns_before(line, line->len) > settings.builtin_rightmargin + 1) wrap_paragraph();
}

void split_line(bool force) {
  bool made = false;
  EditLine* to = split_at(editor.cur_line, editor.cur_col, force, made);
  editor.redraw_text = true;
  if (!to || !made) return;
  editor.cur_line = to;
  ++editor.cur_row;
  editor.cur_col = settings.builtin_leftmargin;
}

void join_previous() {
  EditLine* line = editor.cur_line;
  EditLine* prev = prev_line(line);
  if (!prev) return;
  std::string joined = text_of(prev) + text_of(line);
  int pos = prev->len;  // where the cursor's character goes in the joined text
  editor.cur_line = prev;
  --editor.cur_row;
  line_delete(line);
  EditLine* last = store_text(prev, joined, false);
  // Where the join had to be broken, the cursor follows its character.
  EditLine* at = prev;
  while (at != last && pos >= at->len) {
    pos -= at->len;
    at = at->next;
    ++editor.cur_row;
  }
  editor.cur_line = at;
  editor.cur_col = column_of(at, pos);
  editor.modified = true;
  editor.redraw_text = true;
}

void wrap_paragraph() {
  if (!wrap_applies()) return;
  const int margin = settings.builtin_rightmargin;
  const int c0 = editor.cur_col;
  bool first_split = true;
  for (EditLine* q = editor.cur_line;;) {
    int len = q->len;
    while (len > 1 && q->text[len - 1] == ' ') --len;
    if (len != q->len) cut_line(q, len, true);
    // The column the moved text starts at: after the last blank from column 2
    // up to the margin.
    int split = 0;
    std::string_view text = view_of(q);
    int column = 1;
    for (std::size_t i = 0, n; i < text.size() && column <= margin; i += n) {
      if (text[i] == ' ' && column >= 2) split = column + 1;
      column += columns_at(text, i, n);
    }
    // A word wider than the margin is broken at the margin.
    if (split == 0 && columns_before(q, q->len) > margin) split = margin + 1;
    if (split == 0) break;
    bool made = false;
    EditLine* to = split_at(q, split, false, made);
    if (!to) break;
    if (first_split && c0 > split) {
      // The cursor follows its character, which now stands at column 1 on.
      editor.cur_line = to;
      ++editor.cur_row;
      editor.cur_col = 1 + (c0 - split);
    }
    first_split = false;
    q = to;
    if (ends_paragraph(q) || columns_before(q, q->len) <= margin + 1) break;
  }
  editor.redraw_text = true;
}

bool reflow_up(const EditLine* stop) { return reflow_from(editor.cur_line, stop, true); }

bool reflow_into_previous() {
  EditLine* prev = prev_line(editor.cur_line);
  if (!prev) return false;
  // The counts move to the line above, which changes: what lies above it
  // does not.
  above_row(editor.cur_row - 1);
  return reflow_from(prev, editor.cur_line, true);
}

}  // namespace morva
