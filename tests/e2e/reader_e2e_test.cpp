// Whole flows of the built program in tmux: start on a mailbox, move, tag,
// delete, search, find unread mail, take in new mail, and quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "common/tmux_session.h"

namespace fs = std::filesystem;

namespace {

using Screen = std::vector<std::string>;

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Message i of the test mailbox: odd ones read, even ones unread, one day
// apart from 1 December 2000; two are about lunch.
std::string message(int i, int day) {
  std::string n = std::to_string(i);
  std::string subject = i == 7 ? "Lunch plans" : i == 21 ? "Re: Lunch plans" : "Topic " + n;
  std::string date = std::to_string(day) + " Dec 2000 10:00:00 +0000";
  return "From s" + n + "@example.org Fri Dec  1 10:00:00 2000\n" + "From: Sender " + n + " <s" +
         n + "@example.org>\n" + "To: alice@example.org\n" + "Subject: " + subject + "\n" +
         "Date: Fri, " + date + "\n" + (i % 2 ? "Status: RO\n" : "") + "\n" + "Body of " + n +
         ".\n\n";
}

std::string mailbox_of(int count) {
  std::string text;
  for (int i = 1; i <= count; i++) text += message(i, i % 28 + 1);
  return with_crlf(text);
}

bool contains(const Screen& screen, const std::string& text) {
  return TmuxSession::shows(screen, text);
}

// A fresh copy of the fixture home with its own mailbox, the program running
// in it inside tmux.
class ReaderFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(MORVA_FIXTURES) / "core_home", home_, fs::copy_options::recursive);
    fs::create_directory(home_ / "mail");
    fs::create_directory(home_ / "spool");
    box_ = home_ / "mail" / "alice.txt";
  }

  void write_mailbox(const std::string& text) { put_file(box_, text); }
  // The repository's demo home instead of the fixture's.
  void use_demo_home() {
    fs::remove_all(home_);
    fs::copy(fs::path(MORVA_SOURCE_DIR) / "demo", home_, fs::copy_options::recursive);
    box_ = home_ / "mail" / "demo.txt";
  }
  void add_setting(const std::string& line) { append_file(home_ / "morva.rc", line + "\n"); }

  // Starts the reader and waits for its prompt. With linger, the terminal
  // stays open after the program has ended, showing what it left there.
  void start(int columns, int rows, bool linger = false) {
    launch(columns, rows, linger);
    ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) { return contains(shown, "Command:"); }))
        << dump();
  }
  // Starts the reader without waiting for anything; environment as for
  // TmuxSession::start.
  void launch(int columns, int rows, bool linger,
              const std::vector<std::string>& environment = {}) {
    std::string h = home_.string();
    std::string command = "cd '" + h + "' && MORVA='" + h + "' HOME='" + h + "' '" + MORVA_BINARY +
                          "'; echo $? > '" + h + "/exit-code'";
    if (linger) command += "; echo ended; sleep 60";
    ASSERT_TRUE(tmux_.start(command, columns, rows, environment));
  }

  // The keys, then a wait until the screen shows what is expected.
  bool after(const std::string& keys, const std::function<bool(const Screen&)>& test) {
    tmux_.keys(keys);
    return tmux_.wait_for(test);
  }

  // The index row (1-based screen row) drawn in the highlight bar's colours,
  // white on red; 0 when none is.
  int highlighted_row() {
    Screen rows = tmux_.screen(true);
    for (std::size_t i = 3; i + 3 < rows.size(); i++) {
      if (rows[i].find("41m") != std::string::npos && rows[i].find("41m") < 24) {
        return static_cast<int>(i) + 1;
      }
    }
    return 0;
  }

  // The position shown at the start of a screen row.
  int position_on_row(int row) {
    Screen s = tmux_.screen();
    std::string number = s[row - 1].substr(2, 5);
    return std::stoi(number.substr(number.find_first_not_of(" DNM+")));
  }

  int exit_code() { return std::stoi(slurp(home_ / "exit-code")); }

  std::string dump() { return tmux_.screen_text(); }

  ScratchDir scratch_{"morva-e2e"};
  const fs::path& home_ = scratch_.path();
  fs::path box_;
  TmuxSession tmux_;
};

