// The message index screen: title, one line per message around the current
// one, the help lines, and the sender column texts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "dates/dates.h"
#include "mailbox/mailbox.h"
#include "support/support.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

// Caps the indent at 2 * 10 = 20 columns, so with the '>' mark a 30-column subject field still has
// nine columns for text.
constexpr int kIndentLevels = 10;

// Digits beyond the usual width of a column: the neighbouring column gives
// up that many characters so that the line keeps its length.
int extra_digits(const char* number, int usual) {
  // The length includes the blanks of a padded number: "%3d" turns 7 into three characters and
  // gives 0 here, while 1234 gives 1.
  int n = static_cast<int>(std::strlen(number));
  return n > usual ? n - usual : 0;
}

// Texts are UTF-8 here and widths count screen columns.
void append_cut(std::string& line, std::string_view text, int width) {
  line.append(text.substr(0, cut_to_columns(text, std::max(width, 0))));
}

// The blanks are counted from the part that was kept, in columns and not bytes, so the next field
// starts in the same column whatever the script.
void append_padded(std::string& line, std::string_view text, int width) {
  std::size_t cut = cut_to_columns(text, std::max(width, 0));
  line.append(text.substr(0, cut));
  line.append(static_cast<std::size_t>(std::max(width - text_columns(text.substr(0, cut)), 0)),
              ' ');
}

// The two sentinels are sorted out before formatting, since they are not real times. The zone is
// held in minutes and passed on in seconds, so 60 becomes 3600.
std::string date_text(const MboxEntry& e) {
  if (e.date == DATE_NONE) return "";
  if (e.date == DATE_INVALID) return "<invalid>";
  return index_date(e.date, static_cast<std::int64_t>(e.zone) * 60);
}

// In the threaded view a reply's subject stands two columns further in for
// each message above it in its thread, up to ten; deeper ones are marked.
std::string thread_indent(const MboxEntry& e) {
  if (!mailbox.threaded) return "";
  int levels = std::min<int>(e.depth, kIndentLevels);
  std::string indent(static_cast<std::size_t>(2 * levels), ' ');
  if (e.depth > kIndentLevels) indent += '>';
  return indent;
}

// The list starts in row 4 and positions start at 1: with top 26, position 35 is in row 13. The
// result is a list row only while the message is inside the window.
int screen_row_of(const MboxEntry& e) { return e.position - core_state.top + 4; }

// The byte 0x02 switches the help lines' letters into the highlight.
#define HL "\x02"
// draw_help_lines indexes exactly four entries. HL stays a literal of its own because a hex escape
// takes in every hex digit after it: "\x02" written together with "delete" would swallow the "de".
const char* const help_lines[] = {
    "send " HL "m" HL "ail, " HL "R" HL "eply inc msg, " HL "r" HL "eply, " HL "Gg" HL
    "roup reply, " HL "f" HL "orward, " HL "s" HL "ave, " HL "w" HL "rite body, " HL "P" HL "rint",
    HL "t" HL "ransmit file, " HL "l" HL "ist queue, " HL "Del" HL "/" HL "d" HL "elete, " HL
       "Ins" HL "/" HL "u" HL "ndelete, " HL "c" HL "hange m'box, " HL "n" HL "ext unread",
    HL "U" HL "nread, " HL "F" HL "reshen, " HL "C" HL "olour, " HL "p" HL "aint, " HL "-+" HL
       "un/tag, " HL "ESC" HL "/" HL "Q" HL "uit, e" HL "X" HL "it, " HL "F1" HL " help, " HL "h" HL
       "elp on/off",
    // Home and End, on the help page, make room for the order and the view.
    HL "SP" HL "/" HL "CR" HL " read, " HL "\x18\x19" HL "," HL "PgUp" HL "," HL "PgDn" HL
       " browse, " HL "/" HL " search, " HL "H" HL "eader weed, " HL "e" HL "xt pager, " HL "o" HL
       "rder, " HL "v" HL "iew",
};
#undef HL

}  // namespace

std::vector<const char*> index_help_lines() {
  return std::vector<const char*>(std::begin(help_lines), std::end(help_lines));
}

// Mail whose sender name equals the fullname setting shows its recipient instead. When the setting
// is unset or empty, or the To header can't be read, the sender's name stays.
std::string sender_text(const MboxEntry& e) {
  char name[256];
  display_name(name, sizeof name, e.from);
  const SettingText& fullname = settings.fullname;
  if (!fullname || fullname->empty() || *fullname != name) return name;
  char to[256];
  if (read_header(HK_TO, mailbox.copyfile, e.offset, to, sizeof to, false) != 0) return name;
  std::string_view first(to);
  // Only the text before the first comma is used; without a comma, find returns npos and substr
  // keeps it all.
  first = first.substr(0, first.find(','));
  char recipient[252];
  display_name(recipient, sizeof recipient, first);
  return std::string("To: ") + recipient;
}

