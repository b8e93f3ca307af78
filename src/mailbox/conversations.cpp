// Conversations: the subject a reply shares with what it answers.
#include <string_view>

#include "mailbox/mailbox.h"
#include "support/support.h"

namespace morva {

namespace {

// The reply and forward marks of the languages mail is mostly written in.
constexpr std::string_view kReplyMarks[] = {"re", "fwd", "fw", "aw", "sv", "antw", "wg"};

std::string_view without_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The length of a mark with its colon at the start of text ("Re:", "FWD:",
// "Re[2]:"), or 0.
std::size_t reply_mark_length(std::string_view text) {
  for (std::string_view mark : kReplyMarks) {
    if (!starts_nocase(text, mark)) continue;
    std::size_t i = mark.size();
    if (i < text.size() && text[i] == '[') {
      std::size_t close = text.find(']', i);
      if (close == std::string_view::npos) continue;
      for (std::size_t d = i + 1; d < close; ++d) {
        if (!ascii_is_digit(text[d])) return 0;
      }
      i = close + 1;
    }
    if (i < text.size() && text[i] == ':') return i + 1;
  }
  return 0;
}

}  // namespace

std::string_view subject_base(std::string_view subject) {
  subject = without_blanks(subject);
  while (std::size_t n = reply_mark_length(subject)) subject = without_blanks(subject.substr(n));
  return subject;
}

}  // namespace morva
