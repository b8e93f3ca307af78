#include "platform/keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/system.h"
#include "support/support.h"

namespace morva {

namespace {

// ------------------------------------------------------------ scan codes

// The scan code of the key that types c on a US keyboard (0 when none).
std::uint8_t scan_of_char(unsigned char c) {
  struct KeyRow {
    const char* plain;
    const char* shifted;
    std::uint8_t first_scan;
  };
  static const KeyRow rows[] = {
      {"1234567890-=", "!@#$%^&*()_+", 0x02},
      {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
      {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
      {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
  };
  if (c == ' ') return 0x39;
  for (const KeyRow& row : rows) {
    if (const char* p = c ? std::strchr(row.plain, c) : nullptr)
      return static_cast<std::uint8_t>(row.first_scan + (p - row.plain));
    if (const char* p = c ? std::strchr(row.shifted, c) : nullptr)
      return static_cast<std::uint8_t>(row.first_scan + (p - row.shifted));
  }
  return 0;
}

bool is_shifted_char(unsigned char c) {
  return ascii_is_upper(static_cast<char>(c)) || (c && std::strchr("!@#$%^&*()_+{}:\"~|<>?", c));
}

std::uint16_t word(std::uint8_t scan, std::uint8_t ch) {
  return static_cast<std::uint16_t>(scan << 8 | ch);
}

// A control character as the BIOS delivers it.
RawKey control_key(unsigned char c) {
  switch (c) {
    case 0x00:
      return {word(0x03, 0), SHIFT_CTRL};  // Ctrl-2 / Ctrl-Space
    case 0x08:
    case 0x7F:
      return {word(0x0E, 0x08), 0};  // the Backspace key
    case 0x09:
      return {word(0x0F, 0x09), 0};
    case 0x0A:
      return {word(0x1C, 0x0A), SHIFT_CTRL};
    case 0x0D:
      return {word(0x1C, 0x0D), 0};
    case 0x1B:
      return {word(0x01, 0x1B), 0};
    case 0x1C:
      return {word(0x2B, c), SHIFT_CTRL};
    case 0x1D:
      return {word(0x1B, c), SHIFT_CTRL};
    case 0x1E:
      return {word(0x07, c), SHIFT_CTRL};
    case 0x1F:
      return {word(0x0C, c), SHIFT_CTRL};
    default:  // Ctrl-A ... Ctrl-Z
      return {word(scan_of_char(static_cast<unsigned char>('a' + c - 1)), c), SHIFT_CTRL};
  }
}

RawKey printable_key(unsigned char c) {
  return {word(scan_of_char(c), c), is_shifted_char(c) ? SHIFT_LEFT : std::uint8_t{0}};
}

// Alt with a printable character: the BIOS gives the key's scan code and no
// character (the digit row has codes of its own).
RawKey alt_key(unsigned char c) {
  std::uint8_t shift = static_cast<std::uint8_t>(SHIFT_ALT | (is_shifted_char(c) ? SHIFT_LEFT : 0));
  std::uint8_t scan = scan_of_char(c);
  if (scan >= 0x02 && scan <= 0x0D) scan = static_cast<std::uint8_t>(scan + 0x76);
  return {word(scan, 0), shift};
}

// ------------------------------------------------------------ named keys

enum class Named { Up, Down, Right, Left, Home, End, PgUp, PgDn, Ins, Del, F1 };

struct NamedScans {
  std::uint8_t plain, ctrl, alt;
  bool grey;
};

NamedScans scans_of(Named key, int fkey) {
  switch (key) {
    case Named::Up:
      return {0x48, 0x8D, 0x98, true};
    case Named::Down:
      return {0x50, 0x91, 0xA0, true};
    case Named::Right:
      return {0x4D, 0x74, 0x9D, true};
    case Named::Left:
      return {0x4B, 0x73, 0x9B, true};
    case Named::Home:
      return {0x47, 0x77, 0x97, true};
    case Named::End:
      return {0x4F, 0x75, 0x9F, true};
    case Named::PgUp:
      return {0x49, 0x84, 0x99, true};
    case Named::PgDn:
      return {0x51, 0x76, 0xA1, true};
    case Named::Ins:
      return {0x52, 0x92, 0xA2, true};
    case Named::Del:
      return {0x53, 0x93, 0xA3, true};
    case Named::F1:
      break;
  }
  if (fkey <= 10) {
    std::uint8_t i = static_cast<std::uint8_t>(fkey - 1);
    return {static_cast<std::uint8_t>(0x3B + i), static_cast<std::uint8_t>(0x5E + i),
            static_cast<std::uint8_t>(0x68 + i), false};
  }
  std::uint8_t i = static_cast<std::uint8_t>(fkey - 11);  // F11, F12
  return {static_cast<std::uint8_t>(0x85 + i), static_cast<std::uint8_t>(0x89 + i),
          static_cast<std::uint8_t>(0x8B + i), false};
}

// Terminal modifier parameter (1 + bits: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta) as a
// shift-state byte.
std::uint8_t shift_from_modifier(int m) {
  int bits = m > 1 ? m - 1 : 0;
  std::uint8_t shift = 0;
  if (bits & 1) shift |= SHIFT_LEFT;
  if (bits & (2 | 8)) shift |= SHIFT_ALT;
  if (bits & 4) shift |= SHIFT_CTRL;
  return shift;
}

RawKey named_key(Named key, int fkey, std::uint8_t shift) {
  NamedScans s = scans_of(key, fkey);
  std::uint8_t grey_char = s.grey ? 0xE0 : 0x00;
  if (shift & SHIFT_ALT) return {word(s.alt, 0), shift};
  if (shift & SHIFT_CTRL) return {word(s.ctrl, grey_char), shift};
  if (key == Named::F1 && (shift & SHIFT_LEFT)) {
    std::uint8_t shifted = fkey <= 10 ? static_cast<std::uint8_t>(0x54 + fkey - 1)
                                      : static_cast<std::uint8_t>(0x87 + fkey - 11);
    return {word(shifted, 0), shift};
  }
  return {word(s.plain, grey_char), shift};
}

// A character typed with modifiers, as terminals report it in their extended
// key forms.
RawKey modified_char(int code, std::uint8_t shift) {
  bool ctrl = shift & SHIFT_CTRL;
  bool alt = shift & SHIFT_ALT;
  if (code == 0x7F || code == 0x08) {
    if (ctrl) return {word(0x0E, 0x7F), shift};
    if (alt) return {word(0x0E, 0), shift};
    return {word(0x0E, 0x08), shift};
  }
  if (code == 0x09) {
    if (shift & SHIFT_LEFT) return {word(0x0F, 0), shift};
    return {word(0x0F, 0x09), shift};
  }
  if (code == 0x0D) {
    if (ctrl) return {word(0x1C, 0x0A), shift};
    return {word(0x1C, alt ? 0 : 0x0D), shift};
  }
  if (code == 0x1B) return {word(0x01, alt ? 0 : 0x1B), shift};
  if (code < 0x20 || code > 0x7E) return {};
  unsigned char c = static_cast<unsigned char>(code);
  if (alt) return {alt_key(c).word, shift};
  if (ctrl && ascii_is_letter(static_cast<char>(c)))
    return {word(scan_of_char(static_cast<unsigned char>(c | 0x20)),
                 static_cast<std::uint8_t>((c | 0x20) - 'a' + 1)),
            shift};
  return {word(scan_of_char(c), c), shift};
}

// ------------------------------------------------------------ sequences

struct Csi {
  int params[4] = {0, 0, 0, 0};
  int count = 0;
  unsigned char final = 0;
  int length = 0;  // bytes taken, the introducer included
};

// Parses "ESC [ params final" or "ESC O params final" starting at bytes[0] == ESC.
// Returns false when the sequence is not finished within n bytes.
bool parse_sequence(const unsigned char* bytes, int n, Csi& csi) {
  int i = 2;
  if (bytes[1] == '[' && i < n && bytes[i] == '[') {  // the Linux console's F1-F5
    if (n < 4) return false;
    csi.final = bytes[3];
    csi.params[0] = -1;
    csi.length = 4;
    return true;
  }
  int value = 0;
  bool have = false;
  for (; i < n; ++i) {
    unsigned char b = bytes[i];
    if (b >= '0' && b <= '9') {
      value = value * 10 + (b - '0');
      if (value > 100000) value = 100000;
      have = true;
    } else if (b == ';') {
      if (csi.count < 4) csi.params[csi.count++] = value;
      value = 0;
      have = false;
    } else if (b >= 0x40 && b <= 0x7E) {
      if ((have || csi.count > 0) && csi.count < 4) csi.params[csi.count++] = value;
      csi.final = b;
      csi.length = i + 1;
      return true;
    } else {
      csi.final = 0;  // not a key sequence: take it to here
      csi.length = i + 1;
      return true;
    }
  }
  return false;
}

RawKey key_of_tilde(const Csi& csi, std::uint8_t extra) {
  std::uint8_t shift =
      static_cast<std::uint8_t>(shift_from_modifier(csi.count > 1 ? csi.params[1] : 1) | extra);
  switch (csi.params[0]) {
    case 1:
    case 7:
      return named_key(Named::Home, 0, shift);
    case 2:
      return named_key(Named::Ins, 0, shift);
    case 3:
      return named_key(Named::Del, 0, shift);
    case 4:
    case 8:
      return named_key(Named::End, 0, shift);
    case 5:
      return named_key(Named::PgUp, 0, shift);
    case 6:
      return named_key(Named::PgDn, 0, shift);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return named_key(Named::F1, csi.params[0] - 10, shift);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return named_key(Named::F1, csi.params[0] - 11, shift);
    case 23:
    case 24:
      return named_key(Named::F1, csi.params[0] - 12, shift);
    case 27:  // a character with modifiers: 27 ; modifier ; code
      if (csi.count == 3) return modified_char(csi.params[2], shift_from_modifier(csi.params[1]));
      return {};
    default:
      return {};
  }
}

// extra: modifiers known from outside the sequence (Alt from a leading Esc).
RawKey key_of_sequence(const Csi& csi, std::uint8_t extra) {
  if (csi.params[0] == -1) {  // ESC [ [ A ... E
    if (csi.final >= 'A' && csi.final <= 'E')
      return named_key(Named::F1, csi.final - 'A' + 1, extra);
    return {};
  }
  // "ESC [ 1 ; m X" and the short "ESC O m X" carry the modifier.
  int modifier = csi.count > 1 ? csi.params[1] : (csi.count == 1 ? csi.params[0] : 1);
  std::uint8_t shift = static_cast<std::uint8_t>(shift_from_modifier(modifier) | extra);
  switch (csi.final) {
    case 'A':
      return named_key(Named::Up, 0, shift);
    case 'B':
      return named_key(Named::Down, 0, shift);
    case 'C':
      return named_key(Named::Right, 0, shift);
    case 'D':
      return named_key(Named::Left, 0, shift);
    case 'H':
      return named_key(Named::Home, 0, shift);
    case 'F':
      return named_key(Named::End, 0, shift);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return named_key(Named::F1, csi.final - 'P' + 1, shift);
    case 'Z':
      return {word(0x0F, 0), SHIFT_LEFT};
    case '~':
      return key_of_tilde(csi, extra);
    case 'u':  // code ; modifier u
      return modified_char(csi.params[0], shift_from_modifier(csi.count > 1 ? csi.params[1] : 1));
    default:
      return {};
  }
}

// Length of the UTF-8 sequence a lead byte opens (0 when it opens none).
int utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

int decode_utf8(const unsigned char* bytes, int n, bool complete, RawKey& key) {
  int len = utf8_length(bytes[0]);
  if (len == 0) return 1;
  char32_t u = bytes[0] & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    if (i >= n) return complete ? i : 0;
    if ((bytes[i] & 0xC0) != 0x80) return i;
    u = (u << 6) | (bytes[i] & 0x3F);
  }
  if (u < 0xA0) return len;  // a C1 control is no character to type
  // The code page's own characters keep their words, as a PC keyboard gives them.
  int c = unicode_to_cp437(u);
  key = {c >= 0x80 ? word(0, static_cast<std::uint8_t>(c)) : RAW_CHAR, 0, u};
  return len;
}

int decode_escape(const unsigned char* bytes, int n, bool complete, RawKey& key) {
  if (n == 1) {
    if (!complete) return 0;
    key = control_key(0x1B);
    return 1;
  }
  unsigned char next = bytes[1];
  if (next == '[' || next == 'O') {
    Csi csi;
    if (!parse_sequence(bytes, n, csi)) {
      if (!complete) return 0;
      key = alt_key(next);  // Alt-[ or Alt-O typed alone
      return 2;
    }
    if (csi.final) key = key_of_sequence(csi, 0);
    return csi.length;
  }
  if (next == 0x1B && n > 2 && (bytes[2] == '[' || bytes[2] == 'O')) {  // Alt with a named key
    Csi csi;
    if (!parse_sequence(bytes + 1, n - 1, csi)) {
      if (!complete) return 0;
      key = control_key(0x1B);
      return 1;
    }
    if (csi.final) key = key_of_sequence(csi, SHIFT_ALT);
    return csi.length + 1;
  }
  if (next == 0x1B && n == 2 && !complete) return 0;
  if (next == 0x7F || next == 0x08) {
    key = {word(0x0E, 0), SHIFT_ALT};
    return 2;
  }
  if (next == 0x0D) {
    key = {word(0x1C, 0), SHIFT_ALT};
    return 2;
  }
  if (next == 0x09) {
    key = {word(0xA5, 0), SHIFT_ALT};
    return 2;
  }
  if (next > 0x20 && next < 0x7F) {
    key = alt_key(next);
    return 2;
  }
  key = control_key(0x1B);  // Esc, then whatever follows on its own
  return 1;
}

}  // namespace

int decode_terminal_key(const unsigned char* bytes, int n, bool complete, RawKey& key) {
  key = {};
  if (n <= 0) return 0;
  unsigned char b = bytes[0];
  if (b == 0x1B) return decode_escape(bytes, n, complete, key);
  if (b < 0x20 || b == 0x7F) {
    key = control_key(b);
    return 1;
  }
  if (b < 0x80) {
    key = printable_key(b);
    return 1;
  }
  return decode_utf8(bytes, n, complete, key);
}

namespace {

KeySource* g_source = nullptr;
bool g_resize_pending = false;  // RAW_RESIZE waits to be read
char32_t g_typed_char = 0;      // of the key read last

// The terminal's size comes from the SIGWINCH handler's flag and the
// terminal's own report.
volatile std::sig_atomic_t g_size_signalled = 0;

void note_size_signal(int) { g_size_signalled = 1; }

// Keys from the terminal's file descriptor. Bytes are gathered as they come;
// a sequence that stops short is taken as it is once ESC_TIMEOUT_MS passed.
class TerminalKeys : public KeySource {
 public:
  explicit TerminalKeys(int fd) : fd_(fd) {
    struct sigaction action = {};
    action.sa_handler = note_size_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, &old_action_);
  }
  ~TerminalKeys() override { ::sigaction(SIGWINCH, &old_action_, nullptr); }
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  void idle(int ms) override {
    if (key_waiting()) return;
    int wait = ms;
    if (!bytes_.empty()) {
      int left = static_cast<int>(last_arrival_ + ESC_TIMEOUT_MS - clock_ms());
      wait = left < 0 ? 0 : (left < ms ? left : ms);
    }
    struct pollfd p = {fd_, POLLIN, 0};
    ::poll(&p, 1, wait);  // a SIGWINCH ends the wait early
  }

  bool key_waiting() override {
    gather();
    while (!pending_.word && !bytes_.empty()) {
      bool complete = clock_ms() - last_arrival_ >= ESC_TIMEOUT_MS;
      const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
      int taken = decode_terminal_key(data, static_cast<int>(bytes_.size()), complete, pending_);
      if (taken == 0) break;
      bytes_.erase(0, static_cast<std::size_t>(taken));
    }
    return pending_.word != 0;
  }

  RawKey peek() override { return key_waiting() ? pending_ : RawKey{}; }
  void drop() override { pending_ = {}; }

  bool size_changed(int& columns, int& rows) override {
    if (!g_size_signalled) return false;
    g_size_signalled = 0;
    struct winsize size = {};
    if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
  }

 private:
  void gather() {
    struct pollfd p = {fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char chunk[256];
      ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) break;
      bytes_.append(chunk, static_cast<std::size_t>(got));
      last_arrival_ = clock_ms();
    }
  }

  int fd_;
  struct sigaction old_action_ = {};
  std::string bytes_;
  std::int64_t last_arrival_ = 0;
  RawKey pending_;
};

void show_size_notice(int columns, int rows) {
  char text[160];
  std::snprintf(text, sizeof text,
                "The screen needs at least %d columns and %d rows;\n"
                "this terminal has %d x %d.\n"
                "Make it larger to go on.",
                MIN_COLUMNS, MIN_ROWS, columns, rows);
  con_show_notice(text);
}

// A new size from the key source: the grid takes it once there is room for
// the screen, and RAW_RESIZE waits to be read.
void take_size_change() {
  int columns = 0, rows = 0;
  if (!g_source || !g_source->size_changed(columns, rows)) return;
  kb_wait_for_room(columns, rows);
  con_resize(columns, rows);
  g_resize_pending = true;
}

}  // namespace

KeySource* terminal_keys(int fd) {
  static TerminalKeys* keys = nullptr;
  delete keys;
  keys = fd >= 0 ? new TerminalKeys(fd) : nullptr;
  return keys;
}

void kb_attach(KeySource* source) {
  g_source = source;
  g_resize_pending = false;
}
// The host can always sleep while waiting.
bool kb_idle_probe() { return true; }

void kb_idle_release() {
  if (kb_key_waiting()) return;
  con_refresh();
  if (g_source)
    g_source->idle(IDLE_SLICE_MS);
  else
    pause_ms(IDLE_SLICE_MS);  // no keyboard at all: still no busy loop
  // Every wait for a key is a safe point to end at (the signal cut it short).
  honour_end_signal();
}

bool kb_key_waiting() {
  take_size_change();
  return g_resize_pending || (g_source && g_source->key_waiting());
}

std::uint8_t kb_shift_state() {
  if (!kb_key_waiting() || g_resize_pending) return 0;
  return g_source->peek().shift;
}

std::uint16_t kb_read_key() {
  while (!kb_key_waiting()) kb_idle_release();
  if (g_resize_pending) {
    g_resize_pending = false;
    g_typed_char = 0;
    return RAW_RESIZE;
  }
  RawKey key = g_source->peek();
  g_source->drop();
  g_typed_char = key.ch;
  return key.word;
}

char32_t kb_typed_char() { return g_typed_char; }

void kb_repost_resize() { g_resize_pending = true; }

void kb_wait_for_room(int& columns, int& rows) {
  int shown_columns = 0, shown_rows = 0;
  while (g_source && (columns < MIN_COLUMNS || rows < MIN_ROWS)) {
    if (columns != shown_columns || rows != shown_rows) {
      show_size_notice(columns, rows);
      shown_columns = columns;
      shown_rows = rows;
    }
    g_source->idle(IDLE_SLICE_MS);
    while (g_source->key_waiting()) g_source->drop();
    g_source->size_changed(columns, rows);
  }
}

}  // namespace morva
