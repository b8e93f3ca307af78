// The command loop: draws what is out of date, waits for a key while watching
// the mailbox for new mail, and runs the command the key stands for (the
// commands are in index_commands.cpp).
#include <cstdint>
#include <cstdlib>

#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/system.h"
#include "services/services.h"

namespace morva {

namespace {

int screen_rows() { return console_state.screen.rows; }

// Clears the two bottom rows and looks at the mailbox's size; new mail is
// read, sorted into the user's order and announced.
// Another program changed the mailbox: said at once, so that no more marks
// are made that could not be saved.
void tell_mailbox_changed() {
  core_state.told_changed = true;
  error_box("Mailbox changed",
            {mailbox.notefile, "was changed by another program.",
             "Changes made here can't be saved:", "quit (suggest 'X') and restart"});
  mailbox.indexvalid = false;
}

void idle_mail_check() {
  int rows = screen_rows();
  goto_abs(1, rows - 1);
  clear_to_end_of_screen();
  goto_abs(10, rows - 3);
  if (new_mail_check() == MAIL_NEW) {
    new_mail_chirp();
    if (read_mailbox(READ_RESUME | READ_SORT | READ_LOCK) == READ_NOT_READ) end_program(1);
    if (mailbox.cmsg == nullptr) mailbox.cmsg = mailbox.head;
    mailbox.indexvalid = false;
  }
  if (mailbox.changed_elsewhere && !core_state.told_changed) tell_mailbox_changed();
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
  if (core_state.handed_key != 0) {
    KeyCode key = core_state.handed_key;
    core_state.handed_key = 0;
    Redraw redraw = run_index_key(key);
    if (redraw == Redraw::full) mailbox.indexvalid = false;
    return;
  }
  if (core_state.reading) {
    mailbox.indexvalid = false;
    core_state.reading = false;
  }
  if (!core_state.index_only) {
    if (!mailbox.indexvalid) {
      redraw_index_screen();
      mailbox.indexvalid = true;
    }
    draw_title();
  }
  draw_prompt();
  forget_critical_error();
  KeyCode key = wait_for_command_key();
  if (key == KC_RESIZE) {
    mailbox.indexvalid = false;  // the whole screen again, at the new size
    core_state.index_only = false;
  }
  if (key == 0 || !mailbox.indexvalid) return;
  clear_to_end_of_screen();
  core_state.statmsg[0] = '\0';
  Redraw redraw = run_index_key(key);
  if (redraw == Redraw::full) mailbox.indexvalid = false;
  // A command that changed more than its lines asked for the whole screen.
  if (redraw == Redraw::index && mailbox.indexvalid) draw_index(mailbox.cmsg);
}

void command_loop() {
  for (;;) command_turn();
}

}  // namespace morva
