// Reading a MIME message with its text shown at once (the setting
// mimeinline): the text parts decoded into one made text, every other part
// as one line in it, and one list of the parts to save, view or pipe.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/made_text.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

// Nested multiparts deeper than this are listed as one part.
constexpr int kDepthMax = 8;

// One entity of the message: the message itself, a part, or the message of
// a message/rfc822 part.
struct Entity {
  std::string type;  // the media type in lower case, "" when none is given
  int ctype = CT_NONE;
  int encoding = TE_NONE;
  std::string content_type;  // the whole value
  std::string charset;
  std::string name;  // the file name it gives, "" none
  bool attachment = false;
  std::vector<std::string> shown_header;  // of a message: From, Date, To, Cc, Subject
  FilePos body = 0, end = 0;              // the body: from body up to end
  std::vector<Entity> children;
  int number = 0;  // in the part list; 0 for a multipart or a message
};

// The value of the parameter `name` in a header value, "" when it has none.
std::string param(const std::string& value, const char* name) {
  std::string key = std::string(name) + "=";
  for (const char* at = value.c_str(); (at = find_nocase(at, key.c_str())) != nullptr; ++at) {
    bool starts = at == value.c_str() || std::strchr("; \t", at[-1]) != nullptr;
    if (!starts) continue;
    char out[PAGER_PIECE_SIZE];
    if (get_param_value(out, sizeof out, at + key.size() - 1, true) <= 0) return "";
    std::string text = out;
    if (!text.empty() && text.back() == ';') text.pop_back();
    return text;
  }
  return "";
}

// The header block of an entity from `in` (standing at its first line) up to
// end: what it says of the entity, and where its body begins.
void read_entity_header(Stream* in, FilePos end, Entity& e, bool message) {
  std::string line;
  auto take = [&e, message](const std::string& whole) {
    int kind = header_kind(whole);
    std::string_view found = header_value(whole, kind);
    std::string name = whole.substr(0, static_cast<std::size_t>(found.data() - whole.data()));
    std::string value(found);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    if (kind == HK_CONTENT_TYPE) {
      e.content_type = value;
      e.type = media_type(value);
      e.ctype = classify_content_type(value);
      e.charset = content_charset(value);
      if (e.name.empty()) e.name = param(value, "name");
    } else if (kind == HK_CONTENT_TE) {
      e.encoding = classify_encoding(value);
    } else if (kind == HK_CONTENT_DISPOSITION) {
      e.attachment = starts_nocase(value, "attachment");
      std::string file = param(value, "filename");
      if (!file.empty()) e.name = file;
    } else if (message && (kind == HK_FROM || kind == HK_DATE || kind == HK_TO || kind == HK_CC ||
                           kind == HK_SUBJECT)) {
      decode_header_words(value);
      e.shown_header.push_back(name + value);
    }
  };
  char piece[PAGER_PIECE_SIZE];
  bool line_start = true;
  while (stream_tell(in) < end) {
    int n = stream_gets(in, piece, sizeof piece);
    if (n < 0) break;
    std::string_view text(piece, static_cast<std::size_t>(n));
    bool starts = line_start;
    line_start = text.back() == '\n';
    if (starts && (text == "\n" || text == "\r\n")) break;
    bool continuation = !starts || text[0] == ' ' || text[0] == '\t';
    if (!continuation && !line.empty()) {
      take(line);
      line.clear();
    }
    if (continuation && starts) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      line += ' ';
      text.remove_prefix(text.find_first_not_of(" \t") == std::string_view::npos
                             ? text.size()
                             : text.find_first_not_of(" \t"));
    }
    line += text;
  }
  if (!line.empty()) take(line);
  // Names from DOS and Windows senders come with their paths; control
  // characters are left out of the name shown.
  e.name = after_last_of(e.name.c_str(), ":\\/");
  std::erase_if(e.name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  e.body = stream_tell(in);
  e.end = end;
}

// Where each part of a multipart begins (after its boundary line), and where
// the last one ends; empty when the boundary never comes.
std::vector<FilePos> part_starts(Stream* in, const Entity& e, const std::string& boundary,
                                 FilePos& last_end) {
  std::vector<FilePos> starts;
  last_end = e.end;
  stream_seek(in, e.body);
  char piece[PAGER_PIECE_SIZE];
  bool line_start = true;
  for (FilePos pos = e.body; pos < e.end; pos = stream_tell(in)) {
    int n = stream_gets(in, piece, sizeof piece);
    if (n < 0) break;
    std::string_view text(piece, static_cast<std::size_t>(n));
    bool starts_line = line_start;
    line_start = text.back() == '\n';
    if (!starts_line || !text.starts_with("--")) continue;
    text.remove_prefix(2);
    while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.remove_suffix(1);
    if (!text.starts_with(boundary)) continue;
    text.remove_prefix(boundary.size());
    if (text == "--") {
      last_end = pos;
      break;
    }
    if (!text.empty()) continue;
    if (!starts.empty()) starts.push_back(pos);  // the end of the part before
    starts.push_back(stream_tell(in));
  }
  return starts;
}