// Each layout adds up to 80 columns. Flags, number and tag take 7; then come 22+1+12+1+6+1+30 with
// date and size, 22+1+50 without them, or 73 for the subject alone. A change to one width needs a
// matching change in another.
std::string index_line_text(const MboxEntry& e) {
  char number[16];
  std::snprintf(number, sizeof number, "%3d", e.position);
  std::string line;
  line += (e.status & ST_MIME) ? 'M' : ' ';
  line += (e.status & ST_DELETED) ? 'D' : ' ';
  line += (e.status & ST_READ) ? ' ' : 'N';
  line += number;
  line += (e.status & ST_TAGGED) ? '+' : ' ';
  // Message 1234 needs four digits, so the name gets 21 columns.
  int name_width = 22 - extra_digits(number, 3);
  // Columns beyond 80 go to the subject.
  int wider = std::max(console_state.screen.columns - 80, 0);
  std::string subject = thread_indent(e);
  if (int count = folded_count(e)) subject += "(" + std::to_string(count) + ") ";
  if (e.headers & HD_SUBJECT) subject += mail_field_utf8(e.subject);
  std::string sender = e.from.empty() ? "Somebody" : mail_field_utf8(sender_text(e));
  switch (settings.subjectsize) {
    case 0: {
      char size[24];
      std::snprintf(size, sizeof size, "%6lld", static_cast<long long>(e.size));
      append_padded(line, sender, name_width);
      line += ' ';
      append_padded(line, date_text(e), 12);
      line += ' ';
      line += size;
      line += ' ';
      // A size of 1234567 has one digit too many, so the subject gets 29 columns, or 49 on a
      // 100-column screen.
      append_cut(line, subject, 30 - extra_digits(size, 6) + wider);
      break;
    }
    case 1:
      append_padded(line, sender, name_width);
      line += ' ';
      append_cut(line, subject, 50 + wider);
      break;
    default:
      append_cut(line, subject, name_width + 51 + wider);
      break;
  }
  return line;
}

// The caller places the cursor and sets the attribute first.
void index_line(const MboxEntry& e) {
  con_clreol();
  put_chars_at_cursor(index_line_text(e));
}

std::string title_text() {
  const MailboxState& m = mailbox;
  bool folder = m.foldername[0] != '\0';
  char name[65];
  if (folder) {
    bounded_join(name, sizeof name, "name", {"=", m.foldername});
  } else {
    // A mailbox opened by its path is called by its file name.
    bounded_copy(name, sizeof name, "name", after_last_of(m.notename, "/"));
  }
  char title[160];
  std::snprintf(title, sizeof title, " %s %.30s, %d message%s%s %.16s System: %s",
                folder ? "Folder" : "Mailbox", name, m.msgcount, m.msgcount > 1 ? "s" : "",
                m.changecount > 0 ? " - changed" : "", version_text,
                settings.transport == TRANSPORT_UUCP ? "UUCP" : "Internet");
  return title;
}

void draw_index(MboxEntry* e) {
  if (mailbox.head == nullptr || e == nullptr) {
    put_message_line("No mail");
    return;
  }
  CoreState& s = core_state;
  // A height of at least 1 keeps the paging loops below moving; with 0 they would never end.
  int n = std::max(console_state.index_height, 1);
  while (e->position >= s.top + n) s.top += n;
  while (e->position < s.top) s.top -= n;
  // Fills the last page: with 40 rows shown, a height of 15 and position 35, paging gives top 31
  // and this makes it 26. A list shorter than the window gets top 1.
  s.top = std::max(std::min(s.top, shown_count() - n + 1), 1);
  // With the window unmoved, only the old selection is repainted without its highlight. This needs
  // lastsel to point to a live entry, so indexvalid must be false once the entries have been
  // replaced.
  if (s.top == s.lasttop && mailbox.indexvalid && s.lastsel != nullptr) {
    goto_abs(1, screen_row_of(*s.lastsel));
    index_line(*s.lastsel);
  } else {
    MboxEntry* p = e;
    while (p->position < s.top && p->next) p = p->next;
    while (p->position > s.top && p->prev) p = p->prev;
    while (p->fold & FOLD_HIDDEN) p = p->prev;  // to the row's first message
    for (int row = 4; row < 4 + n; row++) {
      goto_abs(1, row);
      if (p != nullptr) {
        index_line(*p);
        con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
        p = shown_next(p);
      } else {
        con_clreol();
      }
    }
  }
  // The selected line comes last, over its plain copy.
  con_textattr(static_cast<std::uint8_t>(console_state.attr_message));
  goto_abs(1, screen_row_of(*e));
  index_line(*e);
  s.lastsel = e;
  s.lasttop = s.top;
  mailbox.indexvalid = true;
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
}

namespace {

void draw_help_lines() {
  if (!settings.help) return;
  int first = console_state.screen.rows - 8;
  for (int i = 0; i < 4; i++) put_centred(first + i, console_state.attr_title, help_lines[i]);
}

}  // namespace

void draw_title() {
  put_centred(1, console_state.attr_title, title_text().c_str());
  put_centred(2, console_state.attr_title, "");
}

// The normal attribute must be set before draw_index, which starts the unselected lines in
// whatever attribute it finds.
void redraw_index_screen() {
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
  clear_screen();
  draw_index(mailbox.cmsg);
  draw_help_lines();
  draw_title();
}

}  // namespace morva
