// Reading a message: the choice between the internal pager, the external pager
// and the multimedia program; the part menus of a multipart message while the
// pager walks it; decoding parts to files and starting viewers for them.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/made_text.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

// An absent setting and an empty one count the same, so a caller may dereference the setting once
// this has returned true.
bool is_set(const SettingText& text) { return text && !text->empty(); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Returns 0 with the trimmed file name in name, -1 when the line does not start with "begin ", 1
// to 3 for a wrong first, second or third mode digit, 4 when no blank follows the mode and 5 when
// no name does. "begin 644 my file.txt" gives "my file.txt"; "begin 844 a" gives 1.
int uu_begin_line(const char* line, char* name, std::size_t size) {
  if (std::strncmp(line, "begin ", 6) != 0) return -1;
  const char* mode = line + 6;
  // The checks run from left to right and return at the first character that does not fit, so a
  // short line stops at its terminating zero and nothing behind it is read.
  if (mode[0] < '1' || mode[0] > '7') return 1;
  if (mode[1] < '0' || mode[1] > '7') return 2;
  if (mode[2] < '0' || mode[2] > '7') return 3;
  if (!is_blank(mode[3])) return 4;
  const char* rest = skip_set(mode + 3, " \t");
  if (*skip_set(rest, "\r\n") == '\0') return 5;
  bounded_copy(name, size, "namebuf", rest);
  *trim_end_set(name, " \t\r\n") = '\0';
  return 0;
}

void proposed_file_name(const char* from, const char* fallback, char* out, std::size_t size) {
  // The longest name a file system here takes.
  constexpr std::size_t kNameMax = 255;
  std::string name;
  for (const char* c = after_last_of(from, ":\\/"); *c != '\0'; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u == 0x7F) continue;
    if (name.empty() && u == '-') continue;
    name += *c;
  }
  if (name == "." || name == ".." || name.find_first_not_of('.') == std::string::npos) name = "";
  // A leading dot would make a hidden file, such as ~/.profile or
  // ~/.forward, that the user never meant to write.
  for (std::size_t i = 0; i < name.size() && name[i] == '.'; ++i) name[i] = '_';
  if (name.empty()) name = fallback;
  name.resize(utf8_cut(name, std::min(kNameMax, size - 1)));
  copy_n(out, name.c_str(), size - 1);
}

bool output_name_confirmed(const char* name) {
  struct stat st;
  // lstat looks at the link itself, so a symbolic link is noticed even when its target is missing.
  // A failing lstat counts as no file of that name.
  if (::lstat(host_path(name).c_str(), &st) != 0) return true;
  if (S_ISLNK(st.st_mode)) {
    error_box(nullptr, {"Will not write through a symbolic link:", name});
    return false;
  }
  return ask_yes_no("File exists. Replace it?");
}

const char* default_output_name(int ctype, int encoding) {
  // The media type decides first, so a uuencoded GIF is proposed as OUTPUT.GIF; the encoding
  // matters for the types not listed.
  switch (ctype) {
    case CT_IMAGE_GIF:
      return "OUTPUT.GIF";
    case CT_IMAGE_JPEG:
      return "OUTPUT.JPG";
    case CT_VIDEO_MPEG:
      return "OUTPUT.MPG";
    case CT_AUDIO_AU:
      return "OUTPUT.AU";
    default:
      return encoding == TE_UUENCODE ? "OUTPUT.UUE" : "OUTPUT.ENC";
  }
}

