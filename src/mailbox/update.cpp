// Sorting the mbox list and writing the mailbox back from the working copy.
//
// The new contents are made from the working copy under the mailbox's locks,
// after mail that arrived meanwhile was taken in, and reach the mailbox file
// in one of the two forms of write_back.cpp. A mailbox that another program
// changed other than by appending is never written over.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "mailbox/write_back.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

namespace {

constexpr std::size_t kStatusLength = sizeof "Status:" - 1;

// ----------------------------------------------------------------- sorting

// An entry's place in an order as one key. The keys are sorted side by side in
// one array, which is much faster on a large mailbox than following entry
// pointers for every comparison.
struct SortKey {
  std::int64_t first;     // the date, the size, or the text's text_prefix; else 0
  std::string_view text;  // by subject or sender: then the whole text, in small letters
  std::int64_t date;      // by subject, sender or size: the date for ties; else 0
  int msgno;              // ties and arrival order
  MboxEntry* entry;
};

// What the keys of an order compare.
int keyed_order(int order) { return order == SORT_FILE_ORDER ? SORT_BY_ARRIVAL : settings.sortby; }

// The sender's display name, or the whole From value before the hook is in.
std::string sender_sort_name(const std::string& from) {
  if (!sender_name_maker) return from;
  char name[256];
  sender_name_maker(name, sizeof name, from);
  return name;
}

// The texts the subject and from orders compare, one per entry in list
// order, with small letters, side by side in one block: made once, they are
// compared as bytes lying close together rather than as texts spread over
// the heap (three times faster on 100,000 messages).
class SortTexts {
 public:
  explicit SortTexts(int order) {
    int by = keyed_order(order);
    if (by != SORT_BY_SUBJECT && by != SORT_BY_FROM) return;
    auto count = static_cast<std::size_t>(mailbox.msgcount);
    ends_.reserve(count);
    block_.reserve(count * 32);  // about what a subject or a name takes
    for (const MboxEntry* e = mailbox.head; e; e = e->next) {
      if (by == SORT_BY_SUBJECT)
        add(subject_base(e->subject));
      else
        add(sender_sort_name(e->from));
    }
  }
  // The i-th entry's text; empty for the other orders.
  std::string_view at(std::size_t i) const {
    if (i >= ends_.size()) return {};
    std::size_t begin = i > 0 ? ends_[i - 1] : 0;
    return std::string_view(block_).substr(begin, ends_[i] - begin);
  }

 private:
  void add(std::string_view text) {
    std::size_t begin = block_.size();
    block_.append(text);
    std::transform(block_.begin() + static_cast<std::ptrdiff_t>(begin), block_.end(),
                   block_.begin() + static_cast<std::ptrdiff_t>(begin), ascii_lower);
    ends_.push_back(block_.size());
  }
  std::string block_;
  std::vector<std::size_t> ends_;
};

// The first eight bytes of a text as a number that sorts as the text does:
// most texts differ in them, and comparing numbers is faster still.
std::int64_t text_prefix(std::string_view text) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i)
    prefix = prefix << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0U);
  return static_cast<std::int64_t>(prefix ^ (std::uint64_t{1} << 63));
}

// The user's order (settings.sortby): the order's own key, then the date,
// then msgno. File order: by msgno. text is the entry's from SortTexts.
SortKey sort_key(MboxEntry* e, int order, std::string_view text) {
  switch (keyed_order(order)) {
    case SORT_BY_DATE:
      return {sort_date(*e), {}, 0, e->msgno, e};
    case SORT_BY_SUBJECT:
    case SORT_BY_FROM:
      return {text_prefix(text), text, sort_date(*e), e->msgno, e};
    case SORT_BY_SIZE:
      return {e->size, {}, sort_date(*e), e->msgno, e};
    default:
      return {0, {}, 0, e->msgno, e};
  }
}

