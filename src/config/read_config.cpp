// The start-up configuration step: the file, then the environment and the
// defaults, the ranges, and the settings derived from them; the transport mode.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "config/config.h"
#include "config/config_file.h"
#include "console/console.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "support/support.h"

namespace morva {

namespace {

constexpr std::size_t kPathBuffer = 260;

struct DefaultRow {
  SettingText Settings::*setting;
  const char* env;       // consulted first; null: none
  const char* fallback;  // null: the setting is required
  const char* message;   // null: taken silently
};

const DefaultRow kDefaults[] = {
    {&Settings::host, "HAMNODENAME", nullptr, "Hostname for Internet undefined"},
    {&Settings::uucphost, "NODENAME", nullptr, "Hostname for uucp undefined"},
    {&Settings::user, "MAILBOX", nullptr, "Username undefined"},
    {&Settings::smtp, "MAILDIR", nullptr, "Mail directory not defined"},
    {&Settings::queuedir, "SPOOLDIR", "\\spool\\mail", "Mailqueue directory not defined"},
    {&Settings::fullname, "NAME", "", "Full name not defined"},
    {&Settings::SOH_ham, nullptr, "From ", "SOH for Internet not defined, using default"},
    {&Settings::SOH_UUCP, nullptr, "From ", "SOH for uucp not defined, using default"},
    {&Settings::ham_ext, nullptr, ".txt",
     "Mailboxextension for Internet not defined, using default"},
    {&Settings::uucp_ext, nullptr, ".", "Mailboxextension for uucp not defined, using default"},
    {&Settings::uucpcall, nullptr, "", "No uucp mailer specified, can't send mail"},
    {&Settings::sequence, nullptr, "seqf", "No sequence file specified, creating one"},
    {&Settings::edit, nullptr, "builtin+", nullptr},
    {&Settings::quote, nullptr, "> ", nullptr},
    {&Settings::charset, nullptr, "windows-1252", nullptr},
    {&Settings::print, nullptr, "PRN", nullptr},
    {&Settings::miscview, nullptr, "program", nullptr},
};

// The settings that name a file or a directory: "~" and "$HOME" at their
// start stand for the home directory.
SettingText Settings::*const kPathSettings[] = {
    &Settings::smtp,     &Settings::queuedir,   &Settings::sequence,
    &Settings::uucpcall, &Settings::multimedia, &Settings::folderdir,
};

// The commands whose program name is a path of the host.
SettingText Settings::*const kProgramCommands[] = {
    &Settings::edit,     &Settings::gifview,   &Settings::jpegview,
    &Settings::mpegview, &Settings::audioview, &Settings::miscview,
};

// Joins pieces in a path buffer of the fixed size, reporting an overrun.
std::string path_join(const char* bufname, TextList pieces) {
  char buf[kPathBuffer];
  bounded_join(buf, sizeof buf, bufname, pieces);
  return buf;
}

// Paths of the host use '/': DOS-style separators are turned round.
void to_host_separators(std::string& s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
}

// An editor named by EDITOR is a command like one set in the file, so that it
// is handed the file to edit; an empty one names no editor.
void editor_from_environment() {
  const char* env = env_get("EDITOR");
  if (!settings.edit && env && *env) settings.edit = command_template(env);
}

// A setting that neither the file nor the environment gives: at start-up
// the end of the program or a warning; when checking, a problem of the file
// (and an empty value in place of a required one, so that checking goes on).
void report_missing(const DefaultRow& row) {
  if (!row.message) return;
  if (row.setting == &Settings::uucpcall && sendmail_set()) return;  // never run then
  if (settings.check_only) {
    std::string text = std::string("missing setting ") + keyword_of(row.setting);
    if (row.env) text += std::string(" (or the variable ") + row.env + ")";
    add_problem(0, text + ": " + row.message);
  } else if (!row.fallback) {
    config_fatal(row.message);
  } else {
    config_warning(row.message);
  }
}

void apply_defaults() {
  editor_from_environment();
  for (const DefaultRow& row : kDefaults) {
    SettingText& value = settings.*row.setting;
    if (value) continue;
    const char* env = row.env ? env_get(row.env) : nullptr;
    if (env) {
      value = env;
      continue;
    }
    report_missing(row);
    value = row.fallback ? row.fallback : "";
  }
}

void derive_settings() {
  const char* pager_env = env_get("PAGER");
  if (!settings.pager && pager_env) settings.pager = command_template(pager_env);
  char m = settings.movedirection;
  settings.movedirection = (m == 'U' || m == 'u') ? 'U' : (m == 'D' || m == 'd') ? 'D' : 'A';
  if (!settings.usraddr) settings.usraddr = settings.user;
  settings.mmdf_ham = starts_nocase(settings.SOH_ham->c_str(), "mmdf");
  settings.mmdf_uucp = starts_nocase(settings.SOH_UUCP->c_str(), "mmdf");
  settings.print_port = print_port_of(*settings.print);
  if (settings.print_port == PRINT_PORT_NONE) {
    char warning[64];
    bounded_join(warning, sizeof warning, "warning", {"Unknown printer ", settings.print->c_str()});
    config_warning(warning);
  }
  for (char& c : *settings.quote) {
    if (c == '_') c = ' ';
  }
  if (!settings.mailhost) settings.smarthost = 0;
  if (!settings.pager || settings.pager->empty()) settings.extpager = 0;
}

void derive_paths() {
  for (SettingText* dir : {&settings.smtp, &settings.queuedir, &settings.folderdir}) {
    if (!*dir) continue;
    strip_trailing_separator(**dir);
    to_host_separators(**dir);
  }
  for (SettingText Settings::*member : kPathSettings) {
    SettingText& path = settings.*member;
    if (path) path = expand_home(*path);
  }
  const std::string& queue = *settings.queuedir;
  settings.queue_pattern = path_join("pathbuf", {queue.c_str(), "/*", ".wrk"});
  const std::string& seq = *settings.sequence;
  if (seq.find_first_of(":\\/") != std::string::npos) {
    settings.sequence_path = seq;
  } else {
    settings.sequence_path = path_join("pathbuf", {queue.c_str(), "/", seq.c_str()});
  }
}

// The program name of a command (its first word) is a host path.
void host_program_names() {
  for (SettingText Settings::*member : kProgramCommands) {
    SettingText& command = settings.*member;
    if (!command) continue;
    for (char& c : *command) {
      if (static_cast<unsigned char>(c) <= ' ') break;
      if (c == '\\') c = '/';
    }
  }
}

// A start directory that takes no files (the root, a read-only one) leaves
// the working copy and the work files to the user's private directory.
void choose_work_dir() {
  if (dir_accepts_files(settings.start_dir.c_str())) return;
  std::string dir, why;
  if (!private_dir(dir, why))
    config_fatal(("Can't use the private directory " + dir + ": " + why).c_str());
  settings.work_dir = dir;
}

void read_config_steps() {
  settings.start_dir = current_dir();
  if (settings.start_dir.empty()) config_fatal("Can't get working directory!");
  strip_trailing_separator(settings.start_dir);
  console_state.attr_shell = read_shell_attribute();
  settings.colour_display = is_colour_display();
  set_default_colours(settings.colour_display);
  choose_work_dir();
  settings.uucpmail_path = work_file("uucpmail.txt");
  settings.mailtext_path = work_file("mailtext.txt");

  read_config_file();
  if (settings.user && env_get("MAILBOX")) settings.user.reset();
  apply_defaults();
  put_numbers_in_range();
  derive_settings();
  derive_paths();

  settings.transport = settings.start;
  apply_transport();
  host_program_names();

  // The whole user name names the mailbox: the host has no 8.3 names.
  settings.notename = *settings.user;
  settings.quoted_fullname = quoted_name(*settings.fullname);
}

}  // namespace

int print_port_of(const std::string& print) {
  if (print.size() == 3 && starts_nocase(print.c_str(), "PRN")) return 0;
  if (starts_nocase(print.c_str(), "LPT") && print.size() > 3 && print[3] >= '1' &&
      print[3] <= '4') {
    return print[3] - '1';
  }
  return PRINT_PORT_NONE;
}

std::string work_file(const char* name) {
  const std::string& dir = settings.work_dir.empty() ? settings.start_dir : settings.work_dir;
  return dir.empty() ? std::string(name) : path_join("pathbuf", {dir.c_str(), "/", name});
}

std::string folder_directory(const char* name) {
  if (settings.folderdir) return *settings.folderdir;
  std::string path = name;
  if (path.find('/') == std::string::npos) return settings.smtp.value_or("") + "/" + path;
  const std::string& ext = settings.mailbox_ext;
  if (!ext.empty() && path.size() > ext.size() && path.ends_with(ext))
    path.resize(path.size() - ext.size());
  return path;
}

// The name as it may stand in an address header: quoted when it holds a
// character with a meaning there.
std::string quoted_name(const std::string& name) {
  bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
  if (quoted || name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

void read_config() {
  try {
    read_config_steps();
  } catch (const std::bad_alloc&) {
    config_fatal("Out of memory during program setup!");
  }
}

void apply_transport() {
  bool uucp = settings.transport == TRANSPORT_UUCP;
  settings.mailbox_ext = (uucp ? settings.uucp_ext : settings.ham_ext).value_or("");
  settings.hostname = (uucp ? settings.uucphost : settings.host).value_or("");
  settings.mmdf = uucp ? settings.mmdf_uucp : settings.mmdf_ham;
  settings.soh = (uucp ? settings.SOH_UUCP : settings.SOH_ham).value_or("");
  set_default_text_mode(!uucp);
}

// Until the terminal is taken over for the screen, the terminal is an
// ordinary output: the messages go to standard error.
void show_error_line(const char* text) {
  if (!terminal_is_open()) {
    report_early(text);
    return;
  }
  con_textattr(static_cast<std::uint8_t>(console_state.attr_message));
  con_puts(text);
  con_puts("\r\n");
  con_textattr(static_cast<std::uint8_t>(console_state.attr_shell));
  con_refresh();
}

// When only checking, nothing is shown: the problems are listed where they
// are found.
void config_warning(const char* text) {
  if (settings.check_only) return;
  show_error_line(text);
  pause_ms(2000);
}

// The problems found on the way come first: they may explain the end.
void config_fatal(const char* text) {
  for (const std::string& problem : settings.diagnostics) show_error_line(problem.c_str());
  show_error_line(text);
  end_program_for_good(settings.config_error_exit);
}

}  // namespace morva
