// The texts of the index screen: the header lookup in the working copy, the
// sender column, the index line layouts and the title.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "dates/dates.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/system.h"

using namespace morva;

namespace {

// A test directory with a working copy made from a text, opened the way the
// reader keeps it (update mode, binary, as in UUCP mode).
class WorkingCopyTest : public ::testing::Test {
 protected:
  // The settings, the mailbox and the console state are program-wide, so each test starts from a
  // reset and leaves one behind. A layout, screen width or full name set in one test would
  // otherwise change the lines the next one expects.
  void SetUp() override { reset_program_state(); }
  void TearDown() override { reset_program_state(); }
  // Writes the text to the file "copy" in the scratch directory and hands back the stream still
  // open, so the caller decides when to close it. Binary mode keeps line ends as they are, which
  // lets an offset found in the string serve as a position in the file. The name is fixed and
  // "w+b" empties an existing file, so a second call in the same test would overwrite the first
  // copy.
  Stream* copy_of(const std::string& text) {
    std::string path = (dir_ / "copy").string();
    Stream* s = stream_open(path.c_str(), "w+b");
    EXPECT_NE(s, nullptr);
    stream_write(s, text.data(), text.size());
    stream_flush(s);
    return s;
  }
  // Must stay declared before dir_: members are initialised in the order of declaration, and dir_
  // is a reference obtained from this object.
  ScratchDir scratch_{"morva-core-index"};
  const std::filesystem::path& dir_ = scratch_.path();
};

// The first message has a Cc: folded over two lines and a body line that looks like a To: header.
// The second message, starting at offset 159, has no To: at all, so a lookup that strays out of
// its own header block gives a wrong answer that the tests can see.
const std::string two_messages =
    "From ann Mon Dec 25 14:05:00 2000\n"
    "To: Bob Smith <bob@example.org>, carl@example.org\n"
    "Subject: first\n"
    "Cc: dora@example.org,\n"
    "  \t eve@example.org\n"
    "\n"
    "To: not a header\n"
    "From bob Mon Dec 25 15:00:00 2000\n"
    "Subject: second\n"
    "\n"
    "body\n";

TEST_F(WorkingCopyTest, ReadHeaderFindsValuesInTheHeaderBlockOnly) {
  Stream* s = copy_of(two_messages);
  char out[256];
  EXPECT_EQ(read_header(HK_TO, s, 0, out, sizeof out, false), 0);
  EXPECT_STREQ(out, "Bob Smith <bob@example.org>, carl@example.org");
  // The value runs over a line end followed by blanks and a tab; all of that comes out as a single
  // blank between the two addresses.
  EXPECT_EQ(read_header(HK_CC, s, 0, out, sizeof out, true), 0);
  EXPECT_STREQ(out, "dora@example.org, eve@example.org");
  // The second message has no To: the body line of the first does not count,
  // and the search ends at the empty line.
  FilePos second = static_cast<FilePos>(two_messages.find("From bob"));
  EXPECT_EQ(read_header(HK_TO, s, second, out, sizeof out, false), 1);
  EXPECT_EQ(read_header(HK_SUBJECT, s, second, out, sizeof out, false), 0);
  EXPECT_STREQ(out, "second");
  // A negative position is answered with -1, distinct from the 1 for a header that was not found.
  EXPECT_EQ(read_header(HK_TO, s, -5, out, sizeof out, false), -1);
  stream_close(s);
}

TEST_F(WorkingCopyTest, ReadHeaderJoinsAnOverLongLineAndStopsAtTheNextHeader) {
  // The output buffer of 512 bytes holds all 300 characters, so a shortened result could only come
  // from the reading. The two blanks after the value must be dropped, and the X-Other line must
  // not be joined on.
  std::string long_value(300, 'x');
  Stream* s = copy_of("From a\nSubject: " + long_value + "  \nX-Other: y\n\n");
  char out[512];
  EXPECT_EQ(read_header(HK_SUBJECT, s, 0, out, sizeof out, true), 0);
  EXPECT_EQ(std::string(out), long_value);
  stream_close(s);
}

TEST_F(WorkingCopyTest, ReadHeaderAtTheEndOfTheFileWithoutAnEmptyLine) {
  Stream* s = copy_of("From a\nSubject: last\n");
  char out[64];
  // With no empty line to stop at, the search has to end at the end of the file and still report
  // 1. The Subject lookup then shows that the last line of the file is read in full.
  EXPECT_EQ(read_header(HK_TO, s, 0, out, sizeof out, false), 1);
  EXPECT_EQ(read_header(HK_SUBJECT, s, 0, out, sizeof out, true), 0);
  EXPECT_STREQ(out, "last");
  stream_close(s);
}

// Builds an entry outside the mailbox's list. A null subject leaves HD_SUBJECT unset, as for a
// message without that header; from must not be null, because it is assigned to a string. The
// offset and zone keep their defaults unless the test sets them.
MboxEntry entry(int position, std::uint8_t status, const char* from, const char* subject,
                FilePos size, std::int64_t date) {
  MboxEntry e;
  e.position = position;
  e.status = status;
  e.from = from;
  if (subject) {
    e.subject = subject;
    e.headers = HD_SUBJECT;
  }
  e.size = size;
  e.date = date;
  return e;
}

// 25 Dec 2000 13:05 UTC; shown with the sender's zone.
constexpr std::int64_t christmas = 977749500;

struct LineCase {
  const char* what;
  int subjectsize;
  MboxEntry e;
  const char* line;
};

TEST_F(WorkingCopyTest, IndexLineLayouts) {
  const std::string subject40 = "A subject of exactly forty characters...";
  // The zone is in minutes east of UTC: 60 turns 13:05 UTC into the 14:05 of the first case, while
  // the cases that skip this helper show 13:05.
  auto dated = [](MboxEntry e, int zone) {
    e.zone = zone;
    return e;
  };
  // At 80 columns layout 0 spends 50 before the subject: 7 for flags, position and mark, 23 for
  // the name and its blank, 13 for the date and its blank, 7 for the size and its blank. That
  // leaves 30 for the subject. A position beyond three digits takes its extra columns from the
  // name, so the later columns stay in place; in layout 2, which has no name, the subject pays. A
  // size beyond six digits also shortens the subject, to 28 characters for eight digits.
  const LineCase cases[] = {
      {"unread, all columns", 0,
       dated(entry(7, 0, "\"Ann Lee\" <ann@x.org>", "Hello there", 1234, christmas), 60),
       "  N  7 Ann Lee                25 Dec 14:05   1234 Hello there"},
      {"read, deleted, MIME and tagged", 0,
       entry(12, ST_READ | ST_DELETED | ST_MIME | ST_TAGGED, "ann@x.org", "Re: x", 99, christmas),
       "MD  12+ann@x.org              25 Dec 13:05     99 Re: x"},
      {"no Date header", 0, entry(1, ST_READ, "ann@x.org", "s", 10, DATE_NONE),
       "     1 ann@x.org                               10 s"},
      {"unreadable Date", 0, entry(1, ST_READ, "ann@x.org", "s", 10, DATE_INVALID),
       "     1 ann@x.org              <invalid>        10 s"},
      {"no From", 0, entry(2, ST_READ, "", nullptr, 10, DATE_NONE),
       "     2 Somebody                                10 "},
      {"long name cut, subject cut to 30", 0,
       entry(3, ST_READ, "Bartholomew Fitzgerald-Huntington <b@x>", subject40.c_str(), 5,
             DATE_NONE),
       "     3 Bartholomew Fitzgerald                   5 A subject of exactly forty cha"},
      {"seven-digit size takes a subject character", 0,
       entry(3, ST_READ, "b@x", subject40.c_str(), 1500000, DATE_NONE),
       "     3 b@x                                 1500000 A subject of exactly forty ch"},
      {"eight-digit size takes two", 0,
       entry(3, ST_READ, "b@x", subject40.c_str(), 12345678, DATE_NONE),
       "     3 b@x                                 12345678 A subject of exactly forty c"},
      {"four-digit position narrows the name", 0,
       entry(1000, ST_READ, "Bartholomew Fitzgerald-Huntington <b@x>", "s", 5, DATE_NONE),
       "   1000 Bartholomew Fitzgeral                   5 s"},
      {"five-digit position narrows it again", 0,
       entry(10000, ST_READ, "Bartholomew Fitzgerald-Huntington <b@x>", "s", 5, DATE_NONE),
       "   10000 Bartholomew Fitzgera                   5 s"},
      {"six-digit position narrows it once more", 0,
       entry(100000, 0, "Bartholomew Fitzgerald-Huntington <b@x>", "s", 5, DATE_NONE),
       "  N100000 Bartholomew Fitzger                   5 s"},
      {"seven digits, tagged", 1,
       entry(1234567, ST_READ | ST_TAGGED, "ann@x.org", (subject40 + subject40).c_str(), 5,
             DATE_NONE),
       "   1234567+ann@x.org          A subject of exactly forty characters...A subject "},
      {"control characters in the fields are blanks", 1,
       entry(8, ST_READ, "Ann\tLee <a@x>", "Tab\there\x01\x1b[31m\x7f", 5, DATE_NONE),
       "     8 Ann Lee                Tab here  [31m "},
      {"layout 1: name and long subject", 1,
       entry(4, ST_READ, "ann@x.org", (subject40 + subject40).c_str(), 5, christmas),
       "     4 ann@x.org              A subject of exactly forty characters...A subject "},
      {"layout 2: subject only", 2,
       entry(5, 0, "ann@x.org", (subject40 + subject40).c_str(), 5, christmas),
       "  N  5 A subject of exactly forty characters...A subject of exactly forty charac"},
      {"layout 2 with four digits", 2,
       entry(1234, 0, "ann@x.org", (subject40 + subject40).c_str(), 5, christmas),
       "  N1234 A subject of exactly forty characters...A subject of exactly forty chara"},
  };
  for (const LineCase& c : cases) {
    settings.subjectsize = c.subjectsize;
    std::string line = index_line_text(c.e);
    EXPECT_EQ(line, c.line) << c.what;
    // Bytes equal screen columns here because the texts are plain ASCII.
    EXPECT_LE(line.size(), 80u) << c.what;
  }
}

// A screen wider than 80 columns gives its extra columns to the subject, in
// every layout; at 80 the layouts stay as above.
TEST_F(WorkingCopyTest, WiderScreensGiveTheSubjectTheExtraColumns) {
  std::string subject;
  // Each round adds ten characters, so the subject ends at exactly 200, and the digits make a cut
  // at the wrong place visible.
  for (int i = 0; subject.size() < 200; ++i) subject += std::to_string(i % 10) + "-subject ";
  const std::string sender = "ann@x.org              ";  // the name column and its blank
  struct WideCase {
    const char* what;
    int subjectsize;
    int columns;
    FilePos size;
    std::string prefix;  // the line before the subject
    std::size_t subject_columns;
  };
  // The subject's width is the screen's less the prefix: 81 - 50 = 31 in layout 0, 200 - 30 = 170
  // in layout 1 and 200 - 7 = 193 in layout 2. At 255 there is room for 248, more than the
  // subject's 200, and the line is not padded.
  const WideCase cases[] = {
      {"layout 0 at 81", 0, 81, 5, "     3 " + sender + std::string(13, ' ') + "     5 ", 31},
      {"layout 0 at 120", 0, 120, 5, "     3 " + sender + std::string(13, ' ') + "     5 ", 70},
      {"layout 0, seven-digit size", 0, 120, 1500000,
       "     3 " + sender + std::string(13, ' ') + "1500000 ", 69},
      {"layout 1 at 200", 1, 200, 5, "     3 " + sender, 170},
      {"layout 2 at 200", 2, 200, 5, "     3 ", 193},
      {"layout 2 at 255", 2, 255, 5, "     3 ", 200},  // the whole subject fits
  };
  for (const WideCase& c : cases) {
    settings.subjectsize = c.subjectsize;
    // The column count is held in eight bits, so 255 is the widest screen a case can ask for.
    console_state.screen.columns = static_cast<std::uint8_t>(c.columns);
    std::string line =
        index_line_text(entry(3, ST_READ, "ann@x.org", subject.c_str(), c.size, DATE_NONE));
    EXPECT_EQ(line, c.prefix + subject.substr(0, c.subject_columns)) << c.what;
    EXPECT_LE(line.size(), static_cast<std::size_t>(c.columns)) << c.what;
  }
}

TEST_F(WorkingCopyTest, UsersOwnMessagesShowTheFirstRecipient) {
  settings.fullname = "Ann Lee";
  // The recipient is not kept in the entry: sender_text looks up To: in this working copy, at the
  // entry's offset. The first entry keeps its default offset and so reads the first message.
  mailbox.copyfile = copy_of(two_messages);
  MboxEntry mine = entry(1, ST_READ, "Ann Lee <ann@x.org>", "first", 10, DATE_NONE);
  EXPECT_EQ(sender_text(mine), "To: Bob Smith");
  // Without a To: header the sender stays.
  mine.offset = static_cast<FilePos>(two_messages.find("From bob"));
  EXPECT_EQ(sender_text(mine), "Ann Lee");
  // Only an exact match of the full name counts.
  MboxEntry other = entry(1, ST_READ, "Ann Leeds <al@x.org>", "first", 10, DATE_NONE);
  // This entry points at the message that does have a To:, so a comparison by prefix would show
  // "To: Bob Smith" here.
  EXPECT_EQ(sender_text(other), "Ann Leeds");
  settings.fullname = "";
  // A From without a name part shows the bare address, without its angle brackets.
  MboxEntry nameless = entry(1, ST_READ, "<ann@x.org>", "x", 1, DATE_NONE);
  EXPECT_EQ(sender_text(nameless), "ann@x.org");
}

struct TitleCase {
  const char* folder;
  int msgcount;
  int changecount;
  int transport;
  const char* title;
};

TEST_F(WorkingCopyTest, TitleNamesTheMailboxAndItsState) {
  // The plural starts at two messages, so 0 and 1 both read "message", and any nonzero change
  // count adds "- changed". The long folder name appears with its first 29 characters, 30 with the
  // equals sign.
  const TitleCase cases[] = {
      {"", 3, 0, TRANSPORT_INTERNET, " Mailbox alice, 3 messages Morva 0.2.1-L System: Internet"},
      {"", 1, 0, TRANSPORT_INTERNET, " Mailbox alice, 1 message Morva 0.2.1-L System: Internet"},
      {"", 0, 0, TRANSPORT_UUCP, " Mailbox alice, 0 message Morva 0.2.1-L System: UUCP"},
      {"", 5, 2, TRANSPORT_INTERNET,
       " Mailbox alice, 5 messages - changed Morva 0.2.1-L System: Internet"},
      {"friends", 2, 0, TRANSPORT_UUCP, " Folder =friends, 2 messages Morva 0.2.1-L System: UUCP"},
      {"a-folder-name-of-more-than-thirty-characters", 2, 0, TRANSPORT_UUCP,
       " Folder =a-folder-name-of-more-than-th, 2 messages Morva 0.2.1-L System: UUCP"},
  };
  std::snprintf(mailbox.notename, sizeof mailbox.notename, "%s", "alice");
  for (const TitleCase& c : cases) {
    std::snprintf(mailbox.foldername, sizeof mailbox.foldername, "%s", c.folder);
    mailbox.msgcount = c.msgcount;
    mailbox.changecount = c.changecount;
    settings.transport = c.transport;
    EXPECT_EQ(title_text(), c.title);
  }
  // No entries were appended in this test, so the counts are put back to match the empty list
  // before TearDown resets the program state.
  mailbox.msgcount = 0;
  mailbox.changecount = 0;
}

}  // namespace
