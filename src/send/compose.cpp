// The dialogs that start a message: new mail, a file to transmit (with its
// MIME menu), forwarding the tagged messages, and replies (blank or quoting,
// to the sender or to everyone).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "address/address.h"
#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "send/send.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

// Recipients, copies and a subject are collected by prompt, and each message goes to send_message,
// whose result becomes a short status text. New mail, transmission and forwarding share the To and
// Cc prompts of compose_message and part ways on its kind. A reply starts from the original's
// header instead: scan_header fills a ReplyFields, make_intro and drop_own_address work on it, and
// the user edits the outcome. The transmitted file's name travels in send_state.transmit_name,
// which must be set before the encoding is chosen.
constexpr std::size_t LIST_SIZE = 1024;
constexpr std::size_t SUBJECT_SIZE = 100;
constexpr std::size_t REPLY_TEXT_SIZE = 257;
// Source and target overlap, hence memmove; the one byte more carries the terminator along. A
// buffer of blanks alone becomes empty.
void drop_leading_blanks(char* buf) {
  const char* text = skip_set(buf, " \t");
  std::memmove(buf, text, std::strlen(text) + 1);
}

// A field at the cursor after a prompt; the text entered, leading blanks and
// tabs removed; false when nothing was entered or the field was cancelled.
bool ask_field(const char* prompt, char* buf, int maxlen) {
  con_puts("\r\n");
  con_puts(prompt);
  int n = edit_line(buf, maxlen);
  if (n <= 0) {
    // A cancelled field may still hold text, and callers such as the Cc prompt use the buffer
    // without looking at the return value.
    if (n < 0) buf[0] = '\0';
    return false;
  }
  drop_leading_blanks(buf);
  return true;
}

// The screen cleared for the text entry, with what the message is.
void show_message_title(const char* to, const char* subject) {
  if (!settings.dotmenu && settings.use_ed) return;
  clear_screen();
  put_chars_at_cursor("To: " + mail_field_utf8(to) + " Subject: " + mail_field_utf8(subject));
  con_puts("\r\n\r\n");
}

// Every result but 0 reads "Not sent"; the code itself is passed through to the caller. The status
// buffer must hold STATUS_SIZE bytes, as no size is passed in.
int finish(char* status, int result) {
  bounded_copy(status, STATUS_SIZE, "statmsg", result == 0 ? "Message done" : "Not sent");
  return result;
}

// ------------------------------------------------------------ transmission

enum class Choice { Send, OtherFile, Cancelled };

Choice choose_encoding(Stream* file, BodyEncoding& e) {
  e = BodyEncoding{};
  if (!settings.enablemime) return Choice::Send;
  char block[256];
  int kind = classify_file(file, block, sizeof block, false);
  stream_seek(file, 0);
  // UTF-8 text is text however many of its bytes lie beyond ASCII; control
  // bytes make a file binary, which goes out base64 and keeps every byte.
  TextTraits traits = text_traits(file);
  bool utf8_text = traits.utf8 && traits.beyond_ascii && !traits.controls;
  bool binary = !utf8_text && (kind == FK_BINARY || traits.controls);
  std::string kind_line = std::string("File is ") + file_kind_text(kind);
  char answer[2] = {binary ? '1' : kind == FK_ASCII || kind == FK_ASCII_CTRLZ ? '4' : '2', '\0'};
  TextLines lines = {kind_line.c_str(),
                     "",
                     " 1. Use MIME base64 encoding",
                     " 2. Use MIME quoted-printable encoding",
                     " 3. Use uuencode encoding (deprecated)",
                     " 4. Don't encode as a MIME message",
                     " 5. Select a different file",
                     "",
                     choice_prompt(5)};
  for (;;) {
    if (input_box(0, 0, 1, console_state.attr_prompt, answer, "Transmitting a File", lines) == 0)
      return Choice::Cancelled;
    switch (answer[0]) {
      case '1':
        e = {true,
             utf8_text ? CT_TEXT_LATIN1 : ctype_from_extension(send_state.transmit_name.c_str()),
             TE_BASE64};
        return Choice::Send;
      case '2':
        e = {true, binary ? CT_APP_OCTET : CT_TEXT_LATIN1, TE_QP};
        return Choice::Send;
      case '3':
        e = {true, CT_APP_OCTET, TE_UUENCODE};
        return Choice::Send;
      case '4':
        return Choice::Send;
      case '5':
        return Choice::OtherFile;
      default:
        break;
    }
  }
}

