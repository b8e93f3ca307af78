// Switching mailbox or folder through the headless console: the paths, the
// entries and their prefixes, the listings, the changes of the mailbox left
// behind, the fall-back to the old mailbox, the transport toggle, and the
// setting editor.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/held_files.h"
#include "ops/ops.h"
#include "ops_fixture.h"

namespace {

// The text ends right after its body line, with no empty line behind it. Two copies joined still
// count as two messages in the tests below, so the reader takes a "From " line as a separator
// without a blank line before it.
const std::string kOneMessage = "From w Mon Jan  6 10:00:00 2025\nSubject: in work\n\nwork body\n";

// Each test starts in Internet mode with alice's three-message mailbox open and a folder "work" of
// one message, so the message count alone tells which of the two is open. A test scripts its keys
// first, then change() runs the switch, and presented_with() searches the screens shown meanwhile.
class FoldersTest : public OpsTest {
 protected:
  void SetUp() override {
    start(TRANSPORT_INTERNET);
    open_mailbox(incoming(), kThreeMessages);
    fs::create_directories(mail_ / "alice");
    // Written after start(), because on_disk() picks the line ends by the transport mode in force.
    put_file(mail_ / "alice" / "work", on_disk(kOneMessage));
  }

  // The loop's prompt row, the cursor after "Command: ", then the switch.
  void change(const std::string& entry, bool toggle = false) {
    goto_abs(10, con_rows() - 3);
    keys(entry);
    change_mailbox(mailbox.cmsg, toggle);
    // A key left over would be read by the next switch and upset a later case, so the whole script
    // must be used up.
    EXPECT_EQ(headless_keys_left(), 0) << entry;
  }

  // The entry typed at the prompt (a listing or a name refused), then Esc at
  // the prompt that comes again: the last screen with text on row `at`.
  std::vector<std::string> shown_after(const std::string& entry, int at, const std::string& text) {
    // The whole script is queued before the switch runs: the entry, a pause, then Esc. change("")
    // therefore adds no keys of its own.
    keys(entry + "\r");
    key(HEADLESS_PAUSE);
    key(kEsc);
    change("");
    return presented_with(at, text);
  }

