/*
 * Stands in for the terminal: one object records what the console layer asks of a display, another
 * feeds the keyboard layer from a script. headless_start attaches both and comes first; the kb_
 * functions then take entries from the front of the script and refresh the screen while they wait.
 * Keys, pauses and resizes share one queue, so the program meets them in the order they were
 * pushed. The queue, the record and the kept screens are file-wide state, so there is one headless
 * console at a time.
 */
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
    // The oldest screen goes before the new one is added: the 65th present drops the first, while
    // the presents count reads 65.
    if (g_presented.size() == kPresentsKept) g_presented.erase(g_presented.begin());
    g_presented.push_back(headless_screen());
  }
  void bell() override { ++g_record.bells; }
  void suspend(bool clear) override {
    ++g_record.suspends;
    g_record.last_suspend_cleared = clear;
  }
  void resume() override { ++g_record.resumes; }
  void resized() override { ++g_record.resizes; }
  void show_notice(const char* text) override { g_record.notices.emplace_back(text); }
};

// A script that runs dry would leave a key loop waiting for ever; after this
// many empty polls in a row the test program stops with a message instead.
constexpr int kStarvedPolls = 30000;

class HeadlessKeys : public KeySource {
 public:
  void idle(int ms) override {
    // Each idle call uses up one pause. kb_idle_release refreshes the screen before it idles, so
    // the screen is brought up to date before the next key is seen.
    if (!script_.empty() && script_.front().is_pause()) {
      script_.pop_front();
      pause_ms(ms);
      return;
    }
    if (!script_.empty()) return;
    // Only idling on an empty script counts: 30000 such calls pass and the next one aborts.
    // Pushing leaves the count alone; taking a key or a resize resets it.
    if (++empty_polls_ > kStarvedPolls) {
      std::fputs("headless console: a key was awaited but the script has none left\n", stderr);
      std::abort();
    }
    pause_ms(ms);
  }
  // A pause or resize at the front hides the keys behind it, so no key overtakes it.
  bool key_waiting() override { return !script_.empty() && script_.front().is_key(); }
  RawKey peek() override { return key_waiting() ? script_.front().key : RawKey{}; }
  void drop() override {
    // Removes whatever is in front, even a pause or resize, so key_waiting must have answered true
    // first, as in kb_read_key.
    if (!script_.empty()) script_.pop_front();
    empty_polls_ = 0;
  }
  bool size_changed(int& columns, int& rows) override {
    if (script_.empty() || !script_.front().is_resize()) return false;
    columns = script_.front().columns;
    rows = script_.front().rows;
    script_.pop_front();
    empty_polls_ = 0;
    return true;
  }
  void push(RawKey key) { script_.push_back({key, 0, 0}); }
  void push_resize(int columns, int rows) { script_.push_back({{}, columns, rows}); }
  void clear() {
    script_.clear();
    empty_polls_ = 0;
  }
  int size() const { return static_cast<int>(script_.size()); }

 private:
  // The fields decide the kind: columns above 0 make a resize whatever the key holds; otherwise a
  // zero word makes a pause, even with shift bits set.
  struct Entry {
    RawKey key;
    int columns, rows;  // a new terminal size when columns > 0
    bool is_resize() const { return columns > 0; }
    bool is_key() const { return !is_resize() && key.word != 0; }
    bool is_pause() const { return !is_resize() && key.word == 0; }
  };
  std::deque<Entry> script_;
  int empty_polls_ = 0;
};

HeadlessDisplay g_display;
HeadlessKeys g_keys;

}  // namespace

char cell_byte(const Cell& cell) {
  for (int c = 0; c < 256; ++c) {
    // Tries 0x20 to 0xFF, then wraps: c = 0xE0 gives byte 0x00.
    auto byte = static_cast<std::uint8_t>((c + 0x20) & 0xFF);  // printable glyphs first
    if (cp437_to_unicode(byte) == cell.ch) return static_cast<char>(byte);
  }
  return '?';
}

void headless_start(int columns, int rows) {
  con_attach(&g_display);
  con_reset(columns, rows);
  kb_attach(&g_keys);
  g_keys.clear();
  // Cleared after con_reset, so display calls made during the reset are not counted.
  g_record = {};
  g_presented.clear();
}

// The record and the kept screens stay readable until the next start.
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
    // With complete set, the decoder takes at least one byte, so the loop ends. An escape sequence
    // must lie within one call: a trailing Esc becomes the Esc key.
    int taken = decode_terminal_key(data + i, n - i, true, key);
    // A zero word would be queued as a pause, so bytes that form no key are skipped.
    if (key.word) g_keys.push(key);
    i += taken;
  }
}

// After a size below the minimum, kb_wait_for_room discards the queued keys until a large enough
// size comes.
void headless_resize(int columns, int rows) { g_keys.push_resize(columns, rows); }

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
    for (int col = 0; col < shot.columns; ++col) {
      const Cell& cell = shot.cells[static_cast<std::size_t>(row * shot.columns + col)];
      if (cell.ch == WIDE_TAIL) continue;
      append_utf8(text, cell.ch);
      if (cell.mark) append_utf8(text, cell.mark);
    }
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
      // Right halves of wide characters count here, so a string index is the grid column from 0,
      // unlike in text_rows.
      marks += found == legend.end() ? '?' : found->second;
    }
    rows.push_back(marks);
  }
  return rows;
}

std::vector<std::string> headless_text_rows() { return text_rows(headless_screen()); }

std::string headless_row_bytes(int row, int from, int n) {
  std::string bytes;
  for (int col = from; col < from + n; ++col) bytes += cell_byte(con_cell(col, row));
  return bytes;
}

std::string headless_join(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

const HeadlessRecord& headless_record() { return g_record; }

}  // namespace morva
