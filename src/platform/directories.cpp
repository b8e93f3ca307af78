// Paths and directories: host names of DOS-style paths, file-system calls
// on names, and DOS wildcard searches.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/files_internal.h"
#include "support/support.h"

namespace morva {

// Creating or removing an entry takes both write and search permission, so both are asked for.
// AT_EACCESS checks the effective user, as open would. An empty name means the current directory.
bool dir_accepts_files(const char* path) {
  std::string name = host_path(path);
  const char* dir = name.empty() ? "." : name.c_str();
  return ::faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0;
}

// Reads errno, so ask before another library call can change it.
bool last_error_is_permission() { return errno == EACCES || errno == EPERM; }

std::string last_error_text() { return std::strerror(errno); }

// Null becomes an empty string. One trailing dot is dropped from the last part, since in DOS
// "README." names the file "README"; "." and ".." are kept.
std::string host_path(const char* path) {
  std::string p(path ? path : "");
  std::replace(p.begin(), p.end(), '\\', '/');
  std::size_t slash = p.rfind('/');
  std::string base = p.substr(slash == std::string::npos ? 0 : slash + 1);
  bool dotted = base.size() > 1 && base.back() == '.' && base != "..";
  if (dotted) p.pop_back();
  return p;
}

// Looks for '/' only, so the path must have been through host_path. "/a/b" gives "/a", "/a" gives
// "/", "a" gives ".".
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The user's home directory: HOME, else the user's entry in the password
// database; empty when neither names one.
static std::string home_directory() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  if (home != nullptr && *home != '\0') return home;
  const struct passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string expand_home(std::string_view path) {
  std::size_t prefix = 0;
  for (std::string_view form : {"~", "$HOME"}) {
    if (!path.starts_with(form)) continue;
    // The prefix must be the whole first part: "~/mail" expands, "~bob/mail" stays as it is.
    if (path.size() == form.size() || path[form.size()] == '/') prefix = form.size();
  }
  std::string home = prefix > 0 ? home_directory() : "";
  if (home.empty()) return std::string(path);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string_view rest = path.substr(prefix);
  // With "/" as home, "~/mail" becomes "/mail" and not "//mail".
  if (home == "/" && !rest.empty()) return std::string(rest);
  return home + std::string(rest);
}

// On failure `why` holds the reason, and `dir` still names the directory that was tried.
bool private_dir(std::string& dir, std::string& why) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/')
    dir = std::string(runtime) + "/morva";
  else
    dir = "/tmp/morva-" + std::to_string(::getuid());
  struct stat st;
  // A directory that is already there is accepted here, then has to pass the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = std::strerror(errno);
  } else if (::lstat(dir.c_str(), &st) != 0) {
    // lstat looks at the name itself; stat would follow a link and report its target.
    why = std::strerror(errno);
  } else if (S_ISLNK(st.st_mode)) {
    why = "it is a link";
  } else if (!S_ISDIR(st.st_mode)) {
    why = "it is no directory";
  } else if (st.st_uid != ::geteuid()) {
    // mkdir may have found a directory that someone else made under this name.
    why = "it belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    // Any group or other bit fails: 0755 & 077 leaves 055, 0700 & 077 leaves 0.
    why = "others may use it";
  } else {
    return true;
  }
  return false;
}

// True for a directory too; a link whose target is gone counts as missing.
bool file_exists(const char* path) {
  struct stat st;
  return ::stat(host_path(path).c_str(), &st) == 0;
}

