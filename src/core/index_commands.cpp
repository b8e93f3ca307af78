// The commands of the index: one row per key in the command table at the end
// of this file, and the functions the rows run.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "ops/ops.h"
#include "platform/charset.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "send/send.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

void set_statmsg(const char* text) {
  bounded_copy(core_state.statmsg, STATMSG_SIZE, "statmsg", text);
}

void set_statmsg_on_off(const char* what, bool on) {
  bounded_join(core_state.statmsg, STATMSG_SIZE, "statmsg", {what, on ? "on" : "off"});
}

bool has_messages() { return mailbox.cmsg != nullptr; }

// betterread keeps an unread cmsg from being deleted or answered: the refusal
// is said and nothing moves, so that the next key acts on the same message.
bool better_read_first() {
  if (!settings.betterread || (mailbox.cmsg->status & ST_READ)) return false;
  set_statmsg("Better read it first!");
  return true;
}

// Shows cmsg. A key the viewer hands back runs next, on the same message,
// with the reading flag set ("e" there is the one-shot "E").
bool read_command() {
  con_puts("Read message\r\n");
  auto key = static_cast<KeyCode>(read_message(mailbox.cmsg));
  if (core_state.remembered_extpager >= 0) settings.extpager = core_state.remembered_extpager;
  mailbox.indexvalid = false;
  if (key == 0) return true;
  goto_abs(1, console_state.screen.rows - 3);
  clear_to_end_of_screen();
  core_state.reading = true;
  core_state.handed_key = key == 'e' ? KeyCode('E') : key;
  return true;
}

// The first unread entry from e on, stepping down the list or up it.
MboxEntry* unread_from(MboxEntry* e, bool down) {
  while (e != nullptr && (e->status & ST_READ)) e = down ? e->next : e->prev;
  return e;
}

// A resize meanwhile is no answer: the question stays, and the whole screen
// is drawn again at the new size once the command is done.
KeyCode wait_for_key() {
  KeyCode key;
  while ((key = poll_key()) == 0 || key == KC_RESIZE) {
    if (key == KC_RESIZE) mailbox.indexvalid = false;
  }
  return key;
}

// ------------------------------------------------------ delete and undelete

// Delete and undelete act on the tagged messages, or on cmsg tagged for the
// duration. begin_marking tags cmsg when nothing is tagged and moves the
// highlight; when more than cmsg's line changes, the whole index is out of
// date afterwards.
MboxEntry* begin_marking() {
  MailboxState& m = mailbox;
  MboxEntry* temporary = nullptr;  // cmsg, tagged only for this command
  bool full = false;
  if (m.tagcount == 0) {
    temporary = m.cmsg;
    for_row(m.cmsg, tag_message);
    move_after_mark();
  } else if (m.tagcount == 1 && !(m.cmsg->status & ST_TAGGED)) {
    full = true;
  }
  if (full || m.tagcount > 1) m.indexvalid = false;
  return temporary;
}

// Calls mark on each tagged message in list order. With only the temporary
// one tagged that is it alone, so that a single delete costs the same in a
// mailbox of any size.
template <class Mark>
void for_each_marked(MboxEntry* temporary, Mark mark) {
  if (temporary != nullptr) {
    for_row(temporary, [&mark](MboxEntry* e) {
      if (e->status & ST_TAGGED) mark(e);
    });
    return;
  }
  for (MboxEntry* e = mailbox.head; e != nullptr; e = e->next) {
    if (e->status & ST_TAGGED) mark(e);
  }
}