// Below zero when p comes first, above when q does; never zero for two
// entries, since msgno is unique.
int compare_keys(const SortKey& p, const SortKey& q) {
  if (p.first != q.first) return p.first < q.first ? -1 : 1;
  if (int c = p.text.compare(q.text); c != 0) return c;
  if (p.date != q.date) return p.date < q.date ? -1 : 1;
  return p.msgno < q.msgno ? -1 : p.msgno > q.msgno ? 1 : 0;
}

void relink(const SortKey* keys, int count) {
  for (int i = 0; i < count; ++i) {
    MboxEntry* e = keys[i].entry;
    e->prev = i > 0 ? keys[i - 1].entry : nullptr;
    e->next = i + 1 < count ? keys[i + 1].entry : nullptr;
    e->position = i + 1;
  }
  mailbox.head = keys[0].entry;
}
void report_wrong_length() { error_box("Sort error", {"mbox list not expected size!"}); }
void report_no_memory() { error_box("Sort error", {"Can't sort: no memory for array!"}); }

// Out of the threaded view every entry is a row; which threads were closed
// is kept for the view's return.
void unfold_all() {
  if (mailbox.folded_away == 0) return;
  for (MboxEntry* e = mailbox.head; e; e = e->next) e->fold &= FOLD_CLOSED;
  mailbox.folded_away = 0;
}

// The threaded view in place of the list; memory running out leaves the list
// as it was.
void show_threads() {
  try {
    if (!link_threads(sorted_backwards())) report_wrong_length();
  } catch (const std::bad_alloc&) {
    report_no_memory();
  }
}

// ----------------------------------------------------------------- copying

// The length of a piece without its line end ("\n" or "\r\n").
std::size_t without_line_end(std::string_view piece) {
  if (piece.ends_with('\n')) piece.remove_suffix(1);
  if (piece.ends_with('\r')) piece.remove_suffix(1);
  return piece.size();
}

// The working copy read in large blocks as the bytes on disk (its line ends
// already in the mode's form), so that message text is handed on unchanged
// and the positions are the entries' offsets.
class CopyReader {
 public:
  // The copy's stream stands wherever its last use left it.
  explicit CopyReader(Stream* in) : in_(in), block_(BLOCK_SIZE) { stream_seek(in_, 0); }

  bool seek(FilePos pos) {
    if (pos >= base_ && pos <= base_ + static_cast<FilePos>(len_)) {
      at_ = static_cast<std::size_t>(pos - base_);
      return true;
    }
    base_ = pos;
    at_ = len_ = 0;
    return stream_seek(in_, pos) == 0;
  }
  FilePos pos() const { return base_ + static_cast<FilePos>(at_); }
  // The bytes at the position, at least want of them unless the file ends first.
  std::string_view look(std::size_t want) {
    if (len_ - at_ < want) refill();
    return {block_.data() + at_, len_ - at_};
  }
  void skip(std::size_t n) { at_ += n; }

 private:
  // Keeps what is still unread and fills the rest of the block.
  void refill() {
    std::memmove(block_.data(), block_.data() + at_, len_ - at_);
    base_ += static_cast<FilePos>(at_);
    len_ -= at_;
    at_ = 0;
    while (len_ < block_.size()) {
      std::size_t got = stream_read_raw(in_, block_.data() + len_, block_.size() - len_);
      if (got == 0) break;
      len_ += got;
    }
  }

  Stream* in_;
  std::vector<char> block_;
  FilePos base_ = 0;     // file position of block_[0]
  std::size_t at_ = 0;   // the read position in block_
  std::size_t len_ = 0;  // bytes held in block_
};

// Copies messages from the working copy to out, read ones with a Status line
// holding R and unread ones without any. False at the first failure to read
// the working copy or to write out. It also finds where out first differs
// from the working copy, which an in-place write-back starts from.
class MessageCopier {
 public:
  MessageCopier(Stream* in, Stream* out) : copy_(in), in_(in), out_(out) {}

  // The message from its separator line up to end, where the next message in
  // file order begins (bytes that follow a message in the file belong to it).
  bool copy(const MboxEntry& e, FilePos end) {
    read_ = (e.status & ST_READ) != 0;
    has_status_ = false;
    line_start_ = true;
    end_ = end;
    if (!in_.seek(e.offset)) return false;
    bool header_ended = false;
    if (!copy_header(header_ended)) return false;
    if (!header_ended) return finish_open_header();
    return copy_rest();
  }

