// Folder names from addresses and from a message's sender.
#include <gtest/gtest.h>

#include <string>

#include "address/address.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"

namespace morva {
namespace {

// Gives the name as a string. size may be less than the 64 bytes of the buffer, to force a cut,
// but not more. Each call also checks that the returned count is the length of the text written,
// without its terminator.
std::string folder_name(std::string_view list, std::size_t size = 64) {
  char out[64];
  int n = folder_name_from_address(out, size, list);
  EXPECT_EQ(n, static_cast<int>(std::string(out).size())) << list;
  return out;
}

// Up to eight characters are kept, then a dot and at most three more. In "john.smith" the dot
// follows four characters, so "smi" remains as extension; in "abcdefghi.jk" nine stand before it,
// so the name ends at eight without one. A plus, colon or slash ends the name, an exclamation mark
// does not. An element without an address is passed over for the next.
TEST(FolderName, LocalPartCutToADosName) {
  struct Case {
    const char* list;
    const char* name;
  } cases[] = {
      {"john.smith@example.com", "john.smi"},
      {"averylongname@example.com", "averylon"},
      {"Joe Bloggs <joe@example.com>", "joe"},
      {"abcdefgh.ijkl@x", "abcdefgh.ijk"},  // dot after 8 characters: 8.3
      {"abcdefghi.jk@x", "abcdefgh"},       // dot after 9: no extension
      {"a.b.c@x", "a.b"},                   // cut at the second dot
      {"ab.c.d@x", "ab.c"},
      {"first.l@x", "first.l"},
      {"eightchr", "eightchr"},
      {"user+tag@example.com", "user"},
      {"bang!path", "bang!pat"},
      {"host:user", "host"},
      {"dir/../../etc@x", "dir"},
      {"\"Lee, Ann\" <ann@x.org>", "ann"},
      {"(no address), bob@example.com", "bob"},
      {"(no address)", ""},
      {"", ""},
      {"@host.example", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_name(c.list), c.name) << c.list;
}

// The size counts the terminator: 5 leaves four characters, and 7 cuts "john.smi" further to
// "john.s".
TEST(FolderName, BufferSizeBoundsTheName) {
  EXPECT_EQ(folder_name("averylongname@x", 5), "aver");
  EXPECT_EQ(folder_name("john.smith@x", 7), "john.s");
  EXPECT_EQ(folder_name("x@y", 1), "");
}

// A working copy holding the given messages, one entry per message.
class SenderFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    dir_.enter();
  }
  void TearDown() override {
    // A test may leave its stream open, as StopsAtTheMessageEnd does; it is closed here, before
    // dir_ goes and removes the file.
    if (mailbox.copyfile) stream_close(mailbox.copyfile);
    mailbox.copyfile = nullptr;
    reset_program_state();
  }

  MboxEntry entry_for(const std::string& message) {
    std::string text = "From someone Thu Dec 24 10:00:00 2026\n" + message;
    // A second message with its own sender follows, outside e.size. For "Subject: no sender\n" the
    // size is 38 + 19 = 57; a search running past that would find x@y.
    put_file(dir_.path() / "copy", text + "From next Thu Dec 24 10:00:00 2026\nFrom: x@y\n\n");
    mailbox.copyfile = stream_open("copy", "rb");
    MboxEntry e;
    e.offset = 0;
    e.size = static_cast<FilePos>(text.size());
    return e;
  }

  static std::string name_of(const MboxEntry& e) {
    char out[64];
    sender_folder_name(out, sizeof out, e);
    return out;
  }

  ScratchDir dir_{"morva-sender-folder"};
};

TEST_F(SenderFolderTest, ReplyToWinsOverFromWhereverItStands) {
  struct Case {
    const char* headers;
    const char* name;
  } cases[] = {
      {"From: Ann Lee <ann.lee@x.org>\nSubject: hi\n\nbody\n", "ann.lee"},
      {"From: ann@x.org\nReply-To: List <list@x.org>\n\n", "list"},
      {"Reply-To: list@x.org\nFrom: ann@x.org\n\n", "list"},
      {"FROM: ann@x.org\nfrom: bob@x.org\n\n", "ann"},
      {"Subject: none\n\nFrom: ann@x.org\n", ""},  // a From: in the body is no header
      {"Subject: none\n\n", ""},
      {"From: ann@x.org\nReply-To:\n\n", "ann"},  // an empty Reply-To keeps the From
      {"From: (nobody)\nFrom: bob@x.org\n\n", "bob"},
  };
  for (const Case& c : cases) {
    MboxEntry e = entry_for(c.headers);
    EXPECT_EQ(name_of(e), c.name) << c.headers;
    // The next entry_for overwrites the pointer, so the stream is closed first; the null keeps
    // TearDown from closing it again.
    stream_close(mailbox.copyfile);
    mailbox.copyfile = nullptr;
  }
}

TEST_F(SenderFolderTest, StopsAtTheMessageEnd) {
  // A message of headers only: the next message's From: is not its sender.
  MboxEntry e = entry_for("Subject: no sender\n");
  EXPECT_EQ(name_of(e), "");
}

TEST_F(SenderFolderTest, NoWorkingCopyGivesNoName) {
  MboxEntry e;
  EXPECT_EQ(name_of(e), "");
}

}  // namespace
}  // namespace morva
