// Reading a mailbox file into the mbox list through its working copy, and the
// new-mail check.
//
// The mailbox is read in large blocks and cut into the pieces the header rules
// look at: lines, or 1023-byte parts of longer lines. Every byte goes to the
// working copy as it stands, line ends too, whatever their form: the copy is
// the mailbox byte for byte, so that its positions are the mailbox's (an
// in-place write-back relies on that) and a line end of the other mode's form
// is no error. The kernel makes the copy on a helper thread while the blocks
// are parsed, where it copies between the two files; else the read blocks are
// written to it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "config/config.h"
#include "console/console.h"
#include "dates/dates.h"
#include "mailbox/body_scan.h"
#include "mailbox/mailbox.h"
#include "mailbox/message_ids.h"
#include "mailbox/pieces.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

namespace {

constexpr std::size_t kFhdrSize = 1024;         // the pending content header
constexpr std::size_t kSmallBlockSize = 4096;   // when the large block cannot be had
constexpr std::size_t kBlockPad = 16;           // room before the block for the body scan
constexpr std::int64_t kProgressEveryMs = 100;  // progress line at most ten times a second
constexpr std::size_t kTailSize = 4096;         // last bytes kept to see they stay in place
constexpr char kQuitAdvice[] = "Please quit (suggest 'X') and restart";

// ------------------------------------------------------------ the copy writer

// Collects the bytes for the working copy as spans of the read block, so that a
// run of unchanged lines is written in one call.
class CopyWriter {
 public:
  explicit CopyWriter(Stream* copy) : copy_(copy) {}

  // The copy is made by the kernel: nothing is written here.
  void write_nothing() { copy_ = nullptr; }

  void add(const char* data, std::size_t n) {
    if (n == 0 || !copy_) return;
    if (span_ && data == span_ + length_) {
      length_ += n;
      return;
    }
    flush();
    span_ = data;
    length_ = n;
  }

  // Writes what was collected; false once any write has failed.
  bool flush() {
    if (length_ > 0 && stream_write_raw(copy_, span_, length_) != 0) failed_ = true;
    span_ = nullptr;
    length_ = 0;
    return !failed_;
  }

  // Drops what was collected but not yet written.
  void drop() {
    span_ = nullptr;
    length_ = 0;
  }

  bool failed() const { return failed_; }

 private:
  Stream* copy_;
  const char* span_ = nullptr;
  std::size_t length_ = 0;
  bool failed_ = false;
};

// ------------------------------------------------------------ the piece reader

struct Piece {
  std::string_view text;      // the piece without its line end
  std::string_view line_end;  // its line end as in the mailbox: "", "\n" or "\r\n"
};

// Cuts the mailbox into pieces: a line with its line end (LF, or CR LF) when it
// fits in PIECE_MAX bytes counting the line end as one, else PIECE_MAX bytes of
// it. A CR that is not followed by LF is data.
class PieceReader {
 public:
  PieceReader(Stream* in, CopyWriter& out) : in_(in), out_(out) {
    // One byte before the block is read by the search and never written.
    big_.reset(new (std::nothrow) char[kBlockPad + BLOCK_SIZE]());
    block_ = (big_ ? big_.get() : small_) + kBlockPad;
    capacity_ = big_ ? BLOCK_SIZE : kSmallBlockSize;
  }

  bool next(Piece& piece) {
    if (end_ - begin_ <= PIECE_MAX && !at_end_) fill();
    std::size_t avail = end_ - begin_;
    if (avail == 0) return false;
    const char* p = block_ + begin_;
    const char* lf = find_feed(p, std::min(avail, PIECE_MAX + 1));
    std::size_t text_len = std::min(avail, PIECE_MAX);
    std::size_t end_len = 0;
    if (lf) {
      std::size_t before = static_cast<std::size_t>(lf - p);
      std::size_t cr = (before > 0 && p[before - 1] == '\r') ? 1 : 0;
      if (before - cr < PIECE_MAX) {
        text_len = before - cr;
        end_len = cr + 1;
      }
    }
    piece.text = std::string_view(p, text_len);
    piece.line_end = std::string_view(p + text_len, end_len);
    begin_ += text_len + end_len;
    return true;
  }

