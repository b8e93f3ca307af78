// The command loop through the headless console: keys in, turns run, the
// list, the screen, the mailbox file and the program's end looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "core_fixture.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "services/services.h"
#include "support/support.h"

using namespace morva;

namespace fs = std::filesystem;

namespace {

// Raw keyboard words of the keys without a character: the keypad key, or its
// grey twin from the separate cursor block.
constexpr std::uint8_t SCAN_F1 = 0x3B, SCAN_F2 = 0x3C, SCAN_HOME = 0x47, SCAN_UP = 0x48,
                       SCAN_PGUP = 0x49, SCAN_LEFT = 0x4B, SCAN_RIGHT = 0x4D, SCAN_END = 0x4F,
                       SCAN_DOWN = 0x50, SCAN_PGDN = 0x51, SCAN_INS = 0x52, SCAN_DEL = 0x53;

RawKey keypad(std::uint8_t scan) { return RawKey{static_cast<std::uint16_t>(scan << 8), 0}; }
RawKey grey_key(std::uint8_t scan) {
  return RawKey{static_cast<std::uint16_t>(scan << 8 | 0xE0), 0};
}
const RawKey key_tab{0x0F09, 0};
const RawKey key_enter{0x1C0D, 0};
const RawKey key_esc{0x011B, 0};

std::vector<int> g_exit_codes;
void record_exit(int code) { g_exit_codes.push_back(code); }

// The screen at the moment the loop first waits for a key, taken by the pause
// that the wait makes; the key given to the helper arrives after the delay.
std::vector<std::string> g_waiting_screen;
RawKey g_key_after_wait;
int g_key_delay_ms = 0;
void (*g_fake_pause)(int) = nullptr;
void capture_and_press(int ms) {
  if (g_waiting_screen.empty()) g_waiting_screen = headless_text_rows();
  if (g_key_delay_ms <= 0 && headless_keys_left() == 0) headless_push_key(g_key_after_wait);
  g_key_delay_ms -= ms;
  g_fake_pause(ms);
}

class CommandLoop : public CoreScreenTest {
 protected:
  void SetUp() override {
    CoreScreenTest::SetUp();
    scratch_.enter();
    fs::create_directory(dir_ / "mail");
    box_ = dir_ / "mail" / "alice";
    fs::copy_file(fs::path(MORVA_FIXTURES) / "core_loop.mbox", box_);
    settings.SOH_ham = "From ";
    settings.SOH_UUCP = "From ";
    settings.usraddr = "alice";
    settings.transport = TRANSPORT_UUCP;
    apply_transport();
    name_the_mailbox();
    g_exit_codes.clear();
    platform_hooks().exit = record_exit;
  }
  void TearDown() override { CoreScreenTest::TearDown(); }

  void name_the_mailbox() {
    std::snprintf(mailbox.notefile, sizeof mailbox.notefile, "%s", box_.c_str());
    std::snprintf(mailbox.notename, sizeof mailbox.notename, "alice");
  }
  // The mailbox as after start-up again, for the next case of a table.
  void start_afresh() {
    reset_mailbox_state();
    name_the_mailbox();
    g_exit_codes.clear();
  }

  void open_mailbox() {
    ASSERT_EQ(read_mailbox(READ_FRESH | READ_SORT | READ_LOCK), READ_OK);
    mailbox.cmsg = mailbox.head;
    mailbox.indexvalid = false;
  }

  // Runs one turn with all these terminal bytes waiting.
  void command(const std::string& keys) {
    headless_type(keys);
    command_turn();
    EXPECT_EQ(headless_keys_left(), 0) << keys;
  }
  // Runs one turn for each key.
  void press(const std::vector<RawKey>& keys) {
    for (const RawKey& k : keys) {
      headless_push_key(k);
      command_turn();
    }
  }
  // One turn with the key that reads a message, the pager getting keys.
  void read_then(const std::vector<RawKey>& keys, const std::string& pager_keys) {
    for (const RawKey& k : keys) headless_push_key(k);
    headless_push_key(HEADLESS_PAUSE);  // the pager's screen is shown
    headless_type(pager_keys);
    command_turn();
  }
  // A turn that runs what is pending without waiting for a key.
  void command_turn_without_key() {
    if (core_state.handed_key != 0) {
      command_turn();
    } else {
      headless_type("p");  // repaint: the index is drawn anew
      command_turn();
    }
  }
  // The first row of the pager's screen the last time it waited for a key.
  static std::string shown_title() {
    for (auto it = headless_presented().rbegin(); it != headless_presented().rend(); ++it) {
      std::string row = text_rows(*it)[0];
      row.erase(row.find_last_not_of(' ') + 1);
      if (row.rfind("Msg ", 0) == 0) return row;
    }
    return "";
  }
  void type(const std::string& keys) {
    for (char c : keys)
      press({RawKey{static_cast<std::uint16_t>(static_cast<unsigned char>(c)), 0}});
  }
  // Runs one turn whose key comes delay_ms after the loop began to wait, and
  // returns the screen as the wait began.
  std::vector<std::string> screen_before(RawKey key, int delay_ms = 0) {
    g_waiting_screen.clear();
    g_key_after_wait = key;
    g_key_delay_ms = delay_ms;
    g_fake_pause = platform_hooks().pause;
    platform_hooks().pause = capture_and_press;
    command_turn();
    platform_hooks().pause = g_fake_pause;
    for (std::string& row : g_waiting_screen) row.erase(row.find_last_not_of(' ') + 1);
    return g_waiting_screen;
  }

  int current() const { return mailbox.cmsg ? mailbox.cmsg->position : 0; }

