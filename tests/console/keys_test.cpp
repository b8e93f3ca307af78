/*
 * Checks the way from a raw key to a key code. make_key_code is tested first as a plain function
 * of a raw word and a shift state, with no screen or clock. poll_key is then tested on the
 * headless keyboard, where a fake clock shows whether it waited, and key_char gives the character
 * behind the key just read. The last test covers which keys the viewer hands back to its caller.
 */
#include <gtest/gtest.h>

#include "console/console.h"
#include "core/core.h"
#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/system.h"

using namespace morva;

namespace {

struct RawCase {
  const char* what;
  // Scan code in the high byte, character in the low byte, as the BIOS gives them. A low byte of 0
  // means a key without a character, and 0xE0 beside a scan code marks a grey key.
  std::uint16_t raw;
  std::uint8_t shift;
  KeyCode expected;
};

constexpr std::uint8_t kNone = 0;
constexpr std::uint8_t kShift = SHIFT_LEFT;
constexpr std::uint8_t kCtrl = SHIFT_CTRL;
constexpr std::uint8_t kAlt = SHIFT_ALT;
constexpr std::uint8_t kNum = SHIFT_NUMLOCK;

// The same character can give different codes because the scan code counts too: 0x0E08 is the
// Backspace key, 0x2308 is a typed Ctrl-H and stays 8. Keys without a named code give 0x100 plus
// the scan code, so 0x4A00 gives 0x14A. NumLock adds KC_SHIFT to keypad keys such as 0x47 and
// 0x53, but not to minus (0x4A), plus (0x4E), F10 (0x44) or grey keys.
const RawCase kRawCases[] = {
    {"Enter", 0x1C0D, kNone, KC_ENTER},
    {"grey Enter", 0xE00D, kNone, KC_ENTER},
    {"main '/'", 0x352F, kNone, '/'},
    {"grey '/'", 0xE02F, kNone, '/'},
    {"Ctrl-Enter", 0x1C0A, kCtrl, KC_CTRL_ENTER},
    {"Esc", 0x011B, kNone, KC_ESC},
    {"Backspace key", 0x0E08, kNone, KC_BACKSPACE},
    {"Ctrl-H typed", 0x2308, kCtrl, 8},
    {"Ctrl-Backspace", 0x0E7F, kCtrl, KC_CTRL_BACKSPACE},
    {"Tab key", 0x0F09, kNone, KC_TAB},
    {"Ctrl-I typed", 0x1709, kCtrl, 9},
    {"Shift-Tab", 0x0F00, kShift, KC_SHIFT_TAB},
    {"Shift-Tab, right Shift", 0x0F00, SHIFT_RIGHT, KC_SHIFT_TAB},
    {"Shift-A", 0x1E41, kShift, 'A'},
    {"Ctrl-A", 0x1E01, kCtrl, 1},
    {"Alt held on a character", 0x1E61, kAlt, 'a'},
    {"Ctrl-U", 0x1615, kCtrl, KC_CTRL_U},
    {"Space", 0x3920, kNone, KC_SPACE},
    {"a character above 127", 0x0082, kNone, 0x82},
    {"F1", 0x3B00, kNone, KC_F1},
    {"F10", 0x4400, kNone, KC_F10},
    {"keypad 7, NumLock on", 0x4737, kNum, '7'},
    {"keypad '-' with NumLock", 0x4A2D, kNum, '-'},
    {"keypad Home, NumLock off", 0x4700, kNone, KC_HOME},
    {"keypad Home, NumLock on", 0x4700, kNum, KC_HOME | KC_SHIFT},
    {"keypad Del, NumLock on", 0x5300, kNum, KC_DEL | KC_SHIFT},
    {"keypad minus scan, NumLock on", 0x4A00, kNum, 0x14A},
    {"keypad plus scan, NumLock on", 0x4E00, kNum, 0x14E},
    {"keypad F10 scan outside the range", 0x4400, kNum, KC_F10},
    {"grey Home, NumLock off", 0x47E0, kNone, grey(KC_HOME)},
    {"grey Home, NumLock on", 0x47E0, kNum, grey(KC_HOME)},
    {"grey Del", 0x53E0, kNone, grey(KC_DEL)},
    {"grey Up", 0x48E0, kNone, grey(KC_UP)},
    {"Alt-F", 0x2100, kAlt, KC_ALT_F},
    {"Alt-X", 0x2D00, kAlt, KC_ALT_X},
    {"Alt-Q", 0x1000, kAlt, KC_ALT_Q},
    {"Alt-N", 0x3100, kAlt, KC_ALT_N},
    {"Ctrl-Left", 0x7300, kCtrl, KC_CTRL_LEFT},
    {"Ctrl-Home", 0x7700, kCtrl, KC_CTRL_HOME},
    {"Ctrl-PgUp", 0x8400, kCtrl, KC_CTRL_PGUP},
    {"grey Ctrl-Home", 0x77E0, kCtrl, grey(KC_CTRL_HOME)},
    {"grey Ctrl-Right", 0x74E0, kCtrl, grey(KC_CTRL_RIGHT)},
    {"Shift and Ctrl on F1", 0x5E00, kShift | kCtrl, 0x15E | KC_SHIFT | KC_CTRL},
    {"classic read: grey Home unmarked", 0x4700, kNone, KC_HOME},
};

TEST(MakeKeyCode, GivesTheCodeOfEachRawWordAndShiftState) {
  for (const RawCase& c : kRawCases) EXPECT_EQ(make_key_code(c.raw, c.shift), c.expected) << c.what;
}

// The shift state is already part of the character, so 0x1E41 with Shift, Ctrl and Alt held is
// still 0x41. The loop begins at 1 because a low byte of 0 would make it an extended key.
TEST(MakeKeyCode, CharacterCodesNeverCarryModifierBits) {
  for (unsigned ch = 1; ch <= 0xFF; ++ch) {
    if (ch == 0xE0) continue;  // the grey mark
    std::uint16_t raw = static_cast<std::uint16_t>(0x1E00 | ch);
    EXPECT_EQ(make_key_code(raw, kShift | kCtrl | kAlt), ch) << "character " << ch;
  }
}

// Starts the clock at 1000 ms, so each reading is 1000 plus the time poll_key has given up.
class PollKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    use_fake_clock(1000, 0);
    headless_start();
  }
  void TearDown() override {
    headless_stop();
    reset_program_state();
  }
};

