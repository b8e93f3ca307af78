// Random keys typed into random texts: after every key the list must be well
// formed, no line longer than 160 bytes, the view around the cursor, the
// word-wrap test the same as a walk from the first line gives, and no
// character gone except by a deleting key or by typing into a full line
// (which loses that line's last characters). The characters beyond ASCII
// typed are code page 437 keys, which go into the text as UTF-8.
#include <random>
#include <string>
#include <vector>

#include "editor/commands.h"
#include "editor_fixture.h"

namespace editor_test {
namespace {

class RandomKeys : public EditorTest {
 protected:
  std::mt19937 rng_;

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  std::string random_line() {
    switch (pick(0, 9)) {
      case 0:
        return "";
      case 1:
        return "-- ";
      case 2:
        return "> quoted " + std::string(static_cast<std::size_t>(pick(0, 20)), 'q');
      case 3:
        return std::string(1, "-x "[pick(0, 2)]);
      default:
        break;
    }
    std::string line;
    int length = pick(1, 3) == 1 ? pick(100, 160) : pick(1, 70);
    while (static_cast<int>(line.size()) < length) {
      line += pick(0, 5) == 0 ? ' ' : static_cast<char>('a' + pick(0, 25));
    }
    return line;
  }

  std::vector<std::string> random_text() {
    std::vector<std::string> text;
    if (pick(0, 4) == 0) text.push_back("Date: today");
    int n = pick(1, 12);
    while (static_cast<int>(text.size()) < n) text.push_back(random_line());
    return text;
  }

  KeyCode random_key() {
    static const KeyCode kKeys[] = {
        KC_ENTER,     KC_BACKSPACE, KC_DEL,        KC_TAB,        KC_HOME,       KC_END,
        KC_LEFT,      KC_RIGHT,     KC_UP,         KC_DOWN,       KC_PGUP,       KC_PGDN,
        KC_CTRL_PGUP, KC_CTRL_PGDN, KC_CTRL_LEFT,  KC_CTRL_RIGHT, KC_INS,        KC_ALT_W,
        KC_ALT_N,     KC_ALT_D,     KC_ESC,        KC_ALT_Q,      KC_ALT_F,      KC_ALT_L,
        KC_ALT_R,     KC_ALT_T,     grey(KC_DEL),  grey(KC_HOME), grey(KC_LEFT), grey(KC_RIGHT),
        KC_CTRL_U,    KC_F10,       KC_CTRL_ENTER,
    };
    int r = pick(0, 99);
    if (r < 45) return static_cast<KeyCode>('a' + pick(0, 25));
    if (r < 55) return KC_SPACE;
    if (r < 58) return static_cast<KeyCode>(pick(0x80, 0xFF));
    return kKeys[pick(0, static_cast<int>(std::size(kKeys)) - 1)];
  }

