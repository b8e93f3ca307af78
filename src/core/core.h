// Program core: start-up and the ends of the program, the command loop that
// turns keys into commands, and the message index screen with the texts of
// its lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "platform/files.h"

namespace morva {

struct MboxEntry;

// ---------------------------------------------------------------------------
// Program-wide state of the core
// ---------------------------------------------------------------------------

constexpr std::size_t STATMSG_SIZE = 132;
constexpr std::size_t SEPARATOR_ANSWER_SIZE = 20;  // the "S" field: 19 characters
constexpr std::size_t SEARCH_TEXT_SIZE = 71;       // the "/" field: 70 characters
constexpr std::size_t SEARCH_PATTERN_SIZE = 73;    // "*", the text, "*"

struct CoreState {
  // The console as found at start-up; quitting gives back its attribute and
  // cursor position.
  ScreenState startscreen;
  // A line a command leaves for the user, shown when the prompt is next drawn.
  char statmsg[STATMSG_SIZE] = "";

  // Index paging, kept between drawings.
  int top = 1;                         // position of the entry on the first index row
  int lasttop = -999;                  // top of the last drawing
  const MboxEntry* lastsel = nullptr;  // the entry drawn highlighted last time

  // Command loop.
  bool told_changed = false;  // the user was told another program changed the mailbox
  bool index_only = false;    // the last command redrew the index lines itself
  // The last command showed a message and the viewer handed back a key: the
  // key runs next, on that message, and the screen is redrawn in full after.
  bool reading = false;
  KeyCode handed_key = 0;
  // The pager choice to put back after a message was shown (-1: none kept).
  int remembered_extpager = -1;
  char separator_answer[SEPARATOR_ANSWER_SIZE] = "";
  char search_text[SEARCH_TEXT_SIZE] = "";
};

extern CoreState core_state;
void reset_core_state();

// The hooks through which lower folders reach higher ones (the overrun box,
// the header-word decoder of the reader); installed once at start-up.
void install_hooks();
// Every owner's state back to its start values (settings, console, mailbox,
// dates, services, the viewer's boundary stack, the editor, sending, core, the
// platform's hooks and file state) and the hooks installed: what every test
// fixture starts from.
void reset_program_state();

// ---------------------------------------------------------------------------
// Start-up and the ends of the program
// ---------------------------------------------------------------------------

// The entry point: start-up in its fixed order. Returns only for the options
// (--help, --version, an unknown option); every other way ends the program.
int morva_main(int argc, char** argv);
// Runs at every end in interactive mode: a line end, the shell's colour, the
// mbox list and the setting texts freed.
void exit_cleanup();
// Leaves as eXit does: the working copy dropped, the mailbox as it is (exit
// code 1 when changes were given up).
void leave_without_update();
// The sound for new mail.
void new_mail_chirp();
// From the screen set-up on: the mailbox is read and the command loop runs.
[[noreturn]] void run_interactive_reader();

// ---------------------------------------------------------------------------
// Index screen
//
// Row 1 the title, row 2 the title bar, the index page from row 4 (the entry
// at position p on row p - top + 4), the four help lines on rows rows - 8 to
// rows - 5 when shown, the prompt on row rows - 3, messages on row rows - 1.
// ---------------------------------------------------------------------------

// " Mailbox alice, 3 messages Morva 0.2.1-L System: Internet" and its forms.
std::string title_text();
// Makes e the highlighted entry and brings the page up to date: while the page
// stays current only the old and the new highlighted lines are rewritten.
void draw_index(MboxEntry* e);
// The text of an entry's index line in the layout of settings.subjectsize, in
// UTF-8, its columns counted on the screen.
std::string index_line_text(const MboxEntry& e);
// Writes the index line at the cursor in the current attribute.
void index_line(const MboxEntry& e);
// The sender column: the sender's display name, or "To: " and the first
// recipient's name for the user's own messages.
std::string sender_text(const MboxEntry& e);
// The title line and the title bar.
void draw_title();
// The whole screen: cleared, the index around cmsg, the help lines, the title.
void redraw_index_screen();

// ---------------------------------------------------------------------------
// Command loop
// ---------------------------------------------------------------------------

// Idle time after which the mailbox is looked at for new mail.
constexpr int IDLE_CHECK_MS = 3000;

// One turn: the screen brought up to date, the prompt, a key (new mail being
// read while none comes) and its command.
void command_turn();
// Turns until a quit command ends the program.
[[noreturn]] void command_loop();

// How much of the screen a command leaves out of date.
enum class Redraw { none, index, full };

// Runs the index command of a key (the table in index_commands.cpp): "$" is
// "F", Tab the tab character, Enter the blank, Esc "Q", a grey key its plain
// twin. A key without a command leaves "Invalid key" in statmsg. Returns the
// redraw the screen needs.
Redraw run_index_key(KeyCode key);

// The help page of the index's commands (F1, "?").
void show_help_page();
// Its texts, the keys of the command table and the index's four help lines,
// for the test that keeps them in step.
struct HelpPageText {
  const char* title;
  std::vector<const char*> lines;    // 0x02 marks the keys
  std::vector<const char*> closing;  // centred below
};
HelpPageText help_page_text();
std::vector<KeyCode> index_command_keys();
std::vector<const char*> index_help_lines();

}  // namespace morva
