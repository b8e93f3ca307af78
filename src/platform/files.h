// File streams and file-system calls of the host, in the form the rest of the
// program expects from a PC: text mode (CR LF on disk, "\n" in memory) or binary
// mode, a default mode that follows the transport mode, 64-bit positions, and
// DOS-style names (a trailing '.' means "no extension", wildcards match name and
// extension separately). Every byte read is data: NUL and Ctrl-Z included.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morva {

using FilePos = std::int64_t;

struct Stream;

// What the file layer keeps for the whole run.
struct FileState {
  // Mode of a stream opened without 't' or 'b': true = text (Internet
  // transport mode), false = binary (UUCP mode). Set by the configuration's
  // transport switch.
  bool default_text = true;
  // Asked about device failures (set_device_error_handler below).
  bool (*device_error_handler)(int error, std::uint64_t device) = nullptr;
};
extern FileState file_state;
void reset_file_state();

void set_default_text_mode(bool text);
bool default_text_mode();

// Open a file. mode is as for fopen ("r", "w", "a", "r+", "w+", "a+") with an
// optional 't' (text) or 'b' (binary) and an optional 'x' (create exclusively,
// never through an existing file or link, readable and writable by the user
// only) or an optional 'p' (a private work file whose name others may know: never
// through a link, created readable by the user only, refused with errno EPERM
// when the name is taken by anything but the user's own regular file). Returns
// null on failure (errno is left set).
Stream* stream_open(const char* path, const char* mode);
// A file that holds mail, opened with a "w" or "a" mode: one that does not
// exist yet is created readable and writable by the user only, whatever the
// umask; an existing one keeps its mode.
Stream* stream_open_mail(const char* path, const char* mode);
// Gives a stream just opened a buffer of size bytes (large sequential copies
// then cost few system calls); 0 or -1.
int stream_buffer(Stream* s, std::size_t size);
// Flush and close; returns 0, or -1 when any write on the stream failed.
int stream_close(Stream* s);

// Closes a stream whose file is no longer wanted and has no other name
// left: as stream_close, but a large file's blocks are given back by a
// process of its own (close_in_child), so that nobody waits for them.
int stream_close_apart(Stream* s);
// Removes the file at path and closes its stream s (a work file no longer
// wanted) by stream_close_apart. The name is gone on return. 0, or -1 when
// the file could not be removed.
int stream_close_removed(Stream* s, const char* path);

// A file no longer wanted whose kernel lock (stream_lock) must stay for a
// while: a large file is held by a process of its own, so that letting it
// go costs the caller nothing (its blocks are given back apart), a small one
// by this process.
struct HeldFile {
  Stream* stream = nullptr;  // held here
  int handle = -1;           // held apart (hold_in_child)
};
// Holds the file of s (null: nothing), which is closed or kept.
HeldFile stream_hold(Stream* s);
// Lets the file go with its lock; an empty one does nothing.
void held_file_release(HeldFile& held);

