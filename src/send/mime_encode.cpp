// MIME encoding of an outgoing message: what kind of file a body is, the
// content type a file name stands for, and the joining of header file and body
// into the message file with the MIME header fields and the body encoded.
#include "send/mime_encode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/charset.h"
#include "send/send.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

namespace {

constexpr char kCtrlZ = 26;

bool is_text_byte(unsigned char c) {
  return (c >= 32 && c <= 126) || c == '\r' || c == '\n' || c == '\t' || c == '\f';
}

// The line end as out stores it: written raw, so that large bodies pass the
// stream in few calls.
const char* line_end(const Stream* out) { return stream_is_text(out) ? "\r\n" : "\n"; }

// Fills buf with up to n bytes; fewer only at the end of the file.
std::size_t read_full(Stream* in, unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    std::size_t r = stream_read(in, reinterpret_cast<char*>(buf) + got, n - got);
    if (r == 0) break;
    got += r;
  }
  return got;
}

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

const char* file_kind_text(int kind) {
  static const char* const texts[] = {
      "pure ASCII",
      "pure ASCII with over-long lines",
      "ASCII, ending with Ctrl-Z",
      "ASCII + Ctrl-Z, over-long lines",
      "ASCII with some binary chars",
      "binary",
  };
  return kind >= 0 && kind <= FK_BINARY ? texts[kind] : "binary";
}

int classify_file(Stream* file, char* buf, std::size_t size, bool stop) {
  long pending_ctrlz = 0, nontext = 0, total = 0, line_length = 0;
  int result = FK_ASCII;
  std::size_t n;
  while ((n = stream_read(file, buf, size)) > 0) {
    total += static_cast<long>(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto c = static_cast<unsigned char>(buf[i]);
      if (c == kCtrlZ) {
        ++pending_ctrlz;
        continue;
      }
      if (pending_ctrlz != 0) {
        // Ctrl-Z with data after it is no end-of-file mark but a binary byte.
        if (stop) return FK_SOME_BINARY;
        nontext += pending_ctrlz;
        pending_ctrlz = 0;
        result = FK_SOME_BINARY;
      }
      if (!is_text_byte(c)) {
        if (stop) return FK_SOME_BINARY;
        ++nontext;
        result = FK_SOME_BINARY;
      } else if (result == FK_ASCII) {
        if (c == '\n') {
          if (line_length > 78) result = FK_ASCII_LONG;
          line_length = 0;
        } else if (c != '\r') {
          ++line_length;
        }
      }
    }
    if (nontext != 0 && total >= 512 && nontext > total / 8) return FK_BINARY;
  }
  if (nontext != 0) return nontext > total / 8 ? FK_BINARY : result;
  if (pending_ctrlz != 0) return result == FK_ASCII ? FK_ASCII_CTRLZ : FK_ASCII_CTRLZ_LONG;
  return result;
}

int ctype_from_extension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return CT_APP_OCTET;
  struct Extension {
    const char* ext;
    int ctype;
  };
  static const Extension table[] = {
      {"gif", CT_IMAGE_GIF}, {"jpg", CT_IMAGE_JPEG}, {"mpg", CT_VIDEO_MPEG}, {"au", CT_AUDIO_AU}};
  for (const Extension& e : table) {
    if (equals_nocase(dot + 1, e.ext)) return e.ctype;
  }
  return CT_APP_OCTET;
}

const char* content_type_text(int ctype) {
  switch (ctype) {
    case CT_TEXT_LATIN1:
      return "text/plain; charset=\"iso-8859-1\"";
    case CT_TEXT_RICH:
      return "text/enriched";
    case CT_TEXT_HTML:
      return "text/html";
    case CT_IMAGE_GIF:
      return "image/gif";
    case CT_IMAGE_JPEG:
      return "image/jpeg";
    case CT_AUDIO_AU:
      return "audio/au";
    case CT_VIDEO_MPEG:
      return "video/mpeg";
    case CT_MULTI_MIXED:
      return "multipart/mixed";
    case CT_MULTI_ALT:
      return "multipart/alternative";
    case CT_MULTI_DIGEST:
      return "multipart/digest";
    case CT_MULTI_OTHER:
      return "multipart/unknown";
    case CT_MSG_RFC822:
      return "message/rfc822";
    case CT_TEXT_OTHER:
    case CT_IMAGE_OTHER:
    case CT_AUDIO_OTHER:
    case CT_VIDEO_OTHER:
    case CT_APP_OCTET:
    case CT_APP_OTHER:
    case CT_MSG_DSN:
    case CT_MSG_OTHER:
      return "application/octet-stream";
    default:
      return "text/plain; charset=\"us-ascii\"";
  }
}