// Asks for the file and its encoding; the file, open at its start, or null
// with the result code in result.
Stream* choose_file(BodyEncoding& e, int& result) {
  for (;;) {
    send_state.transmit_name.clear();
    char name[65] = "";
    if (input_box(0, 0, 64, console_state.attr_prompt, name,
                  "Enter the filename containing the message", {}) == 0) {
      result = 2;
      return nullptr;
    }
    std::string path = expand_home(name);
    Stream* file = stream_open(path.c_str(), "rb");
    if (!file) {
      if (ask_yes_no("I can't find that file. Try another?")) continue;
      result = 3;
      return nullptr;
    }
    send_state.transmit_name = path;
    Choice c = choose_encoding(file, e);
    if (c == Choice::Send) return file;
    stream_close(file);
    if (c == Choice::Cancelled) {
      result = 4;
      return nullptr;
    }
  }
}

// ------------------------------------------------------------ forwarding

// Sends each tagged message on its own to the same recipients; false when the
// forwarding stopped early.
bool forward_tagged(const char* to, const char* cc, int& result) {
  for (MboxEntry* e = mailbox.head; e; e = e->next) {
    if (!(e->status & ST_TAGGED)) continue;
    untag_message(e);
    goto_abs(1, con_rows());
    con_clreol();
    con_puts("Subject: ");
    char subject[SUBJECT_SIZE];
    std::snprintf(subject, sizeof subject, "%.74s (fwd)", e->subject.c_str());
    if (edit_line(subject, static_cast<int>(SUBJECT_SIZE) - 1) <= 0 || subject[0] == '\0')
      bounded_copy(subject, sizeof subject, "subject", "(none)");
    char temp[TEMP_NAME_SIZE];
    Stream* file = open_temp(temp, "w+");
    if (!file) {
      report_cant_open(temp, "temp file");
      return false;
    }
    int copied = message_to_file(e, file, 0, COPY_DECODE | COPY_QUOTE | COPY_FORWARD);
    if (copied != 0) {
      if (copied > 0) report_write_error(temp, "copying message");
      stream_close(file);
      file_remove(temp);
      return false;
    }
    stream_seek(file, 0);
    show_message_title(to, subject);
    result = send_message(file, to, subject, cc, {}, KIND_FORWARD);
    goto_abs(1, con_rows() - 1);
    con_clreol();
    stream_close(file);
    file_remove(temp);
  }
  return true;
}

// ------------------------------------------------------------ replies

// The author's name in a From or Reply-To value: the text before an angle
// address, or the whole value.
void author_name(char* out, const char* value) {
  const char* angle = std::strchr(value, '<');
  // For "Sales Desk <...>" the bracket is at offset 11, and trimming the blank before it leaves
  // the 10 characters of the name. A value that starts with the bracket is taken whole. The output
  // must hold LIST_SIZE bytes.
  std::size_t n =
      angle && angle != value ? static_cast<std::size_t>(angle - value) : std::strlen(value);
  copy_n(out, value, std::min(n, LIST_SIZE - 1));
  *trim_end_set(out, " \t") = '\0';
}

struct ReplyFields {
  char to[LIST_SIZE] = "";
  char cc[LIST_SIZE] = "";
  char otherto[LIST_SIZE] = "";
  char realname[LIST_SIZE] = "";
  char msgid[REPLY_TEXT_SIZE] = "";
  char subject[REPLY_TEXT_SIZE] = "";
  char intro[REPLY_TEXT_SIZE] = "";
  std::string references;  // the References field, for the reply's own
};

