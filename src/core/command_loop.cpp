// The command loop: draws what is out of date, waits for a key while watching
// the mailbox for new mail, and runs the command the key stands for.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

void (*program_exit)(int code) = std::exit;

void reset_program_exit() { program_exit = std::exit; }

namespace {

// Every character of this string stands for a command code: 0x4001 plus its
// position ('d' is 0x4001, the blank 0x4023).
constexpr char command_string[] = "dFfRrsmwlucnCp+-tQXT!SaPA/MhGgU\tHe E=";

constexpr int cmd(char c) {
  for (int i = 0; command_string[i] != '\0'; i++) {
    if (command_string[i] == c) return 0x4001 + i;
  }
  return -1;
}

// How much of the screen a command leaves out of date.
enum class Redraw { none, index, full };

void set_statmsg(const char* text) {
  bounded_copy(core_state.statmsg, STATMSG_SIZE, "statmsg", text);
}

void set_statmsg_on_off(const char* what, bool on) {
  bounded_join(core_state.statmsg, STATMSG_SIZE, "statmsg", {what, on ? "on" : "off"});
}

bool equals_nocase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

int screen_rows() { return console_state.screen.rows; }

// The first unread entry from e on, stepping down the list or up it.
MboxEntry* unread_from(MboxEntry* e, bool down) {
  while (e != nullptr && (e->status & ST_READ)) e = down ? e->next : e->prev;
  return e;
}

KeyCode wait_for_key() {
  KeyCode key;
  while ((key = poll_key()) == 0) {
  }
  return key;
}

// The command code of a key: "$" is "F", Tab the tab character, Enter the
// blank, Esc "Q"; characters of the command string become their codes, grey
// keys their plain twins, other keys stay as they are.
int translate_key(KeyCode key) {
  if (key == '$') key = 'F';
  if (key == KC_TAB) key = '\t';
  if (key == KC_ENTER) key = ' ';
  if (key == KC_ESC) key = 'Q';
  if (key > 0 && key < 255) {
    int code = cmd(static_cast<char>(key));
    return code > 0 ? code : key;
  }
  return without_grey(key);
}

// Delete and undelete act on the tagged messages, or on cmsg tagged for the
// duration. begin_marking tags cmsg when nothing is tagged and moves the
// highlight; it tells whether the whole index is out of date afterwards.
struct Marking {
  MboxEntry* temporary = nullptr;  // cmsg, tagged only for this command
  bool full = false;
};

Marking begin_marking() {
  MailboxState& m = mailbox;
  Marking marking;
  if (m.tagcount == 0) {
    marking.temporary = m.cmsg;
    tag_message(m.cmsg);
    move_after_mark();
  } else if (m.tagcount == 1 && !(m.cmsg->status & ST_TAGGED)) {
    marking.full = true;
  }
  marking.full = marking.full || m.tagcount > 1;
  return marking;
}

Redraw delete_command() {
  if (mailbox.cmsg == nullptr) return Redraw::none;
  if (settings.confirmdelete && !ask_yes_no("Really delete message(s)?")) return Redraw::none;
  con_puts("Delete message");
  Marking marking = begin_marking();
  for (MboxEntry* e = mailbox.head; e != nullptr; e = e->next) {
    if (!(e->status & ST_TAGGED)) continue;
    if (settings.betterread && !(e->status & ST_READ)) {
      set_statmsg("Better read it first!");
      continue;
    }
    set_status(e, ST_READ);
    set_status(e, ST_DELETED);
    untag_message(e);
  }
  untag_message(marking.temporary);
  return marking.full ? Redraw::full : Redraw::index;
}

Redraw undelete_command() {
  if (mailbox.cmsg == nullptr) return Redraw::none;
  con_puts("Undelete message");
  Marking marking = begin_marking();
  for (MboxEntry* e = mailbox.head; e != nullptr; e = e->next) {
    if (!(e->status & ST_TAGGED)) continue;
    clear_status(e, ST_DELETED);
    untag_message(e);
  }
  return marking.full ? Redraw::full : Redraw::index;
}

// The cursor keys move the highlight and redraw only the index lines.
Redraw move_to(MboxEntry* e) {
  if (e == nullptr) return Redraw::none;
  mailbox.cmsg = e;
  draw_index(e);
  core_state.index_only = true;
  return Redraw::none;
}

Redraw move_by_page(bool down) {
  MboxEntry* e = mailbox.cmsg;
  if (e == nullptr) return Redraw::none;
  for (int i = 0; i < console_state.index_height; i++) {
    MboxEntry* step = down ? e->next : e->prev;
    if (step == nullptr) break;
    e = step;
  }
  return move_to(e);
}

Redraw next_unread_command() {
  MboxEntry* c = mailbox.cmsg;
  bool down = moves_down();
  MboxEntry* e = c ? unread_from(down ? c->next : c->prev, down) : nullptr;
  if (e == nullptr) {
    set_statmsg("No more unread mail");
    return Redraw::none;
  }
  mailbox.cmsg = e;
  return Redraw::index;
}

Redraw first_unread_command() {
  MboxEntry* e = unread_from(mailbox.cmsg, true);
  if (e == nullptr) {
    set_statmsg("No more unread mail");
    return Redraw::none;
  }
  mailbox.cmsg = e;
  return Redraw::index;
}

Redraw mark_unread_command() {
  MboxEntry* e = mailbox.cmsg;
  if (e == nullptr || !(e->status & ST_READ)) return Redraw::none;
  clear_status(e, ST_READ);
  clear_status(e, ST_DELETED);
  return Redraw::index;
}

Redraw tag_command(bool tag) {
  if (mailbox.cmsg == nullptr) return Redraw::none;
  if (tag) {
    tag_message(mailbox.cmsg);
  } else {
    untag_message(mailbox.cmsg);
  }
  move_after_mark();
  return Redraw::index;
}

Redraw layout_command(int step) {
  int size = settings.subjectsize + step;
  if (size >= 0 && size <= 2) settings.subjectsize = size;
  return Redraw::full;
}

Redraw video_command() {
  console_state.direct_video = console_state.direct_video ? 0 : 1;
  set_statmsg_on_off("Direct video is now ", console_state.direct_video != 0);
  return Redraw::none;
}

Redraw colour_command() {
  settings.colour_display = !settings.colour_display;
  set_default_colours(settings.colour_display ? 1 : 0);
  clear_screen();
  return Redraw::full;
}

Redraw help_lines_command() {
  settings.help = settings.help ? 0 : 1;
  set_index_height(settings.help ? 4 : 0);
  return Redraw::full;
}

// A weeding level needs its list: 1 the weeded list, 2 the summary list.
bool weed_level_available(int level) {
  if (level == 1) return settings.weedlist1.has_value();
  if (level == 2) return settings.weedlist2.has_value();
  return true;
}

Redraw weed_level_command() {
  static const char* const texts[] = {"0: full headers", "1: weeded list", "2: summary list",
                                      "3: no headers"};
  do {
    settings.weedlevel = (settings.weedlevel + 1) % 4;
  } while (!weed_level_available(settings.weedlevel));
  bounded_join(core_state.statmsg, STATMSG_SIZE, "statmsg",
               {"Header weeding level ", texts[settings.weedlevel]});
  return Redraw::none;
}

bool has_pager() { return settings.pager && !settings.pager->empty(); }

Redraw pager_mode_command() {
  static const char* const texts[] = {"Use internal pager only",
                                      "Use external pager; offer internal sometimes",
                                      "Use external pager only"};
  if (!has_pager()) {
    set_statmsg("No external pager defined");
    return Redraw::none;
  }
  settings.extpager = (settings.extpager + 1) % 3;
  set_statmsg(texts[settings.extpager]);
  return Redraw::none;
}

Redraw mime_decoding_command() {
  settings.mimehdrdecode = settings.mimehdrdecode ? 0 : 1;
  set_statmsg_on_off("MIME header decoding ", settings.mimehdrdecode != 0);
  return Redraw::none;
}

Redraw separator_command() {
  SettingText& soh = settings.transport == TRANSPORT_UUCP ? settings.SOH_UUCP : settings.SOH_ham;
  int& mmdf = settings.transport == TRANSPORT_UUCP ? settings.mmdf_uucp : settings.mmdf_ham;
  char title[81];
  bounded_join(title, sizeof title, "title",
               {"new Start of header (now \"", soh ? soh->c_str() : "", "\")"});
  char* answer = core_state.separator_answer;
  if (input_box(15, 17, SEPARATOR_ANSWER_SIZE - 1, console_state.attr_prompt, answer, title, {}) ==
      0) {
    set_statmsg("No change");
    return Redraw::none;
  }
  soh = answer;
  mmdf = equals_nocase(answer, "mmdf") ? 1 : 0;
  apply_transport();
  bounded_join(core_state.statmsg, STATMSG_SIZE, "statmsg", {"SOH changed to \"", answer, "\""});
  return Redraw::none;
}

// The search pattern of a text: "*text*", with no second star when the text
// ends with one.
std::string search_pattern(const char* text) {
  std::string pattern = std::string("*") + text;
  if (pattern.back() != '*') pattern += '*';
  return pattern.substr(0, SEARCH_PATTERN_SIZE - 1);
}

Redraw search_command() {
  char* text = core_state.search_text;
  if (input_box(5, 17, SEARCH_TEXT_SIZE - 1, console_state.attr_prompt, text, "Search for what? ",
                {}) == 0) {
    return Redraw::none;
  }
  std::string pattern = search_pattern(text);
  copy_n(text, pattern.c_str() + 1, SEARCH_TEXT_SIZE - 1);
  for (MboxEntry* e = mailbox.cmsg; e != nullptr; e = e->next) {
    if (wild_match(e->subject, pattern, true)) {
      mailbox.cmsg = e;
      return Redraw::full;
    }
  }
  return Redraw::none;
}

// Leaves the program after the screen was given back as it was found. The
// last words ("Quitting... " and its outcome) reach the terminal first: the
// clearing would otherwise take them away before they were ever shown.
void end_session() {
  con_refresh();
  const ScreenState& start = core_state.startscreen;
  con_textattr(start.attribute);
  clear_screen();
  goto_abs(start.cursor_col, start.cursor_row);
  program_exit(0);
}

Redraw freshen_command() {
  if (mailbox.changecount == 0) {
    set_statmsg("No need to do so");
    return Redraw::none;
  }
  con_puts("Freshen... ");
  update_mailbox(true);
  if (read_mailbox(READ_FRESH | READ_SORT | READ_LOCK) < 0) program_exit(1);
  mailbox.cmsg = mailbox.head;
  return Redraw::full;
}

Redraw quit_command() {
  if (settings.exitconfirm) {
    con_puts(mailbox.changecount > 0 ? "\rEnd Session and Update? Press Y or N"
                                     : "\rEnd Session? Press Y or N");
    con_clreol();
    KeyCode answer = wait_for_key();
    if (answer != 'y' && answer != 'Y') return Redraw::none;
  }
  con_puts("Quitting... ");
  if (update_mailbox(true) == 1) {
    put_in_colour(console_state.attr_highlight, "Changes saved to mailbox");
    terminal_leave_line("Changes saved to mailbox");
  }
  end_session();
  return Redraw::none;
}

Redraw exit_command() {
  con_puts("eXit\r\n");
  update_mailbox(false);
  con_puts("Mailbox unchanged");
  terminal_leave_line("Mailbox unchanged");
  program_exit(0);
  return Redraw::none;
}

Redraw page_command(void (*show)()) {
  show();
  return Redraw::full;
}

Redraw invalid_key() {
  set_statmsg("Invalid key");
  return Redraw::none;
}

Redraw run_command_code(int code) {
  switch (code) {
    case KC_F1:
    case '?':
      return page_command(show_help_page);
    case cmd('a'):
      return page_command(show_about_page);
    case KC_F2:
      return video_command();
    case KC_UP:
      return mailbox.cmsg ? move_to(mailbox.cmsg->prev) : Redraw::none;
    case KC_DOWN:
      return mailbox.cmsg ? move_to(mailbox.cmsg->next) : Redraw::none;
    case KC_PGUP:
      return move_by_page(false);
    case KC_PGDN:
      return move_by_page(true);
    case KC_HOME:
      mailbox.cmsg = mailbox.head;
      return Redraw::index;
    case KC_END:
      mailbox.cmsg = mbox_last();
      return Redraw::index;
    case KC_LEFT:
      return layout_command(1);
    case KC_RIGHT:
      return layout_command(-1);
    case cmd('p'):
      return Redraw::full;
    case cmd('C'):
      return colour_command();
    case cmd('h'):
      return help_lines_command();
    case cmd('H'):
      return weed_level_command();
    case cmd('e'):
      return pager_mode_command();
    case cmd('E'):
      // With a pager "E" reads the message, and reading is not built yet.
      if (!has_pager()) return pager_mode_command();
      return invalid_key();
    case cmd('='):
      return mime_decoding_command();
    case cmd('n'):
      return next_unread_command();
    case cmd('\t'):
      return first_unread_command();
    case cmd('+'):
      return tag_command(true);
    case cmd('-'):
      return tag_command(false);
    case cmd('d'):
    case KC_DEL:
      return delete_command();
    case cmd('u'):
    case KC_INS:
      return undelete_command();
    case cmd('U'):
      return mark_unread_command();
    case cmd('F'):
      return freshen_command();
    case cmd('S'):
      return separator_command();
    case cmd('/'):
      return search_command();
    case cmd('Q'):
      return quit_command();
    case cmd('X'):
      return exit_command();
    case cmd('!'):
      shell_command();
      return Redraw::full;
    default:
      return invalid_key();
  }
}

// Clears the two bottom rows and looks at the mailbox's size; new mail is
// read, sorted into the user's order and announced.
void idle_mail_check() {
  int rows = screen_rows();
  goto_abs(1, rows - 1);
  clear_to_end_of_screen();
  goto_abs(10, rows - 3);
  if (new_mail_check() != 1) return;
  new_mail_chirp();
  if (read_mailbox(READ_RESUME | READ_SORT | READ_LOCK) == READ_NOT_READ) program_exit(1);
  if (mailbox.cmsg == nullptr) mailbox.cmsg = mailbox.head;
  mailbox.indexvalid = false;
}

// Waits for a key, checking for new mail after every 3 idle seconds. Returns
// 0 when new mail made the screen out of date before a key came.
KeyCode wait_for_command_key() {
  std::int64_t since = clock_ms();
  KeyCode key;
  while ((key = poll_key()) == 0) {
    if (clock_ms() - since <= IDLE_CHECK_MS) continue;
    idle_mail_check();
    since = clock_ms();
    if (!mailbox.indexvalid) return 0;
  }
  return key;
}

void draw_prompt() {
  goto_abs(1, screen_rows() - 3);
  clear_to_end_of_screen();
  con_puts("Command: ");
  core_state.index_only = false;
  if (core_state.statmsg[0] != '\0') {
    put_message_line(core_state.statmsg);
  } else if (mailbox.head == nullptr) {
    // The clearing above took away the "No mail" of the empty index.
    draw_index(nullptr);
  }
}

}  // namespace

void command_turn() {
  if (!core_state.index_only) {
    if (!mailbox.indexvalid) {
      redraw_index_screen();
      mailbox.indexvalid = true;
    }
    draw_title();
  }
  draw_prompt();
  KeyCode key = wait_for_command_key();
  if (key == KC_RESIZE) {
    mailbox.indexvalid = false;  // the whole screen again, at the new size
    core_state.index_only = false;
  }
  if (key == 0 || !mailbox.indexvalid) return;
  clear_to_end_of_screen();
  core_state.statmsg[0] = '\0';
  Redraw redraw = run_command_code(translate_key(key));
  if (redraw == Redraw::full) mailbox.indexvalid = false;
  if (redraw == Redraw::index) draw_index(mailbox.cmsg);
}

void command_loop() {
  for (;;) command_turn();
}

}  // namespace morva
