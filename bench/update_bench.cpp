// Writing a large mailbox back, against a plain copy of the same file flushed
// to disk the same way (cp, then sync of the copy), in one run on the same data.
//
//   update_bench [messages] [directory]
//
// The mailbox (UUCP form, bare line feeds) is generated from a fixed seed. Before
// the timed write-back, one message in ten is marked deleted and all others read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/console.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

double plain_copy_seconds(const fs::path& from, const fs::path& to) {
  std::string command =
      "cp '" + from.string() + "' '" + to.string() + "' && sync '" + to.string() + "'";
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
  double copy = plain_copy_seconds(box, dir / "plain-copy");
  fs::remove(dir / "plain-copy");
  double update = write_back_seconds(box);
  std::printf("mailbox: %d messages, %.1f MB\n", messages, size / 1e6);
  std::printf("plain copy flushed to disk: %.3f s\n", copy);
  std::printf("write-back (10%% deleted, all others read): %.3f s\n", update);
  std::printf("ratio write-back / copy: %.2f (target at most 1.50)\n", update / copy);
  std::printf("written mailbox: %.1f MB\n", fs::file_size(box) / 1e6);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