// Reads the header of the message replied to. A hostile header overruns the
// line on every line it has: it is reported once for the message.
void scan_header(const MboxEntry& m, bool group, ReplyFields& f) {
  Stream* copy = mailbox.copyfile;
  if (!copy || stream_seek(copy, m.offset) != 0) return;
  FilePos end = m.offset + m.size;
  char line[LIST_SIZE + 1];
  OverrunLimit limit(header_overrun_reported(m.offset) ? 0 : 1);
  read_unfolded_line(nullptr, 0, nullptr, false);
  bool first = true;
  while (stream_tell(copy) <= end && read_unfolded_line(line, sizeof line, copy, true) == 1) {
    if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) break;
    int length = static_cast<int>(std::strlen(line));
    cut_line_end(line, length);
    int kind = header_kind(line);
    // A message without an empty line after its header ends at the next one.
    if (kind == HK_SEPARATOR && !first) break;
    first = false;
    const char* colon = std::strchr(line, ':');
    if (kind == HK_OTHER && starts_nocase(line, "References:"))
      f.references = skip_set(colon + 1, " \t");
    if (kind == HK_SEPARATOR || kind == HK_OTHER || !colon) continue;
    const char* value = skip_set(colon + 1, " \t");
    switch (kind) {
      case HK_REPLY_TO:
        bounded_copy(f.to, sizeof f.to, "to", value);
        if (!f.realname[0]) author_name(f.realname, value);
        break;
      case HK_FROM:
        if (!f.to[0]) bounded_copy(f.to, sizeof f.to, "to", value);
        author_name(f.realname, value);
        break;
      case HK_SUBJECT:
        if (starts_nocase(value, "Re: "))
          bounded_copy(f.subject, sizeof f.subject, "subject", value);
        else
          bounded_join(f.subject, sizeof f.subject, "subject", {"Re: ", value});
        break;
      case HK_CC:
        if (group) bounded_copy(f.cc, sizeof f.cc, "cc", value);
        break;
      case HK_TO:
        if (!group) break;
        if (f.otherto[0]) bounded_cat(f.otherto, sizeof f.otherto, "otherto", ", ");
        bounded_cat(f.otherto, sizeof f.otherto, "otherto", value);
        break;
      case HK_MESSAGE_ID:
        bounded_copy(f.msgid, sizeof f.msgid, "msgid", value);
        break;
      default:
        break;
    }
  }
  if (limit.overruns() > 0) first_header_overrun(m.offset);
}

void make_intro(ReplyFields& f) {
  bounded_join(f.intro, sizeof f.intro, "intro",
               {"In message ", f.msgid[0] ? f.msgid : "(no message ID)"});
  const char* name = f.realname[0] ? f.realname : f.to;
  // "In message " takes 11 characters, so with an ID of 40 a name of 12 still fits the 63, and one
  // of 13 moves to the next line.
  if (std::strlen(f.intro) + std::strlen(name) > 63)
    bounded_cat(f.intro, sizeof f.intro, "intro", "\n  ");
  bounded_cat_list(f.intro, sizeof f.intro, "intro", {" ", name, " writes:\n"});
}

// Cuts every element of list whose address is the user's own out of it.
void drop_own_address(char* list, const std::string& own) {
  std::string text = list;
  std::size_t pos = 0;
  AddressElement e;
  while (parse_address(text, pos, e)) {
    std::string_view a = address_of(text, e);
    if (equals_nocase(a, own)) {
      text.erase(e.start, e.next - e.start);
      // After the cut the next element begins where the removed one did, so parsing resumes there;
      // going on from e.next would skip text.
      pos = e.start;
    } else {
      pos = e.next;
    }
  }
  // Cutting the last element leaves the comma before it. If nothing but separators remains, the
  // search gives npos, npos + 1 is 0, and the whole text is erased.
  text.erase(text.find_last_not_of(", \t") + 1);
  copy_n(list, text.c_str(), LIST_SIZE - 1);
}

