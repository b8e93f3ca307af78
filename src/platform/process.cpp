#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace morva {

namespace {

// Signals a child gets with their default action, whatever the program does
// with them itself.
constexpr int kDefaultInChild[] = {SIGINT,  SIGQUIT, SIGPIPE, SIGHUP, SIGTERM,
                                   SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};

// The redirection files, opened here and closed again once the child has them.
class OpenedFiles {
 public:
  // Also runs after a failed open, where it closes the files opened before the failure; entries
  // still -1 were never opened.
  ~OpenedFiles() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  // False (with errno) when a file cannot be opened.
  bool open(const ChildFiles& files, posix_spawn_file_actions_t& actions) {
    const ChildFile* streams[3] = {&files.in, &files.out, &files.err};
    for (int target = 0; target < 3; ++target) {
      const ChildFile& file = *streams[target];
      if (file.path.empty()) continue;
      int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | (file.append ? O_APPEND : O_TRUNC);
      // O_CLOEXEC closes this descriptor in the child at exec; the copy dup2 makes on 0, 1 or 2
      // lacks the flag and stays.
      fds_[target] = ::open(file.path.c_str(), flags | O_CLOEXEC, 0666);
      if (fds_[target] < 0) return false;
      posix_spawn_file_actions_adddup2(&actions, fds_[target], target);
    }
    return true;
  }

 private:
  int fds_[3] = {-1, -1, -1};
};

// While the child has the keyboard, an interrupt typed there is the child's.
class ParentSignalsIgnored {
 public:
  ParentSignalsIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int_);
    sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~ParentSignalsIgnored() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }

 private:
  struct sigaction old_int_ = {}, old_quit_ = {};
};

// The spawn attributes every child gets: the signals of kDefaultInChild at
// their default action, none blocked.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : kDefaultInChild) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 (pid set) or the errno value.
  int spawn(const std::string& path, const std::vector<std::string>& argv, pid_t& pid) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

constexpr std::size_t kErrorsKept = 64 * 1024;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes n bytes of buf to fd; false (errno set) when that fails.
bool write_all(int fd, const char* buf, long n) {
  for (long done = 0; done < n;) {
    ssize_t w = ::write(fd, buf + done, static_cast<std::size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

// A file without a name (it is gone when the last descriptor is), readable
// by the user only, holding all of input, read from its start: a child given
// it never sees its input end before the whole message, whatever becomes of
// this program meanwhile. -1 (errno set) when it cannot be made or filled.
int file_of_input(const ChildInput& input) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = dir + "/morva-inputXXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return -1;
  char buf[1 << 16];
  long n;
  bool ok = true;
  while (ok && (n = input(buf, sizeof buf)) != 0) ok = n > 0 && write_all(fd, buf, n);
  if (ok && ::lseek(fd, 0, SEEK_SET) == 0) return fd;
  int saved = errno != 0 ? errno : EIO;
  ::close(fd);
  errno = saved;
  return -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  // A signal handled in the parent can interrupt the wait; without the retry the child would be
  // left running and unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 255;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Closes every descriptor but a and b.
void keep_only(int a, int b) {
  unsigned lo = static_cast<unsigned>(std::min(a, b)), hi = static_cast<unsigned>(std::max(a, b));
  if (lo > 0) ::close_range(0, lo - 1, 0);
  if (hi > lo + 1) ::close_range(lo + 1, hi - 1, 0);
  ::close_range(hi + 1, ~0U, 0);
}

// Reads from until its end into errors (the first kErrorsKept bytes).
void gather(int from, std::string& errors) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::size_t keep = std::min(static_cast<std::size_t>(n), kErrorsKept - errors.size());
    errors.append(chunk, keep);
  }
}

}  // namespace

int run_child(const std::string& path, const std::vector<std::string>& argv,
              const ChildFiles& files, int& error) {
  error = 0;
  SpawnSetup setup;
  OpenedFiles opened;
  if (!opened.open(files, setup.actions)) {
    error = errno;
    return CHILD_FILE_FAILED;
  }
  ParentSignalsIgnored ignored;
  pid_t pid = 0;
  error = setup.spawn(path, argv, pid);
  return error != 0 ? CHILD_START_FAILED : wait_for(pid);
}

int run_child_fed(const std::string& path, const std::vector<std::string>& argv,
                  const ChildFiles& files, const ChildInput& input, std::string& errors,
                  int& error) {
  error = 0;
  errors.clear();
  int in = file_of_input(input);
  if (in < 0) {
    error = errno;
    return CHILD_FILE_FAILED;
  }
  int err[2] = {-1, -1};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    error = errno;
    close_fd(in);
    return CHILD_START_FAILED;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err[1], STDERR_FILENO);
  ChildFiles output_only;
  output_only.out = files.out;
  OpenedFiles opened;
  int result = 0;
  if (!opened.open(output_only, setup.actions)) {
    error = errno;
    result = CHILD_FILE_FAILED;
  } else {
    ParentSignalsIgnored ignored;
    pid_t pid = 0;
    error = setup.spawn(path, argv, pid);
    close_fd(in);
    close_fd(err[1]);
    if (error != 0) {
      result = CHILD_START_FAILED;
    } else {
      gather(err[0], errors);
      result = wait_for(pid);
    }
  }
  for (int* fd : {&in, &err[0], &err[1]}) close_fd(*fd);
  return result;
}

namespace {

// Forks the child that holds fd until every write end of its pipe is closed
// (the one returned, kept by this process, and closed on exec), then closes
// fd and ends. The write end, or -1 where no child could be made.
int fork_holder(int fd) {
  // Children that have ended are reaped here; one still holding is left alone.
  static std::vector<pid_t> holders;
  std::erase_if(holders, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  // Every signal is blocked across the fork, so that the child never runs a
  // handler of the program's.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = ::fork();
  if (pid == 0) {
    keep_only(fd, pipe_fds[0]);
    char byte;
    while (::read(pipe_fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    ::_exit(0);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(pipe_fds[0]);
  if (pid < 0) {
    ::close(pipe_fds[1]);
    return -1;
  }
  holders.push_back(pid);
  return pipe_fds[1];
}

}  // namespace

void close_in_child(int fd) {
  // The child closes only once this process has closed its own descriptor
  // and the pipe with it: the last close is the one that costs.
  int handle = fork_holder(fd);
  ::close(fd);
  if (handle >= 0) ::close(handle);
}

int hold_in_child(int fd) {
  int handle = fork_holder(fd);
  if (handle >= 0) ::close(fd);
  return handle;
}

void release_held(int handle) { ::close(handle); }

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace morva
