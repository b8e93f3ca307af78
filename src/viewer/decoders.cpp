// Content decoders: sections of the working copy decoded into files, quoted-
// printable lines and header words decoded in place, and the boundary stack
// that ends every decoder at the end of a MIME part.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/viewer.h"

namespace morva {

// Turns encoded mail bodies and header words back into bytes or UTF-8 text. For a body,
// decode_section opens the output and decode_section_to reads on from where the input stands,
// tests each line start with boundary_match and hands every piece to one SectionWriter. That
// writer carries state from piece to piece, so the pieces must come in order, with finish after
// the last one unless the decoding was abandoned. The boundary stack is shared state: a boundary
// ends a section only if boundary_push has stored it beforehand. The functions for header text
// work on strings alone and touch neither the streams nor the stack.
MimeBoundaries mime_boundaries;

namespace {

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ---------------------------------------------------------------- base64

constexpr unsigned char kSkip = 64;     // white space
constexpr unsigned char kPad = 65;      // "="
constexpr unsigned char kIllegal = 66;  // anything else

// Gives each byte its digit value, 0 to 63, or one of the three markers above, so a single test
// against 64 tells digits from the rest. All places are marked illegal first, then the known
// characters overwrite theirs.
struct Base64Table {
  unsigned char value[256];
  constexpr Base64Table() : value() {
    for (unsigned char& v : value) v = kIllegal;
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i) value[static_cast<unsigned char>(digits[i])] = i;
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) value[static_cast<unsigned char>(c)] = kSkip;
    value[static_cast<unsigned char>('=')] = kPad;
  }
};
constexpr Base64Table kBase64;

// What a piece tells the section loop.
enum class Piece { go_on, stop, illegal };

// A group of four characters may be split over pieces and lines: it is
// carried on, so that long unbroken lines decode like short ones.
class Base64Decoder {
 public:
  // Decodes one piece (its line end already cut) into out, which has room
  // for the piece's bytes and two carried ones.
  Piece piece(const char* s, int len, bool line_start, char* out, int& written) {
    written = 0;
    // After "=" the rest of that line is ignored, and the next line start ends the section.
    if (padded_) return line_start ? Piece::stop : Piece::go_on;
    // Blank lines before the first digit are passed over; the first one after data ends the
    // section.
    if (len == 0 && line_start) return had_data_ ? Piece::stop : Piece::go_on;
    for (int i = 0; i < len; ++i) {
      unsigned char v = kBase64.value[static_cast<unsigned char>(s[i])];
      if (v < 64) {
        had_data_ = true;
        group_[count_++] = v;
        if (count_ == 4) {
          // "TWFu" has the digits 19, 22, 5 and 46: 76|1 is 77 "M", 352|1 is 353 and the cast
          // keeps 97 "a", 320|46 is 366 and the cast keeps 110 "n".
          out[written++] = static_cast<char>((group_[0] << 2) | (group_[1] >> 4));
          out[written++] = static_cast<char>((group_[1] << 4) | (group_[2] >> 2));
          out[written++] = static_cast<char>((group_[2] << 6) | group_[3]);
          count_ = 0;
        }
      } else if (v == kPad) {
        written += finish(out + written);
        padded_ = true;
        return Piece::go_on;
      } else if (v == kIllegal) {
        // What this piece gave before the bad character stays counted in written, so the caller
        // still writes it.
        bad_char = static_cast<unsigned char>(s[i]);
        return Piece::illegal;
      }
    }
    return Piece::go_on;
  }

  // The whole bytes of a group cut short: two characters give one, three two.
  int finish(char* out) {
    int n = 0;
    if (count_ >= 2) out[n++] = static_cast<char>((group_[0] << 2) | (group_[1] >> 4));
    if (count_ >= 3) out[n++] = static_cast<char>((group_[1] << 4) | (group_[2] >> 2));
    // With the count back at zero a second call gives nothing; after padding, the call at the
    // section's end relies on that.
    count_ = 0;
    return n;
  }

  unsigned char bad_char = 0;

 private:
  unsigned group_[4] = {};
  // Between calls this is 0 to 3, so finish gives two bytes at most.
  int count_ = 0;
  bool had_data_ = false;
  bool padded_ = false;
};