  // Bytes of the working copy as they stand. A long run is copied by the
  // kernel, without passing through this program.
  bool copy_bytes(FilePos from, FilePos end) {
    if (end - from >= KERNEL_COPY_MIN) {
      note_written(from, static_cast<std::size_t>(end - from));
      return stream_copy_range(copy_, from, end - from, out_) == 0;
    }
    end_ = end;
    return in_.seek(from) && copy_rest();
  }

  // The first position at which out differs from the working copy (where it
  // ends, when it is the copy's beginning).
  FilePos first_change() const { return first_change_ >= 0 ? first_change_ : written_; }

 private:
  std::size_t left() const { return static_cast<std::size_t>(end_ - in_.pos()); }

  // Bytes of the working copy that stood at from.
  bool put_copied(std::string_view bytes, FilePos from) {
    note_written(from, bytes.size());
    return stream_write_raw(out_, bytes.data(), bytes.size()) == 0;
  }
  // Text the copy did not have, in the file's line form.
  bool put_text(const char* text, std::size_t n) {
    note_written(-1, n);
    return stream_write(out_, text, n) == 0;
  }
  void note_written(FilePos from, std::size_t n) {
    if (first_change_ < 0 && from != written_) first_change_ = written_;
    written_ += static_cast<FilePos>(n);
  }

  bool put_status_line() {
    has_status_ = true;
    note_written(-1, 0);
    return write_read_status(out_, false) == 0;
  }

  // The next piece of the header: a line, or the next 1023 bytes of a longer
  // one. from gets the piece's position.
  std::string_view next_piece(FilePos& from) {
    from = in_.pos();
    std::size_t limit = std::min<std::size_t>(PIECE_MAX, left());
    std::string_view ahead = in_.look(limit);
    ahead = ahead.substr(0, std::min(limit, ahead.size()));
    std::size_t line_end = ahead.find('\n');
    std::string_view piece = ahead.substr(0, line_end == ahead.npos ? ahead.size() : line_end + 1);
    in_.skip(piece.size());
    return piece;
  }

  // The header block, piece by piece, up to and with its empty line.
  bool copy_header(bool& ended) {
    while (in_.pos() < end_) {
      FilePos from = 0;
      std::string_view piece = next_piece(from);
      if (piece.empty()) return false;
      if (line_start_ && is_empty_line(piece)) {
        if (read_ && !has_status_ && !put_status_line()) return false;
        ended = true;
        return put_copied(piece, from);
      }
      bool status = line_start_ && is_header(piece, HK_STATUS);
      line_start_ = piece.back() == '\n';
      if (!(status ? put_status_header(std::string(piece), from) : put_copied(piece, from)))
        return false;
    }
    return true;
  }

  // Whether the next piece continues the header being copied: the rest of
  // its line, or a line that begins with a blank or a tab.
  bool header_goes_on() {
    if (in_.pos() >= end_) return false;
    if (!line_start_) return true;
    std::string_view ahead = in_.look(1);
    return !ahead.empty() && (ahead[0] == ' ' || ahead[0] == '\t');
  }

  // A Status header, however long and however many lines, taken whole:
  // dropped for an unread message, made to hold R for a read one.
  bool put_status_header(std::string header, FilePos from) {
    has_status_ = true;
    while (header_goes_on()) {
      FilePos ignored = 0;
      std::string_view piece = next_piece(ignored);
      if (piece.empty()) return false;
      header += piece;
      line_start_ = piece.back() == '\n';
    }
    if (!read_) {
      note_written(-1, 0);
      return true;
    }
    if (header.find('R', kStatusLength) != header.npos) return put_copied(header, from);
    std::size_t text = without_line_end(header);
    std::string line_end = header.substr(text);
    if (line_end.empty()) line_end.push_back('\n');
    header.resize(text);
    return put_copied(header, from) && put_text("R", 1) &&
           put_copied(line_end, from + static_cast<FilePos>(text));
  }

