// Conversions into UTF-8: whatever the character set's name and the bytes,
// the result is valid UTF-8.
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

using namespace morva;

namespace {

TEST(CharsetToUtf8, EveryResultIsValidUtf8) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::string out;
  } cases[] = {
      {"iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"utf-8",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"no-such-set", "caf\xE9", "caf\xEF\xBF\xBD"},
      // Names the C library reads as UTF-8 while the program does not.
      {"utf-8//IGNORE", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"UTF-8//TRANSLIT", "x\xF8\x88\x80\x80\x80y",
       "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"utf-8\x01", "\xC3\xA9\xF4\x90\x80\x80",
       "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"utf-8//IGNORE", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string out = charset_to_utf8(c.bytes, c.charset);
    EXPECT_EQ(out, c.out) << c.charset;
    EXPECT_TRUE(valid_utf8(out)) << c.charset;
  }
}

}  // namespace
