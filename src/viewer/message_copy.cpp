// Taking messages out of the working copy: the one copier every save, print,
// reply and forward goes through, and the reader of unfolded header lines.
#include <algorithm>
#include <cstring>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/console.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/made_text.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

// Lines are copied in pieces of at most 1023 bytes; a Status value may grow
// by the "R" put in front of its line end.
constexpr int kCopyPiece = 1024;

bool is_text_like(int ctype) {
  return ctype == CT_NONE || (ctype >= CT_TEXT_PLAIN && ctype <= CT_TEXT_OTHER) ||
         ctype == CT_MSG_RFC822;
}

// What happens to the Status header while a message is copied.
class StatusRule {
 public:
  explicit StatusRule(bool on) : on_(on) {}

  // A Status value without R gets one in place of its line end (true then);
  // the first Status header ends the rule. line has room for two more bytes.
  bool at_header_line(char* line, int& len) {
    if (!on_ || !is_header({line, static_cast<std::size_t>(len)}, HK_STATUS)) return false;
    on_ = false;
    std::string_view value = header_value({line, static_cast<std::size_t>(len)}, HK_STATUS);
    if (value.find('R') != std::string_view::npos) return false;
    cut_line_end(line, len);
    std::memcpy(line + len, "R\n", 3);
    len += 2;
    return true;
  }

  // At the end of the header block: whether the message had no Status header
  // and gets one.
  bool at_header_end() {
    bool add = on_;
    on_ = false;
    return add;
  }

 private:
  bool on_;
};

// The body of a message quoted or forwarded, as its text (write_body_text)
// in a file of its own, read back in text mode: the CR LF ends of a decoded
// text are then line ends like the others.
class BodyText {
 public:
  BodyText() = default;
  BodyText(const BodyText&) = delete;
  BodyText& operator=(const BodyText&) = delete;
  ~BodyText() {
    if (in_ != nullptr) stream_close(in_);
    if (!name_.empty()) file_remove(name_.c_str());
  }

  // 1 made, 0 the body's lines are copied as they stand, -1 failed (reported).
  int make(const MboxEntry* entry) {
    char name[TEMP_NAME_SIZE];
    Stream* out = open_temp(name, "w+b");
    if (out == nullptr) return -1;
    name_ = name;
    int made = write_body_text(entry, out, name_);
    if (stream_close(out) != 0 && made >= 0) {
      report_write_error(name, "decoding");
      return -1;
    }
    if (made <= 0) return made;
    in_ = stream_open(name, "rt");
    if (in_ == nullptr) {
      report_cant_open(name, "decoded text");
      return -1;
    }
    return 1;
  }

  // The text, open at its start; null when none was made.
  Stream* in() const { return in_; }

 private:
  std::string name_;
  Stream* in_ = nullptr;
};

}  // namespace

DisplayMode display_mode(int ctype, int encoding) {
  if (encoding == TE_QP) return is_text_like(ctype) ? DisplayMode::qp_text : DisplayMode::qp_other;
  if (encoding == TE_BASE64)
    return is_text_like(ctype) ? DisplayMode::base64_text : DisplayMode::base64_other;
  return DisplayMode::plain;
}