bool dir_exists(const char* path) {
  struct stat st;
  return ::stat(host_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// -1 means stat failed, as 0 is the size of an empty file.
FilePos file_size(const char* path) {
  struct stat st;
  if (::stat(host_path(path).c_str(), &st) != 0) return -1;
  return st.st_size;
}

std::int64_t file_mtime(const char* path) {
  struct stat st;
  if (::stat(host_path(path).c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

int file_remove(const char* path) {
  std::string name = host_path(path);
  return retried([&] { return ::unlink(name.c_str()); }, [&] { return device_of_path(name); }) == 0
             ? 0
             : -1;
}

int file_rename(const char* from, const char* to) {
  if (file_faults().fail_rename) return -1;
  std::string a = host_path(from), b = host_path(to);
  // rename replaces an existing target in one step. The device is taken from the target name.
  return retried([&] { return ::rename(a.c_str(), b.c_str()); },
                 [&] { return device_of_path(b); }) == 0
             ? 0
             : -1;
}

int make_dir(const char* path) {
  // An existing directory gives -1 and keeps its mode, since the chmod is not reached.
  std::string name = host_path(path);
  if (retried([&] { return ::mkdir(name.c_str(), 0700); }, [&] { return device_of_path(name); }) !=
      0)
    return -1;
  ::chmod(name.c_str(), 0700);  // whatever the umask
  return 0;
}

int make_dirs(const char* path) {
  std::string name = host_path(path);
  // The search starts at 1 to pass over a leading '/': "/a/b" makes "/a", then "/a/b". An empty
  // path makes nothing and returns 0.
  for (std::size_t slash = name.find('/', 1); !name.empty(); slash = name.find('/', slash + 1)) {
    std::string part = name.substr(0, slash);
    // Made by another program meanwhile is as good as made here.
    if (!dir_exists(part.c_str()) && make_dir(part.c_str()) != 0 && !dir_exists(part.c_str())) {
      if (errno == EEXIST) errno = ENOTDIR;  // a file has the name
      return -1;
    }
    // Must leave before the loop's step, where npos + 1 would wrap to 0 and start again.
    if (slash == std::string::npos) break;
  }
  return 0;
}

void set_device_error_handler(DeviceErrorHandler handler) {
  file_state.device_error_handler = handler;
}

int create_exclusive(const char* path) {
  std::string name = host_path(path);
  int fd = retried(
      [&] {
        // O_EXCL makes the test for the name and the creation one step, so an existing file is
        // never opened or emptied.
        return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      },
      [&] { return device_of_path(name); });
  if (fd < 0) return -1;
  ::close(fd);
  return 0;
}

std::string resolve_path(const char* path) {
  // realpath allocates the result, hence the free below. It fails when a part of the path does not
  // exist, which gives "".
  char* full = ::realpath(host_path(path).c_str(), nullptr);
  if (!full) return "";
  std::string out = full;
  std::free(full);
  return out;
}

// Syncing a file does not cover its directory entry; this makes a creation, rename or removal in
// the directory last through a crash.
int sync_dir(const char* path) {
  int fd = ::open(host_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = ::fsync(fd);
  ::close(fd);
  return rc == 0 ? 0 : -1;
}

std::string current_dir() {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return ".";
  return buf;
}

int change_dir(const char* path) { return ::chdir(host_path(path).c_str()) == 0 ? 0 : -1; }

namespace {

// One part (name or extension) of a DOS wildcard match.
bool wild_part(const std::string& pat, const std::string& text) {
  std::size_t i = 0;
  for (; i < pat.size(); ++i) {
    char p = pat[i];
    // The rest of the pattern is ignored, as in DOS: "a*b" matches "axyz".
    if (p == '*') return true;
    if (p == '?') {
      if (i >= text.size()) continue;  // '?' may match nothing at the end
      continue;
    }
    if (i >= text.size()) return false;
    if (ascii_lower(p) != ascii_lower(text[i])) return false;
  }
  return i >= text.size();
}

void split_ext(const std::string& s, std::string& name, std::string& ext) {
  std::size_t dot = s.rfind('.');
  // The last dot splits, so "a.tar.gz" has the extension "gz"; ".profile" is all name.
  if (dot == std::string::npos || dot == 0) {
    name = s;
    ext.clear();
  } else {
    name = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

}  // namespace

// Name and extension match separately. "*.*" also matches "README", as '*' accepts an empty
// extension, while "*" alone matches only names without one.
bool dos_wild_match(const char* pattern, const char* name) {
  std::string pn, pe, nn, ne;
  split_ext(pattern, pn, pe);
  split_ext(name, nn, ne);
  if (std::string(pattern).find('.') == std::string::npos) pe.clear();
  return wild_part(pn, nn) && wild_part(pe, ne);
}

std::vector<std::string> dir_search(const char* pattern) {
  std::string p = host_path(pattern);
  std::size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : p.substr(0, slash == 0 ? 1 : slash);
  std::string pat = slash == std::string::npos ? p : p.substr(slash + 1);
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened looks the same as one without matches.
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    // readdir gives bare names, so the directory is put in front. stat follows links, so a link to
    // a regular file is listed.
    if (::stat((dir + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (dos_wild_match(pat.c_str(), n.c_str())) names.push_back(n);
  }
  ::closedir(d);
  // readdir gives no fixed order; this one is by byte value, capitals before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace morva
