// Queueing a message with a large attachment in base64, against the host's
// `base64` encoding the same file, in one run on the same data.
//
//   send_bench [megabytes] [directory]
//
// The attachment is random bytes from a fixed seed. The message goes the whole
// way a file transmission goes (text entry, assembly, the header pass, the
// queue job); each side is timed three times and its median taken.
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
#include "platform/system.h"
#include "send/send.h"

namespace fs = std::filesystem;
using namespace morva;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void generate(const fs::path& path, std::size_t bytes) {
  std::mt19937 random(4711);
  std::vector<char> data(bytes);
  for (char& c : data) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
}

double base64_seconds(const fs::path& file, const fs::path& out) {
  std::string command = "base64 '" + file.string() + "' > '" + out.string() + "'";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "base64 failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

// Settings of a scratch home whose queue directory is dir/spool.
void set_up(const fs::path& dir) {
  reset_settings();
  Settings& s = settings;
  s.start_dir = s.config_dir = dir.string();
  s.mailtext_path = (dir / "mailtext.txt").string();
  s.uucpmail_path = (dir / "uucpmail.txt").string();
  s.queuedir = (dir / "spool").string();
  s.sequence_path = (dir / "spool" / "seqf").string();
  s.user = s.usraddr = "alice";
  s.host = "example.org";
  s.fullname = s.quoted_fullname = "Alice Example";
  s.ham_ext = ".txt";
  s.SOH_ham = "From ";
  s.locking = 0;
  s.transport = TRANSPORT_INTERNET;
  apply_transport();
  con_reset(80, 25);
}

double queue_seconds(const fs::path& dir, const fs::path& file) {
  fs::remove_all(dir / "spool");
  fs::create_directory(dir / "spool");
  send_state.transmit_name = file.string();
  auto start = std::chrono::steady_clock::now();
  Stream* body = stream_open(file.c_str(), "rb");
  int result = send_message(body, "bob@example.net", "data", nullptr,
                            {true, CT_APP_OCTET, TE_BASE64}, KIND_TRANSMIT);
  stream_close(body);
  double seconds = seconds_since(start);
  if (result != 0 || !fs::exists(dir / "spool" / "1.txt")) {
    std::fprintf(stderr, "queueing the message failed\n");
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int megabytes = argc > 1 ? std::atoi(argv[1]) : 20;
  fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "morva-send-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::current_path(dir);
  set_up(dir);
  // The sending flow waits a second after the queue job and a second before
  // it ends, for the user to read what it printed; the bench does not.
  platform_hooks().pause = [](int) {};
  fs::path file = dir / "attachment.bin";
  generate(file, static_cast<std::size_t>(megabytes) << 20);

  std::vector<double> plain, ours;
  for (int i = 0; i < 3; ++i) {
    plain.push_back(base64_seconds(file, dir / "plain.b64"));
    ours.push_back(queue_seconds(dir, file));
  }
  std::printf("attachment: %d MB of random bytes\n", megabytes);
  std::printf("base64 of the file: %.3f s (median)\n", median(plain));
  std::printf("message queued in base64: %.3f s (median)\n", median(ours));
  std::printf("ratio queued / base64: %.2f (target at most 2)\n", median(ours) / median(plain));
  std::printf("queued text file: %.1f MB\n",
              static_cast<double>(fs::file_size(dir / "spool" / "1.txt")) / 1e6);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
