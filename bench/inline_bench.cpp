// Times a large base64 text part read with mimeinline, from Enter to its
// first screen (the part decoded into the pager's made text), against
// base64 -d of the same part into a file.
//
//   inline_bench [DIRECTORY] [MEGABYTES]
//
// The message (MEGABYTES of decoded text, 10 by default) is written into
// DIRECTORY (default /tmp) as the working copy.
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

using namespace morva;

namespace fs = std::filesystem;

namespace {

// Both sides get this many rounds and keep their best time, so one slow round does not set the
// ratio.
constexpr int kRounds = 3;

// Lines of prose-like text, megabytes of them.
void write_text(const fs::path& path, int megabytes) {
  std::ofstream out(path, std::ios::binary);
  // Ten megabytes is 10 << 20 = 10,485,760 bytes. The loop adds whole lines until that is reached,
  // so the file may run over by part of its last line.
  std::size_t target = static_cast<std::size_t>(megabytes) << 20, written = 0;
  for (unsigned n = 0; written < target; ++n) {
    std::string line = "line " + std::to_string(n) + ": the mail reader shows this text at once\n";
    out << line;
    written += line.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? argv[1] : "/tmp";
  int megabytes = argc > 2 ? std::atoi(argv[2]) : 10;
  fs::path text = dir / "morva-inline-bench.text";
  fs::path encoded = dir / "morva-inline-bench.b64";
  fs::path copy = dir / "morva-inline-bench.copy";
  fs::path decoded = dir / "morva-inline-bench.out";
  write_text(text, megabytes);
  run_or_die("base64 -w 76 '" + text.string() + "' > '" + encoded.string() + "'");
  {
    // The block closes both streams at its end, so the whole copy is written out before file_size
    // and stream_open look at it.
    std::ofstream out(copy, std::ios::binary);
    out << "From bench@example.org Mon Jan  1 10:00:00 2001\n"
           "From: Bench <bench@example.org>\nSubject: Large\nMIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n";
    std::ifstream in(encoded, std::ios::binary);
    out << in.rdbuf();
  }

  // A start value far above a real timing, so the first round replaces it.
  double tool = 1e9;
  for (int round = 0; round < kRounds; ++round)
    tool = std::min(
        tool, time_shell("base64 -d '" + encoded.string() + "' > '" + decoded.string() + "'"));

  reset_settings();
  settings.enablemime = 1;
  settings.mimeinline = 1;
  settings.extpager = 0;
  settings.weedlevel = 0;
  use_fake_clock(0, 0);
  if (change_dir(dir.c_str()) != 0) return 1;
  mailbox.copyfile = stream_open(copy.c_str(), "rb");
  // The entry is filled in by hand, no mailbox being read here. Its header flags, content type and
  // encoding have to agree with the header written into the copy above, and its size is the whole
  // file because the copy holds just this message.
  MboxEntry* msg = mbox_append(nullptr);
  msg->msgno = msg->position = 1;
  msg->size = static_cast<FilePos>(fs::file_size(copy));
  msg->from = "Bench";
  msg->headers = HD_MIMEVER | HD_CTYPE | HD_CTE;
  msg->ctype = CT_TEXT_PLAIN;
  msg->encoding = TE_BASE64;

  double ours = 1e9;
  bool first_line_shown = false;
  for (int round = 0; round < kRounds; ++round) {
    headless_start(80, 25);
    screen_init();
    // The key is queued before the clock starts, so read_message finds it waiting and nobody has
    // to press one during the timing.
    headless_push_keys({RawKey{static_cast<std::uint16_t>('q'), 0}});
    sync();
    auto start = std::chrono::steady_clock::now();
    read_message(msg);
    ours = std::min(ours, seconds_since(start));
    // The screen is checked after the time is taken, which keeps the search out of the result, and
    // before headless_stop ends this round's screen.
    first_line_shown =
        headless_join(headless_text_rows()).find("line 0: the mail reader") != std::string::npos;
    headless_stop();
  }
  if (!first_line_shown) {
    std::fprintf(stderr, "the first screen did not show the decoded text\n");
    return 1;
  }
  // A ratio above 1 means the reader took longer than the tool; 2.00 is twice the time.
  std::printf("base64 text, %d MB: to the first screen %.3f s, base64 -d %.3f s, ratio %.2f\n",
              megabytes, ours, tool, ours / tool);
  for (const fs::path& p : {text, encoded, copy, decoded}) fs::remove(p);
  return 0;
}