  // The answer typed into a dialogue the key opens.
  void answer_for(KeyCode key) {
    std::string answer;
    if (key == KC_ALT_F) answer = pick(0, 1) ? "A?" : "zz";
    if (key == KC_ALT_L) answer = std::to_string(pick(1, 45));
    if (key == KC_ALT_R) answer = std::to_string(pick(20, 165));
    if (key == KC_ALT_T) answer = std::to_string(pick(1, 20));
    if (answer.empty()) return;
    headless_push_key(raw_key(KC_CTRL_U));
    for (char c : answer) headless_push_key(raw_key(static_cast<unsigned char>(c)));
    headless_push_key(raw_key(KC_ENTER));
  }
};

bool is_subsequence(const std::string& part, const std::string& whole) {
  std::size_t i = 0;
  for (char c : whole)
    if (i < part.size() && part[i] == c) ++i;
  return i == part.size();
}

// The word-wrap test by a walk from the first line.
bool wrap_applies_by_walk() {
  if (!settings.builtin_wordwrap) return false;
  bool headers = editor.first_line->len >= 6 && std::string(editor.first_line->text, 6) == "Date: ";
  bool empty_above = false;
  for (const EditLine* l = editor.first_line;; l = l->next) {
    bool signature = l->len == 3 && std::string(l->text, 3) == "-- ";
    if (signature) return false;
    if (l == editor.cur_line) return !(headers && !empty_above);
    if (l->len == 0) empty_above = true;
  }
}

void expect_well_formed() {
  ASSERT_NE(editor.first_line, nullptr);
  int count = 0;
  int cursor_at = 0;
  const EditLine* l = editor.first_line;
  do {
    ++count;
    ASSERT_EQ(l->next->prev, l);
    ASSERT_GE(l->len, 0);
    ASSERT_LE(l->len, 160);
    ASSERT_EQ(l->text[l->len], '\0');
    if (l == editor.cur_line) cursor_at = count;
    l = l->next;
  } while (l != editor.first_line && count <= editor.line_count);
  ASSERT_EQ(count, editor.line_count);
  ASSERT_EQ(cursor_at, editor.cur_row) << "the cursor line is not line cur_row";
  const int rows = console_state.screen.rows;
  const int columns = console_state.screen.columns;
  EXPECT_GE(editor.cur_col, 1);
  EXPECT_LE(editor.cur_col, 160);
  EXPECT_LE(editor.top_row, editor.cur_row);
  EXPECT_LE(editor.cur_row - editor.top_row + 3, rows - 1) << "cursor below the text rows";
  EXPECT_GE(editor.cur_col, editor.left_col);
  EXPECT_LE(editor.cur_col - editor.left_col + 1, columns - 2) << "cursor right of the text";
}

std::size_t utf8_size(const std::u32string& text) {
  std::string bytes;
  for (char32_t u : text) append_utf8(bytes, u);
  return bytes.size();
}

// The non-blank characters a typed character leaves: c at the cursor (after
// the padding the line's bytes allow), the character it overwrote gone, and
// in a line grown beyond 160 bytes its last characters gone, unless c would
// be among them: the line then stays as it was. Every character in these
// texts takes one column.
std::string after_typing(const std::vector<std::string>& text, int row, int col, char32_t c,
                         bool insert) {
  std::string before, after;
  for (int r = 1; r < row; ++r) before += text[static_cast<std::size_t>(r - 1)];
  for (std::size_t r = static_cast<std::size_t>(row); r < text.size(); ++r) after += text[r];
  std::u32string line = utf8_chars(text[static_cast<std::size_t>(row - 1)]);
  auto at = static_cast<std::size_t>(col - 1);
  while (line.size() < at && utf8_size(line) < 160) line += U' ';
  std::u32string typed = line;
  if (at < typed.size() && !insert)
    typed[at] = c;
  else if (at <= typed.size())
    typed.insert(at, 1, c);
  while (utf8_size(typed) > 160) typed.pop_back();
  if (typed.size() > at && typed[at] == c) line = typed;
  std::string shown;
  for (char32_t u : line) append_utf8(shown, u);
  return non_blanks({before, shown, after});
}

TEST_F(RandomKeys, NoKeyLosesText) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    rng_.seed(seed);
    reset_settings();
    settings.builtin_insert = pick(0, 1);
    settings.builtin_wordwrap = pick(0, 3) != 0;
    settings.builtin_leftmargin = pick(1, 8);
    settings.builtin_rightmargin = pick(31, 90);
    settings.builtin_tabsize = pick(3, 8);
    make_text(random_text());
    editor.cur_col = 1;
    editor.top_row = editor.left_col = 1;
    for (int step = 0; step < 300; ++step) {
      KeyCode key = random_key();
      SCOPED_TRACE("step " + std::to_string(step) + " key " + std::to_string(key));
      std::vector<std::string> old_text = lines();
      std::string old_chars = non_blanks(old_text);
      const int row = editor.cur_row, col = editor.cur_col;
      const bool insert = settings.builtin_insert;
      const int line_len = editor.cur_line->len;
      answer_for(key);
      editor_do_key(key);
      editor.done = false;
      ASSERT_EQ(headless_keys_left(), 0);
      ASSERT_NO_FATAL_FAILURE(expect_well_formed());
      EXPECT_EQ(wrap_applies(), wrap_applies_by_walk());
      std::string now = non_blanks(lines());
      KeyCode plain = without_grey(key);
      if (plain == KC_DEL || plain == KC_BACKSPACE || plain == KC_ALT_D) {
        EXPECT_TRUE(is_subsequence(now, old_chars)) << "a delete added characters";
        if (plain != KC_ALT_D) {
          EXPECT_GE(utf8_chars(now).size() + 1, utf8_chars(old_chars).size());
        }
      } else if (plain == KC_TAB) {
        EXPECT_TRUE(is_subsequence(now, old_chars));
        if (!insert || line_len + settings.builtin_tabsize <= 160) {
          EXPECT_EQ(now, old_chars);
        }
      } else if (char32_t c = key_char(key)) {
        ASSERT_EQ(now, after_typing(old_text, row, col, c, insert));
      } else {
        ASSERT_EQ(now, old_chars) << "a key that deletes nothing lost characters";
      }
    }
  }
}

}  // namespace
}  // namespace editor_test
