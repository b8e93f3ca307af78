// Saving messages through the headless console: the folder prefixes, the
// proposed folder, tags and display order, autodel, the question before a
// plain file is appended to or replaced, new folders, write failures, locks.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/foreign_locks.h"
#include "ops/ops.h"
#include "ops_fixture.h"

namespace {

const std::string kOneShort = "From s Mon Jan  6 11:00:00 2025\nSubject: short\n\nshort\n";

class SaveTest : public OpsTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { start_with_mailbox(GetParam(), kThreeMessages); }

  // Types the entry (the proposed text cleared first) and saves.
  int save(const std::string& entry, bool with_header = true) {
    keys("\x15" + entry + "\r");
    int n = save_messages(result_, sizeof result_, with_header);
    EXPECT_EQ(headless_keys_left(), 0) << entry;
    return n;
  }

  std::string folder(const char* name) const { return (mail_ / "alice" / name).string(); }

  char result_[132] = "";
};

INSTANTIATE_TEST_SUITE_P(BothModes, SaveTest, ::testing::Values(TRANSPORT_INTERNET, TRANSPORT_UUCP),
                         [](const auto& param_info) {
                           return param_info.param == TRANSPORT_UUCP ? "Uucp" : "Internet";
                         });

// Saved mail is the user's only, in a new folder as in a new plain file, and
// whatever the umask.
TEST_P(SaveTest, NewFoldersAndFilesAreReadableByTheUserOnly) {
  mode_t saved = ::umask(022);
  const std::string plain = (dir_ / "plain.txt").string();
  EXPECT_EQ(save("=work"), 1);
  EXPECT_EQ(save(plain, false), 1);
  ::umask(saved);
  for (const std::string& file : {folder("work"), plain}) {
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

TEST_P(SaveTest, PrefixesNameTheFolderOrTheMailbox) {
  struct Case {
    const char* entry;
    std::string file;
  };
  const fs::path box = mail_ / ("alice" + settings.mailbox_ext);
  const Case cases[] = {
      {"=work", folder("work")},
      {"=work extra", folder("work")},
      {"<", folder("sent")},
      {">", folder("received")},
  };
  for (const Case& c : cases) {
    fs::remove_all(mail_ / "alice");
    ASSERT_EQ(save(c.entry), 1) << c.entry;
    EXPECT_EQ(slurp(c.file), on_disk(kBobCopied)) << c.entry;
    EXPECT_EQ(std::string(result_), c.file + " created") << c.entry;
    EXPECT_EQ(mailbox.tagcount, 0);
  }
  // "!" appends to the mailbox of notename: here the open one.
  ASSERT_EQ(save("!"), 1);
  EXPECT_EQ(slurp(box), on_disk(kThreeMessages) + on_disk(kBobCopied));
  EXPECT_EQ(std::string(result_), mail_.string() + "/alice" + settings.mailbox_ext + " appended");
}

TEST_P(SaveTest, WithoutHeaderOnlyTheBodyGoes) {
  ASSERT_EQ(save("=work", false), 1);
  EXPECT_EQ(slurp(folder("work")), on_disk("body one\n\n"));
  ASSERT_EQ(save("=work", false), 1);
  EXPECT_EQ(slurp(folder("work")), on_disk("body one\n\nbody one\n\n"));
  EXPECT_EQ(std::string(result_), folder("work") + " appended");
}

TEST_P(SaveTest, LongBodiesAreAppendedWhole) {
  // Bodies long enough for the kernel to copy them, after what the folder held.
  std::string body;
  for (int i = 0; body.size() < 200000; ++i) body += "line " + std::to_string(i) + "\n";
  open_mailbox(mail_ / ("alice" + settings.mailbox_ext),
               "From b Mon Jan  6 10:00:00 2025\nSubject: long\n\n" + body + "\n" + kOneShort);
  fs::create_directories(mail_ / "alice");
  put_file(folder("work"), on_disk("old\n\n"));
  ASSERT_EQ(save("=work", false), 1);
  ASSERT_EQ(save("=work", false), 1);
  EXPECT_EQ(slurp(folder("work")), on_disk("old\n\n" + body + "\n" + body + "\n"));
  EXPECT_EQ(std::string(result_), folder("work") + " appended");
}

// A body saved into a plain file keeps the message's line ends in either
// mode; into a folder it takes the transport's form.
TEST_P(SaveTest, ABodySavedIntoAFileKeepsTheLineEndsOfTheMessage) {
  const std::string file = (dir_ / "body.txt").string();
  ASSERT_EQ(save(file, false), 1);
  EXPECT_EQ(slurp(file), "body one\n\n");
  ASSERT_EQ(save("=work", false), 1);
  EXPECT_EQ(slurp(folder("work")), on_disk("body one\n\n"));
}

TEST_P(SaveTest, TaggedMessagesGoInDisplayOrder) {
  settings.sortdirection = 1;  // newest first: three, two, one
  sort_mbox(SORT_USER_ORDER);
  mailbox.cmsg = mailbox.head;
  for (MboxEntry* e = mailbox.head; e; e = e->next) {
    if (e->msgno != 2) tag_message(e);
  }
  ASSERT_EQ(save("=work"), 2);
  EXPECT_EQ(slurp(folder("work")), on_disk(kDaveCopied + kBobCopied));
  EXPECT_EQ(mailbox.tagcount, 0);
  for (MboxEntry* e = mailbox.head; e; e = e->next) EXPECT_FALSE(e->status & ST_DELETED);
}

// Carol's message as a copy with its header writes it: read.
const std::string kCarolCopied =
    "From carol@example.net Tue Jan  7 10:00:00 2025\n"
    "From: Carol <Carol.Jones@example.net>\n"
    "Reply-To: Work Team <Team@work.example>\n"
    "Subject: two\n"
    "Status: R\n"
    "\n"
    "body two\n"
    "second line\n"
    "\n";

// Tagged messages that follow one another in the mailbox are taken as one
// run; an untagged message between them breaks it. Either way each is saved
// as it would be on its own, with and without its header.
TEST_P(SaveTest, RunsOfAdjacentMessagesAndRunsBrokenByAnUntaggedOne) {
  const std::string copied[] = {kBobCopied, kCarolCopied, kDaveCopied};
  const std::string bodies[] = {"body one\n\n", "body two\nsecond line\n\n", "body three\n\n"};
  const std::vector<int> cases[] = {{1, 2, 3}, {1, 3}, {2, 3}, {1, 2}};
  for (const std::vector<int>& tagged : cases) {
    for (bool with_header : {true, false}) {
      SCOPED_TRACE(std::to_string(tagged.size()) + " from " + std::to_string(tagged[0]) +
                   (with_header ? " with header" : " without"));
      fs::remove_all(mail_ / "alice");
      std::string expected;
      for (int n : tagged) {
        tag_message(at(n));
        expected += (with_header ? copied : bodies)[n - 1];
      }
      ASSERT_EQ(save("=work", with_header), static_cast<int>(tagged.size()));
      EXPECT_EQ(slurp(folder("work")), on_disk(expected));
      EXPECT_EQ(mailbox.tagcount, 0);
    }
  }
}

// A message the copier takes on its own (a header line longer than a
// piece) keeps its place among the messages of its run.
TEST_P(SaveTest, AMessageCopiedOnItsOwnKeepsItsPlaceInARun) {
  const std::string separator = "From m@example.org Tue Jan  7 10:00:00 2025\n";
  const std::string long_line = "X-Long: " + std::string(1500, 'x') + "\n";
  reset_mailbox_state();
  open_mailbox(mail_ / ("alice" + settings.mailbox_ext),
               kBobMessage + separator + long_line + "\nbody m\n\n" + kDaveMessage);
  for (int n = 1; n <= 3; ++n) tag_message(at(n));
  ASSERT_EQ(save("=work"), 3);
  EXPECT_EQ(slurp(folder("work")),
            on_disk(kBobCopied + separator + long_line + "Status: R\n\nbody m\n\n" + kDaveCopied));
}

TEST_P(SaveTest, AFoldedThreadsRowSavesTheWholeThread) {
  // Dave's message answers Bob's: the threads are Bob's (with Dave's) and
  // Carol's, and Bob's is folded into one row.
  at(1)->msgid = 1;
  at(3)->parents[0] = 1;
  mailbox.threaded = true;
  sort_mbox(SORT_USER_ORDER);
  mailbox.cmsg = toggle_fold(mailbox.head);
  ASSERT_EQ(shown_count(), 2);
  ASSERT_EQ(save("=work"), 2);
  EXPECT_EQ(slurp(folder("work")), on_disk(kBobCopied + kDaveCopied));
  EXPECT_EQ(mailbox.tagcount, 0);
}

TEST_P(SaveTest, ProposedFolderComesFromTheSender) {
  struct Case {
    int position;
    bool defaultreceived;
    const char* folder;
  };
  // Carol's Reply-To names the team; Bob has only a From.
  const Case cases[] = {{1, false, "bob"}, {2, false, "team"}, {2, true, "received"}};
  for (const Case& c : cases) {
    settings.defaultreceived = c.defaultreceived;
    mailbox.cmsg = at(c.position);
    key(kEnter);
    ASSERT_EQ(save_messages(result_, sizeof result_, true), 1) << c.folder;
    EXPECT_EQ(std::string(result_), folder(c.folder) + " created");
    EXPECT_EQ(std::string(console_state.savefile), std::string("=") + c.folder);
  }
}

TEST_P(SaveTest, SenderWithoutAUsableNameProposesTheReceivedFolder) {
  // A local part of dots or no address at all gives no folder name that
  // could stand in the folder directory.
  struct Case {
    const char* from;
    const char* proposed;
  };
  const Case cases[] = {
      {"From: ..@x.example\n", "=received"},   {"From: ...@x.example\n", "=received"},
      {"From: .@x.example\n", "=received"},    {"", "=received"},
      {"From: .profile@x.example\n", "=.pro"},
  };
  for (const Case& c : cases) {
    reset_mailbox_state();
    open_mailbox(mail_ / ("alice" + settings.mailbox_ext),
                 std::string("From x Mon Jan  6 10:00:00 2025\n") + c.from + "Subject: s\n\nb\n\n");
    key(kEnter);
    ASSERT_EQ(save_messages(result_, sizeof result_, true), 1) << c.from;
    EXPECT_EQ(std::string(console_state.savefile), c.proposed) << c.from;
    EXPECT_EQ(std::string(result_), folder(c.proposed + 1) + " created") << c.from;
    EXPECT_TRUE(seen_boxes().empty()) << c.from;
    fs::remove_all(mail_ / "alice");
  }
}

TEST_P(SaveTest, F3RecallsTheLastEntry) {
  ASSERT_EQ(save("=work"), 1);
  // The proposal for Dave cleared, then F3.
  mailbox.cmsg = at(3);
  keys("\x15");
  key(RawKey{0x3D00, 0});
  keys("\r");
  ASSERT_EQ(save_messages(result_, sizeof result_, true), 1);
  EXPECT_EQ(std::string(result_), folder("work") + " appended");
  EXPECT_EQ(slurp(folder("work")), on_disk(kBobCopied + kDaveCopied));
}

TEST_P(SaveTest, DosifyWritesCarriageReturnsInEitherMode) {
  settings.dosify = 1;
  ASSERT_EQ(save("=work"), 1);
  EXPECT_EQ(slurp(folder("work")), crlf(kBobCopied));
}

TEST_P(SaveTest, TargetThatCannotBeOpenedIsNamed) {
  fs::create_directories(mail_ / "alice" / "work");  // a directory, no file
  EXPECT_EQ(save("=work"), 0);
  EXPECT_EQ(std::string(result_), "Can't open " + folder("work"));
  EXPECT_EQ(at(1)->status & ST_TAGGED, 0);
  EXPECT_FALSE(fs::exists(folder("work.lck")));
}

TEST_P(SaveTest, AutodelDeletesWhatWasSavedAndMovesOn) {
  settings.autodel = 1;
  ASSERT_EQ(save("=work"), 1);
  EXPECT_EQ(at(1)->status & ST_DELETED, ST_DELETED);
  EXPECT_EQ(mailbox.cmsg, at(2));
  // With tags the highlight stays and only the tagged ones go.
  tag_message(at(3));
  ASSERT_EQ(save("=work"), 1);
  EXPECT_EQ(mailbox.cmsg, at(2));
  EXPECT_FALSE(at(2)->status & ST_DELETED);
  EXPECT_TRUE(at(3)->status & ST_DELETED);
  EXPECT_EQ(slurp(folder("work")), on_disk(kBobCopied + kDaveCopied));
}

TEST_P(SaveTest, ExistingPlainFileOffersAppendReplaceTypeAgainExit) {
  const std::string file = (dir_ / "saved.txt").string();
  const std::string other = (dir_ / "other.txt").string();
  struct Case {
    const char* answer;
    int count;
    std::string contents;
    std::string result;
  };
  const Case cases[] = {
      {"a", 1, "old\n" + on_disk(kBobCopied), file + " appended"},
      {"r", 1, on_disk(kBobCopied), file + " replaced"},
      {"e", 0, "old\n", "Aborted"},
  };
  for (const Case& c : cases) {
    put_file(file, "old\n");
    ::chmod(file.c_str(), 0640);
    keys("\x15" + file + "\r" + c.answer);
    EXPECT_EQ(save_messages(result_, sizeof result_, true), c.count) << c.answer;
    EXPECT_EQ(slurp(file), c.contents) << c.answer;
    EXPECT_EQ(std::string(result_), c.result) << c.answer;
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.answer;  // a replacement keeps the permissions
  }
  // The question: the path on the row above it, in the prompt colour.
  put_file(file, "old\n");
  keys("\x15" + file + "\r");
  key(HEADLESS_PAUSE);
  keys("e");
  std::size_t before = headless_presented().size();
  EXPECT_EQ(save_messages(result_, sizeof result_, true), 0);
  ASSERT_EQ(headless_presented().size(), before + 1);
  const ScreenShot& asked = headless_presented()[before];
  std::vector<std::string> shown = text_rows(asked);
  EXPECT_EQ(shown[22].substr(0, file.size() + 1), file + " ");
  EXPECT_EQ(asked.cells[22 * 80].attr, console_state.attr_prompt);
  const std::string question = "File exists.  (A)ppend, (R)eplace, (T)ype again or (E)xit?";
  EXPECT_EQ(shown[24].substr(0, question.size()), question);
  // Type again: the field holds the entry once more and a new name goes.
  put_file(file, "old\n");
  keys("\x15" + file + "\rt\x15" + other + "\r");
  EXPECT_EQ(save_messages(result_, sizeof result_, true), 1);
  EXPECT_EQ(slurp(file), "old\n");
  EXPECT_EQ(slurp(other), on_disk(kBobCopied));
  EXPECT_EQ(std::string(result_), other + " created");
}

TEST_P(SaveTest, NewFolderNeedsConfirmationWhenAsked) {
  settings.confirmfoldcreate = 1;
  // No: the prompt comes again, holding =work; then yes.
  keys("\x15=work\r");
  key(HEADLESS_PAUSE);
  keys("n");
  key(HEADLESS_PAUSE);
  keys("\ry");
  std::size_t before = headless_presented().size();
  int n = save_messages(result_, sizeof result_, true);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(slurp(folder("work")), on_disk(kBobCopied));
  EXPECT_EQ(std::string(result_), folder("work") + " created");
  const std::vector<ScreenShot>& shots = headless_presented();
  ASSERT_EQ(shots.size(), before + 2);
  std::vector<std::string> question = text_rows(shots[before]);
  EXPECT_EQ(question[24].substr(0, 39), "Folder =work does not exist. Create it?");
  // The prompt again, its field holding the entry, the question gone.
  std::string again = headless_join(text_rows(shots[before + 1]));
  EXPECT_NE(again.find("Add message with header to"), std::string::npos) << again;
  EXPECT_NE(again.find("=work"), std::string::npos) << again;
  EXPECT_EQ(again.find("Create it?"), std::string::npos) << again;
  // An existing folder is not asked about.
  keys("\x15=work\r");
  EXPECT_EQ(save_messages(result_, sizeof result_, true), 1);
  EXPECT_EQ(headless_keys_left(), 0);
  EXPECT_EQ(std::string(result_), folder("work") + " appended");
  // The question names at most 44 characters of the folder.
  const std::string long_name(50, 'x');
  keys("\x15=" + long_name + "\r");
  key(HEADLESS_PAUSE);
  keys("n");
  key(kEsc);  // clears the field held again
  key(kEsc);
  before = headless_presented().size();
  EXPECT_EQ(save_messages(result_, sizeof result_, true), 0);
  ASSERT_EQ(headless_presented().size(), before + 1);
  std::string asked = text_rows(headless_presented()[before])[24];
  const std::string cut = "Folder =" + long_name.substr(0, 44) + " does not exist. Create it?";
  EXPECT_EQ(asked.substr(0, cut.size()), cut);
  EXPECT_FALSE(fs::exists(folder(long_name.c_str())));
}

TEST_P(SaveTest, WriteFailureLeavesNothingOfTheFailingMessage) {
  settings.autodel = 1;
  settings.locking = 0;  // the lock file's bytes would count against the budget
  fs::create_directories(mail_ / "alice");
  const std::string old_bytes = "From x Sun Jan  5 10:00:00 2025\n\nkept\n";
  for (int budget_past_first : {-1, 10}) {
    put_file(folder("work"), old_bytes);
    for (MboxEntry* e = mailbox.head; e; e = e->next) {
      clear_status(e, ST_DELETED);
      if (e->msgno != 2) tag_message(e);
    }
    // The disk fills up inside message one, or inside message three.
    FilePos first = static_cast<FilePos>(on_disk(kBobCopied).size());
    file_faults().write_budget = budget_past_first < 0 ? 20 : first + budget_past_first;
    keys("\x15=work\r");
    int n = save_messages(result_, sizeof result_, true);
    reset_file_faults();
    std::string expected = old_bytes;
    if (budget_past_first >= 0) expected += on_disk(kBobCopied);
    EXPECT_EQ(slurp(folder("work")), expected);
    EXPECT_EQ(n, budget_past_first < 0 ? 0 : 1);
    int failed = budget_past_first < 0 ? 1 : 3;
    EXPECT_EQ(std::string(result_),
              folder("work") + " appended, nothing saved of message " + std::to_string(failed));
    EXPECT_EQ(static_cast<bool>(at(1)->status & ST_DELETED), budget_past_first >= 0);
    EXPECT_FALSE(at(3)->status & ST_DELETED);
    EXPECT_FALSE(at(failed)->status & ST_TAGGED);
    ASSERT_FALSE(seen_boxes().empty());
    EXPECT_EQ(seen_boxes().back().lines.at(1), "Write error while saving message");
    seen_boxes().clear();
    for (MboxEntry* e = mailbox.head; e; e = e->next) untag_message(e);
  }
}

// A write error inside a run keeps the messages before the one it met and
// nothing of that one; those after it stay tagged.
TEST_P(SaveTest, WriteFailureInsideARunKeepsTheMessagesBeforeIt) {
  settings.locking = 0;  // the lock file's bytes would count against the budget
  const std::string copied[] = {kBobCopied, kCarolCopied, kDaveCopied};
  const FilePos bob = static_cast<FilePos>(on_disk(kBobCopied).size());
  const FilePos carol = static_cast<FilePos>(on_disk(kCarolCopied).size());
  struct Case {
    FilePos budget;
    int saved;
  };
  for (Case c : {Case{10, 0}, Case{bob + 10, 1}, Case{bob + carol + 10, 2}}) {
    SCOPED_TRACE(c.saved);
    fs::remove_all(mail_ / "alice");
    for (int n = 1; n <= 3; ++n) tag_message(at(n));
    file_faults().write_budget = c.budget;
    keys("\x15=work\r");
    int n = save_messages(result_, sizeof result_, true);
    reset_file_faults();
    EXPECT_EQ(n, c.saved);
    int failed = c.saved + 1;
    std::string expected;
    for (int k = 0; k < c.saved; ++k) expected += copied[k];
    EXPECT_EQ(fs::exists(folder("work")), c.saved > 0);
    EXPECT_EQ(slurp(folder("work")), on_disk(expected));
    EXPECT_EQ(std::string(result_), folder("work") + (c.saved > 0 ? " created" : " not created") +
                                        ", nothing saved of message " + std::to_string(failed));
    for (int k = 1; k <= 3; ++k)
      EXPECT_EQ(static_cast<bool>(at(k)->status & ST_TAGGED), k > failed);
    for (MboxEntry* e = mailbox.head; e; e = e->next) untag_message(e);
  }
}

TEST_P(SaveTest, FailedReplacementKeepsTheOldFile) {
  const std::string file = (dir_ / "saved.txt").string();
  put_file(file, "old\n");
  file_faults().write_budget = 5;
  keys("\x15" + file + "\rr");
  EXPECT_EQ(save_messages(result_, sizeof result_, true), 0);
  reset_file_faults();
  EXPECT_EQ(slurp(file), "old\n");
  EXPECT_EQ(std::string(result_), file + " not replaced, nothing saved of message 1");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  // saved.txt and the working copy, no half-written replacement
  EXPECT_EQ(files, 2);
}

TEST_P(SaveTest, FolderNamesStayInTheFolderDirectory) {
  keys("\x15=../../x\r");
  key(kEsc);
  key(kEsc);
  EXPECT_EQ(save_messages(result_, sizeof result_, true), 0);
  EXPECT_EQ(std::string(result_), "Aborted");
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines.at(0), "Folder =../../x would be outside the folder directory");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(mail_ / "x"));
}

