// Times the built-in editor on a long text, in one run on the same file:
// loading it against `cat FILE >/dev/null`, then the same keys typed through
// the headless console at its first and at its last line. A key at the last
// line should cost no more than twice a key at the first (nothing walks the
// text from its start on each key), and loading at most five times the cat.
//
//   editor_bench [LINES] [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "config/config.h"
#include "console/console.h"
#include "editor/commands.h"
#include "editor/screen.h"
#include "editor/text_store.h"
#include "platform/headless.h"
#include "platform/keyboard.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

// Paragraphs of about eight lines of words, an empty line between them, and
// two empty lines at each end so that typing at the first and at the last
// line wraps into new lines the same way.
void write_text(const fs::path& path, int lines) {
  static const char* const kWords[] = {"the",       "message", "arrived", "late",
                                       "yesterday", "and",     "nobody",  "answered",
                                       "it",        "before",  "noon",    "so"};
  std::ofstream out(path, std::ios::binary);
  unsigned seed = 7;
  out << "\r\n\r\n";
  for (int i = 2; i < lines - 2; ++i) {
    if (i % 9 == 0) {
      out << "\r\n";
      continue;
    }
    std::string line;
    while (line.size() < 60) {
      seed = seed * 1103515245u + 12345u;
      line += kWords[(seed >> 16) % std::size(kWords)];
      line += ' ';
    }
    line.pop_back();
    out << line << "\r\n";
  }
  out << "\r\n\r\n";
}

double time_cat(const fs::path& path) {
  std::string command = "cat '" + path.string() + "' >/dev/null";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "cat failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

double time_load(const fs::path& path) {
  reset_editor_state();
  auto start = std::chrono::steady_clock::now();
  if (!load_text(path.c_str())) {
    std::fprintf(stderr, "loading failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

// Words typed with a few corrections and moves: wraps, re-flows, redraws.
std::vector<KeyCode> key_script() {
  std::vector<KeyCode> keys;
  const std::string text = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do ";
  for (int round = 0; round < 12; ++round) {
    for (char c : text) keys.push_back(static_cast<KeyCode>(c));
    keys.insert(keys.end(),
                {KC_BACKSPACE, KC_BACKSPACE, 'o', ' ', KC_LEFT, KC_LEFT, KC_DEL, KC_RIGHT, KC_END});
  }
  return keys;
}

// Seconds per key for the script typed with the cursor on line row.
double time_keys_at(int row, const std::vector<KeyCode>& keys) {
  go_to_row(row);
  editor.cur_col = 1;
  editor.top_row = editor.cur_row;  // the same screen at both ends: the line at the top
  redraw_all();
  place_cursor();
  // The cursor has arrived. Like the walk to its line, the one count of the
  // lines above it that word wrap needs belongs to the move, not to a key.
  wrap_applies();
  for (KeyCode key : keys)
    headless_push_key({key < KC_EXTENDED ? key : static_cast<std::uint16_t>((key & 0xFF) << 8), 0});
  auto start = std::chrono::steady_clock::now();
  for (std::size_t n = 0; n < keys.size(); ++n) {
    KeyCode key;
    while ((key = poll_key()) == KC_NONE) {
    }
    editor_do_key(key);
  }
  return seconds_since(start) / static_cast<double>(keys.size());
}

}  // namespace

int main(int argc, char** argv) {
  int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  fs::path dir = fs::temp_directory_path() / ("editor-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path path = dir / "text.txt";
  write_text(path, lines);

  headless_start(80, 25);
  set_default_colours(1);
  screen_init();

  double cat = 1e9, load = 1e9;
  for (int r = 0; r < rounds; ++r) {
    cat = std::min(cat, time_cat(path));
    load = std::min(load, time_load(path));
  }
  std::vector<KeyCode> keys = key_script();
  double first = 1e9, last = 1e9;
  for (int r = 0; r < rounds; ++r) {
    time_load(path);
    first = std::min(first, time_keys_at(1, keys));
    last = std::min(last, time_keys_at(editor.line_count, keys));
  }

  std::printf("text: %d lines, %.1f MB\n", editor.line_count,
              static_cast<double>(fs::file_size(path)) / 1e6);
  std::printf("cat FILE >/dev/null   %8.2f ms\n", cat * 1e3);
  std::printf("load_text             %8.2f ms   ratio %.2f (target <= 5)\n", load * 1e3,
              load / cat);
  std::printf("key at the first line %8.2f us\n", first * 1e6);
  std::printf("key at the last line  %8.2f us   ratio %.2f (target <= 2)\n", last * 1e6,
              last / first);
  std::printf("(%zu keys a round, best of %d rounds)\n", keys.size(), rounds);
  reset_editor_state();
  headless_stop();
  fs::remove_all(dir);
  return 0;
}