  // Outside a header block only a piece that begins with the separator
  // matters. From here, takes the run of whole lines that fit in one piece,
  // end in the copy's own line end (end_length bytes) and do not begin with
  // the separator; the run stops before any other line, and short of the
  // block's end. The run goes to the copy unchanged.
  //
  // The block is searched 64 bytes at a time for line feeds that could stop
  // the run (a line end of the other form, or the separator's first byte
  // next); only a chunk that has one is looked at line by line.
  std::string_view body_run(std::string_view separator, std::size_t end_length) {
    const char* start = block_ + begin_;
    const char* end = block_ + end_;
    const char* line = start;  // the first line not taken into the run
    if (!separator.empty() && static_cast<std::size_t>(end - start) > PIECE_MAX &&
        !begins_with(start, end, separator))
      line = scan_body(start, end, separator, end_length);
    begin_ += static_cast<std::size_t>(line - start);
    return std::string_view(start, static_cast<std::size_t>(line - start));
  }

 private:
  // Makes at least one whole piece available, unless the file ends first. The
  // writer's spans point into the block, so they are written out first.
  void fill() {
    out_.flush();
    std::size_t left = end_ - begin_;
    std::memmove(block_, block_ + begin_, left);
    begin_ = 0;
    end_ = left;
    while (end_ <= PIECE_MAX && !at_end_) {
      std::size_t got = stream_read(in_, block_ + end_, capacity_ - end_);
      if (got == 0) at_end_ = true;
      end_ += got;
    }
  }

  Stream* in_;
  CopyWriter& out_;
  std::unique_ptr<char[]> big_;
  char small_[kBlockPad + kSmallBlockSize] = {};
  char* block_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

// ---------------------------------------------------- the pending content header

// A "Content-Type:" or "Content-Transfer-Encoding:" line held until its
// continuation lines have come (fhdrbuf).
class PendingHeader {
 public:
  // The header of the message at offset message in the working copy.
  void start(int code, std::string_view line, FilePos message) {
    code_ = code;
    message_ = message;
    length_ = 0;
    cut_ = false;
    append(line);
  }

  // A continuation line: one blank between the parts.
  void extend(std::string_view piece) {
    if (!code_ || cut_) return;
    while (length_ > 0 && (text_[length_ - 1] == ' ' || text_[length_ - 1] == '\t')) --length_;
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) ++i;
    append(" ");
    append(piece.substr(i));
  }

  // Gives the entry its code and clears what was pending.
  void classify(MboxEntry* entry) {
    if (!code_) return;
    std::string_view value = header_value(std::string_view(text_, length_), code_);
    if (code_ == HK_CONTENT_TYPE) {
      entry->ctype = classify_content_type(value);
      if (entry->ctype != CT_NONE && entry->ctype != CT_TEXT_PLAIN) entry->status |= ST_MIME;
    } else {
      entry->encoding = classify_encoding(value);
    }
    code_ = 0;
  }

  void clear() { code_ = 0; }
  bool pending() const { return code_ != 0; }

 private:
  // Bounded to the buffer; an overrun is reported once for the message and
  // the rest ignored.
  void append(std::string_view s) {
    std::size_t room = kFhdrSize - 1 - length_;
    std::size_t n = std::min(room, s.size());
    std::memcpy(text_ + length_, s.data(), n);
    length_ += n;
    text_[length_] = '\0';
    if (n < s.size()) {
      cut_ = true;
      if (first_header_overrun(message_))
        overrun_report(text_, kFhdrSize, length_ - n + s.size(), "reader.cpp", __LINE__, "fhdrbuf");
    }
  }

