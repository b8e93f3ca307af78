// Which known header a line begins with, where its value starts, and a
// message's header looked up in the working copy.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "config/config.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "support/support.h"

namespace morva {

namespace {

// Rows 1 to 15. No name is the start of another, so at most one row matches a
// line.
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

// Eight bytes of a name as one word in memory order, from at on (zero
// where the name ends); with letters set, each letter gets its case bit
// (0x20) instead.
constexpr std::uint64_t name_word(std::string_view name, std::size_t at, bool letters) {
  std::array<unsigned char, 8> bytes = {};
  for (std::size_t i = 0; i < 8 && at + i < name.size(); ++i) {
    char c = name[at + i];
    // Bit 0x20 is all that tells the two cases of a letter apart.
    bytes[i] = letters ? (ascii_is_letter(c) ? 0x20 : 0) : static_cast<unsigned char>(c);
  }
  return std::bit_cast<std::uint64_t>(bytes);
}

// Count bytes of the line (at most eight) as one word in memory order.
template <std::size_t Count>
std::uint64_t line_word(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, Count);
  return word;
}

// The bits in which the line's bytes at chunk Chunk (eight bytes, fewer
// where the name ends) differ from the name of row Code there, letters in
// either case. The name is known when compiling, so this is one load, one OR
// and one XOR.
template <int Code, std::size_t Chunk>
std::uint64_t chunk_diff(const char* line) {
  constexpr std::string_view name = kHeaderNames[Code];
  constexpr std::size_t at = 8 * Chunk;
  constexpr std::uint64_t fold = name_word(name, at, true);
  constexpr std::uint64_t want = name_word(name, at, false) | fold;
  return (line_word<std::min<std::size_t>(8, name.size() - at)>(line + at) | fold) ^ want;
}

template <int Code, std::size_t... Chunk>
bool has_row_in(std::string_view line, std::index_sequence<Chunk...>) {
  if (line.size() < kHeaderNames[Code].size()) return false;
  return (std::uint64_t{0} | ... | chunk_diff<Code, Chunk>(line.data())) == 0;
}

// Whether line begins with the name of row Code, letters in either case.
template <int Code>
bool has_row(std::string_view line) {
  return has_row_in<Code>(line, std::make_index_sequence<(kHeaderNames[Code].size() + 7) / 8>{});
}

// The row among Codes (whose names all begin with Letter) that the line
// begins with, else HK_OTHER.
template <char Letter, int... Codes>
int row_of(std::string_view line) {
  static_assert(((ascii_lower(kHeaderNames[Codes][0]) == Letter) && ...));
  int code = HK_OTHER;
  ((has_row<Codes>(line) && ((code = Codes), true)) || ...);
  return code;
}

bool begins_with_separator(std::string_view line) {
  std::string_view sep = settings.soh;
  if (sep.empty()) return true;
  // The first byte alone rules out nearly every line of a message body.
  return !line.empty() && line[0] == sep[0] && line.starts_with(sep);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Appends text to the value in out (size bytes, have of them used), cutting
// what does not fit. A hostile header can overrun on every line it has, so the
// overrun is reported for the first cut in a message only. False once cut.
bool append_value(char* out, std::size_t size, std::size_t& have, std::string_view text,
                  FilePos offset) {
  if (size == 0) return false;
  std::size_t room = size - 1 - have;
  bool fits = text.size() <= room;
  if (!fits && first_header_overrun(offset))
    overrun_report(out, size, have + text.size(), "header_kind.cpp", __LINE__, "out");
  std::size_t n = std::min(room, text.size());
  std::memcpy(out + have, text.data(), n);
  have += n;
  out[have] = '\0';
  return fits;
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

int header_kind(std::string_view line) {
  if (settings.mmdf && is_mmdf_delimiter(line)) return HK_SEPARATOR;
  if (begins_with_separator(line)) return HK_SEPARATOR;
  if (line.empty()) return HK_OTHER;
  // Only the rows whose names begin with the line's first letter can match.
  switch (ascii_lower(line[0])) {
    case 'b':
      return row_of<'b', HK_BCC>(line);
    case 'c': {
      int code = row_of<'c', HK_CC, HK_CONTENT_TYPE, HK_CONTENT_TE, HK_CONTENT_ID,
                        HK_CONTENT_DISPOSITION, HK_CONTENT_DESCRIPTION>(line);
      if (code == HK_OTHER && line.size() > 8 && ascii_is_alnum(line[8]) &&
          starts_nocase(line, "Content-"))
        return HK_CONTENT_OTHER;
      return code;
    }
    case 'd':
      return row_of<'d', HK_DATE>(line);
    case 'f':
      return row_of<'f', HK_FROM>(line);
    case 'm':
      return row_of<'m', HK_MIME_VERSION, HK_MESSAGE_ID>(line);
    case 'r':
      return row_of<'r', HK_REPLY_TO>(line);
    case 's':
      return row_of<'s', HK_SUBJECT, HK_STATUS>(line);
    case 't':
      return row_of<'t', HK_TO>(line);
    default:
      return HK_OTHER;
  }
}

bool is_header(std::string_view line, int code) {
  if (code == HK_SEPARATOR) return begins_with_separator(line);
  if (code < 1 || code > kLastRow) return false;
  return starts_nocase(line, kHeaderNames[code]);
}

std::string_view header_value(std::string_view line, int code) {
  std::size_t skip;
  if (code == HK_SEPARATOR) {
    skip = settings.soh.size();
  } else if (code >= 1 && code <= kLastRow) {
    skip = kHeaderNames[code].size();
  } else {
    std::size_t colon = line.find(':');
    skip = colon == std::string_view::npos ? 0 : colon + 1;
  }
  return skip_blanks(line.substr(std::min(skip, line.size())));
}

bool first_header_overrun(FilePos offset) { return mailbox.header_overruns.insert(offset).second; }

bool header_overrun_reported(FilePos offset) { return mailbox.header_overruns.contains(offset); }

int read_header(int code, Stream* stream, FilePos offset, char* out, int size, bool whole) {
  if (stream == nullptr || stream_seek(stream, offset) != 0) return -1;
  auto out_size = static_cast<std::size_t>(size);
  char piece[256];
  bool line_start = true;
  bool found = false;
  std::size_t have = 0;
  int len;
  while ((len = stream_gets(stream, piece, sizeof piece)) >= 0) {
    bool was_line_start = line_start;
    line_start = line_complete(piece, len) != 0;
    if (was_line_start && is_empty_line(std::string_view(piece, static_cast<std::size_t>(len))))
      break;
    cut_line_end(piece, len);
    while (len > 0 && is_blank(piece[len - 1])) piece[--len] = '\0';
    std::string_view line(piece, static_cast<std::size_t>(len));
    std::string more;
    if (!found) {
      if (!was_line_start || !is_header(line, code)) continue;
      found = true;
      more = header_value(line, code);
    } else if (!was_line_start) {
      more = line;  // the rest of an over-long line
    } else if (is_blank(piece[0])) {
      more = " " + std::string(skip_blanks(line));
    } else {
      break;
    }
    // Once the value is cut, the rest of the header is of no use.
    if (!append_value(out, out_size, have, more, offset) || !whole) break;
  }
  return found ? 0 : 1;
}

}  // namespace morva
