// The editor's text store: the circular list of lines, the state of one
// editing run, loading and saving, the line and character edits and the word
// wrap. Inside the editor folder only (and its tests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "editor/editor.h"

namespace morva {

inline constexpr int EDIT_LINE_MAX = 160;  // bytes a line holds
inline constexpr int LOAD_PIECE = 158;     // a longer file line is loaded in pieces of this
inline constexpr int LINE_RECORD = 169;    // bytes a line is counted as against free memory
inline constexpr int TITLE_MAX = 60;       // title bytes kept
inline constexpr int FIND_MAX = 64;        // bytes of the search text

struct EditLine {
  EditLine* prev = nullptr;
  EditLine* next = nullptr;
  int len = 0;
  // len bytes, then a NUL; the bytes after it are never read, so a new line
  // costs no clearing of them.
  char text[EDIT_LINE_MAX + 1];
};

// What is known about the lines above one line, so that the word-wrap test
// does not walk from the first line on every key.
struct AboveLines {
  const EditLine* line = nullptr;  // null: nothing known
  int row = 0;
  int empty = 0;       // lines of no characters above it
  int signatures = 0;  // lines that are exactly "-- " above it
};

// One editing run. cur_line is always line number cur_row of the text.
struct EditorState {
  EditLine* first_line = nullptr;
  EditLine* cur_line = nullptr;
  int line_count = 0;
  // Lines the free memory allows, measured once when the text is loaded, so
  // that a new line costs no question to the host.
  std::int64_t line_limit = INT64_MAX;
  int cur_row = 1;
  int cur_col = 1;
  int top_row = 1;
  int left_col = 1;
  bool modified = false;
  bool done = false;
  // The text opens with the header lines of a message being sent: a header
  // block, as a first line "Date: " opens one.
  bool message_headers = false;
  std::string title;
  char find_text[FIND_MAX + 1] = {};

  AboveLines above;
  // Screen parts out of date after a key.
  bool redraw_text = false;
  bool redraw_line = false;
  bool redraw_ruler = false;
};

extern EditorState editor;

// ---------------------------------------------------------------- the list

// A text of one empty line; false after showing "Not enough memory".
bool new_text();
// The line after / before line, null at the end / start of the text.
EditLine* next_line(const EditLine* line);
EditLine* prev_line(const EditLine* line);
// A new line holding text (n <= EDIT_LINE_MAX bytes) after line; null after
// showing "Not enough memory" when no record can be had.
EditLine* line_insert_after(const char* text, int n, EditLine* line);
// A counted line after the cursor line while the line limit allows; null
// after showing "Not enough memory" otherwise.
EditLine* insert_line(const char* text, int n);
// An empty counted line above the cursor line, which it becomes (the cursor
// keeps its row); null when memory does not allow.
EditLine* insert_line_above();
// Removes line unless it is the only one; a removed cursor line gives the
// cursor to the next line (the previous one at the end).
void line_delete(EditLine* line);
// Makes line number row (kept within the text) the cursor line, walking
// from the nearest known line.
void go_to_row(int row);

// ---------------------------------------------------------------- columns
//
// Lines hold UTF-8 as it was loaded or typed; the cursor, the margins and the
// view count screen columns: a wide character takes two, a combining mark
// none (it stays with the character before it), a byte that is no UTF-8 one.
// The byte limits of a line never cut a character in two.

// The screen column (1-based) at which the byte at pos (0-based) starts.
int column_of(const EditLine* line, int pos);
// The column after the line's last character.
int end_column(const EditLine* line);
// The byte at which the character shown at column col starts (a wide one
// that covers col included); the line's length for a column past its end.
int byte_at(const EditLine* line, int col);
// Bytes of the character at pos with the marks combined with it.
int char_length(const EditLine* line, int pos);
// The longest start of the n bytes of text that fits in max bytes and does
// not end inside a character.
int whole_chars(const char* text, int n, int max);

// ---------------------------------------------------------------- characters

// The line's text becomes text, cut to the line's bytes.
void set_text(EditLine* line, const char* text, int n);
// Puts the bytes of one character at pos (0-based), in place of the
// `replaced` bytes there; a line grown too long loses its last characters,
// unless the new one would be among them: the line then stays as it was.
void char_insert(EditLine* line, int pos, std::string_view bytes, int replaced = 0);
// Deletes the character at pos with its marks; false when pos is at or
// beyond the end.
bool char_delete(EditLine* line, int pos);

// ---------------------------------------------------------------- paragraphs

// The line does not exist, holds only blanks, is "-- " or begins with '>'.
bool ends_paragraph(const EditLine* line);
// Word wrap is on and applies to the cursor line.
bool wrap_applies();

void type_char(char32_t ch);
// Splits the cursor line at the cursor: to a new line (the cursor goes there,
// at the left margin) when force is set or the next line ends a paragraph,
// else to the front of the next line.
void split_line(bool force);
void join_previous();
void wrap_paragraph();
// Pulls words up from the lines after the cursor line while they fit; true
// when anything moved.
bool reflow_up(const EditLine* stop);
// The same from the line above the cursor, the cursor line being kept even
// when emptied.
bool reflow_into_previous();

// ---------------------------------------------------------------- files

bool load_text(const char* path);
void save_text(const char* path);

}  // namespace morva
