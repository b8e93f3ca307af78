// What another program leaves on a mail file while it holds it: its kernel
// lock, and dot-locks of processes alive, gone or long past.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

// Another program's kernel lock on the file: an open file description of its
// own, which conflicts with the program's even inside one process.
class ForeignKernelLock {
 public:
  explicit ForeignKernelLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR)) {}
  ~ForeignKernelLock() { release(); }
  ForeignKernelLock(const ForeignKernelLock&) = delete;
  ForeignKernelLock& operator=(const ForeignKernelLock&) = delete;
  // 0 taken, else the errno of the refusal.
  int take() {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
  }
  // The lock given up, as the other program ends.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The id of a process that has ended.
inline long gone_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Sets the file's times the given number of seconds back.
inline void age_file(const std::filesystem::path& path, int seconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}