// An empty poll costs exactly one slice each time. The first one also settles the idle probe, with
// release of the time slice found to be supported.
TEST_F(PollKeyTest, NoKeyGivesZeroAfterGivingUpATimeSlice) {
  EXPECT_EQ(poll_key(), KC_NONE);
  EXPECT_FALSE(console_state.idle_probe_pending);
  EXPECT_TRUE(console_state.idle_release_supported);
  EXPECT_EQ(clock_ms(), 1000 + IDLE_SLICE_MS);
  EXPECT_EQ(poll_key(), KC_NONE);
  EXPECT_EQ(clock_ms(), 1000 + 2 * IDLE_SLICE_MS);
  EXPECT_GE(headless_record().presents, 2);  // the screen is shown before each wait
}

// Two waiting keys are read in order while the clock stands still; only the third poll finds
// nothing. Each key carries the shift state it was queued with.
TEST_F(PollKeyTest, AWaitingKeyIsReadWithItsShiftStateAndNoWait) {
  headless_push_keys({{0x7300, SHIFT_CTRL}, {0x1E41, SHIFT_LEFT}});
  EXPECT_EQ(poll_key(), KC_CTRL_LEFT);
  EXPECT_EQ(poll_key(), 'A');
  EXPECT_EQ(clock_ms(), 1000);
  EXPECT_EQ(poll_key(), KC_NONE);
}

// Characters typed on a UTF-8 terminal arrive whole: those of the code page
// as its keys, the others as KC_CHAR; key_char gives each as Unicode.
TEST_F(PollKeyTest, TypedCharactersComeWithTheirUnicodeCharacter) {
  struct Typed {
    const char* what;
    std::string bytes;
    KeyCode key;
    char32_t ch;
  } cases[] = {
      {"a letter", "a", 'a', U'a'},
      {"e acute, in the code page", "\xC3\xA9", 0x82, U'é'},
      {"the euro sign", "\xE2\x82\xAC", KC_CHAR, U'€'},
      {"Greek", "\xCE\xBB", KC_CHAR, U'λ'},
      {"a wide one", "\xE4\xBC\x9A", KC_CHAR, U'会'},
      {"an emoji", "\xF0\x9F\x98\x80", KC_CHAR, U'\U0001F600'},
      {"the house glyph", "\xE2\x8C\x82", KC_CHAR, U'⌂'},
      {"Ctrl-Backspace types none", "\x1b[27;5;127~", KC_CTRL_BACKSPACE, 0},
      {"Up types none", "\x1b[A", grey(KC_UP), 0},
  };
  for (const Typed& c : cases) {
    headless_type(c.bytes);
    // KC_CHAR is the same code for many characters, so key_char depends on what this poll read and
    // has to be asked before the next one.
    KeyCode key = poll_key();
    EXPECT_EQ(key, c.key) << c.what;
    EXPECT_EQ(key_char(key), c.ch) << c.what;
  }
}

// The pager's own keys stay with the pager; an extended key whose low byte
// happens to be a command letter is no command.
TEST(ViewerCommandKeys, OnlyTheLoopsCommandLettersAreHandedBack) {
  // Case counts: 'R' and 'e' are handed back, while 'E' in the list below is not.
  for (char c : std::string_view("GRdefgmnprstuw")) {
    EXPECT_TRUE(viewer_hands_back(static_cast<KeyCode>(c))) << c;
  }
  // Built as KeyCode, not char, since extended codes such as 0x100 | 'r' do not fit in a char.
  for (KeyCode key : std::initializer_list<KeyCode>{
           KeyCode('q'), KeyCode('i'), KeyCode('h'), KeyCode('a'), KeyCode('4'), KeyCode('!'),
           KeyCode('E'), KeyCode('/'), KC_ESC, KC_ENTER, KC_UP, grey(KC_PGUP), KeyCode(0x100 | 'r'),
           KC_NONE}) {
    EXPECT_FALSE(viewer_hands_back(key)) << key;
  }
}

}  // namespace
