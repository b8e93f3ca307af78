#include "platform/headless.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/console.h"
#include "platform/system.h"

namespace morva {

namespace {

HeadlessRecord g_record;
std::vector<ScreenShot> g_presented;
constexpr std::size_t kPresentsKept = 64;

class HeadlessDisplay : public ConsoleDisplay {
 public:
  void present() override {
    ++g_record.presents;
    if (g_presented.size() == kPresentsKept) g_presented.erase(g_presented.begin());
    g_presented.push_back(headless_screen());
  }
  void bell() override { ++g_record.bells; }
  void suspend(bool clear) override {
    ++g_record.suspends;
    g_record.last_suspend_cleared = clear;
  }
  void resume() override { ++g_record.resumes; }
};

// A script that runs dry would leave a key loop waiting for ever; after this
// many empty polls in a row the test program stops with a message instead.
constexpr int kStarvedPolls = 30000;

class HeadlessKeys : public KeySource {
 public:
  void idle(int ms) override {
    if (!keys_.empty() && keys_.front().word == 0) {
      keys_.pop_front();  // a pause in the script
      pause_ms(ms);
      return;
    }
    if (!keys_.empty()) return;
    if (++empty_polls_ > kStarvedPolls) {
      std::fputs("headless console: a key was awaited but the script has none left\n", stderr);
      std::abort();
    }
    pause_ms(ms);
  }
  bool key_waiting() override { return !keys_.empty() && keys_.front().word != 0; }
  RawKey peek() override { return key_waiting() ? keys_.front() : RawKey{}; }
  void drop() override {
    if (!keys_.empty()) keys_.pop_front();
    empty_polls_ = 0;
  }
  void push(RawKey key) { keys_.push_back(key); }
  void clear() {
    keys_.clear();
    empty_polls_ = 0;
  }
  int size() const { return static_cast<int>(keys_.size()); }

 private:
  std::deque<RawKey> keys_;
  int empty_polls_ = 0;
};

HeadlessDisplay g_display;
HeadlessKeys g_keys;

}  // namespace

void append_utf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

void headless_start(int columns, int rows) {
  con_attach(&g_display);
  con_reset(columns, rows);
  kb_attach(&g_keys);
  g_keys.clear();
  g_record = {};
  g_presented.clear();
}

void headless_stop() {
  con_attach(nullptr);
  kb_attach(nullptr);
  g_keys.clear();
}

void headless_push_key(RawKey key) { g_keys.push(key); }

void headless_push_keys(const std::vector<RawKey>& keys) {
  for (RawKey key : keys) g_keys.push(key);
}

void headless_type(const std::string& terminal_bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(terminal_bytes.data());
  int n = static_cast<int>(terminal_bytes.size());
  for (int i = 0; i < n;) {
    RawKey key;
    int taken = decode_terminal_key(data + i, n - i, true, key);
    if (key.word) g_keys.push(key);
    i += taken;
  }
}

int headless_keys_left() { return g_keys.size(); }

ScreenShot headless_screen() {
  ScreenShot shot{con_columns(), con_rows(), {}};
  shot.cells.resize(static_cast<std::size_t>(shot.columns) * shot.rows);
  con_gettext(1, 1, shot.columns, shot.rows, shot.cells.data());
  return shot;
}

const std::vector<ScreenShot>& headless_presented() { return g_presented; }

std::vector<std::string> text_rows(const ScreenShot& shot) {
  std::vector<std::string> rows;
  for (int row = 0; row < shot.rows; ++row) {
    std::string text;
    for (int col = 0; col < shot.columns; ++col)
      append_utf8(text, cp437_to_unicode(
                            shot.cells[static_cast<std::size_t>(row * shot.columns + col)].ch));
    rows.push_back(text);
  }
  return rows;
}

std::vector<std::string> attr_rows(const ScreenShot& shot,
                                   const std::map<std::uint8_t, char>& legend) {
  std::vector<std::string> rows;
  for (int row = 0; row < shot.rows; ++row) {
    std::string marks;
    for (int col = 0; col < shot.columns; ++col) {
      auto found = legend.find(shot.cells[static_cast<std::size_t>(row * shot.columns + col)].attr);
      marks += found == legend.end() ? '?' : found->second;
    }
    rows.push_back(marks);
  }
  return rows;
}

std::vector<std::string> headless_text_rows() { return text_rows(headless_screen()); }

std::string headless_row_bytes(int row, int from, int n) {
  std::string bytes;
  for (int col = from; col < from + n; ++col) bytes += static_cast<char>(con_cell(col, row).ch);
  return bytes;
}

std::string headless_join(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

const HeadlessRecord& headless_record() { return g_record; }

}  // namespace morva
