/*
 * Checks how a single header line is sorted into an HK_ code, and how its value is cut out. Tables
 * of lines go through header_kind, which finds the code, while is_header and header_value are
 * given a code and apply it to a line. The results also depend on two program-wide settings, the
 * separator text soh and the mmdf flag, so the fixture sets both before each test and a test that
 * needs other values changes them itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "core/core.h"
#include "mailbox/mailbox.h"

using namespace morva;

namespace {

class HeaderKindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    // Set after the reset so that each test starts from these values, whatever the reset leaves in
    // them.
    settings.soh = "From ";
    settings.mmdf = 0;
  }
  void TearDown() override {
    settings.soh = "From ";
    settings.mmdf = 0;
    reset_program_state();
  }
};

// The line is a std::string because some cases hold a NUL byte, which would end a C string early.
struct KindCase {
  std::string line;
  int code;
};

}  // namespace

TEST_F(HeaderKindTest, KnownHeadersInAnyCase) {
  // "From" alone lacks the final space of the five-byte separator, so it is HK_OTHER. The Content-
  // lines show that an unlisted name needs an ASCII letter or digit after the dash to be
  // HK_CONTENT_OTHER. The explicit lengths 11 and 10 keep the NUL bytes: one inside the name
  // spoils the match, one after the colon does not.
  const KindCase cases[] = {
      {"From alice@example.org Mon Jan  6 10:00:00 2025", HK_SEPARATOR},
      {"From ", HK_SEPARATOR},
      {"From", HK_OTHER},
      {"from alice", HK_OTHER},
      {"To: bob", HK_TO},
      {"to:bob", HK_TO},
      {"Subject: hi", HK_SUBJECT},
      {"SUBJECT:", HK_SUBJECT},
      {"Subject hi", HK_OTHER},
      {"Status: RO", HK_STATUS},
      {"Reply-To: x", HK_REPLY_TO},
      {"mime-version: 1.0", HK_MIME_VERSION},
      {"Message-ID: <a@b>", HK_MESSAGE_ID},
      {"From: alice", HK_FROM},
      {"Date: Mon, 6 Jan 2025", HK_DATE},
      {"Content-Type: text/plain", HK_CONTENT_TYPE},
      {"content-transfer-encoding: base64", HK_CONTENT_TE},
      {"Content-ID: <x>", HK_CONTENT_ID},
      {"Content-Disposition: inline", HK_CONTENT_DISPOSITION},
      {"Content-Description: a picture", HK_CONTENT_DESCRIPTION},
      {"Cc: carol", HK_CC},
      {"BCC: dave", HK_BCC},
      {"Content-Length: 12", HK_CONTENT_OTHER},
      {"content-md5: x", HK_CONTENT_OTHER},
      {"Content-9: x", HK_CONTENT_OTHER},
      {"Content-\xe9: a letter only in some code pages", HK_OTHER},
      {"Content-: x", HK_OTHER},
      {"Content-", HK_OTHER},
      {"Received: from x", HK_OTHER},
      {"X-Mailer: y", HK_OTHER},
      {"Zzz: last in order", HK_OTHER},
      {"", HK_OTHER},
      {" continued", HK_OTHER},
      {std::string("Sub\0ject: x", 11), HK_OTHER},
      {std::string("Subject:\0x", 10), HK_SUBJECT},
      {"\xff\xfe", HK_OTHER},
  };
  for (const KindCase& c : cases) EXPECT_EQ(header_kind(c.line), c.code) << c.line;
}

// Every byte of every name matters, in whichever part of a long name it
// stands: a letter in the other case still matches, any other change to one
// byte (the case bit of a colon or a dash, another letter) does not.
TEST_F(HeaderKindTest, EveryByteOfTheNameIsCompared) {
  const KindCase names[] = {
      {"To:", HK_TO},
      {"Subject:", HK_SUBJECT},
      {"Status:", HK_STATUS},
      {"Reply-To:", HK_REPLY_TO},
      {"MIME-Version:", HK_MIME_VERSION},
      {"Message-Id:", HK_MESSAGE_ID},
      {"From:", HK_FROM},
      {"Date:", HK_DATE},
      {"Content-Type:", HK_CONTENT_TYPE},
      {"Content-Transfer-Encoding:", HK_CONTENT_TE},
      {"Content-ID:", HK_CONTENT_ID},
      {"Content-Disposition:", HK_CONTENT_DISPOSITION},
      {"Content-Description:", HK_CONTENT_DESCRIPTION},
      {"Cc:", HK_CC},
      {"Bcc:", HK_BCC},
  };
  for (const KindCase& n : names) {
    for (std::size_t i = 0; i < n.line.size(); ++i) {
      std::string line = n.line + " value";
      char c = line[i];
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      // Flipping bit 0x20 changes only the case of a letter, 'T' to 't', but turns ':' (0x3A) into
      // 0x1A and '-' (0x2D) into 0x0D. The line must therefore keep its code exactly when the byte
      // is a letter.
      line[i] = static_cast<char>(c ^ 0x20);
      EXPECT_EQ(header_kind(line) == n.code, letter) << line;
      if (!letter) continue;
      // Starts from the original c, not the flipped byte: 'T' becomes 'U'. The last letter of the
      // alphabet has no successor, so it becomes 'q' to stay a letter.
      line[i] = c == 'z' || c == 'Z' ? 'q' : static_cast<char>(c + 1);
      // Only the old code is ruled out, as a changed name may land in another kind:
      // "Content-Uype:" still has the form of an HK_CONTENT_OTHER line.
      EXPECT_NE(header_kind(line), n.code) << line;
    }
    EXPECT_NE(header_kind(n.line.substr(0, n.line.size() - 1)), n.code) << "cut short";
  }
}

// The separator follows settings.soh, not a fixed "From ". "BEGIN-MS" is one byte short of the
// nine and fails, while a line that is exactly the separator passes. The value starts after those
// nine bytes, with spaces and tabs skipped.
TEST_F(HeaderKindTest, SeparatorIsComparedWithCaseOverItsLength) {
  settings.soh = "BEGIN-MSG";
  EXPECT_EQ(header_kind("BEGIN-MSG 42"), HK_SEPARATOR);
  EXPECT_EQ(header_kind("begin-msg 42"), HK_OTHER);
  EXPECT_EQ(header_kind("BEGIN-MS"), HK_OTHER);
  EXPECT_EQ(header_kind("From alice"), HK_OTHER);
  EXPECT_TRUE(is_header("BEGIN-MSG", HK_SEPARATOR));
  EXPECT_EQ(header_value("BEGIN-MSG  \t 42", HK_SEPARATOR), "42");
}

// A delimiter line needs at least three 0x01 bytes; CR and LF may stand between or after them, but
// a space or a letter spoils it.
TEST_F(HeaderKindTest, MmdfDelimiterOnlyWithTheFlag) {
  const KindCase cases[] = {
      {"\x01\x01\x01", HK_SEPARATOR},     {"\x01\x01\x01\x01\r\n", HK_SEPARATOR},
      {"\x01\r\x01\n\x01", HK_SEPARATOR}, {"\x01\x01", HK_OTHER},
      {"\x01\x01\x01x", HK_OTHER},        {"\x01\x01\x01 ", HK_OTHER},
  };
  // Runs before the flag is set, relying on the 0 from SetUp.
  for (const KindCase& c : cases) EXPECT_EQ(header_kind(c.line), HK_OTHER) << "flag off";
  settings.mmdf = 1;
  for (const KindCase& c : cases) EXPECT_EQ(header_kind(c.line), c.code);
  // Even with the flag on, is_header does not accept the delimiter, so here it differs from
  // header_kind.
  EXPECT_FALSE(is_header("\x01\x01\x01", HK_SEPARATOR));
}

struct IsHeaderCase {
  const char* line;
  int code;
  bool expected;
};

// The catch-all codes HK_CONTENT_OTHER and HK_OTHER give false even for lines that header_kind
// sorts under them, and so do the codes 16 and -1.
TEST_F(HeaderKindTest, IsHeader) {
  const IsHeaderCase cases[] = {
      {"From x", HK_SEPARATOR, true},
      {"from x", HK_SEPARATOR, false},
      {"subject: x", HK_SUBJECT, true},
      {"Subject: x", HK_STATUS, false},
      {"bcc:", HK_BCC, true},
      {"Content-Length: 1", HK_CONTENT_OTHER, false},
      {"anything", HK_OTHER, false},
      {"To: x", 16, false},
      {"To: x", -1, false},
  };
  for (const IsHeaderCase& c : cases)
    EXPECT_EQ(is_header(c.line, c.code), c.expected) << c.line << " " << c.code;
}

struct ValueCase {
  const char* line;
  int code;
  const char* value;
};

// For a kind with a known name the value starts after that name, and a line shorter than the name
// gives an empty value. For the catch-all codes it starts after the colon, or at the start of the
// line if there is none. Leading spaces and tabs are dropped in both cases.
TEST_F(HeaderKindTest, HeaderValue) {
  const ValueCase cases[] = {
      {"Subject:  \t hello world", HK_SUBJECT, "hello world"},
      {"SUBJECT:x", HK_SUBJECT, "x"},
      {"Subject:", HK_SUBJECT, ""},
      {"From alice@example.org", HK_SEPARATOR, "alice@example.org"},
      {"Content-Type: text/plain; charset=x", HK_CONTENT_TYPE, "text/plain; charset=x"},
      {"X-Mailer:  mutt-like", HK_OTHER, "mutt-like"},
      {"Content-Length:42", HK_CONTENT_OTHER, "42"},
      {"  no colon here", HK_OTHER, "no colon here"},
      {"Sub", HK_SUBJECT, ""},  // shorter than the name
  };
  for (const ValueCase& c : cases) EXPECT_EQ(header_value(c.line, c.code), c.value) << c.line;
}
