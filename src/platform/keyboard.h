// The PC keyboard on the host: keys arrive as the raw BIOS word (scan code << 8
// | character) with the BIOS shift-state byte. The terminal's bytes (escape
// sequences, UTF-8) are turned into those words here; the cursor and editing
// keys of a terminal are the grey keys (character 0xE0), Alt-letter is Esc and
// the letter, and a lone Esc is Esc once no more bytes follow it in time.
#pragma once

#include <cstdint>

namespace morva {

struct RawKey {
  std::uint16_t word = 0;  // 0: no key (bytes that make none)
  std::uint8_t shift = 0;
  char32_t ch = 0;  // the character a UTF-8 sequence typed, 0 for other keys
};

// Shift-state bits.
inline constexpr std::uint8_t SHIFT_RIGHT = 0x01;
inline constexpr std::uint8_t SHIFT_LEFT = 0x02;
inline constexpr std::uint8_t SHIFT_CTRL = 0x04;
inline constexpr std::uint8_t SHIFT_ALT = 0x08;
inline constexpr std::uint8_t SHIFT_NUMLOCK = 0x20;

// The word the keyboard gives once the terminal took a new size (the screen
// grid has that size by then): scan code 0xFF, which no key has.
inline constexpr std::uint16_t RAW_RESIZE = 0xFF00;
// The word of a character that code page 437 does not have (scan code 0xFE,
// which no key has either); kb_typed_char tells which one.
inline constexpr std::uint16_t RAW_CHAR = 0xFE00;

// How long an Esc waits for the rest of a sequence.
inline constexpr int ESC_TIMEOUT_MS = 50;
// The time slice a poll gives the host while no key is waiting.
inline constexpr int IDLE_SLICE_MS = 20;

// Decodes the key at the front of n terminal bytes. Returns the number of bytes
// it takes (key.word 0 when they make no key), or 0 when they may be the start
// of a longer sequence and more bytes could follow (complete false). With
// complete true (no more bytes came in time) it never returns 0 for n > 0.
int decode_terminal_key(const unsigned char* bytes, int n, bool complete, RawKey& key);

// Where keys come from: the terminal or the headless script.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Sleep until a key is waiting or ms have passed.
  virtual void idle(int ms) = 0;
  virtual bool key_waiting() = 0;
  // The key waiting, without removing it ({0, 0} when none).
  virtual RawKey peek() = 0;
  virtual void drop() = 0;
  // The terminal's size, when it changed since the last call.
  virtual bool size_changed(int& columns, int& rows) = 0;
};

void kb_attach(KeySource* source);
// Whether the host takes a time-slice release.
bool kb_idle_probe();
// Gives the host a time slice: shows the screen, then sleeps until a key comes
// or the slice has passed.
void kb_idle_release();
bool kb_key_waiting();
// Shift state that goes with the key waiting (0 when none).
std::uint8_t kb_shift_state();
// Removes and returns the next raw word, waiting (sleeping) for one. A change
// of the terminal's size comes as RAW_RESIZE, after the grid took the new size;
// while the terminal is smaller than MIN_COLUMNS x MIN_ROWS the display shows
// a notice instead of the screen, keys typed meanwhile are dropped, and the
// read waits until the terminal is large enough.
std::uint16_t kb_read_key();
// The character of the UTF-8 sequence that gave the word kb_read_key returned
// last, 0 when that key was none.
char32_t kb_typed_char();
// Makes RAW_RESIZE wait to be read again: a dialog that took it passes it on
// to the screen under it, which redraws itself once the dialog is closed.
void kb_repost_resize();
// Waits with the size notice until a terminal of columns x rows has grown to
// the smallest screen; columns and rows end as the terminal's size.
void kb_wait_for_room(int& columns, int& rows);

// The terminal's keys, read from the file descriptor of the terminal (-1:
// none); the one made before is released. While it lives, SIGWINCH tells it
// that the terminal's size changed.
KeySource* terminal_keys(int fd);

}  // namespace morva
