// What the user waits for, against what the disk and other mail readers take,
// in interleaved rounds on the same file:
//
//   open and quit     a fresh read with sort and lock, the index drawn, the
//                     update that finds nothing changed
//   one delete, quit  the same with the message in the middle deleted
//   10% deleted, quit every tenth message deleted
//   10% write-back    the update of that case alone (the write-back itself)
//
// against cp, dd bs=128K, cp and a sync of the copy, the crash-safe replace
// (copy, flush, rename over an existing file), and s-nail and mutt where they
// are installed (bench/user_view_setup.sh installs them). Each round runs every
// case once; a case's figure is its median over the rounds, with the fastest
// and slowest, and its ratio to its floor in the same round (cp for what
// reads, cp + sync for what writes): the median and the worst round.
//
//   user_view_bench MAILBOX [ROUNDS [NAME...]]
//
// With NAMEs, only the cases whose names begin with one of them run (the
// floors always do: they are what the ratios are of).
// MAILBOX is in UUCP form (bare line feeds, bench/mailbox_gen ... lf). The
// scratch files go beside it, so every case uses the same file system.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/headless.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) {
  std::string q = "'";
  q += p.string();
  q += '\'';
  return q;
}

bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) == 0;
}

struct Files {
  fs::path box;      // the mailbox every case starts from
  fs::path work;     // a fresh copy of it, for the cases that change it
  fs::path out;      // where the copies go
  fs::path replace;  // an existing file the crash-safe replace renames over
};

// Nothing dirty is left for the next case to pay for.
void settle() { sync(); }

// A fresh copy of the mailbox for a case that writes it back, made and
// flushed outside the timing.
void fresh_work(const Files& f) {
  run_or_die("cp " + quoted(f.box) + " " + quoted(f.work));
  settle();
}

double time_command(const std::string& command) {
  settle();
  auto start = std::chrono::steady_clock::now();
  run_or_die(command);
  return seconds_since(start);
}

// What of a run is timed: all of it, or the update at its end alone (the
// write-back itself, when messages were deleted).
enum class Timed { all, update };

// The reader as the program runs it; deleted says which messages to delete
// (by message number) before the quit.
double time_morva(const fs::path& box, const std::function<bool(int)>& deleted,
                  Timed timed = Timed::all) {
  reset_mailbox_state();
  reset_core_state();
  bounded_copy(mailbox.notefile, sizeof mailbox.notefile, "notefile", box.c_str());
  settle();
  auto start = std::chrono::steady_clock::now();
  if (read_mailbox(READ_FRESH | READ_SORT | READ_LOCK) != READ_OK) {
    std::fprintf(stderr, "the mailbox was not read\n");
    std::exit(1);
  }
  mailbox.cmsg = mailbox.head;
  redraw_index_screen();
  for (MboxEntry* e = mailbox.head; e; e = e->next) {
    if (!deleted(e->msgno)) continue;
    mailbox.cmsg = e;
    run_index_key('d');
    draw_index(mailbox.cmsg);
  }
  if (timed == Timed::update) {
    settle();
    start = std::chrono::steady_clock::now();
  }
  if (update_mailbox(true) < 0) std::exit(1);
  return seconds_since(start);
}

// A line of /proc/self/status, in bytes ("VmRSS", "VmHWM").
double status_bytes(const char* name) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  double kib = 0;
  std::size_t n = std::strlen(name);
  while (f && std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, name, n) == 0 && line[n] == ':') kib = std::atof(line + n + 1);
  }
  if (f) std::fclose(f);
  return kib * 1024;
}

// Heap bytes the open mailbox holds per message beyond its From and Subject
// texts (from the allocator's counts), and the peak of the read: the
// process's resident high-water mark over it, less the texts.
void report_memory(const fs::path& box) {
  reset_mailbox_state();
  bounded_copy(mailbox.notefile, sizeof mailbox.notefile, "notefile", box.c_str());
  malloc_trim(0);  // the memory earlier rounds freed is not counted as this read's
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);  // the high-water mark starts again from here
    std::fclose(f);
  }
  double resident = status_bytes("VmRSS");
  std::size_t before = mallinfo2().uordblks;
  read_mailbox(READ_FRESH | READ_SORT | READ_LOCK);
  std::size_t after = mallinfo2().uordblks;
  double peak = status_bytes("VmHWM") - resident;
  std::size_t texts = 0;
  for (MboxEntry* e = mailbox.head; e; e = e->next) {
    // A text that fits in the string itself costs nothing beyond the entry.
    if (e->from.capacity() > 15) texts += e->from.capacity() + 1;
    if (e->subject.capacity() > 15) texts += e->subject.capacity() + 1;
  }
  double n = std::max(1, mailbox.msgcount);
  std::printf(
      "memory: %.0f bytes a message beyond the From and Subject texts, %.0f at the "
      "peak (%d messages)\n",
      static_cast<double>(after - before - texts) / n, (peak - static_cast<double>(texts)) / n,
      mailbox.msgcount);
  update_mailbox(false);
}

// A case and its floor: the plain copy for what reads the mailbox, the
// copy flushed to disk for what writes it.
struct Case {
  std::string name;
  std::string floor;
  std::function<double()> run;
};

const char* const kReadFloor = "cp";
const char* const kWriteFloor = "cp + sync";