TEST_F(ReaderFlow, BrowseTagDeleteSearchAndQuitAt80x25) {
  write_mailbox(mailbox_of(30));
  start(80, 25);
  Screen s = tmux_.screen();
  EXPECT_EQ(s[0], "            Mailbox alice, 30 messages Morva 0.2.1-L System: Internet");
  EXPECT_EQ(s[3].substr(0, 20), "     1 Sender 1     ");
  EXPECT_EQ(s[4].substr(0, 20), "  N  2 Sender 2     ");
  EXPECT_EQ(s[16].substr(0, 20), "send mail, Reply inc");
  EXPECT_EQ(s[19].substr(0, 12), " SP/CR read,");
  EXPECT_EQ(s[21], "Command:");
  EXPECT_EQ(highlighted_row(), 4);

  ASSERT_TRUE(after("Down Down", [&](const Screen&) { return highlighted_row() == 6; }));
  EXPECT_EQ(position_on_row(6), 3);

  // A page of 12 on: the page begins at 13, the highlight on 15.
  ASSERT_TRUE(after("NPage", [&](const Screen&) { return highlighted_row() == 6; }) &&
              position_on_row(4) == 13)
      << dump();
  EXPECT_EQ(position_on_row(15), 24);

  ASSERT_TRUE(after("+", [&](const Screen&) { return highlighted_row() == 7; })) << dump();
  EXPECT_EQ(tmux_.screen()[5].substr(0, 7), "    15+");

  // The tagged message is deleted; the highlight stays on 16.
  ASSERT_TRUE(after("d", [](const Screen& shown) { return shown[5].substr(0, 7) == " D  15 "; }))
      << dump();
  EXPECT_NE(tmux_.screen()[0].find("30 messages - changed"), std::string::npos);
  EXPECT_EQ(highlighted_row(), 7);

  // 16 is unread: refused, and the highlight moves down to 17.
  ASSERT_TRUE(after("d", [](const Screen& shown) {
    return contains(shown, "Better read it first!");
  })) << dump();
  EXPECT_EQ(highlighted_row(), 8);
  EXPECT_EQ(tmux_.screen()[6].substr(0, 7), "  N 16 ");

  ASSERT_TRUE(after("/", [](const Screen& shown) { return contains(shown, "Search for what?"); }));
  tmux_.text("lunch");
  ASSERT_TRUE(after("Enter", [&](const Screen&) { return highlighted_row() == 12; })) << dump();
  EXPECT_EQ(position_on_row(12), 21);

  ASSERT_TRUE(after("n", [&](const Screen&) { return highlighted_row() == 13; })) << dump();
  EXPECT_EQ(position_on_row(13), 22);

  tmux_.keys("Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
  std::string after_quit = slurp(box_);
  EXPECT_EQ(after_quit.find("From s15@"), std::string::npos);
  EXPECT_NE(after_quit.find("From s16@"), std::string::npos);
  EXPECT_NE(after_quit.find("From s30@"), std::string::npos);
}

TEST_F(ReaderFlow, BrowseTagDeleteSearchAndQuitAt100x30) {
  write_mailbox(mailbox_of(30));
  start(100, 30);
  ASSERT_EQ(position_on_row(20), 17);  // 30 - 13 rows of index
  ASSERT_TRUE(after("Down Down", [&](const Screen&) { return highlighted_row() == 6; }));

  // 17 on from 3 is 20; the last page begins at 14.
  ASSERT_TRUE(after("NPage", [&](const Screen&) { return highlighted_row() == 10; })) << dump();
  EXPECT_EQ(position_on_row(4), 14);

  ASSERT_TRUE(after("Down +", [&](const Screen&) { return highlighted_row() == 12; })) << dump();
  EXPECT_EQ(tmux_.screen()[10].substr(0, 7), "    21+");
  ASSERT_TRUE(after("d", [](const Screen& shown) { return shown[10].substr(0, 7) == " D  21 "; }))
      << dump();
  EXPECT_EQ(highlighted_row(), 12);

  // Unread 22 is refused, the highlight moving on down.
  ASSERT_TRUE(after("d", [](const Screen& shown) {
    return contains(shown, "Better read it first!");
  })) << dump();
  EXPECT_EQ(highlighted_row(), 13);

  // The search looks from the highlight on: nothing after 23, then from the top.
  ASSERT_TRUE(after("/", [](const Screen& shown) { return contains(shown, "Search for what?"); }));
  tmux_.text("lunch");
  ASSERT_TRUE(
      after("Enter", [](const Screen& shown) { return !contains(shown, "Search for what?"); }));
  EXPECT_EQ(highlighted_row(), 13);
  ASSERT_TRUE(
      after("Home /", [](const Screen& shown) { return contains(shown, "Search for what?"); }));
  ASSERT_TRUE(after("Enter", [&](const Screen&) { return highlighted_row() == 10; })) << dump();
  EXPECT_EQ(position_on_row(10), 7);

  ASSERT_TRUE(after("n", [&](const Screen&) { return highlighted_row() == 11; })) << dump();
  EXPECT_EQ(position_on_row(11), 8);

  tmux_.keys("Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
  std::string after_quit = slurp(box_);
  EXPECT_EQ(after_quit.find("From s21@"), std::string::npos);
  EXPECT_NE(after_quit.find("From s22@"), std::string::npos);
}

// The search asked again for the same thing goes on after the highlight,
// and says so when nothing more matches; "~f" looks at the senders, "~b" at
// the bodies.
TEST_F(ReaderFlow, SearchesGoOnAndSayWhenNothingMatches) {
  write_mailbox(mailbox_of(30));
  start(80, 25);
  auto search = [&](const std::string& answer) {
    EXPECT_TRUE(after("/", [](const Screen& shown) { return contains(shown, "Search for what?"); }))
        << dump();
    if (!answer.empty()) {
      tmux_.keys("C-u");
      tmux_.text(answer);
    }
    return after("Enter", [](const Screen& shown) { return !contains(shown, "Search for what?"); });
  };
  auto highlighted = [&] { return position_on_row(highlighted_row()); };

  ASSERT_TRUE(search("lunch")) << dump();
  EXPECT_EQ(highlighted(), 7);
  ASSERT_TRUE(search("")) << dump();  // the text it offers: the same search
  EXPECT_EQ(highlighted(), 21);
  ASSERT_TRUE(search("")) << dump();
  ASSERT_TRUE(tmux_.wait_to_show("No match found")) << dump();
  EXPECT_EQ(highlighted(), 21);

  ASSERT_TRUE(after("Home", [&](const Screen&) { return highlighted_row() == 4; })) << dump();
  ASSERT_TRUE(search("~f S12@EXAMPLE")) << dump();
  EXPECT_EQ(highlighted(), 12);
  EXPECT_FALSE(contains(tmux_.screen(), "No match found")) << dump();

  // Bodies, each "Body of N."; none says "Lunch", which subjects do.
  ASSERT_TRUE(search("~b BODY OF 2")) << dump();
  EXPECT_EQ(highlighted(), 20);
  ASSERT_TRUE(search("")) << dump();
  EXPECT_EQ(highlighted(), 21);
  ASSERT_TRUE(search("~b lunch")) << dump();
  ASSERT_TRUE(tmux_.wait_to_show("No match found")) << dump();
  EXPECT_EQ(highlighted(), 21);

  tmux_.keys("Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(ReaderFlow, LargerScreenShowsMoreAndExitLeavesTheMailbox) {
  std::string mail = mailbox_of(30);
  write_mailbox(mail);
  start(100, 40);
  Screen s = tmux_.screen();
  EXPECT_EQ(s[0],
            "                      Mailbox alice, 30 messages Morva 0.2.1-L System: Internet");
  EXPECT_EQ(position_on_row(30), 27);  // 40 - 13 rows of index
  EXPECT_EQ(s[31].substr(0, 20), "          send mail,");
  EXPECT_EQ(s[36], "Command:");

  // Down a page: the last page ends at the last message.
  ASSERT_TRUE(after("NPage", [&](const Screen&) { return position_on_row(4) == 4; })) << dump();
  EXPECT_EQ(highlighted_row(), 28);
  EXPECT_EQ(position_on_row(28), 28);

  // Without help lines the index grows by five rows.
  ASSERT_TRUE(after("h", [](const Screen& shown) { return !contains(shown, "send mail,"); }))
      << dump();
  EXPECT_EQ(position_on_row(4), 1);
  EXPECT_EQ(position_on_row(33), 30);

  // 28 is unread; 27 above it is read and can go.
  ASSERT_TRUE(after("Up d", [](const Screen& shown) {
    return shown[29].substr(0, 7) == " D  27 ";
  })) << dump();
  tmux_.keys("X");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 1);  // a change was given up
  EXPECT_EQ(slurp(box_), mail);
}

// The terminal's own screen comes back when the program ends; the outcome of
// the session must still be readable there.
struct LastWordsCase {
  const char* keys;
  const char* shown;  // null: nothing is said
};

class LastWords : public ReaderFlow, public ::testing::WithParamInterface<LastWordsCase> {};

TEST_P(LastWords, StayOnTheTerminalAfterTheEnd) {
  write_mailbox(mailbox_of(30));
  start(100, 40, true);
  tmux_.keys(GetParam().keys);
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) { return contains(shown, "ended"); }))
      << dump();
  Screen s = tmux_.screen();
  for (const char* words : {"Mailbox unchanged", "Changes saved to mailbox"}) {
    bool expected = GetParam().shown && std::string(GetParam().shown) == words;
    EXPECT_EQ(contains(s, words), expected) << words << "\n" << dump();
    if (expected) {  // on a row of their own, not written over something else
      EXPECT_NE(std::find(s.begin(), s.end(), words), s.end()) << words << "\n" << dump();
    }
  }
  EXPECT_EQ(exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LastWords,
    ::testing::Values(LastWordsCase{"X", "Mailbox unchanged"}, LastWordsCase{"Q", nullptr},
                      LastWordsCase{"NPage Up d Q", "Changes saved to mailbox"}));

