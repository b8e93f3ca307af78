// Saving and switching on the benchmark mailbox, each round against what it
// stands for, on the same data and in the same round (other work on the
// machine shifts both sides alike), each side after a sync so that neither
// pays for the other's writes:
// - saving every tenth message (10,000 of 100,000) to a folder, against cp
//   of the same bytes;
// - switching from one such mailbox to another, against opening the other
//   with nothing open.
//
//   ops_bench [MESSAGES [internet|uucp [ROUNDS [DIRECTORY]]]]
//
// The two mailboxes come from mailbox_gen (beside this program) from fixed
// seeds, with CR LF line ends in Internet mode (the default) and bare line
// feeds in UUCP mode. Everything is written in DIRECTORY (a scratch
// directory in the temporary directory by default), removed at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

void generate(const fs::path& generator, int messages, bool uucp, const fs::path& out, int seed) {
  std::string command = "'";
  command += generator.string();
  command += "' " + std::to_string(messages) + (uucp ? " lf '" : " crlf '");
  command += out.string() + "' " + std::to_string(seed);
  if (std::system(command.c_str()) != 0) fail("mailbox_gen failed");
}

void set_up(const fs::path& dir, bool uucp) {
  reset_settings();
  settings.SOH_ham = "From ";
  settings.SOH_UUCP = "From ";
  settings.usraddr = "alice";
  settings.host = "example.org";
  settings.uucphost = "example";
  settings.smtp = (dir / "mail").string();
  settings.ham_ext = ".txt";
  settings.uucp_ext = ".box";
  settings.autodel = 0;
  settings.confirmfoldcreate = 0;
  settings.locking = 1;
  settings.transport = uucp ? TRANSPORT_UUCP : TRANSPORT_INTERNET;
  apply_transport();
  reset_mailbox_state();
  headless_start(80, 25);
  screen_init();
}

// Seconds the drop of the open mailbox's working copy took (it is on disk
// by then, as after a while of reading).
double drop_seconds() {
  if (mailbox.copyfile == nullptr) return 0;
  sync();
  auto start = std::chrono::steady_clock::now();
  update_mailbox(false);
  return seconds_since(start);
}

// Opens the mailbox of that name with nothing else open; the seconds the
// read took.
double open_seconds(const char* name) {
  drop_seconds();
  mailbox_path(mailbox.notefile, NOTEFILE_SIZE, name);
  bounded_copy(mailbox.notename, NOTENAME_SIZE, "notename", name);
  mailbox.foldername[0] = '\0';
  sync();
  auto start = std::chrono::steady_clock::now();
  if (read_mailbox(READ_FRESH | READ_SORT | READ_LOCK) < 0) fail("reading a mailbox failed");
  double t = seconds_since(start);
  mailbox.cmsg = mailbox.head;
  return t;
}

bool every_tenth(const MboxEntry* e) { return e->msgno % 10 == 0; }

// The bytes of the messages the save takes, as they are on disk, for cp. The
// working copy holds the mailbox's bytes unchanged, so the entries' offsets
// and sizes hold for the mailbox file too.
void write_tagged_bytes(const fs::path& out) {
  Stream* s = stream_open(out.c_str(), "wb");
  Stream* in = stream_open(mailbox.notefile, "rb");
  if (s == nullptr || in == nullptr) fail("the bytes for cp could not be written");
  std::vector<char> buf;
  for (MboxEntry* e = mailbox.head; e; e = e->next) {
    if (!every_tenth(e)) continue;
    buf.resize(static_cast<std::size_t>(e->size));
    stream_seek(in, e->offset);
    std::size_t n = stream_read(in, buf.data(), buf.size());
    stream_write(s, buf.data(), n);
  }
  stream_close(in);
  stream_close(s);
}

double copy_seconds(const fs::path& from, const fs::path& to) {
  fs::remove(to);
  sync();
  std::string command = "cp '" + from.string() + "' '" + to.string() + "'";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) fail("cp failed");
  double t = seconds_since(start);
  fs::remove(to);
  return t;
}

