// The parser against Python's email.utils.getaddresses, over lists where both
// read the same addresses. They part ways on purpose elsewhere: a bare name
// before an address is taken word by word here, blanks separate bare
// addresses, a group's name is an element, and a lone quoted string before a
// word is that word's address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "address/address.h"
#include "common/command_output.h"
#include "common/scratch_dir.h"

namespace morva {
namespace {

constexpr char kPeer[] = R"(import sys
from email.utils import getaddresses
for line in open(sys.argv[1], encoding="latin-1").read().split("\n")[:-1]:
    print("\t".join(a for _, a in getaddresses([line]) if a))
)";

std::string our_addresses(std::string_view list) {
  std::string out;
  AddressElement e;
  for (std::size_t pos = 0; parse_address(list, pos, e); pos = e.next) {
    if (!e.has_address()) continue;
    if (!out.empty()) out += '\t';
    out += address_of(list, e);
  }
  return out;
}

TEST(ParseAddressPeer, SameAddressesAsPythonWhereTheRulesAgree) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::vector<std::string> lists = {
      "joe@example.com",
      "Joe Smith <joe@example.com>",
      "joe@example.com (Joe Smith)",
      "\"Smith, Joe\" <joe@example.com>, ann@example.org",
      "ann@x.org (Ann, (the) Boss), bob@y.org",
      "\"Lee, Ann (HR)\" <ann@x.org>,bob@y.org",
      "Ann <ann@x.org",
      "Ann Lee <ann@x.org> (work)",
      "Mary-Ann O'Neil <mao@example.ie>",
      "list-owner@lists.example.net (Mailing List Owner), <postmaster@example.net>",
      "\"Doe, John\" <john.doe@example.com>, \"Roe, Jane (HR)\" <jane@example.com>",
      "=?UTF-8?B?w4FsdmFy?= <alvar@example.es>",
      "ann@x.org , ,  ",
      ",, ann@x.org,",
      "ann@x.org,bob@y.org,  carl@z.org",
      "(just a comment)",
      "\"O'Brien, Pat\" <pat@example.com>, (nobody), Kim <kim@example.com>",
      "support@example.com (Support (24/7) Desk)",
  };
  ScratchDir dir("morva-addr-peer");
  std::string text;
  for (const std::string& l : lists) text += l + "\n";
  put_file(dir.path() / "lists", text);
  put_file(dir.path() / "peer.py", kPeer);

  std::string out;
  int status = command_output(
      "python3 " + (dir.path() / "peer.py").string() + " " + (dir.path() / "lists").string(), out);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> theirs;
  for (std::size_t start = 0, end; start < out.size(); start = end + 1) {
    end = out.find('\n', start);
    theirs.push_back(out.substr(start, end - start));
  }
  ASSERT_EQ(theirs.size(), lists.size()) << out;
  for (std::size_t i = 0; i < lists.size(); ++i)
    EXPECT_EQ(our_addresses(lists[i]), theirs[i]) << lists[i];
}

}  // namespace
}  // namespace morva
