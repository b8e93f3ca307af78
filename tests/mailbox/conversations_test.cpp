// Conversations: the subject replies share.
#include <gtest/gtest.h>

#include <string>

#include "mailbox/mailbox.h"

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

}  // namespace