bool delete_command() {
  if (mailbox.tagcount == 0 && better_read_first()) return false;
  if (settings.confirmdelete && !ask_yes_no("Really delete message(s)?")) return false;
  con_puts("Delete message");
  MboxEntry* before = mailbox.cmsg;
  // The highlight steps back when nothing follows in the move direction; the
  // message behind is not the next one to read.
  bool none_next = (moves_down() ? shown_next(before) : shown_prev(before)) == nullptr;
  MboxEntry* temporary = begin_marking();
  if (core_state.reading && temporary != nullptr && none_next) {
    // No message to go on to: back to the index.
    core_state.reading = false;
    mailbox.indexvalid = false;
  }
  for_each_marked(temporary, [](MboxEntry* e) {
    if (settings.betterread && !(e->status & ST_READ)) {
      set_statmsg("Better read it first!");
      return;
    }
    set_status(e, ST_READ);
    set_status(e, ST_DELETED);
    untag_message(e);
  });
  if (temporary != nullptr) for_row(temporary, untag_message);
  if (core_state.reading && settings.viewdelread) return read_command();
  return true;
}

bool undelete_command() {
  con_puts("Undelete message");
  for_each_marked(begin_marking(), [](MboxEntry* e) {
    clear_status(e, ST_DELETED);
    untag_message(e);
  });
  return true;
}

// ------------------------------------------------------------ moving about

// The cursor keys move the highlight and redraw only the index lines.
bool move_to(MboxEntry* e) {
  if (e == nullptr) return false;
  mailbox.cmsg = e;
  draw_index(e);
  core_state.index_only = true;
  return true;
}

bool move_up() { return move_to(shown_prev(mailbox.cmsg)); }
bool move_down() { return move_to(shown_next(mailbox.cmsg)); }

bool move_by_page(bool down) {
  MboxEntry* e = mailbox.cmsg;
  for (int i = 0; i < console_state.index_height; i++) {
    MboxEntry* step = down ? shown_next(e) : shown_prev(e);
    if (step == nullptr) break;
    e = step;
  }
  return move_to(e);
}

bool page_up() { return move_by_page(false); }
bool page_down() { return move_by_page(true); }

bool go_home() {
  mailbox.cmsg = mailbox.head;
  return true;
}

bool go_end() {
  MboxEntry* last = mbox_last();
  while (last && (last->fold & FOLD_HIDDEN)) last = last->prev;
  mailbox.cmsg = last;
  return true;
}

bool next_unread_command() {
  MboxEntry* c = mailbox.cmsg;
  bool down = moves_down();
  MboxEntry* e = c ? unread_from(down ? c->next : c->prev, down) : nullptr;
  if (e == nullptr) {
    set_statmsg("No more unread mail");
    return false;
  }
  mailbox.cmsg = e;
  if (core_state.reading) {
    if (settings.viewnextunread) return read_command();
    mailbox.indexvalid = false;
  }
  return true;
}

bool first_unread_command() {
  MboxEntry* e = unread_from(mailbox.cmsg, true);
  if (e == nullptr) {
    set_statmsg("No more unread mail");
    return false;
  }
  mailbox.cmsg = e;
  return read_command();
}

// ------------------------------------------------------------------ marks

bool mark_unread_command() {
  MboxEntry* e = mailbox.cmsg;
  if (!(e->status & ST_READ)) return false;
  clear_status(e, ST_READ);
  clear_status(e, ST_DELETED);
  return true;
}

bool tag_command() {
  for_row(mailbox.cmsg, tag_message);
  move_after_mark();
  return true;
}

bool untag_command() {
  for_row(mailbox.cmsg, untag_message);
  move_after_mark();
  return true;
}

// ------------------------------------------------------ layout and toggles

void change_subject_size(int step) {
  int size = settings.subjectsize + step;
  if (size >= 0 && size <= 2) settings.subjectsize = size;
}

bool longer_subjects() {
  change_subject_size(1);
  return true;
}

bool shorter_subjects() {
  change_subject_size(-1);
  return true;
}

bool repaint_command() { return true; }

// The thread under the highlight folded into one row, or unfolded.
bool fold_command() {
  if (!mailbox.threaded) {
    set_statmsg("Threads are shown with v");
    return false;
  }
  mailbox.cmsg = toggle_fold(mailbox.cmsg);
  return true;
}