// Saves every tenth message of the open mailbox to a new folder "work".
double save_seconds(const fs::path& folder, int& saved) {
  fs::remove(folder);
  for (MboxEntry* e = mailbox.head; e; e = e->next) {
    if (every_tenth(e)) tag_message(e);
  }
  headless_type("\x15=work\r");
  char result[132];
  sync();
  auto start = std::chrono::steady_clock::now();
  saved = save_messages(result, sizeof result, true);
  double t = seconds_since(start);
  if (headless_keys_left() != 0 || saved == 0) fail("the save did not run");
  return t;
}

// Switches from the open mailbox, which has no unsaved changes, to the one
// of that name.
double switch_seconds(const char* name) {
  if (mailbox.changecount > 0) fail("the mailbox left would ask about its changes");
  headless_type(std::string(name) + "\r");
  MboxEntry* cmsg = mailbox.cmsg;
  sync();
  auto start = std::chrono::steady_clock::now();
  change_mailbox(cmsg, false);
  double t = seconds_since(start);
  if (std::strcmp(mailbox.notename, name) != 0) fail("the switch did not happen");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
  bool uucp = argc > 2 && std::strcmp(argv[2], "uucp") == 0;
  int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  fs::path dir = argc > 4 ? fs::path(argv[4]) : fs::temp_directory_path() / "morva-ops-bench";
  fs::path generator = fs::absolute(fs::path(argv[0])).parent_path() / "mailbox_gen";
  fs::remove_all(dir);
  fs::create_directories(dir / "mail" / "alice");
  fs::current_path(dir);
  const char* ext = uucp ? ".box" : ".txt";
  generate(generator, messages, uucp, dir / "mail" / (std::string("alice") + ext), 1);
  generate(generator, messages, uucp, dir / "mail" / (std::string("bob") + ext), 2);
  set_up(dir, uucp);
  const fs::path folder = dir / "mail" / "alice" / "work";

  open_seconds("alice");
  write_tagged_bytes(dir / "tagged");
  std::printf("mailboxes: %d messages, %.1f MB each, %s mode; %d rounds\n", messages,
              static_cast<double>(fs::file_size(dir / "mail" / (std::string("alice") + ext))) / 1e6,
              uucp ? "UUCP" : "Internet", rounds);
  std::printf("%5s %9s %9s %7s   %9s %9s %7s %9s %7s\n", "round", "save", "cp", "ratio", "switch",
              "open", "ratio", "drop", "ratio2");
  std::vector<double> save_ratios, switch_ratios, own_ratios;
  int saved = 0;
  for (int round = 1; round <= rounds; ++round) {
    // The save and its cp, one after the other.
    open_seconds("alice");
    double save = save_seconds(folder, saved);
    double copy = copy_seconds(dir / "tagged", dir / "plain-copy");
    // The switch from alice's mailbox (read again: the save marked messages
    // read) to bob's; then bob's working copy dropped, and bob's mailbox
    // opened with nothing open. The switch drops a working copy too: ratio2
    // sets it against the two.
    open_seconds("alice");
    double change = switch_seconds("bob");
    double drop = drop_seconds();
    double open = open_seconds("bob");
    save_ratios.push_back(save / copy);
    switch_ratios.push_back(change / open);
    own_ratios.push_back(change / (open + drop));
    std::printf("%5d %8.3fs %8.3fs %7.2f   %8.3fs %8.3fs %7.2f %8.3fs %7.2f\n", round, save, copy,
                save / copy, change, open, change / open, drop, change / (open + drop));
  }
  std::printf("saved %d messages, %.1f MB\n", saved,
              static_cast<double>(fs::file_size(folder)) / 1e6);
  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("ratio save / cp: median %.2f, worst round %.2f (target at most 2)\n",
              median(save_ratios), worst(save_ratios));
  std::printf("ratio switch / open: median %.2f, worst round %.2f (target at most 1.10)\n",
              median(switch_ratios), worst(switch_ratios));
  std::printf("ratio switch / (open + drop): median %.2f, worst round %.2f\n", median(own_ratios),
              worst(own_ratios));
  update_mailbox(false);
  reset_mailbox_state();
  headless_stop();
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
