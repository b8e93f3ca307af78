// The console: key codes and the keyboard reader, the screen state with its
// colours, box characters and cursor shapes, the screen writers, the one-line
// input field, the framed boxes and bottom-row prompts, and the help and about
// pages. Everything the program shows or reads from the user passes through here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace morva {

// ---------------------------------------------------------------- keys

// 1-255 a character; 0x100 + scan code an extended key, with modifier bits;
// 0 no key.
using KeyCode = std::uint16_t;

enum : KeyCode {
  KC_NONE = 0x0000,
  KC_EXTENDED = 0x0100,
  KC_SHIFT = 0x0200,
  KC_CTRL = 0x0400,
  KC_ALT = 0x0800,
  KC_GREY = 0x1000,  // the separate cursor/editing block

  KC_CTRL_ENTER = 0x000A,
  KC_ENTER = 0x000D,
  KC_CTRL_U = 0x0015,
  KC_ESC = 0x001B,
  KC_SPACE = 0x0020,
  KC_CTRL_BACKSPACE = 0x007F,
  KC_BACKSPACE = 0x010E,
  KC_TAB = 0x010F,
  KC_SHIFT_TAB = 0x030F,
  KC_F1 = 0x013B,
  KC_F2 = 0x013C,
  KC_F3 = 0x013D,
  KC_F4 = 0x013E,
  KC_F5 = 0x013F,
  KC_F6 = 0x0140,
  KC_F7 = 0x0141,
  KC_F8 = 0x0142,
  KC_F9 = 0x0143,
  KC_F10 = 0x0144,
  KC_HOME = 0x0147,
  KC_UP = 0x0148,
  KC_PGUP = 0x0149,
  KC_LEFT = 0x014B,
  KC_RIGHT = 0x014D,
  KC_END = 0x014F,
  KC_DOWN = 0x0150,
  KC_PGDN = 0x0151,
  KC_INS = 0x0152,
  KC_DEL = 0x0153,
  KC_CTRL_LEFT = 0x0573,
  KC_CTRL_RIGHT = 0x0574,
  KC_CTRL_END = 0x0575,
  KC_CTRL_PGDN = 0x0576,
  KC_CTRL_HOME = 0x0577,
  KC_CTRL_PGUP = 0x0584,
  KC_ALT_Q = 0x0910,
  KC_ALT_W = 0x0911,
  KC_ALT_R = 0x0913,
  KC_ALT_T = 0x0914,
  KC_ALT_D = 0x0920,
  KC_ALT_F = 0x0921,
  KC_ALT_L = 0x0926,
  KC_ALT_X = 0x092D,
  KC_ALT_N = 0x0931,

  // The terminal was resized (no key has this code). By the time poll_key
  // returns it, the screen grid, console_state.screen and the index height
  // have the new size, never below MIN_COLUMNS x MIN_ROWS (while the terminal
  // is smaller a notice stands in for the screen and no key comes). Every key
  // loop answers it by drawing its screen afresh at con_columns() x
  // con_rows(). The dialogs below (boxes, input fields, bottom-row prompts)
  // redraw themselves at the new size and, once closed, pass the key on, so
  // that the loop under them gets it too and redraws what they covered.
  KC_RESIZE = 0x01FF,
  // A character that code page 437 lacks, typed on a UTF-8 terminal;
  // key_char tells which one.
  KC_CHAR = 0x01FE,
};

// The grey twin of a cursor or editing key.
constexpr KeyCode grey(KeyCode k) { return static_cast<KeyCode>(k | KC_GREY); }
// A key with its grey bit dropped, for consumers that treat both alike.
constexpr KeyCode without_grey(KeyCode k) { return static_cast<KeyCode>(k & ~KC_GREY); }

// The command keys that end a pager or viewer prompt and are handed back to
// the command loop, which runs them on the message that was shown. The loop's
// own table (core) gives each its command.
constexpr std::string_view VIEWER_COMMAND_KEYS = "rRgGfmtpdunswe";
constexpr bool viewer_hands_back(KeyCode key) {
  return key > 0 && key < 0x100 &&
         VIEWER_COMMAND_KEYS.find(static_cast<char>(key)) != std::string_view::npos;
}

