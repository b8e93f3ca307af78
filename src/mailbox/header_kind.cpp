// Which known header a line begins with, and where its value starts.
#include <string>

#include "config/config.h"
#include "mailbox/mailbox.h"
#include "mailbox/text.h"

using mailbox_text::skip_blanks;
using mailbox_text::starts_nocase;

namespace {

// Row 0 of the classification table: the separator prefix of the transport
// mode in force.
std::string g_separator = "From ";

// Rows 1 to 15. Rows whose names share a first letter stand together; no name
// is the start of another, so at most one row matches a line.
constexpr std::string_view kHeaderNames[] = {
    "",  // 0: the separator
    "To:",
    "Subject:",
    "Status:",
    "Reply-To:",
    "MIME-Version:",
    "Message-Id:",
    "From:",
    "Date:",
    "Content-Type:",
    "Content-Transfer-Encoding:",
    "Content-ID:",
    "Content-Disposition:",
    "Content-Description:",
    "Cc:",
    "Bcc:",
};
constexpr int kLastRow = HK_BCC;

using mailbox_text::ascii_lower;

// For each first letter (in lower case), the rows whose names begin with it:
// the first of them (0 when none) and how many.
struct FirstRows {
  unsigned char first[256] = {};
  unsigned char count[256] = {};
  FirstRows() {
    for (int code = kLastRow; code >= 1; --code) {
      int letter = ascii_lower(kHeaderNames[code][0]);
      first[letter] = static_cast<unsigned char>(code);
      ++count[letter];
    }
  }
};
const FirstRows kFirstRows;

// Letters and digits as the C locale has them, whatever locale is in force.
bool is_ascii_alnum(char c) {
  int lower = ascii_lower(c);
  return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9');
}

bool begins_with_separator(std::string_view line) {
  std::string_view sep = g_separator;
  if (sep.empty()) return true;
  // The first byte alone rules out nearly every line of a message body.
  return !line.empty() && line[0] == sep[0] && line.starts_with(sep);
}

// An MMDF delimiter: nothing but Ctrl-A characters and line ends, at least
// three Ctrl-A.
bool is_mmdf_delimiter(std::string_view line) {
  int count = 0;
  for (char c : line) {
    if (c == '\x01')
      ++count;
    else if (c != '\r' && c != '\n')
      return false;
  }
  return count >= 3;
}

}  // namespace

void set_separator(std::string_view prefix) { g_separator.assign(prefix); }

std::string_view separator() { return g_separator; }

int header_kind(std::string_view line) {
  if (settings.mmdf && is_mmdf_delimiter(line)) return HK_SEPARATOR;
  if (begins_with_separator(line)) return HK_SEPARATOR;
  if (line.empty()) return HK_OTHER;
  int letter = ascii_lower(line[0]);
  int first = kFirstRows.first[letter];
  for (int code = first; code < first + kFirstRows.count[letter]; ++code) {
    if (starts_nocase(line, kHeaderNames[code])) return code;
  }
  if (line.size() > 8 && is_ascii_alnum(line[8]) && starts_nocase(line, "Content-"))
    return HK_CONTENT_OTHER;
  return HK_OTHER;
}

bool is_header(std::string_view line, int code) {
  if (code == HK_SEPARATOR) return begins_with_separator(line);
  if (code < 1 || code > kLastRow) return false;
  return starts_nocase(line, kHeaderNames[code]);
}

std::string_view header_value(std::string_view line, int code) {
  std::size_t skip;
  if (code == HK_SEPARATOR) {
    skip = g_separator.size();
  } else if (code >= 1 && code <= kLastRow) {
    skip = kHeaderNames[code].size();
  } else {
    std::size_t colon = line.find(':');
    skip = colon == std::string_view::npos ? 0 : colon + 1;
  }
  return skip_blanks(line.substr(std::min(skip, line.size())));
}
