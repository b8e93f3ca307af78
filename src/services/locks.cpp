// Lock files beside shared files, and fresh names for scratch files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

namespace {

// A colon counts as a separator too, so in "C:inbox" the file name starts after the drive prefix.
constexpr char kPathSeparators[] = ":\\/";

// Where the file name begins in path: after its last ':', '\' or '/'.
std::size_t name_start(const char* path) {
  return static_cast<std::size_t>(after_last_of(path, kPathSeparators) - path);
}

// Creates the lock file exclusively and writes the owner's address into it.
bool create_lock_file(const char* name) {
  // The "x" makes opening fail when the file already exists, so testing for the lock and taking it
  // are one step; testing first would let two programs both succeed.
  Stream* s = stream_open(name, "wbx");
  if (!s) return false;
  stream_printf(s, "%s@%s", settings.usraddr.value_or("").c_str(), settings.hostname.c_str());
  // The file's existence is the lock; its content is only a courtesy.
  stream_close(s);
  return true;
}

// Tries to create the lock file; a missing directory is told after the first
// failure only.
Attempt lock_file_attempt(const char* name, bool first) {
  if (create_lock_file(name)) return Attempt::held;
  // Any other failure, whatever its cause, is answered as busy and therefore waited for.
  if (first && dir_missing(name)) {
    error_box("Locking error", {name, "Directory not found"});
    return Attempt::failed;
  }
  return Attempt::busy;
}

// The temporary name with the given number: "MORVA", two letters, '.', three
// letters, counting from AA.AAA with the last letter fastest.
std::string temp_name(long number) {
  char letters[5];
  // Base 26 digits are filled in from the right: 27 gives remainders 1, 1, 0, 0, 0 and so
  // "MORVAAA.ABB".
  for (int i = 4; i >= 0; --i) {
    letters[i] = static_cast<char>('A' + number % 26);
    number /= 26;
  }
  return std::string("MORVA") + letters[0] + letters[1] + '.' + letters[2] + letters[3] +
         letters[4];
}

constexpr long kTempNames = 26L * 26 * 26 * 26 * 26;

}  // namespace

// With dir null, "/mail/inbox.mbx" splits after its sixth character and gives "/mail/inbox.lck".
// The extension plays no part, so files that differ only there share one lock.
int lock_name(char* out, std::size_t size, const char* dir, const char* path) {
  const char* directory = dir ? dir : path;
  std::size_t dir_len = dir ? std::strlen(dir) : name_start(path);
  const char* separator = dir ? "/" : "";
  const char* file = dir ? path : path + dir_len;
  // 13 is the longest file part: 8 characters of base name, 4 of ".lck" and the NUL. It is asked
  // for even when the base name is shorter.
  if (size < dir_len + std::strlen(separator) + 13) {
    error_box("Locking error", {directory, "Directory too long for locking"});
    return 1;
  }
  const char* dot = std::strchr(file, '.');
  std::size_t base_len = std::min<std::size_t>(dot ? dot - file : std::strlen(file), 8);
  // The precision is needed because directory may point at the whole path, of which only dir_len
  // characters belong here.
  std::snprintf(out, size, "%.*s%s%.*s%.4s", static_cast<int>(dir_len), directory, separator,
                static_cast<int>(base_len), file, ".lck");
  return 0;
}

int dir_missing(const char* path) {
  std::size_t start = name_start(path);
  // 0 means no directory part and 1 a lone separator such as the root; neither is looked up. Past
  // this test sep is at least 1, so path[sep - 1] exists.
  if (start <= 1) return 0;
  std::size_t sep = start - 1;
  // "C:file" and "C:/file" name a drive's current or root directory and count as present.
  if (path[sep] == ':' || path[sep - 1] == ':') return 0;
  return dir_exists(std::string(path, sep).c_str()) ? 0 : 1;
}

bool make_queue_dir() {
  std::string dirs[] = {settings.queuedir.value_or(""), directory_of(settings.sequence_path)};
  for (const std::string& dir : dirs) {
    if (dir.empty() || make_dirs(dir.c_str()) == 0) continue;
    std::string why = last_error_text();
    error_box("File error", {dir.c_str(), "Can't make the queue directory", why.c_str()});
    return false;
  }
  return true;
}