// Writes the quote file: the introduction and the quoted body. Null when it
// worked, else the reply's status text.
const char* write_quote_file(MboxEntry* m, const char* intro) {
  Stream* q = open_work_file(quote_file_path().c_str(), "wtp", "quote file");
  if (!q) return "Error opening tempfile";
  bool ok = stream_puts(q, intro) == 0;
  int copied = ok ? message_to_file(m, q, 3, COPY_DECODE | COPY_QUOTE) : 1;
  ok = stream_close(q) == 0 && copied == 0;
  if (ok) return nullptr;
  if (copied > 0) report_write_error(quote_file_path().c_str(), "copying message");
  file_remove(quote_file_path().c_str());
  return "Error writing tempfile";
}

}  // namespace

int compose_message(char* status, int kind) {
  std::vector<char> cc(LIST_SIZE, '\0');
  con_puts("\r\n");
  con_puts(kind == KIND_FORWARD ? "Forward to: " : "Mail To: ");
  status[0] = '\0';
  if (edit_line(status, STATUS_SIZE - 1) <= 0 || status[0] == '\0') {
    status[0] = '\0';
    return 0;
  }
  drop_leading_blanks(status);
  std::string to = status;
  ask_field("     Cc: ", cc.data(), LIST_SIZE - 1);
  if (kind == KIND_FORWARD) {
    con_puts("\r\n");
    int result = 5;
    if (!forward_tagged(to.c_str(), cc.data(), result)) result = 5;
    return finish(status, result);
  }
  char subject[SUBJECT_SIZE] = "";
  if (!ask_field("Subject: ", subject, SUBJECT_SIZE - 1))
    bounded_copy(subject, sizeof subject, "subject", "(none)");
  send_state.transmit_name.clear();
  if (kind == KIND_TRANSMIT) {
    BodyEncoding e;
    int result = 0;
    Stream* file = choose_file(e, result);
    if (!file) return finish(status, result);
    show_message_title(to.c_str(), subject);
    result = to.empty() ? 5 : send_message(file, to.c_str(), subject, cc.data(), e, KIND_TRANSMIT);
    stream_close(file);
    return finish(status, result);
  }
  show_message_title(to.c_str(), subject);
  int result = to.empty() ? 5 : send_message(nullptr, to.c_str(), subject, cc.data(), {}, KIND_NEW);
  return finish(status, result);
}

const char* reply_message(MboxEntry* m, bool group, bool quote) {
  if (!mailbox.copyfile || !m) return "No mail";
  std::unique_ptr<ReplyFields> f(new (std::nothrow) ReplyFields);
  if (!f) return "Not enough memory";
  scan_header(*m, group, *f);
  make_intro(*f);
  if (group) {
    if (f->otherto[0]) bounded_cat_list(f->to, sizeof f->to, "to", {", ", f->otherto});
    std::string own = settings.usraddr.value_or("") + "@" + settings.hostname;
    drop_own_address(f->to, own);
    drop_own_address(f->cc, own);
  }
  con_puts("\r\nReply To: ");
  if (edit_line(f->to, LIST_SIZE - 1) <= 0 || f->to[0] == '\0') return "Aborted";
  ask_field("     Cc: ", f->cc, LIST_SIZE - 1);
  con_puts("\r\nSubject: ");
  if (edit_line(f->subject, REPLY_TEXT_SIZE - 1) <= 0 || f->subject[0] == '\0')
    bounded_copy(f->subject, sizeof f->subject, "subject", "No Subject specified");
  show_message_title(f->to, f->subject);
  if (quote) {
    const char* failure = write_quote_file(m, f->intro);
    if (failure) return failure;
  }
  // So that the recipients' readers thread the reply under the message.
  if (f->msgid[0]) {
    send_state.in_reply_to = f->msgid;
    send_state.references = f->references.empty() ? f->msgid : f->references + " " + f->msgid;
  }
  int sent =
      send_message(nullptr, f->to, f->subject, f->cc, {}, quote ? KIND_QUOTING_REPLY : KIND_NEW);
  send_state.in_reply_to.clear();
  send_state.references.clear();
  if (sent == 0) return "Message done";
  if (quote) file_remove(quote_file_path().c_str());
  return "Not sent";
}

}  // namespace morva