// The KeyCode of one raw keyboard word (scan << 8 | character) and shift-state
// byte (bit 0 right Shift, bit 1 left Shift, bit 2 Ctrl, bit 3 Alt, bit 5 NumLock).
KeyCode make_key_code(std::uint16_t raw, std::uint8_t shift_state);
// The character a key types: a code page 437 key's as Unicode, for KC_CHAR
// the one typed with the key poll_key returned last; 0 for a key that types
// none.
char32_t key_char(KeyCode key);
// The next key, or 0 when none is waiting. Each call first gives the host a
// short time slice (sleeping on the terminal), so key loops do not spin.
KeyCode poll_key();

// ---------------------------------------------------------------- screen

// The program's copy of the console's text information (1-based coordinates).
struct ScreenState {
  std::uint8_t win_left = 1, win_top = 1, win_right = 80, win_bottom = 25;
  std::uint8_t attribute = 0x07;
  std::uint8_t normal_attribute = 0x07;
  std::uint8_t video_mode = 3;  // 7 = monochrome adapter
  std::uint8_t rows = 25;
  std::uint8_t columns = 80;
  std::uint8_t cursor_col = 1, cursor_row = 1;  // as saved by save_cursor_pos
};

struct CursorShape {
  std::uint8_t start;  // start scan line; 0x20 means invisible
  std::uint8_t end;
};

// Indices into ConsoleState::boxchars.
enum BoxChar {
  BOX_HORIZONTAL,
  BOX_VERTICAL,
  BOX_TOP_LEFT,
  BOX_TOP_TEE,
  BOX_TOP_RIGHT,
  BOX_LEFT_TEE,
  BOX_CROSS,
  BOX_RIGHT_TEE,
  BOX_BOTTOM_LEFT,
  BOX_BOTTOM_TEE,
  BOX_BOTTOM_RIGHT,
  BOX_DOUBLE_HORIZONTAL,
};

// Which of the three held cursor shapes is in use.
enum CursorShapeUse { SHAPE_STARTUP, SHAPE_OVERWRITE, SHAPE_INSERT };

inline constexpr int SAVEFILE_SIZE = 260;

// The program-wide console state. The configuration writes the settings it
// parses into these fields (or through the setters below).
struct ConsoleState {
  ScreenState screen;
  int index_height = 17;     // message rows of the index page
  int index_menu_lines = 0;  // the k of the last set_index_height(k)

  std::uint16_t attr_normal = 0x70;
  std::uint16_t attr_highlight = 0x7F;
  std::uint16_t attr_prompt = 0x2F;
  std::uint16_t attr_shell = 0x07;
  std::uint16_t attr_message = 0x4F;
  std::uint16_t attr_title = 0x71;
  std::uint16_t attr_marker = 0x4F;
  // Setting `colours terminal`: the attributes on the terminal's own
  // background and foreground.
  bool terminal_colours = false;

  unsigned char boxchars[12] = {0xC4, 0xB3, 0xDA, 0xC2, 0xBF, 0xC3,
                                0xC5, 0xB4, 0xC0, 0xC1, 0xD9, 0xCD};

  CursorShape shape_startup = {6, 7};
  CursorShape shape_overwrite = {0xFF, 0xFF};
  CursorShape shape_insert = {0xFF, 0xFF};
  CursorShapeUse shape_current = SHAPE_STARTUP;

  std::uint16_t direct_video = 1;  // setting `video`

  // Input fields: setting `insertmode` and the marks of setting `textoverind`.
  bool insertmode = false;
  bool textoverind_on = true;
  char textoverind_left = '<';
  char textoverind_right = '>';
  // What F3 recalls into an input field: the name last used for saving.
  char savefile[SAVEFILE_SIZE] = {};

  // Standard input is a terminal: boxes wait for keys only then.
  bool interactive = false;

  // The idle release of poll_key.
  bool idle_probe_pending = true;
  bool idle_release_supported = false;

  // Directory to return to after a child program (the start-up directory),
  // whatever its length.
  std::string start_dir;
};

extern ConsoleState console_state;
// Back to the start values (tests).
void reset_console_state();

// The program's version text.
inline constexpr const char* version_text = "Morva 0.2.1-L";

