// Times the index's body search ("~b WORD") through a whole mailbox to its
// last message against `grep -c WORD` on the same file, in interleaved rounds
// (the machine may be busy: each round's ratio is its own), both on a warm
// page cache.
//
//   search_bench MAILBOX [ROUNDS]
//
// A copy of the mailbox with one message more, the only one whose body holds
// the word, is read into a working copy in a scratch directory next to the
// mailbox; the search starts at the first message.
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
#include "platform/headless.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

// Not in the generator's words, nor likely in its base64 in either case.
constexpr const char* kWord = "Zanzibar";

double time_grep(const fs::path& file) {
  std::string command = std::string("grep -c ") + kWord + " '" + file.string() + "' >/dev/null";
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double t = seconds_since(start);
  if (status != 0) {  // 1: not found
    std::fprintf(stderr, "grep did not find the word\n");
    std::exit(1);
  }
  return t;
}

double time_search() {
  auto start = std::chrono::steady_clock::now();
  MboxEntry* found = find_body_text(mailbox.head, kWord);
  double t = seconds_since(start);
  if (found == nullptr || found->msgno != mailbox.msgcount) {
    std::fprintf(stderr, "the search did not find the last message\n");
    std::exit(1);
  }
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MAILBOX [ROUNDS]\n", argv[0]);
    return 2;
  }
  fs::path source = fs::absolute(argv[1]);
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

  fs::path mailbox_file = scratch_copy(source, "search_bench.scratch");
  {
    std::ofstream out(mailbox_file, std::ios::binary | std::ios::app);
    out << "From last@example.org Mon Jan  1 10:00:00 2001\nSubject: the last\n\n"
        << "A trip to " << kWord << " next year?\n";
  }

  start_unlocked_reader(true);
  reset_mailbox_state();
  bounded_copy(mailbox.notefile, sizeof mailbox.notefile, "notefile", mailbox_file.c_str());
  if (read_mailbox(READ_FRESH) != READ_OK) {
    std::fprintf(stderr, "the mailbox could not be read\n");
    return 1;
  }

  time_grep(mailbox_file);  // both start from a warm cache
  time_search();
  std::printf("%d messages, %lld bytes, %d rounds\n", mailbox.msgcount,
              static_cast<long long>(mailbox.mboxsize), rounds);
  // The second line: the scan as on processors without AVX2.
  for (bool narrow : {false, true}) {
    mailbox_faults().narrow_scan = narrow;
    std::vector<double> grep_times, search_times, ratios;
    for (int i = 0; i < rounds; ++i) {
      double g = time_grep(mailbox_file);
      double s = time_search();
      grep_times.push_back(g);
      search_times.push_back(s);
      ratios.push_back(s / g);
    }
    std::printf(
        "%s grep -c best %.3f s, median %.3f s; ~b best %.3f s, median %.3f s; "
        "ratio median %.2f (rounds %.2f to %.2f)\n",
        narrow ? "SSE2:" : "AVX2:", *std::min_element(grep_times.begin(), grep_times.end()),
        median(grep_times), *std::min_element(search_times.begin(), search_times.end()),
        median(search_times), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()));
  }

  reset_mailbox_state();
  headless_stop();
  fs::current_path(source.parent_path());
  fs::remove_all(mailbox_file.parent_path());
  return 0;
}