namespace {

// What handle_mime_part learns from a part's header block.
struct PartHeader {
  int ctype = CT_NONE;
  bool has_ctype = false;
  int encoding = TE_NONE;
  std::string charset;  // of a text part, "" when it declares none
  std::string type;     // the media type in lower case
  bool named = false;   // a header carries a file name
  bool nested = false;  // a nested multipart was pushed
  int nested_type = CT_NONE;
  char type_text[82] = "";    // "  " and the media type, where recorded
  char headers[5][256] = {};  // the part's Content- lines, as a menu shows them
  int nhdrs = 0;
};

// The boundaries form a stack with the innermost open multipart at depth - 1; depth 0 means there
// is none.
bool innermost_is(int ctype) {
  const MimeBoundaries& b = mime_boundaries;
  return b.depth > 0 && b.entries[b.depth - 1].type == ctype;
}

// A header of the part ends: what its collected text (gash) says.
void close_header(PartHeader& part, int kind, const char* gash) {
  if (kind == HK_CONTENT_TYPE) {
    std::string_view value = header_value(gash, HK_CONTENT_TYPE);
    part.ctype = classify_content_type(value);
    part.has_ctype = true;
    part.charset = content_charset(value);
    part.type = media_type(value);
    if (innermost_is(CT_MULTI_ALT) || part.ctype == CT_MULTI_OTHER) {
      char type[71] = "";
      std::string v(value);
      if (std::sscanf(v.c_str(), "%70[^ \t\n;]", type) == 1)
        bounded_join(part.type_text, sizeof part.type_text, "type", {"  ", type});
    }
    if (boundary_push(gash, part.ctype) == 1) {
      part.nested = true;
      part.nested_type = part.ctype;
    }
  } else if (kind == HK_CONTENT_TE) {
    part.encoding = classify_encoding(header_value(gash, HK_CONTENT_TE));
  }
}

// "filename=" counts too, since it contains "name=". The second try accepts blanks before the
// equals sign, as in "name = x", but looks just at the first "name" of the line.
bool names_a_file(const char* line) {
  if (find_nocase(line, "name=") != nullptr) return true;
  const char* at = find_nocase(line, "name");
  return at != nullptr && wild_match(at + 4, "[ \t]*=*", false);
}

// Calls take(piece, length, starts) for each piece of a line read from `in`
// while before end, starts telling whether the piece begins a line, until
// take returns false. False when the pieces ran out first.
template <class Take>
bool for_each_piece(Stream* in, FilePos end, Take take) {
  char line[PAGER_PIECE_SIZE];
  bool line_start = true;
  while (stream_tell(in) < end) {
    int n = stream_gets(in, line, sizeof line);
    if (n < 0) break;
    bool starts = line_start;
    line_start = line_complete(line, n) == '\n';
    if (!take(line, n, starts)) return true;
  }
  return false;
}

void read_part_header(Stream* in, FilePos end, PartHeader& part) {
  char gash[256] = "";
  int kind = HK_OTHER;
  bool ended = for_each_piece(in, end, [&](char* line, int n, bool starts) {
    bool block_end = starts && (std::strcmp(line, "\n") == 0 || std::strcmp(line, "\r\n") == 0);
    cut_line_end(line, n);
    line[n] = '\0';
    bool continuation = !block_end && (!starts || is_blank(line[0]));
    if (!continuation) {
      close_header(part, kind, gash);
      if (block_end) return false;
      kind = header_kind(std::string_view(line, static_cast<std::size_t>(n)));
      gash[0] = '\0';
    }
    if (kind == HK_CONTENT_TYPE || kind == HK_CONTENT_TE)
      bounded_cat(gash, sizeof gash, "gash", line);
    bool named_kind =
        kind == HK_CONTENT_TYPE || kind == HK_CONTENT_DISPOSITION || kind == HK_CONTENT_DESCRIPTION;
    if (named_kind && !part.named) part.named = names_a_file(line);
    bool kept_kind =
        named_kind || kind == HK_CONTENT_TE || kind == HK_CONTENT_ID || kind == HK_CONTENT_OTHER;
    if (kept_kind && part.nhdrs < 5)
      bounded_copy(part.headers[part.nhdrs++], sizeof part.headers[0], "headers[nhdrs]", line);
    return true;
  });
  if (!ended) close_header(part, kind, gash);
}

// A one-character menu answer among '1' ... last; '\0' when the box reported
// none.
char menu_choice(int x, int y, const char* first, const char* title, const TextLines& lines,
                 char last) {
  // An answer outside the range brings the box up again, with the field set back to the proposal.
  for (;;) {
    char choice[2];
    copy_n(choice, first, 1);
    if (input_box(x, y, 1, console_state.attr_prompt, choice, title, lines) == 0) return '\0';
    if (choice[0] >= '1' && choice[0] <= last) return choice[0];
  }
}

PartResult nested_multipart_question(const PartHeader& part) {
  const char* type = part.type_text[0] ? part.type_text : "  multipart/? (unknown)";
  if (part.nested_type == CT_MULTI_MIXED) type = "  multipart/mixed";
  if (part.nested_type == CT_MULTI_ALT) type = "  multipart/alternative";
  if (part.nested_type == CT_MULTI_DIGEST) type = "  multipart/digest";
  char c = menu_choice(5, 10, "1", "MIME multipart message",
                       {"A new multipart section has been found, of type", type, "",
                        " 1. Process it as usual", " 2. Skip over it", "", choice_prompt(2)},
                       '2');
  // Forgetting the new boundary lets its inner ones pass unnoticed.
  if (c != '1') --mime_boundaries.depth;
  return PartResult::skip;
}

// The file name a kept header line gives ("name=" or "name" and "="), or an
// empty text.
std::string header_file_name(const char* line) {
  const char* at = find_nocase(line, "name=");
  if (at == nullptr) at = find_nocase(line, "name");
  if (at == nullptr) return "";
  char value[PAGER_PIECE_SIZE];
  if (get_param_value(value, sizeof value, at + 4, true) <= 0) return "";
  return value;
}

// After the begin line of a uuencoded part; false (after the box) when the
// part has none. A name on the begin line replaces name.
bool find_begin_line(Stream* in, FilePos end, char* name, std::size_t size) {
  bool found = for_each_piece(in, end, [&](char* line, int, bool starts) {
    char begin_name[PAGER_PIECE_SIZE];
    int result = starts ? uu_begin_line(line, begin_name, sizeof begin_name) : -1;
    if (result < 0) return true;
    if (result == 0) proposed_file_name(begin_name, name, name, size);
    return false;
  });
  if (!found)
    error_box("UUDECODE Error",
              {"Can't find uuencode \"begin\" line!", "Not a valid uuencoded attachment"});
  return found;
}

// The viewer for a decoded file (the setting for its type, the mailcap
// entry, miscview): PartResult::decoded when one ran or none applies,
// PartResult::as_text when the user abandoned its command line.
PartResult view_decoded(const PartHeader& part, const char* file, MboxEntry* msg) {
  const TypeViewer* v = part.encoding == TE_BASE64 ? type_viewer(part.ctype) : nullptr;
  if (v != nullptr)
    return run_viewer((*v->command)->c_str(), file, v->verb, v->noun) ? PartResult::decoded
                                                                      : PartResult::as_text;
  // A mailcap viewer gets a private copy: its command never sees a name
  // that came from the message.
  MadeFile copy;
  if (copy.ok() && stream_copy_file(file, copy.stream()) &&
      view_through_mailcap(part.type, copy.path(), msg))
    return PartResult::decoded;
  if (is_set(settings.miscview))
    return run_viewer(settings.miscview->c_str(), file, nullptr, nullptr) ? PartResult::decoded
                                                                          : PartResult::as_text;
  return PartResult::decoded;
}

PartResult decode_part(Stream* in, FilePos end, const PartHeader& part, MboxEntry* msg) {
  char name[81];
  copy_n(name, default_output_name(part.ctype, part.encoding), sizeof name - 1);
  for (int i = 0; i < part.nhdrs; ++i) {
    std::string value = header_file_name(part.headers[i]);
    if (value.empty()) continue;
    proposed_file_name(value.c_str(), name, name, sizeof name);
    break;
  }
  if (part.encoding == TE_UUENCODE && !find_begin_line(in, end, name, sizeof name))
    return PartResult::abandoned;
  char field[51];
  copy_n(field, name, sizeof field - 1);
  if (input_box(15, 17, 50, console_state.attr_prompt, field,
                "Enter Filename (including full path name if desired)", {}) == 0)
    return PartResult::as_text;
  std::string target = expand_home(field);
  if (!output_name_confirmed(target.c_str())) return PartResult::as_text;
  FilePos stopped = decode_section(in, end, part.encoding, target.c_str());
  if (stopped < 0) return PartResult::as_text;
  stream_seek(in, stopped);
  return view_decoded(part, target.c_str(), msg);
}

// An encoded text part, decoded into its own text and shown in the pager;
// the walk goes on after it.
PartResult show_decoded_text(Stream* in, FilePos end, const PartHeader& part, MboxEntry* msg,
                             KeyCode& key) {
  MadeFile made;
  if (!made.ok()) return PartResult::as_text;
  FilePos stopped =
      decode_text_part(in, end, part.encoding, part.charset, made.stream(), made.path().c_str());
  const MadeText* text = stopped < 0 ? nullptr : made.text(false, "");
  if (text == nullptr) return PartResult::as_text;
  stream_seek(in, stopped);
  int result = pager_show_made(msg, *text);
  if (result == 0) return PartResult::decoded;
  key = static_cast<KeyCode>(result);
  return PartResult::key;
}

}  // namespace