Attempt attempt_with_waits(int wait_ms,
                           const std::function<Attempt(bool first, int& waited_ms)>& attempt,
                           int first_wait_ms, int growth) {
  int next_wait = first_wait_ms;
  int waited = 0;
  bool first = true;
  // A negative wait becomes 0, which still gives one try.
  wait_ms = std::max(wait_ms, 0);
  for (;;) {
    Attempt result = attempt(first, waited);
    first = false;
    if (result != Attempt::busy || waited >= wait_ms) return result;
    // The last step is shortened to end exactly at wait_ms: 1000 with the default arguments waits
    // 125, 500 and 375 ms, which makes four tries.
    int step = std::min(next_wait, wait_ms - waited);
    pause_ms(step);
    waited += step;
    next_wait *= growth;
  }
}

int busy_retry(const char* what) {
  char prompt[82];
  std::snprintf(prompt, sizeof prompt, "%.40s busy (locked). (A)bort or (R)etry?", what);
  beep();
  return ask_abort_retry(prompt) ? 0 : 1;
}

int lock_take(const char* dir, const char* path, int wait_ms, const char* what) {
  if (!settings.locking) return 0;
  char name[LOCK_NAME_SIZE];
  if (lock_name(name, sizeof name, dir, path) != 0) return -2;
  // Each Retry starts a full new round of waits, in which first is true again and the directory is
  // checked anew.
  for (;;) {
    Attempt result = attempt_with_waits(
        wait_ms, [&name](bool first, int&) { return lock_file_attempt(name, first); });
    if (result == Attempt::held) return 0;
    // The attempt has already shown its box, so no second one follows.
    if (result == Attempt::failed) return -1;
    if (!what || !busy_retry(what)) break;
  }
  error_box("Locking error", {name, "Can't create lock file"});
  return -1;
}

int lock_try(const char* dir, const char* path) {
  if (!settings.locking) return 0;
  char name[LOCK_NAME_SIZE];
  if (lock_name(name, sizeof name, dir, path) != 0) return -1;
  if (create_lock_file(name)) return 0;
  // errno still belongs to the failed open, since create_lock_file returns at once without another
  // call.
  return errno == EEXIST ? 1 : -1;
}

int lock_release(const char* dir, const char* path) {
  if (!settings.locking) return 0;
  char name[LOCK_NAME_SIZE];
  // The name is worked out afresh, so dir and path must be the ones the lock was taken with.
  int named = lock_name(name, sizeof name, dir, path);
  if (named != 0) return named;
  if (file_remove(name) == 0) return 0;
  const char* why = errno == ENOENT ? "Lock file missing!" : "Can't remove lock file";
  return error_box("Unlocking error", {name, why});
}

Stream* create_temp_in(const char* dir, std::string& name, const char* mode) {
  std::string prefix = (dir && *dir) ? std::string(dir) + "/" : "";
  std::string exclusive = std::string(mode) + "x";
  for (long n = 0; n < kTempNames; ++n) {
    name = prefix + temp_name(n);
    Stream* s = stream_open(name.c_str(), exclusive.c_str());
    if (s) return s;
    // Only a name already in use is worth passing over; another error ends the search, with name
    // left at the one that failed.
    if (errno != EEXIST) return nullptr;
  }
  // An empty name tells the caller that all names were in use.
  name.clear();
  return nullptr;
}

Stream* open_temp(char* path, const char* mode) {
  std::string name;
  Stream* s = create_temp_in(settings.work_dir.c_str(), name, mode);
  // The name is copied before the failure check because the box shows it; the pattern stands in
  // when no name was free.
  bounded_copy(path, TEMP_NAME_SIZE, "path", name.empty() ? "MORVAXXXXXX" : name.c_str());
  if (!s) error_box("Error opening tempfile", {path, "Couldn't create temp file"});
  return s;
}

}  // namespace morva
