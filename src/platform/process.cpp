#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    // A child that stops reading its input makes a write fail, no more.
    sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~ParentSignalsIgnored() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
    sigaction(SIGPIPE, &old_pipe_, nullptr);
  }

 private:
  struct sigaction old_int_ = {}, old_quit_ = {}, old_pipe_ = {};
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

// Writes input into to and reads from into errors until both are done, so
// that a child writing much error output while it reads never stalls. False
// when the input could not be read: the child is then killed before its
// input ends, so that it never takes a message cut short.
bool feed_and_gather(pid_t child, int to, int from, const ChildInput& input, std::string& errors) {
  ::fcntl(to, F_SETFL, ::fcntl(to, F_GETFL) | O_NONBLOCK);
  char buf[1 << 16];
  std::size_t have = 0, done = 0;
  bool at_end = false, failed = false;
  while (to >= 0 || from >= 0) {
    if (to >= 0 && done == have && !at_end) {
      long n = input(buf, sizeof buf);
      if (n < 0) {
        ::kill(child, SIGKILL);
        failed = true;
      }
      at_end = n <= 0;
      have = n > 0 ? static_cast<std::size_t>(n) : 0;
      done = 0;
    }
    if (to >= 0 && done == have && at_end) close_fd(to);
    pollfd fds[2] = {{to, POLLOUT, 0}, {from, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      close_fd(to);
      close_fd(from);
      break;
    }
    if (fds[1].revents != 0) {
      char chunk[4096];
      ssize_t n = ::read(from, chunk, sizeof chunk);
      if (n > 0 && errors.size() < kErrorsKept)
        errors.append(chunk, std::min(static_cast<std::size_t>(n), kErrorsKept - errors.size()));
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) close_fd(from);
    }
    if (to >= 0 && fds[0].revents != 0) {
      ssize_t n = ::write(to, buf + done, have - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) close_fd(to);  // it stopped reading
    }
  }
  return !failed;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 255;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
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
  int in[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    error = errno;
    return CHILD_START_FAILED;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    error = errno;
    close_fd(in[0]);
    close_fd(in[1]);
    return CHILD_START_FAILED;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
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
    close_fd(in[0]);
    close_fd(err[1]);
    if (error != 0) {
      result = CHILD_START_FAILED;
    } else {
      bool fed = feed_and_gather(pid, in[1], err[0], input, errors);
      in[1] = err[0] = -1;  // closed by the feeding
      result = wait_for(pid);
      if (!fed) result = CHILD_FILE_FAILED;
    }
  }
  for (int* fd : {&in[0], &in[1], &err[0], &err[1]}) close_fd(*fd);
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
