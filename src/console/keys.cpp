#include "console/console.h"
#include "platform/keyboard.h"

namespace morva {

KeyCode make_key_code(std::uint16_t raw, std::uint8_t shift_state) {
  unsigned r = raw;
  unsigned flags = 0;
  if (r >> 8) {
    if ((r >> 8) == 0xE0) {  // grey Enter or grey '/': the character takes the scan's place
      r = (r << 8) & 0xFFFF;
      flags = KC_GREY;
    }
    if ((r & 0xFF) == 0xE0) {  // a grey cursor or editing key
      r &= 0xFF00;
      flags |= KC_GREY;
    }
  }
  if (r == 0x0D00) r = 0x000D;
  if (r == 0x2F00) r = 0x002F;
  if (r & 0xFF) {
    if (r != 0x0E08 && r != 0x0F09) return static_cast<KeyCode>(r & 0xFF);
    r &= 0xFF00;  // Backspace and Tab go on as extended keys
  }
  flags |= KC_EXTENDED | (r >> 8);
  if (shift_state & (SHIFT_LEFT | SHIFT_RIGHT)) {
    flags |= KC_SHIFT;
  } else if ((shift_state & SHIFT_NUMLOCK) && flags >= 0x147 && flags <= 0x153 && flags != 0x14A &&
             flags != 0x14E) {
    flags |= KC_SHIFT;  // a keypad cursor key with NumLock on counts as shifted
  }
  if (shift_state & SHIFT_CTRL) flags |= KC_CTRL;
  if (shift_state & SHIFT_ALT) flags |= KC_ALT;
  return static_cast<KeyCode>(flags);
}

char32_t key_char(KeyCode key) {
  if (key == KC_CHAR) return kb_typed_char();
  if (key < 0x20 || key > 0xFF || key == KC_CTRL_BACKSPACE) return 0;
  return cp437_to_unicode(static_cast<std::uint8_t>(key));
}

KeyCode poll_key() {
  ConsoleState& s = console_state;
  if (s.idle_probe_pending) {
    s.idle_release_supported = kb_idle_probe();
    s.idle_probe_pending = false;
  }
  if (s.idle_release_supported) kb_idle_release();
  if (!kb_key_waiting()) return KC_NONE;
  std::uint8_t shift = kb_shift_state();
  std::uint16_t raw = kb_read_key();
  if (raw == RAW_RESIZE) follow_screen_size();
  return make_key_code(raw, shift);
}

}  // namespace morva
