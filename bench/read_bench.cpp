// Times opening a mailbox (a fresh read: working copy plus index) against a
// plain copy of the same file by cp, in one run, and reports the peak memory
// and the index memory per message. Then times a resume after one new message.
//
//   read_bench MAILBOX [internet|uucp] [ROUNDS]
//
// The working copy and the plain copy are written in a scratch directory next
// to the mailbox, so both land on the same file system.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_common.h"
#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/headless.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

// Every timing starts with no dirty pages left to write back, so that neither
// side pays for the other's writes or removals.
void settle() { sync(); }

double time_plain_copy(const fs::path& from, const fs::path& to) {
  std::string command = "cp '" + from.string() + "' '" + to.string() + "'";
  settle();
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double t = seconds_since(start);
  fs::remove(to);
  if (status != 0) {
    std::fprintf(stderr, "cp failed\n");
    std::exit(1);
  }
  return t;
}

// Heap bytes that from and subject hold outside their entries.
std::size_t text_heap_bytes() {
  std::size_t total = 0;
  for (const MboxEntry* e = mailbox.head; e; e = e->next) {
    for (const std::string* s : {&e->from, &e->subject}) {
      if (s->capacity() > 15) total += s->capacity() + 1;  // beyond the inline buffer
    }
  }
  return total;
}

double cpu_seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Wall time of one read; the user and system CPU time it took go to cpu.
double time_read(int flags, int& result, double cpu[2]) {
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  result = read_mailbox(flags);
  double wall = seconds_since(start);
  getrusage(RUSAGE_SELF, &after);
  cpu[0] = cpu_seconds(after.ru_utime) - cpu_seconds(before.ru_utime);
  cpu[1] = cpu_seconds(after.ru_stime) - cpu_seconds(before.ru_stime);
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MAILBOX [internet|uucp] [ROUNDS]\n", argv[0]);
    return 2;
  }
  fs::path source = fs::absolute(argv[1]);
  bool uucp = argc > 2 && std::strcmp(argv[2], "uucp") == 0;
  int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  fs::path mailbox_file = scratch_copy(source, "read_bench.scratch");
  fs::path scratch = mailbox_file.parent_path();

  start_unlocked_reader(uucp);
  reset_mailbox_state();
  bounded_copy(mailbox.notefile, sizeof mailbox.notefile, "notefile", mailbox_file.c_str());

  time_plain_copy(mailbox_file, scratch / "warm");  // both start from a warm cache
  double best_cp = 1e9, best_read = 1e9, best_cpu[2] = {0, 0};
  std::size_t index_bytes = 0;
  int result = 0;
  for (int i = 0; i < rounds; ++i) {
    best_cp = std::min(best_cp, time_plain_copy(mailbox_file, scratch / "plain"));
    reset_mailbox_state();
    bounded_copy(mailbox.notefile, sizeof mailbox.notefile, "notefile", mailbox_file.c_str());
    std::size_t heap_before = mallinfo2().uordblks;
    settle();
    double cpu[2];
    double t = time_read(READ_FRESH, result, cpu);
    if (t < best_read) {
      best_read = t;
      best_cpu[0] = cpu[0];
      best_cpu[1] = cpu[1];
    }
    index_bytes = mallinfo2().uordblks - heap_before;
  }
  int count = mailbox.msgcount;
  FilePos size = mailbox.mboxsize;
  // The copy is the mailbox byte for byte, and every message starts at a
  // separator, wherever it lies in the file (beyond 2 GB too).
  std::string compare = "cmp -s '" + mailbox_file.string() + "' '" + mailbox.copyname + "'";
  bool same = std::system(compare.c_str()) == 0;
  bool starts_ok = true;
  FilePos last_offset = 0;
  for (const MboxEntry* e = mailbox.head; e; e = e->next) {
    char head[5];
    starts_ok = starts_ok && stream_seek(mailbox.copyfile, e->offset) == 0 &&
                stream_read(mailbox.copyfile, head, 5) == 5 && std::memcmp(head, "From ", 5) == 0;
    last_offset = std::max(last_offset, e->offset);
  }
  std::size_t texts = text_heap_bytes();

  // New mail: one message more, read by a resume.
  {
    std::ofstream out(mailbox_file, std::ios::binary | std::ios::app);
    out << (uucp ? "From new@example.org\n\nnew mail\n"
                 : "From new@example.org\r\n\r\nnew mail\r\n");
  }
  int resume_result = 0;
  double resume_cpu[2];
  double resume = time_read(READ_RESUME, resume_result, resume_cpu);

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("mailbox            %s (%s mode)\n", source.c_str(), uucp ? "UUCP" : "Internet");
  std::printf("messages           %d, %lld bytes, result %d, copy %s\n", count,
              static_cast<long long>(size), result, same ? "identical" : "DIFFERS");
  std::printf("message starts     %s, the last at byte %lld\n",
              starts_ok ? "all at a separator" : "WRONG", static_cast<long long>(last_offset));
  std::printf("plain copy (cp)    %.3f s\n", best_cp);
  std::printf("read_mailbox       %.3f s (%.3f s user, %.3f s system)\n", best_read, best_cpu[0],
              best_cpu[1]);
  std::printf("ratio              %.2f\n", best_read / best_cp);
  std::printf("peak memory        %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::printf(
      "index memory       %.1f bytes a message beyond From and Subject texts "
      "(%.1f with them)\n",
      count ? static_cast<double>(index_bytes - texts) / count : 0.0,
      count ? static_cast<double>(index_bytes) / count : 0.0);
  std::printf("resume, 1 new      %.4f s, result %d, %d messages\n", resume, resume_result,
              mailbox.msgcount);

  reset_mailbox_state();
  headless_stop();
  fs::current_path(source.parent_path());
  fs::remove_all(scratch);
  return 0;
}
