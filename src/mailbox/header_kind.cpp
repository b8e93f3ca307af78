// Which known header a line begins with, and where its value starts.
#include <string>

#include "config/config.h"
#include "mailbox/mailbox.h"
#include "mailbox/text.h"

using mailbox_text::compare_nocase;
using mailbox_text::skip_blanks;

namespace {

// Row 0 of the classification table: the separator prefix of the transport
// mode in force.
std::string g_separator = "From ";

// Rows 1 to 15, in descending case-insensitive order: the search stops at the
// first row the line compares greater than.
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

// For each first letter (in lower case), the first row whose name begins with
// it; 0 when none does.
struct FirstRows {
  unsigned char row[256] = {};
  FirstRows() {
    for (int code = kLastRow; code >= 1; --code) row[ascii_lower(kHeaderNames[code][0])] = code;
  }
};
const FirstRows kFirstRows;
const unsigned char (&kFirstRow)[256] = kFirstRows.row;

// Letters and digits as the C locale has them, whatever locale is in force.
bool is_ascii_alnum(char c) {
  int lower = ascii_lower(c);
  return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9');
}

bool begins_with_separator(std::string_view line) {
  // The first byte alone rules out nearly every line of a message body.
  if (g_separator.empty()) return true;
  if (line.empty() || line[0] != g_separator[0]) return false;
  return line.starts_with(g_separator);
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
  // Rows that share a first letter stand together: only those are compared.
  int first = line.empty() ? 0 : ascii_lower(line[0]);
  for (int code = kFirstRow[first]; code != 0 && code <= kLastRow; ++code) {
    if (ascii_lower(kHeaderNames[code][0]) != first) break;
    int cmp = compare_nocase(line, kHeaderNames[code]);
    if (cmp == 0) return code;
    if (cmp > 0) break;
  }
  if (compare_nocase(line, "Content-") == 0 && line.size() > 8 && is_ascii_alnum(line[8]))
    return HK_CONTENT_OTHER;
  return HK_OTHER;
}

bool is_header(std::string_view line, int code) {
  if (code == HK_SEPARATOR) return begins_with_separator(line);
  if (code < 1 || code > kLastRow) return false;
  return compare_nocase(line, kHeaderNames[code]) == 0;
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