  // The last screen presented that shows text on its row `at`, as the user
  // saw it while the program waited.
  static std::vector<std::string> presented_with(int at, const std::string& text) {
    const std::vector<ScreenShot>& shots = headless_presented();
    // Searched from the newest screen back, since an earlier listing in the same test may hold the
    // same text.
    for (auto shot = shots.rbegin(); shot != shots.rend(); ++shot) {
      std::vector<std::string> r = text_rows(*shot);
      // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row becomes
      // empty.
      for (std::string& line : r) line.erase(line.find_last_not_of(' ') + 1);
      if (r[static_cast<std::size_t>(at - 1)].find(text) != std::string::npos) return r;
    }
    // An empty result means that no screen matched; callers assert on it before they index rows.
    return {};
  }
};

TEST_F(FoldersTest, PathsFollowTheTransportMode) {
  char path[PATH_SIZE];
  mailbox_path(path, sizeof path, "work");
  EXPECT_EQ(std::string(path), mail_.string() + "/work.txt");
  folder_path(path, sizeof path, "work");
  EXPECT_EQ(std::string(path), mail_.string() + "/alice/work");
  // A null folder name asks for the folder directory itself.
  folder_path(path, sizeof path, nullptr);
  EXPECT_EQ(std::string(path), mail_.string() + "/alice");
  settings.transport = TRANSPORT_UUCP;
  // The extension in use is derived from the mode, so setting the transport alone would leave
  // ".txt" in force.
  apply_transport();
  mailbox_path(path, sizeof path, "work");
  EXPECT_EQ(std::string(path), mail_.string() + "/work.");
}

// A set folderdir wins in both modes. Without it the directory is the mailbox name less the
// extension of the mode: "/home/u/saved.txt" gives "/home/u/saved" in Internet mode, but stays
// whole in UUCP mode, where the extension is "." and not ".txt".
TEST_F(FoldersTest, FolderDirectoryOfEachMailboxOrFolderdir) {
  struct Case {
    const char* folderdir;  // null: unset
    int mode;
    const char* notename;
    std::string folders;
  };
  // Kept in a named string because the table holds pointers into it.
  const std::string own = (dir_ / "own").string();
  const Case cases[] = {
      {nullptr, TRANSPORT_INTERNET, "alice", mail_.string() + "/alice"},
      {nullptr, TRANSPORT_UUCP, "alice", mail_.string() + "/alice"},
      {nullptr, TRANSPORT_INTERNET, "/home/u/saved.txt", "/home/u/saved"},
      {nullptr, TRANSPORT_INTERNET, "/home/u/saved", "/home/u/saved"},
      {nullptr, TRANSPORT_UUCP, "/home/u/saved.txt", "/home/u/saved.txt"},
      {own.c_str(), TRANSPORT_UUCP, "alice", own},
      {own.c_str(), TRANSPORT_INTERNET, "/home/u/saved.txt", own},
  };
  for (const Case& c : cases) {
    if (c.folderdir)
      settings.folderdir = c.folderdir;
    else
      settings.folderdir.reset();
    settings.transport = c.mode;
    apply_transport();
    // Only the name is set and no mailbox is opened, since the path is worked out from names and
    // settings.
    bounded_copy(mailbox.notename, NOTENAME_SIZE, "notename", c.notename);
    char path[PATH_SIZE];
    folder_path(path, sizeof path, nullptr);
    EXPECT_EQ(std::string(path), c.folders) << c.notename << " " << c.mode;
    folder_path(path, sizeof path, "work");
    EXPECT_EQ(std::string(path), c.folders + "/work") << c.notename << " " << c.mode;
  }
}

TEST_F(FoldersTest, TypedPathsOpenThoseFiles) {
  set_home(dir_ / "home");
  const fs::path box = dir_ / "home" / "saved.txt";
  fs::create_directories(dir_ / "home" / "saved");
  // Two messages here against one in the folder and three in the incoming mailbox, so the counts
  // tell the three apart.
  put_file(box, on_disk(kOneMessage + kOneMessage));
  put_file(dir_ / "home" / "saved" / "work", on_disk(kOneMessage));
  struct Case {
    std::string entry;
    std::string notefile;
    const char* foldername;
    int messages;
  };
  // The order matters, as each entry is resolved from the mailbox the one before it opened:
  // "=work" finds home/saved/work only because saved.txt is open. Relative entries keep their
  // spelling in notefile and are not made absolute.
  const Case cases[] = {
      {"~/saved.txt", box.string(), "", 2},
      // A folder of a mailbox opened by its path lies beside it.
      {"=work", (dir_ / "home" / "saved" / "work").string(), "work", 1},
      {"$HOME/saved.txt", box.string(), "", 2},
      {box.string(), box.string(), "", 2},
      {"!", incoming().string(), "", 3},
      {"home/saved.txt", "home/saved.txt", "", 2},
      {"./home/../home/saved.txt", "./home/../home/saved.txt", "", 2},
  };
  for (const Case& c : cases) {
    change(c.entry + "\r");
    EXPECT_EQ(std::string(mailbox.notefile), c.notefile) << c.entry;
    EXPECT_EQ(std::string(mailbox.foldername), c.foldername) << c.entry;
    EXPECT_EQ(mailbox.msgcount, c.messages) << c.entry;
  }
}

TEST_F(FoldersTest, FolderNamesThatLeaveTheDirectoryAreRefused) {
  struct Case {
    const char* name;
    bool allowed;
  };
  // Both kinds of slash are refused, as are the exact names "." and ".."; "..hidden" merely begins
  // with dots and stays inside the directory.
  const Case cases[] = {{"work", true}, {"a.b", true},   {"", false},
                        {".", false},   {"..", false},   {"../x", false},
                        {"a/b", false}, {"a\\b", false}, {"..hidden", true}};
  for (const Case& c : cases) EXPECT_EQ(folder_name_allowed(c.name), c.allowed) << c.name;
}

TEST_F(FoldersTest, EntriesNameFoldersAndMailboxes) {
  put_file(mail_ / "alice" / "sent", on_disk(kOneMessage));
  put_file(mail_ / "alice" / "received", on_disk(kOneMessage));
  put_file(mail_ / "other.txt", on_disk(kOneMessage + kOneMessage));
  struct Case {
    const char* entry;
    std::string notefile;
    const char* notename;
    const char* foldername;
    int messages;
  };
  // Each switch starts where the last one ended. The final "!" is typed in mailbox "other" and
  // still leads to alice, so it means the incoming mailbox and not the parent of the current one.
  const Case cases[] = {
      {"=work\r", (mail_ / "alice" / "work").string(), "alice", "work", 1},
      {"!\r", (mail_ / "alice.txt").string(), "alice", "", 3},
      {"<\r", (mail_ / "alice" / "sent").string(), "alice", "sent", 1},
      {">\r", (mail_ / "alice" / "received").string(), "alice", "received", 1},
      {"other\r", (mail_ / "other.txt").string(), "other", "", 2},
      {"!\r", (mail_ / "alice.txt").string(), "alice", "", 3},
  };
  for (const Case& c : cases) {
    change(c.entry);
    EXPECT_EQ(std::string(mailbox.notefile), c.notefile) << c.entry;
    EXPECT_EQ(std::string(mailbox.notename), c.notename) << c.entry;
    EXPECT_EQ(std::string(mailbox.foldername), c.foldername) << c.entry;
    EXPECT_EQ(mailbox.msgcount, c.messages) << c.entry;
    EXPECT_EQ(mailbox.cmsg, mailbox.head) << c.entry;
    EXPECT_FALSE(mailbox.indexvalid);
  }
}

TEST_F(FoldersTest, TheOldWorkingCopyIsGoneAfterASwitch) {
  // Large enough that its blocks are given back apart from the program.
  std::string big = "From b Mon Jan  6 10:00:00 2025\nSubject: big\n\n";
  // 17 << 20 is 17,825,792 bytes, all in a single body line.
  big += std::string(17u << 20, 'b') + "\n";
  // open_mailbox() sets the mailbox name to "alice" whatever the file is called, so "=work" still
  // finds alice's folder.
  open_mailbox(mail_ / "big.txt", big);
  // Taken as a string of its own, since the switch overwrites mailbox.copyname.
  std::string old_copy = mailbox.copyname;
  change("=work\r");
  EXPECT_EQ(mailbox.msgcount, 1);
  // The new copy may take the free name again (and, once the old file is
  // given back, even its inode): then the name is the new copy's.
  if (fs::exists(old_copy)) {
    EXPECT_EQ(old_copy, std::string(mailbox.copyname));
  }
  EXPECT_TRUE(removed_file_released(old_copy));
  // The working copy keeps the CR LF line ends of the file, so it is compared with the on-disk
  // form, four bytes longer than the text for its four lines.
  EXPECT_EQ(fs::file_size(mailbox.copyname), on_disk(kOneMessage).size());
}

TEST_F(FoldersTest, AbandonedEntryChangesNothingAndShowsTheHelpLines) {
  // The cursor is moved off the first message so that a reset to the head would show.
  mailbox.cmsg = at(2);
  key(HEADLESS_PAUSE);
  key(kEsc);
  change("", true);
  EXPECT_EQ(std::string(mailbox.notefile), incoming().string());
  // The toggle was asked for, yet Esc at the prompt leaves the mode as it was.
  EXPECT_EQ(settings.transport, TRANSPORT_INTERNET);
  EXPECT_EQ(mailbox.cmsg, at(2));
  std::vector<std::string> shown = presented_with(22, "Change to new mailbox:");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[21], "         Change to new mailbox:");
  EXPECT_EQ(shown[22], "Enter =<name> to change folder or ! to change back to incoming");
  EXPECT_EQ(shown[23], "Enter < to change to your SENT folder or > for your RECEIVED folder");
  EXPECT_EQ(shown[24], "Enter * to see available Mailboxes or =* to see available Folders");
  // This reads the screen as it stands after the return, unlike the saved screens above: the help
  // is gone from the bottom row.
  EXPECT_EQ(row(25), "");
}

