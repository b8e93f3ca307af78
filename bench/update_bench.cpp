// Writing a large mailbox back, against a plain copy of the same file flushed
// to disk the same way (cp, then sync of the copy), in one run on the same data.
//
//   update_bench [messages] [directory]
//
// The mailbox (UUCP form, bare line feeds) is generated from a fixed seed. Before
// the timed write-back, one message in ten is marked deleted and all others read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/console.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Messages of a few header lines and bodies of 1 to 150 lines of 72
// characters; a third carry "Status: O", a third "Status: RO".
void generate(const fs::path& path, int messages) {
  std::mt19937 random(12345);
  std::ofstream out(path, std::ios::binary);
  std::string line(72, 'x');
  for (int n = 1; n <= messages; ++n) {
    out << "From sender" << n % 97 << "@example.org Mon Jan  1 10:00:00 2024\n"
        << "From: Sender " << n % 97 << " <sender" << n % 97 << "@example.org>\n"
        << "To: alice@example.org\n"
        << "Subject: message number " << n << "\n"
        << "Date: Mon, 1 Jan 2024 10:" << (n / 60) % 60 / 10 << n % 10 << ":00 +0000\n"
        << "Message-Id: <" << n << "@example.org>\n";
    if (n % 3 == 1) out << "Status: O\n";
    if (n % 3 == 2) out << "Status: RO\n";
    out << "\n";
    int lines = 1 + static_cast<int>(random() % 150);
    for (int i = 0; i < lines; ++i) {
      line[i % 72] = static_cast<char>('a' + random() % 26);
      out << line << "\n";
    }
    out << "\n";
  }
}

// Both timings start with nothing waiting to be written, so that neither pays
// for flushing what came before it (the generated mailbox, the working copy).
void settle_disk() {
  if (std::system("sync") != 0) std::fprintf(stderr, "sync failed\n");
}

double plain_copy_seconds(const fs::path& from, const fs::path& to) {
  std::string command =
      "cp '" + from.string() + "' '" + to.string() + "' && sync '" + to.string() + "'";
  settle_disk();
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "the plain copy failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

double write_back_seconds(const fs::path& box) {
  reset_settings();
  settings.SOH_UUCP = "From ";
  settings.usraddr = "alice";
  settings.uucphost = "example";
  settings.transport = TRANSPORT_UUCP;
  apply_transport();
  con_reset(80, 25);
  reset_mailbox_state();
  bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box.c_str());
  if (read_mailbox(READ_FRESH) != READ_OK) {
    std::fprintf(stderr, "reading the mailbox failed\n");
    std::exit(1);
  }
  for (MboxEntry* e = mailbox.head; e; e = e->next)
    set_status(e, e->msgno % 10 == 0 ? ST_DELETED : ST_READ);
  settle_disk();
  auto start = std::chrono::steady_clock::now();
  if (update_mailbox(true) != 1) {
    std::fprintf(stderr, "the write-back failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
  fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "morva-update-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::current_path(dir);
  fs::path box = dir / "alice";
  generate(box, messages);
  std::uintmax_t size = fs::file_size(box);
  // The disk's speed varies from one moment to the next: the copy is timed
  // three times and its median taken.
  std::vector<double> copies, removals;
  for (int i = 0; i < 3; ++i) {
    copies.push_back(plain_copy_seconds(box, dir / "plain-copy"));
    auto start = std::chrono::steady_clock::now();
    fs::remove(dir / "plain-copy");
    removals.push_back(seconds_since(start));
  }
  double copy = median(copies);
  double update = write_back_seconds(box);
  std::printf("mailbox: %d messages, %.1f MB\n", messages, static_cast<double>(size) / 1e6);
  std::printf("plain copy flushed to disk: %.3f s (median of %.3f %.3f %.3f)\n", copy, copies[0],
              copies[1], copies[2]);
  std::printf("write-back (10%% deleted, all others read): %.3f s\n", update);
  std::printf("ratio write-back / copy: %.2f (target at most 1.50)\n", update / copy);
  // The write-back also frees two files of about the mailbox's size (the old
  // mailbox when the new one takes its place, and the working copy); a copy
  // frees none.
  std::printf("removing one file of that size: %.3f s (median)\n", median(removals));
  std::printf("written mailbox: %.1f MB\n", static_cast<double>(fs::file_size(box)) / 1e6);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
