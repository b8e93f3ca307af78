// The wildcard match of the subject search.
#include <gtest/gtest.h>

#include "config/config.h"

using namespace morva;

namespace {

// One call of wild_match() and its expected result; the pattern must cover the whole text, so "ab"
// does not match "abc".
struct MatchCase {
  const char* text;
  const char* pattern;
  bool ignore_case;
  bool matches;
};

TEST(WildMatch, Patterns) {
  // In "mississippi" the star of *sip* first meets "sis", fails at the p and must move on to
  // "sip". In a set, a ] directly after the opening bracket and a - at either end are ordinary
  // members, so [a-] matches "-" but not "b".
  const MatchCase cases[] = {
      {"Re: hello", "*HELLO*", true, true},
      {"Re: hello", "*HELLO*", false, false},
      {"Re: hello", "*hello*", false, true},
      // Sets compare exact codes, also with ignore_case.
      {"Re: hello", "[a-z]*", true, false},
      {"re: hello", "[a-z]*", true, true},
      {"Re: hello", "[^a-z]*", false, true},
      {"abc", "abc", false, true},
      {"abc", "ab", false, false},
      {"ab", "abc", false, false},
      {"", "*", false, true},
      {"", "**", false, true},
      {"", "?", false, false},
      {"", "", false, true},
      {"x", "", false, false},
      {"abc", "a?c", false, true},
      {"ac", "a?c", false, false},
      {"abc", "a***c", false, true},
      {"aXbXc", "*X*X*", false, true},
      {"aXb", "*X*X*", false, false},
      // A star retried further on after a later element failed.
      {"mississippi", "*sip*", false, true},
      {"mississippi", "m*ss*i", false, true},
      {"mississippi", "m*ss*x", false, false},
      // Escapes and set members.
      {"a*b", "a\\*b", false, true},
      {"aXb", "a\\*b", false, false},
      {"a?", "*\\?", false, true},
      {"]", "[]]", false, true},
      {"-", "[-a]", false, true},
      {"-", "[a-]", false, true},
      {"b", "[a-]", false, false},
      {"m", "[a-z]", false, true},
      {"M", "[^a-z]", false, true},
      {"m", "[^a-z]", false, false},
      // A set that is never closed matches nothing.
      {"[ab", "[ab", false, false},
      {"abc", "*c", false, true},
      {"abcd", "*c", false, false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(wild_match(c.text, c.pattern, c.ignore_case), c.matches)
        << "text \"" << c.text << "\" pattern \"" << c.pattern << "\"";
  }
}

TEST(WildMatch, LongTextsWithManyStars) {
  // Nine stars over 5000 equal letters: a matcher that went back to every earlier star after a
  // failure would practically never finish, so this guards the running time as well as the result.
  std::string text(5000, 'a');
  std::string pattern = "*a*a*a*a*a*a*a*a*b";
  EXPECT_FALSE(wild_match(text, pattern, false));
  // One b at the end makes the same pattern match, which shows that the missing b alone caused the
  // failure above.
  EXPECT_TRUE(wild_match(text + "b", pattern, false));
}

}  // namespace