namespace {

// Encoded text a Q word holds: the word (12 more) stays on a folded line of
// at most 76 characters after "Subject: ".
constexpr std::size_t kQWordText = 52;

bool plain_in_q_word(unsigned char c) {
  return ascii_is_alnum(static_cast<char>(c)) || std::strchr("!*+-/", c) != nullptr;
}

}  // namespace

std::string encoded_header_text(std::string_view text) {
  auto beyond = std::find_if(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  if (beyond == text.end()) return std::string(text);
  std::size_t blank = text.find_last_of(" \t", static_cast<std::size_t>(beyond - text.begin()));
  std::size_t plain = blank == std::string_view::npos ? 0 : blank + 1;
  // Plain words that look like an encoded word would be read as one.
  if (text.substr(0, plain).find("=?") != std::string_view::npos) plain = 0;
  std::string utf8 = undeclared_to_utf8(text.substr(plain), fallback_charset());
  std::string out(text.substr(0, plain));
  std::string word;
  auto close_word = [&] {
    out += "=?utf-8?Q?" + word + "?= ";
    word.clear();
  };
  for (std::size_t i = 0, n; i < utf8.size(); i += n) {
    next_utf8(utf8, i, n);
    std::string piece;
    for (std::size_t k = i; k < i + n; ++k) {
      auto c = static_cast<unsigned char>(utf8[k]);
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", c);
      piece += c == ' '             ? std::string("_")
               : plain_in_q_word(c) ? std::string(1, static_cast<char>(c))
                                    : hex;
    }
    if (word.size() + piece.size() > kQWordText) close_word();
    word += piece;
  }
  close_word();
  out.pop_back();  // the blank after the last word
  return out;
}

const char* name_part(const char* path) { return after_last_of(path, ":\\/"); }

int write_base64(Stream* in, Stream* out) {
  // Many 57-byte blocks (one 76-digit line each) are encoded per write.
  constexpr std::size_t kBlock = 57, kBlocks = 1024;
  const char* eol = line_end(out);
  std::size_t eol_len = std::strlen(eol);
  std::vector<unsigned char> src(kBlock * kBlocks);
  std::string text;
  text.reserve(kBlocks * (76 + eol_len));
  std::size_t got;
  while ((got = read_full(in, src.data(), src.size())) > 0) {
    text.clear();
    for (std::size_t start = 0; start < got; start += kBlock) {
      std::size_t end = std::min(got, start + kBlock);
      std::size_t i = start;
      for (; i + 3 <= end; i += 3) {
        unsigned v = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
        char quad[4] = {kBase64Digits[v >> 18], kBase64Digits[(v >> 12) & 63],
                        kBase64Digits[(v >> 6) & 63], kBase64Digits[v & 63]};
        text.append(quad, 4);
      }
      if (end - i == 2) {
        unsigned v = (src[i] << 16) | (src[i + 1] << 8);
        char quad[4] = {kBase64Digits[v >> 18], kBase64Digits[(v >> 12) & 63],
                        kBase64Digits[(v >> 6) & 63], '='};
        text.append(quad, 4);
      } else if (end - i == 1) {
        unsigned v = src[i] << 16;
        char quad[4] = {kBase64Digits[v >> 18], kBase64Digits[(v >> 12) & 63], '=', '='};
        text.append(quad, 4);
      }
      text.append(eol, eol_len);
    }
    if (stream_write_raw(out, text.data(), text.size()) != 0) return -1;
    if (got < src.size()) break;
  }
  return 0;
}

int write_uuencode(Stream* in, Stream* out, const char* name) {
  auto digit = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
  if (stream_puts(
          out, "table\n`!\"#$%&'()*+,-./0123456789:;<=>?\n@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\n") !=
          0 ||
      stream_printf(out, "begin 644 %s\n", name) != 0)
    return -1;
  constexpr std::size_t kBlock = 45;
  unsigned char src[kBlock + 2];
  std::size_t got;
  while ((got = read_full(in, src, kBlock)) > 0) {
    // The bytes that complete the last group are zeros; the length character
    // says they are not data.
    src[got] = src[got + 1] = 0;
    std::string line(1, static_cast<char>(got + 32));
    for (std::size_t i = 0; i < got; i += 3) {
      unsigned v = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
      line += digit(v >> 18);
      line += digit((v >> 12) & 63);
      line += digit((v >> 6) & 63);
      line += digit(v & 63);
    }
    line += '\n';
    if (stream_write(out, line.data(), line.size()) != 0) return -1;
    if (got < kBlock) break;
  }
  return stream_puts(out, "`\nend\n");
}

namespace {

// Quoted-printable output: encoded characters collect in a line that goes out
// at a hard line break, or with a soft break once it passes 76 characters.
class QpLine {
 public:
  explicit QpLine(Stream* out) : out_(out) {}

  void put(char c) { text_ += c; }
  void put_escape(unsigned char c) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "=%02X", c);
    text_ += hex;
  }
  // Writes what is complete; false after a write failure.
  bool settle() {
    for (;;) {
      std::size_t n = text_.size();
      if (n > 0 && text_.back() == '\n' && n <= 77) {
        bool ok = stream_write(out_, text_.data(), n) == 0;
        text_.clear();
        return ok;
      }
      if (n <= 76) return true;
      // An escape is never split: the cut moves before a '=' among the last two.
      std::size_t cut = 75;
      if (text_[74] == '=')
        cut = 74;
      else if (text_[73] == '=')
        cut = 73;
      if (stream_write(out_, text_.data(), cut) != 0 || stream_write(out_, "=\n", 2) != 0)
        return false;
      text_.erase(0, cut);
    }
  }
  // The end of the body. A body that does not end with a line break ends with a
  // soft one, so that the decoded body is the original byte for byte.
  bool finish() {
    if (text_.empty()) return true;
    text_ += "=\n";
    return stream_write(out_, text_.data(), text_.size()) == 0;
  }

 private:
  Stream* out_;
  std::string text_;
};

}  // namespace

