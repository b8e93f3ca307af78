// Saving and switching on the benchmark mailbox, against what they stand
// for, in one run on the same data:
// - saving every tenth of its messages to a folder, against cp of the same
//   bytes;
// - switching from one such mailbox to another, against opening the other.
//
//   ops_bench [messages] [directory]
//
// The mailboxes come from mailbox_gen (beside this program), in bare line
// feeds, from fixed seeds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "ops/ops.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

void generate(const fs::path& generator, int messages, const fs::path& out, int seed) {
  std::string command = "'" + generator.string() + "' " + std::to_string(messages) + " lf '" +
                        out.string() + "' " + std::to_string(seed);
  if (std::system(command.c_str()) != 0) fail("mailbox_gen failed");
}

void set_up(const fs::path& dir) {
  reset_settings();
  settings.SOH_UUCP = "From ";
  settings.usraddr = "alice";
  settings.uucphost = "example";
  settings.smtp = (dir / "mail").string();
  settings.uucp_ext = ".box";
  settings.autodel = 0;
  settings.locking = 1;
  settings.transport = TRANSPORT_UUCP;
  apply_transport();
  reset_mailbox_state();
  headless_start(80, 25);
  screen_init();
}

double open_seconds(const char* name) {
  mailbox_path(mailbox.notefile, NOTEFILE_SIZE, name);
  bounded_copy(mailbox.notename, NOTENAME_SIZE, "notename", name);
  auto start = std::chrono::steady_clock::now();
  if (read_mailbox(READ_FRESH | READ_SORT | READ_LOCK) < 0) fail("reading a mailbox failed");
  double t = seconds_since(start);
  mailbox.cmsg = mailbox.head;
  return t;
}

// The bytes of every tenth message, for the plain copy to copy.
void write_tagged_bytes(const fs::path& out) {
  Stream* s = stream_open(out.c_str(), "wb");
  std::vector<char> buf;
  for (MboxEntry* e = mailbox.head; e; e = e->next) {
    if (e->msgno % 10 != 0) continue;
    buf.resize(static_cast<std::size_t>(e->size));
    stream_seek(mailbox.copyfile, e->offset);
    std::size_t n = stream_read(mailbox.copyfile, buf.data(), buf.size());
    stream_write(s, buf.data(), n);
  }
  stream_close(s);
}

double copy_seconds(const fs::path& from, const fs::path& to) {
  std::string command = "cp '" + from.string() + "' '" + to.string() + "'";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) fail("cp failed");
  return seconds_since(start);
}

double save_seconds(int& saved) {
  for (MboxEntry* e = mailbox.head; e; e = e->next) {
    if (e->msgno % 10 == 0) tag_message(e);
  }
  headless_type("\x15=work\r");
  char result[132];
  auto start = std::chrono::steady_clock::now();
  saved = save_messages(result, sizeof result, true);
  return seconds_since(start);
}

double switch_seconds(const char* name) {
  headless_type(std::string(name) + "\r");
  MboxEntry* cmsg = mailbox.cmsg;
  auto start = std::chrono::steady_clock::now();
  change_mailbox(cmsg, false);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
  fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "morva-ops-bench";
  fs::path generator = fs::absolute(fs::path(argv[0])).parent_path() / "mailbox_gen";
  fs::remove_all(dir);
  fs::create_directories(dir / "mail" / "alice");
  fs::current_path(dir);
  generate(generator, messages, dir / "mail" / "alice.box", 1);
  generate(generator, messages, dir / "mail" / "bob.box", 2);
  set_up(dir);

  open_seconds("alice");
  write_tagged_bytes(dir / "tagged");
  std::vector<double> copies;
  for (int i = 0; i < 3; ++i) {
    copies.push_back(copy_seconds(dir / "tagged", dir / "plain-copy"));
    fs::remove(dir / "plain-copy");
  }
  int saved = 0;
  double save = save_seconds(saved);
  double copy = median(copies);
  std::printf("mailbox: %d messages, %.1f MB\n", messages,
              static_cast<double>(fs::file_size(dir / "mail" / "alice.box")) / 1e6);
  std::printf("saved %d messages (%.1f MB) to a folder: %.3f s\n", saved,
              static_cast<double>(fs::file_size(dir / "mail" / "alice" / "work")) / 1e6, save);
  std::printf("cp of the same bytes: %.3f s (median of three)\n", copy);
  std::printf("ratio save / cp: %.2f (target at most 2)\n", save / copy);

  // Opening bob's mailbox from alice's, against reading it afresh: each three
  // times, medians.
  std::vector<double> opens, switches;
  for (int i = 0; i < 3; ++i) {
    switches.push_back(switch_seconds("bob"));
    opens.push_back(open_seconds("bob"));
    switch_seconds("alice");
  }
  double open = median(opens), change = median(switches);
  std::printf("opening the other mailbox: %.3f s; switching to it: %.3f s (medians)\n", open,
              change);
  std::printf("ratio switch / open: %.2f (target at most 1.10)\n", change / open);
  reset_mailbox_state();
  headless_stop();
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
