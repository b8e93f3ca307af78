// Start-up in its fixed order, the exit clean-up and the new-mail sound.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "dates/dates.h"
#include "mailbox/mailbox.h"
#include "platform/console.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "send/send.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

CoreState core_state;

void reset_core_state() { core_state = CoreState{}; }

namespace {

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "Usage: morva                     read the mailbox\n"
               "       morva RECIPIENTS [SUBJECT] send one message (text from standard input)\n"
               "       morva --check-config      list the problems of the configuration\n"
               "       morva --send-queue        hand the waiting queue jobs to sendmail\n"
               "       morva --help | --version\n");
}

void print_help() {
  print_usage(stdout);
  std::printf(
      "\n"
      "The configuration is the first file of these that is there:\n"
      "  morva.rc, then tavik.rc, in $MORVA, else $TAVIK, else $HOME\n"
      "  $XDG_CONFIG_HOME/morva/morva.rc (~/.config/morva/morva.rc)\n"
      "\n"
      "The manual: man morva (options, keys, files), man morva.rc (every setting).\n");
}

// --check-config: every problem of the configuration on standard output,
// exit code 1 when there is any.
int check_config_option() {
  check_config();
  for (const std::string& problem : settings.diagnostics) std::puts(problem.c_str());
  return settings.diagnostics.empty() ? 0 : 1;
}

// Options come before anything else, so that they work without a
// configuration. An address never begins with '-': a mistyped option must
// not become a recipient. Returns -1 when the program goes on.
int handle_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    if (std::strcmp(argv[i], "--send-queue") == 0 && argc == 2) continue;
    if (std::strcmp(argv[i], "--help") == 0) {
      print_help();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", version_text);
      return 0;
    }
    if (std::strcmp(argv[i], "--check-config") == 0) return check_config_option();
    std::string complaint = std::string("morva: unknown option ") + argv[i];
    report_early(complaint.c_str());
    print_usage(stderr);
    return 2;
  }
  return -1;
}

// The terminal is not taken over before the screen is set up, so the banner
// goes to standard output like the other start-up messages.
void show_banner() {
  std::printf("%s\n", version_text);
  std::printf("Offline mail reader for one user.\n\n");
  std::fflush(stdout);
}

void start_interactive_mode() {
  core_state.startscreen = read_screen_state();
  clear_screen();
  show_banner();
  console_state.interactive = true;
  if (std::atexit(exit_cleanup) != 0) {
    report_early("Can't install exit procedure, aborting ...");
    end_program_for_good(1);
  }
}

// The incoming mailbox: the mail directory, the user's mailbox name and the
// mailbox extension of the transport mode.
void set_incoming_mailbox_path() {
  MailboxState& m = mailbox;
  bounded_copy(m.notename, sizeof m.notename, "notename", settings.notename.c_str());
  bounded_join(m.notefile, sizeof m.notefile, "notefile",
               {settings.smtp.value_or("").c_str(), "/", m.notename, settings.mailbox_ext.c_str()});
}

// Takes the terminal for the screen (given back at every end) and fits the
// index to it.
void set_up_screen() {
  std::string error;
  if (!terminal_open(error)) {
    report_early(error.c_str());
    end_program_for_good(1);
  }
  std::atexit(terminal_close);
  screen_init();
  show_config_problems();
  set_index_height(settings.help ? 4 : 0);
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
}

// Sends one message to the recipients of the first argument, the second
// being the subject, and ends with exit code 0, or 1 when it was not sent. At a terminal the
// text is typed on the screen; otherwise it comes from standard input.
[[noreturn]] void send_one_message(int argc, char** argv) {
  if (console_state.interactive) {
    set_up_screen();
  } else {
    for (const std::string& problem : settings.diagnostics) report_early(problem.c_str());
  }
  int result = send_message(nullptr, argv[1], argc > 2 ? argv[2] : nullptr, nullptr, {}, KIND_NEW);
  terminal_close();
  std::puts(result != 0 ? "Message send failed!" : "Message done");
  end_program_for_good(result != 0 ? 1 : 0);
}

bool send_queue_asked(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[1], "--send-queue") == 0;
}

// "--send-queue": every waiting job handed to the sendmail command, without a
// screen. 0 all went, 1 some stayed, 2 the configuration cannot be used
// (also where it ends the reader with 255) or does not allow it.
int send_queue_option() {
  settings.config_error_exit = 2;
  read_config();
  const char* complaint = nullptr;
  if (settings.transport != TRANSPORT_INTERNET)
    complaint = "morva: --send-queue works in Internet mode only";
  else if (!sendmail_set())
    complaint = "morva: --send-queue needs the setting sendmail";
  if (complaint) {
    report_early(complaint);
    return 2;
  }
  return send_queue(stdout);
}

// A hangup, a termination request or an interrupt ends the program as eXit
// does, once any lock wait or write-back under way is over: the locks given
// back, the working copy deleted, the terminal restored on the way out.
void leave_on_signal(int) {
  mailbox_lock_release();
  leave_without_update();
}

}  // namespace

int morva_main(int argc, char** argv) {
  int code = handle_options(argc, argv);
  if (code >= 0) return code;
  install_end_signals(leave_on_signal);

  install_hooks();
  tzset();
  if (send_queue_asked(argc, argv)) return send_queue_option();
  if (stdin_is_terminal()) start_interactive_mode();
  read_config();
  set_yeardisp_cutoff();
  weed_init();
  mailbox.cmsg = nullptr;
  if (argc > 1) send_one_message(argc, argv);
  run_interactive_reader();
}

void exit_cleanup() {
  con_puts("\r\n");
  con_textattr(static_cast<std::uint8_t>(console_state.attr_shell));
  mbox_free();
  free_config();
}

// Each round ends in silence, so that the pause before the next one is quiet.
void new_mail_chirp() {
  for (int i = 0; i < 5; ++i) {
    pause_ms(20);
    for (int hz : {900, 750, 600, 450}) speaker_tone(hz, 30);
    speaker_off();
  }
}

// The incoming mailbox path, the screen set-up, the mailbox read at start-up,
// the disk error question and the command loop.
void run_interactive_reader() {
  set_incoming_mailbox_path();
  set_up_screen();
  if (read_mailbox(READ_FRESH | READ_SORT | READ_LOCK) < 0) {
    goto_abs(1, console_state.screen.rows - 2);
    end_program_for_good(1);
  }
  mailbox.cmsg = mailbox.head;
  clear_screen();
  mailbox.indexvalid = false;
  core_state.statmsg[0] = '\0';
  install_critical_error_handler();
  command_loop();
}

}  // namespace morva