// Geometry and windows.
void screen_init();
void set_window(int left, int top, int right, int bottom);
void full_window();
void window_below(int row);
void clear_screen();
void goto_abs(int column, int row);
void save_cursor_pos();
void restore_screen(const ScreenState& state);
void clear_to_end_of_screen();
void scroll_window(int n);
void set_index_height(int k);
// The console's text information as it stands (what start-up keeps).
ScreenState read_screen_state();
// After the grid took a new size: the screen state's rows, columns and window
// and the index height follow it (poll_key does this before it returns
// KC_RESIZE).
void follow_screen_size();

// Display type and colours.
bool is_colour_display();
std::uint8_t read_shell_attribute();
int set_default_colours(int colour);
// The setting `colors`: count values in the order attr_normal ... attr_marker.
void set_colors(const std::uint8_t* values, int count);
// The setting `boxchars`: the value's characters replace positions 1, 2, ...;
// positions after its end become NUL.
void set_boxchars(const char* value);

// Cursor shapes.
void cursor_insert();
void cursor_overwrite();
void cursor_restore();
void cursor_hide();
void cursor_show();
void set_cursor_shapes(int ov_start, int ov_end, int ins_start, int ins_end);

// Text output. In texts the byte 0x02 switches between attr and attr_highlight.
void put_marked_text(int column, int row, int attr, const char* text);
// The columns a marked text takes (the 0x02 marks take none).
int visible_length(const char* text);
void put_centred(int row, int attr, const char* text);
void put_message_line(const char* text);
const char* repeat_char(int n, char ch);
void put_in_attr(int attr, const char* text);
// UTF-8 text at the cursor in the current attribute, a character to its
// columns, going on at the start of the next row where a row is full.
void put_chars_at_cursor(std::string_view utf8);
void put_in_colour(int colour, const char* text);

// Hands the screen to `run` (which runs the command line, a leading '*' already
// skipped) and takes it back; returns what `run` returns.
int run_with_screen(const char* command, bool clear, const std::function<int(const char*)>& run);

// ---------------------------------------------------------------- dialogs

// A list of text lines; a null entry ends it early.
using TextLines = std::vector<const char*>;

struct BoxSave {
  int left = 0, right = 0, top = 0, bottom = 0;
  std::vector<Cell> cells;  // empty when they could not be saved
  int win_left = 1, win_top = 1, win_right = 80, win_bottom = 25;
  std::uint8_t attribute = 0x07;
  int cursor_x = 1, cursor_y = 1;  // window-relative, as before the box
};

void beep();
// Gives the lower layers what they show through the console: the overrun box
// of the bounded strings. Called once at start-up (and by test fixtures).
void install_console_hooks();
// Edits buf (room for maxlen + 1 bytes) at the cursor: the accepted length
// in bytes, -1 when aborted, -2 when maxlen is 0. The text is UTF-8 as typed;
// it takes at most maxlen columns and maxlen bytes.
int edit_line(char* buf, int maxlen);
// The same with room for size bytes, so that text beyond ASCII, which takes
// more bytes than columns, may fill the maxlen columns.
int edit_line(char* buf, int maxlen, std::size_t size);
int open_box(int x, int y, int attr, BoxSave& box, int min_width, const char* title, int first_row,
             bool collapse, const TextLines& lines);
void close_box(BoxSave& box);
int input_box(int x, int y, int maxlen, int attr, char* buf, const char* title,
              const TextLines& lines);
int message_box(int x, int y, int attr, const char* title, bool collapse, const TextLines& lines);
int error_box(const char* title, const TextLines& lines);
int prompt_line(int attr, const char* text);
// A KC_RESIZE among the keys comes back like the others (the prompt row is
// blank again), for a caller that draws its screen afresh and asks again.
KeyCode wait_choice(const char* prompt, const std::vector<KeyCode>& keys);
inline constexpr const char* CONTINUE_PROMPT = "Hit return or ESC to continue";
int press_to_continue(const char* msg);
int continue_or_command(const char* msg);
int view_or_command(const char* prompt);
bool ask_yes_no(const char* prompt);
bool ask_abort_retry(const char* prompt);
const char* choice_prompt(int n);

// ---------------------------------------------------------------- pages

// A page in the title colour: the title centred on row 1, the lines (0x02
// marks the keys) from row 2 on, the closing lines centred under them, then
// the continue prompt; after a resize it is drawn again at the new size.
void show_marked_page(const char* title, const std::vector<const char*>& lines,
                      const std::vector<const char*>& closing);
void show_about_page();

}  // namespace morva