TEST_P(SaveTest, FolderdirHoldsTheFoldersOfEveryMailbox) {
  const fs::path own = dir_ / "home" / "Mail";
  settings.folderdir = own.string();
  ASSERT_EQ(save("=work"), 1);
  EXPECT_EQ(slurp(own / "work"), on_disk(kBobCopied));
  EXPECT_EQ(std::string(result_), (own / "work").string() + " created");
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(mail_ / "alice"));
}

TEST_P(SaveTest, AFolderDirectoryThatCannotBeHadIsNamed) {
  // The mailbox file itself, as in UUCP mode without an extension, and a
  // directory under a file.
  struct Case {
    const char* folderdir;  // null: unset
    std::string dir;
    const char* why;
  };
  put_file(mail_ / "alice", "");
  put_file(dir_ / "plain", "");
  const std::string missing = (dir_ / "plain" / "Mail").string();
  const Case cases[] = {
      {nullptr, mail_.string() + "/alice",
       "It is a file, not a directory: set folderdir in morva.rc"},
      {missing.c_str(), missing, "Can't make it (Not a directory): check folderdir in morva.rc"},
  };
  for (const Case& c : cases) {
    if (c.folderdir) settings.folderdir = c.folderdir;
    seen_boxes().clear();
    keys("\x15=work\r");
    key(kEsc);
    key(kEsc);
    EXPECT_EQ(save_messages(result_, sizeof result_, true), 0) << c.why;
    EXPECT_EQ(std::string(result_), "Aborted");
    ASSERT_EQ(seen_boxes().size(), 1u) << c.why;
    EXPECT_EQ(seen_boxes()[0].title, "No folder directory");
    EXPECT_EQ(seen_boxes()[0].lines.at(0), c.dir);
    EXPECT_EQ(seen_boxes()[0].lines.at(1), c.why);
    EXPECT_EQ(mailbox.tagcount, 0);
  }
}