// What a command leaves on the terminal's own screen stays there, with the
// prompt under it; what the program says at its end comes on a line of its own.
TEST_F(ReaderFlow, AfterAShellCommandTheLastWordsStandOnTheirOwnRow) {
  write_mailbox(mailbox_of(3));
  start(80, 24, true);
  ASSERT_TRUE(after("!", [](const Screen& shown) { return contains(shown, "Enter command"); }));
  tmux_.text("echo output-of-the-command");
  ASSERT_TRUE(after("Enter", [](const Screen& shown) {
    return contains(shown, "Hit return or ESC to continue");
  })) << dump();
  EXPECT_TRUE(contains(tmux_.screen(), "output-of-the-command")) << dump();
  ASSERT_TRUE(after("Enter", [](const Screen& shown) { return contains(shown, "Command:"); }));
  ASSERT_TRUE(after("X", [](const Screen& shown) { return contains(shown, "ended"); })) << dump();
  Screen s = tmux_.screen();
  EXPECT_NE(std::find(s.begin(), s.end(), "Mailbox unchanged"), s.end()) << dump();
  EXPECT_TRUE(contains(s, "Hit return or ESC to continue")) << dump();  // left as it was
}

// Once an external editor has given the screen back, the reader draws on its
// own screen again: nothing of the message dialog is left on the terminal's
// screen when the program ends, and the last words stand on a row of their own.
TEST_F(ReaderFlow, AfterAnExternalEditorTheEndLeavesTheTerminalClean) {
  put_file(home_ / "editor.sh", "#!/bin/sh\nprintf 'From the editor.\\n' >> \"$1\"\n");
  fs::permissions(home_ / "editor.sh", fs::perms::owner_all);
  add_setting("edit " + (home_ / "editor.sh").string() + " $");
  write_mailbox(mailbox_of(3));
  start(80, 24, true);
  ASSERT_TRUE(after("m", [](const Screen& shown) { return contains(shown, "Mail To:"); }));
  tmux_.text("bob@example.org");
  ASSERT_TRUE(after("Enter", [](const Screen& shown) { return contains(shown, "Cc:"); }));
  ASSERT_TRUE(after("Enter", [](const Screen& shown) { return contains(shown, "Subject:"); }));
  tmux_.text("Notes");
  const char* menu = "Enter s to send, e to edit or a to abandon the message:";
  ASSERT_TRUE(after("Enter", [&](const Screen& shown) { return contains(shown, menu); }));
  tmux_.keys("e");  // the editor runs and the menu comes back
  ASSERT_TRUE(after("s", [](const Screen& shown) { return contains(shown, "Message done"); }))
      << dump();
  ASSERT_TRUE(after("X", [](const Screen& shown) { return contains(shown, "ended"); })) << dump();
  Screen s = tmux_.screen();
  for (const char* left : {menu, "Sending to:", "Subject: Notes"})
    EXPECT_FALSE(contains(s, left)) << left << "\n" << dump();
  EXPECT_NE(std::find(s.begin(), s.end(), "Mailbox unchanged"), s.end()) << dump();
}