  // A header that ran to the end of the message: a read message still gets
  // its Status line, on a line of its own.
  bool finish_open_header() {
    if (!read_ || has_status_) return true;
    if (!line_start_ && !put_text("\n", 1)) return false;
    return put_status_line();
  }

  bool copy_rest() {
    while (in_.pos() < end_) {
      FilePos from = in_.pos();
      std::string_view ahead = in_.look(1);
      std::size_t n = std::min(ahead.size(), left());
      if (n == 0 || !put_copied(ahead.substr(0, n), from)) return false;
      in_.skip(n);
    }
    return true;
  }

  Stream* copy_;
  CopyReader in_;
  Stream* out_;
  bool read_ = false;
  bool has_status_ = false;
  bool line_start_ = true;  // the next piece begins a line
  FilePos end_ = 0;
  FilePos written_ = 0;        // bytes written to out
  FilePos first_change_ = -1;  // where out first differed from the copy; -1 not yet
};

// Whether the write-back gives a kept message's bytes as they stand: its
// read state is the file's and its Status lines say so already.
bool goes_out_unchanged(const MboxEntry& e) { return !(e.changed & ST_READ) && !e.status_fix; }

// ----------------------------------------------------------------- update

// With the locks held: takes in mail that arrived since the last read. False
// when the update has to be given up; changed tells whether that is because
// another program changed the mailbox.
bool take_in_new_mail(bool& changed) {
  int check = new_mail_check();
  changed = check == MAIL_CHANGED;
  if (check == MAIL_NEW) {
    int read = read_mailbox(READ_RESUME);
    changed = read == READ_CHANGED;
    if (read != READ_OK) return false;
  }
  return check == MAIL_NONE || check == MAIL_NEW;
}

// With the locks held: mail that arrived is taken in and the new contents
// are written, whatever signal comes (the program ends only after the
// mailbox is whole, old or new). The locks are given back. Nothing when the
// new mail could not be taken in; changed tells whether that is because
// another program changed the mailbox.
std::optional<WriteBack> write_with_new_mail(bool& changed, std::string& complete) {
  EndSignalHold hold;
  if (!take_in_new_mail(changed) || mailbox.copy_incomplete) {
    mailbox_lock_release();
    return std::nullopt;
  }
  WriteBack result = write_back(complete);
  mailbox.msgcount = 0;
  return result;
}

// Gives up the changes: the mailbox stays as it is and the working copy is
// kept on disk, as the box tells.
void discard_changes(const char* reason) {
  std::string kept = mailbox.copyname;
  close_working_copy(false);
  bool left = !kept.empty() && file_exists(kept.c_str());
  error_box("File error", {mailbox.notefile, reason,
                           left ? "Changes discarded, temp file left intact:" : "Changes lost",
                           left ? kept.c_str() : nullptr});
}

// Another program changed the mailbox: nothing is written over its work,
// and the changes made here stay in the working copy the box names.
void keep_changes_of_other_program() {
  discard_changes("Changed by another program since it was read");
  end_program(1);
}

void fail_write() {
  close_working_copy(false);
  error_box("Error writing mail file",
            {mailbox.notefile, "Write error while updating mailbox (disk full?)",
             "Old temp file left intact", "Aborting Morva"});
  end_program(1);
}

void fail_permission() {
  close_working_copy(false);
  error_box("Error writing mail file", {mailbox.notefile, "No permission to write the mail file",
                                        "Old temp file left intact", "Aborting Morva"});
  end_program(1);
}

// The in-place write-back failed and the old contents could not be put
// back either: the complete new contents are in a file of their own.
void fail_damaged(const std::string& complete) {
  close_working_copy(false);
  error_box("Error writing mail file",
            {mailbox.notefile, "Write error while updating mailbox (disk full?)",
             "The new contents are complete in", complete.c_str(), "Aborting Morva"});
  end_program(1);
}

}  // namespace