TEST_P(SaveTest, PlainTargetsTakeTheHomeDirectory) {
  set_home(dir_ / "home");
  fs::create_directories(dir_ / "home");
  for (const char* entry : {"~/saved", "$HOME/saved"}) {
    fs::remove(dir_ / "home" / "saved");
    ASSERT_EQ(save(entry), 1) << entry;
    EXPECT_EQ(slurp(dir_ / "home" / "saved"), on_disk(kBobCopied)) << entry;
    EXPECT_EQ(std::string(result_), (dir_ / "home" / "saved").string() + " created");
  }
}

TEST_P(SaveTest, MessageWithoutBodyStopsASaveWithoutHeader) {
  reset_mailbox_state();
  open_mailbox(mail_ / ("alice" + settings.mailbox_ext),
               "From a Mon Jan  6 10:00:00 2025\nSubject: all header\n"
               "From b Tue Jan  7 10:00:00 2025\nSubject: b\n\nbody b\n");
  tag_message(at(1));
  tag_message(at(2));
  EXPECT_EQ(save("=work", false), 0);
  EXPECT_FALSE(at(1)->status & ST_TAGGED);
  EXPECT_TRUE(at(2)->status & ST_TAGGED);
  EXPECT_EQ(slurp(folder("work")), "");
  EXPECT_EQ(std::string(result_), folder("work") + " created");
}

