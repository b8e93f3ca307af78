/*
 * Shows two full-screen pages of fixed text, a command summary and a description of the program.
 * Each page has a draw function without arguments, which show_page() runs once at the start and
 * again whenever the wait for a key yields KC_RESIZE. A draw function therefore clears the screen
 * itself and relies on nothing left by an earlier run. The summary writes cells at fixed rows,
 * while the description mixes running console output with cursor jumps to fixed rows.
 */
#include <cstdio>

#include "console/console.h"
#include "platform/system.h"

namespace morva {

// The highlight switch, kept apart from the letters after it so that none is
// read as a hexadecimal digit of the escape.
#define HL "\x02"

namespace {

const char* const kHelpTitle = "The following commands are available at the 'Command:' prompt:";

// Entry i lands on screen row i + 2, so the 17 entries fill rows 2 to 18, just above the closing
// lines on rows 19 and 20. Changing the number of entries means changing the loop and those two
// rows in draw_help_page() too.
const char* const kHelpLines[17] = {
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

const char* const kHelpClosing[2] = {
    "Use " HL "\x18\x19" HL ", " HL "PgUp" HL ", " HL "PgDn" HL ", " HL "Home" HL ", " HL "End" HL
    " to position the \"selected message\" bar",
    "All message commands work with the highlighted/tagged message",
};

// These lines follow the version line as running text, so their number may change as long as they
// end above row 16, where kBannerFoot starts.
const char* const kBanner[] = {
    "",
    "  An offline mail reader for one user.",
    "",
    "  It reads the incoming mailbox, shows it as an index of messages, decodes",
    "  MIME content in its own pager, and saves, prints, tags, sorts, replies to",
    "  and forwards messages. Outgoing mail is left for the transport program.",
};

// The seven entries take rows 16 to 22 and leave row 23 for the memory line; the size matches the
// loop bound in draw_about_page().
const char* const kBannerFoot[7] = {
    "                                                                            ",
    "  Configuration: morva.rc in the directory named by MORVA or HOME.",
    "  Press h at the 'Command:' prompt to show or hide the command menu.",
    "",
    "",
    "  Morva never talks to a network: it reads and writes files only.",
    "",
};

// The page, then the prompt of press_to_continue(nullptr); after a resize
// the page is drawn again at the new size.
void show_page(void (*draw)()) {
  draw();
  while (wait_choice(CONTINUE_PROMPT, {KC_ENTER, KC_SPACE, KC_ESC, KC_RESIZE}) == KC_RESIZE) draw();
  // Clearing the current window is enough here, because both draw functions have called
  // clear_screen(), which widens the window to the full screen.
  con_clrscr();
}

void draw_help_page() {
  const ConsoleState& s = console_state;
  clear_screen();
  put_centred(1, s.attr_title, kHelpTitle);
  for (int i = 0; i < 17; ++i) {
    // The empty text only fills the whole row with the title attribute. The help line written over
    // it is shorter than the row, and the rest would otherwise keep the old colour.
    put_centred(i + 2, s.attr_title, "");
    put_marked_text(1, i + 2, s.attr_title, kHelpLines[i]);
  }
  put_centred(19, s.attr_title, kHelpClosing[0]);
  put_centred(20, s.attr_title, kHelpClosing[1]);
}

void draw_about_page() {
  // Set before the clearing and the output below, since con_puts() and con_printf() are given no
  // attribute of their own.
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
  clear_screen();
  con_printf("\r\n  %s\r\n", version_text);
  for (const char* line : kBanner) {
    con_puts(line);
    con_puts("\r\n");
  }
  for (int i = 0; i < 7; ++i) {
    // goto_abs() ignores a position outside the window, so on a screen with fewer rows the text
    // goes on from wherever the cursor already is.
    goto_abs(1, 16 + i);
    con_puts(kBannerFoot[i]);
  }
  // Even a 20-digit number fits: 13 characters before it, 6 after it and the terminator make 40.
  char memory[64];
  std::snprintf(memory, sizeof memory, "Memory left: %lu bytes",
                static_cast<unsigned long>(available_memory()));
  goto_abs(1, 23);
  con_puts(memory);
}

}  // namespace

void show_help_page() { show_page(draw_help_page); }
void show_about_page() { show_page(draw_about_page); }

}  // namespace morva