TEST_F(ReaderFlow, NewMailTakesItsPlaceWhileTheReaderWaits) {
  add_setting("sortby 1");
  write_mailbox(mailbox_of(5));  // dated 2 to 6 December
  start(80, 25);
  append_file(box_, with_crlf(message(6, 4) + ""));
  // The idle check comes after 3 quiet seconds.
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) {
    return contains(shown, "alice, 6 messages");
  })) << dump();
  Screen s = tmux_.screen();
  // Dated 4 December, it stands between the messages of the 3rd and the 4th.
  EXPECT_EQ(s[5].substr(0, 16), "     3 Sender 3 ");
  EXPECT_EQ(s[6].substr(0, 16), "  N  4 Sender 6 ");
  EXPECT_EQ(s[7].substr(0, 16), "  N  5 Sender 4 ");
  tmux_.keys("Escape");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
}

// Encoded words in subjects and senders are decoded while mimehdrdecode is on;
// "=" turns it off for the mail read after it.
TEST_F(ReaderFlow, EncodedHeaderWordsAndTheirToggle) {
  add_setting("mimehdrdecode 1");
  auto encoded = [](int i) {
    std::string n = std::to_string(i);
    return "From s" + n + "@example.org Fri Dec  1 10:00:00 2000\n" +
           "From: =?iso-8859-1?Q?Ann_Lee?= <s" + n + "@example.org>\n" +
           "Subject: =?iso-8859-1?Q?Hello?= =?iso-8859-1?Q?_there_" + n + "?=\n\nBody.\n\n";
  };
  write_mailbox(with_crlf(encoded(1)));
  start(80, 25);
  Screen s = tmux_.screen();
  EXPECT_EQ(s[3].substr(0, 16), "  N  1 Ann Lee  ") << dump();
  EXPECT_NE(s[3].find("Hello there 1"), std::string::npos) << dump();
  ASSERT_TRUE(after("=", [](const Screen& shown) {
    return contains(shown, "MIME header decoding off");
  })) << dump();
  append_file(box_, with_crlf(encoded(2)));
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) {
    return contains(shown, "alice, 2 messages");
  })) << dump();
  s = tmux_.screen();
  EXPECT_NE(s[4].find("=?iso-8859-1?Q?Hello?="), std::string::npos) << dump();
  EXPECT_NE(s[3].find("Hello there 1"), std::string::npos) << dump();
  tmux_.keys("Escape");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(ReaderFlow, DemoMailboxIndex) {
  use_demo_home();
  std::string mail = slurp(box_);
  start(80, 25);
  Screen s = tmux_.screen();
  EXPECT_EQ(s[0], "            Mailbox demo, 24 messages Morva 0.2.1-L System: Internet");
  EXPECT_EQ(s[21], "Command:");
  EXPECT_EQ(position_on_row(4), 1);
  EXPECT_EQ(position_on_row(15), 12);
  // The message from the year before shows its year, not a time of day.
  ASSERT_TRUE(after("End", [&](const Screen&) { return position_on_row(4) == 13; })) << dump();
  EXPECT_EQ(tmux_.screen()[8].substr(0, 43), "    18 Rita Sun                3 Mar  2025 ")
      << dump();
  tmux_.keys("Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(slurp(box_), mail);
}

// The demo's messages in other languages, raw and as encoded words, in the
// index and the pager of a UTF-8 terminal; a search for a word with
// letters beyond ASCII finds its message.
TEST_F(ReaderFlow, DemoMessagesInOtherLanguages) {
  use_demo_home();
  launch(80, 25, false, {"LANG=C.UTF-8"});
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) { return contains(shown, "Command:"); }))
      << dump();
  ASSERT_TRUE(after("/", [](const Screen& shown) { return contains(shown, "Search for what?"); }));
  tmux_.text("smörgås");  // in either case
  ASSERT_TRUE(after("Enter", [](const Screen& shown) {
    return contains(shown, "Björn Ångström") && !contains(shown, "Search for what?");
  })) << dump();
  Screen s = tmux_.screen();
  int row = highlighted_row();
  ASSERT_GT(row, 0) << dump();
  EXPECT_EQ(position_on_row(row), 21) << dump();
  const std::string& line = s[static_cast<std::size_t>(row - 1)];
  // The name fills its 22 columns, so the date stands in its place after it.
  EXPECT_EQ(line.substr(7, 26), "Björn Ångström" + std::string(9, ' ')) << dump();
  EXPECT_NE(line[33], ' ') << dump();
  EXPECT_NE(line.find("Smörgåsbord på fredag"), std::string::npos) << dump();
  for (const char* text : {"Jörg Müller", "Grüße aus München", "Olé Martínez",
                           "Встреча в пятницу — 会議", "Ελένη", "Καλημέρα από την Αθήνα"})
    EXPECT_TRUE(contains(s, text)) << text << "\n" << dump();
  ASSERT_TRUE(after("Enter", [](const Screen& shown) {
    return contains(shown, "Greetings in other scripts: Γειά σου, Привет, こんにちは, 你好 😀");
  })) << dump();
  EXPECT_TRUE(contains(tmux_.screen(), "Hej! Vi ses på fredag för smörgåsbord.")) << dump();
  tmux_.keys("q");
  ASSERT_TRUE(after("Down Down Enter", [](const Screen& shown) {
    return contains(shown, "Precio: 5 £ por el café.");
  })) << dump();
  tmux_.keys("q Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
}