TEST_P(SaveTest, EveryMessageSavedEndsWithAnEmptyLine) {
  // The last message of a mailbox may end without one; the next message
  // saved after it would then not begin a message for other readers.
  reset_mailbox_state();
  open_mailbox(mail_ / ("alice" + settings.mailbox_ext),
               "From a Mon Jan  6 10:00:00 2025\nSubject: a\n\nbody a\n");
  ASSERT_EQ(save("=work"), 1);
  ASSERT_EQ(save("=work"), 1);
  const std::string saved = "From a Mon Jan  6 10:00:00 2025\nSubject: a\nStatus: R\n\nbody a\n\n";
  EXPECT_EQ(slurp(folder("work")), on_disk(saved + saved));
}

TEST_P(SaveTest, LockedTargetSavesNothing) {
  fs::create_directories(mail_ / "alice");
  put_file(mail_ / "alice" / "work.lck", "someone");
  keys("\x15=work\r");
  headless_push_key(HEADLESS_PAUSE);
  keys("a");
  EXPECT_EQ(save_messages(result_, sizeof result_, true), 0);
  EXPECT_FALSE(fs::exists(folder("work")));
  EXPECT_EQ(at(1)->status & ST_TAGGED, 0);
}

// What another program holds on the target while a save waits; gone: it
// gives up during the first wait.
struct ForeignHold {
  const char* name;
  enum Kind { live_dot_lock, stale_dot_lock, linked_dot_lock, kernel_lock } kind;
  bool gone;
};