// The threaded view on or off; the highlight stays on its message.
bool thread_view_command() {
  mailbox.threaded = !mailbox.threaded;
  if (has_messages()) sort_mbox(SORT_USER_ORDER);
  set_statmsg_on_off("Threaded view ", mailbox.threaded);
  return true;
}

// The next order of sortby, its direction kept, in place of the threaded
// view; the highlight stays on its message.
bool sort_order_command() {
  settings.sortby = (settings.sortby + 1) % SORT_ORDERS;
  mailbox.threaded = false;
  if (has_messages()) sort_mbox(SORT_USER_ORDER);
  bounded_join(core_state.statmsg, STATMSG_SIZE, "statmsg",
               {"Sorted by ", kSortOrderNames[settings.sortby],
                sorted_backwards() ? ", reversed" : nullptr});
  return true;
}

bool video_command() {
  console_state.direct_video = console_state.direct_video ? 0 : 1;
  set_statmsg_on_off("Direct video is now ", console_state.direct_video != 0);
  return true;
}

bool colour_command() {
  settings.colour_display = !settings.colour_display;
  set_default_colours(settings.colour_display ? 1 : 0);
  clear_screen();
  return true;
}

bool help_lines_command() {
  settings.help = settings.help ? 0 : 1;
  set_index_height(settings.help ? 4 : 0);
  return true;
}

bool weed_level_command() {
  static const char* const texts[] = {"0: full headers", "1: weeded list", "2: summary list",
                                      "3: no headers"};
  do {
    settings.weedlevel = (settings.weedlevel + 1) % 4;
  } while (!weed_level_ok(settings.weedlevel));
  bounded_join(core_state.statmsg, STATMSG_SIZE, "statmsg",
               {"Header weeding level ", texts[settings.weedlevel]});
  return true;
}

bool has_pager() { return settings.pager && !settings.pager->empty(); }

bool pager_mode_command() {
  static const char* const texts[] = {"Use internal pager only",
                                      "Use external pager; offer internal sometimes",
                                      "Use external pager only"};
  if (!has_pager()) {
    set_statmsg("No external pager defined");
    return true;
  }
  settings.extpager = (settings.extpager + 1) % 3;
  core_state.remembered_extpager = settings.extpager;
  set_statmsg(texts[settings.extpager]);
  return true;
}

void set_invalid_key() { set_statmsg("Invalid key"); }

// "E": this message in the external pager, whatever extpager says.
bool external_pager_command() {
  if (!has_pager()) return pager_mode_command();
  if (!has_messages()) return false;
  core_state.remembered_extpager = settings.extpager;
  settings.extpager = 2;
  return read_command();
}

// The index shows what the setting now says: the texts are taken again.
bool mime_decoding_command() {
  settings.mimehdrdecode = settings.mimehdrdecode ? 0 : 1;
  retake_header_texts();
  set_statmsg_on_off("MIME header decoding ", settings.mimehdrdecode != 0);
  return true;
}

bool separator_command() {
  SettingText& soh = settings.transport == TRANSPORT_UUCP ? settings.SOH_UUCP : settings.SOH_ham;
  int& mmdf = settings.transport == TRANSPORT_UUCP ? settings.mmdf_uucp : settings.mmdf_ham;
  char title[81];
  bounded_join(title, sizeof title, "title",
               {"new Start of header (now \"", soh ? soh->c_str() : "", "\")"});
  char* answer = core_state.separator_answer;
  if (input_box(15, 17, SEPARATOR_ANSWER_SIZE - 1, console_state.attr_prompt, answer, title, {}) ==
      0) {
    set_statmsg("No change");
    return true;
  }
  soh = answer;
  mmdf = equals_nocase(answer, "mmdf") ? 1 : 0;
  apply_transport();
  bounded_join(core_state.statmsg, STATMSG_SIZE, "statmsg", {"SOH changed to \"", answer, "\""});
  return true;
}

// ----------------------------------------------------------------- search