PartResult handle_mime_part(Stream* in, FilePos end, MboxEntry* msg, DisplayMode& mode,
                            KeyCode& key) {
  PartHeader part;
  read_part_header(in, end, part);
  if (part.nested) return nested_multipart_question(part);

  bool viewed = false;
  BoundaryEntry* inner =
      mime_boundaries.depth > 0 ? &mime_boundaries.entries[mime_boundaries.depth - 1] : nullptr;
  if (inner != nullptr && inner->type == CT_MULTI_ALT && inner->parts_seen > 1) {
    int count = inner->parts_seen;
    int precision = count < 10 ? 30 : count < 100 ? 29 : 27;
    const char* type = part.type_text[0] ? skip_set(part.type_text, " ") : "unknown";
    char prompt[96];
    std::snprintf(prompt, sizeof prompt, "Alternative %u (%.*s) next: ESC/ret/spc=ignore, v=view",
                  static_cast<unsigned>(count), precision, type);
    int answer = view_or_command(prompt);
    if (answer == 1) return PartResult::skip;
    if (answer != 0) {
      --inner->parts_seen;  // the same alternative is offered again later
      key = static_cast<KeyCode>(answer);
      return PartResult::key;
    }
    viewed = true;
  }

  int c = part.ctype;
  bool text_like = c == CT_TEXT_RICH || c == CT_TEXT_HTML || c == CT_TEXT_OTHER ||
                   c == CT_MSG_RFC822 || (!part.has_ctype && innermost_is(CT_MULTI_DIGEST));
  bool plain =
      !text_like && (c == CT_NONE || c == CT_TEXT_PLAIN || c == CT_TEXT_LATIN1 || c == CT_MSG_DSN);
  bool encoded = part.encoding == TE_BASE64 || part.encoding == TE_UUENCODE;
  mode = display_mode(c, part.encoding);
  if (plain && !part.named && !encoded) return PartResult::plain;

  if (mime_boundaries.depth > 0 && !viewed) {
    int answer = continue_or_command("Multipart message - more to come");
    if (answer != 0) {
      key = static_cast<KeyCode>(answer);
      return PartResult::key;
    }
  }

  TextLines lines;
  for (int i = 1; i < part.nhdrs; ++i) lines.push_back(part.headers[i]);
  for (const char* l :
       {"", " 1. See it as text", encoded ? " 2. Let me decode it" : " 2. Write it to a file",
        " 3. Skip this item", "", choice_prompt(3)})
    lines.push_back(l);
  const char* title = part.nhdrs > 0 ? part.headers[0] : "** No headers (i.e. text/plain) **";
  const char* proposed = (text_like || plain) && !part.named && !encoded ? "1" : "2";
  switch (menu_choice(3, 12, proposed, title, lines, '3')) {
    case '\0':
      return PartResult::abandoned;
    case '1':
      if ((text_like || plain) && (part.encoding == TE_BASE64 || part.encoding == TE_QP))
        return show_decoded_text(in, end, part, msg, key);
      return PartResult::as_text;
    case '3':
      return PartResult::skip;
    default:
      return decode_part(in, end, part, msg);
  }
}

