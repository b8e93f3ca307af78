// Writing the new contents into the mailbox file, by rename or in place.
//
// By rename, wherever that keeps the mailbox what it is: the new contents go
// to a new file beside the mailbox that is given its owner, group, permission
// bits and extended attributes (its ACLs among them), are forced to disk and
// renamed over it. Until the rename the old mailbox is untouched.
//
// In place, where a new file could not be what the mailbox is (another owner
// or group, attributes that cannot be given, more than one link) or the
// directory takes no new files: the new contents are first written whole and
// forced to disk in a file beside the working copy; then the mailbox is
// rewritten from the first byte that changes, forced to disk and cut to its
// new length. If that fails part way, the old bytes are put back from the
// working copy, which holds them; if even that fails, the box names the file
// with the new contents.
#include "mailbox/write_back.h"

#include <string>

#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "platform/files.h"
#include "services/services.h"

namespace morva {

namespace {

// The file the new contents replace: the mailbox, or the target of the
// symbolic link the mailbox path is.
std::string replacement_target() {
  std::string target = resolve_path(mailbox.notefile);
  return target.empty() ? host_path(mailbox.notefile) : target;
}

// A new file beside the mailbox that is what the mailbox is; null when a
// new file cannot be that.
Stream* open_replacement(const std::string& target, std::string& name) {
  FileIdentity id;
  if (!file_identity(target.c_str(), id) || id.links > 1) return nullptr;
  std::string dir = directory_of(target);
  if (!dir_accepts_files(dir.c_str())) return nullptr;
  Stream* out = create_temp_in(dir.c_str(), name, "w");
  if (!out) return nullptr;
  if (stream_take_over(out, target.c_str()) != 0) {
    stream_close(out);
    file_remove(name.c_str());
    return nullptr;
  }
  stream_buffer(out, BLOCK_SIZE);  // a larger buffer only saves system calls
  return out;
}

WriteBack write_by_rename(Stream* out, const std::string& name, const std::string& target) {
  FilePos first_change = 0;
  bool ok = write_kept_messages(out, first_change);
  ok = ok && stream_sync(out) == 0;
  ok = stream_close(out) == 0 && ok;
  ok = ok && file_rename(name.c_str(), target.c_str()) == 0;
  if (!ok) {
    file_remove(name.c_str());
    mailbox_lock_release();
    return WriteBack::failed;
  }
  // The rename is done; flushing the directory only makes it outlast a crash.
  sync_dir(directory_of(target).c_str());
  mailbox_lock_release_replaced();
  return WriteBack::done;
}

// Copies the bytes from..end of in to out at the same position.
bool copy_range(Stream* in, Stream* out, FilePos from, FilePos end) {
  return stream_seek(out, from) == 0 && stream_copy_range(in, from, end - from, out) == 0;
}

// The mailbox made to hold source's bytes from `from` on, and nothing after
// them.
bool rewrite_from(Stream* box, Stream* source, FilePos from, FilePos size) {
  return copy_range(source, box, from, size) && stream_flush(box) == 0 &&
         stream_truncate(box, size) == 0 && stream_sync(box) == 0;
}

WriteBack write_in_place(Stream* box, std::string& complete) {
  Stream* out = create_temp_in(directory_of(mailbox.copyname).c_str(), complete, "w+");
  FilePos first_change = 0;
  bool ok = out && write_kept_messages(out, first_change) && stream_sync(out) == 0;
  FilePos size = ok ? stream_size(out) : -1;
  WriteBack result = WriteBack::failed;
  if (size >= 0) {
    if (rewrite_from(box, out, first_change, size))
      result = WriteBack::done;
    else if (!rewrite_from(box, mailbox.copyfile, first_change, mailbox.mboxsize))
      result = WriteBack::damaged;
  }
  // The complete new contents are kept only where the mailbox holds neither form.
  if (out && result != WriteBack::damaged)
    stream_close_removed(out, complete.c_str());
  else if (out)
    stream_close(out);
  else if (!complete.empty())
    file_remove(complete.c_str());
  mailbox_lock_release();
  return result;
}

}  // namespace

WriteBack write_back(std::string& complete) {
  Stream* box = mailbox_lock_stream();
  if (!box || !stream_writable(box)) {
    mailbox_lock_release();
    return WriteBack::refused;
  }
  std::string target = replacement_target();
  std::string name;
  if (Stream* out = open_replacement(target, name)) return write_by_rename(out, name, target);
  return write_in_place(box, complete);
}

}  // namespace morva
