// Saving messages to folders and files: the target proposed from the sender,
// the folder prefixes, the question before a plain file is appended to or
// replaced, and a copy that never leaves half a message in the target.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "ops/ops.h"
#include "platform/files.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

constexpr int kFieldMax = 69;

struct Target {
  char path[PATH_SIZE] = "";
  const char* outcome = " appended";
  bool replace = false;     // the file is written anew
  bool created = false;     // no file of that name existed
  bool plain_file = false;  // neither a folder nor a mailbox
};

enum class Decision { go, ask_again, abort };

void lower_case(char* text) {
  for (; *text; ++text) *text = ascii_lower(*text);
}

// "=received", or "=" and the sender's folder name in lower case. A sender
// whose name could not stand in the folder directory (none at all, or a
// local part of dots such as "..@x") gets "=received" too.
void propose_target(char* field, std::size_t size) {
  char name[FOLDERNAME_SIZE] = "";
  if (!settings.defaultreceived && mailbox.cmsg != nullptr) {
    sender_folder_name(name, sizeof name, *mailbox.cmsg);
    lower_case(name);
  }
  if (!folder_name_allowed(name)) bounded_copy(name, sizeof name, "savefile", "received");
  bounded_join(field, size, "savefile", {"=", name});
}

// Makes the folder directory when it is missing (folderdir with the
// directories above it): true, or false after saying why there is none. The
// directory of one mailbox may be the mailbox file itself (UUCP mode without
// an extension) or one the spool lets no user make.
bool make_folder_directory(const char* dir) {
  if (dir_exists(dir)) return true;
  std::string why;
  if (file_exists(dir))
    why = "It is a file, not a directory: ";
  else if ((settings.folderdir ? make_dirs(dir) : make_dir(dir)) != 0)
    why = "Can't make it (" + last_error_text() + "): ";
  else
    return true;
  why += settings.folderdir ? "check folderdir in morva.rc" : "set folderdir in morva.rc";
  error_box("No folder directory", {dir, why.c_str()});
  return false;
}

// The folder a prefixed entry names ("<" sent, ">" received, "=" its name),
// with the target path in the folder directory.
Decision folder_target(const char* entry, Target& target) {
  std::string name = entry[0] == '<' ? "sent" : entry[0] == '>' ? "received" : entry + 1;
  if (!folder_name_allowed(name)) {
    std::string text = refused_folder_text(name);
    error_box(nullptr, {text.c_str()});
    return Decision::ask_again;
  }
  char dir[PATH_SIZE];
  folder_path(dir, sizeof dir, nullptr);
  if (!make_folder_directory(dir)) return Decision::ask_again;
  bounded_join(target.path, sizeof target.path, "savefile", {dir, "/", name.c_str()});
  target.created = !file_exists(target.path);
  if (target.created && settings.confirmfoldcreate) {
    char question[82];
    std::snprintf(question, sizeof question, "Folder =%.44s does not exist. Create it?",
                  name.c_str());
    if (!ask_yes_no(question)) return Decision::ask_again;
  }
  return Decision::go;
}

// A plain file: appended to, replaced, typed again or left alone when it
// exists.
Decision file_target(const char* entry, Target& target) {
  bounded_copy(target.path, sizeof target.path, "savefile", expand_home(entry).c_str());
  target.plain_file = true;
  target.created = !file_exists(target.path);
  if (target.created) {
    target.outcome = " created";
    return Decision::go;
  }
  int rows = con_rows();
  goto_abs(1, rows - 3);
  clear_to_end_of_screen();
  goto_abs(1, rows - 2);
  put_in_attr(console_state.attr_prompt, target.path);
  KeyCode key = wait_choice("File exists.  (A)ppend, (R)eplace, (T)ype again or (E)xit?",
                            {'a', 'r', 't', 'e', 'A', 'R', 'T', 'E'});
  goto_abs(1, rows - 2);
  con_clreol();
  switch (ascii_lower(static_cast<char>(key))) {
    case 'a':
      return Decision::go;
    case 'r':
      target.outcome = " replaced";
      target.replace = true;
      return Decision::go;
    case 't':
      return Decision::ask_again;
    default:
      return Decision::abort;
  }
}

Decision decide_target(char* entry, Target& target) {
  target = Target{};
  if (std::strchr("=<>!", entry[0]) == nullptr || entry[0] == '\0')
    return file_target(entry, target);
  *find_first_of_set(entry, " ") = '\0';
  Decision decision = Decision::go;
  if (entry[0] == '!') {
    mailbox_path(target.path, sizeof target.path, mailbox.notename);
    target.created = !file_exists(target.path);
  } else {
    decision = folder_target(entry, target);
  }
  if (target.created) target.outcome = " created";
  return decision;
}

