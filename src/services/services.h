// Services the subsystems share: running external programs (the one way any
// child program is started) and the question asked when a disk operation
// fails at the device level.
#pragma once

#include <string>
#include <vector>

namespace morva {

// ---------------------------------------------------------------------------
// Running external commands
//
// A command line is split into words by shell quoting (single quotes, double
// quotes, backslash; nothing else of a shell), its first word names the program,
// found along PATH when it holds no '/'. The redirections "<file", ">file",
// ">>file" (append), ">&file" (standard error) and ">&>file" (standard error,
// append) are applied by the program itself, each stream at most once. The
// program is run directly, never through a shell. An empty command line runs
// the command interpreter: COMSPEC when set, else SHELL, else /bin/sh.
// ---------------------------------------------------------------------------

// Statuses above 255: the child was not run.
constexpr int RUN_NOT_FOUND = 0x200;       // no such program
constexpr int RUN_BAD_QUOTING = 0x201;     // a quote is not closed
constexpr int RUN_NOT_EXECUTABLE = 0x202;  // the name is not a program this user may run
constexpr int RUN_NO_PROGRAM = 0x205;      // the line names no program
constexpr int RUN_NO_INTERPRETER = 0x207;  // no command interpreter could be found
constexpr int RUN_START_FAILED = 0x300;    // the host refused to start it
constexpr int RUN_BAD_REDIRECTION = 0x600;

// The exit code of the child (0-255; 128 + signal when a signal ended it), or
// a status above 255 after the "system() error" box was shown.
int run_command(const char* cmdline);

// A command line taken apart: the program's words and its redirections.
struct CommandWords {
  std::vector<std::string> words;
  std::string in, out, err;  // redirection files; empty: not redirected
  bool out_append = false, err_append = false;
};
// 0, or RUN_BAD_QUOTING / RUN_BAD_REDIRECTION.
int split_command_line(const char* cmdline, CommandWords& out);

// run_command with the screen handed to the child and taken back (a leading
// '*' of command is a mark for the caller and is not run).
int run_with_screen(const char* command, bool clear);

// The shell command "!": asks for a command line and runs it, the command
// interpreter for an empty one.
void shell_command();

// What the services remember for the whole run; reset_services_state puts the
// start values back (tests).
struct ServicesState {
  bool interpreter_known = false;
  std::vector<std::string> interpreter;  // path, then its options; empty: none
};
extern ServicesState services_state;
void reset_services_state();

}  // namespace morva