int write_quoted_printable(Stream* in, Stream* out, QpText text) {
  constexpr int kLineSize = 1024;
  char line[kLineSize];
  QpLine qp(out);
  bool breaks = text != QpText::bytes;
  bool cr_held = false;  // a CR that ended a read: its LF may begin the next
  int n;
  while ((n = stream_gets(in, line, kLineSize)) > 0) {
    if (cr_held && line[0] != '\n') qp.put_escape('\r');
    cr_held = false;
    for (int i = 0; i < n; ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      int rest = n - i;
      // LF and CR LF both end a line (RFC 2045 6.7); in bytes both are data.
      bool lf = breaks && rest == 1 && c == '\n';
      bool cr_lf = breaks && rest == 2 && c == '\r' && line[i + 1] == '\n';
      bool end_follows = breaks && ((rest == 2 && line[i + 1] == '\n') ||
                                    (rest == 3 && line[i + 1] == '\r' && line[i + 2] == '\n'));
      if (lf || cr_lf) {
        qp.put('\n');
        i = n - 1;
      } else if (breaks && rest == 1 && c == '\r') {
        cr_held = true;
      } else if ((c == ' ' || c == '\t') && end_follows) {
        qp.put_escape(c);
        qp.put('\n');
        i = n - 1;
      } else if (c == ' ' || c == '\t') {
        qp.put(static_cast<char>(c));
      } else if (c < 33 || c == '=' || c > 126) {
        // The pound sign of the PC code page is the Latin-1 one in the mail.
        qp.put_escape(text == QpText::pc_code_page && c == 0x9C ? 0xA3 : c);
      } else {
        qp.put(static_cast<char>(c));
      }
      if (!qp.settle()) return -1;
    }
  }
  if (cr_held) qp.put_escape('\r');
  return qp.settle() && qp.finish() ? 0 : -1;
}