  ScratchDir scratch_{"morva-core"};
  const fs::path& dir_ = scratch_.path();
  fs::path box_;
};

struct MoveCase {
  const char* what;
  int from;
  RawKey key;
  int to;
};

TEST_F(CommandLoop, CursorKeysAndTheirGreyTwinsMoveTheHighlight) {
  add_messages(40);
  const MoveCase cases[] = {
      {"Down", 5, keypad(SCAN_DOWN), 6},
      {"grey Down", 5, grey_key(SCAN_DOWN), 6},
      {"Up", 5, keypad(SCAN_UP), 4},
      {"grey Up", 5, grey_key(SCAN_UP), 4},
      {"Up at the top", 1, keypad(SCAN_UP), 1},
      {"Down at the end", 40, keypad(SCAN_DOWN), 40},
      {"PgDn", 5, keypad(SCAN_PGDN), 22},
      {"grey PgDn", 30, grey_key(SCAN_PGDN), 40},
      {"PgUp", 30, keypad(SCAN_PGUP), 13},
      {"grey PgUp", 10, grey_key(SCAN_PGUP), 1},
      {"Home", 30, keypad(SCAN_HOME), 1},
      {"grey Home", 30, grey_key(SCAN_HOME), 1},
      {"End", 3, keypad(SCAN_END), 40},
      {"grey End", 3, grey_key(SCAN_END), 40},
  };
  for (const MoveCase& c : cases) {
    mailbox.cmsg = entry_at(c.from);
    mailbox.indexvalid = false;
    core_state.index_only = false;
    press({c.key});
    EXPECT_EQ(current(), c.to) << c.what;
    // The highlight bar stands on the new current message.
    EXPECT_EQ(highlighted_row(), c.to - core_state.top + 4) << c.what;
  }
}

TEST_F(CommandLoop, StartScreenAndPromptOnTheDemoLayout) {
  settings.help = 1;
  set_index_height(4);
  open_mailbox();
  std::vector<std::string> screen = screen_before(keypad(SCAN_DOWN));
  ASSERT_EQ(screen.size(), 25u);
  EXPECT_EQ(screen[0], "              Mailbox alice, 6 messages Morva 0.2.1-L System: UUCP");
  EXPECT_EQ(screen[3].substr(0, 14), "     1 Ann Lee");
  EXPECT_EQ(screen[4].substr(0, 16), "  N  2 Bob Smith");
  EXPECT_EQ(screen[16].substr(0, 12), "send mail, R");
  EXPECT_EQ(screen[21], "Command:");
  EXPECT_EQ(current(), 2);
}

TEST_F(CommandLoop, AtEightyByTwentyFourEveryRowFollowsTheScreenHeight) {
  start_screen(80, 24);
  settings.help = 1;
  set_index_height(4);
  add_messages(30);
  std::vector<std::string> screen = screen_before(keypad(SCAN_DOWN));
  ASSERT_EQ(screen.size(), 24u);
  EXPECT_EQ(console_state.index_height, 11);
  EXPECT_EQ(screen[3].substr(0, 15), "     1 Sender 1");
  EXPECT_EQ(screen[13].substr(0, 16), "    11 Sender 11");
  EXPECT_EQ(screen[14], "");
  EXPECT_EQ(screen[15].substr(0, 12), "send mail, R");
  EXPECT_EQ(screen[18].substr(0, 12), " SP/CR read,");
  EXPECT_EQ(screen[20], "Command:");
  // A page down moves by the eleven rows there are.
  press({keypad(SCAN_PGDN)});
  EXPECT_EQ(current(), 13);
  EXPECT_EQ(core_state.top, 12);
}

// A row (its trailing blanks cut) whose text stands in the middle of width.
bool centred(const std::string& row, std::size_t width) {
  std::size_t left = row.find_first_not_of(' ');
  std::size_t right = width - row.size();
  return left != std::string::npos && (left > right ? left - right : right - left) <= 1;
}

TEST_F(CommandLoop, AResizeRedrawsTheWholeScreenAtTheNewSize) {
  add_messages(40);
  press({keypad(SCAN_DOWN)});  // only the index lines were drawn for this one
  type("x");                   // leaves "Invalid key" to be shown
  headless_resize(100, 30);
  command_turn();
  EXPECT_FALSE(mailbox.indexvalid);
  std::vector<std::string> screen = screen_before({'p', 0});
  ASSERT_EQ(screen.size(), 30u);
  EXPECT_TRUE(centred(screen[0], 100)) << screen[0];
  EXPECT_EQ(console_state.index_height, 22);
  EXPECT_EQ(screen[24].substr(0, 16), "    22 Sender 22");
  EXPECT_EQ(screen[26], "Command:");
  EXPECT_NE(screen[28].find("Invalid key"), std::string::npos) << headless_join(screen);
  EXPECT_EQ(highlighted_row(), 5);

  // Smaller again: the page is as tall as the screen allows, the highlight on it.
  press({keypad(SCAN_END)});
  headless_resize(80, 24);
  command_turn();
  screen = screen_before({'p', 0});
  ASSERT_EQ(screen.size(), 24u);
  EXPECT_TRUE(centred(screen[0], 80)) << screen[0];
  EXPECT_EQ(screen[3].substr(0, 16), "    25 Sender 25");
  EXPECT_EQ(screen[18].substr(0, 16), "    40 Sender 40");
  EXPECT_EQ(highlighted_row(), 19);
  EXPECT_EQ(screen[20], "Command:");
}

struct MarkCase {
  const char* what;
  char movedirection;
  int sortdirection;
  int from;
  int to;
};

TEST_F(CommandLoop, DeleteMarksAndMovesByTheMoveDirection) {
  const MarkCase cases[] = {
      {"down", 'D', 0, 3, 4},
      {"up", 'U', 0, 3, 2},
      {"along an ascending sort", 'A', 0, 3, 4},
      {"along a descending sort", 'A', 1, 3, 2},
      {"down at the last message goes up", 'D', 0, 6, 5},
      {"up at the first message stays", 'U', 0, 1, 1},
  };
  for (const MarkCase& c : cases) {
    open_mailbox();
    settings.movedirection = c.movedirection;
    settings.sortdirection = c.sortdirection;
    mailbox.cmsg = entry_at(c.from);
    type("d");
    EXPECT_EQ(current(), c.to) << c.what;
    MboxEntry* marked = entry_at(c.from);
    EXPECT_EQ(marked->status & (ST_DELETED | ST_READ | ST_TAGGED), ST_DELETED | ST_READ) << c.what;
    EXPECT_EQ(mailbox.tagcount, 0) << c.what;
    EXPECT_EQ(mailbox.changecount, 1) << c.what;
  }
}

// The msgnos of the index in its order.
std::vector<int> shown_msgnos() {
  std::vector<int> msgnos;
  for (const MboxEntry* e = mailbox.head; e; e = e->next) msgnos.push_back(e->msgno);
  return msgnos;
}

TEST_F(CommandLoop, OCyclesTheSortOrderAndKeepsTheHighlightOnItsMessage) {
  open_mailbox();
  mailbox.cmsg = entry_at(3);  // Carl's "Meeting notes"
  struct Step {
    const char* statmsg;
    std::vector<int> msgnos;
  } steps[] = {
      {"Sorted by date", {1, 2, 3, 4, 5, 6}},
      // budget, Holiday, Invoice, Lunch, Re: Lunch, Meeting
      {"Sorted by subject", {2, 4, 6, 1, 5, 3}},
      {"Sorted by from", {1, 2, 3, 4, 5, 6}},
      {"Sorted by size", {}},  // the sizes rising
      {"Sorted by arrival", {1, 2, 3, 4, 5, 6}},
  };
  for (const Step& step : steps) {
    type("o");
    EXPECT_STREQ(core_state.statmsg, step.statmsg);
    if (step.msgnos.empty()) {
      for (const MboxEntry* e = mailbox.head; e->next; e = e->next)
        EXPECT_LE(e->size, e->next->size);
    } else {
      EXPECT_EQ(shown_msgnos(), step.msgnos) << step.statmsg;
    }
    EXPECT_EQ(mailbox.cmsg->msgno, 3) << step.statmsg;
  }
  settings.sortreverse = 1;
  type("o");
  EXPECT_STREQ(core_state.statmsg, "Sorted by date, reversed");
  EXPECT_EQ(shown_msgnos(), (std::vector<int>{6, 5, 4, 3, 2, 1}));
}

TEST_F(CommandLoop, VShowsThreadsAndTheCommandsFollowTheRowsAsShown) {
  open_mailbox();
  settings.movedirection = 'D';
  mailbox.cmsg = entry_at(1);  // Ann's "Lunch on Friday"
  type("v");
  EXPECT_STREQ(core_state.statmsg, "Threaded view on");
  // Eve's "Re: Lunch on Friday" answers Ann's, by its subject alone; the
  // thread stands where its newest message puts it.
  EXPECT_EQ(shown_msgnos(), (std::vector<int>{2, 3, 4, 1, 5, 6}));
  EXPECT_EQ(mailbox.cmsg->msgno, 1);
  EXPECT_EQ(mailbox.cmsg->next->depth, 1);
  // A delete moves down the rows as shown: to the reply.
  type("d");
  EXPECT_EQ(mailbox.cmsg->msgno, 5);
  EXPECT_EQ(entry_at(4)->status & ST_DELETED, ST_DELETED);
  type("v");
  EXPECT_STREQ(core_state.statmsg, "Threaded view off");
  EXPECT_EQ(shown_msgnos(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // An order asked for leaves the threaded view.
  type("vo");
  EXPECT_FALSE(mailbox.threaded);
  EXPECT_STREQ(core_state.statmsg, "Sorted by date");
}

TEST_F(CommandLoop, ZFoldsAThreadIntoOneRowThatTheCommandsTakeWhole) {
  open_mailbox();
  settings.movedirection = 'D';
  settings.betterread = 0;
  type("z");
  EXPECT_STREQ(core_state.statmsg, "Threads are shown with v");
  type("v");
  // Rows: budget, Meeting, Holiday, Lunch (with Eve's reply), Invoice.
  mailbox.cmsg = entry_at(5);  // Eve's reply
  type("z");
  EXPECT_EQ(mailbox.cmsg->msgno, 1);  // the highlight on the thread's row
  EXPECT_EQ(shown_count(), 5);
  EXPECT_EQ(index_line_text(*mailbox.cmsg).substr(50), "(2) Lunch on Friday");
  // Down goes past the folded reply to the next row, numbered 5.
  press({keypad(SCAN_DOWN)});
  EXPECT_EQ(mailbox.cmsg->msgno, 6);
  EXPECT_EQ(mailbox.cmsg->position, 5);
  std::vector<std::string> screen = screen_before(keypad(SCAN_UP));
  EXPECT_EQ(screen[6].substr(50), "(2) Lunch on Friday");
  EXPECT_EQ(screen[7].substr(0, 12), "     5 Frank");
  EXPECT_EQ(screen[8], "");
  // A delete on the row takes the whole thread.
  ASSERT_EQ(mailbox.cmsg->msgno, 1);
  type("d");
  for (int msgno : {1, 5}) {
    const MboxEntry* e = mailbox.head;
    while (e->msgno != msgno) e = e->next;
    EXPECT_EQ(e->status & (ST_DELETED | ST_TAGGED), ST_DELETED) << msgno;
  }
  EXPECT_EQ(mailbox.tagcount, 0);
  // Unfolded again, and a fold is undone by the next unread message in it.
  mailbox.cmsg = entry_at(4);
  type("z");
  EXPECT_EQ(shown_count(), 6);
  type("z");
  clear_status(mailbox.cmsg->next, ST_READ);
  type("n");
  EXPECT_EQ(mailbox.cmsg->msgno, 5);
  EXPECT_EQ(shown_count(), 6);
  // Out of the view nothing is folded; back in it, the fold returns.
  type("z");
  type("v");
  EXPECT_EQ(shown_count(), 6);
  EXPECT_EQ(shown_msgnos(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  type("v");
  EXPECT_EQ(shown_count(), 5);
}

TEST_F(CommandLoop, DeleteRefusesUnreadMailWhenBetterRead) {
  open_mailbox();
  // A refused delete or reply moves nothing: the next key acts on the message
  // the user sees highlighted.
  for (const char* key : {"d", "r", "R", "g", "G"}) {
    mailbox.cmsg = entry_at(2);  // unread
    type(key);
    EXPECT_EQ(entry_at(2)->status & (ST_DELETED | ST_TAGGED), 0) << key;
    EXPECT_EQ(current(), 2) << key;
    EXPECT_STREQ(core_state.statmsg, "Better read it first!") << key;
    std::vector<std::string> screen = screen_before(keypad(SCAN_UP));
    EXPECT_EQ(screen[23], "                             Better read it first!") << key;
    EXPECT_EQ(mailbox.changecount, 0) << key;
  }
  type("d");
  EXPECT_EQ(entry_at(1)->status & ST_DELETED, ST_DELETED);
  EXPECT_EQ(entry_at(2)->status & ST_DELETED, 0);

  settings.betterread = 0;
  mailbox.cmsg = entry_at(2);
  press({keypad(SCAN_DEL)});
  EXPECT_EQ(entry_at(2)->status & ST_DELETED, ST_DELETED);
}

TEST_F(CommandLoop, ConfirmDeleteAnsweredNoMarksNothing) {
  open_mailbox();
  settings.confirmdelete = 1;
  command("dn");
  EXPECT_EQ(mailbox.changecount, 0);
  EXPECT_EQ(current(), 1);
  command("dy");
  EXPECT_EQ(entry_at(1)->status & ST_DELETED, ST_DELETED);
}

TEST_F(CommandLoop, TaggedMessagesAreDeletedAndUndeletedTogether) {
  open_mailbox();
  type("++");  // tags 1 and 2, the highlight moving on to 3
  EXPECT_EQ(mailbox.tagcount, 2);
  EXPECT_EQ(current(), 3);
  EXPECT_EQ(rows()[3].substr(0, 7), "     1+");
  type("d");
  // 2 is unread: it keeps its tag; 1 is deleted; the highlight stays.
  EXPECT_EQ(entry_at(1)->status & (ST_DELETED | ST_TAGGED), ST_DELETED);
  EXPECT_EQ(entry_at(2)->status & (ST_DELETED | ST_TAGGED), ST_TAGGED);
  EXPECT_EQ(current(), 3);
  EXPECT_STREQ(core_state.statmsg, "Better read it first!");
  press({keypad(SCAN_UP)});
  EXPECT_EQ(rows()[3].substr(0, 7), " D   1 ");
  EXPECT_EQ(rows()[4].substr(0, 7), "  N  2+");

  type("-");  // untags 2, the highlight moving on to 3
  EXPECT_EQ(mailbox.tagcount, 0);
  press({grey_key(SCAN_HOME)});
  type("u");  // nothing tagged: the highlighted message
  EXPECT_EQ(entry_at(1)->status & (ST_DELETED | ST_TAGGED), 0);
  EXPECT_EQ(current(), 2);
  EXPECT_EQ(mailbox.changecount, 0);  // deleted and undeleted: as in the file

  press({grey_key(SCAN_HOME), grey_key(SCAN_DEL)});
  EXPECT_EQ(entry_at(1)->status & ST_DELETED, ST_DELETED);
  press({grey_key(SCAN_HOME), grey_key(SCAN_INS)});
  EXPECT_EQ(entry_at(1)->status & ST_DELETED, 0);
  EXPECT_EQ(mailbox.changecount, 0);
}

struct RedrawCase {
  const char* what;
  std::vector<int> tagged;  // positions tagged before the delete
  int current;              // the highlight when "d" comes
  bool full;                // the whole index is drawn again afterwards
};

TEST_F(CommandLoop, DeleteRedrawsInFullWhenMoreThanOneLineChanged) {
  const RedrawCase cases[] = {
      {"nothing tagged", {}, 3, false},
      {"the highlighted message tagged", {3}, 3, false},
      {"one other message tagged", {1}, 5, true},
      {"two messages tagged", {1, 3}, 3, true},
  };
  settings.betterread = 0;
  for (const RedrawCase& c : cases) {
    open_mailbox();
    for (int position : c.tagged) tag_message(entry_at(position));
    mailbox.cmsg = entry_at(c.current);
    type("d");
    EXPECT_EQ(!mailbox.indexvalid, c.full) << c.what;
    EXPECT_EQ(mailbox.tagcount, 0) << c.what;
    int deleted = 0;
    for (MboxEntry* e = mailbox.head; e != nullptr; e = e->next) deleted += e->status & ST_DELETED;
    EXPECT_EQ(deleted, std::max<int>(1, static_cast<int>(c.tagged.size()))) << c.what;
    start_afresh();
  }
}

TEST_F(CommandLoop, MarkUnreadClearsReadAndDeleted) {
  open_mailbox();
  settings.betterread = 0;
  type("d");  // 1 deleted, highlight on 2
  press({keypad(SCAN_UP)});
  type("U");
  EXPECT_EQ(entry_at(1)->status & (ST_READ | ST_DELETED), 0);
  mailbox.cmsg = entry_at(2);
  type("U");  // unread already: nothing
  EXPECT_EQ(entry_at(2)->status & (ST_READ | ST_DELETED), 0);
  EXPECT_EQ(current(), 2);
}

TEST_F(CommandLoop, NextUnreadAndTab) {
  open_mailbox();
  type("n");
  EXPECT_EQ(current(), 2);
  type("n");
  EXPECT_EQ(current(), 4);
  type("n");
  EXPECT_EQ(current(), 4);
  EXPECT_STREQ(core_state.statmsg, "No more unread mail");
  // Tab begins at the highlighted message itself and reads it.
  read_then({key_tab}, "q");
  EXPECT_EQ(current(), 4);
  EXPECT_TRUE(mailbox.cmsg->status & ST_READ);
  EXPECT_EQ(shown_title(), "Msg 4 from Dora <dora@example.org>, Subject Holiday photos");
  mailbox.cmsg = entry_at(5);
  press({key_tab});
  EXPECT_EQ(current(), 5);
  EXPECT_STREQ(core_state.statmsg, "No more unread mail");
  // Upwards when the highlight moves up; 4 was read by Tab.
  settings.movedirection = 'U';
  mailbox.cmsg = entry_at(6);
  type("n");
  EXPECT_EQ(current(), 2);
}

// Reading from the index: the pager shows cmsg; a command key pressed in it
// runs next, on that message, with the reading flag set.
TEST_F(CommandLoop, EnterReadsTheMessageAndTheIndexComesBack) {
  open_mailbox();
  mailbox.cmsg = entry_at(2);
  read_then({key_enter}, "q");
  EXPECT_EQ(shown_title(), "Msg 2 from bob@example.org (Bob Smith), Subject Re: budget");
  EXPECT_TRUE(entry_at(2)->status & ST_READ);
  EXPECT_FALSE(core_state.reading);
  command_turn_without_key();
  EXPECT_EQ(rows()[0].find("Msg 2 from"), std::string::npos);  // the index again
}

TEST_F(CommandLoop, KeysHandedBackByThePagerRunOnTheMessage) {
  open_mailbox();
  mailbox.cmsg = entry_at(2);
  // Saving the message shown: the save runs on it.
  settings.autodel = 0;
  read_then({key_enter}, "s");
  EXPECT_TRUE(core_state.reading);
  headless_type("\x15saved.txt\r");
  command_turn_without_key();
  EXPECT_NE(slurp(dir_ / "saved.txt").find("Subject: " + entry_at(2)->subject), std::string::npos);
  EXPECT_STREQ(core_state.statmsg, "saved.txt created");
  command_turn_without_key();
  EXPECT_FALSE(core_state.reading);  // the next turn shows the index in full

  // Delete while reading: with viewdelread the next message is shown at once.
  settings.viewdelread = 1;
  settings.betterread = 0;
  mailbox.cmsg = entry_at(2);
  read_then({key_enter}, "d");
  headless_push_key(HEADLESS_PAUSE);  // the pager that shows message 3
  headless_type("q");
  command_turn_without_key();
  EXPECT_TRUE(entry_at(2)->status & ST_DELETED);
  EXPECT_EQ(current(), 3);
  EXPECT_EQ(shown_title(), "Msg 3 from Carl <carl@example.org>, Subject Meeting notes");
  EXPECT_EQ(headless_keys_left(), 0);
}

// Deleting the message being read when no message follows it in the move
// direction: the index comes back instead of a message behind it.
TEST_F(CommandLoop, DeletingWhileReadingAtTheEndOfTheMoveDirectionShowsTheIndex) {
  struct Case {
    char movedirection;
    int from;
    int shown_next;  // the message read next; 0: the index
    int current;
  };
  const Case cases[] = {
      {'A', 6, 0, 5}, {'D', 6, 0, 5}, {'U', 1, 0, 1}, {'A', 5, 6, 6}, {'U', 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.movedirection) + " from " + std::to_string(c.from));
    start_afresh();
    open_mailbox();
    settings.viewdelread = 1;
    settings.betterread = 0;
    settings.movedirection = c.movedirection;
    mailbox.cmsg = entry_at(c.from);
    read_then({key_enter}, "d");
    headless_push_key(HEADLESS_PAUSE);  // for a pager that shows another message
    headless_type("q");
    std::size_t shown_before = headless_presented().size();
    command_turn_without_key();
    EXPECT_TRUE(entry_at(c.from)->status & ST_DELETED);
    EXPECT_EQ(current(), c.current);
    std::string shown;  // the title of a message shown after the delete
    for (std::size_t i = shown_before; i < headless_presented().size(); ++i) {
      std::string top = text_rows(headless_presented()[i])[0];
      if (top.rfind("Msg ", 0) == 0) shown = top.substr(0, top.find(' ', 4));
    }
    EXPECT_EQ(shown, c.shown_next ? "Msg " + std::to_string(c.shown_next) : "");
    EXPECT_EQ(headless_keys_left() == 0, c.shown_next != 0);
    while (headless_keys_left() > 0) poll_key();
  }
}

TEST_F(CommandLoop, NextUnreadWhileReadingShowsItWithViewnextunread) {
  open_mailbox();
  for (int viewnextunread : {0, 1}) {
    SCOPED_TRACE(viewnextunread);
    settings.viewnextunread = viewnextunread;
    mailbox.cmsg = entry_at(1);
    for (MboxEntry* e = mailbox.head; e != nullptr; e = e->next) clear_status(e, ST_READ);
    read_then({key_enter}, "n");
    if (viewnextunread) {
      headless_push_key(HEADLESS_PAUSE);
      headless_type("q");
    }
    command_turn_without_key();
    EXPECT_EQ(current(), 2);
    EXPECT_EQ((entry_at(2)->status & ST_READ) != 0, viewnextunread == 1);
    EXPECT_EQ(headless_keys_left(), 0);
  }
}

TEST_F(CommandLoop, SearchFindsSubjectsFromTheHighlightOn) {
  open_mailbox();
  command("/LUNCH\r");
  EXPECT_EQ(current(), 1);  // the highlighted message itself matches
  EXPECT_STREQ(core_state.search_text, "LUNCH*");
  mailbox.cmsg = entry_at(2);
  command("/\r");  // the remembered "LUNCH*" gets no second star
  EXPECT_EQ(current(), 5);
  EXPECT_STREQ(core_state.search_text, "LUNCH*");
  EXPECT_FALSE(mailbox.indexvalid);
  // An empty answer does nothing.
  command("/\x15\r");
  EXPECT_EQ(current(), 5);
  EXPECT_STREQ(core_state.statmsg, "");
}

// Each row's answer is typed at "Search for what? " over the last one (Ctrl-U
// clears it; none: the last one again), with the highlight first put on
// `from` (0: where the row before left it).
TEST_F(CommandLoop, SearchesBySubjectSenderAndBodyAndRepeated) {
  struct Row {
    const char* answer;
    int from;
    int found;  // the highlight afterwards
    const char* statmsg;
  };
  const Row rows[] = {
      {"\x15lunch", 1, 1, ""},
      // The same search again starts after the highlight: the next match.
      {"", 0, 5, ""},
      {"", 0, 5, "No match found"},
      {"\x15lunch", 0, 5, "No match found"},  // typed anew, still the same search
      // A new search starts at the highlight, and only looks forward.
      {"\x15notes", 5, 5, "No match found"},
      {"\x15notes", 1, 3, ""},
      // Senders by their From line, name or address.
      {"\x15~f SMITH", 1, 2, ""},
      {"", 0, 2, "No match found"},
      {"\x15~f eve@", 1, 5, ""},
      {"\x15~f nobody", 1, 1, "No match found"},
      // Bodies only: "alice" and "Friday" stand in headers alone.
      {"\x15~b NUMBERS", 1, 2, ""},
      {"\x15~b yes please", 1, 5, ""},
      {"\x15~b due", 1, 6, ""},
      {"", 0, 6, "No match found"},
      {"\x15~b alice", 1, 1, "No match found"},
      {"\x15~b friday", 1, 1, "No match found"},
      // A form without its word does nothing.
      {"\x15~b ", 3, 3, ""},
      {"\x15~f", 3, 3, ""},
  };
  open_mailbox();
  for (const Row& row : rows) {
    if (row.from != 0) mailbox.cmsg = entry_at(row.from);
    command(std::string("/") + row.answer + "\r");
    EXPECT_EQ(current(), row.found) << row.answer;
    EXPECT_STREQ(core_state.statmsg, row.statmsg) << row.answer;
  }
  EXPECT_STREQ(core_state.search_text, "~f");
}

TEST_F(CommandLoop, SeparatorChange) {
  open_mailbox();
  command("SMMDF\r");
  EXPECT_EQ(settings.SOH_UUCP.value_or(""), "MMDF");
  EXPECT_EQ(settings.mmdf_uucp, 1);
  EXPECT_EQ(settings.mmdf, 1);
  EXPECT_STREQ(core_state.statmsg, "SOH changed to \"MMDF\"");
  command(
      "S\x15"
      "From \r");
  EXPECT_EQ(settings.SOH_UUCP.value_or(""), "From");
  EXPECT_EQ(settings.mmdf, 0);
  EXPECT_EQ(settings.soh, "From");
  command("S\x15\r");
  EXPECT_STREQ(core_state.statmsg, "No change");
  EXPECT_EQ(settings.SOH_UUCP.value_or(""), "From");
}

struct ToggleCase {
  const char* what;
  RawKey key;
  const char* statmsg;
};

TEST_F(CommandLoop, TogglesAndTheirMessages) {
  add_messages(3);
  settings.weedlist1 = std::vector<std::string>{"Received:"};
  const ToggleCase cases[] = {
      {"F2", keypad(SCAN_F2), "Direct video is now off"},
      {"F2 again", keypad(SCAN_F2), "Direct video is now on"},
      {"=", {'=', 0}, "MIME header decoding on"},
      {"= again", {'=', 0}, "MIME header decoding off"},
      // From level 1 on; level 2 has no list and is passed over.
      {"H", {'H', 0}, "Header weeding level 3: no headers"},
      {"H again", {'H', 0}, "Header weeding level 0: full headers"},
      {"H a third time", {'H', 0}, "Header weeding level 1: weeded list"},
      {"e without a pager", {'e', 0}, "No external pager defined"},
      {"E without a pager", {'E', 0}, "No external pager defined"},
      {"a key without a command", {'x', 0}, "Invalid key"},
  };
  for (const ToggleCase& c : cases) {
    press({c.key});
    EXPECT_STREQ(core_state.statmsg, c.statmsg) << c.what;
  }
  EXPECT_EQ(console_state.direct_video, 1);
  EXPECT_EQ(settings.mimehdrdecode, 0);
  EXPECT_EQ(settings.weedlevel, 1);

  settings.pager = "less $";
  const char* const pager_texts[] = {"Use external pager only", "Use internal pager only",
                                     "Use external pager; offer internal sometimes"};
  for (const char* text : pager_texts) {
    type("e");
    EXPECT_STREQ(core_state.statmsg, text);
  }
  EXPECT_EQ(settings.extpager, 1);
}

// "=" shows at once what it says: the index is drawn again with the senders
// and subjects taken anew, encoded words as they stand or decoded.
TEST_F(CommandLoop, MimeHeaderDecodingToggleRedrawsTheIndex) {
  put_file(box_.string(),
           "From j@x Mon Dec 18 09:00:00 2000\n"
           "From: =?utf-8?Q?J=C3=B6rg?= <j@x>\nSubject:\nSubject: =?iso-8859-1?Q?Gr=FC=DFe?=\n"
           "\nSubject: not a header\n");
  settings.mimehdrdecode = 1;
  open_mailbox();
  // Each screen as the turn after the key began to wait.
  std::vector<std::string> decoded = screen_before({'=', 0});
  EXPECT_STREQ(core_state.statmsg, "MIME header decoding off");
  std::vector<std::string> raw = screen_before({'=', 0});
  EXPECT_STREQ(core_state.statmsg, "MIME header decoding on");
  std::vector<std::string> again = screen_before({'p', 0});
  EXPECT_EQ(decoded[3],
            "  N  1 J\xC3\xB6rg                                   136 Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(raw[3], "  N  1 =?utf-8?Q?J=C3=B6rg?=                  136 =?iso-8859-1?Q?Gr=FC=DFe?=");
  EXPECT_EQ(again[3], decoded[3]);
}

TEST_F(CommandLoop, LayoutHelpLinesAndColours) {
  add_messages(3);
  press({keypad(SCAN_LEFT)});
  EXPECT_EQ(settings.subjectsize, 1);
  press({grey_key(SCAN_LEFT), keypad(SCAN_LEFT)});
  EXPECT_EQ(settings.subjectsize, 2);
  press({keypad(SCAN_RIGHT)});
  EXPECT_EQ(settings.subjectsize, 1);
  press({grey_key(SCAN_RIGHT), grey_key(SCAN_RIGHT)});
  EXPECT_EQ(settings.subjectsize, 0);

  type("h");
  EXPECT_EQ(settings.help, 1);
  EXPECT_EQ(console_state.index_height, 12);
  std::vector<std::string> screen = screen_before({'h', 0});
  EXPECT_EQ(screen[16].substr(0, 10), "send mail,");
  EXPECT_EQ(console_state.index_height, 17);

  std::uint16_t colour_normal = console_state.attr_normal;
  type("C");
  EXPECT_NE(console_state.attr_normal, colour_normal);
  type("C");
  EXPECT_EQ(console_state.attr_normal, colour_normal);
}

struct PageCase {
  const char* what;
  RawKey key;
  const char* shown;  // a text of the page, on the screen while it waits
};

TEST_F(CommandLoop, HelpAndAboutPages) {
  add_messages(1);
  const PageCase cases[] = {
      {"F1", keypad(SCAN_F1), "The following commands are available"},
      {"?", {'?', 0}, "The following commands are available"},
      {"a", {'a', 0}, "Memory left: "},
  };
  for (const PageCase& c : cases) {
    headless_push_keys({c.key, HEADLESS_PAUSE, key_esc});
    command_turn();
    std::string page = headless_join(text_rows(headless_presented().back()));
    EXPECT_NE(page.find(c.shown), std::string::npos) << c.what << "\n" << page;
    EXPECT_EQ(page.find("Sender 1"), std::string::npos) << c.what;
    // The index comes back in full once the page is left.
    EXPECT_FALSE(mailbox.indexvalid) << c.what;
    std::vector<std::string> screen = screen_before({'p', 0});
    EXPECT_EQ(screen[3].substr(0, 15), "     1 Sender 1") << c.what;
  }
}

TEST_F(CommandLoop, AnEmptyMailboxIgnoresTheMessageCommands) {
  put_file(box_, "");
  open_mailbox();
  ASSERT_EQ(mailbox.msgcount, 0);
  ASSERT_EQ(mailbox.cmsg, nullptr);
  type("p");
  for (const char* keys : {"d", "u", "+", "-", "U", "n", "F", "/x\r"}) {
    command(keys);
    EXPECT_EQ(mailbox.cmsg, nullptr) << keys;
    EXPECT_EQ(mailbox.changecount, 0) << keys;
    EXPECT_TRUE(g_exit_codes.empty()) << keys;
  }
  press({keypad(SCAN_DOWN), keypad(SCAN_END), keypad(SCAN_PGDN)});
  EXPECT_EQ(mailbox.cmsg, nullptr);
  std::vector<std::string> screen = screen_before({'x', 0});
  EXPECT_EQ(screen[0], "               Mailbox alice, 0 message Morva 0.2.1-L System: UUCP");
  EXPECT_EQ(screen[3], "");
  // The prompt's clearing does not take the notice away.
  EXPECT_EQ(screen[21], "Command:");
  EXPECT_EQ(screen[23], "                                    No mail");
  // A pending message takes its place.
  screen = screen_before({'p', 0});
  EXPECT_EQ(screen[23], "                                  Invalid key");
}

TEST_F(CommandLoop, FreshenRereadsOnlyAfterChanges) {
  open_mailbox();
  std::string before = slurp(box_);
  type("F");
  EXPECT_STREQ(core_state.statmsg, "No need to do so");
  EXPECT_EQ(slurp(box_), before);

  type("d");  // message 1 deleted
  type("$");
  EXPECT_EQ(mailbox.msgcount, 5);
  EXPECT_EQ(mailbox.changecount, 0);
  EXPECT_EQ(current(), 1);
  EXPECT_EQ(slurp(box_).find("Lunch on Friday\nDate: Mon"), std::string::npos);
  EXPECT_TRUE(g_exit_codes.empty());
}

std::string trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The screen as the terminal last showed it.
std::vector<std::string> last_presented() {
  std::vector<std::string> text = text_rows(headless_presented().back());
  for (std::string& row : text) row = trimmed(row);
  return text;
}

struct QuitCase {
  const char* what;
  const char* keys;        // the keys before "Q"
  const char* prompt_row;  // the prompt row as the terminal last showed it
  bool file_changes;
};

TEST_F(CommandLoop, QuitSaysChangesWereSavedOnlyWhenTheMailboxWasWritten) {
  const QuitCase cases[] = {
      {"nothing changed", "", "Command: Quitting...", false},
      {"a message deleted", "d",
       "Command: Quitting... Updating Mailbox... Changes saved to mailbox", true},
      {"deleted and undeleted again", "du", "Command: Quitting...", false},
  };
  for (const QuitCase& c : cases) {
    open_mailbox();
    std::string before = slurp(box_);
    std::string copy = mailbox.copyname;
    type(c.keys);
    press({key_esc});
    EXPECT_EQ(g_exit_codes, std::vector<int>{0}) << c.what;
    EXPECT_EQ(last_presented()[21], c.prompt_row) << c.what;
    EXPECT_EQ(slurp(box_) != before, c.file_changes) << c.what;
    EXPECT_FALSE(fs::exists(copy)) << c.what;
    // The screen is given back cleared, in the attribute found at start-up.
    EXPECT_EQ(headless_join(rows()), headless_join(std::vector<std::string>(25))) << c.what;
    start_afresh();
  }
}

TEST_F(CommandLoop, QuitWritesTheChanges) {
  open_mailbox();
  type("dQ");
  EXPECT_EQ(g_exit_codes, std::vector<int>{0});
  std::string after = slurp(box_);
  EXPECT_EQ(after.find("From ann@example.org"), std::string::npos);
  EXPECT_NE(after.find("From frank@example.org"), std::string::npos);
}

TEST_F(CommandLoop, QuitWithChangesThatCannotBeSavedEndsWithOne) {
  open_mailbox();
  std::string before = slurp(box_);
  type("d");
  // The transport holds the mailbox and the user gives up waiting for it.
  char lock[LOCK_NAME_SIZE];
  ASSERT_EQ(lock_name(lock, sizeof lock, nullptr, box_.c_str()), 0);
  put_file(lock, "someone\n");
  command("Qa");                                 // quit, and abort the wait
  EXPECT_EQ(g_exit_codes, std::vector<int>{1});  // the change was given up
  EXPECT_EQ(slurp(box_), before);
  fs::remove(lock);
}

struct ConfirmCase {
  const char* what;
  const char* keys;  // before the quit
  const char* answer;
  const char* question;  // the prompt row while the answer is awaited
  bool ends;
};

TEST_F(CommandLoop, QuitAsksFirstWhenExitConfirm) {
  const ConfirmCase cases[] = {
      {"nothing changed, no", "", "n", "End Session? Press Y or N", false},
      {"nothing changed, another key", "", "q", "End Session? Press Y or N", false},
      {"changes, no", "d", "N", "End Session and Update? Press Y or N", false},
      {"nothing changed, yes", "", "Y", "End Session? Press Y or N", true},
      {"changes, yes", "d", "y", "End Session and Update? Press Y or N", true},
  };
  for (const ConfirmCase& c : cases) {
    open_mailbox();
    settings.exitconfirm = 1;
    type(c.keys);
    headless_push_keys({{'Q', 0}, HEADLESS_PAUSE, {static_cast<std::uint16_t>(c.answer[0]), 0}});
    int presents_before = headless_record().presents;
    command_turn();
    // While the answer is awaited the question stands alone on the prompt row.
    const std::vector<ScreenShot>& shown = headless_presented();
    std::size_t fresh = static_cast<std::size_t>(headless_record().presents - presents_before);
    ASSERT_LE(fresh, shown.size()) << c.what;
    std::vector<std::string> asked;
    for (std::size_t i = shown.size() - fresh; i < shown.size(); i++) {
      std::string row = text_rows(shown[i])[21];
      if (row.find("Press Y or N") != std::string::npos) asked.push_back(trimmed(row));
    }
    ASSERT_FALSE(asked.empty()) << c.what;
    EXPECT_EQ(asked.front(), c.question) << c.what;
    EXPECT_EQ(g_exit_codes, c.ends ? std::vector<int>{0} : std::vector<int>{}) << c.what;
    start_afresh();
  }
}

TEST_F(CommandLoop, AResizeIsNoAnswerToTheQuitQuestion) {
  for (char answer : {'n', 'y'}) {
    open_mailbox();
    settings.exitconfirm = 1;
    headless_push_key({'Q', 0});
    headless_resize(100, answer == 'n' ? 30 : 31);
    headless_push_key({static_cast<std::uint16_t>(answer), 0});
    command_turn();
    EXPECT_EQ(headless_keys_left(), 0) << answer;
    EXPECT_EQ(g_exit_codes, answer == 'y' ? std::vector<int>{0} : std::vector<int>{}) << answer;
    EXPECT_FALSE(mailbox.indexvalid) << answer;  // drawn again at the new size next
    start_afresh();
  }
}

TEST_F(CommandLoop, ExitLeavesTheChangesUnwritten) {
  open_mailbox();
  std::string before = slurp(box_);
  std::string copy = mailbox.copyname;
  type("dX");
  EXPECT_EQ(g_exit_codes, std::vector<int>{1});  // a change was given up
  EXPECT_EQ(slurp(box_), before);
  EXPECT_FALSE(fs::exists(copy));
  std::vector<std::string> screen = rows();
  EXPECT_EQ(screen[21], "Command: eXit");
  EXPECT_EQ(screen[22], "Mailbox unchanged");
}

TEST_F(CommandLoop, ExitWithoutChangesEndsWithZero) {
  open_mailbox();
  type("X");
  EXPECT_EQ(g_exit_codes, std::vector<int>{0});
}

const char* const new_message =
    "From gus@example.org Wed Dec 20 08:00:00 2000\n"
    "From: Gus <gus@example.org>\n"
    "Subject: Early news\n"
    "Date: Wed, 20 Dec 2000 08:00:00 +0000\n"
    "\n"
    "Arrived late, written early.\n";

TEST_F(CommandLoop, NewMailArrivesWhileIdleInItsSortedPlace) {
  settings.sortby = SORT_BY_DATE;
  open_mailbox();
  mailbox.cmsg = entry_at(4);
  type("p");
  append_file(box_, new_message);
  recorded_tones().clear();
  std::int64_t start = clock_ms();
  command_turn();  // no key: the turn ends when the new mail has been read
  EXPECT_GT(clock_ms() - start, IDLE_CHECK_MS);
  EXPECT_LT(clock_ms() - start, IDLE_CHECK_MS + 1000);
  EXPECT_EQ(mailbox.msgcount, 7);
  std::vector<int> sounded;
  for (const Tone& t : recorded_tones()) {
    if (t.hz > 0) sounded.push_back(t.hz);
  }
  std::vector<int> chirp;
  for (int i = 0; i < 5; i++) chirp.insert(chirp.end(), {900, 750, 600, 450});
  EXPECT_EQ(sounded, chirp);
  EXPECT_EQ(current(), 5);  // the same message, now one place further down
  std::vector<std::string> screen = screen_before({'p', 0});
  EXPECT_EQ(screen[5].substr(0, 10), "  N  3 Gus");
  EXPECT_EQ(screen[0], "              Mailbox alice, 7 messages Morva 0.2.1-L System: UUCP");
}

TEST_F(CommandLoop, NewMailInAnEmptyMailboxBecomesTheCurrentMessage) {
  put_file(box_, "");
  open_mailbox();
  type("p");
  ASSERT_EQ(mailbox.cmsg, nullptr);
  append_file(box_, new_message);
  command_turn();
  ASSERT_EQ(mailbox.msgcount, 1);
  EXPECT_EQ(mailbox.cmsg, mailbox.head);
  std::vector<std::string> screen = screen_before({'p', 0});
  EXPECT_EQ(screen[3].substr(0, 10), "  N  1 Gus");
  EXPECT_EQ(highlighted_row(), 4);
}

TEST_F(CommandLoop, NoNewMailMeansNoSound) {
  open_mailbox();
  type("p");
  recorded_tones().clear();
  std::int64_t start = clock_ms();
  screen_before({'p', 0}, 3 * IDLE_CHECK_MS);  // waits through two checks
  EXPECT_GT(clock_ms() - start, 3 * IDLE_CHECK_MS);
  EXPECT_TRUE(recorded_tones().empty());
  EXPECT_EQ(mailbox.msgcount, 6);
}

TEST_F(CommandLoop, AMailboxThatCannotBeExaminedIsNotNewMail) {
  open_mailbox();
  type("d");
  type("p");
  fs::rename(box_, dir_ / "away");
  recorded_tones().clear();
  std::vector<std::string> screen = screen_before({'p', 0}, IDLE_CHECK_MS + 500);
  // Reported, and nothing read, asked or ended; the changes are kept.
  EXPECT_NE(headless_join(text_rows(headless_presented().back())).find("Unable to stat"),
            std::string::npos);
  EXPECT_TRUE(recorded_tones().empty());
  EXPECT_TRUE(g_exit_codes.empty());
  EXPECT_EQ(mailbox.msgcount, 6);
  EXPECT_EQ(mailbox.changecount, 1);
}

TEST_F(CommandLoop, NewMailThatCannotBeReadEndsTheProgram) {
  open_mailbox();
  type("p");
  append_file(box_, new_message);
  char lock[LOCK_NAME_SIZE];
  ASSERT_EQ(lock_name(lock, sizeof lock, nullptr, box_.c_str()), 0);
  put_file(lock, "someone\n");
  // The busy lock is not retried ("a" aborts).
  screen_before({'a', 0}, IDLE_CHECK_MS + 2500);
  EXPECT_EQ(g_exit_codes, std::vector<int>{1});
  fs::remove(lock);
}

TEST_F(CommandLoop, AliasesCommandMakesTheAliasFileAndRunsTheEditorOnIt) {
  open_mailbox();
  settings.config_dir = dir_.string();
  settings.edit = "touch $.edited";
  command("A");
  EXPECT_NE(slurp(dir_ / "alias").find("# aliases created by Morva 0.2.1-L, "), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "alias.edited"));
  EXPECT_STREQ(core_state.statmsg, "");

  settings.config_dir = (dir_ / "missing").string();
  command("A");
  EXPECT_EQ(std::string(core_state.statmsg),
            "Can't create " + (dir_ / "missing" / "alias").string());
}

}  // namespace