// The demo's quoted-printable Latin-1 message reads as its character set
// says, with nothing on the page that the set cannot hold.
TEST_F(ReaderFlow, DemoQuotedPrintableMessageReadsInItsCharacterSet) {
  use_demo_home();
  launch(80, 25, false, {"LANG=C.UTF-8"});
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) { return contains(shown, "Command:"); }))
      << dump();
  ASSERT_TRUE(after("Down Down Down Enter", [](const Screen& shown) {
    return contains(shown, "* the price is now £ 10");
  })) << dump();
  Screen s = tmux_.screen();
  EXPECT_TRUE(contains(s, "The new release « Winter » - what changed:")) << dump();
  EXPECT_TRUE(contains(s, "* faster mailbox opening with a soft line break in the middle"))
      << dump();
  for (const char* foreign : {"\uFFFD", "\u00E2"})  // replacement, UTF-8 read as Latin-1
    EXPECT_FALSE(contains(s, foreign)) << dump();
  tmux_.keys("q Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
}

// The demo's transport toggle once its folder directory exists (a message
// was saved to a folder): the UUCP mailbox is not that directory, does not
// exist yet and is offered to be made; toggling again brings back the
// Internet mailbox.
TEST_F(ReaderFlow, DemoTogglesTheTransportModeAndBack) {
  use_demo_home();
  fs::create_directory(home_ / "mail" / "demo");
  put_file(home_ / "mail" / "demo" / "ann", "");
  start(80, 24);
  ASSERT_TRUE(after("T", [](const Screen& shown) {
    return contains(shown, "Change to new mailbox:");
  })) << dump();
  tmux_.text("!");
  ASSERT_TRUE(after("Enter", [](const Screen& shown) {
    return contains(shown, "Create it (Y/N)?");
  })) << dump();
  ASSERT_TRUE(after("y", [](const Screen& shown) {
    return contains(shown, "Mailbox demo, 0 message Morva 0.2.1-L System: UUCP");
  })) << dump();
  ASSERT_TRUE(after("T", [](const Screen& shown) {
    return contains(shown, "Change to new mailbox:");
  })) << dump();
  tmux_.text("!");
  ASSERT_TRUE(after("Enter", [](const Screen& shown) {
    return contains(shown, "Mailbox demo, 24 messages Morva 0.2.1-L System: Internet");
  })) << dump();
  tmux_.keys("Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
  EXPECT_TRUE(fs::is_regular_file(home_ / "mail" / "demo" / "ann"));
}

// A terminal whose locale is not UTF-8 gets "?" for what it cannot show, one
// per column, and ASCII lines for boxes: the columns stay where they belong.
TEST_F(ReaderFlow, ATerminalWithoutUtf8ShowsQuestionMarksAndAsciiLines) {
  use_demo_home();
  launch(80, 25, false, {"LANG=C", "LC_ALL=C"});
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) { return contains(shown, "Command:"); }))
      << dump();
  ASSERT_TRUE(after("End Up", [&](const Screen&) { return highlighted_row() > 0; })) << dump();
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) {
    return contains(shown, "??????? ? ??????? ? ????");  // Cyrillic, a dash, two wide ones
  })) << dump();
  Screen s = tmux_.screen();
  const std::string& line = s[static_cast<std::size_t>(highlighted_row() - 1)];
  EXPECT_EQ(line.substr(7, 23), "Ol? Mart?nez" + std::string(11, ' ')) << dump();
  ASSERT_TRUE(after("Enter", [](const Screen& shown) {
    return shown.size() > 1 && shown[1] == std::string(80, '-');
  })) << dump();
  tmux_.keys("q Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
}