void parse_entity(Stream* in, Entity& e, int depth, bool in_digest);

void parse_multipart(Stream* in, Entity& e, int depth) {
  std::string boundary = param(e.content_type, "boundary");
  if (boundary.empty() || depth >= kDepthMax) return;
  FilePos last_end;
  std::vector<FilePos> marks = part_starts(in, e, boundary, last_end);
  // marks: start, end, start, end, ..., start (the last part ends at last_end)
  for (std::size_t i = 0; i < marks.size(); i += 2) {
    FilePos part_end = i + 1 < marks.size() ? marks[i + 1] : last_end;
    Entity part;
    stream_seek(in, marks[i]);
    read_entity_header(in, part_end, part, false);
    parse_entity(in, part, depth + 1, e.ctype == CT_MULTI_DIGEST);
    e.children.push_back(std::move(part));
  }
}

void parse_entity(Stream* in, Entity& e, int depth, bool in_digest) {
  if (e.type.empty() && in_digest) {
    e.type = "message/rfc822";
    e.ctype = CT_MSG_RFC822;
  }
  bool encoded = e.encoding == TE_BASE64 || e.encoding == TE_QP || e.encoding == TE_UUENCODE;
  if (e.ctype >= CT_MULTI_MIXED && e.ctype <= CT_MULTI_OTHER && !encoded) {
    parse_multipart(in, e, depth);
  } else if (e.ctype == CT_MSG_RFC822 && !encoded && depth < kDepthMax) {
    Entity inner;
    stream_seek(in, e.body);
    read_entity_header(in, e.end, inner, true);
    parse_entity(in, inner, depth + 1, false);
    e.children.push_back(std::move(inner));
  }
}

void number_parts(Entity& e, std::vector<const Entity*>& parts) {
  if (e.children.empty()) {
    parts.push_back(&e);
    e.number = static_cast<int>(parts.size());
    return;
  }
  for (Entity& child : e.children) number_parts(child, parts);
}

bool is_plain_text(const Entity& e) {
  return e.ctype == CT_NONE || e.type == "text/plain" || e.ctype == CT_TEXT_LATIN1;
}

// The size of the part once decoded: base64 digits count three quarters.
FilePos decoded_size(Stream* in, const Entity& e) {
  if (e.encoding != TE_BASE64) return e.end - e.body;
  FilePos digits = 0;
  stream_seek(in, e.body);
  char piece[4096];
  for (FilePos pos = e.body; pos < e.end;) {
    std::size_t want = static_cast<std::size_t>(std::min<FilePos>(e.end - pos, sizeof piece));
    std::size_t n = stream_read(in, piece, want);
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) {
      char c = piece[i];
      digits += ascii_is_alnum(c) || c == '+' || c == '/';
    }
    pos += static_cast<FilePos>(n);
  }
  return digits * 3 / 4;
}

// "[2] application/pdf report.pdf 118 KB"
std::string part_line(Stream* in, const Entity& e) {
  std::string line =
      "[" + std::to_string(e.number) + "] " + (e.type.empty() ? "text/plain" : e.type);
  if (!e.name.empty()) line += " " + e.name;
  FilePos kb = (decoded_size(in, e) + 1023) / 1024;
  return line + " " + std::to_string(kb) + " KB";
}

// Writes the made text of the message: its text parts, the lines of the
// others.
class InlineWriter {
 public:
  InlineWriter(Stream* in, Stream* out, const std::string& out_name)
      : in_(in), out_(out), out_name_(out_name) {}

  bool write(const Entity& e) {
    if (e.ctype == CT_MULTI_ALT && !e.children.empty()) return write(chosen_alternative(e));
    if (e.ctype == CT_MSG_RFC822 && !e.children.empty()) {
      const Entity& inner = e.children.front();
      put("\n");
      for (const std::string& line : inner.shown_header) put(line + "\n");
      put("\n");
      return write(inner);
    }
    if (!e.children.empty()) {
      for (const Entity& child : e.children)
        if (!write(child)) return false;
      return true;
    }
    if (!e.attachment && is_plain_text(e)) return write_text(e);
    if (!e.attachment && e.ctype == CT_TEXT_HTML && write_html(e)) return true;
    put(part_line(in_, e) + "\n");
    return ok_;
  }