namespace {

// The user's last look at a viewer's command line (cmdline, 256 bytes): in a
// field that holds all of it, so that no file name in it is ever cut (wider
// than the usual 50 for a long line); a line that no field on the screen can
// hold is run as it stands once the user says so. False when abandoned.
bool command_confirmed(char* cmdline, const char* prompt) {
  int length = static_cast<int>(std::strlen(cmdline));
  int width = std::max(50, length);
  int x = 15;
  if (x + width + 4 > con_columns()) x = 2;
  if (x + width + 4 <= con_columns())
    return input_box(x, 17, width, console_state.attr_prompt, cmdline, prompt,
                     {"Blank the field (press ESC twice) to abort", ""}) != 0;
  return ask_yes_no("The command line is too long to change here. Run it as it stands?");
}

}  // namespace

int run_viewer(const char* command_template, const char* file, const char* verb, const char* noun) {
  char cmdline[256];
  char promptline[128];
  bool has_file_place = std::strchr(command_template, '$') != nullptr;
  // The file name is put in quoted either way: it may come from the message.
  std::string expanded;
  std::string with_place = has_file_place ? command_template : std::string(command_template) + " $";
  expand_command_template(expanded, with_place, "", "", file);
  bounded_copy(cmdline, sizeof cmdline, "cmdline", expanded.c_str());
  if (has_file_place) {
    bounded_join(
        promptline, sizeof promptline, "promptline",
        {"Enter the command to use to ", verb ? verb : "view", " this ", noun ? noun : "file"});
  } else {
    bounded_join(promptline, sizeof promptline, "promptline",
                 {"Replace '", command_template, "' with an application name to use"});
  }
  if (!command_confirmed(cmdline, promptline)) return 0;
  run_with_screen(cmdline, true);
  if (!has_file_place && cmdline[0] != '*') press_to_continue("Finished");
  clear_screen();
  return 1;
}

