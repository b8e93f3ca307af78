// The editor's keys and the editing run: a table of keys and the commands
// they run, the small dialogues (margins, tab size, search, leaving without
// saving), the help screen, and edit_file, which ties them to the text store.
#include "editor/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "editor/editor.h"
#include "editor/screen.h"
#include "editor/text_store.h"
#include "platform/charset.h"
#include "support/support.h"

namespace morva {

namespace {

// Runs one editing session by turning key codes into changes of the text store's line list.
// edit_file resets the shared editor state, loads the file and polls keys until a command sets
// editor.done. Each key goes through editor_do_key, which runs its table entry or types its
// character and then calls place_cursor. Most commands only move the cursor, change text or
// settings and set redraw flags, so the drawing waits for place_cursor. Saving depends on
// editor.modified when the loop ends.
int screen_rows() { return console_state.screen.rows; }

// Compares the first three characters only, in capitals. Esc and Alt-Q both ask here, so exactly
// one of them ends the session with a save.
bool esc_ends() { return std::strncmp(settings.builtin_key_end, "ESC", 3) == 0; }

// ---------------------------------------------------------------- dialogues

// The number typed in a small box, taken only within low ... high.
int ask_number(const char* title, int value, int low, int high) {
  // Three digits and the terminator, matching the box width of 3; the largest limit asked for is
  // 159.
  char answer[4];
  std::snprintf(answer, sizeof answer, "%d", value);
  int got = input_box(15, 17, 3, console_state.attr_prompt, answer, title, {});
  show_mode_cursor();
  if (got == 0) return value;
  long number = std::strtol(answer, nullptr, 10);
  // Text without digits reads as 0, below every low limit used here, so the old value stays. For 1
  // to 39, "25" is taken and "40" is not.
  return number >= low && number <= high ? static_cast<int>(number) : value;
}

// True when the user chooses to leave without saving.
bool confirm_discard() {
  // With the question switched off, changes are dropped at once.
  if (!settings.builtin_confirm_abort) return true;
  char answer[4] = "No";
  int n = input_box(15, 17, 3, console_state.attr_prompt, answer, "Exit without saving?", {});
  show_mode_cursor();
  if (n == 0) return false;
  const char* yes = "yes";
  // Any beginning of "yes" in either case agrees: "y", "YE" or "yes". The preset "No" fails at its
  // first letter.
  for (int i = 0; i < n; ++i) {
    if (ascii_lower(answer[i]) != yes[i]) return false;
  }
  return true;
}

// The first column where pattern ('?' any character) matches the line,
// letters in either case, beyond ASCII too; 0 when it does not.
int match_column(const EditLine* line, const std::u32string& pattern) {
  // Works on whole characters, not bytes, so '?' stands for one character even where UTF-8 needs
  // several bytes.
  std::u32string text = utf8_chars(fold_case(std::string_view(line->text, line->len)));
  std::size_t m = pattern.size();
  int column = 1;
  // Adding m to start, rather than subtracting it from the size, keeps the unsigned arithmetic
  // from wrapping when the pattern is longer than the line.
  for (std::size_t start = 0; start + m <= text.size(); ++start) {
    std::size_t j = 0;
    while (j < m && (pattern[j] == U'?' || text[start + j] == pattern[j])) ++j;
    if (j == m) return column;
    // Columns and characters differ: after one character two columns wide, the next one starts at
    // column 3.
    column += char_columns(text[start]);
  }
  return 0;
}

void find_text() {
  // The pattern is edited in place in editor.find_text, so a later search starts from the last
  // one.
  int got =
      input_box(15, 17, FIND_MAX, console_state.attr_prompt, editor.find_text, "Find text", {});
  show_mode_cursor();
  if (got == 0) {
    beep();
    return;
  }
  for (char* c = editor.find_text; *c; ++c) *c = ascii_upper(*c);
  std::u32string pattern = utf8_chars(fold_case(editor.find_text));
  int row = editor.cur_row;
  // The search begins at column 1 of the cursor's line, whatever the cursor's column, and runs to
  // the last line without going round to the top.
  for (const EditLine* line = editor.cur_line; line; line = next_line(line), ++row) {
    int col = match_column(line, pattern);
    if (col > 0) {
      go_to_row(row);
      editor.cur_col = col;
      return;
    }
  }
  beep();
}

void show_editor_help() {
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
  clear_screen();
  // Must outlive the table below, which keeps only a pointer to its characters.
  const std::string rule = "    " + std::string(21, '\xcd');
  const char* quit = esc_ends() ? "    \x02"
                                  "ESC\x02           Quit with save"
                                : "    \x02"
                                  "Alt-Q\x02         \x02Q\x02uit with save";
  // Byte 2 switches the highlight on and off. Literals are split after it where the next letter is
  // a hex digit, since "\x02D" would be read as one escape.
  const char* const lines[] = {
      "    This editor uses the following commands:",
      "",
      "    Cursor keys like left/right arrow, up/down arrow",
      "    Home, End, PgUp and PgDn work as expected.",
      "    Ins and Del dto.",
      "",
      "    Special commands are:",
      rule.c_str(),
      "    \x02"
      "Alt-D\x02         \x02"
      "D\x02"
      "elete current line",
      "    \x02"
      "Alt-F\x02         \x02"
      "F\x02ind text in buffer",
      "    \x02"
      "Alt-L\x02         Set \x02l\x02"
      "eft margin",
      "    \x02"
      "Alt-N\x02         Insert a \x02n\x02"
      "ew line",
      "    \x02"
      "Alt-R\x02         Set \x02r\x02ight margin",
      "    \x02"
      "Alt-W\x02         Toggle word \x02w\x02rap on/off",
      quit,
      "    \x02"
      "Alt-X\x02         E\x02x\x02it without save",
      "    \x02"
      "Alt-T\x02         Set \x02t\x02"
      "ab width",
  };
  int row = 2;
  for (const char* line : lines) put_marked_text(1, row++, console_state.attr_normal, line);
  press_to_continue(nullptr);
  redraw_all();
}

// ---------------------------------------------------------------- commands

void cursor_down() {
  if (!next_line(editor.cur_line)) return;
  go_to_row(editor.cur_row + 1);
  // Scrolls one row before the cursor reaches the last text row. With 25 screen rows the text has
  // offsets 0 to 21; reaching 21 moves the top, leaving the cursor at offset 20.
  if (editor.cur_row - editor.top_row >= screen_rows() - 4) {
    ++editor.top_row;
    editor.redraw_text = true;
  }
}

void key_enter() {
  EditLine* line = editor.cur_line;
  // In overwrite mode Enter only moves to the next line. On the last line there is none, so the
  // cursor goes to the end and the split adds one without breaking the text.
  if (!settings.builtin_insert) {
    if (next_line(line)) {
      go_to_row(editor.cur_row + 1);
      editor.cur_col = settings.builtin_leftmargin;
      return;
    }
    editor.cur_col = end_column(line);
  }
  // The cursor may stand beyond the text, so it is brought back before the split.
  editor.cur_col = std::min(editor.cur_col, end_column(line));
  split_line(true);
  editor.modified = true;
}

void key_esc() {
  if (esc_ends()) editor.done = true;
}

void key_alt_q() {
  if (!esc_ends()) editor.done = true;
}

void key_alt_x() {
  if (editor.modified && !confirm_discard()) return;
  // Clearing the flag is what keeps edit_file from saving; setting done alone would write the
  // file.
  editor.modified = false;
  editor.done = true;
}

void key_del() {
  EditLine* line = editor.cur_line;
  // An empty line is removed whole, but the last remaining line stays, so the cursor has a line to
  // stand on.
  if (line->len == 0 && editor.cur_col == 1) {
    if (editor.line_count > 1) {
      line_delete(line);
      editor.redraw_text = true;
    }
    return;
  }
  if (char_delete(line, byte_at(line, editor.cur_col))) {
    editor.modified = true;
    editor.redraw_line = true;
  }
  // A reflow can change more than the cursor's line, so the single-line redraw is not enough.
  if (wrap_applies() && reflow_up(editor.cur_line)) editor.redraw_text = true;
}

// One character back: past the line's end one column.
void key_left() {
  const EditLine* line = editor.cur_line;
  if (editor.cur_col > end_column(line)) {
    --editor.cur_col;
    return;
  }
  int target = byte_at(line, editor.cur_col);
  int before = 0;  // the last character that starts before the cursor's one
  // UTF-8 can't be stepped backwards by a byte, so the walk starts at the front. With a one-byte
  // and then a two-byte character and the cursor after both, target is 3 and before ends at 1. At
  // column 1 it stays 0 and the cursor doesn't move.
  for (int pos = 0; pos < target; pos += char_length(line, pos)) before = pos;
  editor.cur_col = column_of(line, before);
}

void key_backspace() {
  if (editor.cur_col == 1) {
    join_previous();
    return;
  }
  // The order matters: key_del removes the character under the cursor, so the cursor must first
  // step onto the one before it.
  key_left();
  key_del();
}

void key_tab() {
  const int tab = std::max(settings.builtin_tabsize, 1);
  // Moves at least one column, then on to the next multiple of the tab size: with 8, column 1 goes
  // to 8 and column 8 to 16. Overwrite mode moves without typing blanks.
  do {
    if (settings.builtin_insert)
      type_char(' ');
    else
      ++editor.cur_col;
  } while (editor.cur_col % tab != 0 && editor.cur_col < EDIT_LINE_MAX);
}

// A blank typed into the first word of a line may let that word's first part
// join the paragraph's previous line.
void key_space() {
  EditLine* line = editor.cur_line;
  const void* blank = std::memchr(line->text, ' ', static_cast<std::size_t>(line->len));
  // The column of the first word's last character; in "hello world" it is 5, so columns 1 to 4
  // count as inside. The -1 is never compared, because a line without blanks is all first word.
  int first_word_end =
      blank ? column_of(line, static_cast<int>(static_cast<const char*>(blank) - line->text)) - 1
            : -1;
  bool in_first_word = !blank || editor.cur_col < first_word_end;
  // Decided before the blank is typed, since typing changes the line these tests look at. The row
  // test comes first so that prev_line is not asked on the first row.
  bool pull =
      editor.cur_row > 1 && in_first_word && !ends_paragraph(prev_line(line)) && wrap_applies();
  type_char(' ');
  // If typing moved the cursor to another line, the tests above no longer describe the current
  // one.
  if (!pull || editor.cur_line != line) return;
  if (reflow_into_previous()) {
    editor.redraw_text = true;
    editor.cur_col = settings.builtin_leftmargin;
  }
}

void key_f1() { show_editor_help(); }

void key_home() {
  // The first press goes to the left margin; a press at or left of it goes to the first row and
  // keeps the column.
  if (editor.cur_col > settings.builtin_leftmargin)
    editor.cur_col = settings.builtin_leftmargin;
  else
    go_to_row(1);
}

void key_end() { editor.cur_col = end_column(editor.cur_line); }

void key_right() {
  const EditLine* line = editor.cur_line;
  int pos = byte_at(line, editor.cur_col);
  // Inside the text the step covers the whole character; beyond it the cursor moves freely until
  // place_cursor holds it to EDIT_LINE_MAX.
  if (pos < line->len)
    editor.cur_col = column_of(line, pos + char_length(line, pos));
  else
    ++editor.cur_col;
}
void key_up() { go_to_row(editor.cur_row - 1); }
void key_down() { cursor_down(); }

void key_pgup() {
  go_to_row(editor.cur_row - (screen_rows() - 5));
  editor.redraw_text = true;
}

void key_pgdn() {
  // Single steps let cursor_down scroll as it goes and stop at the last line.
  for (int i = 0; i < screen_rows() - 4; ++i) cursor_down();
  editor.redraw_text = true;
}

void key_ctrl_pgup() {
  go_to_row(1);
  editor.top_row = 1;
  editor.redraw_text = true;
}

void key_ctrl_pgdn() {
  while (next_line(editor.cur_line)) cursor_down();
  editor.redraw_text = true;
}

void key_ctrl_left() {
  const EditLine* line = editor.cur_line;
  // Starts one byte before the cursor, skips blanks and then the word, and stops at a blank or at
  // -1, so p + 1 is the word's first byte. From the "c" of "ab cd" it reaches column 1.
  int p = byte_at(line, editor.cur_col) - 1;
  while (p >= 0 && ascii_is_space(line->text[p])) --p;
  while (p >= 0 && !ascii_is_space(line->text[p])) --p;
  editor.cur_col = column_of(line, p + 1);
}

void key_ctrl_right() {
  const EditLine* line = editor.cur_line;
  int p = byte_at(line, editor.cur_col);
  // Stepping over the current character first ensures progress. From column 1 of "ab cd", p goes
  // to 1, 2 and 3, which is column 4.
  p += p < line->len ? char_length(line, p) : 1;
  while (p < line->len && !ascii_is_space(line->text[p])) ++p;
  while (p < line->len && ascii_is_space(line->text[p])) ++p;
  editor.cur_col = column_of(line, p);
}

void key_ins() {
  settings.builtin_insert = !settings.builtin_insert;
  show_mode_cursor();
}

void key_alt_w() {
  settings.builtin_wordwrap = !settings.builtin_wordwrap;
  // The ruler shows margin marks only while word wrap is on.
  editor.redraw_ruler = true;
}

void key_alt_n() {
  if (insert_line_above()) editor.redraw_text = true;
}

void key_alt_d() {
  line_delete(editor.cur_line);
  editor.redraw_text = true;
}

void key_alt_f() { find_text(); }

void key_alt_l() {
  // The limits in these three questions match keep_settings_in_range and must be changed together
  // with it.
  settings.builtin_leftmargin =
      ask_number("Set left margin (< 40)", settings.builtin_leftmargin, 1, 39);
  editor.redraw_ruler = true;
}

void key_alt_r() {
  settings.builtin_rightmargin =
      ask_number("Set right margin (> 30)", settings.builtin_rightmargin, 31, 159);
  editor.redraw_ruler = true;
}

void key_alt_t() {
  settings.builtin_tabsize =
      ask_number("Set tab size (2 < tab < 20)", settings.builtin_tabsize, 3, 19);
  editor.redraw_ruler = true;
}

// The terminal took a new size: everything is drawn afresh, and the view
// rules bring the cursor back into the new text area.
void key_resize() {
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
  clear_screen();
  redraw_all();
}

// Commands take no arguments and work on the shared editor state and settings.
struct EditorCommand {
  KeyCode key;  // grey twins are looked up as their plain keys
  void (*run)();
};

// Searched from the front, so a key listed twice would run its first entry. The blank is listed
// although it types a character, because key_space has extra work to do.
constexpr EditorCommand kCommands[] = {
    {KC_ENTER, key_enter},
    {KC_ESC, key_esc},
    {KC_ALT_Q, key_alt_q},
    {KC_ALT_X, key_alt_x},
    {KC_BACKSPACE, key_backspace},
    {KC_DEL, key_del},
    {KC_TAB, key_tab},
    {KC_SPACE, key_space},
    {KC_F1, key_f1},
    {KC_HOME, key_home},
    {KC_END, key_end},
    {KC_LEFT, key_left},
    {KC_RIGHT, key_right},
    {KC_UP, key_up},
    {KC_DOWN, key_down},
    {KC_PGUP, key_pgup},
    {KC_PGDN, key_pgdn},
    {KC_CTRL_PGUP, key_ctrl_pgup},
    {KC_CTRL_PGDN, key_ctrl_pgdn},
    {KC_CTRL_LEFT, key_ctrl_left},
    {KC_CTRL_RIGHT, key_ctrl_right},
    {KC_INS, key_ins},
    {KC_ALT_W, key_alt_w},
    {KC_ALT_N, key_alt_n},
    {KC_ALT_D, key_alt_d},
    {KC_ALT_F, key_alt_f},
    {KC_ALT_L, key_alt_l},
    {KC_ALT_R, key_alt_r},
    {KC_ALT_T, key_alt_t},
    {KC_RESIZE, key_resize},
};

// True when the key was a command (or is ignored); false for a character
// to be typed.
bool editor_key(KeyCode key) {
  KeyCode plain = without_grey(key);
  const EditorCommand* end = std::end(kCommands);
  const EditorCommand* found = std::find_if(std::begin(kCommands), end,
                                            [&](const EditorCommand& c) { return c.key == plain; });
  if (found != end) {
    found->run();
    return true;
  }
  // The key as received, not its plain twin, decides what is typed; one without a character is
  // swallowed here.
  return key_char(key) == 0;
}

// The caller's title: at most TITLE_MAX bytes (whole characters) and "..."
// when longer, else without its line end.
std::string status_title(const char* title) {
  std::string t = title ? title : "";
  // The cut falls between characters, so a UTF-8 sequence is never split before the dots.
  if (t.size() > static_cast<std::size_t>(TITLE_MAX))
    return t.substr(0, static_cast<std::size_t>(
                           whole_chars(t.data(), static_cast<int>(t.size()), TITLE_MAX))) +
           "...";
  std::size_t end = t.find_first_of("\r\n");
  return end == std::string::npos ? t : t.substr(0, end);
}

// Margins and tab size from the configuration, within the ranges the
// editor's own questions allow: a margin of 0 or one past the line limit
// would leave word wrap nowhere to break.
void keep_settings_in_range() {
  settings.builtin_leftmargin = std::clamp(settings.builtin_leftmargin, 1, 39);
  settings.builtin_rightmargin = std::clamp(settings.builtin_rightmargin, 31, 159);
  settings.builtin_tabsize = std::clamp(settings.builtin_tabsize, 3, 19);
}

}  // namespace

// place_cursor comes last because commands leave only redraw flags behind. key_char can't be 0
// here, since editor_key has already taken such keys.
void editor_do_key(KeyCode key) {
  if (!editor_key(key)) type_char(key_char(key));
  place_cursor();
}

void edit_file(const char* path, const char* title, bool message_headers) {
  // Comes first because it puts all editor state back to its start values; the header flag and
  // title set below would be lost.
  reset_editor_state();
  editor.message_headers = message_headers;
  keep_settings_in_range();
  editor.title = status_title(title);
  // When loading fails, the screen isn't cleared and nothing is saved.
  if (load_text(path)) {
    con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
    clear_screen();
    redraw_all();
    show_mode_cursor();
    place_cursor();
    while (!editor.done) {
      KeyCode key = poll_key();
      if (key != KC_NONE) editor_do_key(key);
    }
    // An unchanged file is not written. Saving must come before the reset below, which releases
    // the lines.
    if (editor.modified) save_text(path);
  }
  reset_editor_state();
  cursor_restore();
}

}  // namespace morva
