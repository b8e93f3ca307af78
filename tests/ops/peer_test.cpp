// A folder filled by saving must read the same in other mail programs: the
// same messages in the order saved, with the same subjects and bodies as in
// the mailbox they came from.
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/command_output.h"
#include "ops/ops.h"
#include "ops_fixture.h"

namespace {

using Lines = std::vector<std::string>;

bool program_present(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string run(const std::string& command) {
  std::string out;
  EXPECT_EQ(command_output(command, out), 0) << command;
  return out;
}

// One line per message: its subject and its body in hexadecimal.
constexpr char kPythonLister[] = R"(import mailbox, sys
for m in mailbox.mbox(sys.argv[1], create=False):
    print(m["subject"], (m.get_payload(decode=True) or b"").hex(), sep="|")
)";

// Bodies of a message file as s-nail prints the messages: the text after the
// blank line that ends each printed header.
Lines snail_bodies(const std::string& file, int count) {
  std::string script;
  for (int i = 1; i <= count; ++i) script += "print " + std::to_string(i) + "\n";
  std::string out = run("printf '" + script + "' | s-nail -:/ -N -R -f " + file + " 2>/dev/null");
  Lines bodies;
  const std::string marker = "[-- Message ";
  std::size_t at = out.find(marker);
  while (at != std::string::npos) {
    std::size_t next = out.find(marker, at + 1);
    std::string message = out.substr(at, next == std::string::npos ? next : next - at);
    bodies.push_back(message.substr(message.find("\n\n") + 2));
    at = next;
  }
  return bodies;
}

// Messages as a delivery agent leaves them, an empty line after each (other
// readers take a separator only after one): a body line that was quoted
// because it began with "From ", and a body of several paragraphs.
const std::string kPeerMailbox = kBobMessage +
                                 "From carol@example.net Tue Jan  7 10:00:00 2025\n"
                                 "From: Carol <Carol.Jones@example.net>\n"
                                 "Subject: two\n"
                                 "Status: O\n"
                                 "\n"
                                 "body two\n"
                                 "second line\n"
                                 "\n"
                                 "From dave@example.com Wed Jan  8 10:00:00 2025\n"
                                 "From: dave@example.com\n"
                                 "Subject: three\n"
                                 "\n"
                                 ">From the start, a quoted line\n"
                                 "\n"
                                 "last paragraph\n"
                                 "\n"
                                 "From eve@example.org Thu Jan  9 10:00:00 2025\n"
                                 "From: eve@example.org\n"
                                 "Subject: four\n"
                                 "\n"
                                 "\n";

class PeerTest : public OpsTest {
 protected:
  void SetUp() override {
    start_with_mailbox(TRANSPORT_UUCP, kPeerMailbox);
    for (MboxEntry* e = mailbox.head; e; e = e->next) tag_message(e);
    keys("\x15=work\r");
    char result[132];
    ASSERT_EQ(save_messages(result, sizeof result, true), 4);
    folder_ = (mail_ / "alice" / "work").string();
    original_ = (mail_ / "alice.box").string();
  }

  std::string folder_, original_;
};

TEST_F(PeerTest, PythonMailboxReadsTheSameMessagesAndBodies) {
  if (!program_present("python3")) GTEST_SKIP() << "python3 is not installed";
  put_file(dir_ / "list.py", kPythonLister);
  std::string lister = "python3 " + (dir_ / "list.py").string() + " ";
  std::string before = run(lister + original_);
  std::string after = run(lister + folder_);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 4);
  EXPECT_EQ(after, before);
}

TEST_F(PeerTest, SNailReadsTheSameMessagesAndBodies) {
  if (!program_present("s-nail")) GTEST_SKIP() << "s-nail is not installed";
  std::string list = " -:/ -N -R -S 'headline=%s' -H -f ";
  std::string before = run("s-nail" + list + original_ + " </dev/null");
  std::string after = run("s-nail" + list + folder_ + " </dev/null");
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 4);
  EXPECT_EQ(after, before);
  Lines bodies = snail_bodies(folder_, 4);
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies, snail_bodies(original_, 4));
  EXPECT_EQ(bodies[1], "body two\nsecond line\n\n");
}

}  // namespace