// ---------------------------------------------------------------- uuencode

int uu_value(const char* s, int len, int i) { return i < len ? ((s[i] - 32) & 63) : 0; }

// One uuencoded line (its line end already cut) into out; the count is taken
// on trust, characters missing from a short line count as zero.
int uu_piece(const char* s, int len, char* out) {
  if (len == 0) return 0;
  // The mask keeps the count at 63 or less, so out needs room for 63 bytes however short the line
  // is. In "#0V%T" the "#" counts 3, and the digits 16, 54, 5 and 52 give "Cat".
  int count = uu_value(s, len, 0);
  int n = 0;
  for (int i = 1; count > 0; i += 4, count -= 3) {
    int d0 = uu_value(s, len, i), d1 = uu_value(s, len, i + 1);
    int d2 = uu_value(s, len, i + 2), d3 = uu_value(s, len, i + 3);
    out[n++] = static_cast<char>((d0 << 2) | (d1 >> 4));
    if (count > 1) out[n++] = static_cast<char>((d1 << 4) | (d2 >> 2));
    if (count > 2) out[n++] = static_cast<char>((d2 << 6) | d3);
  }
  return n;
}

// ---------------------------------------------------------------- sections

void show_illegal_base64(unsigned char c) {
  char line[32];
  // A NUL would end the text before the closing parenthesis.
  std::snprintf(line, sizeof line, "  Char %d (%c)", c, c ? c : ' ');
  error_box("Decode error", {"Illegal base64 character found:", line, "Abandoning decode"});
}

// The decoding of one section: what each piece becomes in the output file.
class SectionWriter {
 public:
  SectionWriter(Stream* out, int encoding) : out_(out), encoding_(encoding) {}

  // Changes s in place, by cutting its line end or decoding it, so a caller must look at the
  // buffer before this call.
  Piece piece(char* s, int len, bool line_start) {
    if (encoding_ == TE_BASE64 || encoding_ == TE_UUENCODE) {
      cut_line_end(s, len);
      char bytes[DECODE_LINE_SIZE];
      int n = 0;
      Piece step = Piece::go_on;
      if (encoding_ == TE_BASE64)
        step = base64_.piece(s, len, line_start, bytes, n);
      else
        n = uu_piece(s, len, bytes);
      if (n > 0) stream_write(out_, bytes, static_cast<std::size_t>(n));
      return step;
    }
    if (encoding_ == TE_QP && qp_decode_line(s, len, false)) ++illegal_qp_lines_;
    // A line end is written only once more text follows: the last one of the
    // section belongs to the boundary line after it.
    if (newline_pending_) stream_write(out_, "\n", 1);
    // A quoted-printable soft break has already lost its line feed here, so nothing is pending and
    // the next line joins this one.
    newline_pending_ = len > 0 && s[len - 1] == '\n';
    if (newline_pending_) --len;
    stream_write(out_, s, static_cast<std::size_t>(len));
    return Piece::go_on;
  }

  // The bytes of an unfinished base64 group once the section has ended.
  void finish() {
    char bytes[2];
    // For the other encodings the base64 group is empty, so this writes nothing.
    int n = base64_.finish(bytes);
    if (n > 0) stream_write(out_, bytes, static_cast<std::size_t>(n));
  }

  unsigned char bad_base64_char() const { return base64_.bad_char; }
  int illegal_qp_lines() const { return illegal_qp_lines_; }

 private:
  Stream* out_;
  int encoding_;
  Base64Decoder base64_;
  bool newline_pending_ = false;
  int illegal_qp_lines_ = 0;
};

}  // namespace

// text points at the "=". The second digit is read only if the first is valid, so a NUL right
// after "=" is never read past. Returns -1 when either is no hex digit.
int qp_pair_byte(const char* text) {
  int high = hex_digit(text[1]);
  if (high < 0) return -1;
  int low = hex_digit(text[2]);
  if (low < 0) return -1;
  return high * 16 + low;
}

// With 0xA3, the Latin-1 pound sign, turned into 0x9C, its place in code page 437. A failure, -1,
// passes through unchanged.
int qp_hex_pair(const char* text) {
  int byte = qp_pair_byte(text);
  return byte == 0xA3 ? 0x9C : byte;
}