// The search pattern of a text: "*text*", with no second star when the text
// ends with one.
std::string search_pattern(std::string_view text) {
  std::string pattern = "*";
  pattern += text;
  if (pattern.back() != '*') pattern += '*';
  return pattern.substr(0, SEARCH_PATTERN_SIZE - 1);
}

// What an answer to "Search for what? " asks for: "~b WORD" a body that
// holds the word as stored, "~f TEXT" a sender (the whole From value, name
// and address), anything else a subject. Subjects and senders are matched by
// the pattern of the text as the screen would show them, letters in either
// case.
struct Search {
  enum Field { subject, sender, body } field;
  std::string what;  // the pattern, or the body's word
  bool operator==(const Search&) const = default;
};

// Whether the answer is of the form "TAG WORD" (the field drops the blank
// after a TAG alone); word is what follows, leading blanks skipped.
bool has_form(std::string_view answer, std::string_view tag, std::string_view& word) {
  if (!answer.starts_with(tag)) return false;
  std::string_view rest = answer.substr(tag.size());
  if (!rest.empty() && rest[0] != ' ') return false;
  word = skip_blanks(rest);
  return true;
}

Search search_of(std::string_view answer) {
  std::string_view word;
  if (has_form(answer, "~b", word)) return {Search::body, std::string(word)};
  if (has_form(answer, "~f", word))
    return {Search::sender, word.empty() ? std::string() : search_pattern(word)};
  return {Search::subject, search_pattern(answer)};
}

bool shown_text_matches(const std::string& text, const std::string& folded_pattern) {
  return wild_match(fold_case(mail_text_utf8(text)), folded_pattern, true);
}

// The first entry from `from` on that the search finds, or null.
MboxEntry* search_from(MboxEntry* from, const Search& search) {
  if (search.field == Search::body) return find_body_text(from, search.what);
  std::string folded = fold_case(search.what);
  for (MboxEntry* e = from; e != nullptr; e = e->next) {
    if (shown_text_matches(search.field == Search::subject ? e->subject : e->from, folded))
      return e;
  }
  return nullptr;
}

// The same search again starts after the highlighted message, which is
// where it stopped the last time; a new one starts at it.
bool search_command() {
  char* text = core_state.search_text;
  bool had_previous = text[0] != '\0';
  Search previous = search_of(text);
  if (input_box(5, 17, SEARCH_TEXT_SIZE - 1, console_state.attr_prompt, text, "Search for what? ",
                {}) == 0) {
    return false;
  }
  Search search = search_of(text);
  // A subject search is remembered with the star it was given.
  if (search.field == Search::subject) copy_n(text, search.what.c_str() + 1, SEARCH_TEXT_SIZE - 1);
  if (search.what.empty()) return false;  // a form without its word
  MboxEntry* from = mailbox.cmsg;
  if (had_previous && search == previous && from != nullptr) from = from->next;
  MboxEntry* found = search_from(from, search);
  if (found == nullptr) {
    set_statmsg("No match found");
    return false;
  }
  mailbox.cmsg = found;
  return true;
}

// ------------------------------------------------- the ends of the session

// Leaves the program after the screen was given back as it was found. The
// last words ("Quitting... " and its outcome) reach the terminal first: the
// clearing would otherwise take them away before they were ever shown.
void end_session(int code) {
  con_refresh();
  const ScreenState& start = core_state.startscreen;
  con_textattr(start.attribute);
  clear_screen();
  goto_abs(start.cursor_col, start.cursor_row);
  end_program(code);
}

bool freshen_command() {
  if (mailbox.changecount == 0) {
    set_statmsg("No need to do so");
    return false;
  }
  con_puts("Freshen... ");
  update_mailbox(true);
  if (read_mailbox(READ_FRESH | READ_SORT | READ_LOCK) < 0) end_program(1);
  mailbox.cmsg = mailbox.head;
  return true;
}

