/*
 * Checks the message list and the status bookkeeping directly, without reading a mailbox, and then
 * the two functions that turn header values into codes. The list tests build entries with
 * mbox_append and watch links, positions and the counters in the shared mailbox object. The status
 * tests go through set_status, clear_status and the tag functions, which keep those counters in
 * step with the entries. The classification tests need no state and only compare a value with its
 * code.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/core.h"
#include "mailbox/mailbox.h"

using namespace morva;

namespace {

// List and counters are global, so they are reset before a test and again after it; entries left
// by one test would otherwise be the start of the next one's list.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_program_state(); }
  void TearDown() override { reset_program_state(); }

  // n entries appended as the reader does, with msgcount kept.
  std::vector<MboxEntry*> make_list(int n) {
    std::vector<MboxEntry*> list;
    for (int i = 0; i < n; ++i) {
      // Passes the last entry as the place to start from, or null for the first, so mbox_append
      // has no list to walk. It doesn't touch msgcount, which is why the next line does.
      MboxEntry* e = mbox_append(list.empty() ? nullptr : list.back());
      ++mailbox.msgcount;
      e->msgno = mailbox.msgcount;
      list.push_back(e);
    }
    return list;
  }
};

}  // namespace

TEST_F(RecordTest, AppendToAnEmptyListMakesTheHead) {
  MboxEntry* e = mbox_append(nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(mailbox.head, e);
  EXPECT_EQ(mbox_last(), e);
  EXPECT_EQ(e->position, 1);
  EXPECT_EQ(e->prev, nullptr);
  EXPECT_EQ(e->next, nullptr);
  // The value for a message without a date, so an entry whose header has no Date: line needs
  // nothing more.
  EXPECT_EQ(e->date, -1);
  EXPECT_EQ(mailbox.msgcount, 0);  // the caller counts
}

TEST_F(RecordTest, AppendWalksToTheLastEntryFromWhereverItStarts) {
  std::vector<MboxEntry*> list = make_list(3);
  // The new position is the last entry's plus one, 9 + 1 = 10, and not the number of entries,
  // which would give 4. The start given is the first entry, so the end has to be found by walking.
  list[2]->position = 9;  // as after a sort that numbered it so
  MboxEntry* e = mbox_append(list[0]);
  EXPECT_EQ(e->prev, list[2]);
  EXPECT_EQ(list[2]->next, e);
  EXPECT_EQ(e->position, 10);
  EXPECT_EQ(mbox_last(), e);
  int walked = 0;
  for (MboxEntry* p = mailbox.head; p; p = p->next) {
    if (p->next) {
      EXPECT_EQ(p->next->prev, p);
    }
    ++walked;
  }
  EXPECT_EQ(walked, 4);
}

TEST_F(RecordTest, AppendFailsCleanlyWhenMemoryRunsOut) {
  make_list(1);
  mailbox_faults().allocations_left = 0;
  // Starts from null although the list has an entry. The failure must show in the result alone and
  // leave that entry as the last one.
  EXPECT_EQ(mbox_append(nullptr), nullptr);
  EXPECT_EQ(mailbox.head->next, nullptr);
}

TEST_F(RecordTest, FreeEmptiesTheListButLeavesCmsg) {
  std::vector<MboxEntry*> list = make_list(3);
  list[1]->subject = "a subject";
  tag_message(list[0]);
  MboxEntry* current = list[1];
  mailbox.cmsg = current;
  mbox_free();
  EXPECT_EQ(mailbox.head, nullptr);
  EXPECT_EQ(mailbox.msgcount, 0);
  EXPECT_EQ(mailbox.tagcount, 0);
  // Compares the pointer's value without following it, as its entry has been freed. A caller of
  // mbox_free has to reset cmsg itself, as the last line here does.
  EXPECT_EQ(mailbox.cmsg, current);
  EXPECT_EQ(mbox_last(), nullptr);
  mailbox.cmsg = nullptr;
}

TEST_F(RecordTest, TaggingCountsOnlyChanges) {
  std::vector<MboxEntry*> list = make_list(2);
  tag_message(list[0]);
  tag_message(list[0]);
  tag_message(nullptr);
  EXPECT_EQ(mailbox.tagcount, 1);
  tag_message(list[1]);
  EXPECT_EQ(mailbox.tagcount, 2);
  untag_message(list[0]);
  untag_message(list[0]);
  untag_message(nullptr);
  EXPECT_EQ(mailbox.tagcount, 1);
  EXPECT_EQ(list[0]->status & ST_TAGGED, 0);
  // Makes the count disagree with the entry, which is still tagged. Untagging has to clear the bit
  // and yet not take the count below 0.
  mailbox.tagcount = 0;
  untag_message(list[1]);
  EXPECT_EQ(mailbox.tagcount, 0);
  EXPECT_EQ(list[1]->status & ST_TAGGED, 0);
  EXPECT_EQ(mailbox.changecount, 0);
}

// A step: set (true) or clear a bit on entry 0 or 1.
struct Step {
  int entry;
  bool set;
  std::uint8_t bit;
};

struct ChangeCase {
  const char* name;
  std::vector<Step> steps;
  // Counts messages with at least one change, not the changes themselves.
  int changecount;
  std::uint8_t changed0;
};

TEST_F(RecordTest, ChangeTracking) {
  // The changed mask holds the bits that differ from the state the message started with, so
  // undoing a step clears its bit. Deleted and read gives both bits and a count of 1; taking back
  // the deletion leaves ST_READ and still 1. The count falls when the mask becomes 0.
  const ChangeCase cases[] = {
      {"read then unread leaves it unchanged", {{0, true, ST_READ}, {0, false, ST_READ}}, 0, 0},
      {"two messages deleted", {{0, true, ST_DELETED}, {1, true, ST_DELETED}}, 2, ST_DELETED},
      {"deleted and read counts once",
       {{0, true, ST_DELETED}, {0, true, ST_READ}},
       1,
       ST_DELETED | ST_READ},
      {"setting twice changes once", {{0, true, ST_READ}, {0, true, ST_READ}}, 1, ST_READ},
      {"clearing a clear bit does nothing", {{0, false, ST_DELETED}}, 0, 0},
      {"undeleting one of two changes keeps the count",
       {{0, true, ST_DELETED}, {0, true, ST_READ}, {0, false, ST_DELETED}},
       1,
       ST_READ},
      {"the tag and MIME bits are not tracked", {{0, true, ST_TAGGED}, {0, true, ST_MIME}}, 0, 0},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset_mailbox_state();
    std::vector<MboxEntry*> list = make_list(2);
    for (const Step& s : c.steps) {
      if (s.set)
        set_status(list[s.entry], s.bit);
      else
        clear_status(list[s.entry], s.bit);
    }
    EXPECT_EQ(mailbox.changecount, c.changecount);
    EXPECT_EQ(list[0]->changed, c.changed0);
    // set_status doesn't even set the tag and MIME bits. Tags go through tag_message, which keeps
    // tagcount right.
    EXPECT_EQ(list[0]->status & (ST_TAGGED | ST_MIME), 0);
  }
}

TEST_F(RecordTest, ReadStateFromTheFileIsTheBaseOfChanges) {
  std::vector<MboxEntry*> list = make_list(1);
  // Assigned directly, past set_status, so the read mark is part of the starting state. Removing
  // it is then the change, and setting it again brings the message back to unchanged.
  list[0]->status = ST_READ;  // as the reader sets it from "Status: R"
  clear_status(list[0], ST_READ);
  EXPECT_EQ(mailbox.changecount, 1);
  EXPECT_EQ(list[0]->changed, ST_READ);
  set_status(list[0], ST_READ);
  EXPECT_EQ(mailbox.changecount, 0);
  EXPECT_EQ(list[0]->changed, 0);
}

struct CodeCase {
  const char* value;
  int code;
};

TEST(ContentType, Classification) {
  // Types are matched by their beginning and without regard to case, so "text/plainish" counts as
  // plain text. An unlisted subtype falls back to the "other" code of its main type, and an
  // unlisted main type to CT_UNKNOWN. The charset matters for plain text and not for HTML. The
  // search stops at the first "charset", even inside "x-charset", so a later Latin-1 parameter has
  // no effect.
  const CodeCase cases[] = {
      {"", CT_UNKNOWN},
      {"foo/bar", CT_UNKNOWN},
      {"text/plain", CT_TEXT_PLAIN},
      {"  \ttext/plain; charset=us-ascii", CT_TEXT_PLAIN},
      {"TEXT/PLAIN; Charset = \"ISO-8859-1\"", CT_TEXT_LATIN1},
      {"text/plain; charset=iso-8859-15", CT_TEXT_LATIN1},  // a prefix test
      {"text/plain; charset iso-8859-1", CT_TEXT_PLAIN},    // no '='
      {"text/plain; format=flowed; charset=iso-8859-1", CT_TEXT_LATIN1},
      {"text/plain; x-charset=utf-8; charset=iso-8859-1", CT_TEXT_PLAIN},  // first one counts
      {"text/plainish; charset=iso-8859-1", CT_TEXT_LATIN1},
      {"text/richtext", CT_TEXT_RICH},
      {"Text/Enriched", CT_TEXT_RICH},
      {"text/html; charset=utf-8", CT_TEXT_HTML},
      {"text/x-vcard", CT_TEXT_OTHER},
      {"text", CT_TEXT_OTHER},
      {"image/gif", CT_IMAGE_GIF},
      {"IMAGE/JPEG", CT_IMAGE_JPEG},
      {"image/png", CT_IMAGE_OTHER},
      {"audio/au", CT_AUDIO_AU},
      {"audio/audio", CT_AUDIO_AU},
      {"audio/basic", CT_AUDIO_OTHER},
      {"video/mpeg", CT_VIDEO_MPEG},
      {"video/quicktime", CT_VIDEO_OTHER},
      {"application/octet-stream; name=x", CT_APP_OCTET},
      {"application/pdf", CT_APP_OTHER},
      {"multipart/mixed; boundary=x", CT_MULTI_MIXED},
      {"Multipart/Alternative", CT_MULTI_ALT},
      {"multipart/digest", CT_MULTI_DIGEST},
      {"multipart/related", CT_MULTI_OTHER},
      {"message/rfc822", CT_MSG_RFC822},
      {"message/rfc2822", CT_MSG_RFC822},
      {"message/delivery-status", CT_MSG_DSN},
      {"message/partial", CT_MSG_OTHER},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(classify_content_type(c.value), c.code) << c.value;
}

TEST(TransferEncoding, Classification) {
  // Leading blanks and case don't matter, but the name must be complete: "quoted" alone is
  // unknown, as is an empty value.
  const CodeCase cases[] = {
      {"7BIT", TE_7BIT},           {" 8bit", TE_8BIT},
      {"Binary", TE_BINARY},       {"quoted-printable", TE_QP},
      {"\tBASE64", TE_BASE64},     {"x-uuencode", TE_UUENCODE},
      {"X-UUEncode", TE_UUENCODE}, {"uuencode", TE_UUENCODE},
      {"7bit-uuencode", TE_7BIT},  // the prefixes are tested first
      {"quoted", TE_UNKNOWN},      {"", TE_UNKNOWN},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(classify_encoding(c.value), c.code) << c.value;
}