// Cuts the file back to size bytes; a file the save created and left empty
// goes away.
void cut_back(const char* path, FilePos size, bool created) {
  if (created && size == 0) {
    file_remove(path);
    return;
  }
  Stream* s = stream_open(path, "r+b");
  if (s == nullptr) return;
  stream_truncate(s, size);
  stream_close(s);
}

// Where the messages go: the target itself for an append, a new file beside
// it for a replace, renamed over the target once it is complete.
struct Output {
  Stream* stream = nullptr;
  std::string path;
};

// A body saved into a plain file is a file for the user: it keeps the line
// ends the message has. Folders and mailboxes take the transport's form.
Output open_output(const Target& target, bool with_header) {
  Output out;
  const char* text = settings.dosify ? "t" : target.plain_file && !with_header ? "b" : "";
  if (!target.replace) {
    out.path = target.path;
    out.stream = stream_open_mail(target.path, (std::string("a+") + text).c_str());
    return out;
  }
  std::string dir = target.path;
  std::size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "" : dir.substr(0, slash);
  out.stream = create_temp_in(dir.c_str(), out.path, (std::string("w+") + text).c_str());
  if (out.stream) stream_copy_mode(out.stream, target.path);
  return out;
}

// Whether the last bytes written end with an empty line as a stream in that
// mode reads them back: a line feed after a line end (in text mode a line end
// may be CR LF).
bool ends_with_empty_line(std::string_view tail, bool text) {
  if (tail.empty() || tail.back() != '\n') return false;
  tail.remove_suffix(1);
  if (text && !tail.empty() && tail.back() == '\r') tail.remove_suffix(1);
  return !tail.empty() && tail.back() == '\n';
}

// The bytes enough to tell ends_with_empty_line.
constexpr std::size_t kTail = 3;

// A message in a mailbox ends with an empty line, so that every other mail
// reader sees the separator after it; the copy of the last message of a
// mailbox may lack it. The output has been flushed (message_to_file does).
// 0, or 3 when the line could not be written.
int end_with_empty_line(Stream* s) {
  char tail[kTail];
  FilePos end = stream_tell(s);
  FilePos from = std::max<FilePos>(0, end - static_cast<FilePos>(kTail));
  std::size_t n = stream_read_raw_at(s, from, tail, static_cast<std::size_t>(end - from));
  if (ends_with_empty_line({tail, n}, stream_is_text(s))) return 0;
  return stream_puts(s, "\n") == 0 && stream_flush(s) == 0 ? 0 : 3;
}

struct Copied {
  std::vector<MboxEntry*> saved;
  MboxEntry* failed = nullptr;  // the message a write error stopped at
};

// Messages read and written together at most: their bytes and what is added
// to them.
constexpr std::size_t kGathered = 4 << 20;

// A message whose copy waits in the pieces: where it ends in them.
struct Waiting {
  MboxEntry* entry;
  FilePos end;  // bytes of the pieces up to the message's end
};

// Copies the tagged messages into the output in display order, untagging
// each one saved; a write error cuts the output back to where the failing
// message began. Runs of messages that lie one after the other in the
// working copy are read at once and written with other messages' copies in
// few system calls; a message too long for that, or one whose copy is more
// than its bytes with a line or an R added, is copied by message_to_file.
class TaggedCopy {
 public:
  TaggedCopy(Output& out, const Target& target, bool with_header)
      : out_(out), target_(target), level_(with_header ? 0 : 3), with_header_(with_header) {
    // The save's locks keep every other writer out of the target: its bytes
    // may be written at its end by position, and by the kernel's copy.
    stream_stop_appending(out_.stream);
    end_ = stream_size(out_.stream);
    Stream* in = mailbox.copyfile;
    gather_ = in != nullptr && stream_is_text(in) == stream_is_text(out_.stream);
    crlf_ = stream_is_text(out_.stream);
    if (gather_) bytes_.reset(new char[kGathered]);  // not cleared: only bytes read are used
  }

  Copied run() {
    std::vector<MboxEntry*> tagged;
    for (MboxEntry* e = mailbox.head; e != nullptr; e = e->next) {
      if (e->status & ST_TAGGED) tagged.push_back(e);
    }
    for (std::size_t i = 0; i < tagged.size() && !stopped_;) {
      std::size_t next = gather_ ? run_end(tagged, i) : i;
      if (next == i) {
        copy_alone(tagged[i]);
        ++i;
      } else {
        copy_run(std::span(tagged).subspan(i, next - i));
        i = next;
      }
    }
    write_waiting();
    return copied_;
  }

