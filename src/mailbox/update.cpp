// Sorting the mbox list and writing the mailbox back from the working copy.
//
// The mailbox is the one file whose loss loses mail, so it is never rewritten in
// place: the new contents go to a fresh file in the mailbox's own directory, are
// forced to disk and then renamed over the mailbox. Until that rename the old
// mailbox is untouched, whatever fails.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/console.h"
#include "platform/files.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

void (*update_exit)(int code) = std::exit;
void reset_update_exit() { update_exit = std::exit; }

namespace {

constexpr int kLockWaitMs = 2000;
constexpr char kLockWhat[] = "Mail file";
constexpr std::size_t kPieceMax = 1023;      // header lines are taken in pieces of this size
constexpr std::size_t kBlockSize = 1 << 20;  // the working copy is read in blocks
constexpr std::size_t kStatusLength = sizeof "Status:" - 1;

// ----------------------------------------------------------------- sorting

// An entry's place in an order as one key. The keys are sorted side by side in
// one array, which is much faster on a large mailbox than following entry
// pointers for every comparison.
struct SortKey {
  std::int64_t date;  // by date: the date, or the lowest value when unknown; else 0
  int msgno;          // ties and arrival order
  MboxEntry* entry;
};

// The user's order: by date when asked (unknown dates first), ties and arrival
// by msgno, all reversed when sortdirection is set. File order: by msgno.
SortKey sort_key(MboxEntry* e, int order) {
  bool by_date = order != SORT_FILE_ORDER && settings.sortby == SORT_BY_DATE;
  std::int64_t date = !by_date ? 0 : e->date >= 0 ? e->date : INT64_MIN;
  return {date, e->msgno, e};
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
  explicit CopyReader(Stream* in) : in_(in), block_(kBlockSize) {}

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
      std::size_t got = stream_read(in_, block_.data() + len_, block_.size() - len_);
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
// the working copy or to write out.
class MessageCopier {
 public:
  MessageCopier(Stream* in, Stream* out) : in_(in), out_(out) {}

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

  // Bytes of the working copy as they stand.
  bool copy_bytes(FilePos from, FilePos end) {
    end_ = end;
    return in_.seek(from) && copy_rest();
  }

 private:
  std::size_t left() const { return static_cast<std::size_t>(end_ - in_.pos()); }

  // Copied text is already in the file's line form; added text is not.
  bool put_raw(const char* data, std::size_t n) { return stream_write_raw(out_, data, n) == 0; }
  bool put_text(const char* text, std::size_t n) { return stream_write(out_, text, n) == 0; }

  bool put_status_line() {
    has_status_ = true;
    return write_read_status(out_, false) == 0;
  }

  // The next piece of the header: a line, or the next 1023 bytes of a longer one.
  std::string_view next_piece() {
    std::size_t limit = std::min<std::size_t>(kPieceMax, left());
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
      std::string_view piece = next_piece();
      if (piece.empty()) return false;
      if (line_start_ && is_empty_line(piece)) {
        if (read_ && !has_status_ && !put_status_line()) return false;
        ended = true;
        return put_raw(piece.data(), piece.size());
      }
      bool status = line_start_ && is_header(piece, HK_STATUS);
      line_start_ = piece.back() == '\n';
      if (!(status ? put_status_piece(piece) : put_raw(piece.data(), piece.size()))) return false;
    }
    return true;
  }

  // A Status line: dropped for an unread message, made to hold R for a read one.
  bool put_status_piece(std::string_view piece) {
    has_status_ = true;
    if (!read_) return true;
    if (piece.find('R', kStatusLength) != piece.npos) return put_raw(piece.data(), piece.size());
    return put_raw(piece.data(), without_line_end(piece)) && put_text("R\n", 2);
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
      std::string_view ahead = in_.look(1);
      std::size_t n = std::min(ahead.size(), left());
      if (n == 0 || !put_raw(ahead.data(), n)) return false;
      in_.skip(n);
    }
    return true;
  }

  CopyReader in_;
  Stream* out_;
  bool read_ = false;
  bool has_status_ = false;
  bool line_start_ = true;  // the next piece begins a line
  FilePos end_ = 0;
};

// ----------------------------------------------------------------- update

