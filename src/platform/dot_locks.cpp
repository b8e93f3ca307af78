// Dot-lock files as the host's mail programs make them, and the helper
// program that makes them where the user may not create files.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files.h"

extern char** environ;

namespace morva {

namespace {

// The process id a dot-lock holds, or 0 when it holds none that can be read.
long dot_lock_owner(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  char text[32] = {};
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

bool process_alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

int dot_lock_create(const char* name) {
  std::string path = host_path(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? 1 : -1;
  char text[32];
  int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
  bool written = ::write(fd, text, static_cast<std::size_t>(n)) == n;
  if (::close(fd) != 0 || !written) {
    int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
    return -1;
  }
  return 0;
}

bool dot_lock_stale(const char* name, int max_age_s) {
  std::string path = host_path(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (std::time(nullptr) - st.st_mtime < max_age_s) return false;
  long pid = dot_lock_owner(path);
  return pid == 0 || !process_alive(pid);
}

int run_helper(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attrs;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A lock helper that a hangup killed half way could leave a lock behind.
  posix_spawnattr_init(&attrs);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&blocked, sig);
  posix_spawnattr_setsigmask(&attrs, &blocked);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attrs, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attrs);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace morva
