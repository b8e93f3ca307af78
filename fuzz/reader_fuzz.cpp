// The mailbox reader on arbitrary bytes. The first byte picks the transport
// mode and the MMDF rule, the second where the mailbox is cut in two: the
// first part is read fresh, the rest arrives as new mail and is read by a
// resume, unless it does not begin a message (then it is another program's
// change, and the copy stays as it was). Whatever the bytes, the working copy
// must hold every one of them as it stands, line ends too, in both modes, and
// the messages must tile it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

std::string g_mailbox;

void set_up_once() {
  static bool done = false;
  if (done) return;
  done = true;
  char templ[] = "/tmp/morva-reader-fuzz-XXXXXX";
  if (!mkdtemp(templ)) std::abort();
  fs::current_path(templ);
  g_mailbox = std::string(templ) + "/inbox";
  headless_start(80, 25);
  use_fake_clock(0, 1'700'000'000);  // error boxes pause without waiting
}

void append(const std::string& bytes) {
  std::ofstream out(g_mailbox, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void check(bool ok) {
  if (!ok) std::abort();
}

// The entries lie in file order and tile the copy from the first one's offset.
void check_tiling(FilePos copy_size) {
  int count = 0;
  FilePos next = -1;
  for (const MboxEntry* e = mailbox.head; e; e = e->next) {
    ++count;
    check(e->msgno == count && e->position == count);
    check(e->offset >= 0 && e->size > 0);
    check(next < 0 || e->offset == next);
    next = e->offset + e->size;
  }
  check(count == mailbox.msgcount);
  check(next < 0 || next == copy_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  set_up_once();
  bool internet = data[0] & 1;
  reset_settings();
  settings.SOH_ham = "From ";
  settings.SOH_UUCP = "From ";
  settings.locking = 0;
  settings.mmdf_ham = settings.mmdf_uucp = (data[0] >> 1) & 1;
  settings.transport = internet ? TRANSPORT_INTERNET : TRANSPORT_UUCP;
  apply_transport();
  reset_mailbox_state();
  bounded_copy(mailbox.notefile, sizeof mailbox.notefile, "notefile", g_mailbox.c_str());

  std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::size_t cut = bytes.size() * data[1] / 255;
  std::string first = bytes.substr(0, cut), rest = bytes.substr(cut);
  fs::remove(g_mailbox);
  append(first);
  check(read_mailbox(READ_FRESH) == READ_OK);
  append(rest);
  if (!rest.empty()) check(new_mail_check() == MAIL_NEW);
  int resumed = read_mailbox(READ_RESUME);
  check(resumed == READ_OK || (resumed == READ_CHANGED && !rest.empty()));
  check(mailbox.changed_elsewhere == (resumed == READ_CHANGED));

  std::string want = first;
  if (resumed == READ_OK) want += rest;
  std::fflush(nullptr);
  std::ifstream in(mailbox.copyname, std::ios::binary);
  std::string copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  check(copy == want);
  check_tiling(static_cast<FilePos>(copy.size()));
  check(!mailbox.copy_incomplete);
  return 0;
}