// The foreign lock that the pause hook lets go of.
fs::path g_dot_lock_to_remove;
ForeignKernelLock* g_kernel_lock_to_release = nullptr;
void (*g_pause_before)(int) = nullptr;

void let_go_then_pause(int ms) {
  if (!g_dot_lock_to_remove.empty()) fs::remove(g_dot_lock_to_remove);
  if (g_kernel_lock_to_release) g_kernel_lock_to_release->release();
  g_pause_before(ms);
}

class SaveLockTest : public SaveTest {
 protected:
  void TearDown() override {
    g_dot_lock_to_remove.clear();
    g_kernel_lock_to_release = nullptr;
    SaveTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(BothModes, SaveLockTest,
                         ::testing::Values(TRANSPORT_INTERNET, TRANSPORT_UUCP),
                         [](const auto& param_info) {
                           return param_info.param == TRANSPORT_UUCP ? "Uucp" : "Internet";
                         });

// The mailbox is where delivery agents write: a save to it waits for their
// dot-lock and kernel lock as for the ".lck", asks when they stay, and
// leaves no lock of its own behind.
TEST_P(SaveLockTest, ForeignHostLocksOnTheMailboxAreWaitedForOrAskedAbout) {
  const fs::path box = mail_ / ("alice" + settings.mailbox_ext);
  const fs::path dot_lock = box.string() + ".lock";
  const fs::path elsewhere = dir_ / "elsewhere";
  const ForeignHold cases[] = {
      {"a live process's dot-lock", ForeignHold::live_dot_lock, false},
      {"a live process's dot-lock, removed", ForeignHold::live_dot_lock, true},
      {"an old dot-lock of a process that is gone", ForeignHold::stale_dot_lock, false},
      {"a link at the dot-lock's name", ForeignHold::linked_dot_lock, false},
      {"a kernel lock", ForeignHold::kernel_lock, false},
      {"a kernel lock, let go of", ForeignHold::kernel_lock, true},
  };
  g_pause_before = platform_hooks().pause;
  platform_hooks().pause = let_go_then_pause;
  for (const ForeignHold& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(box, on_disk(kThreeMessages));
    std::unique_ptr<ForeignKernelLock> kernel;
    std::string foreign;
    switch (c.kind) {
      case ForeignHold::live_dot_lock:
        foreign = "1\n";
        put_file(dot_lock, foreign);
        break;
      case ForeignHold::stale_dot_lock:
        put_file(dot_lock, std::to_string(gone_process()) + "\n");
        age_file(dot_lock, 6 * 60);
        break;
      case ForeignHold::linked_dot_lock:
        fs::create_symlink(elsewhere, dot_lock);
        break;
      case ForeignHold::kernel_lock:
        kernel = std::make_unique<ForeignKernelLock>(box);
        ASSERT_EQ(kernel->take(), 0);
        break;
    }
    if (c.gone) {
      if (kernel)
        g_kernel_lock_to_release = kernel.get();
      else
        g_dot_lock_to_remove = dot_lock;
    }
    bool saved = c.gone || c.kind == ForeignHold::stale_dot_lock;
    keys("\x15!\r");
    key(HEADLESS_PAUSE);
    keys("a");  // the answer to the busy question, should it come
    EXPECT_EQ(save_messages(result_, sizeof result_, true), saved ? 1 : 0);
    EXPECT_EQ(headless_keys_left() == 0, !saved);  // asked only when the lock stayed
    while (headless_keys_left() > 0) poll_key();
    EXPECT_EQ(slurp(box), on_disk(kThreeMessages) + (saved ? on_disk(kBobCopied) : ""));
    if (!saved) {
      EXPECT_EQ(std::string(result_), "");
      ASSERT_FALSE(seen_boxes().empty());
      EXPECT_EQ(seen_boxes().back().lines.at(0),
                (c.kind == ForeignHold::kernel_lock ? box : dot_lock).string());
      EXPECT_EQ(seen_boxes().back().lines.at(1), "Can't create lock file");
    }
    // The other program's dot-lock is its own; this program's is gone.
    if (c.kind == ForeignHold::live_dot_lock && !c.gone) {
      EXPECT_EQ(slurp(dot_lock), foreign);
    } else if (c.kind == ForeignHold::linked_dot_lock) {
      EXPECT_TRUE(fs::is_symlink(dot_lock));
      EXPECT_FALSE(fs::exists(elsewhere));
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dot_lock)));
    }
    EXPECT_FALSE(fs::exists(mail_ / ("alice" + settings.mailbox_ext + ".lck")));
    EXPECT_FALSE(fs::exists(mail_ / "alice.lck"));
    fs::remove(dot_lock);
    kernel.reset();
    g_dot_lock_to_remove.clear();
    g_kernel_lock_to_release = nullptr;
    seen_boxes().clear();
    for (MboxEntry* e = mailbox.head; e; e = e->next) untag_message(e);
  }
}

