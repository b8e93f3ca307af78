// Times the threaded view and the sort orders against opening the mailbox, in
// interleaved rounds so that a loaded machine weighs on all of them alike:
// an open in file order, the threaded view built on it, and opens sorted by
// date and by subject. Reports the best of each and the ratios.
//
//   thread_bench MAILBOX [ROUNDS]
//
// MAILBOX is best made by mailbox_gen with replies (its REPLY_PERCENT).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_common.h"
#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/headless.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

fs::path g_mailbox;

void open_fresh() {
  reset_mailbox_state();
  bounded_copy(mailbox.notefile, sizeof mailbox.notefile, "notefile", g_mailbox.c_str());
  sync();
}

// A fresh open in the given order, as start-up makes it.
double time_open(int sortby) {
  open_fresh();
  settings.sortby = sortby;
  auto start = std::chrono::steady_clock::now();
  if (read_mailbox(READ_FRESH | READ_SORT) != READ_OK) {
    std::fprintf(stderr, "read failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

// The threaded view of the mailbox just opened, as v makes it.
double time_threads() {
  mailbox.threaded = true;
  auto start = std::chrono::steady_clock::now();
  sort_mbox(SORT_USER_ORDER);
  double t = seconds_since(start);
  mailbox.threaded = false;
  return t;
}

void describe_threads() {
  int threads = 0, replies = 0, deepest = 0;
  for (const MboxEntry* e = mailbox.head; e; e = e->next) {
    if (e->depth == 0)
      ++threads;
    else
      ++replies;
    deepest = std::max(deepest, static_cast<int>(e->depth));
  }
  std::printf("threads            %d, %d replies in them, the deepest %d levels\n", threads,
              replies, deepest);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MAILBOX [ROUNDS]\n", argv[0]);
    return 2;
  }
  fs::path source = fs::absolute(argv[1]);
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  g_mailbox = scratch_copy(source, "thread_bench.scratch");

  start_unlocked_reader(true);

  time_open(SORT_BY_ARRIVAL);  // a warm cache for all
  double open = 1e9, threads = 1e9, by_date = 1e9, by_subject = 1e9;
  for (int i = 0; i < rounds; ++i) {
    open = std::min(open, time_open(SORT_BY_ARRIVAL));
    threads = std::min(threads, time_threads());
    by_date = std::min(by_date, time_open(SORT_BY_DATE));
    by_subject = std::min(by_subject, time_open(SORT_BY_SUBJECT));
  }
  time_open(SORT_BY_ARRIVAL);
  time_threads();
  mailbox.threaded = true;
  std::printf("mailbox            %s, %d messages\n", source.c_str(), mailbox.msgcount);
  describe_threads();
  std::printf("open (file order)  %.3f s\n", open);
  std::printf("threaded view      %.3f s, %.2f of the open\n", threads, threads / open);
  std::printf("open by date       %.3f s\n", by_date);
  std::printf("open by subject    %.3f s, %.2f of the open by date\n", by_subject,
              by_subject / by_date);
  std::printf("entry              %zu bytes\n", sizeof(MboxEntry));

  reset_mailbox_state();
  headless_stop();
  fs::current_path(source.parent_path());
  fs::remove_all(g_mailbox.parent_path());
  return 0;
}