namespace {

// Header lines of an edited message file up to the empty line that ends them
// (dropped); a line end read as CR LF from a binary backup is written as one.
bool copy_header_lines(Stream* from, Stream* to) {
  constexpr int kLineSize = 1024;
  char line[kLineSize];
  bool at_start = true;
  int n;
  while ((n = stream_gets(from, line, kLineSize)) > 0) {
    bool empty = n == 1 ? line[0] == '\n' : n == 2 && line[0] == '\r' && line[1] == '\n';
    if (at_start && empty) break;
    at_start = line[n - 1] == '\n';
    if (at_start && n >= 2 && line[n - 2] == '\r') {
      line[n - 2] = '\n';
      --n;
    }
    if (stream_write(to, line, static_cast<std::size_t>(n)) != 0) return false;
  }
  return true;
}

}  // namespace

TextTraits text_traits(Stream* in) {
  FilePos at = stream_tell(in);
  std::vector<char> block(1 << 16);
  std::string text;  // a block after what an earlier one cut in two
  TextTraits t;
  std::size_t got;
  while ((got = stream_read(in, block.data(), block.size())) > 0) {
    text.append(block.data(), got);
    std::size_t whole = text.size();
    // A sequence begun at the end of the block ends in the next one.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      auto b = static_cast<unsigned char>(text[text.size() - back]);
      if ((b & 0xC0) == 0x80) continue;
      std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (length > back) whole = text.size() - back;
      break;
    }
    std::string_view done(text.data(), whole);
    t.utf8 = t.utf8 && valid_utf8(done);
    for (char c : done) {
      auto b = static_cast<unsigned char>(c);
      t.beyond_ascii = t.beyond_ascii || b >= 0x80;
      t.controls = t.controls || (b < 32 && b != '\t' && b != '\n' && b != '\r' && b != '\f');
    }
    text.erase(0, whole);
  }
  t.utf8 = t.utf8 && text.empty();
  stream_seek(in, at);
  return t;
}