  // The entity's body as text in UTF-8.
  bool write_text(const Entity& e) {
    stream_seek(in_, e.body);
    if (decode_text_part(in_, e.end, e.encoding, e.charset, out_, out_name_.c_str()) < 0)
      return false;
    end_line();
    return ok_;
  }

 private:
  static const Entity& chosen_alternative(const Entity& e) {
    for (const char* wanted : {"text/plain", "text/html"}) {
      for (const Entity& child : e.children)
        if (child.type == wanted || (child.type.empty() && std::strcmp(wanted, "text/plain") == 0))
          return child;
    }
    return e.children.front();
  }

  void put(const std::string& text) {
    if (ok_ && stream_write(out_, text.data(), text.size()) != 0) ok_ = false;
  }

  // The text ends with a line end, so that what follows starts a line.
  void end_line() {
    FilePos at = stream_tell(out_);
    char last = '\n';
    if (at > 0 && stream_flush(out_) == 0) stream_read_raw_at(out_, at - 1, &last, 1);
    stream_seek(out_, at);
    if (last != '\n') put("\n");
  }

  // The HTML part's text through a converter; false when there is none.
  bool write_html(const Entity& e) {
    MadeFile html;
    if (!html.ok()) return false;
    stream_seek(in_, e.body);
    if (decode_text_part(in_, e.end, e.encoding, e.charset, html.stream(), html.path().c_str()) < 0)
      return false;
    MadeFile text;
    if (!text.ok() || !html_to_text(html.path(), text.path())) return false;
    FilePos size = file_size(text.path().c_str());
    if (size > 0 && stream_copy_range(text.stream(), 0, size, out_) != 0) ok_ = false;
    end_line();
    return true;
  }

  Stream* in_;
  Stream* out_;
  const std::string& out_name_;
  bool ok_ = true;
};

// ------------------------------------------------------------ the part list

// The part decoded into a private file for a viewer or a command.
bool decode_into(Stream* in, const Entity& e, MadeFile& file) {
  if (!file.ok()) return false;
  stream_seek(in, e.body);
  return decode_section_to(in, e.end, e.encoding, file.stream(), file.path().c_str()) >= 0;
}

// The part decoded into a file the user names; what became of it, for the
// list to say ("" when nothing was written).
std::string save_part(Stream* in, const Entity& e) {
  char field[51];
  proposed_file_name(e.name.c_str(), default_output_name(e.ctype, e.encoding), field, sizeof field);
  if (input_box(15, 17, 50, console_state.attr_prompt, field,
                "Enter Filename (including full path name if desired)", {}) == 0 ||
      !output_name_confirmed(field))
    return "";
  stream_seek(in, e.body);
  if (decode_section(in, e.end, e.encoding, field) < 0) return "";
  return std::string("Saved to ") + field;
}

void view_part(Stream* in, const Entity& e, MboxEntry* msg) {
  MadeFile file;
  // A text goes to its viewer in UTF-8, as %{charset} tells it.
  bool text = e.type.starts_with("text/");
  stream_seek(in, e.body);
  if (!file.ok() ||
      (text ? decode_text_part(in, e.end, e.encoding, e.charset, file.stream(), file.path().c_str())
            : decode_section_to(in, e.end, e.encoding, file.stream(), file.path().c_str())) < 0)
    return;
  view_file(e.type, e.ctype, e.encoding, file.path(), msg);
}

void pipe_part(Stream* in, const Entity& e) {
  char command[51] = "";
  if (input_box(15, 17, 50, console_state.attr_prompt, command,
                "Enter the command to pipe the part to", {}) == 0)
    return;
  MadeFile file;
  if (!decode_into(in, e, file)) return;
  std::string line = std::string(command) + " <" + quoted_word(file.path());
  run_with_screen(line.c_str(), true);
  press_to_continue("Finished");
}

