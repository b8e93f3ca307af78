// Queueing a message with a large attachment in base64, against the host's
// `base64` encoding the same file, in one run on the same data.
//
//   send_bench [megabytes] [directory]
//
// The attachment is random bytes from a fixed seed. Each side is timed three
// times and its median taken.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/console.h"
#include "send/send.h"

namespace fs = std::filesystem;
using namespace morva;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// The body as text entry leaves it (the file's bytes in the message file) and
// the header file beside it; then the message is assembled in base64.
double assemble_seconds(const fs::path& dir, const fs::path& file) {
  fs::copy_file(file, dir / "mailtext.txt", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "HEADER.TMP", std::ios::binary)
      << "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: data\r\n";
  auto start = std::chrono::steady_clock::now();
  if (assemble_message(ASSEMBLE_BODY, true, CT_APP_OCTET, TE_BASE64) != 1) {
    std::fprintf(stderr, "assembling the message failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  int megabytes = argc > 1 ? std::atoi(argv[1]) : 20;
  fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "morva-send-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::current_path(dir);
  reset_settings();
  settings.start_dir = dir.string();
  settings.mailtext_path = (dir / "mailtext.txt").string();
  con_reset(80, 25);
  fs::path file = dir / "attachment.bin";
  generate(file, static_cast<std::size_t>(megabytes) << 20);
  send_state.transmit_name = file.string();

  std::vector<double> plain, ours;
  for (int i = 0; i < 3; ++i) {
    plain.push_back(base64_seconds(file, dir / "plain.b64"));
    ours.push_back(assemble_seconds(dir, file));
  }
  std::printf("attachment: %d MB of random bytes\n", megabytes);
  std::printf("base64 of the file: %.3f s (median)\n", median(plain));
  std::printf("message assembled in base64: %.3f s (median)\n", median(ours));
  std::printf("ratio assembled / base64: %.2f (target at most 2)\n", median(ours) / median(plain));
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