bool quit_command() {
  if (settings.exitconfirm) {
    con_puts(mailbox.changecount > 0 ? "\rEnd Session and Update? Press Y or N"
                                     : "\rEnd Session? Press Y or N");
    con_clreol();
    KeyCode answer = wait_for_key();
    if (answer != 'y' && answer != 'Y') return false;
  }
  con_puts("Quitting... ");
  // Changes that could not be saved (their box has said why) are given up,
  // and the exit code says so, as after eXit.
  bool changes = mailbox.changecount > 0;
  bool saved = update_mailbox(true) == 1;
  if (saved) {
    put_in_colour(console_state.attr_highlight, "Changes saved to mailbox");
    terminal_leave_line("Changes saved to mailbox");
  }
  end_session(changes && !saved ? 1 : 0);
  return true;
}

bool exit_command() {
  leave_without_update();
  return true;
}

// ------------------------------------------------------ pages and programs

bool help_command() {
  show_help_page();
  return true;
}

bool about_command() {
  show_about_page();
  return true;
}

bool aliases_command() {
  edit_aliases(core_state.statmsg, STATMSG_SIZE);
  return true;
}

bool shell_key_command() {
  shell_command();
  return true;
}

// ------------------------------------------------------------ composing

bool new_message_command() {
  compose_message(core_state.statmsg, KIND_NEW);
  return true;
}

bool transmit_command() {
  compose_message(core_state.statmsg, KIND_TRANSMIT);
  return true;
}

// Forwards the tagged messages, or the highlighted one when none is tagged.
bool forward_command() {
  MboxEntry* current = mailbox.cmsg;
  if (mailbox.tagcount == 0) for_row(current, tag_message);
  compose_message(core_state.statmsg, KIND_FORWARD);
  for_row(current, untag_message);
  return true;
}

bool reply(bool group, bool quote) {
  if (better_read_first()) return false;
  set_statmsg(reply_message(mailbox.cmsg, group, quote));
  return true;
}

bool reply_command() { return reply(false, false); }
bool quoting_reply_command() { return reply(false, true); }
bool group_reply_command() { return reply(true, false); }
bool quoting_group_reply_command() { return reply(true, true); }

// ------------------------------------------- saving, printing and folders

// Saving more than one message may change more lines than cmsg's.
bool save_command(bool with_header) {
  if (save_messages(core_state.statmsg, STATMSG_SIZE, with_header) > 1) mailbox.indexvalid = false;
  return true;
}

bool save_whole_command() { return save_command(true); }
bool save_body_command() { return save_command(false); }

bool print_command() {
  put_message_line("Queueing messages for print");
  if (mailbox.tagcount == 0) for_row(mailbox.cmsg, tag_message);
  print_messages();
  return true;
}

bool change_mailbox_command() {
  change_mailbox(mailbox.cmsg, false);
  return true;
}

bool toggle_transport_command() {
  change_mailbox(mailbox.cmsg, true);
  return true;
}

bool queue_viewer_command() {
  queue_viewer(settings.queue_pattern.c_str());
  return true;
}

// ------------------------------------------------------------ the table

struct IndexCommand {
  KeyCode key;
  bool (*run)();  // false: it did nothing, the screen stays as it is
  Redraw redraw;
  bool needs_messages = false;
};

constexpr bool kNeedsMessages = true;

