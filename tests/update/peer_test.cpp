// A mailbox written back in UUCP mode (bare line feeds) must read the same in
// other mail programs: the same messages in file order, the deleted ones gone,
// bodies unchanged, read ones read and unread ones unread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/box_capture.h"
#include "common/command_output.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "support/support.h"
#include "update/mailbox_setup.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

bool program_present(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The lines a command printed; fails the test when it did not end with 0.
Lines run_lines(const std::string& command) {
  std::string out;
  int status = command_output(command, out);
  if (status == -1) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  EXPECT_EQ(status, 0) << command;
  Lines lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One line per message as Python's mailbox module reads it: whether its flags
// hold R, its subject, and its body in hexadecimal.
constexpr char kPythonLister[] = R"(import mailbox, sys
for m in mailbox.mbox(sys.argv[1], create=False):
    body = m.get_payload(decode=True) or b""
    print("read" if "R" in m.get_flags() else "unread", m["subject"], body.hex(), sep="|")
)";

struct Expected {
  const char* subject;
  bool read;
};

// The status fixture after the changes below: message 4 deleted, 1 and 2 read
// now, 3 unread now, 5 and 6 as the file had them.
const Expected kAfterUpdate[] = {
    {"no status, read now", true},           {"old, read now", true},
    {"read in the file, unread now", false}, {"read in the file, left alone", true},
    {"unread, left alone", false},
};

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    scratch_.enter();
    box_ = dir_ / "alice";
    start_box_capture();
    use_transport(TRANSPORT_UUCP);
    fs::copy_file(fs::path(MORVA_FIXTURES) / "update_status.mbox", dir_ / "original");
    fs::copy_file(dir_ / "original", box_);
    bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box_.c_str());
    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    for (MboxEntry* e = mailbox.head; e; e = e->next) {
      if (e->msgno == 1 || e->msgno == 2) set_status(e, ST_READ);
      if (e->msgno == 3) clear_status(e, ST_READ);
      if (e->msgno == 4) set_status(e, ST_DELETED);
    }
    ASSERT_EQ(update_mailbox(true), 1);
  }
  void TearDown() override {
    reset_transport();
    stop_box_capture();
    reset_program_state();
  }

  ScratchDir scratch_{"morva-peer"};
  const fs::path& dir_ = scratch_.path();
  fs::path box_;
};

TEST_F(PeerTest, PythonMailboxReadsTheSameMessages) {
  if (!program_present("python3")) GTEST_SKIP() << "python3 is not installed";
  put_file(dir_ / "list.py", kPythonLister);
  Lines before =
      run_lines("python3 " + (dir_ / "list.py").string() + " " + (dir_ / "original").string());
  Lines after = run_lines("python3 " + (dir_ / "list.py").string() + " " + box_.string());
  ASSERT_EQ(before.size(), 6u);
  ASSERT_EQ(after.size(), std::size(kAfterUpdate));
  // The bodies of the kept messages, byte for byte as Python found them before.
  const int kept[] = {0, 1, 2, 4, 5};
  for (std::size_t i = 0; i < after.size(); ++i) {
    const Expected& e = kAfterUpdate[i];
    std::string body_before = before[kept[i]].substr(before[kept[i]].rfind('|'));
    EXPECT_EQ(after[i], std::string(e.read ? "read" : "unread") + "|" + e.subject + body_before);
  }
}

TEST_F(PeerTest, SNailListsTheSameMessagesWithTheirStates) {
  if (!program_present("s-nail")) GTEST_SKIP() << "s-nail is not installed";
  // -:/ no start-up files; -N -R -H a read-only header listing, one line each.
  Lines listing =
      run_lines("s-nail -:/ -N -R -S 'headline=%a|%s' -H -f " + box_.string() + " </dev/null");
  ASSERT_EQ(listing.size(), std::size(kAfterUpdate));
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const Expected& e = kAfterUpdate[i];
    std::string& line = listing[i];
    std::size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    std::string state = line.substr(0, bar);
    std::string subject = line.substr(line.find_first_not_of(' ', bar + 1));
    EXPECT_EQ(subject, e.subject);
    // R read, O read earlier; N new, U unread earlier.
    if (e.read) {
      EXPECT_TRUE(state == "R" || state == "O") << line;
    } else {
      EXPECT_TRUE(state == "N" || state == "U") << line;
    }
  }
}

}  // namespace
