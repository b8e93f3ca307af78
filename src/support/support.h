// Support services shared by every subsystem: bounded strings and the small
// scanners the parsers use, file error reports, lock files and temporary names,
// running external commands, the disk error handler.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <source_location>  // for callers that name a place of their own
#include <string>

struct Stream;

// ---------------------------------------------------------------------------
// Bounded strings
//
// Every write into a fixed-size text buffer goes through these. size is the
// buffer's size in bytes, the terminating NUL included; bufname is the buffer's
// name as the caller knows it. A text that does not fit is cut (always
// terminated) and the overrun is reported with the caller's file and line,
// which the defaulted last argument supplies; the program then carries on.
// The join operations take a list whose first string is always used and which
// ends at the first null or empty string after it.
// ---------------------------------------------------------------------------

using TextList = std::initializer_list<const char*>;

// The place of a call, filled in at the call site by the default argument.
struct CallSite {
  const char* file;
  int line;
};

char* bounded_copy(char* dst, std::size_t size, const char* bufname, const char* src,
                   CallSite where = {__builtin_FILE(), __builtin_LINE()});
char* bounded_cat(char* dst, std::size_t size, const char* bufname, const char* src,
                  CallSite where = {__builtin_FILE(), __builtin_LINE()});
char* bounded_join(char* dst, std::size_t size, const char* bufname, TextList list,
                   CallSite where = {__builtin_FILE(), __builtin_LINE()});
char* bounded_cat_list(char* dst, std::size_t size, const char* bufname, TextList list,
                       CallSite where = {__builtin_FILE(), __builtin_LINE()});

// Copies at most n characters of src into dst (room for n + 1 bytes), fills
// the rest up to dst[n] with NUL. A wanted cut: no report.
char* copy_n(char* dst, const char* src, std::size_t n);

// The warning for an overrun: a sound and the "*** BUFFER OVERRUN ***" box
// with module, line and buffer name, the sizes, and dst's text at that moment.
void overrun_report(const char* dst, std::size_t size, std::size_t length, const char* module,
                    int line, const char* bufname);

// Scanners over a text and a set of characters given as a text.
// Just after the last character not in set (s itself when there is none).
const char* trim_end_set(const char* s, const char* set);
char* trim_end_set(char* s, const char* set);
// Just after the last character in set (s itself when there is none).
const char* after_last_of(const char* s, const char* set);
char* after_last_of(char* s, const char* set);
// The first character not in set (the terminating NUL at the latest).
const char* skip_set(const char* s, const char* set);
char* skip_set(char* s, const char* set);
// The first character in set, or the terminating NUL.
const char* find_first_of_set(const char* s, const char* set);
char* find_first_of_set(char* s, const char* set);
// The first place pattern occurs in s, ASCII letters compared without case;
// null when it does not occur. An empty pattern matches at s.
const char* find_nocase(const char* s, const char* pattern);
char* find_nocase(char* s, const char* pattern);

// A parameter value ("=value" when need_equals, quoted or up to white space)
// into out (size bytes). Returns the number of characters stored, or -1 when
// need_equals is set and no '=' comes first.
int get_param_value(char* out, std::size_t size, const char* s, bool need_equals);

// Line ends of a line of len bytes read with its line end (the line may hold
// NUL bytes). cut_line_end cuts at the first CR, then at the first LF, stores
// the new length in len and returns the last character cut away ('\n', '\r'
// or 0). line_complete returns '\n' when the line ends with LF, else 0.
int cut_line_end(char* s, int& len);
int line_complete(const char* s, int len);

// Writes "Status: R" as a header line, after the quoting prefix when quoted.
// Returns 1 when the write failed, else 0.
int write_read_status(Stream* stream, bool quoted);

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
// 0 when removed (or locking off); otherwise what the reporting box returned.
int lock_release(const char* dir, const char* path);
// The lock file name in out (size bytes); 0, or 1 after reporting that it does
// not fit.
int lock_name(char* out, std::size_t size, const char* dir, const char* path);
// 1 when the directory part of path names no existing directory, else 0.
int dir_missing(const char* path);
// Asks whether to retry a busy file: 1 retry, 0 abort.
int busy_retry(const char* what);

// Room a temporary name needs: "MORVAAA.AAA" and its NUL.
constexpr std::size_t TEMP_NAME_SIZE = 12;

// Creates a new file with a free temporary name in the current directory,
// exclusively and readable by the user only, and opens it with mode (as for
// stream_open). The name goes to path (at least TEMP_NAME_SIZE bytes). Returns
// the stream, or null after reporting.
Stream* open_temp(char* path, const char* mode);
// The same in directory dir (empty: the current directory), without a report;
// the full name goes to name. Returns null when no name is free (name is then
// empty) or the file of the first free name cannot be created (name is that
// name).
Stream* create_temp_in(const char* dir, std::string& name, const char* mode);
