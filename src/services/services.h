// Services: what the program asks of its surroundings through the console and
// the settings: the fixed file error reports, lock files and temporary names,
// the "Status: R" line written into mailbox and folder copies, running
// external programs (the one way any child program is started) and the
// command lines made from templates for them, and the question asked when a
// disk operation fails at the device level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morva {

struct Stream;

// Writes "Status: R" as a header line, after the quoting prefix when quoted.
// Returns 1 when the write failed, else 0.
int write_read_status(Stream* stream, bool quoted);
// The same line as it stands in a file with CR LF line ends (crlf) or bare
// line feeds.
std::string_view read_status_line(bool crlf);

// ---------------------------------------------------------------------------
// File error reports
//
// The fixed forms every file failure is shown in: a "File error" box with the
// path and what the program was doing. They change no state; each returns what
// error_box returns (the key that closed the box, 0 when not interactive).
// ---------------------------------------------------------------------------

int report_cant_open(const char* path, const char* what);
int report_write_error(const char* path, const char* what);
int report_cant_remove(const char* path, const char* what);
int report_rename_error(const char* from, const char* to);

// ---------------------------------------------------------------------------
// Lock files and temporary names
//
// A lock is a file beside the locked one, named from its base name and ".lck",
// created only when it does not exist yet; other programs on the machine keep
// the same convention. dir may be null (path is then the whole path of the
// locked file) or a directory holding the bare file name path. The setting
// `locking` off makes taking and releasing succeed without touching any file.
// ---------------------------------------------------------------------------

// Lock name buffers in the callers hold this many bytes.
constexpr std::size_t LOCK_NAME_SIZE = 260;

// Tries for up to wait_ms milliseconds, then asks "<what> busy" (what null:
// gives up at once). 0 the lock is held, -1 not taken, -2 name too long.
int lock_take(const char* dir, const char* path, int wait_ms, const char* what);
// One try, without a question or a box: 0 the lock is held, 1 another holds
// it, -1 it cannot be made.
int lock_try(const char* dir, const char* path);
// 0 when removed (or locking off); otherwise what the reporting box returned.
int lock_release(const char* dir, const char* path);
// The lock file name in out (size bytes); 0, or 1 after reporting that it does
// not fit.
int lock_name(char* out, std::size_t size, const char* dir, const char* path);
// 1 when the directory part of path names no existing directory, else 0.
int dir_missing(const char* path);
// Makes the queue directory (queuedir) and the sequence file's directory when
// they are missing, with their parents, readable by the user only: a first
// send or print finds them. True, or false after a "File error" box.
bool make_queue_dir();
// One try at a lock, and what came of it: held, held by another (worth
// waiting for), or failed for good (reported).
enum class Attempt { held, busy, failed };
// Tries at once, then after waits of first_wait_ms growing growth-fold (125 ms
// growing fourfold unless told otherwise) until wait_ms have passed, while the
// attempt answers busy. first is true on the first try; an attempt that waits
// itself adds the time to waited_ms, so it counts against wait_ms too.
Attempt attempt_with_waits(int wait_ms,
                           const std::function<Attempt(bool first, int& waited_ms)>& attempt,
                           int first_wait_ms = 125, int growth = 4);
// Asks whether to retry a busy file: 1 retry, 0 abort.
int busy_retry(const char* what);

// Room a temporary name needs: the directory, "MORVAAA.AAA" and its NUL.
constexpr std::size_t TEMP_NAME_SIZE = 260;

// Creates a new file with a free temporary name in the private work
// directory when one is in use (settings.work_dir), else in the current one,
// exclusively and readable by the user only, and opens it with mode (as for
// stream_open). The name goes to path (at least TEMP_NAME_SIZE bytes). Returns
// the stream, or null after reporting.
Stream* open_temp(char* path, const char* mode);
// The same in directory dir (empty: the current directory), without a report;
// the full name goes to name. Returns null when no name is free (name is then
// empty) or the file of the first free name cannot be created (name is that
// name).
Stream* create_temp_in(const char* dir, std::string& name, const char* mode);