  int code_ = 0;
  FilePos message_ = 0;
  char text_[kFhdrSize] = "";
  std::size_t length_ = 0;
  bool cut_ = false;
};

// ------------------------------------------------------------------ one read

// A header's text ends at its first carriage return.
std::string_view up_to_cr(std::string_view line) {
  const void* cr = std::memchr(line.data(), '\r', line.size());
  return cr ? line.substr(0, static_cast<const char*>(cr) - line.data()) : line;
}

bool store_text(std::string& field, std::string_view value) {
  if (!mailbox_may_allocate()) return false;
  try {
    field.assign(value);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A Subject or From value as the entry keeps it: its encoded words decoded
// while mimehdrdecode is on, then cut to max characters.
bool store_header_text(std::string& field, std::string_view value, std::size_t max) {
  bool decode = settings.mimehdrdecode && header_words_decoder;
  if (!store_text(field, decode ? value : value.substr(0, max))) return false;
  if (decode) {
    header_words_decoder(field);
    if (field.size() > max) field.resize(utf8_cut(field, max));
  }
  return true;
}

// The header codes that the reader acts on; they also end a run of merged
// separator lines.
bool has_action(int code) {
  return (code >= HK_SUBJECT && code <= HK_MIME_VERSION) ||
         (code >= HK_FROM && code <= HK_CONTENT_TE);
}

// The entry that lies last in the working copy (the list may be sorted).
MboxEntry* last_in_file() {
  MboxEntry* last = nullptr;
  for (MboxEntry* e = mailbox.head; e; e = e->next) {
    if (!last || e->offset > last->offset) last = e;
  }
  return last;
}

class MailboxRead {
 public:
  // The read takes the mailbox from in_start on, and the copy from start on.
  MailboxRead(Stream* in, FilePos in_start, FilePos start)
      : in_(in),
        copy_(mailbox.copyfile),
        out_(copy_),
        pieces_(in, out_),
        in_start_(in_start),
        start_(start),
        pos_(start) {
    usual_end_length_ = stream_is_text(copy_) ? 2 : 1;
    // The copy is the mailbox's bytes as they stand: the kernel makes it
    // while the mailbox is parsed, and no byte passes through this program
    // twice.
    kernel_copy_ = kernel_.start(in, in_start, copy_, start);
    if (kernel_copy_) out_.write_nothing();
    tail_ = mbox_last();
    old_tail_ = tail_;
    old_last_ = last_in_file();
  }

  void run() {
    Piece piece;
    std::string_view sep = settings.soh;
    while (!stopped()) {
      if (!in_header_) copy_run(pieces_.body_run(sep, usual_end_length_));
      if (!pieces_.next(piece)) {
        at_end_ = true;
        break;
      }
      take_piece(piece);
    }
    if (in_header_) finish_header();
    show_progress(true);
  }

  // The copy's end, written out; sizes the message that reaches it.
  FilePos finish() {
    if (!out_.flush() || (kernel_copy_ && !complete_kernel_copy()) || stream_flush(copy_) != 0)
      write_error_ = true;
    if (MboxEntry* last = open_message()) last->size = pos_ - last->offset;
    return pos_;
  }

  bool out_of_memory() const { return out_of_memory_; }
  bool interrupted() const { return interrupted_; }
  bool write_error() const { return write_error_ || out_.failed(); }

 private:
  // A signal that ends the program stops the read too: it is not finished.
  bool stopped() {
    if (end_signal_due()) interrupted_ = true;
    return out_of_memory_ || out_.failed() || interrupted_;
  }

  // The message that the copy's end belongs to until the next separator: the
  // last one this read made or, on a resume, the one that ended the copy (so
  // that text appended to it stays with it).
  MboxEntry* open_message() const { return newest_ ? newest_ : old_last_; }

  void take_piece(const Piece& piece) {
    FilePos start = pos_;
    bool has_end = !piece.line_end.empty();
    bool line_start = prev_complete_;
    if (!in_header_) {
      in_header_ = is_header(piece.text, HK_SEPARATOR);
    } else if (prev_complete_ && has_end && piece.text.empty()) {
      finish_header();
    }
    copy_piece(piece);
    prev_complete_ = has_end;
    if (!in_header_) return;

    std::string_view line = piece.text;
    if (status_goes_on_) {
      take_status_rest(line, has_end);
      return;
    }
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (pending_.pending()) pending_.extend(up_to_cr(line));
      if (ids_.active()) ids_.more(current_, line);
      return;
    }
    // The rest of a line of ids too long for one piece (10,000 of them).
    if (!line_start && ids_.active()) {
      ids_.more(current_, line);
      return;
    }
    if (current_) pending_.classify(current_);
    int code = header_kind(line);
    if (code == HK_SEPARATOR) {
      start_message(start);
    } else if (current_) {
      ids_.line(current_, code, line);
      if (!take_header(code, line)) drop_current();
      if (code == HK_STATUS && current_) note_status_line(line, line_start && has_end);
      status_goes_on_ = code == HK_STATUS && !has_end && current_;
    }
  }

  // Whether the write-back keeps the Status line as it stands while the read
  // state is the file's: a whole line holding R. Anything else (no R, a line
  // in pieces) is left to the write-back's own rules.
  void note_status_line(std::string_view line, bool whole) {
    if (!whole || header_value(up_to_cr(line), HK_STATUS).find('R') == std::string_view::npos)
      current_->status_fix = true;
  }

  // The rest of a Status line longer than a piece: the same header, whose R
  // may stand anywhere in it.
  void take_status_rest(std::string_view piece, bool has_end) {
    if (current_ && up_to_cr(piece).find('R') != std::string_view::npos)
      current_->status |= ST_READ;
    status_goes_on_ = !has_end;
  }

  void copy_run(std::string_view run) {
    out_.add(run.data(), run.size());
    pos_ += static_cast<FilePos>(run.size());
  }

  void copy_piece(const Piece& piece) {
    std::size_t kept = piece.text.size() + piece.line_end.size();
    out_.add(piece.text.data(), kept);
    pos_ += static_cast<FilePos>(kept);
  }

  void start_message(FilePos start) {
    if (after_separator_) return;  // merged with the separator before it
    MboxEntry* e = mbox_append(tail_);
    if (!e) {
      cut_copy(start);
      out_of_memory_ = true;
      return;
    }
    ++mailbox.msgcount;
    e->msgno = mailbox.msgcount;
    e->offset = start;
    e->date = DATE_NONE;
    if (MboxEntry* before = open_message()) before->size = start - before->offset;
    newest_ = e;
    tail_ = e;
    current_ = e;
    ids_.start();
    after_separator_ = true;
    show_progress(false);
  }

  // The action of a header line on the current entry; false when memory ran out.
  bool take_header(int code, std::string_view line) {
    if (!has_action(code)) return true;
    after_separator_ = false;
    line = up_to_cr(line);
    MboxEntry* e = current_;
    std::string_view value = header_value(line, code);
    switch (code) {
      case HK_SUBJECT:
        if (value.empty() || (e->headers & HD_SUBJECT)) return true;
        if (!store_header_text(e->subject, value, SUBJECT_MAX)) return false;
        e->headers |= HD_SUBJECT;
        return true;
      case HK_STATUS:
        if (value.find('R') != std::string_view::npos) e->status |= ST_READ;
        return true;
      case HK_REPLY_TO:
        if (!value.empty()) e->headers |= HD_REPLYTO;
        return true;
      case HK_MIME_VERSION:
        e->headers |= HD_MIMEVER;
        return true;
      case HK_FROM:
        if (value.empty() || !e->from.empty()) return true;
        return store_header_text(e->from, value, std::string::npos);
      case HK_DATE:
        e->date = parse_date(value, e->zone);
        return true;
      case HK_CONTENT_TYPE:
        e->headers |= HD_CTYPE;
        pending_.start(code, line, e->offset);
        return true;
      case HK_CONTENT_TE:
        e->headers |= HD_CTE;
        pending_.start(code, line, e->offset);
        return true;
      default:
        return true;
    }
  }

  // At the empty line that ends a header block, or at the end of the file.
  void finish_header() {
    if (current_) {
      pending_.classify(current_);
      if (!(current_->headers & HD_MIMEVER)) current_->status &= ~ST_MIME;
    }
    pending_.clear();
    ids_.start();
    in_header_ = false;
    after_separator_ = false;
    status_goes_on_ = false;
    current_ = nullptr;
  }

  // Memory ran out for a header text: the message is dropped from the list and
  // from the copy.
  void drop_current() {
    MboxEntry* e = current_;
    cut_copy(e->offset);
    MboxEntry* prev = e->prev;
    if (prev)
      prev->next = nullptr;
    else
      mailbox.head = nullptr;
    --mailbox.msgcount;
    tail_ = prev;
    newest_ = prev == old_tail_ ? nullptr : prev;
    delete e;
    current_ = nullptr;
    pending_.clear();
    ids_.start();
    in_header_ = false;
    out_of_memory_ = true;
  }

  // Takes the working copy back to pos (bytes from there on belong to no
  // message). The kernel's copy is cut where it ends.
  void cut_copy(FilePos pos) {
    out_.flush();
    pos_ = pos;
    if (kernel_copy_) return;
    if (stream_truncate(copy_, pos) != 0 || stream_seek(copy_, pos) != 0) write_error_ = true;
  }

  // Makes the copy hold what the parse took, up to pos_, and stand there:
  // the kernel's copy is waited for (stopped first when the read ended
  // early), cut to pos_, or given the bytes it did not make (it failed, or
  // the mailbox grew after it ended).
  bool complete_kernel_copy() {
    if (!at_end_) kernel_.stop();
    FilePos made = start_ + kernel_.wait();
    if (made > pos_ && stream_truncate(copy_, pos_) != 0) return false;
    if (made < pos_ &&
        (stream_seek(copy_, made) != 0 ||
         stream_copy_range(in_, in_start_ + (made - start_), pos_ - made, copy_) != 0))
      return false;
    return stream_seek(copy_, pos_) == 0;
  }

  // The count after each new message, at most ten times a second; the final
  // call shows a count that was held back, so the line ends on the true one.
  void show_progress(bool final) {
    if (final && !progress_due_) return;
    std::int64_t now = clock_ms();
    if (!final && shown_ && now - shown_at_ < kProgressEveryMs) {
      progress_due_ = true;
      return;
    }
    goto_abs(1, con_rows());
    con_printf("\rReading mail in %s: %d", mailbox.notefile, mailbox.msgcount);
    con_refresh();
    shown_ = true;
    progress_due_ = false;
    shown_at_ = now;
  }

  Stream* in_;
  Stream* copy_;
  CopyWriter out_;
  PieceReader pieces_;
  BackgroundCopy kernel_;
  bool kernel_copy_ = false;          // the kernel makes the copy
  bool at_end_ = false;               // the parse reached the mailbox's end
  FilePos in_start_;                  // where the read began in the mailbox
  FilePos start_;                     // and in the copy
  std::size_t usual_end_length_ = 1;  // the mode's line end, which body runs end in
  FilePos pos_;
  bool in_header_ = false;         // a header block is open
  bool prev_complete_ = true;      // the previous piece ended its line
  bool after_separator_ = false;   // the last header line was a separator
  bool status_goes_on_ = false;    // the last piece was a Status line cut short
  MboxEntry* current_ = nullptr;   // the entry whose header block is open
  MboxEntry* tail_ = nullptr;      // the list's last entry: appends go after it
  MboxEntry* old_tail_ = nullptr;  // the list's last entry before this read
  MboxEntry* old_last_ = nullptr;  // the entry last in the copy before this read
  MboxEntry* newest_ = nullptr;    // the last entry this read made
  PendingHeader pending_;
  MessageIds ids_;
  bool out_of_memory_ = false;
  bool interrupted_ = false;
  bool write_error_ = false;
  bool shown_ = false;         // this read has shown a count
  bool progress_due_ = false;  // a count is held back
  std::int64_t shown_at_ = 0;
};

// A mailbox read anew (or made new) starts with no messages, and so with
// nothing changed in them.
void forget_messages() {
  mailbox.changecount = 0;
  mailbox.copy_incomplete = false;
  mailbox.changed_elsewhere = false;
  mbox_free();
  mailbox.cmsg = nullptr;
}

// ------------------------------------------------------- the missing mailbox

int offer_to_create(bool locked) {
  char question[132];
  bounded_join(question, sizeof question, "question",
               {"Can't open mailfile ", mailbox.notefile, ". Create it (Y/N)?"});
  int result = READ_NOT_READ;
  if (ask_yes_no(question)) {
    con_puts("Yes");
    Stream* created = stream_open_mail(mailbox.notefile, "a");
    if (created && stream_close(created) == 0) {
      mailbox.mboxsize = 0;
      mailbox.indexvalid = false;
      file_identity(mailbox.notefile, mailbox.mboxid);
      mailbox.mboxtail.clear();
      forget_messages();
      result = READ_OK;
    } else {
      put_message_line("Can't create mailfile!");
      pause_ms(3000);
    }
  }
  if (locked) mailbox_lock_release();
  return result;
}

// The mailbox being read: the one opened under the locks, or one of its own
// for a read whose caller holds no locks (closed when the read is done).
class MailboxInput {
 public:
  MailboxInput() : stream_(mailbox_lock_stream()) {
    if (stream_) return;
    stream_ = stream_open_mailbox(mailbox.notefile, not_regular_);
    owned_ = stream_ != nullptr;
  }
  ~MailboxInput() {
    if (owned_) stream_close(stream_);
  }
  MailboxInput(const MailboxInput&) = delete;
  MailboxInput& operator=(const MailboxInput&) = delete;

  Stream* stream() const { return stream_; }
  // Why there is no stream: a file that is not regular or may not be read is
  // reported here; a missing one is not (it may be created).
  bool missing() const {
    if (stream_) return false;
    if (not_regular_ || file_exists(mailbox.notefile)) {
      error_box("File error",
                {mailbox.notefile, not_regular_ ? "Not a regular file: can't be read as a mailbox"
                                                : "Can't open mailfile: permission denied"});
      return false;
    }
    return true;
  }

 private:
  Stream* stream_;
  bool owned_ = false;
  bool not_regular_ = false;
};

[[noreturn]] void fail_without_copy(bool locked) {
  error_box("Fatal error", {"Can't run without mailbox copy!", "Aborting Morva"});
  if (locked) mailbox_lock_release();
  end_program_for_good(1);
}

// Where this read starts in the working copy: a fresh read makes a new copy and
// empties the list; a resume goes on at the copy's end.
FilePos start_read(Stream* in, bool resume, bool locked) {
  if (!resume) {
    if (create_working_copy() != 0) fail_without_copy(locked);
    forget_messages();
    stream_seek(in, 0);
    return 0;
  }
  stream_seek(in, mailbox.mboxsize);
  stream_seek_end(mailbox.copyfile);
  return stream_tell(mailbox.copyfile);
}

// ------------------------------------------------- has the mailbox changed

// The last bytes before end (at most kTailSize of them).
std::string bytes_before(Stream* in, FilePos end) {
  std::size_t n = static_cast<std::size_t>(std::min<FilePos>(end, kTailSize));
  std::string bytes(n, '\0');
  if (stream_seek(in, end - static_cast<FilePos>(n)) != 0) return "";
  bytes.resize(stream_read_raw(in, bytes.data(), n));
  return bytes;
}

// Whether what stands at pos begins a message: a delivery appends whole
// messages, each opened by a separator line (some agents write an empty line
// before it).
bool message_begins_at(Stream* in, FilePos pos) {
  char bytes[PIECE_MAX + 1];
  if (stream_seek(in, pos) != 0) return false;
  std::string_view ahead(bytes, stream_read_raw(in, bytes, PIECE_MAX));
  for (;;) {
    if (ahead.starts_with("\n")) {
      ahead.remove_prefix(1);
    } else if (ahead.starts_with("\r\n")) {
      ahead.remove_prefix(2);
    } else {
      break;
    }
  }
  if (ahead.empty()) return true;  // only empty lines: nothing to glue onto
  std::size_t line_end = ahead.find('\n');
  return header_kind(ahead.substr(0, line_end == ahead.npos ? ahead.size() : line_end + 1)) ==
         HK_SEPARATOR;
}

// The mailbox still holds what the last read found, in the same file, and
// nothing but whole messages was added after it. Cheap: only the last bytes
// before the old end are compared, and the line that follows it.
bool only_appended(Stream* in) {
  FileIdentity now;
  if (!stream_identity(in, now) || now.size < mailbox.mboxsize) return false;
  if (mailbox.mboxid.inode != 0 && !same_file(now, mailbox.mboxid)) return false;
  if (bytes_before(in, mailbox.mboxsize) != mailbox.mboxtail) return false;
  return now.size == mailbox.mboxsize || message_begins_at(in, mailbox.mboxsize);
}

// What the next look at the mailbox compares with.
void remember_mailbox(Stream* in) {
  if (!stream_identity(in, mailbox.mboxid)) mailbox.mboxid = FileIdentity{};
  mailbox.mboxtail = bytes_before(in, mailbox.mboxsize);
}

bool file_order_is_user_order() {
  return settings.sortby == SORT_BY_ARRIVAL && !sorted_backwards() && !mailbox.threaded;
}

void report_read(const MailboxRead& read, FilePos end) {
  if (read.out_of_memory()) {
    error_box("Out of memory", {"Mailbox read failed catastrophically!", kQuitAdvice});
  } else if (end != mailbox.mboxsize) {
    error_box("File reading error", {"Didn't read all of file!", kQuitAdvice});
  }
}

}  // namespace

void (*header_words_decoder)(std::string& value) = nullptr;

namespace {

// The entry's Subject and From texts taken again from its header lines in the
// working copy, in pieces as a read takes them, decoded or not as the setting
// now says.
void retake_texts(MboxEntry& e, Stream* copy) {
  if (stream_seek(copy, e.offset) != 0) return;
  char piece[PIECE_MAX + 1];
  bool line_start = false;  // the separator line is passed over
  bool subject = false;
  bool from = false;
  int n;
  while (stream_tell(copy) < e.offset + e.size &&
         (n = stream_gets(copy, piece, sizeof piece)) > 0) {
    std::string_view text(piece, static_cast<std::size_t>(n));
    bool whole = text.back() == '\n';
    if (line_start) {
      if (is_empty_line(text)) return;
      std::string_view line = up_to_cr(whole ? text.substr(0, text.size() - 1) : text);
      int code = header_kind(line);
      std::string_view value = header_value(line, code);
      if (code == HK_SUBJECT && !subject && !value.empty())
        subject = store_header_text(e.subject, value, SUBJECT_MAX);
      if (code == HK_FROM && !from && !value.empty())
        from = store_header_text(e.from, value, std::string::npos);
    }
    line_start = whole;
  }
}

}  // namespace

void retake_header_texts() {
  if (!mailbox.copyfile) return;
  for (MboxEntry* e = mailbox.head; e != nullptr; e = e->next) retake_texts(*e, mailbox.copyfile);
}

int read_mailbox(int flags) {
  bool locked = (flags & READ_LOCK) != 0;
  if (locked && !mailbox_lock_take()) return READ_NOT_READ;
  MailboxInput input;
  Stream* in = input.stream();
  if (!in) {
    if (input.missing()) return offer_to_create(locked);
    if (locked) mailbox_lock_release();
    return READ_NOT_READ;
  }
  // A resume needs the copy it continues; without one the mailbox is read anew.
  bool resume = (flags & READ_RESUME) && mailbox.copyfile;
  if (resume && !only_appended(in)) {
    if (locked) mailbox_lock_release();
    mailbox.changed_elsewhere = true;
    return READ_CHANGED;
  }
  FilePos start = start_read(in, resume, locked);
  FilePos size = stream_size(in);
  if (size >= 0) mailbox.mboxsize = size;
  goto_abs(1, con_rows());
  con_clreol();

  MailboxRead read(in, stream_tell(in), start);
  read.run();
  FilePos end = read.finish();
  if (read.interrupted()) {
    mailbox.copy_incomplete = true;
    if (locked) mailbox_lock_release();
    honour_end_signal();
    return READ_NOT_READ;
  }
  report_read(read, end);
  remember_mailbox(in);
  if (locked) mailbox_lock_release();
  if (read.out_of_memory() || read.write_error() || end != mailbox.mboxsize)
    mailbox.copy_incomplete = true;

  if (read.write_error()) {
    // A copy cut short (its directory full) is of no use and holds the space.
    std::string name = mailbox.copyname;
    close_working_copy(true);
    forget_messages();
    bool removed = !file_exists(name.c_str());
    error_box("File error",
              {name.c_str(), "Write error while copying mailbox",
               removed ? "The partial copy was removed" : "The partial copy is left", kQuitAdvice});
    return READ_WRITE_ERROR;
  }
  if (mailbox.msgcount > 1 && (flags & READ_SORT)) {
    con_printf("\rSorting Mail... ");
    con_clreol();
    // A fresh read lists the messages in file order: where that is the
    // user's order, the sort would leave every entry where it stands, and
    // its walk over all of them costs as much as a tenth of the read.
    if (resume || !file_order_is_user_order()) sort_mbox(SORT_USER_ORDER);
  }
  return read.out_of_memory() ? READ_OUT_OF_MEMORY : READ_OK;
}

int new_mail_check() {
  if (mailbox.changed_elsewhere) return MAIL_CHANGED;
  FileIdentity now;
  if (!file_identity(mailbox.notefile, now)) {
    char text[80];
    bounded_join(text, sizeof text, "errtxt", {"Unable to stat ", mailbox.notefile});
    put_message_line(text);
    return MAIL_NO_SIZE;
  }
  const FileIdentity& then = mailbox.mboxid;
  bool replaced = then.inode != 0 && !same_file(now, then);
  if (replaced || !now.regular || now.size < mailbox.mboxsize) {
    mailbox.changed_elsewhere = true;
    return MAIL_CHANGED;
  }
  if (now.size == mailbox.mboxsize) {
    if (now.mtime_ns == then.mtime_ns) return MAIL_NONE;
    // Written without growing: unchanged only if the old bytes still stand.
    MailboxInput input;
    if (!input.stream() || !only_appended(input.stream())) {
      mailbox.changed_elsewhere = true;
      return MAIL_CHANGED;
    }
    mailbox.mboxid.mtime_ns = now.mtime_ns;
    return MAIL_NONE;
  }
  put_message_line("New mail has arrived");
  return MAIL_NEW;
}

int create_working_copy() {
  close_working_copy(true);
  char name[TEMP_NAME_SIZE];
  Stream* copy = open_temp(name, "w+");
  if (!copy) return 1;
  mailbox.copyfile = copy;
  mailbox.copyname = name;
  mailbox.header_overruns.clear();
  return 0;
}

int close_working_copy(bool remove) {
  int result = mailbox.copyfile ? 0 : 1;
  bool named = !mailbox.copyname.empty();
  if (remove && named && mailbox.copyfile)
    stream_close_removed(mailbox.copyfile, mailbox.copyname.c_str());
  else if (mailbox.copyfile)
    stream_close(mailbox.copyfile);
  else if (remove && named)
    file_remove(mailbox.copyname.c_str());
  mailbox.copyfile = nullptr;
  mailbox.copyname.clear();
  return result;
}

}  // namespace morva
