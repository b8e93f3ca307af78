// The internal pager: one message of the working copy on the full screen. It
// never changes the copy; it remembers where every line it has shown begins,
// so that going back re-reads lines by position instead of from the top.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/viewer.h"

namespace morva {

// row counts from the top of the screen, not of the window, which is why write_row adds the
// window's top. An empty charset stands for text that declares none.
void put_message_cells(int column, int row, std::string_view bytes, std::uint8_t attr,
                       std::string_view charset) {
  con_put_chars(column, row, con_columns(), utf8_chars(mail_text_utf8(bytes, charset)), attr);
}

// Counts the columns of text that may still be growing byte by byte: an unfinished UTF-8 character
// at its end is left out. For "a" and the lone byte C3, two bytes are needed and one is there, so
// the answer is 1. Text that is not valid UTF-8 counts one column for each byte.
int shown_columns(std::string_view text) {
  std::size_t whole = text.size();
  std::size_t lead = whole;
  while (lead > 0 && whole - lead < 3 &&
         (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
    --lead;
  if (lead > 0) {
    auto b = static_cast<unsigned char>(text[lead - 1]);
    std::size_t needs = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
    if (needs > whole - lead + 1) whole = lead - 1;
  }
  std::string_view complete = text.substr(0, whole);
  if (!valid_utf8(complete)) return static_cast<int>(text.size());
  return text_columns(complete);
}

namespace {

// Room the formatter has for a line and what it joins to it.
constexpr std::size_t LINE_BUFFER_SIZE = 2048;

bool equal_nocase(char a, char b) { return ascii_lower(a) == ascii_lower(b); }

// Whether all that is left at i is a line end, or a single blank before it.
bool only_line_end_left(const std::string& buf, std::size_t i) {
  std::string_view rest(buf.data() + i, buf.size() - i);
  if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  return rest.empty() || rest == "\n" || rest == "\r\n";
}

// Columns the character at buf[i] will take: a wide one that would cross the
// screen's edge goes to the next row whole.
int next_columns(const std::string& buf, std::size_t i) {
  std::size_t n;
  char32_t u = next_utf8(buf, i, n);
  return n > 1 ? char_columns(u) : 1;
}

bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// The search text (UTF-8, as typed) in a message line, letters in
// either case, beyond ASCII too.
bool contains_nocase(std::string_view line, std::string_view item, std::string_view charset) {
  if (item.empty()) return false;
  // With a byte above 7F on either side the line is converted to UTF-8 and both are case-folded.
  // Plain ASCII needs neither and takes the faster way below.
  if (!all_ascii(line) || !all_ascii(item))
    return fold_case(mail_text_utf8(line, charset)).find(fold_case(item)) != std::string::npos;
  if (line.size() < item.size()) return false;
  // The places of the first letter (in both cases) are found first.
  const char* end = line.data() + (line.size() - item.size()) + 1;
  char lower = ascii_lower(item[0]), upper = ascii_upper(item[0]);
  for (char first : {lower, upper}) {
    for (const char* p = line.data();
         (p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(end - p))));
         ++p) {
      if (equals_nocase(std::string_view(p, item.size()), item)) return true;
    }
    if (lower == upper) break;
  }
  return false;
}

// Reads the next piece of a line into buf from i on; false at end of file.
bool read_piece_into(std::string& buf, std::size_t i, Stream* in) {
  char piece[PAGER_PIECE_SIZE];
  int n = stream_gets(in, piece, sizeof piece);
  // Cuts off what stood from i on, such as the "=" and line feed of a soft break, so that the next
  // source line joins the text already walked.
  buf.resize(i);
  if (n < 0) return false;
  buf.append(piece, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// Turns the piece in buf into one screen line. linepos is where the piece begins, and the stream
// must stand right behind it. When the line is cut, the stream is set to where the next screen
// line starts; otherwise it stays behind what was read. Callers therefore take the next line's
// position from stream_tell, and buf is changed by decoding and joining.
FormattedLine pager_format_line(std::string& buf, Stream* in, FilePos linepos, const char* search,
                                std::string_view charset, bool qp, int width, int tab) {
  FormattedLine out;
  std::string& shown = out.text;
  // The last soft break before the cut: its source count and where the source
  // line after it begins. A continuation is found from it.
  int break_count = -1;
  FilePos break_next = 0;
  int consumed = 0;  // source characters walked, decoded pairs counting three
  int cut = -1;      // source count at which the screen line ends
  std::size_t i = 0;
  while (i < buf.size()) {
    // A chain of soft breaks could join lines without limit, so the walk stops near 2048 bytes:
    // with tabs of 8 at index 2032. The rest becomes the next screen line.
    if (i + 2 * static_cast<std::size_t>(tab) >= LINE_BUFFER_SIZE) {
      if (cut < 0) cut = consumed;
      break;
    }
    // The byte count is a cheap first test: text takes no more columns than bytes, so below width
    // - 1 bytes even a wide character fits. The walk goes on after the cut, so that a search can
    // find a match that runs over the edge.
    if (cut < 0 && static_cast<int>(shown.size()) + 1 >= width &&
        shown_columns(shown) + next_columns(buf, i) > width && !only_line_end_left(buf, i))
      cut = consumed;
    if (qp && buf[i] == '=' && i + 2 == buf.size() && buf[i + 1] == '\n') {
      // Breaks met after the cut are not noted, as the next screen line begins before them.
      if (cut < 0) {
        break_count = consumed;
        break_next = stream_tell(in);
      }
      if (!read_piece_into(buf, i, in)) break;
      continue;
    }
    if (qp && buf[i] == '=') {
      int byte = qp_pair_byte(buf.c_str() + i);
      if (byte >= 0) {
        // The decoded byte takes the place of its three characters and then goes through the same
        // tests as a plain one. With the step below, consumed grows by three, which keeps it in
        // line with the positions in the file.
        buf.replace(i, 3, 1, static_cast<char>(byte));
        consumed += 2;
      }
    }
    char c = buf[i++];
    ++consumed;
    if (c == '\b') {
      if (!shown.empty()) shown.pop_back();
    } else if (c == '\a') {
      out.bell = true;
    } else if (c == '\r' || c == '\n') {
      bool line_end = c == '\n' || (i + 1 == buf.size() && buf[i] == '\n');
      // A carriage return in the middle of a line ends the screen line, and the next one starts
      // right behind it. One that belongs to the line end makes no cut.
      if (!line_end && i < buf.size() && cut < 0) cut = consumed;
      break;
    } else if (c == '\t') {
      // Fills up to the next multiple of tab: at column 10 with tabs of 8, 8 - 2 = 6 blanks lead
      // to column 16.
      shown.append(static_cast<std::size_t>(tab - shown_columns(shown) % tab), ' ');
    } else {
      shown += c;
    }
  }
  if (search != nullptr && *search != '\0') {
    std::string_view text(shown), item(search);
    if (all_ascii(text) && all_ascii(item)) {
      auto at = std::search(text.begin(), text.end(), item.begin(), item.end(), equal_nocase);
      // The match has to begin within the width. One that begins further right belongs to the next
      // screen line and is found there.
      out.matched = at != text.end() && at - text.begin() < width;
    } else {
      out.matched = contains_nocase(text, item, charset);
    }
  }
  shown.erase(shown.find_last_not_of(" \t") + 1);
  if (shown_columns(shown) > width)
    shown.resize(valid_utf8(shown) ? cut_to_columns(shown, width)
                                   : static_cast<std::size_t>(width));
  if (cut >= 0) {
    // After a soft break the position counts from the source line behind it, since "=" and the
    // line feed are not in consumed. With linepos 1000, a break after 50 characters and a cut at
    // 80, the next source line begins at 1052 and the next screen line at 1052 + 30 = 1082.
    FilePos next = break_count >= 0 ? break_next + (cut - break_count) : linepos + cut;
    stream_seek(in, next);
  }
  return out;
}

namespace {

// Where the reading loop goes next.
enum class Next { prompt, leave, key };

class Pager {
 public:
  // The message's own lines, or (made not null) text made for it.
  Pager(MboxEntry* msg, const MadeText* made);
  int run();

 private:
  // Screen geometry: H rows and W columns; the page holds H-3 rows.
  int rows_ = 25, width_ = 80, page_ = 22;

  // The row map: the line shown on each window row (-1 empty, -2 prompt).
  void map_clear();
  // Notes the line on the cursor's row; it has to come before map_advance, which moves the row on.
  void map_put(int line) { rowmap_[static_cast<std::size_t>(crow_)] = line; }
  void map_advance();
  void map_scroll_up();
  void map_scroll_down();
  int last_shown() const;
  int top_line() const { return rowmap_[0]; }

  void restart();
  void draw_frame();
  void clear_window();
  Next read_lines();
  Next end_reached();
  bool record_line(FilePos pos);
  bool read_piece();
  bool show_line(const char* search, bool qp);
  void write_row(const FormattedLine& line);
  bool is_body_line(int n) const { return first_body_ >= 0 && n >= first_body_; }
  int percentage() const;
  void draw_prompt(const char* text);
  void show_prompt();
  KeyCode wait_key();
  int reposition();
  FilePos redraw();
  Next offer_uudecode();
  void draw_lines(int first, int last, int matched_line);
  bool quiet_search_possible() const;
  // Whether lines go through the MIME walk: made text has no parts.
  bool walking_parts() const {
    return made_ == nullptr && (walk_ == -2 || mime_boundaries.depth > 0);
  }
  // A uuencode begin line is offered as a file: not in quoted-printable
  // text, nor in a MIME message (its parts have their own menus).
  bool uudecode_possible() const {
    return !uu_declined_ && mode_ != DisplayMode::qp_text && mode_ != DisplayMode::qp_other &&
           !(msg_->status & ST_MIME);
  }
  bool plain_piece() const;
  std::string_view shown_charset() const {  // header lines follow the rule for undeclared text
    return in_header_ ? std::string_view() : std::string_view(body_charset_);
  }
  Next quiet_search();
  enum class MimeStep { show, skip, leave, key };
  MimeStep mime_walk(FilePos linepos);
  MimeStep part_result(PartResult result, DisplayMode part_mode);

  enum class Act { read, prompt, wait, leave };
  Act on_key(KeyCode key, bool handed_over, int& result);
  // The prompt's keys: each gets the key and whether it was handed over
  // from a part prompt.
  Act page_down(KeyCode, bool);
  Act line_down(KeyCode key, bool);
  Act line_up(KeyCode, bool handed_over);
  Act page_up(KeyCode, bool handed_over);
  Act search(KeyCode, bool);
  Act help(KeyCode, bool);
  Act resized(KeyCode, bool);
  Act tab_width(KeyCode key, bool);
  Act show_again(KeyCode, bool);
  Act header_toggle(KeyCode, bool);
  Act shell(KeyCode, bool handed_over);
  Act leave(KeyCode, bool);
  Act part_list(KeyCode, bool);
  struct KeyRow {
    KeyCode key;
    Act (Pager::*run)(KeyCode key, bool handed_over);
  };
  static const KeyRow kKeys[];

  MboxEntry* msg_;
  const MadeText* made_;  // null: the message's lines in the working copy
  Stream* in_;
  FilePos start_;  // the first byte shown
  FilePos size_;
  FilePos end_;  // the last byte

  std::string line_;                // the piece being shown
  std::string body_charset_;        // of the message's own text, "" undeclared
  char name_[256] = "";             // a uuencoded file's name
  std::vector<FilePos> positions_;  // the line table: where each line read begins
  std::vector<DisplayMode> modes_;  // and the display mode it was read in
  std::vector<int> rowmap_;
  int crow_ = 0;  // the internal cursor row, 0-based

  int tab_ = 8;
  int weed_level_ = 0, alt_weed_ = 0;
  WeedCursor weed_;
  // The boundary depth at the pager's start. The MIME walk lowers and raises the depth, and
  // restart sets it back to this.
  int saved_depth_ = 0;

  // Reset at every (re)start.
  int walk_ = -1;  // MIME walk: -2 one encoded part to offer, -1 skipping, 0+ in a part
  DisplayMode mode_ = DisplayMode::plain;
  int cur_ = -1;         // the last line read
  int first_body_ = -1;  // the first body line, once the header has ended
  int count_ = -1;       // lines in the message, once its end was reached
  int dir_ = 1;          // 1 forward, 0 paused, -1 one line back
  bool in_header_ = true, at_end_ = false, searching_ = false, uu_declined_ = false;
  bool skipping_shown_ = false;
  bool matched_ = false;  // the last line read matched the search
  char search_item_[256] = "";
  FilePos curpos_ = 0;
  KeyCode handed_key_ = 0;  // a key pressed at a part prompt
};

Pager::Pager(MboxEntry* msg, const MadeText* made)
    : msg_(msg),
      made_(made),
      in_(made ? made->in : mailbox.copyfile),
      start_(made ? 0 : msg->offset),
      size_(made ? made->size : msg->size) {
  rows_ = con_rows();
  width_ = con_columns();
  page_ = rows_ - 3;
  end_ = start_ + size_ - 1;
  rowmap_.assign(static_cast<std::size_t>(rows_ - 2), -1);
  weed_level_ = settings.weedlevel;
  alt_weed_ = settings.weedlevel == 0 ? 1 : 0;
  while (!weed_level_ok(alt_weed_)) alt_weed_ = (alt_weed_ + 1) % 4;
  saved_depth_ = mime_boundaries.depth;
}

void Pager::map_clear() {
  std::fill(rowmap_.begin(), rowmap_.end(), -1);
  crow_ = 0;
}

// Follows the line feed of write_row: on the window's last row the real screen scrolls instead of
// moving down, and the map has to do the same.
void Pager::map_advance() {
  if (crow_ < page_) {
    ++crow_;
    return;
  }
  map_scroll_up();
}

void Pager::map_scroll_up() {
  std::rotate(rowmap_.begin(), rowmap_.begin() + 1, rowmap_.end());
  rowmap_.back() = -1;
}

void Pager::map_scroll_down() {
  std::rotate(rowmap_.rbegin(), rowmap_.rbegin() + 1, rowmap_.rend());
  rowmap_.front() = -1;
}

// Shown lines fill the map from the top without gaps, so the entry before the first negative one
// is the last line. The prompt's -2 ends the walk as well as an empty row does.
int Pager::last_shown() const {
  for (std::size_t r = 0; r < rowmap_.size(); ++r)
    if (rowmap_[r] < 0) return r == 0 ? -1 : rowmap_[r - 1];
  return rowmap_.back();
}

void Pager::draw_frame() {
  clear_screen();
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
  con_clrscr();
  // Sender and subject each in their own characters, as the index shows them;
  // the subject's 35 are screen columns.
  std::string from = msg_->from.empty() ? "Somebody" : mail_field_utf8(msg_->from);
  std::string subject = (msg_->headers & HD_SUBJECT) ? mail_field_utf8(msg_->subject) : "";
  subject.resize(cut_to_columns(subject, 35));
  std::string title =
      "Msg " + std::to_string(msg_->position) + " from " + from + ", Subject " + subject;
  con_put_chars(1, 1, con_columns(), utf8_chars(title),
                static_cast<std::uint8_t>(console_state.attr_normal));
  put_marked_text(
      1, 2, console_state.attr_message,
      repeat_char(width_, static_cast<char>(console_state.boxchars[BOX_DOUBLE_HORIZONTAL])));
  window_below(2);
  map_clear();
}

void Pager::clear_window() {
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
  con_clrscr();
  map_clear();
}

void Pager::restart() {
  walk_ = -1;
  mode_ = DisplayMode::plain;
  if (settings.enablemime && made_ == nullptr) {
    mode_ = display_mode(msg_->ctype, msg_->encoding);
    if (msg_->encoding == TE_BASE64 || msg_->encoding == TE_UUENCODE) walk_ = -2;
  }
  cur_ = first_body_ = count_ = -1;
  dir_ = 1;
  in_header_ = true;
  at_end_ = uu_declined_ = searching_ = matched_ = false;
  search_item_[0] = '\0';
  weed_ = weed_start(weed_level_);
  body_charset_.clear();
  if (made_ != nullptr) {
    body_charset_ = made_->charset;
    if (!made_->has_header) {
      in_header_ = false;
      first_body_ = 0;
    }
  } else {
    char type[512];
    if (read_header(HK_CONTENT_TYPE, in_, msg_->offset, type, sizeof type, true) == 0)
      body_charset_ = content_charset(type);
  }
  stream_seek(in_, start_);
  positions_.clear();
  modes_.clear();
  if (made_ == nullptr) {  // made text has no parts; a walk may be under it
    mime_boundaries.depth = saved_depth_;
    for (BoundaryEntry& e : mime_boundaries.entries) e.parts_seen = 0;
  }
  skipping_shown_ = false;
  draw_frame();
}

bool Pager::read_piece() {
  char piece[PAGER_PIECE_SIZE];
  int n = stream_gets(in_, piece, sizeof piece);
  if (n < 0) return false;
  line_.assign(piece, static_cast<std::size_t>(n));
  return true;
}

bool Pager::record_line(FilePos pos) {
  try {
    ++cur_;
    std::size_t at = static_cast<std::size_t>(cur_);
    if (at < positions_.size()) {
      positions_[at] = pos;
      modes_[at] = mode_;
    } else {
      positions_.push_back(pos);
      modes_.push_back(mode_);
    }
    return true;
  } catch (const std::bad_alloc&) {
    con_puts("Not enough memory");
    pause_ms(3000);
    return false;
  }
}

void Pager::write_row(const FormattedLine& line) {
  const ConsoleState& s = console_state;
  if (line.bell) con_bell();
  int left, top, right, bottom;
  con_get_window(left, top, right, bottom);
  con_textattr(static_cast<std::uint8_t>(s.attr_normal));
  con_gotoxy(1, con_wherey());
  con_clreol();
  put_message_cells(1, top + con_wherey() - 1, line.text,
                    static_cast<std::uint8_t>(line.matched ? s.attr_message : s.attr_normal),
                    shown_charset());
  con_putch('\r');
  con_putch('\n');
}

// Shows line_ as line cur_, which must be in the table already. The formatter leaves the stream at
// the next screen line, the place where the reading loop goes on.
bool Pager::show_line(const char* search, bool qp) {
  FilePos pos = cur_ >= 0 ? positions_[static_cast<std::size_t>(cur_)] : 0;
  FormattedLine shown =
      pager_format_line(line_, in_, pos, search, shown_charset(), qp, width_, tab_);
  write_row(shown);
  map_put(cur_);
  map_advance();
  return shown.matched;
}

Next Pager::read_lines() {
  for (;;) {
    FilePos linepos = stream_tell(in_);
    if (dir_ == 1 && (stream_eof(in_) || linepos >= end_)) return end_reached();
    if (dir_ <= 0) {
      if (cur_ <= 0) {
        error_box("Pager Error", {"Line numbering screwed (-ve line)!", "Resetting..."});
        cur_ = 1;
      }
      --cur_;
      linepos = positions_[static_cast<std::size_t>(cur_)];
      mode_ = modes_[static_cast<std::size_t>(cur_)];
      in_header_ = first_body_ < 0 || cur_ < first_body_;
      stream_seek(in_, linepos);
    }
    if (!read_piece()) return end_reached();
    if (dir_ == 1 && !in_header_ && walking_parts()) {
      MimeStep step = mime_walk(linepos);
      if (step == MimeStep::skip) continue;
      if (step == MimeStep::leave) return Next::leave;
      if (step == MimeStep::key) return Next::key;
    }
    if (in_header_ && dir_ == 1) {
      int w = weed_line(weed_, line_, linepos);
      if (w < 0) {
        in_header_ = false;
        first_body_ = cur_ + 1;
        if (weed_level_ == 3) continue;
      } else if (w > 0) {
        continue;
      }
    }
    if (dir_ == 1 && !record_line(linepos)) return Next::leave;
    // Encoded words in the header read as the index shows them.
    if (in_header_ && settings.mimehdrdecode) decode_header_words(line_);
    bool qp = !in_header_ && mode_ == DisplayMode::qp_text;
    matched_ = show_line(searching_ ? search_item_ : nullptr, qp);
    if (dir_ == 1 && !in_header_ && uudecode_possible() &&
        uu_begin_line(line_.c_str(), name_, sizeof name_) == 0) {
      if (offer_uudecode() == Next::leave) return Next::leave;
    }
    if (con_wherey() != crow_ + 1) {
      char where[64];
      std::snprintf(where, sizeof where, "Real cursor at %d, internal cursor at %d", con_wherey(),
                    crow_ + 1);
      error_box("Pager error", {"Mismatch between real and internal cursor rows:", where});
      crow_ = con_wherey() - 1;
    }
    if (dir_ == -1) dir_ = 0;
    if (!matched_ && dir_ != 0 && crow_ < page_) continue;
    curpos_ = stream_tell(in_);
    if (searching_ && !matched_) {
      if (stream_eof(in_) || curpos_ >= end_) {
        press_to_continue("No match found");
        searching_ = false;
        return end_reached();
      }
      if (quiet_search_possible()) return quiet_search();
      continue;
    }
    show_prompt();
    return Next::prompt;
  }
}

Pager::MimeStep Pager::mime_walk(FilePos linepos) {
  DisplayMode part_mode = mode_;
  if (walk_ == -2) {
    stream_seek(in_, start_);
    PartResult result = handle_mime_part(in_, end_, msg_, part_mode, handed_key_);
    if (result == PartResult::as_text || result == PartResult::decoded) {
      walk_ = -1;
      mode_ = DisplayMode::plain;
    }
    if (result == PartResult::skip) {
      stream_seek(in_, end_);
      return MimeStep::skip;
    }
    return part_result(result, mode_);
  }
  int closing = 0;
  int index = boundary_match(line_, &closing);
  if (index < 0) return walk_ == -1 ? MimeStep::skip : MimeStep::show;
  if (skipping_shown_) {
    put_message_cells(1, rows_, std::string(static_cast<std::size_t>(width_), ' '),
                      static_cast<std::uint8_t>(console_state.attr_normal));
    skipping_shown_ = false;
  }
  if (closing) {
    if (index == 0) return part_result(PartResult::closed, mode_);
    mime_boundaries.depth = index;
    return part_result(PartResult::skip, mode_);
  }
  ++walk_;
  ++mime_boundaries.entries[mime_boundaries.depth - 1].parts_seen;
  // A key handed back at a part prompt comes back to this boundary.
  curpos_ = linepos;
  PartResult result = handle_mime_part(in_, end_, msg_, part_mode, handed_key_);
  return part_result(result, part_mode);
}

Pager::MimeStep Pager::part_result(PartResult result, DisplayMode part_mode) {
  switch (result) {
    case PartResult::abandoned:
      mime_boundaries.depth = 0;
      return MimeStep::leave;
    case PartResult::skip:
      walk_ = -1;
      put_message_cells(1, rows_, "Skipping...",
                        static_cast<std::uint8_t>(console_state.attr_message));
      skipping_shown_ = true;
      return MimeStep::skip;
    case PartResult::plain:
      mode_ = part_mode;
      return MimeStep::skip;
    case PartResult::as_text:
      mode_ = part_mode;
      curpos_ = stream_tell(in_);
      return MimeStep::skip;
    case PartResult::decoded:
      mode_ = part_mode;
      curpos_ = redraw();
      return MimeStep::skip;
    case PartResult::closed:
      stream_seek(in_, end_);
      return MimeStep::skip;
    case PartResult::key:
      return MimeStep::key;
  }
  return MimeStep::show;
}

Next Pager::end_reached() {
  curpos_ = stream_tell(in_);
  // Lines count from 0, so the total is one more than the last number; percentage uses it to
  // recognise the end after going back.
  count_ = cur_ + 1;
  at_end_ = true;
  rowmap_[static_cast<std::size_t>(page_)] = -2;
  draw_prompt("Command? (You have seen 100%)");
  return Next::prompt;
}

int Pager::percentage() const {
  int last = last_shown();
  FilePos p = curpos_;
  if (last > cur_) {
    if (last > 0 && last + 1 == count_) return 100;
    std::size_t next = static_cast<std::size_t>(last) + 1;
    p = next < positions_.size() ? positions_[next] : end_;
    if (p <= positions_[static_cast<std::size_t>(last)] || p >= end_) p = end_;
  }
  if (p >= end_) return 100;
  FilePos seen = 100 - (end_ - p) * 100 / std::max<FilePos>(size_, 1);
  return static_cast<int>(std::min<FilePos>(seen, 99));
}

void Pager::draw_prompt(const char* text) {
  con_gotoxy(1, page_ + 1);
  con_textattr(static_cast<std::uint8_t>(console_state.attr_prompt));
  con_puts(text);
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
  con_clreol();
}

void Pager::show_prompt() {
  rowmap_[static_cast<std::size_t>(page_)] = -2;
  int seen = percentage();
  if (!matched_ && seen >= 100) {
    at_end_ = true;
    draw_prompt("Command? (You have seen 100%)");
    return;
  }
  at_end_ = false;
  char text[32];
  std::snprintf(text, sizeof text, "%s (%2d%%) ", matched_ ? "MATCH!" : "More", seen);
  draw_prompt(text);
}

KeyCode Pager::wait_key() {
  KeyCode key;
  while ((key = poll_key()) == KC_NONE) {
  }
  return key;
}

int Pager::reposition() {
  int top = top_line();
  if (top + page_ - 1 == cur_) return 0;
  int last = last_shown();
  if (last < 0 || last < top + page_ - 1) return -1;
  std::size_t next = static_cast<std::size_t>(last) + 1;
  FilePos p = positions_[static_cast<std::size_t>(last)];
  FilePos q = next < positions_.size() ? positions_[next] : end_ + 1;
  if (q <= p || q > end_) {
    char where[96];
    std::snprintf(where, sizeof where, "Last line %lld, end %lld, fpos %lld",
                  static_cast<long long>(p), static_cast<long long>(end_),
                  static_cast<long long>(q));
    error_box("File position error",
              {"Found bogus file position past end of screen:", where, "Moving to end of file"});
    q = end_;
  }
  stream_seek(in_, q);
  cur_ = last;
  in_header_ = !is_body_line(last);
  mode_ = modes_[static_cast<std::size_t>(last)];
  return 0;
}

FilePos Pager::redraw() {
  FilePos saved = stream_tell(in_);
  int keep_row = crow_;
  std::vector<int> rows = rowmap_;
  draw_frame();
  rowmap_ = rows;
  bool header = in_header_;
  for (int r = 0; r < page_; ++r) {
    int n = rowmap_[static_cast<std::size_t>(r)];
    if (n < 0) continue;
    stream_seek(in_, positions_[static_cast<std::size_t>(n)]);
    if (!read_piece()) continue;
    header = !is_body_line(n);
    con_gotoxy(1, r + 1);
    write_row(pager_format_line(
        line_, in_, positions_[static_cast<std::size_t>(n)], nullptr, {},
        !header && modes_[static_cast<std::size_t>(n)] == DisplayMode::qp_text, width_, tab_));
  }
  crow_ = keep_row;
  con_gotoxy(1, crow_ + 1);
  stream_seek(in_, saved);
  in_header_ = header;
  return saved;
}

Next Pager::offer_uudecode() {
  if (crow_ > 12 && crow_ < 23) press_to_continue("Found a uuencoded file");
  char field[51];
  proposed_file_name(name_, "OUTPUT.UUE", field, sizeof field);
  std::string found = name_;
  int answer = input_box(3, 18, 50, console_state.attr_prompt, field,
                         "This message contains a uuencoded file",
                         {found.c_str(), "", "Enter the filename to decode it to",
                          "Blank the field (press ESC twice) to abort", ""});
  std::string target = expand_home(field);
  if (answer == 0 || !output_name_confirmed(target.c_str())) {
    uu_declined_ = true;
    return Next::prompt;
  }
  // The data starts after the whole begin line, however the screen cut it.
  stream_seek(in_, positions_[static_cast<std::size_t>(cur_)]);
  while (read_piece() && line_.back() != '\n') {
  }
  decode_section(in_, end_, TE_UUENCODE, target.c_str());
  return Next::leave;
}

Pager::Act Pager::line_down(KeyCode key, bool) {
  if (at_end_) return key == KC_ENTER && settings.retendquit ? Act::leave : Act::wait;
  if (reposition() < 0) return Act::wait;
  dir_ = 1;
  if (stream_tell(in_) >= end_) return Act::read;
  con_gotoxy(1, page_ + 1);
  con_clreol();
  con_scroll(1);
  map_scroll_up();
  crow_ = page_ - 1;
  con_gotoxy(1, crow_ + 1);
  searching_ = false;
  return Act::read;
}

Pager::Act Pager::page_down(KeyCode, bool) {
  if (at_end_) return Act::leave;
  dir_ = 1;
  if (reposition() < 0) {
    int last = std::max(last_shown(), 0);
    cur_ = last;
    auto row = std::find(rowmap_.begin(), rowmap_.end(), last);
    crow_ = row == rowmap_.end() ? 0 : static_cast<int>(row - rowmap_.begin()) + 1;
    stream_seek(in_, end_);
    end_reached();
    return Act::wait;
  }
  if (stream_tell(in_) >= end_) return Act::read;
  clear_window();
  searching_ = false;
  return Act::read;
}

Pager::Act Pager::line_up(KeyCode, bool handed_over) {
  int top = top_line();
  if (cur_ <= 0 || top <= 0) {
    if (!handed_over) return Act::wait;
    stream_seek(in_, curpos_);
    return Act::read;
  }
  cur_ = top;
  con_scroll(-1);
  map_scroll_down();
  crow_ = 0;
  con_gotoxy(1, 1);
  searching_ = at_end_ = false;
  dir_ = -1;
  return Act::read;
}

void Pager::draw_lines(int first, int last, int matched_line) {
  clear_window();
  for (int n = first; n <= last && n < static_cast<int>(positions_.size()); ++n) {
    FilePos pos = positions_[static_cast<std::size_t>(n)];
    stream_seek(in_, pos);
    if (!read_piece()) break;
    bool qp = is_body_line(n) && modes_[static_cast<std::size_t>(n)] == DisplayMode::qp_text;
    FormattedLine line = pager_format_line(line_, in_, pos, nullptr, {}, qp, width_, tab_);
    line.matched = n == matched_line;
    write_row(line);
    map_put(n);
    map_advance();
  }
}

bool Pager::quiet_search_possible() const {
  return searching_ && dir_ == 1 && !in_header_ && !walking_parts();
}

// A piece that is one screen line as it stands: a whole line of at most the
// width, with no character the formatter would change.
bool Pager::plain_piece() const {
  std::size_t n = line_.size();
  if (n == 0 || line_[n - 1] != '\n' || n - 1 > static_cast<std::size_t>(width_)) return false;
  bool changed = false;  // no early exit: the loop is one the compiler widens
  for (std::size_t i = 0; i + 1 < n; ++i) {
    unsigned char c = static_cast<unsigned char>(line_[i]);
    changed |= c < 0x20 || (mode_ == DisplayMode::qp_text && c == '=');
  }
  return !changed;
}

// A search reads on until a line matches. The lines it passes are recorded
// but not drawn one by one: the screen shows the page that ends with the
// match (or with the message's end) once it is found.
Next Pager::quiet_search() {
  int matched_line = -1;
  std::string_view item(search_item_);
  for (;;) {
    FilePos linepos = stream_tell(in_);
    if (stream_eof(in_) || linepos >= end_ || !read_piece()) break;
    if (uudecode_possible() && uu_begin_line(line_.c_str(), name_, sizeof name_) == 0) {
      stream_seek(in_, linepos);  // the normal way offers the file
      break;
    }
    if (!record_line(linepos)) return Next::leave;
    bool matched = plain_piece()
                       ? contains_nocase(std::string_view(line_).substr(0, line_.size() - 1), item,
                                         shown_charset())
                       : pager_format_line(line_, in_, linepos, search_item_, shown_charset(),
                                           mode_ == DisplayMode::qp_text, width_, tab_)
                             .matched;
    if (matched) {
      matched_line = cur_;
      break;
    }
  }
  FilePos after = stream_tell(in_);
  draw_lines(std::max(cur_ - page_ + 1, 0), cur_, matched_line);
  stream_seek(in_, after);
  curpos_ = after;
  matched_ = matched_line >= 0;
  if (matched_) {
    show_prompt();
    return Next::prompt;
  }
  if (stream_eof(in_) || after >= end_) {
    press_to_continue("No match found");
    searching_ = false;
    return end_reached();
  }
  return read_lines();  // a begin line: shown and offered as usual
}

Pager::Act Pager::page_up(KeyCode, bool handed_over) {
  int top = top_line();
  if (cur_ <= 0 || top <= 0) {
    if (!handed_over) return Act::wait;
    stream_seek(in_, curpos_);
    return Act::read;
  }
  int start = std::max(top - page_, 0);
  draw_lines(start, start + page_ - 1, -1);
  searching_ = at_end_ = matched_ = false;
  cur_ = start;
  in_header_ = !is_body_line(start);
  mode_ = modes_[static_cast<std::size_t>(start)];
  crow_ = 1;
  con_gotoxy(1, 2);
  std::size_t next = static_cast<std::size_t>(start) + 1;
  stream_seek(in_, next < positions_.size() ? positions_[next] : end_);
  dir_ = 0;
  return Act::prompt;
}

Pager::Act Pager::search(KeyCode, bool) {
  searching_ = false;
  if (reposition() < 0 || stream_tell(in_) >= end_) {
    press_to_continue("No more searching: already at end");
    return Act::prompt;
  }
  con_gotoxy(1, page_ + 1);
  con_textattr(static_cast<std::uint8_t>(console_state.attr_message));
  con_puts("Search for what? ");
  char entry[61] = "";
  if (edit_line(entry, 60) > 0)
    bounded_copy(search_item_, sizeof search_item_, "search_item", entry);
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
  con_gotoxy(1, page_ + 1);
  con_clreol();
  if (search_item_[0] == '\0') return Act::prompt;
  searching_ = true;
  con_scroll(1);
  map_scroll_up();
  crow_ = page_ - 1;
  con_gotoxy(1, crow_ + 1);
  dir_ = 1;
  return Act::read;
}

Pager::Act Pager::help(KeyCode, bool) {
  con_gotoxy(1, page_ + 1);
  con_textattr(static_cast<std::uint8_t>(console_state.attr_message));
  con_puts("/=Search h=header toggle q=quit a=show again, 4/8 tabs, mrRgGfpdunstw");
  if (made_ != nullptr && made_->open_list) con_puts(" v=parts");
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
  con_clreol();
  wait_key();
  con_gotoxy(1, page_ + 1);
  con_clreol();
  return Act::prompt;
}

// The screen took a new size. With the same width the page is shown again
// from its top line; lines are cut by the width, so with another one the
// message is shown anew from its start.
Pager::Act Pager::resized(KeyCode, bool) {
  bool same_width = con_columns() == width_;
  int top = top_line();
  rows_ = con_rows();
  width_ = con_columns();
  page_ = rows_ - 3;
  rowmap_.assign(static_cast<std::size_t>(rows_ - 2), -1);
  if (!same_width || top < 0 || !is_body_line(top)) {
    restart();
    return Act::read;
  }
  draw_frame();
  cur_ = top - 1;
  in_header_ = false;
  mode_ = modes_[static_cast<std::size_t>(top)];
  stream_seek(in_, positions_[static_cast<std::size_t>(top)]);
  dir_ = 1;
  at_end_ = searching_ = matched_ = false;
  return Act::read;
}

Pager::Act Pager::tab_width(KeyCode key, bool) {
  tab_ = key - '0';
  restart();
  return Act::read;
}

Pager::Act Pager::show_again(KeyCode, bool) {
  restart();
  return Act::read;
}

Pager::Act Pager::header_toggle(KeyCode, bool) {
  weed_level_ = weed_level_ == settings.weedlevel ? alt_weed_ : settings.weedlevel;
  restart();
  return Act::read;
}

Pager::Act Pager::shell(KeyCode, bool handed_over) {
  shell_command();
  redraw();
  return handed_over ? Act::read : Act::prompt;
}

Pager::Act Pager::leave(KeyCode, bool) { return Act::leave; }

Pager::Act Pager::part_list(KeyCode, bool) {
  if (made_ == nullptr || !made_->open_list) return Act::wait;
  made_->open_list([this] { redraw(); });
  redraw();
  return Act::prompt;
}

// One row per key at the prompt (grey keys as their plain twins); a command
// key of the loop that has no row is handed back, any other is ignored.
const Pager::KeyRow Pager::kKeys[] = {
    {KC_ENTER, &Pager::line_down}, {KC_DOWN, &Pager::line_down}, {KC_SPACE, &Pager::page_down},
    {KC_TAB, &Pager::page_down},   {KC_PGDN, &Pager::page_down}, {KC_UP, &Pager::line_up},
    {KC_PGUP, &Pager::page_up},    {'/', &Pager::search},        {'4', &Pager::tab_width},
    {'8', &Pager::tab_width},      {'?', &Pager::help},          {KC_F1, &Pager::help},
    {'a', &Pager::show_again},     {'h', &Pager::header_toggle}, {'!', &Pager::shell},
    {KC_ESC, &Pager::leave},       {'i', &Pager::leave},         {'q', &Pager::leave},
    {KC_RESIZE, &Pager::resized},  {'v', &Pager::part_list},
};

Pager::Act Pager::on_key(KeyCode key, bool handed_over, int& result) {
  result = 0;
  KeyCode plain = without_grey(key);
  for (const KeyRow& row : kKeys) {
    if (row.key == plain) return (this->*row.run)(key, handed_over);
  }
  if (!viewer_hands_back(key)) return Act::wait;
  result = key;
  return Act::leave;
}

// Alternates between reading and keys. After a part prompt the key is already in handed_key_, so
// none is waited for.
int Pager::run() {
  restart();
  Next next = read_lines();
  for (;;) {
    if (next == Next::leave) return 0;
    bool handed_over = next == Next::key;
    KeyCode key = handed_over ? handed_key_ : wait_key();
    int result = 0;
    switch (on_key(key, handed_over, result)) {
      case Act::read:
        next = read_lines();
        break;
      case Act::prompt:
        show_prompt();
        next = Next::prompt;
        break;
      case Act::wait:
        next = Next::prompt;
        break;
      case Act::leave:
        return result;
    }
  }
}

}  // namespace

int pager_show(MboxEntry* msg) {
  if (mailbox.copyfile == nullptr) {
    put_in_colour(console_state.attr_highlight, "No mail");
    return 0;
  }
  set_status(msg, ST_READ);
  Pager pager(msg, nullptr);
  return pager.run();
}

int pager_show_made(MboxEntry* msg, const MadeText& text) {
  set_status(msg, ST_READ);
  Pager pager(msg, &text);
  return pager.run();
}

}  // namespace morva