// The list of the message's parts, until the user leaves it.
void part_list(Stream* in, const std::vector<const Entity*>& parts, MboxEntry* msg,
               const std::function<void()>& redraw_page) {
  std::vector<std::string> texts;
  for (const Entity* e : parts) {
    std::string line = part_line(in, *e);
    line.resize(cut_to_columns(line, 66));
    texts.push_back(line);
  }
  constexpr std::size_t kShown = 14;
  std::string done;  // what the last action did
  for (;;) {
    TextLines lines;
    for (std::size_t i = 0; i < texts.size() && i < kShown; ++i) lines.push_back(texts[i].c_str());
    if (texts.size() > kShown) lines.push_back("...");
    lines.push_back("");
    if (!done.empty()) lines.push_back(done.c_str());
    lines.push_back("The number of a part (Enter alone to leave)");
    char field[4] = "";
    if (input_box(3, 3, 3, console_state.attr_prompt, field, "Parts of the message", lines) == 0)
      return;
    int n = std::atoi(field);
    if (n < 1 || n > static_cast<int>(parts.size())) continue;
    const Entity& e = *parts[static_cast<std::size_t>(n - 1)];
    char choice[2] = "1";
    if (input_box(5, 12, 1, console_state.attr_prompt, choice,
                  texts[static_cast<std::size_t>(n - 1)].c_str(),
                  {" 1. Save it to a file", " 2. View it", " 3. Pipe it to a command", "",
                   choice_prompt(3)}) == 0)
      continue;
    done.clear();
    if (choice[0] == '1') done = save_part(in, e);
    if (choice[0] == '2') view_part(in, e, msg);
    if (choice[0] == '3') pipe_part(in, e);
    if (choice[0] == '2' || choice[0] == '3') redraw_page();
  }
}

// The message's own header block, as its lines read (bare line feeds), for
// the pager to weed as the message's.
bool copy_header(Stream* in, FilePos from, FilePos to, Stream* out) {
  stream_seek(in, from);
  char piece[PAGER_PIECE_SIZE];
  while (stream_tell(in) < to) {
    int n = stream_gets(in, piece, sizeof piece);
    if (n < 0) break;
    if (stream_write(out, piece, static_cast<std::size_t>(n)) != 0) return false;
  }
  return true;
}

}  // namespace

bool shown_inline(const MboxEntry* msg) {
  if (!settings.enablemime || !settings.mimeinline || !(msg->headers & HD_MIMEVER) ||
      msg->ctype == CT_NONE)
    return false;
  bool plain = msg->ctype == CT_TEXT_PLAIN || msg->ctype == CT_TEXT_LATIN1;
  bool as_it_is = msg->encoding == TE_NONE || msg->encoding == TE_7BIT || msg->encoding == TE_8BIT;
  return !(plain && as_it_is);
}

namespace {

// The message as entities, read from the working copy in.
Entity message_entity(Stream* in, const MboxEntry* msg) {
  Entity top;
  stream_seek(in, msg->offset);
  read_entity_header(in, msg->offset + msg->size, top, false);
  parse_entity(in, top, 0, false);
  return top;
}

}  // namespace

int write_body_text(const MboxEntry* msg, Stream* out, const std::string& out_name) {
  Stream* in = mailbox.copyfile;
  Entity top = message_entity(in, msg);
  InlineWriter writer(in, out, out_name);
  if (top.ctype >= CT_MULTI_MIXED && top.ctype <= CT_MULTI_OTHER && !top.children.empty()) {
    std::vector<const Entity*> parts;
    number_parts(top, parts);
    return writer.write(top) ? 1 : -1;
  }
  DisplayMode mode = display_mode(top.ctype, top.encoding);
  bool encoded = mode == DisplayMode::qp_text || mode == DisplayMode::base64_text;
  bool text = top.type.empty() || top.type.starts_with("text/");
  if (!encoded && !(text && !charset_passes_as_it_is(top.charset))) return 0;
  return writer.write_text(top) ? 1 : -1;
}

int read_inline(MboxEntry* msg) {
  Stream* in = mailbox.copyfile;
  if (in == nullptr) {
    put_in_colour(console_state.attr_highlight, "No mail");
    return 0;
  }
  Entity top = message_entity(in, msg);
  std::vector<const Entity*> parts;
  number_parts(top, parts);

  MadeFile made;
  if (!made.ok()) return 0;
  if (!copy_header(in, msg->offset, top.body, made.stream())) {
    report_write_error(made.path().c_str(), "making the text to show");
    return 0;
  }
  InlineWriter writer(in, made.stream(), made.path());
  if (!writer.write(top)) return 0;
  const MadeText* shown = made.text(true, "");
  if (shown == nullptr) return 0;
  MadeText text = *shown;
  text.open_list = [in, &parts, msg](const std::function<void()>& redraw_page) {
    part_list(in, parts, msg, redraw_page);
  };
  int result = show_made_text(msg, text);
  mime_boundaries.depth = 0;
  return result;
}

}  // namespace morva