bool stream_is_text(const Stream* s);
// Reads up to n bytes (text mode: CR LF becomes "\n"); returns the count, 0 at end.
std::size_t stream_read(Stream* s, char* buf, std::size_t n);
// Reads one line with its line end, at most size-1 bytes, NUL-terminated after
// them; returns the number of bytes stored, or -1 at end of file. Count from the
// result: the line may itself contain NUL bytes.
int stream_gets(Stream* s, char* buf, int size);
// As stream_gets; consumed grows by the bytes the line took in the file (in
// text mode the CR of each CR LF too), so that a caller reading up to a
// position need not ask for the position after every line.
int stream_gets_counted(Stream* s, char* buf, int size, FilePos& consumed);
int stream_getc(Stream* s);  // EOF at end
// Writes n bytes (text mode: "\n" becomes CR LF); returns 0 or -1.
int stream_write(Stream* s, const char* buf, std::size_t n);
// Writes n bytes unchanged whatever the stream's mode (for data already in the
// file's own line form); returns 0 or -1.
int stream_write_raw(Stream* s, const char* buf, std::size_t n);
int stream_puts(Stream* s, const char* text);
int stream_printf(Stream* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int stream_seek(Stream* s, FilePos pos);  // from the start; 0 or -1
int stream_seek_end(Stream* s);
FilePos stream_tell(Stream* s);
FilePos stream_size(Stream* s);
int stream_flush(Stream* s);
// Flushes and forces the data to disk (fsync); 0 or -1.
int stream_sync(Stream* s);
bool stream_error(const Stream* s);
bool stream_eof(const Stream* s);
int stream_truncate(Stream* s, FilePos size);
// Gives the open file the permission bits of the file at path, and its owner
// and group as far as the user may; 0, or -1 when the bits could not be set.
int stream_copy_mode(Stream* s, const char* path);
// Makes the open file what the file at path is: its owner, group and
// permission bits, and its extended attributes (ACLs among them). 0, or -1
// when any of them could not be given.
int stream_take_over(Stream* s, const char* path);

// Bytes held by the caller, one of the pieces stream_write_pieces writes.
struct WritePiece {
  const char* data;
  std::size_t size;
};
// Writes the pieces one after the other at the stream's position, as they
// are whatever the stream's mode, in few system calls (past the library's
// buffer), and moves the position past what was written. The bytes that
// reached the file: all of them, or fewer after a write failed (the stream
// then counts as failed).
FilePos stream_write_pieces(Stream* s, std::span<const WritePiece> pieces);

// Reads up to n bytes as they are on disk, whatever the stream's mode.
std::size_t stream_read_raw(Stream* s, char* buf, std::size_t n);
// Reads up to n bytes at pos as they are on disk, leaving the stream's
// position and buffer alone (its writes must have been flushed); the count.
std::size_t stream_read_raw_at(Stream* s, FilePos pos, char* buf, std::size_t n);

// The shortest range worth a kernel copy. Measured on 100,000 messages
// (writing a mailbox back with one in ten deleted, saving every tenth): runs
// of any length by the kernel were no faster than this, and shorter ones
// by the kernel made a save 15% slower.
constexpr FilePos KERNEL_COPY_MIN = 1 << 16;

// Appends the n bytes of in from position from to out at out's position, as
// they are on disk, by the kernel where the file systems let it (copy_file_range)
// and the range is at least KERNEL_COPY_MIN, else by reads and writes; in's
// position is kept and its writes must have been flushed. 0, or -1 when
// reading in or writing out failed.
int stream_copy_range(Stream* in, FilePos from, FilePos n, Stream* out);

// Makes a stream opened for appending write where its position is, from
// the file's present end on, so that the kernel may copy into it
// (stream_copy_range): only for a file whose locks keep every other writer
// out. 0, or -1 when the stream still appends.
int stream_stop_appending(Stream* s);

// Whether the kernel may copy between streams (stream_copy_range,
// BackgroundCopy): not while write faults are injected, which are met on the
// library's path.
bool kernel_copy_allowed();

// The bytes of in from `from` to its end, copied into out at `to` by the
// kernel on a helper thread, while the caller reads in (it must not use out
// until the copy is waited for). Neither stream's position or buffer is used.
// The thread takes no signals and asks nothing: where a copy fails it ends,
// and the caller makes the rest by stream_copy_range.
class BackgroundCopy {
 public:
  BackgroundCopy() = default;
  BackgroundCopy(const BackgroundCopy&) = delete;
  BackgroundCopy& operator=(const BackgroundCopy&) = delete;
  ~BackgroundCopy();

  // Copies the first bytes at once and leaves the rest to the thread; false,
  // with nothing copied, where the kernel does not copy between these files
  // or may not (kernel_copy_allowed).
  bool start(Stream* in, FilePos from, Stream* out, FilePos to);
  // Asks the copy to end soon.
  void stop() { stop_ = true; }
  // Waits for the copy to end: the bytes it made from `from` on (fewer than
  // there were where it was stopped or a copy failed).
  FilePos wait();

 private:
  void run();

  int in_ = -1, out_ = -1;
  FilePos from_ = 0, to_ = 0;
  FilePos done_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a file is: enough to tell whether the file at a path is still the one
// read before, and whether replacing it would change what it is.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FilePos size = -1;
  std::int64_t mtime_ns = 0;
  std::uint64_t links = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  bool regular = false;
};
bool same_file(const FileIdentity& a, const FileIdentity& b);
// The identity of the open file, or of the file at path (links followed);
// false when it cannot be examined.
bool stream_identity(Stream* s, FileIdentity& id);
bool file_identity(const char* path, FileIdentity& id);

// Opens a mailbox in binary mode, for reading and writing where the user may
// write it, else for reading. Only a regular file is opened (a FIFO or a
// device is not waited on): otherwise null with not_regular set. Null with
// errno set when it cannot be opened.
Stream* stream_open_mailbox(const char* path, bool& not_regular);
// Whether the stream may be written (it was opened for writing).
bool stream_writable(const Stream* s);

// A kernel lock on the whole file, the kind delivery agents take (fcntl):
// a write lock on a stream open for writing, else a read lock. Never waits.
// 0 held, 1 held by another process, -1 failed (errno set).
int stream_lock(Stream* s);
void stream_unlock(Stream* s);

// Whether this user may create files in the directory.
bool dir_accepts_files(const char* path);
// Whether the last failed call was refused for want of permission.
bool last_error_is_permission();
// The system's text for the last failed call.
std::string last_error_text();

// Dot-locks: a file NAME created exclusively, never through a link, holding
// this process's id. 0 created, 1 it exists, -1 failed (errno set).
int dot_lock_create(const char* name);
// Whether an existing dot-lock is older than max_age_s seconds and no live
// process holds it (an unreadable or empty id counts as none).
bool dot_lock_stale(const char* name, int max_age_s);
// Runs a program found along PATH with the arguments given, its output
// discarded and the ending signals kept from it, and waits for it. Its exit
// status, or -1 when it could not be run.
int run_helper(const std::vector<std::string>& argv);

// The host name of a DOS-style path: '\' becomes '/', and a name ending in a
// single '.' (an empty extension) loses that dot.
std::string host_path(const char* path);

// The directory part of a host path: "." for a bare name, "/" for the root.
std::string directory_of(const std::string& path);
// A path as a Linux user writes it: "~" and "$HOME", alone or followed by
// '/', at its start stand for the home directory (HOME, else the user's entry
// in the password database; without its trailing '/').
// Any other path, and every path while no home directory is known, is kept.
std::string expand_home(std::string_view path);
// The user's private directory for work files: $XDG_RUNTIME_DIR/morva, else
// /tmp/morva-UID, made (mode 0700) when it is missing. dir receives its path;
// false, with why telling it, when it cannot be made or is refused: a link,
// no directory, another user's, or open to others.
bool private_dir(std::string& dir, std::string& why);

bool file_exists(const char* path);
bool dir_exists(const char* path);
// Size in bytes, or -1 when the file cannot be examined.
FilePos file_size(const char* path);
// Modification time in seconds since 1970, or -1.
std::int64_t file_mtime(const char* path);
int file_remove(const char* path);                  // 0 or -1
int file_rename(const char* from, const char* to);  // 0 or -1, replaces `to`
int make_dir(const char* path);                     // 0 or -1; mode 0700
// Makes the directory and those missing above it, each readable by the user
// only; 0 (also when it exists), or -1 with errno set.
int make_dirs(const char* path);
// Creates the file only if no file or link of that name exists, mode 0600.
// Returns 0, or -1 (errno EEXIST when it exists).
int create_exclusive(const char* path);
std::string current_dir();
int change_dir(const char* path);  // 0 or -1
// The file that path finally names, with every symbolic link followed; empty
// when it cannot be resolved.
std::string resolve_path(const char* path);
// Forces the entries of a directory (a rename done in it) to disk; 0 or -1.
int sync_dir(const char* path);

// Failures of the device under a file: an I/O error, a read-only file system
// or a missing medium, met while opening, reading, writing, flushing to disk,
// renaming, removing or making a directory, are handed to the handler (null:
// none) with the errno value and the device that holds the file. When it
// answers true the failed call is made again; otherwise the operation fails
// as it would have without it.
using DeviceErrorHandler = bool (*)(int error, std::uint64_t device);
void set_device_error_handler(DeviceErrorHandler handler);

// Faults injected by tests, so that the failure paths of code that writes files
// can be exercised: a disk that fills up after a given number of bytes, a flush
// to disk or a rename that fails, and writes that the device refuses.
struct FileFaults {
  FilePos write_budget = -1;  // bytes that may still be written; -1 without limit
  bool fail_sync = false;
  bool fail_rename = false;
  int failing_truncations = 0;  // how many of the next truncations fail
  int device_errors = 0;        // the next writes to the device that fail, with device_error
  int device_error = EIO;
};
FileFaults& file_faults();
void reset_file_faults();

// DOS wildcard match of one file name against a pattern: name and extension are
// matched separately, '*' takes the rest of a part, '?' one character (or none at
// the end of a part), letters without regard to case; "*.*" matches every name.
bool dos_wild_match(const char* pattern, const char* name);
// Names of the regular files in the directory part of pattern that match its
// last component, sorted.
std::vector<std::string> dir_search(const char* pattern);

}  // namespace morva