void (*sender_name_maker)(char* out, int size, std::string_view from) = nullptr;

bool sorted_backwards() { return (settings.sortdirection != 0) != (settings.sortreverse != 0); }

void sort_mbox(int order) {
  if (!mailbox.head || mailbox.msgcount <= 0) {
    error_box("Sort error", {"Can't sort an empty mailbox!"});
    return;
  }
  int count = mailbox.msgcount;
  if (order == SORT_USER_ORDER && mailbox.threaded) {
    show_threads();
    return;
  }
  unfold_all();
  std::unique_ptr<SortKey[]> keys(new (std::nothrow) SortKey[count]);
  std::optional<SortTexts> texts;
  try {
    texts.emplace(order);
  } catch (const std::bad_alloc&) {
    // reported with the array's
  }
  if (!keys || !texts) {
    report_no_memory();
    return;
  }
  int n = 0;
  MboxEntry* e = mailbox.head;
  for (; e && n < count; e = e->next) {
    keys[n] = sort_key(e, order, texts->at(static_cast<std::size_t>(n)));
    ++n;
  }
  if (n != count || e) {
    report_wrong_length();
    return;
  }
  bool reversed = order != SORT_FILE_ORDER && sorted_backwards();
  auto before = [reversed](const SortKey& p, const SortKey& q) {
    int c = compare_keys(p, q);
    return reversed ? c > 0 : c < 0;
  };
  // A mailbox is mostly read in the order it is shown in: one pass tells.
  if (!std::is_sorted(keys.get(), keys.get() + count, before))
    std::sort(keys.get(), keys.get() + count, before);
  relink(keys.get(), count);
}

bool write_kept_messages(Stream* out, FilePos& first_change) {
  Stream* copy = mailbox.copyfile;
  if (stream_flush(copy) != 0) return false;
  FilePos copy_end = stream_size(copy);
  if (copy_end < 0) return false;
  MessageCopier copier(copy, out);
  // Messages that go out as they stand are gathered into runs of the copy
  // (the text before the first message starts one), each written at once.
  FilePos run_from = 0, run_end = mailbox.head ? mailbox.head->offset : 0;
  auto write_run = [&] { return run_end == run_from || copier.copy_bytes(run_from, run_end); };
  bool ok = true;
  for (const MboxEntry* e = mailbox.head; ok && e; e = e->next) {
    if (e->status & ST_DELETED) continue;
    FilePos end = e->next ? e->next->offset : copy_end;
    if (goes_out_unchanged(*e)) {
      if (e->offset != run_end) {
        ok = write_run();
        run_from = e->offset;
      }
    } else {
      ok = write_run() && copier.copy(*e, end);
      run_from = end;
    }
    run_end = end;
  }
  ok = ok && write_run();
  first_change = copier.first_change();
  return ok;
}

int update_mailbox(bool write) {
  if (!mailbox.copyfile) return 0;
  if (!write || mailbox.changecount == 0) {
    close_working_copy(true);
    return 0;
  }
  if (mailbox.copy_incomplete) {
    discard_changes("Mailbox was not read completely");
    return 0;
  }
  if (mailbox.changed_elsewhere) {
    keep_changes_of_other_program();
    return 0;
  }
  con_puts("Updating Mailbox... ");
  con_refresh();  // a large mailbox takes a while: the user sees why
  sort_mbox(SORT_FILE_ORDER);
  if (!mailbox_lock_take()) {
    discard_changes("Error updating original mail file");
    return 0;
  }
  bool changed = false;
  std::string complete;
  std::optional<WriteBack> result = write_with_new_mail(changed, complete);
  if (!result) {
    if (changed) {
      keep_changes_of_other_program();
    } else {
      discard_changes("Error updating original mail file");
    }
    return 0;
  }
  if (*result != WriteBack::done) {
    if (*result == WriteBack::damaged) {
      fail_damaged(complete);
    } else if (*result == WriteBack::refused) {
      fail_permission();
    } else {
      fail_write();
    }
    return 0;
  }
  close_working_copy(true);
  return 1;
}

}  // namespace morva