// One row per key: a character of the command string (after command_key's
// translation) or an extended key. A command that needs messages does
// nothing on an empty mailbox. After a command that did its work the screen
// is brought up to date by the row's redraw kind (a command that changed more
// clears mailbox.indexvalid itself); after one that did nothing it stays.
constexpr IndexCommand kIndexCommands[] = {
    {KC_F1, help_command, Redraw::full},
    {'?', help_command, Redraw::full},
    {'a', about_command, Redraw::full},
    {KC_F2, video_command, Redraw::none},
    {KC_UP, move_up, Redraw::none, kNeedsMessages},
    {KC_DOWN, move_down, Redraw::none, kNeedsMessages},
    {KC_PGUP, page_up, Redraw::none, kNeedsMessages},
    {KC_PGDN, page_down, Redraw::none, kNeedsMessages},
    {KC_HOME, go_home, Redraw::index},
    {KC_END, go_end, Redraw::index},
    {KC_LEFT, longer_subjects, Redraw::full},
    {KC_RIGHT, shorter_subjects, Redraw::full},
    {'p', repaint_command, Redraw::full},
    {'o', sort_order_command, Redraw::full},
    {'v', thread_view_command, Redraw::full},
    {'z', fold_command, Redraw::full, kNeedsMessages},
    {'C', colour_command, Redraw::full},
    {'h', help_lines_command, Redraw::full},
    {'H', weed_level_command, Redraw::none},
    {'e', pager_mode_command, Redraw::none},
    {'E', external_pager_command, Redraw::none},
    {'=', mime_decoding_command, Redraw::full},
    {' ', read_command, Redraw::full, kNeedsMessages},
    {'n', next_unread_command, Redraw::index},
    {'\t', first_unread_command, Redraw::index},
    {'+', tag_command, Redraw::index, kNeedsMessages},
    {'-', untag_command, Redraw::index, kNeedsMessages},
    {'d', delete_command, Redraw::index, kNeedsMessages},
    {KC_DEL, delete_command, Redraw::index, kNeedsMessages},
    {'u', undelete_command, Redraw::index, kNeedsMessages},
    {KC_INS, undelete_command, Redraw::index, kNeedsMessages},
    {'U', mark_unread_command, Redraw::index, kNeedsMessages},
    {'F', freshen_command, Redraw::full},
    {'S', separator_command, Redraw::none},
    {'/', search_command, Redraw::full},
    {'Q', quit_command, Redraw::none},
    {'X', exit_command, Redraw::none},
    {'!', shell_key_command, Redraw::full},
    {'A', aliases_command, Redraw::full},
    {'m', new_message_command, Redraw::full},
    {'M', new_message_command, Redraw::full},
    {'t', transmit_command, Redraw::full},
    {'f', forward_command, Redraw::full, kNeedsMessages},
    {'r', reply_command, Redraw::full, kNeedsMessages},
    {'R', quoting_reply_command, Redraw::full, kNeedsMessages},
    {'g', group_reply_command, Redraw::full, kNeedsMessages},
    {'G', quoting_group_reply_command, Redraw::full, kNeedsMessages},
    {'s', save_whole_command, Redraw::index, kNeedsMessages},
    {'w', save_body_command, Redraw::index, kNeedsMessages},
    {'P', print_command, Redraw::full, kNeedsMessages},
    {'c', change_mailbox_command, Redraw::full},
    {'T', toggle_transport_command, Redraw::full},
    {'l', queue_viewer_command, Redraw::full},
};

// The help page, beside the table it describes: a test keeps the two in
// step. The byte 0x02 (kept apart from the letters after it, so that none is
// read as a hexadecimal digit of the escape) switches the keys into the
// highlight.
#define HL "\x02"
const char* const kHelpTitle = "The following commands are available at the 'Command:' prompt:";

