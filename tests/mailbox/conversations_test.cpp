// Conversations: the subject replies share, and the threaded view built from
// the ids in the headers, hostile ones included.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "reader_fixture.h"

using namespace morva;

namespace {

TEST(SubjectBase, ReplyAndForwardMarksAreTakenAway) {
  struct Case {
    const char* subject;
    const char* base;
  } cases[] = {
      {"Lunch", "Lunch"},
      {"Re: Lunch", "Lunch"},
      {"RE:Lunch", "Lunch"},
      {"  re:  Fwd: FW: Lunch  ", "Lunch"},
      {"Re[2]: Lunch", "Lunch"},
      {"AW: SV: Antw: WG: Lunch", "Lunch"},
      {"Re: ", ""},
      // Not marks: no colon, a word that begins like one, a count with letters.
      {"Re Lunch", "Re Lunch"},
      {"Rex: Lunch", "Rex: Lunch"},
      {"Re[x]: Lunch", "Re[x]: Lunch"},
      {"Re[2: Lunch", "Re[2: Lunch"},
      {"Lunch Re: later", "Lunch Re: later"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(subject_base(c.subject)), c.base) << c.subject;
}

// One message of a test mailbox; empty fields leave the header out.
struct Message {
  std::string id;          // Message-ID, without the angle brackets
  std::string references;  // as written after "References: "
  std::string in_reply_to;
  std::string subject;  // also the message's name in the expected tree
  int day;              // of January 2024; 0: no Date
};

std::string mailbox_text(const std::vector<Message>& messages) {
  std::string text;
  for (const Message& m : messages) {
    text += "From sender@example.org Mon Jan  1 00:00:00 2024\n";
    if (!m.id.empty()) text += "Message-ID: <" + m.id + ">\n";
    if (!m.references.empty()) text += "References: " + m.references + "\n";
    if (!m.in_reply_to.empty()) text += "In-Reply-To: <" + m.in_reply_to + ">\n";
    text += "Subject: " + m.subject + "\n";
    if (m.day > 0) text += "Date: " + std::to_string(m.day) + " Jan 2024 10:00:00 +0000\n";
    text += "\nText.\n";
  }
  return text;
}

// The list as "subject:depth" in its order.
std::string tree() {
  std::string shown;
  for (const MboxEntry* e = mailbox.head; e; e = e->next) {
    if (!shown.empty()) shown += ' ';
    shown += e->subject + ":" + std::to_string(e->depth);
  }
  return shown;
}

using Threads = ReaderTest;

struct TreeCase {
  const char* what;
  std::vector<Message> messages;
  const char* expected;
};

TEST_F(Threads, EachLinkingRuleGivesItsTree) {
  const std::string many_ids = [] {
    std::string ids;
    for (int i = 0; i < 10000; ++i) ids += "<gone" + std::to_string(i) + "@x> ";
    return ids;
  }();
  const TreeCase cases[] = {
      {"References: a reply under the last id, its reply a level deeper",
       {{"a", "", "", "a", 1},
        {"b", "<a>", "", "b", 2},
        {"c", "<a> <b>", "", "c", 3},
        {"d", "<a>", "", "d", 4}},
       "a:0 b:1 c:2 d:1"},
      {"In-Reply-To when there are no References",
       {{"a", "", "", "a", 1}, {"b", "", "a", "b", 2}},
       "a:0 b:1"},
      {"the nearest id of References that is here",
       {{"a", "", "", "a", 1}, {"c", "<a> <b-gone>", "", "c", 3}},
       "a:0 c:1"},
      {"References folded over lines, ids on each",
       {{"a", "", "", "a", 1}, {"b", "<a>\n <b-gone>\n\t<c-gone>", "", "b", 2}},
       "a:0 b:1"},
      {"threads by their newest message, replies by date",
       {{"a", "", "", "a", 1},
        {"x", "", "", "x", 2},
        {"c", "<a>", "", "c", 5},
        {"b", "<a>", "", "b", 3}},
       "x:0 a:0 b:1 c:1"},
      {"a reply whose parent is gone joins the first thread of its subject",
       {{"a", "", "", "Lunch", 1},
        {"r", "<gone@x>", "", "Re: Lunch", 2},
        {"s", "", "", "RE: lunch", 3},
        {"n", "", "", "Lunch", 4}},
       "Lunch:0 Re: Lunch:1 RE: lunch:1 Lunch:0"},
      {"an unknown date sorts before the known ones",
       {{"a", "", "", "a", 1}, {"z", "", "", "z", 0}},
       "z:0 a:0"},
      // Links are made in file order: b's link, the later one, would close it.
      {"a loop in References is cut where it would close",
       {{"a", "<b>", "", "a", 1}, {"b", "<a>", "", "b", 2}, {"c", "<b> <c> <a>", "", "c", 3}},
       "b:0 a:1 c:2"},
      {"a message naming itself",
       {{"a", "<a>", "a", "a", 1}, {"b", "<b> <a>", "", "b", 2}},
       "a:0 b:1"},
      {"no Message-ID: nothing links to it",
       {{"", "", "", "a", 1}, {"b", "<>", "", "b", 2}},
       "a:0 b:0"},
      {"a duplicate Message-ID: the first in the file keeps it",
       {{"x", "", "", "a", 1}, {"x", "", "", "b", 2}, {"c", "<x>", "", "c", 3}},
       "b:0 a:0 c:1"},
      {"10,000 ids in one References line, the last one here",
       {{"a", "", "", "a", 1}, {"b", many_ids + "<a>", "", "b", 2}},
       "a:0 b:1"},
      {"10,000 ids in one References line, none here",
       {{"a", "", "", "a", 1}, {"b", many_ids, "", "b", 2}},
       "a:0 b:0"},
  };
  for (bool cr_lf : {false, true}) {
    // A mailbox of CR LF lines in Internet mode: the ids end before the CR.
    set_mode(cr_lf ? TRANSPORT_INTERNET : TRANSPORT_UUCP);
    for (const TreeCase& c : cases) {
      reset_mailbox_state();
      set_mailbox("inbox");
      mailbox.threaded = true;
      std::string text = mailbox_text(c.messages);
      write_bytes(mailbox_path_, cr_lf ? crlf(text) : text);
      ASSERT_EQ(read_mailbox(READ_FRESH | READ_SORT), READ_OK) << c.what;
      EXPECT_EQ(tree(), c.expected) << c.what << (cr_lf ? ", CR LF" : "");
    }
  }
}

TEST_F(Threads, BackwardsPutsTheNewestThreadFirstAndKeepsEachThreadInItsOrder) {
  settings.sortdirection = 1;
  mailbox.threaded = true;
  write_bytes(
      mailbox_path_,
      mailbox_text({{"a", "", "", "a", 1}, {"x", "", "", "x", 2}, {"b", "<a>", "", "b", 3}}));
  ASSERT_EQ(read_mailbox(READ_FRESH | READ_SORT), READ_OK);
  EXPECT_EQ(tree(), "a:0 b:1 x:0");
}

TEST_F(Threads, NewMailJoinsItsThread) {
  mailbox.threaded = true;
  write_bytes(mailbox_path_, mailbox_text({{"a", "", "", "a", 1}, {"x", "", "", "x", 2}}));
  ASSERT_EQ(read_mailbox(READ_FRESH | READ_SORT), READ_OK);
  append_bytes(mailbox_path_, mailbox_text({{"b", "<a>", "a", "b", 3}}));
  ASSERT_EQ(new_mail_check(), MAIL_NEW);
  ASSERT_EQ(read_mailbox(READ_RESUME | READ_SORT), READ_OK);
  EXPECT_EQ(tree(), "x:0 a:0 b:1");
}

// Entries made in memory, as many as a large mailbox holds, shown as threads
// by the sort.
class ThreadOrder : public ::testing::Test {
 protected:
  void SetUp() override { reset_program_state(); }
  void TearDown() override { reset_program_state(); }
  void make(int count) {
    for (int i = 0; i < count; ++i) {
      MboxEntry* e = mbox_append(entries_.empty() ? nullptr : entries_.back());
      e->msgno = ++mailbox.msgcount;
      e->date = 1000 + i;
      e->msgid = static_cast<std::uint64_t>(i + 1);
      entries_.push_back(e);
    }
  }
  // The list in its threaded order.
  static std::vector<const MboxEntry*> threads() {
    mailbox.threaded = true;
    sort_mbox(SORT_USER_ORDER);
    std::vector<const MboxEntry*> shown;
    const MboxEntry* prev = nullptr;
    for (const MboxEntry* e = mailbox.head; e; e = e->next) {
      EXPECT_EQ(e->prev, prev);
      shown.push_back(e);
      prev = e;
    }
    return shown;
  }
  std::vector<MboxEntry*> entries_;
};

TEST_F(ThreadOrder, AHundredThousandMessagesInOneChainMakeOneThread) {
  const int count = 100000;
  make(count);
  // Each answers the one before; the depth stops counting at 255.
  for (int i = 1; i < count; ++i) entries_[static_cast<std::size_t>(i)]->parents[0] = i;
  std::vector<const MboxEntry*> shown = threads();
  ASSERT_EQ(shown.size(), entries_.size());
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(shown[static_cast<std::size_t>(i)]->msgno, i + 1);
    ASSERT_EQ(shown[static_cast<std::size_t>(i)]->position, i + 1);
    ASSERT_EQ(shown[static_cast<std::size_t>(i)]->depth, std::min(i, 255));
  }
}

TEST_F(ThreadOrder, AHundredThousandRepliesToOneMessageAndOneBigLoop) {
  const int count = 100000;
  make(count);
  // All answer message 1, which answers the last. Links are made in file
  // order, so the loop is cut at the last message's link.
  for (int i = 1; i < count; ++i) entries_[static_cast<std::size_t>(i)]->parents[0] = 1;
  entries_[0]->parents[0] = count;
  std::vector<const MboxEntry*> shown = threads();
  ASSERT_EQ(shown.size(), entries_.size());
  EXPECT_EQ(shown[0]->msgno * 10 + shown[0]->depth, count * 10);
  EXPECT_EQ(shown[1]->msgno * 10 + shown[1]->depth, 11);
  for (int i = 2; i < count; ++i) ASSERT_EQ(shown[static_cast<std::size_t>(i)]->depth, 2);
}

TEST_F(ThreadOrder, HashesOfOneValueOnlyMislink) {
  make(4);
  // Every message claims the same id and answers it: one link is made, to
  // the first, and every message is shown once.
  for (MboxEntry* e : entries_) {
    e->msgid = 7;
    e->parents[0] = 7;
    e->parents[1] = 7;
  }
  std::vector<int> msgnos;
  for (const MboxEntry* e : threads()) msgnos.push_back(e->msgno * 10 + e->depth);
  EXPECT_EQ(msgnos, (std::vector<int>{10, 21, 31, 41}));
}

TEST_F(ThreadOrder, NumbersOtherThanOneToNAreSortedIntoFileOrder) {
  make(3);
  // Numbered 30, 20, 10: file order is 3, 2, 1, so the duplicate id is the
  // last entry's and the reply goes under it.
  for (int i = 0; i < 3; ++i) entries_[static_cast<std::size_t>(i)]->msgno = 30 - 10 * i;
  entries_[0]->msgid = entries_[2]->msgid = 5;
  entries_[1]->parents[0] = 5;
  std::vector<int> msgnos;
  for (const MboxEntry* e : threads()) msgnos.push_back(e->msgno + e->depth);
  EXPECT_EQ(msgnos, (std::vector<int>{30, 10, 21}));
}

TEST_F(ThreadOrder, AFoldedThreadIsOneRowAndUnfoldsWhereALookLandsInIt) {
  make(5);
  // 1 <- 2 <- 3, 4 alone, 5 answers 1.
  entries_[1]->parents[0] = 1;
  entries_[2]->parents[0] = 2;
  entries_[4]->parents[0] = 1;
  threads();
  MboxEntry* first = toggle_fold(entries_[2]);
  EXPECT_EQ(first, entries_[0]);
  std::vector<int> rows;
  for (MboxEntry* e = mailbox.head; e; e = shown_next(e))
    rows.push_back(e->msgno * 10 + e->position);
  // The folded thread is newest (message 5): after 4.
  EXPECT_EQ(rows, (std::vector<int>{41, 12}));
  EXPECT_EQ(shown_count(), 2);
  EXPECT_EQ(folded_count(*first), 4);
  EXPECT_EQ(entries_[4]->position, 2);  // a folded reply has its row's number
  // A fold does not reach a thread of one message.
  EXPECT_EQ(toggle_fold(entries_[3]), entries_[3]);
  EXPECT_EQ(shown_count(), 2);
  // New order, same fold.
  settings.sortdirection = 1;
  threads();
  EXPECT_EQ(mailbox.head, first);
  EXPECT_EQ(shown_count(), 2);
  EXPECT_FALSE(unfold_to(first));
  EXPECT_TRUE(unfold_to(entries_[2]));
  EXPECT_EQ(shown_count(), 5);
  EXPECT_EQ(folded_count(*first), 0);
}

TEST(ThreadMemory, TheLinksCostAtMost32BytesAMessage) {
  // prev, next, msgno to status_fix, offset, size, from, subject, date, zone,
  // ctype, encoding: the entry without threads; depth fits its padding.
  constexpr std::size_t without = 2 * sizeof(void*) + 12 + 4 + 2 * sizeof(FilePos) +
                                  2 * sizeof(std::string) + 8 + 3 * sizeof(int) + 4;
  EXPECT_LE(sizeof(MboxEntry), without + 32);
}

}  // namespace
