// Times the content decoders and the message copier against the system's own
// tools on the same data, in one run each:
//   - a 50 MB base64 attachment decoded by decode_section into a file, against
//     base64 -d of the same encoded lines;
//   - a 100 MB message copied by message_to_file, against cp of the message,
//     with bare line feeds and with CR LF (the working copy of either mode).
//
//   decode_bench [DIRECTORY] [MEGABYTES_BASE64] [MEGABYTES_MESSAGE]
//
// Both sides read and write in DIRECTORY (default /tmp), so they meet the same
// file system; every timing starts with no dirty pages left to write back.
// Each side is timed three times, alternately, and its best time counts, so
// that a busy moment of the machine does not decide the ratio.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_common.h"
#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "viewer/viewer.h"

// The encoder the tests check the decoders with.
#include "../tests/common/base64_reference.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 3;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  unsigned seed = 12345;
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return out;
}

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write the test data");
}

bool same_files(const fs::path& a, const fs::path& b) {
  return std::system(("cmp -s '" + a.string() + "' '" + b.string() + "'").c_str()) == 0;
}

void base64_round(const fs::path& dir, std::size_t megabytes) {
  std::string bytes = random_bytes(megabytes << 20);
  std::string encoded = base64_lines(bytes);
  const std::string header =
      "From a@example.org Mon Jan  6 10:00:00 2025\nMIME-Version: 1.0\n"
      "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n";
  put(dir / "encoded.b64", encoded);
  put(dir / "copy", header + encoded + "\n");
  put(dir / "expected", bytes);
  FilePos end = static_cast<FilePos>(header.size() + encoded.size());
  bytes.clear();
  encoded.clear();

  double tool = 1e9, ours = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    tool = std::min(tool, time_shell("base64 -d '" + (dir / "encoded.b64").string() + "' > '" +
                                     (dir / "tool.out").string() + "'"));
    Stream* in = stream_open((dir / "copy").c_str(), "rb");
    if (!in) fail("cannot open the working copy");
    stream_seek(in, static_cast<FilePos>(header.size()));
    sync();
    auto start = std::chrono::steady_clock::now();
    FilePos stop = decode_section(in, end, TE_BASE64, (dir / "decoded.out").c_str());
    ours = std::min(ours, seconds_since(start));
    stream_close(in);
    if (stop < 0 || !same_files(dir / "decoded.out", dir / "expected"))
      fail("decode_section gave other bytes");
  }
  std::printf("base64, %zu MB: decode_section %.3f s, base64 -d %.3f s, ratio %.2f\n", megabytes,
              ours, tool, ours / tool);
  for (const char* name : {"encoded.b64", "copy", "expected", "tool.out", "decoded.out"})
    fs::remove(dir / name);
}

// A message in the working copy's form: UUCP mode (bare LF, binary streams)
// or Internet mode (CR LF, text streams).
void copy_round(const fs::path& dir, std::size_t megabytes, bool internet) {
  const char* eol = internet ? "\r\n" : "\n";
  std::string message = std::string("From a@example.org Mon Jan  6 10:00:00 2025") + eol +
                        "From: a@example.org" + eol + "Subject: a big one" + eol + "Status: RO" +
                        eol + eol;
  const std::string line =
      std::string("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod") + eol;
  while (message.size() < (megabytes << 20)) message += line;
  put(dir / "message", message);
  FilePos size = static_cast<FilePos>(message.size());
  message.clear();

  double tool = 1e9, ours = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    tool = std::min(tool, time_shell("cp '" + (dir / "message").string() + "' '" +
                                     (dir / "tool.out").string() + "'"));
    mailbox.copyfile = stream_open((dir / "message").c_str(), internet ? "rt" : "rb");
    Stream* out = stream_open((dir / "copied.out").c_str(), internet ? "wt" : "wb");
    if (!mailbox.copyfile || !out) fail("cannot open the copy files");
    MboxEntry entry;
    entry.size = size;
    sync();
    auto start = std::chrono::steady_clock::now();
    int result = message_to_file(&entry, out, 0, 0);
    int closed = stream_close(out);
    ours = std::min(ours, seconds_since(start));
    stream_close(mailbox.copyfile);
    mailbox.copyfile = nullptr;
    if (result != 0 || closed != 0) fail("message_to_file failed");
    if (!same_files(dir / "copied.out", dir / "tool.out")) fail("message_to_file gave other bytes");
  }
  std::printf("message, %zu MB, %s: message_to_file %.3f s, cp %.3f s, ratio %.2f\n", megabytes,
              internet ? "CR LF, text mode" : "LF, binary", ours, tool, ours / tool);
  for (const char* name : {"message", "tool.out", "copied.out"}) fs::remove(dir / name);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = argc > 1 ? argv[1] : "/tmp";
  std::size_t base64_mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
  std::size_t message_mb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100;
  std::string templ = (base / "morva-decode-bench-XXXXXX").string();
  if (!mkdtemp(templ.data())) fail("cannot make a scratch directory");
  fs::path dir = templ;
  headless_start(80, 25);
  use_fake_clock(0, 1'700'000'000);
  base64_round(dir, base64_mb);
  copy_round(dir, message_mb, false);
  copy_round(dir, message_mb, true);
  fs::remove_all(dir);
  return 0;
}