// Decodes in place, which works because w never overtakes r. line[len] must be the terminating
// NUL: an "=" near the end looks at it and so fails as a hex pair. Returns 1 when an illegal
// sequence was met, else 0.
int qp_decode_line(char* line, int& len, bool code_page_pound) {
  int w = 0;
  for (int r = 0; r < len;) {
    if (line[r] != '=') {
      line[w++] = line[r++];
      continue;
    }
    // Both the "=" and the line feed are dropped.
    if (r == len - 2 && line[len - 1] == '\n') break;  // a soft line break
    int byte = code_page_pound ? qp_hex_pair(line + r) : qp_pair_byte(line + r);
    if (byte < 0) {
      // From the first bad sequence on, the line is kept undecoded: "a=41=ZZ" becomes "aA=ZZ" with
      // len 5.
      std::memmove(line + w, line + r, static_cast<std::size_t>(len - r));
      len = w + (len - r);
      line[len] = '\0';
      return 1;
    }
    line[w++] = static_cast<char>(byte);
    r += 3;
  }
  len = w;
  line[len] = '\0';
  return 0;
}

namespace {

// The bytes of a Q word's text: its character set converts them, so "=A3"
// stays the byte 0xA3 here.
std::string q_word_bytes(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = text[i] == '=' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
    if (low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      // Only a literal underscore becomes a blank; one written as "=5F" was decoded above and
      // stays. An "=" without two hex digits is kept as it is.
      bytes += text[i] == '_' ? ' ' : text[i];
    }
  }
  return bytes;
}

// The bytes of a B word's text, up to its padding or a character that is no
// base64 digit.
std::string b_word_bytes(std::string_view text) {
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    unsigned char v = kBase64.value[static_cast<unsigned char>(c)];
    if (v == kSkip) continue;
    if (v >= 64) break;
    // Old bits may run off the top, as only the lowest count bits are still needed. For "SGk=", 12
    // bits give "H" and leave 4, six more give "i" and leave 2, and "=" ends the loop.
    bits = (bits << 6) | v;
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

// A word's character set without a language suffix ("utf-8*de").
std::string_view word_charset(std::string_view name) { return name.substr(0, name.find('*')); }

}  // namespace

namespace {

bool plain_ascii(std::string_view bytes) {
  // Bytes from 0x80 up fail one of the two tests whether char is signed or not.
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::string converted_utf8(std::string_view bytes, std::string_view charset) {
  return charset.empty() ? undeclared_to_utf8(bytes, fallback_charset())
                         : charset_to_utf8(bytes, charset);
}

}  // namespace

std::string mail_text_utf8(std::string_view bytes, std::string_view charset) {
  if (plain_ascii(bytes)) return std::string(bytes);
  std::string text = converted_utf8(bytes, charset);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Going byte by byte is sound in UTF-8, where every byte of a longer character is 0x80 or
    // above. Tabs and line feeds are replaced here too.
    if (byte < 0x20 || byte == 0x7F)
      append_utf8(out, cp437_to_unicode(byte));
    else
      out += c;
  }
  return out;
}

std::string mail_field_utf8(std::string_view bytes) {
  if (plain_ascii(bytes)) return std::string(bytes);
  std::string text = converted_utf8(bytes, {});
  std::string out;
  out.reserve(text.size());
  std::size_t length = 1;
  for (std::size_t i = 0; i < text.size(); i += length) {
    char32_t u = next_utf8(text, i, length);
    // Controls from U+0080 to U+009F take two bytes in UTF-8, so this test needs whole characters.
    // Each control becomes one blank.
    if (u < 0x20 || (u >= 0x7F && u < 0xA0))
      out += ' ';
    else
      out.append(text, i, length);
  }
  return out;
}