TEST_F(FoldersTest, UnreadableTargetFallsBackToTheOldMailbox) {
  // A missing folder the user does not want created, and a mailbox name
  // that is a directory, not a file.
  fs::create_directories(mail_ / "odd.txt");
  struct Case {
    const char* entry;
    fs::path untouched;
  };
  // The "n" after the Enter declines to create the missing folder. The entry "odd" gets ".txt"
  // added and so meets the directory made above.
  const Case cases[] = {{"=missing\rn", mail_ / "alice" / "missing"}, {"odd\r", mail_ / "odd.txt"}};
  for (const Case& c : cases) {
    mailbox.cmsg = at(2);
    change(c.entry);
    EXPECT_EQ(std::string(mailbox.notefile), incoming().string()) << c.entry;
    EXPECT_EQ(std::string(mailbox.notename), "alice") << c.entry;
    EXPECT_EQ(std::string(mailbox.foldername), "") << c.entry;
    EXPECT_EQ(mailbox.msgcount, 3) << c.entry;
    ASSERT_NE(mailbox.cmsg, nullptr) << c.entry;
    // Compared by position and not by pointer, because the fall-back need not bring back the same
    // entry objects.
    EXPECT_EQ(mailbox.cmsg->position, 2) << c.entry;
    // One check serves both cases: the missing folder was not created, and odd.txt is still a
    // directory.
    EXPECT_FALSE(fs::is_regular_file(c.untouched)) << c.entry;
  }
}