 private:
  // The end of the run from tagged[i]: the messages after it that follow it
  // in the working copy and fit in with it. i where it does not fit alone.
  static std::size_t run_end(const std::vector<MboxEntry*>& tagged, std::size_t i) {
    FilePos bytes = tagged[i]->size;
    if (bytes > static_cast<FilePos>(kGathered)) return i;
    std::size_t j = i + 1;
    for (; j < tagged.size(); ++j) {
      const MboxEntry* before = tagged[j - 1];
      if (tagged[j]->offset != before->offset + before->size) break;
      if (bytes + tagged[j]->size > static_cast<FilePos>(kGathered)) break;
      bytes += tagged[j]->size;
    }
    return j;
  }

  void copy_run(std::span<MboxEntry* const> run) {
    FilePos from = run.front()->offset;
    std::size_t n = static_cast<std::size_t>(run.back()->offset + run.back()->size - from);
    if (waiting_.empty()) {
      used_ = 0;
    } else if (used_ + n > kGathered) {
      if (!write_waiting()) return;
      used_ = 0;
    }
    char* at = bytes_.get() + used_;
    std::size_t got = stream_read_raw_at(mailbox.copyfile, from, at, n);
    used_ += got;
    for (MboxEntry* e : run) {
      if (stopped_) return;
      std::size_t offset = static_cast<std::size_t>(e->offset - from);
      std::size_t size = static_cast<std::size_t>(e->size);
      // A working copy read short leaves the rest to message_to_file.
      if (offset + size > got || !gather(e, {at + offset, size})) copy_alone(e);
    }
  }

  // Adds the message's copy to the pieces; false where it is to be copied by
  // message_to_file.
  bool gather(MboxEntry* e, std::string_view bytes) {
    SavedCopy copy;
    if (!plan_saved_copy(bytes, level_, crlf_, copy)) return false;
    std::string_view before = bytes.substr(copy.start, copy.at - copy.start);
    std::string_view after = bytes.substr(copy.at + copy.cut);
    // The empty line at the end is known from the copy's own last bytes.
    if (with_header_ && before.size() + copy.added.size() + after.size() < kTail) return false;
    add_piece(before);
    add_piece(copy.added);
    add_piece(after);
    if (with_header_ && !ends_with_empty_line(last_bytes(), crlf_))
      add_piece(crlf_ ? "\r\n" : "\n");
    waiting_.push_back({e, pieces_bytes_});
    return true;
  }

  void add_piece(std::string_view bytes) {
    if (bytes.empty()) return;
    pieces_bytes_ += static_cast<FilePos>(bytes.size());
    WritePiece* last = pieces_.empty() ? nullptr : &pieces_.back();
    if (last != nullptr && last->data + last->size == bytes.data())
      last->size += bytes.size();  // the next message of a run
    else
      pieces_.push_back({bytes.data(), bytes.size()});
  }

  // The last bytes of the pieces, at most kTail.
  std::string last_bytes() const {
    std::string tail;
    for (std::size_t k = pieces_.size(); k > 0 && tail.size() < kTail;) {
      const WritePiece& p = pieces_[--k];
      std::size_t take = std::min(kTail - tail.size(), p.size);
      tail.insert(0, p.data + p.size - take, take);
    }
    return tail;
  }

  // Writes the pieces: the messages written whole are saved; a write error
  // cuts the output back to the start of the message it met. False after a
  // failure.
  bool write_waiting() {
    if (waiting_.empty() || stopped_) return !stopped_;
    FilePos done = stream_write_pieces(out_.stream, pieces_);
    FilePos start = end_;
    std::size_t k = 0;
    for (; k < waiting_.size() && waiting_[k].end <= done; ++k) {
      set_status(waiting_[k].entry, ST_READ);
      untag_message(waiting_[k].entry);
      copied_.saved.push_back(waiting_[k].entry);
      end_ = start + waiting_[k].end;
    }
    if (k < waiting_.size()) {
      set_status(waiting_[k].entry, ST_READ);
      untag_message(waiting_[k].entry);
      fail(waiting_[k].entry);
    }
    pieces_.clear();
    waiting_.clear();
    pieces_bytes_ = 0;
    return !stopped_;
  }

