// The display names the index shows for addresses.
#include <gtest/gtest.h>

#include "address/address.h"

using namespace morva;

namespace {

struct NameCase {
  const char* address;
  const char* name;
};

TEST(DisplayName, TakesTheNamePartOfAnAddress) {
  const NameCase cases[] = {
      {"\"Ann Lee\" <ann@example.org>", "Ann Lee"},
      {"Ann Lee <ann@example.org>", "Ann Lee"},
      {"ann@example.org (Ann Lee)", "Ann Lee"},
      {"<ann@example.org>", "ann@example.org"},
      {"ann@example.org", "ann@example.org"},
      {"  ann@example.org \t", "ann@example.org"},
      {"ann@example.org (Ann Lee)  \t", "Ann Lee"},
      // Brackets inside quotes belong to the name.
      {"\"Lee (ops)\" <ann@example.org>", "Lee (ops)"},
      {"\"a <b>\" <ann@example.org>", "a <b>"},
      {"ann@example.org (\"x)\" Ann)", "\"x)\" Ann"},
      // A closing bracket without its opener leaves the whole text.
      {"ann)", "ann)"},
      {"ann>", "ann>"},
      // Quotes are removed only with something between them.
      {"\"\"", "\"\""},
      {"\"", "\""},
      {"\"x\"", "x"},
      {"", ""},
      {")", ")"},
      {"<>", ""},
  };
  for (const NameCase& c : cases) {
    char out[256];
    display_name(out, sizeof out, c.address);
    EXPECT_STREQ(out, c.name) << "address: " << c.address;
  }
}

TEST(DisplayName, CutsToTheBufferSize) {
  char out[5];
  display_name(out, sizeof out, "Annabel Lee <a@b>");
  EXPECT_STREQ(out, "Anna");
}

}  // namespace