const char* const kHelpLines[] = {
    "",
    HL "SP" HL "/" HL "CR" HL "  read message        " HL "TAB" HL " read next unread        " HL
       "A" HL "  edit " HL "A" HL "liases",
    " " HL "E" HL "  read w/ " HL "E" HL "xt. pager      " HL "n" HL "  goto " HL "n" HL
    "ext unread        " HL "l" HL "  " HL "l" HL "ist mail queue",
    " " HL "U" HL "  mark message " HL "U" HL "nread     " HL "/" HL "  search subjects         " HL
    "!" HL "  run shell command",
    " " HL "f" HL "  " HL "F" HL "orward message         " HL "c" HL "  " HL "c" HL
    "hange mailbox/folder",
    " " HL "P" HL "  " HL "P" HL "rint message           " HL "F" HL "  re" HL "F" HL
    "resh mailbox         " HL "a" HL "  " HL "a" HL "bout Morva",
    " " HL "r" HL "  " HL "r" HL "eply, blank                                       " HL "h" HL
    "  toggle " HL "h" HL "elp menu",
    " " HL "R" HL "  " HL "R" HL "eply, quoting msg      " HL "m" HL "  send " HL "m" HL
    "ail               " HL "C" HL "  toggle " HL "C" HL "olour/mono",
    " " HL "g" HL "  " HL "g" HL "roup reply, blank      " HL "t" HL "  " HL "t" HL
    "ransmit file           " HL "p" HL "  re" HL "p" HL "aint screen",
    " " HL "G" HL "  " HL "G" HL "roup, quoting msg      " HL "o" HL "  next sort " HL "o" HL
    "rder",
    " " HL "s" HL "  " HL "s" HL "ave message            " HL "H" HL "  " HL "H" HL
    "eader weeding level    " HL "S" HL "  new " HL "S" HL "tart of header",
    " " HL "w" HL "  " HL "w" HL "rite message body      " HL "e" HL "  " HL "e" HL
    "xternal pager usage    " HL "T" HL "  " HL "T" HL "oggle Internet/UUCP",
    " " HL "+" HL "  tag message             " HL "=" HL "  MIME header decoding    " HL "F2" HL
    " Direct/BIOS scrn write",
    " " HL "-" HL "  untag message           " HL "v" HL "  threaded " HL "v" HL "iew on/off    " HL
    "z" HL "  fold/unfold thread",
    HL "d" HL "/" HL "Del" HL "  " HL "d" HL "elete message      " HL "Q" HL "/" HL "ESC" HL "  " HL
       "Q" HL "uit, save changes   " HL "\x1b" HL "  show longer subjects",
    HL "u" HL "/" HL "Ins" HL "  " HL "u" HL "ndelete message     " HL "X" HL "  e" HL "X" HL
       "it, don't save        " HL "\x1a" HL "  show shorter subjects",
    "",
};

const char* const kHelpClosing[] = {
    "Use " HL "\x18\x19" HL ", " HL "PgUp" HL ", " HL "PgDn" HL ", " HL "Home" HL ", " HL "End" HL
    " to position the \"selected message\" bar",
    "All message commands work with the highlighted/tagged message",
};
#undef HL

KeyCode command_key(KeyCode key) {
  if (key == '$') return 'F';
  if (key == KC_TAB) return '\t';
  if (key == KC_ENTER) return ' ';
  if (key == KC_ESC) return 'Q';
  return without_grey(key);
}

const IndexCommand* find_index_command(KeyCode key) {
  KeyCode wanted = command_key(key);
  for (const IndexCommand& row : kIndexCommands) {
    if (row.key == wanted) return &row;
  }
  return nullptr;
}

}  // namespace

HelpPageText help_page_text() {
  return {kHelpTitle, std::vector<const char*>(std::begin(kHelpLines), std::end(kHelpLines)),
          std::vector<const char*>(std::begin(kHelpClosing), std::end(kHelpClosing))};
}

void show_help_page() {
  HelpPageText page = help_page_text();
  show_marked_page(page.title, page.lines, page.closing);
}

std::vector<KeyCode> index_command_keys() {
  std::vector<KeyCode> keys;
  for (const IndexCommand& row : kIndexCommands) keys.push_back(row.key);
  return keys;
}

Redraw run_index_key(KeyCode key) {
  const IndexCommand* row = find_index_command(key);
  if (row == nullptr) {
    set_invalid_key();
    return Redraw::none;
  }
  if (row->needs_messages && !has_messages()) return Redraw::none;
  Redraw redraw = row->run() ? row->redraw : Redraw::none;
  // A search or the next unread message found a message folded away.
  return unfold_to(mailbox.cmsg) ? Redraw::full : redraw;
}

// Changes given up end with exit code 1, so that a caller can tell.
void leave_without_update() {
  con_puts("eXit\r\n");
  int code = mailbox.changecount > 0 ? 1 : 0;
  update_mailbox(false);
  con_puts("Mailbox unchanged");
  terminal_leave_line("Mailbox unchanged");
  end_program(code);
}

}  // namespace morva