  void copy_alone(MboxEntry* e) {
    if (!write_waiting()) return;
    int r = message_to_file(e, out_.stream, level_, 0);
    if (r == 0 && with_header_) r = end_with_empty_line(out_.stream);
    untag_message(e);
    if (r > 0) fail(e);
    if (r != 0) {
      stopped_ = true;
      return;
    }
    end_ = stream_tell(out_.stream);
    copied_.saved.push_back(e);
  }

  // Reports the write error that stopped the copy of e and cuts the output
  // back to where e began.
  void fail(MboxEntry* e) {
    report_write_error(target_.path, "saving message");
    stream_close(out_.stream);
    out_.stream = nullptr;
    cut_back(out_.path.c_str(), end_, target_.created || target_.replace);
    copied_.failed = e;
    stopped_ = true;
  }

  Output& out_;
  const Target& target_;
  int level_;
  bool with_header_;
  bool gather_ = false;  // the working copy and the output have the same line form
  bool crlf_ = false;    // that form is text mode
  bool stopped_ = false;
  FilePos end_ = 0;                // the output's end after the last message saved
  std::unique_ptr<char[]> bytes_;  // runs of messages as the working copy holds them
  std::size_t used_ = 0;
  std::vector<WritePiece> pieces_;  // in bytes_, or constant texts
  FilePos pieces_bytes_ = 0;
  std::vector<Waiting> waiting_;
  Copied copied_;
};

Copied copy_tagged(Output& out, const Target& target, bool with_header) {
  return TaggedCopy(out, target, with_header).run();
}

// Closes the output; a replacement takes the target's place only now. False
// when what was saved did not reach the target.
bool finish_output(Output& out, const Target& target, bool wrote) {
  if (out.stream != nullptr && stream_close(out.stream) != 0) {
    report_write_error(target.path, "saving message");
    if (target.replace) file_remove(out.path.c_str());
    return !target.replace;
  }
  if (!target.replace) return true;
  if (!wrote) {
    file_remove(out.path.c_str());
    return false;
  }
  if (file_rename(out.path.c_str(), target.path) != 0) {
    report_rename_error(out.path.c_str(), target.path);
    file_remove(out.path.c_str());
    return false;
  }
  return true;
}

void set_result(char* result, std::size_t size, const Target& target, const Copied& copied,
                bool reached) {
  const char* outcome = target.outcome;
  if (!reached || (copied.saved.empty() && copied.failed && target.created))
    outcome = target.replace ? " not replaced" : " not created";
  bounded_join(result, size, "statmsg", {target.path, outcome});
  if (copied.failed) {
    char note[48];
    std::snprintf(note, sizeof note, ", nothing saved of message %d", copied.failed->position);
    bounded_cat(result, size, "statmsg", note);
  }
}

}  // namespace

int save_messages(char* result, std::size_t size, bool with_header) {
  char field[kFieldMax + 1];
  propose_target(field, sizeof field);
  char prompt[81];
  bounded_join(prompt, sizeof prompt, "prompt",
               {"Add message ", with_header ? "with" : "without",
                " header to (=<name> saves to folder. F3 recall)"});
  Target target;
  for (;;) {
    if (input_box(5, 17, kFieldMax, console_state.attr_prompt, field, prompt, {}) == 0) {
      bounded_copy(result, size, "statmsg", "Aborted");
      return 0;
    }
    bounded_copy(console_state.savefile, SAVEFILE_SIZE, "keep_savefile", field);
    Decision decision = decide_target(field, target);
    if (decision == Decision::abort) {
      bounded_copy(result, size, "statmsg", "Aborted");
      return 0;
    }
    if (decision == Decision::go) break;
    bounded_copy(field, sizeof field, "savefile", console_state.savefile);
  }

  result[0] = '\0';
  // A delivery agent may write to the target too (the incoming mailbox
  // above all): its locks are held until the output is closed.
  if (!save_lock_take(target.path, "Save file")) return 0;
  Output out = open_output(target, with_header);
  if (out.stream == nullptr) {
    save_lock_release();
    bounded_join(result, size, "statmsg", {"Can't open ", target.path});
    return 0;
  }
  if (mailbox.tagcount == 0) {
    for_row(mailbox.cmsg, tag_message);  // a folded thread's row: all of it
    if (settings.autodel) move_after_mark();
  }
  Copied copied = copy_tagged(out, target, with_header);
  bool reached = finish_output(out, target, !copied.saved.empty());
  save_lock_release();
  if (!reached) copied.saved.clear();
  if (settings.autodel) {
    for (MboxEntry* e : copied.saved) set_status(e, ST_DELETED);
  }
  set_result(result, size, target, copied, reached);
  return static_cast<int>(copied.saved.size());
}

}  // namespace morva