// A search typed with letters code page 437 lacks, in the other case, finds
// the subject (a B word in UTF-8) as the index shows it.
TEST_F(ReaderFlow, DemoSearchBeyondTheCodePage) {
  use_demo_home();
  launch(80, 25, false, {"LANG=C.UTF-8"});
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) { return contains(shown, "Command:"); }))
      << dump();
  ASSERT_TRUE(after("/", [](const Screen& shown) { return contains(shown, "Search for what?"); }));
  tmux_.text("ВСТРЕЧА");
  ASSERT_TRUE(after("Enter", [](const Screen& shown) {
    return !contains(shown, "Search for what?");
  })) << dump();
  int row = highlighted_row();
  ASSERT_GT(row, 0) << dump();
  EXPECT_NE(tmux_.screen()[static_cast<std::size_t>(row - 1)].find("Встреча в пятницу — 会議"),
            std::string::npos)
      << dump();
  tmux_.keys("Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(ReaderFlow, At80x24AndAcrossResizes) {
  write_mailbox(mailbox_of(30));
  start(80, 24);
  Screen s = tmux_.screen();
  ASSERT_EQ(s.size(), 24u);
  EXPECT_EQ(s[0], "            Mailbox alice, 30 messages Morva 0.2.1-L System: Internet");
  EXPECT_EQ(position_on_row(4), 1);
  EXPECT_EQ(position_on_row(14), 11);  // 24 - 13 rows of index
  EXPECT_EQ(s[14], "");
  EXPECT_EQ(s[15].substr(0, 20), "send mail, Reply inc");
  EXPECT_EQ(s[18].substr(0, 12), " SP/CR read,");
  EXPECT_EQ(s[20], "Command:");
  EXPECT_EQ(highlighted_row(), 4);

  // Larger: the whole screen again, its rows from the new height.
  ASSERT_TRUE(after("Down Down", [&](const Screen&) { return highlighted_row() == 6; }));
  tmux_.resize(100, 30);
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) {
    return shown.size() == 30 && shown[26] == "Command:";
  })) << dump();
  EXPECT_EQ(position_on_row(20), 17);
  EXPECT_EQ(highlighted_row(), 6);
  EXPECT_EQ(tmux_.screen()[0].find("Mailbox alice"), 22u);

  // Too small: a notice, and keys typed meanwhile do nothing.
  tmux_.resize(70, 20);
  ASSERT_TRUE(tmux_.wait_to_show("Make it larger to go on")) << dump();
  tmux_.keys("d");
  tmux_.resize(80, 24);
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) {
    return shown.size() == 24 && shown[20] == "Command:";
  })) << dump();
  EXPECT_EQ(tmux_.screen()[0].find("changed"), std::string::npos) << dump();
  EXPECT_EQ(highlighted_row(), 6);

  // A box open across a resize: it answers as before, then the index under
  // it comes back at the new size.
  ASSERT_TRUE(after("/", [](const Screen& shown) { return contains(shown, "Search for what?"); }));
  tmux_.resize(100, 30);
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) {
    return shown.size() == 30 && contains(shown, "Search for what?");
  })) << dump();
  tmux_.text("lunch");
  ASSERT_TRUE(after("Enter", [&](const Screen& shown) {
    return shown.size() == 30 && shown[26] == "Command:" && highlighted_row() == 10;
  })) << dump();
  EXPECT_EQ(position_on_row(10), 7);
  EXPECT_FALSE(contains(tmux_.screen(), "Search for what?"));

  tmux_.keys("Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(slurp(box_), mailbox_of(30));
}

