// Sorting the mbox list and writing the mailbox back from the working copy.
//
// The mailbox is the one file whose loss loses mail, so it is never rewritten in
// place: the new contents go to a fresh file in the mailbox's own directory, are
// forced to disk and then renamed over the mailbox. Until that rename the old
// mailbox is untouched, whatever fails.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/support.h"

void (*update_exit)(int code) = std::exit;
void reset_update_exit() { update_exit = std::exit; }

namespace {

constexpr int kLockWaitMs = 2000;
constexpr char kLockWhat[] = "Mail file";
constexpr int kPieceSize = 1024;             // header lines are read in pieces of 1023
constexpr std::size_t kBodyBlock = 1 << 18;  // message bodies are copied in blocks
constexpr char kStatusName[] = "Status:";
constexpr std::size_t kStatusLength = sizeof kStatusName - 1;

// ----------------------------------------------------------------- sorting

int compare_file_order(const MboxEntry* p, const MboxEntry* q) { return p->msgno - q->msgno; }

// By date when asked (unknown dates first), ties and arrival order by msgno;
// the whole order reversed when sortdirection is set.
int compare_user_order(const MboxEntry* p, const MboxEntry* q) {
  int result = 0;
  if (settings.sortby == SORT_BY_DATE) {
    bool p_known = p->date >= 0;
    bool q_known = q->date >= 0;
    if (p_known && q_known) {
      result = (p->date > q->date) - (p->date < q->date);
    } else if (p_known != q_known) {
      result = p_known ? 1 : -1;
    }
  }
  if (result == 0) result = compare_file_order(p, q);
  return settings.sortdirection ? -result : result;
}

void relink(MboxEntry** entries, int count) {
  for (int i = 0; i < count; ++i) {
    MboxEntry* e = entries[i];
    e->prev = i > 0 ? entries[i - 1] : nullptr;
    e->next = i + 1 < count ? entries[i + 1] : nullptr;
    e->position = i + 1;
  }
  mailbox.head = entries[0];
}

// ----------------------------------------------------------------- copying

bool starts_with_nocase(const char* text, int len, const char* prefix, std::size_t n) {
  if (static_cast<std::size_t>(len) < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool is_empty_line(const char* piece, int len) {
  return (len == 1 && piece[0] == '\n') || (len == 2 && piece[0] == '\r' && piece[1] == '\n');
}

// The length of a piece without its line end ("\n" or "\r\n").
int without_line_end(const char* piece, int len) {
  if (len > 0 && piece[len - 1] == '\n') --len;
  if (len > 0 && piece[len - 1] == '\r') --len;
  return len;
}

// Copies one message from the working copy to out, read messages with a
// Status line holding R and unread ones without any. False at the first
// failure to read the working copy or to write out.
class MessageCopier {
 public:
  MessageCopier(Stream* copy, Stream* out) : copy_(copy), out_(out), block_(kBodyBlock) {}

  // The message from its separator line up to end, where the next message in
  // file order begins (bytes that follow a message in the file belong to it).
  bool copy(const MboxEntry& e, FilePos end) {
    read_ = (e.status & ST_READ) != 0;
    has_status_ = false;
    line_start_ = true;
    end_ = end;
    if (stream_seek(copy_, e.offset) != 0) return false;
    bool header_ended = false;
    if (!copy_header(header_ended)) return false;
    if (!header_ended) return finish_open_header();
    return copy_rest();
  }

  // Bytes of the working copy as they stand.
  bool copy_bytes(FilePos from, FilePos end) {
    end_ = end;
    return stream_seek(copy_, from) == 0 && copy_rest();
  }

 private:
  FilePos remaining() { return end_ - stream_tell(copy_); }

  bool put(const char* data, std::size_t n) { return stream_write(out_, data, n) == 0; }

  bool put_status_line() {
    has_status_ = true;
    return write_read_status(out_, false) == 0;
  }

  // The header block, piece by piece, up to and with its empty line.
  bool copy_header(bool& ended) {
    char piece[kPieceSize];
    for (FilePos left = remaining(); left > 0; left = remaining()) {
      int room = static_cast<int>(std::min<FilePos>(kPieceSize, left + 1));
      int len = stream_gets(copy_, piece, room);
      if (len < 0) return false;
      if (line_start_ && is_empty_line(piece, len)) {
        if (read_ && !has_status_ && !put_status_line()) return false;
        ended = true;
        return put(piece, len);
      }
      bool status = line_start_ && starts_with_nocase(piece, len, kStatusName, kStatusLength);
      line_start_ = piece[len - 1] == '\n';
      if (!(status ? put_status_piece(piece, len) : put(piece, len))) return false;
    }
    return true;
  }

  // A Status line: dropped for an unread message, made to hold R for a read one.
  bool put_status_piece(const char* piece, int len) {
    has_status_ = true;
    if (!read_) return true;
    const char* value = piece + kStatusLength;
    if (std::memchr(value, 'R', len - kStatusLength)) return put(piece, len);
    return put(piece, without_line_end(piece, len)) && put("R\n", 2);
  }

  // A header that ran to the end of the message: a read message still gets
  // its Status line, on a line of its own.
  bool finish_open_header() {
    if (!read_ || has_status_) return true;
    if (!line_start_ && !put("\n", 1)) return false;
    return put_status_line();
  }

  bool copy_rest() {
    for (FilePos left = remaining(); left > 0; left = remaining()) {
      std::size_t want = static_cast<std::size_t>(std::min<FilePos>(kBodyBlock, left));
      std::size_t got = stream_read(copy_, block_.data(), want);
      if (got == 0 || !put(block_.data(), got)) return false;
    }
    return true;
  }

  Stream* copy_;
  Stream* out_;
  std::vector<char> block_;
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
  if (!out) report_cant_open(mailbox.notefile, "original mail file for update!");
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
  MessageCopier copier(mailbox.copyfile, out);
  FilePos copy_end = stream_size(mailbox.copyfile);
  if (copy_end < 0) return false;
  const MboxEntry* first = mailbox.head;
  if (first && first->offset > 0 && !copier.copy_bytes(0, first->offset)) return false;
  for (const MboxEntry* e = first; e; e = e->next) {
    if (e->status & ST_DELETED) continue;
    if (!copier.copy(*e, e->next ? e->next->offset : copy_end)) return false;
  }
  return true;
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
  std::unique_ptr<MboxEntry*[]> entries(new (std::nothrow) MboxEntry*[count]);
  if (!entries) {
    error_box("Sort error", {"Can't sort: no memory for array!"});
    return;
  }
  int n = 0;
  MboxEntry* e = mailbox.head;
  for (; e && n < count; e = e->next) entries[n++] = e;
  if (n != count || e) {
    error_box("Sort error", {"mbox list not expected size!"});
    return;
  }
  auto compare = order == SORT_FILE_ORDER ? compare_file_order : compare_user_order;
  std::sort(entries.get(), entries.get() + count,
            [compare](const MboxEntry* p, const MboxEntry* q) { return compare(p, q) < 0; });
  relink(entries.get(), count);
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