std::vector<Case> cases(const Files& f) {
  std::vector<Case> all;
  auto copy_to_out = [f](const std::string& how) {
    return [f, how] {
      double t = time_command(how);
      fs::remove(f.out);
      return t;
    };
  };
  all.push_back({"cp", kReadFloor, copy_to_out("cp " + quoted(f.box) + " " + quoted(f.out))});
  all.push_back(
      {"dd bs=128K", kReadFloor,
       copy_to_out("dd status=none bs=128K if=" + quoted(f.box) + " of=" + quoted(f.out))});
  all.push_back(
      {"cp + sync", kReadFloor,
       copy_to_out("cp " + quoted(f.box) + " " + quoted(f.out) + " && sync " + quoted(f.out))});
  all.push_back({"crash-safe replace", kWriteFloor, [f] {
                   fs::path fresh = f.replace.string() + ".new";
                   return time_command("cp " + quoted(f.box) + " " + quoted(fresh) + " && sync " +
                                       quoted(fresh) + " && mv " + quoted(fresh) + " " +
                                       quoted(f.replace) + " && sync " +
                                       quoted(f.replace.parent_path()));
                 }});
  all.push_back({"morva open+quit", kReadFloor,
                 [f] { return time_morva(f.box, [](int) { return false; }); }});
  all.push_back({"morva 1 delete+quit", kWriteFloor, [f] {
                   fresh_work(f);
                   return time_morva(f.work, [](int n) { return n == 50000; });
                 }});
  all.push_back({"morva 10% del+quit", kWriteFloor, [f] {
                   fresh_work(f);
                   return time_morva(f.work, [](int n) { return n % 10 == 0; });
                 }});
  all.push_back({"morva 10% write-back", kWriteFloor, [f] {
                   fresh_work(f);
                   return time_morva(
                       f.work, [](int n) { return n % 10 == 0; }, Timed::update);
                 }});
  if (installed("s-nail")) {
    auto snail = [f](const std::string& commands) {
      return [f, commands] {
        fresh_work(f);
        return time_command("printf '" + commands + "' | s-nail -n -N -S hold -f " +
                            quoted(f.work) + " >/dev/null 2>&1");
      };
    };
    all.push_back({"s-nail open+quit", kReadFloor, snail("q\\n")});
    all.push_back({"s-nail 1 delete+quit", kWriteFloor, snail("d 50000\\nq\\n")});
  }
  if (installed("mutt") && installed("script")) {
    auto mutt = [f](const std::string& keys) {
      return [f, keys] {
        fresh_work(f);
        // A folder of its own, or it first asks to create ~/Mail and waits.
        std::string command =
            "mutt -n -F /dev/null -e 'set folder=" + f.work.parent_path().string() +
            " delete=yes quit=yes sort=mailbox-order' -e 'push \\\"" + keys + "\\\"' -f " +
            quoted(f.work);
        return time_command("TERM=xterm script -qec \"" + command + "\" /dev/null >/dev/null");
      };
    };
    all.push_back({"mutt open+quit", kReadFloor, mutt("q")});
    all.push_back({"mutt 1 delete+quit", kWriteFloor, mutt("50000<enter>dq")});
  }
  return all;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MAILBOX [ROUNDS [NAME...]]\n", argv[0]);
    return 2;
  }
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  fs::path source = fs::absolute(argv[1]);
  fs::path scratch = source.parent_path() / "user_view_bench.scratch";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  Files f{scratch / "inbox", scratch / "work", scratch / "copy", scratch / "replaced"};
  fs::copy_file(source, f.box);
  fs::copy_file(source, f.replace);
  fs::current_path(scratch);

  reset_settings();
  settings.SOH_ham = "From ";
  settings.SOH_UUCP = "From ";
  settings.usraddr = "bench";
  settings.transport = TRANSPORT_UUCP;
  settings.betterread = 0;  // the deletes are of messages never opened here
  apply_transport();
  headless_start(80, 25);
  screen_init();
  install_console_hooks();

  std::vector<Case> all = cases(f);
  std::vector<std::string> wanted(argv + std::min(argc, 3), argv + argc);
  std::erase_if(all, [&wanted](const Case& c) {
    return c.name != kReadFloor && c.name != kWriteFloor && !wanted.empty() &&
           std::none_of(wanted.begin(), wanted.end(),
                        [&c](const std::string& w) { return c.name.starts_with(w); });
  });
  std::map<std::string, std::vector<double>> times, ratios;
  time_command("cat " + quoted(f.box) + " >/dev/null");  // every case starts from a warm cache
  for (int r = 0; r < rounds; ++r) {
    std::map<std::string, double> round;
    for (const Case& c : all) round[c.name] = c.run();
    for (const Case& c : all) {
      times[c.name].push_back(round[c.name]);
      ratios[c.name].push_back(round[c.name] / round[c.floor]);
    }
    // Each round's ratios, so that a slow round can be told from a slow case.
    std::fprintf(stderr, "round %d of %d:", r + 1, rounds);
    for (const Case& c : all)
      std::fprintf(stderr, " %s %.2f", c.name.c_str(), ratios[c.name].back());
    std::fprintf(stderr, "\n");
  }

  std::printf("%s: %lld bytes, %d rounds\n", source.c_str(),
              static_cast<long long>(fs::file_size(f.box)), rounds);
  std::printf("%-22s %8s %8s %8s %8s   %-10s %7s %7s\n", "case", "median", "min", "max", "max/med",
              "floor", "ratio", "worst");
  for (const Case& c : all) {
    const std::vector<double>& t = times[c.name];
    const std::vector<double>& r = ratios[c.name];
    double med = median(t);
    double hi = *std::max_element(t.begin(), t.end());
    std::printf("%-22s %8.3f %8.3f %8.3f %8.2f   %-10s %7.2f %7.2f\n", c.name.c_str(), med,
                *std::min_element(t.begin(), t.end()), hi, hi / med, c.floor.c_str(), median(r),
                *std::max_element(r.begin(), r.end()));
  }
  report_memory(f.box);
  headless_stop();
  fs::current_path(scratch.parent_path());
  fs::remove_all(scratch);
  return 0;
}