void mime_header_texts(const MboxEntry* msg, Stream* in, char* type, std::size_t type_size,
                       char* encoding, std::size_t encoding_size) {
  struct Text {
    int code;
    std::uint8_t present;
    char* out;
    std::size_t size;
  };
  for (const Text& t : {Text{HK_CONTENT_TYPE, HD_CTYPE, type, type_size},
                        Text{HK_CONTENT_TE, HD_CTE, encoding, encoding_size}}) {
    // The flag in msg->headers says whether the message has the header at all: a missing one gives
    // "(none)", one that cannot be read an empty text.
    if (!(msg->headers & t.present)) {
      copy_n(t.out, "(none)", t.size - 1);
    } else if (read_header(t.code, in, msg->offset, t.out, static_cast<int>(t.size), true) != 0) {
      t.out[0] = '\0';
    }
  }
  for (char* c = type; *c != '\0'; ++c)
    if (*c == '\t') *c = ' ';
}

namespace {

// Copies the message into a new temporary file and runs the command template
// on it; the file is gone again afterwards, whatever happened.
void run_on_copy(MboxEntry* msg, const std::string& command, const char* mode, int weed_level) {
  char name[TEMP_NAME_SIZE];
  Stream* copy = open_temp(name, mode);
  if (copy == nullptr) return;
  // Running the command brings the program back to its start directory.
  std::string path = current_dir() + "/" + name;
  int copied = message_to_file(msg, copy, weed_level, COPY_DECODE);
  // A failing close after a good copy becomes 4, the value message_to_file gives for a failing
  // flush, since buffered data may fail to reach the disk as late as here.
  if (stream_close(copy) != 0 && copied == 0) copied = 4;
  // Results below 0 get no report, because message_to_file has already told the user about a
  // missing mail file or body.
  if (copied > 0) report_write_error(name, "copying message");
  std::string line;
  // A template that does not fit gives no command: nothing is run.
  if (copied == 0 && expand_command_template(line, command, "", "", name) == TEMPLATE_OK &&
      !line.empty())
    run_with_screen(line.c_str(), true);
  file_remove(path.c_str());
}

int internal_pager(MboxEntry* msg) {
  // The pager works in a window below its two title rows; the caller gets the full screen back
  // afterwards.
  int result = pager_show(msg);
  full_window();
  return result;
}

int read_normally(MboxEntry* msg) {
  if (settings.extpager == 0 || !is_set(settings.pager)) return internal_pager(msg);
  run_on_copy(msg, *settings.pager, "w+", settings.weedlevel);
  return 0;
}

// What the multimedia menu leads to.
enum class Shown { normally, done };

Shown multimedia_menu(MboxEntry* msg) {
  char type[256], encoding[256];
  mime_header_texts(msg, mailbox.copyfile, type, sizeof type, encoding, sizeof encoding);
  // The boundary stays on the stack for the internal pager, should the user pick it. A failure is
  // reported and the menu still comes up.
  if (boundary_push(type, msg->ctype) < 0)
    error_box("MIME error", {"Bad multipart Content-Type line", type});
  char type_line[80], encoding_line[80], command_line[80];
  std::snprintf(type_line, sizeof type_line, "  %.60s ", type);
  std::snprintf(encoding_line, sizeof encoding_line, "  %.60s - encoding.", encoding);
  bool multimedia = is_set(settings.multimedia);
  TextLines lines = {"This mail is probably a multimedia mail. Its Content-Type is",
                     type_line,
                     "and it is encoded using",
                     encoding_line,
                     "",
                     " 1. Show it using your regular pager",
                     " 2. Skip, don't show the mail"};
  if (multimedia) {
    std::snprintf(command_line, sizeof command_line, "    '%.40s' as multimedia command line.",
                  settings.multimedia->c_str());
    lines.push_back(" 3. Pipe it to a multimedia mail program; you have defined");
    lines.push_back(command_line);
  } else {
    lines.push_back("  You have not defined a multimedia mail program, so you won't");
    lines.push_back("  be able to benefit from the multimedia extensions.");
  }
  lines.push_back("");
  lines.push_back(choice_prompt(multimedia ? 3 : 2));
  for (;;) {
    char choice[2] = {settings.extpager == 0 ? '1' : multimedia ? '3' : '2', '\0'};
    if (input_box(3, 3, 1, console_state.attr_prompt, choice, "Multimedia", lines) == 0 ||
        choice[0] == '2')
      return Shown::done;
    if (choice[0] == '1') return Shown::normally;
    // Without a multimedia command "3" fits no branch, and the box is shown again.
    if (choice[0] == '3' && multimedia) {
      run_on_copy(msg, *settings.multimedia, "w+b", 0);
      if ((*settings.multimedia)[0] != '*') press_to_continue(nullptr);
      return Shown::done;
    }
  }
}

}  // namespace

int read_message(MboxEntry* msg) {
  mime_boundaries.depth = 0;
  if (shown_inline(msg)) return read_inline(msg);
  if (!settings.enablemime || !(msg->headers & HD_MIMEVER) || msg->ctype == CT_NONE)
    return read_normally(msg);
  int c = msg->ctype, e = msg->encoding;
  bool text = c == CT_TEXT_PLAIN || c == CT_TEXT_LATIN1 || c == CT_TEXT_RICH;
  if (text && (e == TE_7BIT || e == TE_8BIT || e == TE_NONE)) return read_normally(msg);
  if (text && e == TE_QP) {
    if (settings.extpager == 2) return read_normally(msg);
    if (settings.extpager == 0 ||
        ask_yes_no("MIME message (q-p).  The internal pager can read it for you. Use it?"))
      return internal_pager(msg);
  } else if (e == TE_BASE64 && settings.extpager != 2) {
    if (settings.extpager == 0 ||
        ask_yes_no("MIME message (BASE64).  The internal pager can decode it for you. Use it?"))
      return internal_pager(msg);
  }
  return multimedia_menu(msg) == Shown::normally ? read_normally(msg) : 0;
}

}  // namespace morva