std::string content_charset(std::string_view content_type) {
  for (std::size_t at = 0; (at = content_type.find('=', at)) != std::string_view::npos; ++at) {
    std::size_t name_end = at;
    while (name_end > 0 && is_white(content_type[name_end - 1])) --name_end;
    // The name is looked for backwards from each "=", and the test below wants a semicolon or
    // white space before it, so "xcharset=" does not count.
    if (name_end < 7 || !equals_nocase(content_type.substr(name_end - 7, 7), "charset")) continue;
    if (name_end > 7 && content_type[name_end - 8] != ';' && !is_white(content_type[name_end - 8]))
      continue;
    std::string_view rest = content_type.substr(at + 1);
    while (!rest.empty() && is_white(rest[0])) rest.remove_prefix(1);
    // Without a closing quote the value runs to the end of the text.
    if (!rest.empty() && rest[0] == '"') return std::string(rest.substr(1, rest.find('"', 1) - 1));
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ';' && !is_white(rest[end])) ++end;
    return std::string(rest.substr(0, end));
  }
  return "";
}

// r is the end of the last word decoded. Text between words is converted from the fallback
// character set, and a "=?" that opens no complete Q or B word ends the search, leaving the rest
// to be converted as such text.
void decode_header_words(std::string& value) {
  constexpr auto npos = std::string::npos;
  std::string_view fallback = fallback_charset();
  std::string out;
  std::size_t r = 0;
  for (;;) {
    std::size_t open = value.find("=?", r);
    if (open == npos) break;
    std::size_t kind = value.find('?', open + 2);
    if (kind == npos || kind + 2 >= value.size() || value[kind + 2] != '?') break;
    char letter = ascii_lower(value[kind + 1]);
    if (letter != 'q' && letter != 'b') break;
    // Starting after the "?" that follows the letter keeps "?=" in "?Q?=41?=" from being taken for
    // the word's end.
    std::size_t close = value.find("?=", kind + 3);
    if (close == npos) break;
    // A single blank between two adjacent words only separates them and is dropped: "=?utf-8?Q?a?=
    // =?utf-8?Q?b?=" gives "ab".
    if (r > 0 && open == r + 1 && value[r] == ' ') ++r;
    out += undeclared_to_utf8(std::string_view(value).substr(r, open - r), fallback);
    std::string_view text = std::string_view(value).substr(kind + 3, close - kind - 3);
    std::string_view charset = std::string_view(value).substr(open + 2, kind - open - 2);
    out += charset_to_utf8(letter == 'q' ? q_word_bytes(text) : b_word_bytes(text),
                           word_charset(charset));
    r = close + 2;
  }
  if (r == 0) return;  // no word: the text stays as it came
  out += undeclared_to_utf8(std::string_view(value).substr(r), fallback);
  // Replaced only now, because the views above point into value.
  value = std::move(out);
}

// Returns 1 when pushed, 0 for a type that is no multipart, -1 when the stack is full, -2 without
// the word "boundary" and -3 without a value for it. Any result but 1 leaves the stack as it was.
int boundary_push(std::string_view content_type, int ctype) {
  if (ctype < CT_MULTI_MIXED || ctype > CT_MULTI_OTHER) return 0;
  if (mime_boundaries.depth >= BOUNDARY_DEPTH_MAX) return -1;
  constexpr std::string_view word = "boundary";
  std::size_t at = 0;
  for (;; ++at) {
    // Returning as soon as fewer than eight characters are left also keeps this subtraction from
    // wrapping.
    if (content_type.size() - at < word.size()) return -2;
    std::size_t i = 0;
    while (i < word.size() && (content_type[at + i] | 0x20) == word[i]) ++i;
    if (i == word.size()) break;
  }
  std::string_view rest = content_type.substr(at + word.size());
  auto skip_blanks = [&rest] {
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
  };
  skip_blanks();
  if (rest.empty() || rest[0] != '=') return -3;
  rest.remove_prefix(1);
  skip_blanks();
  std::size_t length = 0;
  if (!rest.empty() && rest[0] == '"') {
    rest.remove_prefix(1);
    while (length < rest.size() && rest[length] != '"') ++length;
  } else {
    while (length < rest.size() && !is_white(rest[length])) ++length;
  }
  if (length == 0) return -3;
  BoundaryEntry& entry = mime_boundaries.entries[mime_boundaries.depth];
  copy_n(entry.boundary, rest.data(), std::min(length, BOUNDARY_SIZE - 1));
  entry.type = ctype;
  entry.parts_seen = 0;
  ++mime_boundaries.depth;
  return 1;
}

