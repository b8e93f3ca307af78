// The address list parser: where elements end and which part is the address,
// over the typical lists, the edge cases and lists seen in real mail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "address/address.h"
#include "core/core.h"
#include "platform/system.h"

namespace morva {
namespace {

// What one parsed element should look like: its whole text as it stands in the list, and the
// address part alone. Both are copies, so the expected tables and the parser's results can be
// compared as plain values.
struct Element {
  std::string text;
  std::string address;  // empty: no address part
  bool operator==(const Element&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Element& e) {
  return os << "[" << e.text << "|" << e.address << "]";
}

// Walks the list as a caller does: each call starts at the next position left by the one before,
// until parse_address returns false. start and end are offsets into the whole list, not into the
// rest after pos, so the text is cut from list itself.
std::vector<Element> elements(std::string_view list) {
  std::vector<Element> out;
  AddressElement e;
  std::size_t pos = 0;
  while (parse_address(list, pos, e)) {
    out.push_back(
        {std::string(list.substr(e.start, e.end - e.start)), std::string(address_of(list, e))});
    EXPECT_GT(e.next, pos) << "no progress in " << list;
    // The expectation above records a failure but does not stop the test, so without this break a
    // parser that stood still would loop forever.
    if (e.next <= pos) break;
    pos = e.next;
  }
  return out;
}

struct ListCase {
  const char* list;
  std::vector<Element> expected;
};

TEST(ParseAddress, TypicalLists) {
  const ListCase cases[] = {
      {"joe@example.com", {{"joe@example.com", "joe@example.com"}}},
      {"Joe Smith <joe@example.com>", {{"Joe Smith <joe@example.com>", "joe@example.com"}}},
      {"joe@example.com (Joe Smith)", {{"joe@example.com (Joe Smith)", "joe@example.com"}}},
      {"\"Smith, Joe\" <joe@example.com>, ann@example.org",
       {{"\"Smith, Joe\" <joe@example.com>", "joe@example.com"},
        {"ann@example.org", "ann@example.org"}}},
      {"a@x.org b@y.org c@z.org",
       {{"a@x.org", "a@x.org"}, {"b@y.org", "b@y.org"}, {"c@z.org", "c@z.org"}}},
      // A name without angle brackets is taken word by word.
      {"Joe Smith joe@example.com",
       {{"Joe", "Joe"}, {"Smith", "Smith"}, {"joe@example.com", "joe@example.com"}}},
      {"(just a comment)", {{"(just a comment)", ""}}},
      // Group syntax is not interpreted.
      {"friends: ann@x.org, bob@y.org;",
       {{"friends:", "friends:"}, {"ann@x.org", "ann@x.org"}, {"bob@y.org;", "bob@y.org;"}}},
  };
  for (const ListCase& c : cases) EXPECT_EQ(elements(c.list), c.expected) << c.list;
}

TEST(ParseAddress, EdgeCases) {
  const ListCase cases[] = {
      {"", {}},
      {" , ,\t ,, ", {}},
      // Trailing commas and blanks neither make an element nor move the address.
      {"ann@x.org , ,  ", {{"ann@x.org ", "ann@x.org"}}},
      {"ann@x.org   ", {{"ann@x.org   ", "ann@x.org"}}},
      {",, ann@x.org,", {{"ann@x.org", "ann@x.org"}}},
      // Commas inside quotes and comments, nested comments.
      {"ann@x.org (Ann, (the) Boss), bob@y.org",
       {{"ann@x.org (Ann, (the) Boss)", "ann@x.org"}, {"bob@y.org", "bob@y.org"}}},
      {"\"Lee, Ann (HR)\" <ann@x.org>,bob@y.org",
       {{"\"Lee, Ann (HR)\" <ann@x.org>", "ann@x.org"}, {"bob@y.org", "bob@y.org"}}},
      // Unterminated items.
      {"Ann <ann@x.org", {{"Ann <ann@x.org", "ann@x.org"}}},
      {"Ann <ann@x.org, bob@y.org", {{"Ann <ann@x.org, bob@y.org", "ann@x.org, bob@y.org"}}},
      {"\"Ann Lee", {{"\"Ann Lee", "Ann Lee"}}},
      {"ann@x.org (unclosed, comment", {{"ann@x.org (unclosed, comment", "ann@x.org"}}},
      {"(unclosed", {{"(unclosed", ""}}},
      {"a b (unclosed", {{"a", "a"}, {"b (unclosed", "b"}}},
      {"<", {{"<", ""}}},
      {"\"", {{"\"", ""}}},
      {"<>", {{"<>", ""}}},
      // Quoted strings: alone they are no address, before a word they are one.
      {"\"ann@x.org\"", {{"\"ann@x.org\"", ""}}},
      {"\"Ann\" ann@x.org", {{"\"Ann\"", "Ann"}, {"ann@x.org", "ann@x.org"}}},
      {"\"\" ann@x.org", {{"\"\" ann@x.org", "ann@x.org"}}},
      {"ann@x.org \"Bob\"", {{"ann@x.org", "ann@x.org"}, {"\"Bob\"", ""}}},
      // An angle address after a bare address is an element of its own.
      {"ann@x.org <bob@y.org>", {{"ann@x.org", "ann@x.org"}, {"<bob@y.org>", "bob@y.org"}}},
      {"ann@x.org<bob@y.org>", {{"ann@x.org", "ann@x.org"}, {"<bob@y.org>", "bob@y.org"}}},
      {"Ann Lee <ann@x.org> (work)", {{"Ann Lee <ann@x.org>", "ann@x.org"}, {"(work)", ""}}},
      // A comment after the first word ends the element there.
      {"Ann (x) Lee <a@x.org>", {{"Ann (x)", "Ann"}, {"Lee <a@x.org>", "a@x.org"}}},
      {"(c) ann@x.org", {{"(c) ann@x.org", "ann@x.org"}}},
      {"@relay:ann@x.org", {{"@relay:ann@x.org", "@relay:ann@x.org"}}},
      {"ann\tbob", {{"ann", "ann"}, {"bob", "bob"}}},
      {"a b c@d.org", {{"a", "a"}, {"b", "b"}, {"c@d.org", "c@d.org"}}},
      {"a b c d", {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}}},
  };
  for (const ListCase& c : cases) EXPECT_EQ(elements(c.list), c.expected) << c.list;
}

// The last list shows how much an unquoted name with dots and quotes falls apart: "Dr.", "J." and
// "R." are elements of their own, the quoted "Bob" becomes an address because a word follows it,
// and only "Dobbs" stays with the angle address. "Doe, John" in quotes directly before its angle
// address remains whole.
TEST(ParseAddress, ListsFromRealMail) {
  const ListCase cases[] = {
      {"\"Doe, John\" <john.doe@example.com>, \"Roe, Jane (HR)\" <jane@example.com>",
       {{"\"Doe, John\" <john.doe@example.com>", "john.doe@example.com"},
        {"\"Roe, Jane (HR)\" <jane@example.com>", "jane@example.com"}}},
      {"undisclosed-recipients:;", {{"undisclosed-recipients:;", "undisclosed-recipients:;"}}},
      {"Mary-Ann O'Neil <mao@example.ie>",
       {{"Mary-Ann O'Neil <mao@example.ie>", "mao@example.ie"}}},
      {"=?UTF-8?B?w4FsdmFy?= <alvar@example.es>",
       {{"=?UTF-8?B?w4FsdmFy?= <alvar@example.es>", "alvar@example.es"}}},
      {"list-owner@lists.example.net (Mailing List Owner), <postmaster@example.net>",
       {{"list-owner@lists.example.net (Mailing List Owner)", "list-owner@lists.example.net"},
        {"<postmaster@example.net>", "postmaster@example.net"}}},
      {"Dr. J. R. \"Bob\" Dobbs <bob@example.org>",
       {{"Dr.", "Dr."},
        {"J.", "J."},
        {"R.", "R."},
        {"\"Bob\"", "Bob"},
        {"Dobbs <bob@example.org>", "bob@example.org"}}},
  };
  for (const ListCase& c : cases) EXPECT_EQ(elements(c.list), c.expected) << c.list;
}

TEST(ParseAddress, CopyHoldsTheElementAndTheAddressPointsIntoIt) {
  std::string_view list = "  Joe Smith <joe@example.com>, ann@x.org";
  char copy[64];
  AddressElement e;
  ASSERT_TRUE(parse_address(list, 0, e, copy, sizeof copy));
  EXPECT_STREQ(copy, "Joe Smith <joe@example.com>");
  EXPECT_EQ(std::string_view(copy + e.address, e.address_length), "joe@example.com");
  ASSERT_TRUE(parse_address(list, e.next, e, copy, sizeof copy));
  EXPECT_STREQ(copy, "ann@x.org");
  EXPECT_EQ(e.address, 0u);
  EXPECT_FALSE(parse_address(list, e.next, e, copy, sizeof copy));
}

// The element has 27 characters and would need 28 bytes, so each size here is too small. A size of
// 16 holds 15 characters, 11 up to the bracket and four of the address; 12 ends right at the
// bracket and leaves no address.
TEST(ParseAddress, ElementLongerThanTheCopyIsCutAndReported) {
  reset_program_state();  // the overrun report's hooks
  use_fake_clock(0, 0);
  struct Case {
    std::size_t size;
    const char* copied;
    const char* address;
  } cases[] = {
      {16, "Joe Smith <joe@", "joe@"},  // the address is cut at the copy's end
      {12, "Joe Smith <", ""},          // it begins beyond the copy: none
      {2, "J", ""},
  };
  std::string_view list = "Joe Smith <joe@example.com>, next@x.org";
  for (const Case& c : cases) {
    char copy[32];
    // The filler makes a write past the given size visible: the byte at copy[c.size] must still be
    // 'Z' afterwards, which also catches a terminator put one place too far.
    std::memset(copy, 'Z', sizeof copy);
    AddressElement e;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(parse_address(list, 0, e, copy, c.size));
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(copy, c.copied);
    EXPECT_EQ(copy[c.size], 'Z') << "wrote past the copy";
    // The length has to shrink with the copy: for size 16 it is 4, not the 15 of the full address,
    // or the string would read beyond the copied text.
    EXPECT_EQ(std::string(copy + e.address, e.address_length), c.address) << c.size;
    EXPECT_NE(report.find("parser.c"), std::string::npos) << report;
    EXPECT_NE(report.find("\"into\""), std::string::npos) << report;
    // The walk goes on after the whole element, not after the copy.
    EXPECT_EQ(list.substr(e.next), "next@x.org");
  }
  // The hooks are shared by the whole process, so the fake clock must not stay in place for later
  // tests.
  reset_platform_hooks();
}

}  // namespace
}  // namespace morva
