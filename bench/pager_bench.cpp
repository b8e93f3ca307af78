// Times the internal pager on a large text message, through the headless
// console:
//   - paging forward page by page: the time a page takes at the start of the
//     message and at its end (it stays flat when nothing is read again from
//     the top), and paging back with PgUp from the end;
//   - the pager's peak memory beyond the program's own, per line of the
//     message (the line table);
//   - searching the message for a word that is not in it, against grep -c of
//     the same text.
//
//   pager_bench [DIRECTORY] [MEGABYTES] [search]
//
// With "search" only the search is timed.
//
// The message is written into DIRECTORY (default /tmp) as the working copy.
#include <sys/resource.h>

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
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "viewer/viewer.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

long peak_kb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A message of about megabytes of prose-like lines, 40 to 78 characters,
// written a line at a time so that it never stands in memory whole.
void write_message(const fs::path& path, int megabytes, long& lines) {
  static const char* const words[] = {"the",   "mail",   "reader", "shows", "a",     "message",
                                      "line",  "by",     "line",   "from",  "its",   "copy",
                                      "pager", "screen", "and",    "keys",  "every", "page"};
  std::ofstream out(path, std::ios::binary);
  out << "From bench@example.org Mon Jan  1 10:00:00 2001\n"
         "From: Bench <bench@example.org>\nSubject: Large\n\n";
  std::size_t target = static_cast<std::size_t>(megabytes) * 1024 * 1024, written = 0;
  unsigned seed = 1;
  std::string line;
  lines = 4;
  while (written < target) {
    seed = seed * 1103515245u + 12345u;
    std::size_t width = 40 + (seed >> 16) % 39;
    line.clear();
    while (line.size() < width) {
      seed = seed * 1103515245u + 12345u;
      if (!line.empty()) line += ' ';
      line += words[(seed >> 16) % (sizeof words / sizeof words[0])];
    }
    line += '\n';
    out << line;
    written += line.size();
    ++lines;
  }
}

// Runs the pager over the message with the keys, three times; the best time
// (a busy moment of the machine does not count) and how many keys it used.
double run_pager(MboxEntry* msg, const std::vector<RawKey>& keys, int& used) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    headless_start(80, 25);
    screen_init();
    headless_push_keys(keys);
    auto start = std::chrono::steady_clock::now();
    pager_show(msg);
    best = std::min(best, seconds_since(start));
    used = static_cast<int>(keys.size()) - headless_keys_left();
  }
  return best;
}

std::vector<RawKey> keys_of(int spaces, int pgups, const std::string& tail) {
  std::vector<RawKey> keys(static_cast<std::size_t>(spaces), RawKey{0x3920, 0});
  keys.insert(keys.end(), static_cast<std::size_t>(pgups), RawKey{0x4900, 0});
  for (char c : tail) keys.push_back(RawKey{static_cast<std::uint16_t>(c == '\r' ? 0x1C0D : c), 0});
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? argv[1] : "/tmp";
  int megabytes = argc > 2 ? std::atoi(argv[2]) : 100;
  fs::path copy = dir / "morva-pager-bench.txt";
  long lines = 0;
  write_message(copy, megabytes, lines);

  reset_settings();
  settings.weedlevel = 0;
  use_fake_clock(0, 0);
  mailbox.copyfile = stream_open(copy.c_str(), "rb");
  MboxEntry* msg = mbox_append(nullptr);
  msg->msgno = msg->position = 1;
  msg->size = static_cast<FilePos>(fs::file_size(copy));
  msg->from = "Bench";

  bool only_search = argc > 3 && std::string(argv[3]) == "search";
  constexpr int kSample = 2000;  // pages timed at the start and at the end
  int used = 0;
  if (only_search) {
    std::printf("search, no match   %.2f s\n", run_pager(msg, keys_of(0, 0, "/zebra\r\rq"), used));
    return 0;
  }
  long base_kb = peak_kb();
  double start_pages = run_pager(msg, keys_of(kSample, 0, "q"), used);
  // Space at the end leaves the pager: the keys used count the pages.
  int huge = static_cast<int>(lines / 11 + 100);
  double all_pages = run_pager(msg, keys_of(huge, 0, ""), used);
  int pages = used - 1;
  long pager_kb = peak_kb() - base_kb;
  double before_end = run_pager(msg, keys_of(pages - kSample, 0, "q"), used);
  double to_end_and_back = run_pager(msg, keys_of(pages, kSample, "q"), used);
  double to_end = run_pager(msg, keys_of(pages, 0, "q"), used);

  double search = run_pager(msg, keys_of(0, 0, "/zebra\r\rq"), used);
  std::string grep = "grep -c zebra '" + copy.string() + "' >/dev/null";
  double grep_time = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto grep_start = std::chrono::steady_clock::now();
    int status = std::system(grep.c_str());
    static_cast<void>(status);  // 1: no line matched, as it should be
    grep_time = std::min(grep_time, seconds_since(grep_start));
  }

  std::printf("message            %d MB, %ld lines, %d pages\n", megabytes, lines, pages);
  std::printf("page at the start  %.1f us (first %d pages)\n", start_pages / kSample * 1e6,
              kSample);
  std::printf("page at the end    %.1f us (last %d pages)\n",
              (all_pages - before_end) / kSample * 1e6, kSample);
  std::printf("PgUp from the end  %.1f us a page (%d pages back)\n",
              (to_end_and_back - to_end) / kSample * 1e6, kSample);
  std::printf("whole message      %.2f s forward\n", all_pages);
  std::printf("peak memory        %ld kB more, %.1f bytes a line\n", pager_kb,
              static_cast<double>(pager_kb) * 1024.0 / static_cast<double>(lines));
  std::printf("search, no match   %.2f s; grep -c %.2f s; ratio %.2f\n", search, grep_time,
              search / grep_time);
  stream_close(mailbox.copyfile);
  mailbox.copyfile = nullptr;
  fs::remove(copy);
  return 0;
}