// Returns the index of the matching stack entry, -1 when the line cannot be a boundary or the
// stack is empty, and -2 when it starts with "--" but matches none. closing may be null and is set
// only on a match.
int boundary_match(std::string_view line, int* closing) {
  if (mime_boundaries.depth <= 0 || line.size() < 2 || line[0] != '-' || line[1] != '-') return -1;
  std::string_view text = line.substr(2);
  if (text.empty() || text.back() != '\n') return -2;
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  std::size_t whole = text.size();
  // For "--abc--" whole is 5 and shorter 3, so the boundary "abc" matches as closing, while a
  // boundary that is itself "abc--" matches as an opening one.
  std::size_t shorter = (whole > 2 && text.ends_with("--")) ? whole - 2 : 0;
  // Innermost first, yet outer boundaries count too, so a part whose own closing line is missing
  // still ends at the enclosing one.
  for (int i = mime_boundaries.depth - 1; i >= 0; --i) {
    std::string_view boundary = mime_boundaries.entries[i].boundary;
    if (boundary.empty() || !text.starts_with(boundary)) continue;
    if (boundary.size() != whole && boundary.size() != shorter) continue;
    if (closing) *closing = boundary.size() == shorter ? 1 : 0;
    return i;
  }
  return -2;
}

FilePos decode_section(Stream* in, FilePos end, int encoding, const char* outname) {
  // Binary for every encoding: the file keeps the line ends the text has.
  Stream* out = stream_open_mail(outname, "wb");
  if (!out) {
    report_cant_open(outname, "decoded file");
    return -1;
  }
  FilePos stopped = decode_section_to(in, end, encoding, out, outname);
  // A negative stopped means the failure was already reported, so a failed close adds no second
  // box.
  if (stream_close(out) != 0 && stopped >= 0) {
    report_write_error(outname, "decoding");
    return -1;
  }
  return stopped;
}

// Returns the position where decoding stopped, or -1 after a write error. out stays open for the
// caller.
FilePos decode_section_to(Stream* in, FilePos end, int encoding, Stream* out, const char* outname) {
  SectionWriter writer(out, encoding);
  char buf[DECODE_LINE_SIZE];
  bool line_start = true;
  bool abandoned = false;
  FilePos line_pos = stream_tell(in);
  FilePos pos = line_pos;
  for (;;) {
    if (pos >= end) break;
    FilePos taken = 0;
    int n = stream_gets_counted(in, buf, sizeof buf, taken);
    if (n < 0) break;
    if (line_start) {
      line_pos = pos;
      if (encoding == TE_UUENCODE && n == 4 && std::memcmp(buf, "end\n", 4) == 0) {
        // The "end" line belongs to the section and is counted; a boundary line is not, so the
        // position returned is where that line begins.
        pos += taken;
        break;
      }
      // Tested at line starts only, so a later piece of a long line that happens to begin with
      // "--" is not taken for a boundary.
      if (boundary_match({buf, static_cast<std::size_t>(n)}) >= 0) break;
    }
    // Must be read before writer.piece, which may cut or decode the line end away.
    bool next_line_start = buf[n - 1] == '\n';
    Piece step = writer.piece(buf, n, line_start);
    if (step == Piece::stop) break;
    if (step == Piece::illegal) {
      abandoned = true;
      // Back to the start of the line, even if earlier pieces of it were already decoded and
      // written.
      pos = line_pos;
      break;
    }
    pos += taken;
    line_start = next_line_start;
    if (stream_error(out)) break;
  }
  if (!abandoned) writer.finish();
  // Flushing brings buffered write errors to light here, while the caller still holds the stream
  // open.
  if (stream_flush(out) != 0 || stream_error(out)) {
    report_write_error(outname, "decoding");
    return -1;
  }
  if (abandoned) show_illegal_base64(writer.bad_base64_char());
  // Bad sequences do not stop the decoding, so they are reported once at the end rather than line
  // by line.
  if (writer.illegal_qp_lines() > 0)
    error_box("Decode error", {"Illegal =XX q-p sequences were found in text"});
  return pos;
}

}  // namespace morva