TEST_F(FoldersTest, AskToggleOffersANewIdentityOnTheWay) {
  settings.ask_toggle = 1;
  // Control-U (\x15) clears the old value before each new one is typed. The name is asked first,
  // then the host, and the switch to the folder goes on after them.
  change("=work\r\x15New Name\r\x15newhost.example\r");
  EXPECT_EQ(settings.fullname.value_or(""), "New Name");
  EXPECT_EQ(settings.host.value_or(""), "newhost.example");
  EXPECT_EQ(settings.hostname, "newhost.example");
  EXPECT_EQ(std::string(mailbox.foldername), "work");
  EXPECT_EQ(mailbox.msgcount, 1);
}

TEST_F(FoldersTest, TransportToggleOpensTheOtherModesMailbox) {
  // The UUCP mailbox: no extension, bare line feeds. It takes the name of
  // the folder directory, which this test does without.
  fs::remove_all(mail_ / "alice");
  // Written without on_disk(), which would add carriage returns because the mode is still Internet
  // here.
  put_file(mail_ / "alice", kOneMessage);
  change("!\r", true);
  EXPECT_EQ(settings.transport, TRANSPORT_UUCP);
  EXPECT_EQ(std::string(mailbox.notefile), mail_.string() + "/alice.");
  EXPECT_EQ(mailbox.msgcount, 1);
  // Unreadable in the new mode: the old path again, the mode stays switched.
  change("nobox\rn", true);
  EXPECT_EQ(settings.transport, TRANSPORT_INTERNET);
  EXPECT_EQ(std::string(mailbox.notefile), mail_.string() + "/alice.");
  EXPECT_EQ(mailbox.msgcount, 1);
}

TEST_F(FoldersTest, ChangesOfTheOldMailboxAreKeptOnRequest) {
  struct Case {
    int autosave;
    const char* answer;
    bool written;
    int beeps;
  };
  // A key that is no answer (one typed ahead for the next command) beeps and
  // leaves the question open.
  const Case cases[] = {
      {0, "y", true, 0},   {0, "n", false, 0}, {0, "cxN", false, 2},
      {0, "=rY", true, 2}, {1, "", true, 0},
  };
  for (const Case& c : cases) {
    // The case before ended in the work folder, so each one first returns to the incoming mailbox.
    change("!\r");
    settings.autosave = c.autosave;
    ASSERT_EQ(mailbox.msgcount, 3);
    // Marking the second message deleted is the unsaved change; if it is saved, "Subject: two"
    // vanishes from the file.
    set_status(at(2), ST_DELETED);
    // Queued ahead of change(), which then appends the answer, so the keys arrive in the order
    // entry, pause, answer.
    keys("=work\r");
    if (!c.autosave) key(HEADLESS_PAUSE);
    // With the pause queued, the first screen presented from this index on is the one with the
    // question.
    std::size_t before = headless_presented().size();
    recorded_tones().clear();
    change(c.answer);
    EXPECT_EQ(mailbox.msgcount, 1) << c.answer;
    EXPECT_EQ(std::count_if(recorded_tones().begin(), recorded_tones().end(),
                            [](const Tone& t) { return t.hz == 440; }),
              c.beeps)
        << c.answer;
    std::string now = slurp(incoming());
    EXPECT_EQ(now.find("Subject: two") == std::string::npos, c.written) << c.answer;
    // The question at column 10 of row 23; autosave asks nothing.
    if (c.autosave) {
      for (std::size_t i = before; i < headless_presented().size(); ++i)
        EXPECT_EQ(headless_join(text_rows(headless_presented()[i])).find("Save changed"),
                  std::string::npos);
    } else {
      ASSERT_GT(headless_presented().size(), before);
      // Nine blanks and the 22 characters of the question, its last blank included, make 31.
      EXPECT_EQ(text_rows(headless_presented()[before])[22].substr(0, 31),
                "         Save changed mailbox? ");
    }
    // A saved case has removed a message from the file, and the next case needs all three again.
    put_file(incoming(), on_disk(kThreeMessages));
  }
}

