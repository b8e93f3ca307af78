// Entry of the message text: the body from a file, the quote file, standard
// input, the user's typing or an editor; the send/edit/abandon menu; the
// signature, appended once per message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "editor/editor.h"
#include "mailbox/mailbox.h"
#include "platform/system.h"
#include "send/send.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/viewer.h"

namespace morva {

SendState send_state;

void reset_send_state() { send_state = SendState{}; }

int copy_text(Stream* from, Stream* to) {
  constexpr int kLineSize = 1024;
  char line[kLineSize];
  bool fold_crlf = !stream_is_text(from) && stream_is_text(to);
  bool ended = true;
  int n;
  while ((n = stream_gets(from, line, kLineSize)) > 0) {
    ended = line[n - 1] == '\n';
    if (fold_crlf && ended && n >= 2 && line[n - 2] == '\r') {
      line[n - 2] = '\n';
      --n;
    }
    if (stream_write(to, line, static_cast<std::size_t>(n)) != 0) return 1;
  }
  if (!ended && stream_write(to, "\n", 1) != 0) return 1;
  return stream_flush(to) == 0 ? 0 : 2;
}

int add_signature(Stream* file) {
  if (!file) {
    send_state.signature_added = false;
    return 0;
  }
  if (send_state.signature_added || settings.config_dir.empty()) return 0;
  std::string path = settings.config_dir + "/" + settings.user.value_or("") + ".sig";
  Stream* sig = stream_open(path.c_str(), "rt");
  if (!sig) return 0;
  int rc = 0;
  if (!settings.nosigdashes && stream_puts(file, "\n-- \n") != 0) rc = 1;
  if (rc == 0) rc = copy_text(sig, file);
  if (rc == 0 && stream_flush(file) != 0) rc = 2;
  stream_close(sig);
  send_state.signature_added = true;
  return rc;
}

Stream* edit_message(Stream* file, const char* to, const char* subject, const BodyEncoding& how,
                     bool edited) {
  int signature = add_signature(file);
  // The first edit shows the header lines above the body; an empty body gets a
  // line of its own, so that what the user types there goes below the empty
  // line that ends the header lines instead of onto it.
  bool body_line_failed = !edited && stream_tell(file) == 0 && stream_puts(file, "\n") != 0;
  bool close_failed = stream_close(file) != 0;
  if (signature != 0 || body_line_failed || close_failed) {
    report_write_error(settings.mailtext_path.c_str(),
                       body_line_failed ? "writing body line" : "adding signature");
    return nullptr;
  }
  // The first edit shows the header lines too: they become the head of the file.
  if (!edited && assemble_message(ASSEMBLE_BODY, {false, how.ctype, how.encoding}) == 0)
    return nullptr;
  Stream* again = invoke_editor(nullptr, to, subject, true, true);
  if (!again) report_cant_open(settings.mailtext_path.c_str(), "mailtext file after edit");
  return again;
}

namespace {

// What became of the text entry.
enum class Entry { Done, Abandoned, Failed };

// One text entry: the message file and whether the user has edited it.
struct Composition {
  Stream* file;
  const char* to;
  const char* subject;
  BodyEncoding how;
  bool edited = false;
};

void put_highlight(const char* text) { put_in_attr(console_state.attr_highlight, text); }
void put_error(const char* text) { put_in_attr(console_state.attr_message, text); }

void report_mailtext_write(const char* label) {
  report_write_error(settings.mailtext_path.c_str(), label);
}

bool edit(Composition& c) {
  c.file = edit_message(c.file, c.to, c.subject, c.how, c.edited);
  if (!c.file) return false;
  c.edited = true;
  return true;
}

// ------------------------------------------------------- inline entry

// A text with every "%c" replaced by the escape character.
std::string with_escape(const char* text) {
  std::string out = text;
  for (std::size_t at = out.find("%c"); at != std::string::npos; at = out.find("%c", at + 1))
    out.replace(at, 2, 1, settings.escape);
  return out;
}

void show_help() {
  static const char* const lines[] = {
      "%ce      - Invoke Editor\r\n",       "%cp      - Display message buffer\r\n",
      "%cq      - Abort this message\r\n",  "%cr file - Read file into buffer\r\n",
      "%cm msg  - message into buffer\r\n", "%c%c      - Enter a %c into message\r\n",
  };
  for (const char* line : lines) put_highlight(with_escape(line).c_str());
}

// The message file so far, on the screen.
void show_message_file(Stream* file) {
  con_puts("\r");
  stream_flush(file);
  FilePos end = stream_tell(file);
  stream_seek(file, 0);
  char line[1024];
  int n;
  while ((n = stream_gets(file, line, sizeof line)) > 0) {
    con_write(line, static_cast<std::size_t>(n));
    if (line[n - 1] == '\n') con_puts("\r");
  }
  stream_seek(file, end);
}

// A file's lines into the message, each cut at its first Ctrl-Z.
void read_file_into(Stream* file, const char* name) {
  if (!*name) {
    put_error("No file name specified\r\n");
    return;
  }
  if (std::strpbrk(name, "?*")) {
    std::vector<std::string> found = dir_search(name);
    char text[300];
    std::snprintf(text, sizeof text, found.empty() ? "No files %s found\r\n" : "Matching %s:\r\n",
                  name);
    con_puts(text);
    for (const std::string& f : found) {
      std::snprintf(text, sizeof text, "%-16s", f.c_str());
      put_highlight(text);
    }
    return;
  }
  Stream* in = stream_open(name, "rb");
  if (!in) {
    put_error("No such file\r\n");
    return;
  }
  con_printf("Reading file %s\r\n", name);
  // Whole lines, however long: a line is never broken where a read ends.
  std::string line;
  int c = 0;
  while (c != EOF && !stream_error(file)) {
    line.clear();
    while ((c = stream_getc(in)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t ctrlz = line.find('\x1a');
    if (ctrlz != std::string::npos) line.erase(ctrlz);
    line += '\n';
    stream_write(file, line.data(), line.size());
  }
  stream_close(in);
}

// The message that ".m number" names: the one at that index position, or the
// one after the highlighted message when no number is given; null when none.
MboxEntry* message_to_insert(const char* number) {
  if (!mailbox.copyfile) return nullptr;
  long position = std::strtol(number, nullptr, 10);
  if (position == 0) return mailbox.cmsg ? mailbox.cmsg->next : nullptr;
  if (position < 0 || position > mailbox.msgcount) return nullptr;
  return mbox_at(static_cast<int>(position));
}

// A message's body, as it stands in the mailbox, into the message file.
void insert_message(Stream* file, const char* number) {
  MboxEntry* e = message_to_insert(number);
  if (!e) {
    put_error("No such message\r\n");
    return;
  }
  char text[40];
  std::snprintf(text, sizeof text, "Inserting message %d\r\n", e->position);
  put_error(text);
  if (message_to_file(e, file, 3, 0) > 0) report_mailtext_write("copying message");
}

// An escape command; Entry::Done goes on with the entry.
Entry escape_command(Composition& c, const char* line) {
  const char* argument = skip_set(line + 2, " \t");
  switch (line[1]) {
    case '?':
      show_help();
      break;
    case 'e':
      if (!edit(c)) return Entry::Failed;
      break;
    case 'p':
      show_message_file(c.file);
      break;
    case 'q':
      stream_close(c.file);
      c.file = nullptr;
      return Entry::Abandoned;
    case 'r':
      read_file_into(c.file, argument);
      break;
    case 'm':
      insert_message(c.file, argument);
      break;
    default:
      put_highlight(with_escape("Unknown %c escape. %c? for help\r\n").c_str());
      break;
  }
  con_puts("\r\n(continue)\r\n");
  return Entry::Done;
}

Entry inline_entry(Composition& c) {
  char esc = settings.escape;
  put_highlight(
      with_escape("\rType message text.  Enter a '%c' on a line by itself to end.\r\n").c_str());
  put_highlight(
      with_escape("Commands: %cp - redisplay msg, %ce - invoke editor, %c? - help\r\n\n").c_str());
  int width = std::min(con_columns(), 255);
  // A line fills the row's columns; a UTF-8 character takes up to four bytes.
  std::vector<char> line(4 * static_cast<std::size_t>(width) + 1);
  for (;;) {
    line[0] = '\0';
    int n = edit_line(line.data(), width, line.size());
    // A line that filled the row has put the cursor on the next one already.
    if (n < 0 || text_columns(std::string_view(line.data(), static_cast<std::size_t>(n))) < width)
      con_puts("\r\n");
    if (n < 0) continue;  // a cancelled line enters nothing
    if (line[0] == esc && line[1] == '\0') break;
    if (line[0] != esc) {
      stream_write(c.file, line.data(), static_cast<std::size_t>(n));
      stream_write(c.file, "\n", 1);
    } else if (line[1] == esc) {
      stream_write(c.file, line.data() + 1, static_cast<std::size_t>(n - 1));
      stream_write(c.file, "\n", 1);
    } else {
      Entry e = escape_command(c, line.data());
      if (e != Entry::Done) return e;
    }
    if (stream_error(c.file)) {
      // The text so far is still sent.
      report_mailtext_write("escaped char");
      return Entry::Done;
    }
  }
  put_highlight("EOF\r\n");
  return Entry::Done;
}

// ------------------------------------------------ send/edit/abandon menu

Entry send_edit_abandon(Composition& c) {
  for (;;) {
    goto_abs(1, con_rows() - 1);
    clear_to_end_of_screen();
    con_puts("Enter s to send, e to edit or a to abandon the message: ");
    KeyCode key = KC_NONE;
    for (;;) {
      key = poll_key();
      if (key == 's' || key == 'S' || key == 'e' || key == 'E' || key == 'a' || key == 'A') break;
      if (key != KC_NONE) beep();
    }
    if (key == 's' || key == 'S') return Entry::Done;
    if (key == 'e' || key == 'E') {
      if (!edit(c)) return Entry::Failed;
      continue;
    }
    if (settings.confirmsendabort && !ask_yes_no("Really abort message?")) continue;
    stream_close(c.file);
    c.file = nullptr;
    return Entry::Abandoned;
  }
}

// ------------------------------------------------------------ the body

// Copies the body source (a file sent as it is, a forwarded message) into the
// message file as text. False after reporting.
bool copy_body_source(Stream* body, Stream* file) {
  if (copy_text(body, file) == 0) return true;
  report_mailtext_write("copying to mailbody");
  return false;
}

bool include_quote_file(Stream* file) {
  Stream* quote = open_work_file(quote_file_path().c_str(), "rtp", "quote file");
  if (!quote) return false;
  bool ok = copy_text(quote, file) == 0;
  if (!ok) report_mailtext_write("including original message");
  stream_close(quote);
  file_remove(quote_file_path().c_str());
  return ok;
}

bool copy_standard_input(Stream* file) {
  Stream* in = stream_open("/dev/stdin", "rt");
  bool ok = in && copy_text(in, file) == 0;
  if (in) stream_close(in);
  if (!ok) report_mailtext_write("copying message");
  return ok;
}

// Reads the header part of the message file (from the start up to the empty
// line) and says whether it names a MIME version: the user wrote the MIME
// fields himself. The file then stands at the body.
bool read_header_part(Stream* file) {
  char line[1024];
  bool at_start = true, mime = false;
  int n;
  while ((n = stream_gets(file, line, sizeof line)) > 0) {
    if (at_start && (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n'))) break;
    if (at_start &&
        header_kind(std::string_view(line, static_cast<std::size_t>(n))) == HK_MIME_VERSION)
      mime = true;
    at_start = line[n - 1] == '\n';
  }
  return mime;
}

// The line an empty body was given for the first edit, left empty there, is
// dropped: the message goes out as it would have without the edit. The file
// stands at the body before and after.
void drop_unused_body_line(Stream* file) {
  FilePos body = stream_tell(file);
  char rest[4];
  bool unused =
      stream_gets(file, rest, sizeof rest) == 1 && rest[0] == '\n' && stream_getc(file) == EOF;
  if (unused) stream_truncate(file, body);  // failing, the empty line just goes out
  stream_seek(file, body);
}

// Typed text goes out quoted-printable when it holds non-text bytes, or, as
// the setting enclong says, over-long lines.
bool needs_quoted_printable(Stream* file) {
  char buf[256];
  int kind = classify_file(file, buf, sizeof buf, true);
  if (kind == FK_ASCII_LONG || kind == FK_ASCII_CTRLZ_LONG) {
    if (settings.enclong == 0) kind = FK_ASCII;
    if (settings.enclong == 2 &&
        !ask_yes_no("Message has over-long lines. Encode with quoted-printable?"))
      kind = FK_ASCII;
  }
  return kind != FK_ASCII && kind != FK_ASCII_CTRLZ;
}

}  // namespace

int enter_message_text(Stream* body, const char* to, const char* subject, const BodyEncoding& how,
                       int kind) {
  Composition c{nullptr, to, subject, how};
  c.file = open_work_file(settings.mailtext_path.c_str(), "w+tp", "mailtext file");
  if (!c.file) return -2;
  bool interactive = console_state.interactive;
  auto fail = [&c] {
    if (c.file) stream_close(c.file);
    return -2;
  };
  if (body && how.encode && how.encoding != TE_NONE) {
    // A file to encode is read where it lies: a copy of it would only be read
    // back once.
    if (stream_close(c.file) != 0) {
      report_mailtext_write("closing file");
      return -2;
    }
    return assemble_transmission(body, how) == 0 ? -2 : 1;
  }
  if (body && !copy_body_source(body, c.file)) return fail();

  int mode = ASSEMBLE_BODY;
  if (!body || kind == KIND_FORWARD) {
    if (kind == KIND_QUOTING_REPLY && !include_quote_file(c.file)) return fail();
    if (interactive && settings.use_ed) {
      if (add_signature(c.file) != 0) {
        report_mailtext_write("adding signature");
        return fail();
      }
      // The editor sees the body alone; the header file stays beside it.
      c.file = invoke_editor(c.file, to, subject, true, true);
      if (!c.file) {
        report_cant_open(settings.mailtext_path.c_str(), "mailtext file after edit");
        return -2;
      }
    } else if (!interactive && !copy_standard_input(c.file)) {
      return fail();
    }
    if (interactive) {
      Entry e = settings.dotmenu ? inline_entry(c) : send_edit_abandon(c);
      if (e == Entry::Abandoned) return -1;
      if (e == Entry::Failed) return fail();
    }
    if (add_signature(c.file) != 0) {
      report_mailtext_write("adding signature");
      return fail();
    }
    stream_flush(c.file);
    stream_seek(c.file, 0);
    bool mime_given = c.edited && read_header_part(c.file);
    if (c.edited) drop_unused_body_line(c.file);
    if (settings.enablemime && !c.how.encode && needs_quoted_printable(c.file)) {
      send_state.transmit_name.clear();
      c.how = {true, CT_TEXT_LATIN1, TE_QP};
    }
    if (c.edited) mode = !mime_given && c.how.encode ? ASSEMBLE_EDITED : ASSEMBLE_COMPLETE;
  }
  Stream* file = c.file;
  c.file = nullptr;
  if (stream_close(file) != 0) {
    report_mailtext_write("closing file");
    return -2;
  }
  if (assemble_message(mode, c.how) == 0) return -2;
  return c.how.encode ? 1 : 0;
}

}  // namespace morva
