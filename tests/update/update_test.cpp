/*
 * Checks the write-back of a mailbox byte by byte against real files, and the sorting of its
 * message list in memory. For the write-back, a test puts a mailbox in a scratch directory and
 * reads it, which also makes a working copy; it then marks messages read or deleted, calls
 * update_mailbox and compares the file, the return value (1 written, 0 not), the boxes shown and
 * the recorded exit code. The mailbox, settings, injected faults and captured boxes are
 * program-wide, so tests that loop over several reads reset what the last round left. The sorting
 * tests build their list by hand and check its order and links.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/box_capture.h"
#include "common/command_output.h"
#include "common/crlf.h"
#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "support/support.h"
#include "update/mailbox_setup.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

std::string fixture(const std::string& name) { return slurp(fs::path(MORVA_FIXTURES) / name); }

// The text in the line form of a transport mode: CR LF in Internet mode.
std::string in_mode(const std::string& text, int mode) {
  return mode == TRANSPORT_UUCP ? text : crlf(text);
}

// -1 means that no exit was asked for, which keeps it apart from the code 1 of a failed
// write-back.
int g_exit_code = -1;
// Returns to its caller instead of ending the process, so a test can still look at the files and
// boxes after the program wanted to end.
void record_exit(int code) { g_exit_code = code; }

// A mailbox in mail/ under a fresh directory that is also the current one, so
// that the working copy lands there too.
class UpdateTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    reset_program_state();
    scratch_.enter();
    // The mailbox gets a directory below the current one, so that strays() sees what is made
    // beside the mailbox and copies_left() what is made in the current directory, without mixing
    // the two.
    fs::create_directory(dir_ / "mail");
    box_ = dir_ / "mail" / "alice";
    start_box_capture();
    use_transport(GetParam());
    g_exit_code = -1;
    platform_hooks().exit = record_exit;
  }
  void TearDown() override {
    reset_program_state();
    reset_transport();
    stop_box_capture();
  }

  int mode() const { return GetParam(); }

  // Puts the fixture (in the mode's line form) in place and reads it.
  std::string open_mailbox(const std::string& name, const std::string& before = "") {
    // The text in front is joined before the conversion, so it gets the same line ends as the
    // fixture. The result is returned as the exact bytes a test expects when nothing may change.
    std::string text = in_mode(before + fixture(name), mode());
    put_file(box_, text);
    bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box_.c_str());
    // These are EXPECT and not ASSERT because a fatal assertion returns without a value, which a
    // function returning a string cannot do.
    EXPECT_EQ(read_mailbox(READ_FRESH), READ_OK);
    EXPECT_NE(mailbox.copyfile, nullptr);
    // Kept as a full path so that a test can still ask for the file after update_mailbox has let
    // go of the copy.
    working_copy_ = dir_ / mailbox.copyname;
    return text;
  }

  static MboxEntry* message(int msgno) {
    // Searches by msgno, the number in file order, and not by place in the list, so the same
    // message is found after a sort.
    for (MboxEntry* e = mailbox.head; e; e = e->next)
      if (e->msgno == msgno) return e;
    ADD_FAILURE() << "no message " << msgno;
    return nullptr;
  }

  // The changes the status fixture's expected result is made of.
  static void change_status_fixture() {
    // Messages 5 and 6 stay untouched, so the expected file covers messages that change, one that
    // goes and ones that pass through.
    set_status(message(1), ST_READ);
    set_status(message(2), ST_READ);
    clear_status(message(3), ST_READ);
    set_status(message(4), ST_DELETED);
  }

  // Names in the mail directory other than the mailbox: temporary and lock
  // files that must not be left behind.
  Lines strays() const {
    Lines names;
    for (const auto& e : fs::directory_iterator(dir_ / "mail"))
      if (e.path() != box_) names.push_back(e.path().filename().string());
    return names;
  }

  // Files in the current directory (where the working copy and the complete
  // new contents of an in-place write-back are made) with temporary names.
  int copies_left() const {
    int n = 0;
    // rfind with position 0 can match at the very start of the name and nowhere else, so this is a
    // prefix test; the bool adds 0 or 1.
    for (const auto& e : fs::directory_iterator(dir_))
      n += e.path().filename().string().rfind("MORVA", 0) == 0;
    return n;
  }

  // Has to be declared before dir_: members are initialised in the order of declaration, and dir_
  // is a reference taken from this object.
  ScratchDir scratch_{"morva-update"};
  const fs::path& dir_ = scratch_.path();
  fs::path box_;
  fs::path working_copy_;
};

// Runs each TEST_P of this class twice, once per transport mode. The returned word becomes the end
// of the test name, where googletest does not accept arbitrary characters.
INSTANTIATE_TEST_SUITE_P(BothModes, UpdateTest,
                         ::testing::Values(TRANSPORT_UUCP, TRANSPORT_INTERNET),
                         [](const auto& mode) {
                           return mode.param == TRANSPORT_UUCP ? "Uucp" : "Internet";
                         });

// ------------------------------------------------------------ nothing written

TEST_P(UpdateTest, NothingChangedLeavesTheMailboxAndDropsTheWorkingCopy) {
  std::string before = open_mailbox("update_status.mbox");
  ASSERT_TRUE(fs::exists(working_copy_));
  // Asking for an update is not enough: with no status changed the result is 0 and the file is not
  // written, but the working copy is removed all the same.
  EXPECT_EQ(update_mailbox(true), 0);
  EXPECT_EQ(slurp(box_), before);
  EXPECT_FALSE(fs::exists(working_copy_));
  EXPECT_EQ(mailbox.copyfile, nullptr);
  EXPECT_TRUE(strays().empty());
  EXPECT_TRUE(seen_boxes().empty());
}

TEST_P(UpdateTest, LeavingWithoutUpdateKeepsTheMailboxAsItWas) {
  std::string before = open_mailbox("update_status.mbox");
  change_status_fixture();
  // With false the changed statuses are dropped without a question or a box, and the working copy
  // goes too.
  EXPECT_EQ(update_mailbox(false), 0);
  EXPECT_EQ(slurp(box_), before);
  EXPECT_FALSE(fs::exists(working_copy_));
  EXPECT_TRUE(strays().empty());
}

TEST_P(UpdateTest, WithoutAWorkingCopyThereIsNothingToDo) {
  put_file(box_, "unchanged");
  bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box_.c_str());
  // Pretends that a change is pending although nothing was read. The missing working copy has to
  // decide, not the counter.
  mailbox.changecount = 1;
  EXPECT_EQ(update_mailbox(true), 0);
  EXPECT_EQ(slurp(box_), "unchanged");
  EXPECT_TRUE(seen_boxes().empty());
}

// ------------------------------------------------------------ what is written

TEST_P(UpdateTest, ReadStatesAndDeletionsAreWrittenBack) {
  open_mailbox("update_status.mbox");
  change_status_fixture();
  EXPECT_EQ(update_mailbox(true), 1);
  // Shown while the mailbox is written, not only once it is done.
  bool shown = false;
  // Looks through all the screens presented during the run, since the last one need not show the
  // message any more.
  for (const ScreenShot& shot : headless_presented())
    for (const std::string& row : text_rows(shot))
      shown |= row.find("Updating Mailbox... ") != std::string::npos;
  EXPECT_TRUE(shown);
  EXPECT_EQ(slurp(box_), in_mode(fixture("update_status.expected"), mode()));
  EXPECT_FALSE(fs::exists(working_copy_));
  EXPECT_EQ(mailbox.copyfile, nullptr);
  // The list is emptied by the write-back, so entries fetched with message() before the call must
  // not be used after it.
  EXPECT_EQ(mailbox.msgcount, 0);
  EXPECT_TRUE(strays().empty());  // no lock and no new-file name left
  EXPECT_TRUE(seen_boxes().empty());
  EXPECT_EQ(g_exit_code, -1);
}

TEST_P(UpdateTest, HeadersWithoutAnEmptyLineGetTheStatusLineAtTheirEnd) {
  open_mailbox("update_noblank.mbox");
  ASSERT_EQ(mailbox.msgcount, 3);
  // All three messages get a changed status, so each of the headers in this fixture needs its
  // Status line put in although no empty line marks the place.
  for (int n = 1; n <= 3; ++n) set_status(message(n), ST_READ);
  EXPECT_EQ(update_mailbox(true), 1);
  EXPECT_EQ(slurp(box_), in_mode(fixture("update_noblank.expected"), mode()));
}

TEST_P(UpdateTest, MessagesAreWrittenInFileOrderWhateverTheIndexOrder) {
  open_mailbox("update_status.mbox");
  settings.sortby = SORT_BY_DATE;
  settings.sortdirection = 1;
  sort_mbox(SORT_USER_ORDER);
  // Makes sure that the list really runs against the file order; if message 6 were not in front,
  // the comparison below would prove nothing about the order of writing.
  ASSERT_EQ(mailbox.head->msgno, 6);
  change_status_fixture();
  EXPECT_EQ(update_mailbox(true), 1);
  EXPECT_EQ(slurp(box_), in_mode(fixture("update_status.expected"), mode()));
}

TEST_P(UpdateTest, MailThatArrivedWhileOpenIsWrittenBackToo) {
  open_mailbox("update_status.mbox");
  change_status_fixture();
  std::string late = in_mode(
      "\nFrom gina@example.org Sun Jan  7 10:00:00 2024\nFrom: Gina <gina@example.org>\n"
      "Subject: arrived late\n\nBody seven.\n",
      mode());
  // Appending leaves the bytes that were read where they were, in the same file. Such growth is
  // accepted and carried over behind the updated messages, unlike the changes in
  // AMailboxChangedByAnotherProgramIsNeverWrittenOver.
  append_file(box_, late);
  EXPECT_EQ(update_mailbox(true), 1);
  EXPECT_EQ(slurp(box_), in_mode(fixture("update_status.expected"), mode()) + late);
}

TEST_P(UpdateTest, PiecesOfALongHeaderLineAreNotLinesOfTheirOwn) {
  // A 1023-character line leaves its line end as a piece of its own, and a
  // line continuing past 1023 characters may go on with "Status:": neither
  // ends the header or counts as its Status line.
  const std::string exact = "X-Exact: " + std::string(1023 - 9, 'e') + "\n";
  // The counts make the pieces break where it matters. "X-Exact: " has 9 characters and 1014
  // follow, 1023 in all, so its line end is left over. "X-Longer: " has 10 and 1013 follow, so
  // "Status: none" begins exactly at the second piece and looks like the start of a line.
  const std::string longer = "X-Longer: " + std::string(1023 - 10, 'l') + "Status: none\n";
  const std::string text = "From a@example.org Mon Jan  1 10:00:00 2024\n" + exact + longer +
                           "Status: O\nSubject: long lines\n\nBody.\n";
  put_file(box_, in_mode(text, mode()));
  bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box_.c_str());
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  set_status(message(1), ST_READ);
  EXPECT_EQ(update_mailbox(true), 1);
  std::string expected = text;
  // The 11 characters are "Status: O" (9) and the line ends on both sides, which tie the match to
  // a whole line. The message was old but unread, so the R joins the O already there.
  expected.replace(expected.find("\nStatus: O\n"), 11, "\nStatus: OR\n");
  EXPECT_EQ(slurp(box_), in_mode(expected, mode()));
}

// Long runs of messages that go out as they stand are copied by the kernel,
// between messages that the write-back changes: every byte in its place.
TEST_P(UpdateTest, LongUnchangedRunsBetweenChangesKeepEveryByte) {
  // Builds at least 100000 bytes of messages that are already read. One takes about 570 bytes with
  // bare line feeds, so a run has 176 of them. The tag fills subject and body, so bytes from the
  // wrong run would show up.
  auto run = [](char tag) {
    std::string text;
    for (int i = 0; text.size() < 100000; ++i)
      text += std::string("From ") + tag +
              "@example.org Mon Jan  1 10:00:00 2024\nSubject: " + tag + std::to_string(i) +
              "\nStatus: RO\n\n" + std::string(500, tag) + "\n";
    return text;
  };
  // Has no Status line, so marking it read makes the write-back insert one and shifts everything
  // behind it.
  const std::string read_now = "From r@example.org Mon Jan  1 10:00:00 2024\nSubject: r\n\nr\n";
  const std::string deleted = "From d@example.org Mon Jan  1 10:00:00 2024\nSubject: d\n\nd\n";
  // The first run is followed by an insertion, the second and third by a deletion each, and the
  // last reaches the end of the file, so source and target offsets differ in a new way after each
  // change.
  const std::string text = "Before any message.\n" + run('a') + read_now + run('b') + deleted +
                           run('c') + deleted + run('e');
  put_file(box_, in_mode(text, mode()));
  bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box_.c_str());
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  for (MboxEntry* e = mailbox.head; e; e = e->next) {
    // Only the two special messages match: subjects within the runs carry a number after the tag,
    // such as "a0".
    if (e->subject == "r") set_status(e, ST_READ);
    if (e->subject == "d") set_status(e, ST_DELETED);
  }
  EXPECT_EQ(update_mailbox(true), 1);
  std::string read_then = read_now;
  // The first "\n\n" is the end of the subject line plus the empty line. One past it lies between
  // the two, so the Status line becomes the last header line.
  read_then.insert(read_then.find("\n\n") + 1, "Status: R\n");
  EXPECT_EQ(slurp(box_),
            in_mode("Before any message.\n" + run('a') + read_then + run('b') + run('c') + run('e'),
                    mode()));
}

TEST_P(UpdateTest, TextBeforeTheFirstMessageIsKept) {
  const std::string lead = "Text that is no message.\n\n";
  open_mailbox("update_status.mbox", lead);
  change_status_fixture();
  EXPECT_EQ(update_mailbox(true), 1);
  EXPECT_EQ(slurp(box_), in_mode(lead + fixture("update_status.expected"), mode()));
}

TEST_P(UpdateTest, AMailboxReachedThroughALinkIsReplacedAtItsTarget) {
  fs::path real = dir_ / "mail" / "real";
  std::string text = in_mode(fixture("update_status.mbox"), mode());
  put_file(real, text);
  // Read and write for the owner, read for the group: not the 0644 that a file made under the
  // usual umask 022 would have, so a mode that was not carried over is noticed.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, box_);
  bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box_.c_str());
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  change_status_fixture();
  EXPECT_EQ(update_mailbox(true), 1);
  // A rename onto the link's own name would have put a regular file there and left the real
  // mailbox with its old contents.
  EXPECT_TRUE(fs::is_symlink(box_));
  EXPECT_EQ(slurp(real), in_mode(fixture("update_status.expected"), mode()));
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_P(UpdateTest, TheNewMailboxKeepsTheOwnerAndGroupOfTheOld) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another owner";
  open_mailbox("update_status.mbox");
  // The owner changes after the mailbox was read, and the write-back must still go through: a new
  // owner does not count as a change of the mail by another program.
  ASSERT_EQ(chown(box_.c_str(), 1234, 5678), 0);
  change_status_fixture();
  EXPECT_EQ(update_mailbox(true), 1);
  struct stat st;
  ASSERT_EQ(stat(box_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

// ------------------------------------------------------------ other programs

TEST_P(UpdateTest, AMailboxChangedByAnotherProgramIsNeverWrittenOver) {
  // What another mail reader (or a second copy of this one) may have done.
  const std::string other = in_mode("From z@example.org Mon Jan  1 10:00:00 2024\n\nz\n", mode());
  // The changes are plain function pointers, which a lambda converts to only without captures;
  // that is why the box and the extra text come in as arguments.
  struct Case {
    const char* name;
    void (*change)(const fs::path& box, const std::string& appended);
  } cases[] = {
      {"emptied", [](const fs::path& box, const std::string&) { put_file(box, ""); }},
      {"rewritten in place, longer",
       [](const fs::path& box, const std::string& appended) {
         std::string text = slurp(box);
         // The file has grown, as it does when mail arrives, but the bytes that were read no
         // longer stand at its start. Its size alone would not tell this from an arrival.
         put_file(box, appended + text);
       }},
      {"replaced by a new file",
       [](const fs::path& box, const std::string& appended) {
         // The contents are the old ones plus a message at the end, just as after an arrival; what
         // differs is the file behind the name. The rename also takes the ".new" name away, so
         // strays() stays empty.
         fs::path next = box.string() + ".new";
         put_file(next, slurp(box) + appended);
         fs::rename(next, box);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rounds share the program-wide mailbox, the captured boxes and the exit code, so each
    // starts from a clean state before it reads again.
    reset_mailbox_state();
    seen_boxes().clear();
    g_exit_code = -1;
    open_mailbox("update_status.mbox");
    change_status_fixture();
    std::string copy = mailbox.copyname;
    c.change(box_, other);
    // Read after the other program's change, because its version is what has to survive, not the
    // one that was opened.
    std::string theirs = slurp(box_);
    EXPECT_EQ(update_mailbox(true), 0);
    EXPECT_EQ(slurp(box_), theirs);
    EXPECT_EQ(g_exit_code, 1);
    // The user's changes are not in the mailbox, so the working copy has to stay, under the name
    // that the box gives.
    EXPECT_TRUE(fs::exists(dir_ / copy));
    EXPECT_TRUE(strays().empty());
    ASSERT_EQ(seen_boxes().size(), 1u);
    EXPECT_EQ(seen_boxes()[0].lines,
              (Lines{box_.string(), "Changed by another program since it was read",
                     "Changes discarded, temp file left intact:", copy}));
    // The refusal leaves the copy behind on purpose, so the round clears it away itself.
    fs::remove(dir_ / copy);
  }
}

TEST_P(UpdateTest, AFilePutInTheWorkingCopysPlaceIsNotWrittenBack) {
  open_mailbox("update_status.mbox");
  change_status_fixture();
  fs::path impostor = dir_ / "impostor";
  put_file(impostor, "From mallory@example.org\n\nnot the mail\n");
  // The rename changes what the name stands for, while the program still has the first file open
  // through mailbox.copyfile. The write-back must read from that open file; going by the name
  // would bring in the wrong mail.
  fs::rename(impostor, working_copy_);
  EXPECT_EQ(update_mailbox(true), 1);
  EXPECT_EQ(slurp(box_), in_mode(fixture("update_status.expected"), mode()));
}

TEST_P(UpdateTest, AStatusHeaderOfAnyLengthIsOneHeader) {
  // Status lines longer than a 1023-byte piece, the R past the first piece.
  const std::string long_read = "Status: " + std::string(1500, 'O') + "R\n";
  // The header goes on in a folded line, which belongs to it and must share its fate.
  const std::string long_unread = "Status: " + std::string(1500, 'O') + "\n\tgoes on\n";
  const std::string text = "From a@example.org Mon Jan  1 10:00:00 2024\n" + long_read +
                           "Subject: one\n\nBody one.\n"
                           "From b@example.org Mon Jan  1 10:00:00 2024\n" +
                           long_unread +
                           "Subject: two\n\nBody two.\n"
                           "From c@example.org Mon Jan  1 10:00:00 2024\nSubject: three\n\nx\n";
  put_file(box_, in_mode(text, mode()));
  bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box_.c_str());
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
  // The R stands 1508 characters into the line, after "Status: " and 1500 times O, so it can be
  // found only by reading on past the first piece.
  EXPECT_TRUE(message(1)->status & ST_READ);
  // This deletion is the one change made, and it is what causes a write-back at all; the other two
  // messages show what happens to long headers on the way.
  set_status(message(3), ST_DELETED);
  EXPECT_EQ(update_mailbox(true), 1);
  // The read message keeps its long header byte for byte. The unread one loses its Status header
  // as a whole, later pieces and folded line included; a leftover piece would end up as a stray
  // line in the header.
  const std::string expected = "From a@example.org Mon Jan  1 10:00:00 2024\n" + long_read +
                               "Subject: one\n\nBody one.\n"
                               "From b@example.org Mon Jan  1 10:00:00 2024\n"
                               "Subject: two\n\nBody two.\n";
  EXPECT_EQ(slurp(box_), in_mode(expected, mode()));
}

// ------------------------------------------------------------ the form of the write-back

ino_t inode_of(const fs::path& p) {
  struct stat st;
  // 0 stands for a file that cannot be looked up.
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_P(UpdateTest, TheRenamedMailboxKeepsItsAclAndExtendedAttributes) {
  open_mailbox("update_status.mbox");
  std::string quoted = "'" + box_.string() + "'";
  // Doubles as the check for the tools and the file system: if either command fails, the test is
  // skipped. Both attributes are set after the read, so they must be taken from the file as it is
  // at the write-back.
  if (std::system(("setfacl -m u:nobody:rw " + quoted + " 2>/dev/null").c_str()) != 0 ||
      std::system(("setfattr -n user.morva -v kept " + quoted + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "setfacl and setfattr (acl, attr) are needed";
  ino_t before = inode_of(box_);
  change_status_fixture();
  EXPECT_EQ(update_mailbox(true), 1);
  EXPECT_NE(inode_of(box_), before);  // renamed, not rewritten
  std::string acl, attr;
  command_output("getfacl -cp " + quoted + " 2>/dev/null", acl);
  command_output("getfattr --only-values -n user.morva " + quoted + " 2>/dev/null", attr);
  EXPECT_NE(acl.find("user:nobody:rw-"), std::string::npos) << acl;
  EXPECT_EQ(attr, "kept");
}

TEST_P(UpdateTest, AMailboxWithTwoNamesIsRewrittenInPlace) {
  fs::path other_name = dir_ / "alice-too";
  std::string before = open_mailbox("update_status.mbox");
  // With a second name on the same file a rename would move only box_ to the new contents and
  // leave the other name with the old mail. That is why the inode has to stay the same here.
  fs::create_hard_link(box_, other_name);
  ino_t inode = inode_of(box_);
  change_status_fixture();
  EXPECT_EQ(update_mailbox(true), 1);
  std::string expected = in_mode(fixture("update_status.expected"), mode());
  EXPECT_EQ(slurp(box_), expected);
  EXPECT_EQ(slurp(other_name), expected);
  EXPECT_EQ(inode_of(box_), inode);
  EXPECT_TRUE(strays().empty());
  EXPECT_EQ(copies_left(), 0);  // neither the working copy nor the complete new file
  EXPECT_TRUE(seen_boxes().empty());
}

TEST_P(UpdateTest, LineEndsOfTheOtherFormAreWrittenBackAsTheyStand) {
  // A Unix mailbox read in Internet mode, one from a PC in UUCP mode, or one
  // message among others that came in the other form: only the deleted
  // message goes, by rename and in place alike.
  auto message_text = [](const std::string& n) {
    return "From " + n + "@example.org Mon Jan  1 10:00:00 2024\nSubject: " + n + "\n\nbody " + n +
           "\n";
  };
  // Names the mode that this run is not in, so in_mode(..., other) gives CR LF text in UUCP mode
  // and bare line feeds in Internet mode.
  const int other = mode() == TRANSPORT_UUCP ? TRANSPORT_INTERNET : TRANSPORT_UUCP;
  struct Case {
    const char* name;
    std::string kept_before, deleted, kept_after;
  };
  const Case cases[] = {
      {"all in the other form", in_mode(message_text("one"), other),
       in_mode(message_text("two"), other), in_mode(message_text("three"), other)},
      {"one message in the other form", in_mode(message_text("one"), mode()),
       in_mode(message_text("two"), mode()), in_mode(message_text("three"), other)},
      {"the deleted one in the other form", in_mode(message_text("one"), other),
       in_mode(message_text("two"), mode()), in_mode(message_text("three"), mode())},
  };
  for (const Case& c : cases) {
    // The second name made below is what selects the way of writing: without it the mailbox is
    // replaced by rename, with it the file is rewritten.
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_place ? ", in place" : ", by rename"));
      // The link of an earlier round has to go first, or box_ would still have two names in a
      // round meant for the rename. Removing a name that does not exist is no error.
      fs::remove(dir_ / "alice-too");
      put_file(box_, c.kept_before + c.deleted + c.kept_after);
      if (in_place) fs::create_hard_link(box_, dir_ / "alice-too");
      ino_t inode = inode_of(box_);
      bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box_.c_str());
      seen_boxes().clear();
      ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
      // All three must be recognised in either form, or message 2 would not be the one meant to be
      // deleted.
      ASSERT_EQ(mailbox.msgcount, 3);
      set_status(message(2), ST_DELETED);
      EXPECT_EQ(update_mailbox(true), 1);
      EXPECT_EQ(slurp(box_), c.kept_before + c.kept_after);
      // Ties the inode to the way of writing: the same one in place, a different one by rename.
      EXPECT_EQ(inode_of(box_) == inode, in_place);
      EXPECT_TRUE(seen_boxes().empty());
      EXPECT_EQ(copies_left(), 0);
    }
  }
}

TEST_P(UpdateTest, AnInPlaceWriteThatFailsPutsTheOldBytesBack) {
  std::string before = open_mailbox("update_status.mbox");
  fs::create_hard_link(box_, dir_ / "alice-too");
  change_status_fixture();
  std::string copy = mailbox.copyname;
  // A count of one makes a single truncation fail, so putting the old bytes back is not hindered
  // by the same fault.
  file_faults().failing_truncations = 1;  // the new contents are in, the cut fails
  EXPECT_EQ(update_mailbox(true), 0);
  reset_file_faults();
  EXPECT_EQ(slurp(box_), before);
  EXPECT_EQ(g_exit_code, 1);
  EXPECT_TRUE(fs::exists(dir_ / copy));
  EXPECT_EQ(copies_left(), 1);  // the working copy only
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines[1], "Write error while updating mailbox (disk full?)");
}

TEST_P(UpdateTest, AnInPlaceWriteThatCannotBeUndoneNamesTheNewContents) {
  std::string before = open_mailbox("update_status.mbox");
  fs::create_hard_link(box_, dir_ / "alice-too");
  change_status_fixture();
  std::string expected = in_mode(fixture("update_status.expected"), mode());
  // The budget also pays for the lock file, which holds "alice@" and the host name: with a host
  // name of 5 characters that is 11 bytes.
  const FilePos lock_bytes =
      static_cast<FilePos>(std::string("alice@").size() + settings.hostname.size());
  // The disk fills up after the complete new file and a little of the rewrite.
  file_faults().write_budget = lock_bytes + static_cast<FilePos>(expected.size()) + 10;
  // After the lock and the complete new file, 10 bytes are left for the mailbox itself. They
  // overwrite its start, then the rewrite fails, and with nothing left in the budget the old bytes
  // cannot be put back either.
  EXPECT_EQ(update_mailbox(true), 0);
  reset_file_faults();
  EXPECT_EQ(g_exit_code, 1);
  ASSERT_EQ(seen_boxes().size(), 1u);
  const Lines& lines = seen_boxes()[0].lines;
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "The new contents are complete in");
  // The mailbox is now neither old nor new, so the file named in the box must hold the whole
  // result. The name is relative to the current directory.
  EXPECT_EQ(slurp(dir_ / lines[3]), expected);
}

// ------------------------------------------------------------ refusals

// The mailbox a rename replaced stays locked against a program that opened
// it before (what it wrote would go to a file no longer in the mailbox's
// place) until it is let go, at the next write-back or the program's end. A
// large one is held by a process of its own: no descriptor of the program
// holds it, so its blocks are never given back on the user's wait.
TEST_P(UpdateTest, TheReplacedMailboxStaysLockedUntilItIsLetGo) {
  // Counts this process's descriptors that still refer to the replaced file. Linux adds "
  // (deleted)" to the link text of a file whose name is gone, so the new mailbox under the same
  // path is not counted.
  auto descriptors_naming = [](const fs::path& file) {
    int n = 0;
    std::string name = fs::absolute(file).string() + " (deleted)";
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      n += fs::read_symlink(fd.path(), ec).string() == name;
    }
    return n;
  };
  // One size on either side of the 16 MiB limit used in the check below: 1000 bytes, and 17 << 20,
  // which is 17825792.
  for (std::size_t size : {std::size_t{1000}, std::size_t{17} << 20}) {
    SCOPED_TRACE(size);
    put_file(box_, in_mode("From b Mon Jan  6 10:00:00 2025\nSubject: s\n\n" +
                               std::string(size, 'b') + "\n",
                           mode()));
    bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box_.c_str());
    ASSERT_EQ(read_mailbox(READ_FRESH), READ_OK);
    // Opened before the write-back, so it goes on referring to the old file after the rename. It
    // is open for writing too, as a write lock needs that.
    int agent = ::open(box_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(agent, 0);
    set_status(mailbox.head, ST_READ);
    ASSERT_EQ(update_mailbox(true), 1);
    // All zero but for the type and whence: start and length 0 cover the whole file, and
    // F_OFD_SETLK requires l_pid to be 0.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // A lock of this kind belongs to the open file and not to the process, so it collides with the
    // program's lock even though both sides run in this test process.
    EXPECT_EQ(::fcntl(agent, F_OFD_SETLK, &lock), -1);
    EXPECT_EQ(errno, EAGAIN);
    // The agent's own descriptor, and the program's for the small one.
    EXPECT_EQ(descriptors_naming(box_), size < (16u << 20) ? 2 : 1);
    reset_host_locks();  // as at the program's end
    EXPECT_EQ(descriptors_naming(box_), 1);
    // The waiting form is needed because a holder in another process may take a moment to end;
    // F_OFD_SETLK could still fail here.
    EXPECT_EQ(::fcntl(agent, F_OFD_SETLKW, &lock), 0);  // once the holder let go
    ::close(agent);
  }
}

TEST_P(UpdateTest, ALockedMailboxIsNotWrittenAndTheUserIsAsked) {
  std::string before = open_mailbox("update_status.mbox");
  change_status_fixture();
  fs::path lock = dir_ / "mail" / "alice.lck";
  put_file(lock, "transport@example.org");
  // The answer is queued beforehand, since update_mailbox asks its question and waits for the key
  // during the call.
  headless_type("a");
  EXPECT_EQ(update_mailbox(true), 0);
  EXPECT_EQ(headless_keys_left(), 0);  // the busy question took the answer
  EXPECT_EQ(slurp(box_), before);
  // The lock belongs to somebody else: giving up must neither remove it nor put the program's own
  // content in it.
  EXPECT_EQ(slurp(lock), "transport@example.org");
  EXPECT_TRUE(fs::exists(working_copy_));
  EXPECT_EQ(mailbox.copyfile, nullptr);
  // Unlike a failed write or a mailbox changed by another program, a lock that is refused does not
  // end the program.
  EXPECT_EQ(g_exit_code, -1);
  ASSERT_EQ(seen_boxes().size(), 2u);
  EXPECT_EQ(seen_boxes()[0].title, "Locking error");
  EXPECT_EQ(seen_boxes()[1].title, "File error");
  EXPECT_EQ(
      seen_boxes()[1].lines,
      (Lines{box_.string(), "Error updating original mail file",
             "Changes discarded, temp file left intact:", working_copy_.filename().string()}));
}

TEST_P(UpdateTest, AMailboxThatVanishedIsNotCreatedAgain) {
  open_mailbox("update_status.mbox");
  change_status_fixture();
  fs::remove(box_);
  EXPECT_EQ(update_mailbox(true), 0);
  EXPECT_FALSE(fs::exists(box_));
  // Neither a lock nor a new file may remain beside the missing mailbox.
  EXPECT_TRUE(strays().empty());
  EXPECT_TRUE(fs::exists(working_copy_));
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines[1], "Error updating original mail file");
}

TEST_P(UpdateTest, AWorkingCopyFromAFailedReadIsNeverWrittenBack) {
  // Out of memory after the second message: the list is short of the file.
  put_file(box_, in_mode(fixture("update_status.mbox"), mode()));
  bounded_copy(mailbox.notefile, NOTEFILE_SIZE, "notefile", box_.c_str());
  // The budget runs out partway through the list. Below, -1 lifts the limit again, so that
  // update_mailbox does not fail for lack of memory itself.
  mailbox_faults().allocations_left = 4;
  ASSERT_EQ(read_mailbox(READ_FRESH), READ_OUT_OF_MEMORY);
  mailbox_faults().allocations_left = -1;
  ASSERT_TRUE(mailbox.copy_incomplete);
  std::string before = slurp(box_);
  std::string copy = mailbox.copyname;
  // Marks a real change, so the refusal must come from the incomplete copy and not from there
  // being nothing to write.
  set_status(mailbox.head, ST_READ);
  // Drops what the failed read may have shown, so that the count below covers the write-back
  // alone.
  seen_boxes().clear();
  EXPECT_EQ(update_mailbox(true), 0);
  EXPECT_EQ(slurp(box_), before);
  EXPECT_TRUE(fs::exists(dir_ / copy));
  EXPECT_TRUE(strays().empty());
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines, (Lines{box_.string(), "Mailbox was not read completely",
                                          "Changes discarded, temp file left intact:", copy}));
}

// ------------------------------------------------------------ faults

struct Fault {
  const char* name;
  int written;  // bytes of the new mailbox written before the disk is full:
                // -1 none at all (not even the lock's content), -2 all but the
                // last, -3 no limit
  bool fail_sync;
  // The last step of a write by rename: the new file is complete by then, but does not take the
  // mailbox's place.
  bool fail_rename;
};

TEST_P(UpdateTest, NoFailureWhileWritingEverChangesTheOldMailbox) {
  // The faults follow the course of a write-back: the lock, the header, the body, the last byte,
  // the flush and the rename.
  const Fault faults[] = {
      {"disk full at once", -1, false, false},
      {"disk full after the lock", 0, false, false},
      {"disk full in the first header", 100, false, false},
      {"disk full in a body", 700, false, false},
      {"disk full at the last byte", -2, false, false},
      {"flush to disk fails", -3, true, false},
      {"rename fails", -3, false, true},
  };
  const FilePos lock_bytes =
      static_cast<FilePos>(std::string("alice@").size() + settings.hostname.size());
  // Measured in the line form of the mode, as CR LF makes the file longer and the last byte would
  // otherwise be missed.
  const FilePos new_size =
      static_cast<FilePos>(in_mode(fixture("update_status.expected"), mode()).size());
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    reset_mailbox_state();
    seen_boxes().clear();
    g_exit_code = -1;
    std::string before = open_mailbox("update_status.mbox");
    change_status_fixture();
    std::string copy = mailbox.copyname;
    // Turns the codes of Fault into a budget, where 0 allows no byte and -1 means no limit, so -1
    // does not mean the same on both sides. With 11 bytes for the lock, written 0 gives 11 and
    // written 100 gives 111; -2 stops one byte short of the full size.
    file_faults().write_budget = f.written == -1   ? 0
                                 : f.written == -2 ? lock_bytes + new_size - 1
                                 : f.written == -3 ? -1
                                                   : lock_bytes + f.written;
    file_faults().fail_sync = f.fail_sync;
    file_faults().fail_rename = f.fail_rename;
    EXPECT_EQ(update_mailbox(true), 0);
    reset_file_faults();
    EXPECT_EQ(g_exit_code, 1);
    // The old bytes survive at every stage because the new ones go to a file of their own, which
    // gets the mailbox's name only by the final rename.
    EXPECT_EQ(slurp(box_), before);
    EXPECT_TRUE(strays().empty());
    EXPECT_TRUE(fs::exists(dir_ / copy));
    EXPECT_EQ(mailbox.copyfile, nullptr);
    ASSERT_EQ(seen_boxes().size(), 1u);
    EXPECT_EQ(seen_boxes()[0].title, "Error writing mail file");
    EXPECT_EQ(seen_boxes()[0].lines,
              (Lines{box_.string(), "Write error while updating mailbox (disk full?)",
                     "Old temp file left intact", "Aborting Morva"}));
    fs::remove(dir_ / copy);
  }
}

TEST_P(UpdateTest, AWriteThatFitsExactlyStillSucceeds) {
  open_mailbox("update_status.mbox");
  change_status_fixture();
  std::string expected = in_mode(fixture("update_status.expected"), mode());
  // The lock's content and the new mailbox, and not one byte more.
  file_faults().write_budget = static_cast<FilePos>(std::string("alice@").size() +
                                                    settings.hostname.size() + expected.size());
  // The counterpart of "disk full at the last byte": one byte more in the budget turns the failure
  // into success.
  EXPECT_EQ(update_mailbox(true), 1);
  EXPECT_EQ(slurp(box_), expected);
  // Nothing left over shows that the lock and the new mailbox are all that is written, which the
  // budgets in the fault tests depend on.
  EXPECT_EQ(file_faults().write_budget, 0);
}

// ------------------------------------------------------------ sorting

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    start_box_capture();
  }
  void TearDown() override {
    reset_program_state();
    stop_box_capture();
  }
  // Messages 1, 2, ... with the given dates, in file order.
  static void make_list(const std::vector<std::int64_t>& dates) {
    for (std::int64_t d : dates) {
      MboxEntry* e = mbox_append(nullptr);
      // Raises msgcount along with the list, because sort_mbox refuses a list whose length differs
      // from it.
      e->msgno = ++mailbox.msgcount;
      e->date = d;
    }
  }
  // The msgnos in list order, after checking the links and positions.
  static std::vector<int> order() {
    std::vector<int> msgnos;
    const MboxEntry* prev = nullptr;
    for (const MboxEntry* e = mailbox.head; e; e = e->next) {
      // A sort relinks the entries, so the backward links and the positions, counted from 1, are
      // checked on each walk and not just the order.
      EXPECT_EQ(e->prev, prev);
      EXPECT_EQ(e->position, static_cast<int>(msgnos.size()) + 1);
      msgnos.push_back(e->msgno);
      prev = e;
    }
    return msgnos;
  }
};

TEST_F(SortTest, OrdersByArrivalOrDateInEitherDirection) {
  // Unknown dates (-1 none, -2 invalid) sort before every known one.
  const std::vector<std::int64_t> dates = {300, -1, 100, -2, 100, 0};
  // Ascending by date gives 2, 4, 6, 3, 5, 1: the two unknown dates count as equal and stay in
  // file order although -2 is less than -1, 0 is a known date, and the two 100s keep 3 before 5.
  // Descending is the exact mirror, ties included.
  struct Case {
    int order;
    int sortby;
    int sortdirection;
    std::vector<int> expected;
  } cases[] = {
      {SORT_USER_ORDER, SORT_BY_ARRIVAL, 0, {1, 2, 3, 4, 5, 6}},
      {SORT_USER_ORDER, SORT_BY_ARRIVAL, 1, {6, 5, 4, 3, 2, 1}},
      {SORT_USER_ORDER, SORT_BY_DATE, 0, {2, 4, 6, 3, 5, 1}},
      {SORT_USER_ORDER, SORT_BY_DATE, 1, {1, 5, 3, 6, 4, 2}},
      {SORT_FILE_ORDER, SORT_BY_DATE, 1, {1, 2, 3, 4, 5, 6}},
  };
  // Made once for all the cases, so each sort starts from the order the last one left. Ties must
  // therefore be settled by the file order and not by where the messages happen to stand.
  make_list(dates);
  for (const Case& c : cases) {
    settings.sortby = c.sortby;
    settings.sortdirection = c.sortdirection;
    sort_mbox(c.order);
    EXPECT_EQ(order(), c.expected) << "sortby " << c.sortby << " direction " << c.sortdirection;
  }
  EXPECT_TRUE(seen_boxes().empty());
}

TEST_F(SortTest, OrdersBySubjectSenderOrSizeThenDate) {
  struct Message {
    std::int64_t date;
    const char* subject;
    const char* from;
    FilePos size;
  };
  // Dates, subjects, senders and sizes are set so that each key has ties. Without reply marks and
  // case, messages 1, 3 and 4 share the subject "beta", and their dates 300, 200 and -1 put them
  // in the order 4, 3, 1. The senders cover a name before the address, a quoted name, a name in
  // parentheses and a bare address.
  const Message messages[] = {
      {300, "Re: beta", "Zed <z@x>", 50},
      {100, "alpha", "\"adam\" <q@x>", 700},
      {200, "FWD: Re[2]: Beta", "bob@x (Bob)", 50},
      {-1, "Beta", "carol@x", 10},
      {50, "", "Adam <a@x>", 700},
  };
  for (const Message& m : messages) {
    MboxEntry* e = mbox_append(nullptr);
    e->msgno = ++mailbox.msgcount;
    e->date = m.date;
    e->subject = m.subject;
    e->from = m.from;
    e->size = m.size;
  }
  // sortdirection and sortreverse each turn the whole order round, the date within ties included,
  // and together they cancel out. By size, 10, 50, 50, 700, 700 gives 4, 3, 1, 5, 2, and either
  // switch alone gives 2, 5, 1, 3, 4.
  struct Case {
    int sortby;
    int sortdirection;
    int sortreverse;
    std::vector<int> expected;
  } cases[] = {
      // The subject without its reply marks, then the date (unknown first).
      {SORT_BY_SUBJECT, 0, 0, {5, 2, 4, 3, 1}},
      {SORT_BY_SUBJECT, 0, 1, {1, 3, 4, 2, 5}},
      // The display name, letters in either case, then the date.
      {SORT_BY_FROM, 0, 0, {5, 2, 3, 4, 1}},
      {SORT_BY_SIZE, 0, 0, {4, 3, 1, 5, 2}},
      {SORT_BY_SIZE, 1, 0, {2, 5, 1, 3, 4}},
      {SORT_BY_SIZE, 0, 1, {2, 5, 1, 3, 4}},
      // reverse- turns a descending sortdirection forwards again.
      {SORT_BY_SIZE, 1, 1, {4, 3, 1, 5, 2}},
      {SORT_BY_DATE, 0, 1, {1, 3, 2, 5, 4}},
  };
  for (const Case& c : cases) {
    settings.sortby = c.sortby;
    settings.sortdirection = c.sortdirection;
    settings.sortreverse = c.sortreverse;
    sort_mbox(SORT_USER_ORDER);
    EXPECT_EQ(order(), c.expected) << "sortby " << c.sortby << " direction " << c.sortdirection
                                   << " reverse " << c.sortreverse;
  }
  // The write-back's file order whatever the user's order says.
  sort_mbox(SORT_FILE_ORDER);
  // sortreverse is still 1 from the last case, so this also shows that the file order ignores it.
  EXPECT_EQ(order(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(SortTest, AnEmptyListIsReported) {
  sort_mbox(SORT_USER_ORDER);
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].title, "Sort error");
  EXPECT_EQ(seen_boxes()[0].lines, (Lines{"Can't sort an empty mailbox!"}));
}

TEST_F(SortTest, AListOfTheWrongLengthIsReportedAndLeftAlone) {
  for (bool threaded : {false, true}) {
    // The list has three messages, so 2 is a count too small and 4 one too large; both must be
    // noticed, with threading on and off.
    for (int count : {2, 4}) {
      reset_mailbox_state();
      seen_boxes().clear();
      // The dates fall, so a sort by date would give 3, 2, 1; finding 1, 2, 3 afterwards proves
      // that the list was not touched.
      make_list({30, 20, 10});
      mailbox.msgcount = count;
      mailbox.threaded = threaded;
      settings.sortby = SORT_BY_DATE;
      sort_mbox(SORT_USER_ORDER);
      EXPECT_EQ(order(), (std::vector<int>{1, 2, 3})) << count << " threaded " << threaded;
      ASSERT_EQ(seen_boxes().size(), 1u);
      EXPECT_EQ(seen_boxes()[0].lines, (Lines{"mbox list not expected size!"}));
    }
  }
}

}  // namespace
