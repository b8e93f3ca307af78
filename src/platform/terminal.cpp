#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <ncurses.h>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/system.h"

namespace morva {

namespace {

// PC colour numbers (blue is 1, red is 4) to the terminal's (red is 1, blue 4).
constexpr short kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// No character is this one, so every cell differs from it and is drawn.
const Cell kNothingDrawn = Cell::glyph(0x110000, 0);

short eight_colour_pair(int fg, int bg) { return static_cast<short>(bg * 8 + fg); }

enum class CursorStyle { Unknown, Hidden, Underline, Block };

CursorStyle style_of(std::uint8_t start, std::uint8_t end) {
  if (start & 0x20) return CursorStyle::Hidden;
  return end >= start + 4 ? CursorStyle::Block : CursorStyle::Underline;
}

const char* string_capability(const char* name) {
  char* cap = tigetstr(name);
  return cap == nullptr || cap == reinterpret_cast<char*>(-1) ? nullptr : cap;
}

class TerminalDisplay : public ConsoleDisplay {
 public:
  bool open(std::string& error);
  void close();
  bool is_open() const { return screen_ != nullptr; }
  void leave_line(const std::string& line) { last_words_.push_back(line); }

  void present() override;
  void bell() override;
  void suspend(bool clear) override;
  void resume() override;
  void resized() override;
  void show_notice(const char* text) override;
  void colours_changed() override;

 private:
  void setup_colours();
  void define_pairs();
  CellColours colours_of(std::uint8_t attr) const;
  short pair_of(int fg, int bg) const;
  attr_t curses_attrs(std::uint8_t attr, short& pair) const;
  void draw_cells();
  void place_cursor();
  void emit(const char* text);
  void draw_shell_rows();
  void leave_shell_mode();
  void write_cell_plain(Cell cell, std::uint8_t& current_attr);