// ---------------------------------------------------------------------------
// Queue jobs
//
// A job of the outgoing queue is its files in the queue directory, named by
// the job id and an extension: the text file (the setting ham-ext), the work
// file, its lock and, for a job the transport command refused, the reason.
// ---------------------------------------------------------------------------

inline constexpr const char* JOB_WORK_EXT = ".wrk";
inline constexpr const char* JOB_LOCK_EXT = ".lck";
inline constexpr const char* JOB_REASON_EXT = ".err";

// The path of job id's file with extension.
std::string queue_job_file(std::string_view id, std::string_view extension);
// The path of job id's text file.
std::string queue_job_text(std::string_view id);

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

// The program a name stands for: as it is when it holds a '/', else the
// first along PATH. 0 (its path in path), or RUN_NOT_FOUND or
// RUN_NOT_EXECUTABLE.
int find_program(const std::string& name, std::string& path);

// The exit code of the child (0-255; 128 + signal when a signal ended it), or
// a status above 255 after the "system() error" box was shown.
int run_command(const char* cmdline);

// run_command with what the child writes to standard error (unless the line
// redirects it) kept in errors, its first 512 bytes, instead of shown.
int run_command_errors(const char* cmdline, std::string& errors);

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

// ---------------------------------------------------------------------------
// Command templates
//
// A template names where values go: "$" the file path, "%" the recipient,
// "&" the subject, each at its first place in the template only. Each value
// is quoted as it is inserted, in the quoting of the template at that place,
// so that nothing in it (it may come from a message) can add a word, a
// redirection or a command; placeholders inside inserted values are not
// looked for. An empty value inserts nothing.
// ---------------------------------------------------------------------------

// value as one word of a command line, quoted so that nothing in it is
// taken for quoting, a redirection or another word ('' for an empty value).
std::string quoted_word(std::string_view value);

// The longest command line a template may give.
constexpr std::size_t COMMAND_LINE_MAX = 256;

// expand_command_template results
constexpr int TEMPLATE_OK = 0;
constexpr int TEMPLATE_TOO_LONG = 1;          // longer than COMMAND_LINE_MAX
constexpr int TEMPLATE_OPTION_RECIPIENT = 2;  // the recipient begins with '-'

// The finished command line in out (which is emptied unless the result is
// TEMPLATE_OK). A relative path beginning with '-' is given as "./" and the
// path, so that no program takes it for an option; a recipient beginning
// with '-' is refused when the template uses the recipient.
int expand_command_template(std::string& out, std::string_view tmpl, std::string_view recipient,
                            std::string_view subject, std::string_view path);

// ---------------------------------------------------------------------------
// Device failures
//
// Where a file operation fails because of the device (an I/O error, a
// read-only file system, a missing medium), the user is asked on the bottom
// row whether to try again; otherwise the operation fails and reports it as
// it always does. A failure the user declined is remembered (its device and
// error) and the same failure fails again without a question, until another
// failure is tried again or forget_critical_error is called (the command loop
// does so before every key it waits for).
// ---------------------------------------------------------------------------

constexpr int CRITICAL_IGNORE = 0;
constexpr int CRITICAL_RETRY = 1;

// error is the errno value, device the one that holds the file.
int critical_error(int error, std::uint64_t device);
void forget_critical_error();
// Makes the file operations ask (start-up, before the command loop).
void install_critical_error_handler();

// What the services remember for the whole run; reset_services_state puts the
// start values back (tests).
struct ServicesState {
  bool interpreter_known = false;
  std::vector<std::string> interpreter;  // path, then its options; empty: none
  // The device failure the user declined to try again.
  bool declined_known = false;
  std::uint64_t declined_device = 0;
  int declined_error = -1;
};
extern ServicesState services_state;
void reset_services_state();

}  // namespace morva