int message_to_file(MboxEntry* entry, Stream* out, int weed_level, int options) {
  Stream* in = mailbox.copyfile;
  if (!in) {
    put_in_colour(console_state.attr_highlight, "No mail");
    return -1;
  }
  // A quoted or forwarded body goes as the text the reader sees: decoded
  // whole and in UTF-8.
  BodyText text;
  bool as_text = (options & COPY_DECODE) && (options & COPY_QUOTE) && settings.enablemime;
  if (as_text && text.make(entry) < 0) return -3;
  stream_seek(in, entry->offset);
  // Every line that begins inside the message is copied, its last one too:
  // in a copy with bare line feeds the empty line that ends a message is a
  // single byte, and without it the messages of a folder would run together.
  FilePos end = entry->offset + entry->size;
  set_status(entry, ST_READ);
  // The Status rules apply only where a Status line would be shown.
  WeedCursor probe = weed_start(weed_level);
  StatusRule status(weed_line(probe, "Status: R\n", -1) == 0);
  WeedCursor weeding = weed_start(weed_level);

  if ((options & COPY_FORWARD) && stream_puts(out, "Forwarded message follows:\n\n") != 0) return 1;
  bool quote = (options & COPY_QUOTE) && settings.quote;
  bool decode = !text.in() && (options & COPY_DECODE) && settings.enablemime &&
                display_mode(entry->ctype, entry->encoding) == DisplayMode::qp_text;

  // A body that is neither quoted nor decoded, between streams of the same
  // line form, goes over as it is on disk, by the kernel where it can.
  bool body_as_is = !quote && !decode && !text.in() && stream_is_text(in) == stream_is_text(out);

  char line[kCopyPiece + 2];
  bool in_header = true;
  bool line_start = true;
  int illegal_lines = 0;
  for (FilePos pos = entry->offset; pos < end;) {
    if (!in_header && body_as_is) {
      // What the lines before it left in the buffer goes first; its failure
      // is a failing flush, as at the end.
      if (stream_flush(out) != 0) return 4;
      if (stream_copy_range(in, pos, end - pos, out) != 0) return 3;
      break;
    }
    int len = stream_gets_counted(in, line, kCopyPiece, pos);
    if (len < 0) break;
    bool next_line_start = line[len - 1] == '\n';
    if (in_header) {
      int weed = weed_line(weeding, {line, static_cast<std::size_t>(len)}, -1);
      if (weeding.line_start) {
        if (weed < 0) {
          if (status.at_header_end() && write_read_status(out, (options & COPY_FORWARD) != 0) != 0)
            return 2;
        } else {
          status.at_header_line(line, len);
        }
      }
      if (weed < 0) {
        in_header = false;
        // The lines after the empty one come from the text.
        if (text.in()) {
          in = text.in();
          pos = 0;
          end = stream_size(in);
        }
      }
      if (weed > 0 || (weed < 0 && weed_level == 3)) {
        line_start = next_line_start;
        continue;
      }
    } else if (decode && qp_decode_line(line, len)) {
      ++illegal_lines;
    }
    // Only a piece that begins a line is quoted: the rest of a long line
    // follows its start unbroken.
    if (quote && line_start && stream_puts(out, settings.quote->c_str()) != 0) return 3;
    if (stream_write(out, line, static_cast<std::size_t>(len)) != 0) return 3;
    line_start = next_line_start;
  }
  if (stream_flush(out) != 0) return 4;
  if (in_header && weed_level == 3) {
    con_puts("Message has no body to save!\r\n");
    return -2;
  }
  if (illegal_lines > 0)
    error_box("Decode error", {"Illegal =XX q-p sequences were found in text"});
  return 0;
}

namespace {

// One line of a message as a stream in the copy's mode reads it: in text mode
// its CR LF end is a line feed. Returns false when writing that line in the
// same mode would not give back its bytes (text mode, a bare line feed).
bool line_as_read(std::string_view raw, bool crlf, char* line, int& len) {
  std::size_t n = raw.size();
  std::memcpy(line, raw.data(), n);
  len = static_cast<int>(n);
  if (!crlf || n == 0 || raw[n - 1] != '\n') return true;
  if (n < 2 || raw[n - 2] != '\r') return false;
  line[n - 2] = '\n';
  --len;
  return true;
}

}  // namespace

