// What the editor tests share: an 80x25 headless screen, fresh settings and
// editor state, a scratch directory for the edited files, keys given by their
// key codes, and the lines of the text store or of a saved file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "console/console_fixture.h"
#include "core/core.h"
#include "editor/editor.h"
#include "editor/text_store.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/system.h"

namespace editor_test {

using namespace morva;

// The raw keyboard word and shift state that make_key_code turns into key.
inline RawKey raw_key(KeyCode key) {
  if (key < KC_EXTENDED) return {key, 0};
  std::uint8_t shift = 0;
  if (key & KC_SHIFT) shift |= SHIFT_LEFT;
  if (key & KC_CTRL) shift |= SHIFT_CTRL;
  if (key & KC_ALT) shift |= SHIFT_ALT;
  auto word = static_cast<std::uint16_t>(((key & 0xFF) << 8) | ((key & KC_GREY) ? 0xE0 : 0));
  return {word, shift};
}

// In a key script: the screen is shown here (headless_presented keeps it).
struct Pause {};
inline constexpr Pause kPause;

// A key script: key codes, texts typed character by character, and pauses.
struct Keys {
  std::vector<RawKey> raw;
  Keys& operator<<(KeyCode key) {
    raw.push_back(raw_key(key));
    return *this;
  }
  Keys& operator<<(const std::string& text) {
    for (char c : text) raw.push_back(raw_key(static_cast<unsigned char>(c)));
    return *this;
  }
  Keys& operator<<(const char* text) { return *this << std::string(text); }
  // Text as a UTF-8 terminal sends it.
  Keys& typed(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int n = static_cast<int>(bytes.size());
    for (int i = 0; i < n;) {
      RawKey key;
      i += decode_terminal_key(data + i, n - i, true, key);
      if (key.word) raw.push_back(key);
    }
    return *this;
  }
  Keys& operator<<(Pause) {
    raw.push_back(HEADLESS_PAUSE);
    return *this;
  }
  Keys& pause() { return *this << kPause; }
};

inline std::string xs(std::size_t n, char c = 'x') { return std::string(n, c); }

// The characters of a text that are not blanks, in order: what word wrap
// and re-flow may move but never lose.
inline std::string non_blanks(const std::vector<std::string>& text) {
  std::string out;
  for (const std::string& l : text)
    for (char c : l)
      if (c != ' ') out += c;
  return out;
}

// The lines of a file written in text mode (CR LF line ends).
inline std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

class EditorTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    reset_editor_state();
    console_state.interactive = true;
  }
  void TearDown() override {
    reset_editor_state();
    ConsoleTest::TearDown();
  }

  std::string file(const std::string& name) const { return (dir_.path() / name).string(); }

  // Runs the editor on the file with the keys (which must end the run).
  void edit(const std::string& path, const Keys& keys, const char* title = "T") {
    headless_push_keys(keys.raw);
    edit_file(path.c_str(), title);
    EXPECT_EQ(headless_keys_left(), 0) << "keys left over after the run";
  }

  // The screen at the n-th pause from the end (1: the last).
  static std::vector<std::string> shown(std::size_t from_end = 1) {
    const auto& shots = headless_presented();
    if (shots.size() < from_end) return {};
    return text_rows(shots[shots.size() - from_end]);
  }

  // The screen at the n-th show from the start (0: the first).
  static std::vector<std::string> shown_at(std::size_t n) {
    const auto& shots = headless_presented();
    return n < shots.size() ? text_rows(shots[n]) : std::vector<std::string>{};
  }

  // Row (1-based) of the screen at the last pause.
  static std::string shown_row(int row) {
    std::vector<std::string> rows = shown();
    return row >= 1 && row <= static_cast<int>(rows.size()) ? rows[row - 1] : "";
  }

  // The status line's position as "row/col" at the last pause.
  static std::string position() {
    std::string pos;
    for (char c : shown_row(1).substr(0, 8))
      if (c != ' ') pos += c;
    return pos;
  }

  // Builds the text store directly: the lines, the cursor on line 1, column 1.
  static void make_text(const std::vector<std::string>& lines) {
    reset_editor_state();
    new_text();
    set_text(editor.first_line, lines[0].data(), static_cast<int>(lines[0].size()));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      line_insert_after(lines[i].data(), static_cast<int>(lines[i].size()),
                        editor.first_line->prev);
      ++editor.line_count;
    }
  }

  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const EditLine* l = editor.first_line; l; l = next_line(l))
      out.emplace_back(l->text, static_cast<std::size_t>(l->len));
    return out;
  }

  ScratchDir dir_{"editor"};
};

}  // namespace editor_test
