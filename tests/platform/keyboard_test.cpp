/*
 * Checks how the bytes a terminal sends become keys. decode_terminal_key takes one key from the
 * front of the bytes and returns how many it used; codes_of repeats that over a whole string and
 * collects KeyCodes to compare with a table. The other tests call the decoder directly for what a
 * KeyCode does not show: the raw word, the character beside it and the zero returned while a
 * sequence is unfinished.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"

using namespace morva;

namespace {

// Decodes a whole terminal sequence (nothing more to come) into KeyCodes.
std::vector<KeyCode> codes_of(const std::string& bytes) {
  std::vector<KeyCode> codes;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int n = static_cast<int>(bytes.size());
  for (int i = 0; i < n;) {
    RawKey key;
    int taken = decode_terminal_key(data + i, n - i, true, key);
    // Going on after a return of zero would loop forever on the same bytes. The codes found so far
    // are returned, so the comparison shows what is missing.
    if (taken <= 0) break;
    // A zero word means bytes were used without giving a key: for \x1b[99~x the sequence is
    // skipped and only x is added.
    if (key.word) codes.push_back(make_key_code(key.word, key.shift));
    i += taken;
  }
  return codes;
}

struct SequenceCase {
  const char* what;
  std::string bytes;
  std::vector<KeyCode> expected;
};

// Some literals are split because a hex escape takes every hex digit after it: \x1bf in one piece
// would not be Esc and f. Esc before a key means Alt, yet two Escs alone are two keys, while Esc
// Esc [ A is one Alt-Up.
const SequenceCase kSequences[] = {
    {"Up", "\x1b[A", {grey(KC_UP)}},
    {"Down, cursor-key mode", "\x1bOB", {grey(KC_DOWN)}},
    {"Right", "\x1b[C", {grey(KC_RIGHT)}},
    {"Left", "\x1b[D", {grey(KC_LEFT)}},
    {"Ctrl-Left", "\x1b[1;5D", {grey(KC_CTRL_LEFT)}},
    {"Ctrl-Right", "\x1b[1;5C", {grey(KC_CTRL_RIGHT)}},
    {"Shift-Up", "\x1b[1;2A", {grey(KC_UP) | KC_SHIFT}},
    {"Alt-Up", "\x1b[1;3A", {0x998}},
    {"Alt-Up, Esc before", "\x1b\x1b[A", {0x998}},
    {"Ctrl-Up", "\x1b[1;5A", {0x158D | KC_CTRL}},
    {"Home", "\x1b[H", {grey(KC_HOME)}},
    {"Home, vt form", "\x1b[1~", {grey(KC_HOME)}},
    {"Home, rxvt form", "\x1b[7~", {grey(KC_HOME)}},
    {"End", "\x1b[F", {grey(KC_END)}},
    {"End, vt form", "\x1b[4~", {grey(KC_END)}},
    {"Ctrl-Home", "\x1b[1;5H", {grey(KC_CTRL_HOME)}},
    {"Ctrl-End", "\x1b[1;5F", {grey(KC_CTRL_END)}},
    {"PgUp", "\x1b[5~", {grey(KC_PGUP)}},
    {"PgDn", "\x1b[6~", {grey(KC_PGDN)}},
    {"Ctrl-PgUp", "\x1b[5;5~", {grey(KC_CTRL_PGUP)}},
    {"Ctrl-PgDn", "\x1b[6;5~", {grey(KC_CTRL_PGDN)}},
    {"Ins", "\x1b[2~", {grey(KC_INS)}},
    {"Del", "\x1b[3~", {grey(KC_DEL)}},
    {"F1", "\x1bOP", {KC_F1}},
    {"F2", "\x1bOQ", {KC_F2}},
    {"F4", "\x1bOS", {KC_F4}},
    {"F1, vt form", "\x1b[11~", {KC_F1}},
    {"F1, console form", "\x1b[[A", {KC_F1}},
    {"F5", "\x1b[15~", {KC_F5}},
    {"F6", "\x1b[17~", {KC_F6}},
    {"F10", "\x1b[21~", {KC_F10}},
    {"Shift-F1", "\x1b[1;2P", {0x154 | KC_SHIFT}},
    {"Backspace 0x7F", "\x7f", {KC_BACKSPACE}},
    {"Backspace 0x08", "\x08", {KC_BACKSPACE}},
    {"Ctrl-Backspace, extended form", "\x1b[27;5;127~", {KC_CTRL_BACKSPACE}},
    {"Tab", "\t", {KC_TAB}},
    {"Shift-Tab", "\x1b[Z", {KC_SHIFT_TAB}},
    {"Enter", "\r", {KC_ENTER}},
    {"Ctrl-Enter (line feed)", "\n", {KC_CTRL_ENTER}},
    {"Ctrl-U", "\x15", {KC_CTRL_U}},
    {"Ctrl-A", "\x01", {1}},
    {"Alt-X", "\x1bx", {KC_ALT_X}},
    {"Alt-F",
     "\x1b"
     "f",
     {KC_ALT_F}},
    {"Alt-Q", "\x1bq", {KC_ALT_Q}},
    {"Alt-shifted letter", "\x1bX", {KC_ALT_X | KC_SHIFT}},
    {"Alt-1",
     "\x1b"
     "1",
     {0x978}},
    {"lone Esc", "\x1b", {KC_ESC}},
    {"Esc then Esc", "\x1b\x1b", {KC_ESC, KC_ESC}},
    {"Esc then Enter is Alt-Enter", "\x1b\r", {0x91C}},
    {"letters", "aZ ", {'a', 'Z', ' '}},
    {"pound sign in UTF-8", "\xc2\xa3", {0x9C}},
    {"e acute in UTF-8", "\xc3\xa9", {0x82}},
    {"box corner in UTF-8", "\xe2\x94\x8c", {0xDA}},
    {"a character code page 437 lacks", "\xe2\x82\xac", {KC_CHAR}},
    {"a C1 control in UTF-8", "\xc2\x85", {}},
    {"a broken UTF-8 byte",
     "\xff"
     "a",
     {'a'}},
    {"an unknown sequence", "\x1b[99~x", {'x'}},
};

TEST(TerminalKeys, EachSequenceGivesItsKeyCodes) {
  for (const SequenceCase& c : kSequences) EXPECT_EQ(codes_of(c.bytes), c.expected) << c.what;
}

// RAW_CHAR is the word for a character that code page 437 lacks, so only ch tells which one was
// typed. For ASCII ch is zero and the word says it all: a is 0x1E61, scan code 0x1E above
// character 0x61.
TEST(TerminalKeys, AUtf8SequenceCarriesItsCharacter) {
  struct Typed {
    const char* what;
    std::string bytes;
    std::uint16_t word;
    char32_t ch;
  } cases[] = {
      {"in the code page", "\xc3\xa9", 0x0082, U'é'},
      {"beyond it", "\xe2\x82\xac", RAW_CHAR, U'€'},
      {"four bytes", "\xf0\x9f\x98\x80", RAW_CHAR, U'\U0001F600'},
      {"ASCII has none", "a", 0x1E61, 0},
  };
  for (const Typed& c : cases) {
    RawKey key;
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    int n = static_cast<int>(c.bytes.size());
    EXPECT_EQ(decode_terminal_key(data, n, true, key), n) << c.what;
    EXPECT_EQ(key.word, c.word) << c.what;
    EXPECT_EQ(key.ch, c.ch) << c.what;
  }
}

TEST(TerminalKeys, AStartedSequenceWaitsForMoreBytesUntilTheTimeout) {
  struct Partial {
    const char* what;
    std::string bytes;
  };
  const Partial partial[] = {
      {"Esc", "\x1b"},
      {"Esc [", "\x1b["},
      {"Esc [ 1 ; 5", "\x1b[1;5"},
      {"Esc Esc", "\x1b\x1b"},
      {"half a UTF-8 character", "\xc3"},
  };
  for (const Partial& p : partial) {
    RawKey key;
    const auto* data = reinterpret_cast<const unsigned char*>(p.bytes.data());
    // Zero means nothing is decided yet, as Esc may still become \x1b[A. Once the flag says no
    // more will come, the decoder must use at least one byte, or a loop like the one in codes_of
    // would stop early.
    EXPECT_EQ(decode_terminal_key(data, static_cast<int>(p.bytes.size()), false, key), 0) << p.what;
    EXPECT_GT(decode_terminal_key(data, static_cast<int>(p.bytes.size()), true, key), 0) << p.what;
  }
}

TEST(TerminalKeys, CursorKeysAreGreyKeysOfTheBiosWord) {
  RawKey key;
  const unsigned char up[] = {0x1b, '[', 'A'};
  // A finished sequence is decoded at once, even with more bytes possible. In 0x48E0 the scan code
  // of Up stands above 0xE0, the mark of a grey key; Alt-X has scan code 0x2D above zero, since it
  // gives no character.
  ASSERT_EQ(decode_terminal_key(up, 3, false, key), 3);
  EXPECT_EQ(key.word, 0x48E0);
  EXPECT_EQ(key.shift, 0);
  const unsigned char alt_x[] = {0x1b, 'x'};
  ASSERT_EQ(decode_terminal_key(alt_x, 2, false, key), 2);
  EXPECT_EQ(key.word, 0x2D00);
  EXPECT_EQ(key.shift, SHIFT_ALT);
}

}  // namespace
