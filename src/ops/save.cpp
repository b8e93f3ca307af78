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
  bool replace = false;  // the file is written anew
  bool created = false;  // no file of that name existed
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

Output open_output(const Target& target) {
  Output out;
  const char* text = settings.dosify ? "t" : "";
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

// Whether the output ends with an empty line as the stream reads it back: a
// line feed after its last line end (in text mode a line end may be CR LF).
// end is the output's size, all of it flushed.
bool ends_with_empty_line(Stream* s, FilePos end) {
  char tail[3];
  FilePos from = std::max<FilePos>(0, end - static_cast<FilePos>(sizeof tail));
  std::string_view t(tail, stream_read_raw_at(s, from, tail, static_cast<std::size_t>(end - from)));
  if (t.empty() || t.back() != '\n') return false;
  t.remove_suffix(1);
  if (stream_is_text(s) && !t.empty() && t.back() == '\r') t.remove_suffix(1);
  return !t.empty() && t.back() == '\n';
}

// A message in a mailbox ends with an empty line, so that every other mail
// reader sees the separator after it; the copy of the last message of a
// mailbox may lack it. 0, or 3 when the line could not be written.
int end_with_empty_line(Stream* s) {
  if (ends_with_empty_line(s, stream_tell(s))) return 0;
  return stream_puts(s, "\n") == 0 && stream_flush(s) == 0 ? 0 : 3;
}

struct Copied {
  std::vector<MboxEntry*> saved;
  MboxEntry* failed = nullptr;  // the message a write error stopped at
};

// Copies every tagged message in display order, untagging each; a write
// error cuts the output back to where that message began.
Copied copy_tagged(Output& out, const Target& target, bool with_header) {
  Copied copied;
  FilePos end = stream_size(out.stream);
  for (MboxEntry* e = mailbox.head; e != nullptr; e = e->next) {
    if (!(e->status & ST_TAGGED)) continue;
    FilePos before = end;
    int r = message_to_file(e, out.stream, with_header ? 0 : 3, 0);
    if (r == 0 && with_header) r = end_with_empty_line(out.stream);
    end = stream_tell(out.stream);
    untag_message(e);
    if (r > 0) {
      report_write_error(target.path, "saving message");
      stream_close(out.stream);
      out.stream = nullptr;
      cut_back(out.path.c_str(), before, target.created || target.replace);
      copied.failed = e;
    }
    if (r != 0) break;
    copied.saved.push_back(e);
  }
  return copied;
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
  Output out = open_output(target);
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