// Saving to the open mailbox appends behind the messages read, holding
// locks that the program's own do not stand in the way of; the copies are
// new mail when the mailbox is written back.
TEST_P(SaveLockTest, SavesToTheOpenMailboxAreNewMailAtTheWriteBack) {
  const fs::path box = mail_ / ("alice" + settings.mailbox_ext);
  ASSERT_EQ(save("!"), 1);
  mailbox.cmsg = at(3);
  ASSERT_EQ(save("!"), 1);
  EXPECT_TRUE(seen_boxes().empty());
  EXPECT_EQ(slurp(box), on_disk(kThreeMessages + kBobCopied + kDaveCopied));
  EXPECT_EQ(new_mail_check(), MAIL_NEW);
  set_status(at(2), ST_DELETED);
  ASSERT_EQ(update_mailbox(true), 1);
  // Carol gone, the originals marked read by the save, the copies kept.
  const std::string kept = kBobCopied + kDaveCopied + kBobCopied + kDaveCopied;
  EXPECT_EQ(slurp(box), on_disk(kept));

  // The file the write-back replaced stays locked by this program until it
  // ends: no hindrance to a save into the new one.
  reset_mailbox_state();
  open_mailbox(box, kept);
  ASSERT_EQ(save("!"), 1);
  EXPECT_TRUE(seen_boxes().empty());
  EXPECT_EQ(slurp(box), on_disk(kept + kBobCopied));
  for (const auto& entry : fs::directory_iterator(mail_)) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".lck") || name.ends_with(".lock")) << name;
  }
}

TEST_P(SaveTest, EscapedPromptSavesNothing) {
  key(kEsc);
  key(kEsc);
  EXPECT_EQ(save_messages(result_, sizeof result_, true), 0);
  EXPECT_EQ(std::string(result_), "Aborted");
  EXPECT_FALSE(fs::exists(mail_ / "alice"));
}

}  // namespace