namespace {

bool write_mime_fields(Stream* out, const char* content_type, int encoding) {
  if (stream_printf(out, "%s 1.0\n", "MIME-Version:") != 0 ||
      stream_printf(out, "%s %s", "Content-Type:", content_type) != 0)
    return false;
  if (!send_state.transmit_name.empty() &&
      stream_printf(out, "; name=\"%.40s\"", name_part(send_state.transmit_name.c_str())) != 0)
    return false;
  return stream_printf(out, "\n%s %s\n",
                       "Content-Transfer-Encoding:", transfer_encoding_text(encoding)) == 0;
}

// How quoted-printable takes a body: a file that is not text keeps every byte,
// line ends too; text breaks its lines there. The pound rule is for typed
// text labelled Latin-1, never for a file's bytes.
QpText qp_text(int ctype) {
  if (ctype != CT_TEXT_PLAIN && ctype != CT_TEXT_LATIN1) return QpText::bytes;
  bool typed = send_state.transmit_name.empty();
  return typed && ctype == CT_TEXT_LATIN1 ? QpText::pc_code_page : QpText::lines;
}

// The body writers of the encodings: null, or the failure label.
const char* body_quoted_printable(Stream* in, Stream* out, int ctype) {
  return write_quoted_printable(in, out, qp_text(ctype)) == 0 ? nullptr
                                                              : "writing quoted-printable data";
}
const char* body_base64(Stream* in, Stream* out, int) {
  return write_base64(in, out) == 0 ? nullptr : "writing base64 data";
}
const char* body_uuencode(Stream* in, Stream* out, int) {
  return write_uuencode(in, out, name_part(send_state.transmit_name.c_str())) == 0
             ? nullptr
             : "writing uuencode data";
}

// Each transfer encoding, one row: its code, its Content-Transfer-Encoding
// value, the writer of the body (null: the body is copied as text; with a
// writer the body is read in binary mode) and whether the writer runs only for
// a body that is to be encoded (else whenever the encoding is asked for).
struct EncodingRow {
  int code;
  const char* value;
  const char* (*write)(Stream* in, Stream* out, int ctype);
  bool only_when_encoded;
};

const EncodingRow kEncodings[] = {
    {TE_8BIT, "8bit", nullptr, false},
    {TE_BINARY, "binary", nullptr, false},
    {TE_QP, "quoted-printable", body_quoted_printable, true},
    {TE_BASE64, "base64", body_base64, false},
    {TE_UUENCODE, "x-uuencode", body_uuencode, false},
};

// The row of an encoding code; null for 7bit and every other code.
const EncodingRow* encoding_row(int code) {
  for (const EncodingRow& row : kEncodings) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

const char* transfer_encoding_text(int encoding) {
  const EncodingRow* row = encoding_row(encoding);
  return row ? row->value : "7bit";
}

namespace {

// The body from the backup into the message file; the failure label, or null.
const char* write_body(Stream* in, Stream* out, const BodyEncoding& how) {
  const EncodingRow* row = encoding_row(how.encoding);
  if (row && row->write && (how.encode || !row->only_when_encoded))
    return row->write(in, out, how.ctype);
  return copy_text(in, out) == 0 ? nullptr : "copying plain text";
}

}  // namespace

namespace {

// The header file becomes the head of the message file; false after reporting.
bool header_file_to_message_file() {
  std::string header = header_file_path();
  const std::string& mailtext = settings.mailtext_path;
  if (file_rename(header.c_str(), mailtext.c_str()) == 0) return true;
  report_rename_error(header.c_str(), mailtext.c_str());
  return false;
}

// Appends to the message file the header lines of in (ASSEMBLE_EDITED), the
// MIME fields, the empty line and the body from in. 1, or 0 after reporting.
int append_from(Stream* in, int mode, BodyEncoding how) {
  const std::string& mailtext = settings.mailtext_path;
  Stream* out = open_work_file(mailtext.c_str(), "a+tp", "mailtext file");
  if (!out) return 0;
  const char* failure = nullptr;
  if (mode == ASSEMBLE_EDITED && !copy_header_lines(in, out)) failure = "copying headers";
  const char* content_type = content_type_text(how.ctype);
  // Text typed on a UTF-8 terminal is UTF-8, which the Latin-1 label would
  // misname; other text keeps it.
  TextTraits traits;
  if (!failure && how.encode && (how.encoding == TE_QP || how.encoding == TE_BASE64) &&
      how.ctype == CT_TEXT_LATIN1 && (traits = text_traits(in)).utf8 && traits.beyond_ascii) {
    content_type = "text/plain; charset=\"utf-8\"";
    how.ctype = CT_TEXT_PLAIN;  // and no byte of it is a code page's pound sign
  }
  if (how.encode && !failure) {
    if (console_state.interactive)
      put_in_attr(console_state.attr_highlight, "\r\nEncoding MIME message");
    if (!write_mime_fields(out, content_type, how.encoding)) failure = "writing MIME headers";
  }
  if (!failure && stream_puts(out, "\n") != 0) failure = "writing separator";
  if (!failure) failure = write_body(in, out, how);
  if (stream_close(out) != 0 && !failure) failure = "closing file";
  if (failure) {
    report_write_error(mailtext.c_str(), failure);
    return 0;
  }
  return 1;
}

}  // namespace

int assemble_message(int mode, const BodyEncoding& how) {
  if (mode == ASSEMBLE_COMPLETE) return 1;
  if (make_backup() != 0) return 0;
  if (mode == ASSEMBLE_BODY && !header_file_to_message_file()) return 0;
  const EncodingRow* row = encoding_row(how.encoding);
  bool binary = row && row->write;
  std::string backup = backup_path();
  Stream* in = open_work_file(backup.c_str(), binary ? "rbp" : "rtp", "backup file");
  if (!in) return 0;
  int done = append_from(in, mode, how);
  stream_close(in);
  return done;
}

int assemble_transmission(Stream* file, const BodyEncoding& how) {
  if (!header_file_to_message_file()) return 0;
  return append_from(file, ASSEMBLE_BODY, {true, how.ctype, how.encoding});
}

}  // namespace morva