  SCREEN* screen_ = nullptr;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  int fd_ = -1;
  int colour_mode_ = 0;           // 0 none, 8 or 16 foreground colours
  bool default_colours_ = false;  // the terminal's own colours can be asked for
  std::vector<Cell> drawn_;
  CursorStyle style_ = CursorStyle::Unknown;
  // After a child program: what the child left stays on the terminal, and only
  // rows the program changes since are drawn, until it repaints everything.
  bool shell_mode_ = false;
  std::vector<std::string> last_words_;  // written after the terminal is given back
  std::vector<Cell> shell_base_;
  unsigned shell_clears_ = 0;
};

TerminalDisplay g_terminal;

// Whether the terminal's locale is UTF-8; known once the terminal is open.
bool g_utf8_terminal = true;

void use_terminal_locale() {
  // Only the character type: number and date formats stay the program's own.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  g_utf8_terminal = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// What the terminal is sent for a cell's character. Without UTF-8, what the
// locale cannot write becomes ASCII (box lines) or "?", one per column, so
// that nothing drawn can shift the screen.
char32_t terminal_char(char32_t u) {
  if (g_utf8_terminal || (u >= 0x20 && u < 0x7F)) return u;
  if (u == WIDE_TAIL) return U'?';
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  if (std::wcrtomb(bytes, static_cast<wchar_t>(u), &state) != static_cast<std::size_t>(-1))
    return u;
  switch (u) {
    case 0x2500:
    case 0x2501:
    case 0x2550:
      return U'-';
    case 0x2502:
    case 0x2503:
    case 0x2551:
      return U'|';
    default:
      return u >= 0x2500 && u <= 0x257F ? U'+' : U'?';
  }
}

bool TerminalDisplay::open(std::string& error) {
  use_terminal_locale();
  fd_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    error = "No terminal to show the screen on";
    return false;
  }
  int out_fd = ::dup(fd_);
  out_ = out_fd >= 0 ? ::fdopen(out_fd, "w") : nullptr;
  in_ = ::fdopen(fd_, "r");
  screen_ = out_ && in_ ? newterm(nullptr, out_, in_) : nullptr;
  const char* term = env_get("TERM");
  std::string named = std::string("The terminal TERM=") + (term ? term : "");
  if (!screen_) {
    error = named + " is not known here; set TERM to the terminal's type";
    close();
    return false;
  }
  if (!string_capability("cup")) {
    error = named + " cannot move its cursor; set TERM to the terminal's type";
    close();
    return false;
  }
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);
  setup_colours();
  con_attach(this);
  kb_attach(terminal_keys(fd_));
  set_wait_display({con_refresh, con_bell});
  int rows = 0, columns = 0;
  getmaxyx(stdscr, rows, columns);
  kb_wait_for_room(columns, rows);
  con_reset(columns, rows);
  con_set_colour(colour_mode_ != 0);
  resized();
  return true;
}

void TerminalDisplay::close() {
  if (screen_) {
    set_wait_display({nullptr, nullptr});
    con_attach(nullptr);
    kb_attach(nullptr);
    terminal_keys(-1);
    if (const char* reset = string_capability("Se")) emit(reset);
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }
  if (out_) {
    for (const std::string& line : last_words_) std::fprintf(out_, "%s\n", line.c_str());
    std::fclose(out_);
  }
  last_words_.clear();
  if (in_)
    std::fclose(in_);
  else if (fd_ >= 0)
    ::close(fd_);
  out_ = in_ = nullptr;
  fd_ = -1;
  style_ = CursorStyle::Unknown;
  shell_mode_ = false;
}

void TerminalDisplay::setup_colours() {
  colour_mode_ = 0;
  if (!has_colors() || start_color() != OK) return;
  default_colours_ = use_default_colors() == OK;
  if (COLORS >= 16 && COLOR_PAIRS >= 129) {
    colour_mode_ = 16;
  } else if (COLOR_PAIRS >= 64) {
    // Eight colours come with 64 pairs (the Linux console, xterm, screen):
    // black on black, the one combination left without a pair of its own,
    // takes pair 0, the terminal's default colours.
    colour_mode_ = 8;
  }
  define_pairs();
}

// One pair per PC foreground (all 16, or the 8 without their bright half)
// and background. The background that con_cell_colours makes the
// terminal's own is the terminal's in every pair; a cell in the terminal's
// own foreground as well takes pair 0.
void TerminalDisplay::define_pairs() {
  for (short bg = 0; bg < 8 && colour_mode_; ++bg) {
    for (short fg = 0; fg < colour_mode_; ++fg) {
      short pair = pair_of(fg, bg);
      if (pair == 0) continue;
      CellColours c = colours_of(static_cast<std::uint8_t>(bg << 4 | fg));
      short background = c.bg == TERMINAL_DEFAULT ? short{-1} : kAnsiOfPc[bg];
      init_pair(pair, static_cast<short>(kAnsiOfPc[fg & 7] + (fg & 8)), background);
    }
  }
}

// The pair of a PC foreground and background (in eight colours, the
// foreground without its bright half).
short TerminalDisplay::pair_of(int fg, int bg) const {
  return colour_mode_ == 16 ? static_cast<short>(1 + bg * 16 + fg) : eight_colour_pair(fg & 7, bg);
}

// The cell's colours as the screen asks for them, or its PC colours where
// the terminal cannot give its own.
CellColours TerminalDisplay::colours_of(std::uint8_t attr) const {
  CellColours c = con_cell_colours(attr);
  if (!default_colours_ && (c.fg == TERMINAL_DEFAULT || c.bg == TERMINAL_DEFAULT))
    return {attr & 0x0F, (attr >> 4) & 0x07, false};
  return c;
}

void TerminalDisplay::colours_changed() {
  if (!screen_) return;
  define_pairs();
  drawn_.assign(drawn_.size(), kNothingDrawn);
}

attr_t TerminalDisplay::curses_attrs(std::uint8_t attr, short& pair) const {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  attr_t a = (attr & 0x80) ? A_BLINK : A_NORMAL;
  if (colour_mode_ != 0) {
    CellColours c = colours_of(attr);
    if (c.bold || (colour_mode_ == 8 && (fg & 8) && c.fg != TERMINAL_DEFAULT)) a |= A_BOLD;
    pair = c.fg == TERMINAL_DEFAULT ? short{0} : pair_of(fg, bg);
  } else {
    pair = 0;
    if (bg) a |= A_REVERSE;
    if (fg & 8) a |= A_BOLD;
  }
  return a;
}

void TerminalDisplay::draw_cells() {
  int columns = con_columns();
  for (int row = 1; row <= con_rows(); ++row) {
    for (int col = 1; col <= columns; ++col) {
      Cell cell = con_cell(col, row);
      Cell& old = drawn_[static_cast<std::size_t>((row - 1) * columns + (col - 1))];
      if (cell == old) continue;
      old = cell;
      if (cell.ch == WIDE_TAIL && g_utf8_terminal) continue;  // drawn with its left half
      short pair = 0;
      attr_t a = curses_attrs(cell.attr, pair);
      wchar_t mark = g_utf8_terminal ? static_cast<wchar_t>(cell.mark) : 0;
      wchar_t glyph[3] = {static_cast<wchar_t>(terminal_char(cell.ch)), mark, 0};
      cchar_t cc;
      setcchar(&cc, glyph, a, pair, nullptr);
      mvwadd_wch(stdscr, row - 1, col - 1, &cc);
    }
  }
}

void TerminalDisplay::emit(const char* text) {
  std::fputs(text, out_);
  std::fflush(out_);
}

void TerminalDisplay::place_cursor() {
  int left, top, right, bottom;
  con_get_window(left, top, right, bottom);
  int row = top + con_wherey() - 2;
  int col = left + con_wherex() - 2;
  CursorStyle style = style_of(con_cursor_start(), con_cursor_end());
  if (!shell_mode_) {
    wmove(stdscr, row, col);
    wrefresh(stdscr);
  }
  if (style == style_) return;
  style_ = style;
  curs_set(style == CursorStyle::Hidden ? 0 : style == CursorStyle::Block ? 2 : 1);
  if (const char* set_style = string_capability("Ss")) {
    if (style != CursorStyle::Hidden) emit(tiparm(set_style, style == CursorStyle::Block ? 2 : 4));
  }
}

void TerminalDisplay::present() {
  if (!screen_) return;
  if (shell_mode_ && con_full_clears() != shell_clears_) leave_shell_mode();
  if (shell_mode_) {
    draw_shell_rows();
  } else {
    draw_cells();
  }
  place_cursor();
}

// The program repaints its own screen from here on. On the terminal's own
// screen the cursor goes to a fresh line below what was left there, so that
// what is written after the program's end does not land on that text.
void TerminalDisplay::leave_shell_mode() {
  shell_mode_ = false;
  emit("\r\n");
}

// While the child's output stays, rows are written with the terminal's own
// capabilities (curses would repaint the whole screen on its first refresh).
void TerminalDisplay::draw_shell_rows() {
  int columns = con_columns();
  std::uint8_t current = 0xFF;
  for (int row = 1; row <= con_rows(); ++row) {
    bool changed = false;
    for (int col = 1; col <= columns && !changed; ++col)
      changed = con_cell(col, row) !=
                shell_base_[static_cast<std::size_t>((row - 1) * columns + (col - 1))];
    if (!changed) continue;
    if (const char* cup = string_capability("cup")) std::fputs(tiparm(cup, row - 1, 0), out_);
    int last = (row == con_rows()) ? columns - 1 : columns;  // the last cell would scroll
    for (int col = 1; col <= last; ++col) {
      Cell cell = con_cell(col, row);
      write_cell_plain(cell, current);
      shell_base_[static_cast<std::size_t>((row - 1) * columns + (col - 1))] = cell;
    }
  }
  if (const char* sgr0 = string_capability("sgr0")) std::fputs(sgr0, out_);
  int left, top, right, bottom;
  con_get_window(left, top, right, bottom);
  if (const char* cup = string_capability("cup"))
    std::fputs(tiparm(cup, top + con_wherey() - 2, left + con_wherex() - 2), out_);
  std::fflush(out_);
}

void TerminalDisplay::write_cell_plain(Cell cell, std::uint8_t& current_attr) {
  if (cell.attr != current_attr) {
    current_attr = cell.attr;
    if (const char* sgr0 = string_capability("sgr0")) std::fputs(sgr0, out_);
    const char* setaf = string_capability("setaf");
    const char* setab = string_capability("setab");
    CellColours c = colours_of(cell.attr);
    bool bold = c.bold;
    if (colour_mode_ && setaf && setab) {
      // After sgr0 the terminal's own colours stand: only others are set.
      if (c.fg != TERMINAL_DEFAULT)
        std::fputs(tiparm(setaf, kAnsiOfPc[c.fg & 7] + (colour_mode_ == 16 ? (c.fg & 8) : 0)),
                   out_);
      if (c.bg != TERMINAL_DEFAULT) std::fputs(tiparm(setab, kAnsiOfPc[c.bg]), out_);
      bold = bold || (colour_mode_ != 16 && c.fg >= 8);
    } else {
      if ((cell.attr & 0x70) != 0) {
        if (const char* rev = string_capability("rev")) std::fputs(rev, out_);
      }
      bold = (cell.attr & 0x08) != 0;
    }
    if (bold) {
      if (const char* b = string_capability("bold")) std::fputs(b, out_);
    }
  }
  if (cell.ch == WIDE_TAIL && g_utf8_terminal) return;
  for (char32_t u : {terminal_char(cell.ch), g_utf8_terminal ? cell.mark : U'\0'}) {
    if (u == 0) continue;
    char glyph[8];
    std::mbstate_t state{};
    std::size_t n = std::wcrtomb(glyph, static_cast<wchar_t>(u), &state);
    if (n == static_cast<std::size_t>(-1)) {
      glyph[0] = '?';
      n = 1;
    }
    std::fwrite(glyph, 1, n, out_);
  }
}

// The terminal's size is the grid's again: curses takes it, and every cell
// is drawn on a cleared terminal at the next present.
void TerminalDisplay::resized() {
  if (!screen_) return;
  resize_term(con_rows(), con_columns());
  clearok(curscr, TRUE);
  drawn_.assign(static_cast<std::size_t>(con_columns()) * con_rows(), kNothingDrawn);
  style_ = CursorStyle::Unknown;
  shell_mode_ = false;
}

// The text alone, each of its lines wrapped at blanks to the terminal's
// width at its present size.
void TerminalDisplay::show_notice(const char* text) {
  if (!screen_) return;
  struct winsize size = {};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
    resize_term(size.ws_row, size.ws_col);
  int rows = 0, columns = 0;
  getmaxyx(stdscr, rows, columns);
  wattrset(stdscr, A_NORMAL);
  werase(stdscr);
  int row = 0;
  std::string rest = text;
  while (row < rows && !rest.empty()) {
    std::size_t n = std::min(rest.find('\n'), rest.size());
    if (n > static_cast<std::size_t>(columns)) {
      n = rest.rfind(' ', static_cast<std::size_t>(columns));
      if (n == std::string::npos || n == 0) n = static_cast<std::size_t>(columns);
    }
    mvwaddnstr(stdscr, row++, 0, rest.c_str(), static_cast<int>(n));
    rest.erase(0, n);
    if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\n')) rest.erase(0, 1);
  }
  clearok(curscr, TRUE);
  wrefresh(stdscr);
  drawn_.assign(drawn_.size(), kNothingDrawn);
}

void TerminalDisplay::bell() {
  if (screen_) ::beep();
}

void TerminalDisplay::suspend(bool clear) {
  if (!screen_) return;
  present();
  if (const char* reset = string_capability("Se")) emit(reset);
  style_ = CursorStyle::Unknown;
  def_prog_mode();
  endwin();
  if (clear) {
    if (const char* clear_cap = string_capability("clear")) emit(clear_cap);
  }
}

void TerminalDisplay::resume() {
  if (!screen_) return;
  reset_prog_mode();
  shell_mode_ = true;
  shell_clears_ = con_full_clears();
  shell_base_.assign(drawn_.size(), Cell{});
  for (int row = 1; row <= con_rows(); ++row)
    for (int col = 1; col <= con_columns(); ++col)
      shell_base_[static_cast<std::size_t>((row - 1) * con_columns() + (col - 1))] =
          con_cell(col, row);
}

}  // namespace

bool terminal_open(std::string& error) {
  if (g_terminal.is_open()) return true;
  return g_terminal.open(error);
}

void terminal_close() {
  if (!g_terminal.is_open()) return;
  g_terminal.present();
  g_terminal.close();
}

bool terminal_is_open() { return g_terminal.is_open(); }

void terminal_leave_line(const std::string& line) { g_terminal.leave_line(line); }

}  // namespace morva