// The file the new contents replace: the mailbox, or the target of the
// symbolic link the mailbox path is.
std::string replacement_target() {
  std::string target = resolve_path(mailbox.notefile);
  return target.empty() ? host_path(mailbox.notefile) : target;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// With the lock held: takes in mail that arrived since the last read, then
// creates the new mailbox file beside the old one. Null when the update has
// to be given up; what went wrong was reported.
Stream* open_new_mailbox(const std::string& target, std::string& new_name) {
  int check = new_mail_check();
  if (check < 0) return nullptr;
  if (check == 1 && read_mailbox(READ_RESUME) != READ_OK) return nullptr;
  if (mailbox.copy_incomplete) return nullptr;
  Stream* out = create_temp_in(directory_of(target).c_str(), new_name, "w");
  if (!out) {
    report_cant_open(mailbox.notefile, "original mail file for update!");
    return nullptr;
  }
  stream_buffer(out, kBlockSize);  // a larger buffer only saves system calls
  return out;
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

// The list is in file order here. What stands before the first message is
// kept as it is, and so is what follows a message up to the next one (the
// part of a resumed read before its first separator line, say).
bool write_kept_messages(Stream* out) {
  if (stream_flush(mailbox.copyfile) != 0) return false;
  FilePos copy_end = stream_size(mailbox.copyfile);
  Stream* in = stream_open(mailbox.copyname.c_str(), "rb");
  if (copy_end < 0 || !in) {
    if (in) stream_close(in);
    return false;
  }
  MessageCopier copier(in, out);
  const MboxEntry* first = mailbox.head;
  bool ok = !first || first->offset == 0 || copier.copy_bytes(0, first->offset);
  for (const MboxEntry* e = first; ok && e; e = e->next) {
    if (!(e->status & ST_DELETED)) ok = copier.copy(*e, e->next ? e->next->offset : copy_end);
  }
  stream_close(in);
  return ok;
}

// Finishes a completely written new file with the mailbox's permissions, forces
// it to disk and puts it in the mailbox's place. Any failure removes it again.
bool replace_mailbox(Stream* out, bool written, const std::string& new_name,
                     const std::string& target) {
  bool ok = written && stream_copy_mode(out, target.c_str()) == 0;
  ok = ok && stream_sync(out) == 0;
  ok = stream_close(out) == 0 && ok;
  ok = ok && file_rename(new_name.c_str(), target.c_str()) == 0;
  if (!ok) {
    file_remove(new_name.c_str());
    return false;
  }
  // The rename is done; flushing the directory only makes it outlast a crash.
  sync_dir(directory_of(target).c_str());
  return true;
}

void fail_write() {
  close_working_copy(false);
  error_box("Error writing mail file",
            {mailbox.notefile, "Write error while updating mailbox (disk full?)",
             "Old temp file left intact", "Aborting Morva"});
  update_exit(1);
}

}  // namespace

void sort_mbox(int order) {
  if (!mailbox.head || mailbox.msgcount <= 0) {
    error_box("Sort error", {"Can't sort an empty mailbox!"});
    return;
  }
  int count = mailbox.msgcount;
  std::unique_ptr<SortKey[]> keys(new (std::nothrow) SortKey[count]);
  if (!keys) {
    error_box("Sort error", {"Can't sort: no memory for array!"});
    return;
  }
  int n = 0;
  MboxEntry* e = mailbox.head;
  for (; e && n < count; e = e->next) keys[n++] = sort_key(e, order);
  if (n != count || e) {
    error_box("Sort error", {"mbox list not expected size!"});
    return;
  }
  bool reversed = order != SORT_FILE_ORDER && settings.sortdirection;
  auto before = [reversed](const SortKey& p, const SortKey& q) {
    bool less = p.date != q.date ? p.date < q.date : p.msgno < q.msgno;
    bool greater = p.date != q.date ? p.date > q.date : p.msgno > q.msgno;
    return reversed ? greater : less;
  };
  // A mailbox is mostly read in the order it is shown in: one pass tells.
  if (!std::is_sorted(keys.get(), keys.get() + count, before))
    std::sort(keys.get(), keys.get() + count, before);
  relink(keys.get(), count);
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
  con_puts("Updating Mailbox... ");
  sort_mbox(SORT_FILE_ORDER);
  if (lock_take(nullptr, mailbox.notefile, kLockWaitMs, kLockWhat) != 0) {
    discard_changes("Error updating original mail file");
    return 0;
  }
  std::string target = replacement_target();
  std::string new_name;
  Stream* out = open_new_mailbox(target, new_name);
  if (!out) {
    lock_release(nullptr, mailbox.notefile);
    discard_changes("Error updating original mail file");
    return 0;
  }
  bool written = write_kept_messages(out);
  mailbox.msgcount = 0;
  bool replaced = replace_mailbox(out, written, new_name, target);
  lock_release(nullptr, mailbox.notefile);
  if (!replaced) {
    fail_write();
    return 0;
  }
  close_working_copy(true);
  return 1;
}

}  // namespace morva