bool plan_saved_copy(std::string_view bytes, int weed_level, bool crlf, SavedCopy& copy) {
  copy = SavedCopy{};
  copy.at = bytes.size();
  WeedCursor probe = weed_start(weed_level);
  StatusRule status(weed_line(probe, "Status: R\n", -1) == 0);
  WeedCursor weeding = weed_start(weed_level);
  int shown = -1;  // whether the header's lines are shown (1) or hidden (0), once known
  char line[kCopyPiece + 2];
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t lf = bytes.find('\n', pos);
    std::size_t next = lf == std::string_view::npos ? bytes.size() : lf + 1;
    std::string_view raw = bytes.substr(pos, next - pos);
    // message_to_file would take a longer line in pieces.
    if (raw.size() >= static_cast<std::size_t>(kCopyPiece) - 1) return false;
    int len = 0;
    bool same_bytes = line_as_read(raw, crlf, line, len);
    int weed = weed_line(weeding, {line, static_cast<std::size_t>(len)}, -1);
    if (weed < 0) {
      // The empty line: written at weed level 0, with the Status line before
      // it where the header had none; at weed level 3 the body alone goes.
      if (shown == -1) shown = weeding.level != 3;
      if (shown == 0 && weeding.level == 3) {
        copy.start = next;
        return true;
      }
      if (shown == 0 || !same_bytes) return false;
      if (status.at_header_end()) {
        copy.at = pos;
        copy.added = read_status_line(crlf);
      }
      return true;
    }
    if (shown == -1) shown = weed == 0;
    if (shown != (weed == 0) || (weed == 0 && !same_bytes)) return false;
    if (status.at_header_line(line, len)) {
      copy.at = pos + static_cast<std::size_t>(len - 2);
      copy.cut = raw.size() - static_cast<std::size_t>(len - 2);
      copy.added = crlf ? "R\r\n" : "R\n";
    }
    pos = next;
  }
  // No empty line: at weed level 3 there is no body to save.
  return shown == 1;
}

namespace {

// The look-ahead of read_unfolded_line: the physical line after the one
// delivered last.
struct Unfolder {
  char ahead[1024] = "";
  bool ahead_full = false;
  bool previous_complete = true;
};
Unfolder unfolder;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool ends_line(const char* s) {
  std::size_t n = std::strlen(s);
  return n > 0 && s[n - 1] == '\n';
}

}  // namespace

int read_unfolded_line(char* out, std::size_t size, Stream* in, bool join) {
  if (!out) {
    unfolder = Unfolder{};
    return 0;
  }
  int reads = static_cast<int>(std::min<std::size_t>(size, sizeof unfolder.ahead));
  out[0] = '\0';
  if (unfolder.ahead_full) {
    bounded_copy(out, size, "into", unfolder.ahead);
    unfolder.ahead_full = false;
    if (!join) return 1;
  }
  for (;;) {
    if (stream_gets(in, unfolder.ahead, reads) < 0) {
      unfolder.ahead[0] = '\0';
      unfolder.previous_complete = ends_line(out);
      return out[0] != '\0';
    }
    unfolder.ahead_full = true;
    if (out[0] == '\0') {
      bounded_copy(out, size, "into", unfolder.ahead);
      unfolder.ahead_full = false;
      if (!join) return 1;
      continue;
    }
    bool empty_line = std::strcmp(out, "\n") == 0 && unfolder.previous_complete;
    if (!is_blank(unfolder.ahead[0]) || !ends_line(out) || empty_line) break;
    const char* rest = skip_set(unfolder.ahead, " \t");
    if (*skip_set(rest, " \t\r\n") == '\0') {
      unfolder.ahead_full = false;  // a continuation of blanks only
      continue;
    }
    *trim_end_set(out, " \t\r\n") = '\0';
    std::size_t have = std::strlen(out), add = std::strlen(rest);
    if (have + add + 2 > size) {
      overrun_report(out, size, have + add + 1, "message_copy.cpp", __LINE__, "into");
      if (have + 2 <= size) std::memcpy(out + have, "\n", 2);
      unfolder.previous_complete = ends_line(out);
      return 1;
    }
    out[have] = ' ';
    std::memcpy(out + have + 1, rest, add + 1);
    unfolder.ahead_full = false;
  }
  unfolder.previous_complete = ends_line(out);
  return 1;
}

}  // namespace morva