TEST_F(FoldersTest, ListingsShowFiftyNamesSortedOnTheBottomRows) {
  // Created in descending order, so that a listing in order of creation would not pass as sorted.
  for (int i = 59; i >= 0; --i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d.x", i);
    put_file(mail_ / "alice" / name, "");
  }
  // "a.lck" would sort ahead of every other name, so it would be among the fifty if lock files
  // were listed.
  put_file(mail_ / "alice" / "a.lck", "");
  char pattern[PATH_SIZE];
  std::snprintf(pattern, sizeof pattern, "%s", (mail_ / "alice" / "*.*").c_str());
  // The pattern buffer is also written to: it comes back empty.
  std::vector<std::string> names = list_files(pattern, sizeof pattern, true);
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(std::string(pattern), "");
  for (const std::string& n : names) EXPECT_NE(n, "a.lck");

  std::vector<std::string> shown = shown_after("=*", 23, "f00.x");
  ASSERT_FALSE(shown.empty());
  // Each name in a column one wider than the longest: 13 names a row.
  std::string first, second, third;
  // Cells of six characters fit 13 times in 80 columns (78 used), and three rows hold 39 names,
  // f00 to f38.
  for (int i = 0; i < 39; ++i) {
    char cell[8];
    std::snprintf(cell, sizeof cell, "f%02d.x ", i);
    (i < 13 ? first : i < 26 ? second : third) += cell;
  }
  auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
  EXPECT_EQ(shown[22], trim(first));
  EXPECT_EQ(shown[23], trim(second));
  EXPECT_EQ(shown[24], trim(third));  // the rows are full: f39 to f49 do not show
}

TEST_F(FoldersTest, MailboxListingCutsExtensionsAndMissesAreReported) {
  put_file(mail_ / "bob.txt", "");
  put_file(mail_ / "carol.txt", "");
  put_file(mail_ / "alice.lck", "");
  std::vector<std::string> shown = shown_after("*", 23, "alice");
  ASSERT_FALSE(shown.empty());
  // The longest name has five letters, so the columns are six wide. "alice" stands once, although
  // a folder directory and a lock file share the name.
  EXPECT_EQ(shown[22], "alice bob   carol");

  shown = shown_after("=zz*", 25, "No matching files found");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[22], "Enter =<name> to change folder or ! to change back to incoming");

  shown = shown_after("=../x", 25, "outside the folder directory");
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown[24].find("Folder =../x would be outside the folder directory"),
            std::string::npos);
  // None of the three refused or listed entries opened anything.
  EXPECT_EQ(std::string(mailbox.notefile), incoming().string());
}

TEST_F(FoldersTest, SettingEditorTakesAnswersAndEnvironmentValues) {
  ::setenv("MORVA_OPS_TEST", "from the environment", 1);
  struct Case {
    std::string keys;
    std::string expected;
    const char* said;
  };
  // The variable is set in capitals and typed in small letters, and is still found. An unknown
  // variable or an empty answer leaves "Old" in place.
  const Case cases[] = {
      {"\x15New Name\r", "New Name", ""},
      {"\x15$morva_ops_test\r", "from the environment", "Took \"from the environment\""},
      {"\x15$NO_SUCH_VARIABLE_HERE\r", "Old", "No such environment variable!"},
      {"\x15\r", "Old", "Kept old value"},
  };
  for (const Case& c : cases) {
    SettingText value = std::string("Old");
    // Wiped for each case, so that a message from the one before cannot satisfy the check of row
    // 1.
    clear_screen();
    keys(c.keys);
    edit_setting("fullname", value);
    EXPECT_EQ(value.value_or(""), c.expected) << c.keys;
    // An empty expected message is found in any row, so the first case checks the value alone.
    EXPECT_NE(row(1).find(c.said), std::string::npos) << row(1);
  }
  ::unsetenv("MORVA_OPS_TEST");
}

TEST_F(FoldersTest, NewIdentityTakesEffect) {
  settings.transport = TRANSPORT_UUCP;
  apply_transport();
  // The literal is split after \x15 because a hexadecimal escape takes in every hex digit that
  // follows, and the "A" of the name is one.
  keys(
      "\x15"
      "Al Ex, Jr.\r\x15newhost\r");
  ask_new_identity();
  EXPECT_EQ(settings.fullname.value_or(""), "Al Ex, Jr.");
  EXPECT_EQ(settings.quoted_fullname, "\"Al Ex, Jr.\"");
  EXPECT_EQ(settings.uucphost.value_or(""), "newhost");
  EXPECT_EQ(settings.hostname, "newhost");
  // In UUCP mode the host answer goes to uucphost and hostname; the Internet host keeps the value
  // from the fixture.
  EXPECT_EQ(settings.host.value_or(""), "example.org");
}

}  // namespace