TEST_F(ReaderFlow, StartedInASmallTerminalItWaitsUntilTheTerminalGrows) {
  write_mailbox(mailbox_of(3));
  launch(60, 20, false);
  ASSERT_TRUE(tmux_.wait_to_show("has 60 x 20")) << dump();
  tmux_.resize(80, 24);
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) {
    return shown.size() == 24 && shown[20] == "Command:";
  })) << dump();
  EXPECT_EQ(position_on_row(6), 3);
  tmux_.keys("Q");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(ReaderFlow, ATerminalWithoutCursorAddressingIsRefused) {
  std::string mail = mailbox_of(3);
  write_mailbox(mail);
  launch(80, 24, true, {"TERM=dumb"});
  ASSERT_TRUE(tmux_.wait_to_show("ended")) << dump();
  EXPECT_TRUE(contains(tmux_.screen(), "The terminal TERM=dumb cannot move its cursor")) << dump();
  EXPECT_EQ(exit_code(), 1);
  EXPECT_EQ(slurp(box_), mail);
  EXPECT_FALSE(fs::exists(home_ / "mail" / "alice.lck"));
}

TEST_F(ReaderFlow, AliasesCommandOpensTheEditorOnANewAliasFile) {
  // An editor that adds an entry to the file it is given.
  fs::path editor = home_ / "add-alias";
  put_file(editor, "#!/bin/sh\nprintf 'pal pal@example.org\\r\\n' >> \"$1\"\n");
  fs::permissions(editor, fs::perms::owner_all);
  add_setting("edit " + editor.string() + " $");
  write_mailbox(mailbox_of(3));
  start(80, 25);
  tmux_.keys("A");
  ASSERT_TRUE(tmux_.wait_for([&](const Screen&) {
    return slurp(home_ / "alias").find("pal pal@example.org") != std::string::npos;
  })) << dump();
  std::string alias = slurp(home_ / "alias");
  EXPECT_EQ(alias.rfind("#\r\n# aliases created by Morva 0.2.1-L, ", 0), 0u) << alias;
  EXPECT_NE(alias.find("\r\n#\r\npal pal@example.org\r\n"), std::string::npos) << alias;
  ASSERT_TRUE(tmux_.wait_for([](const Screen& shown) { return contains(shown, "Command:"); }))
      << dump();
  tmux_.keys("X");
  ASSERT_TRUE(tmux_.wait_until_ended());
  EXPECT_EQ(exit_code(), 0);
}

}  // namespace
