// Copies between open files: by the kernel where it can, else by reads and
// writes, and the helper thread that copies while the program reads.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/files.h"
#include "platform/files_internal.h"

namespace morva {

namespace {

constexpr std::size_t kCopyBlock = 1 << 17;  // reads and writes where the kernel does not copy

// The kernel's copy of n bytes from in at from to out at to; how many it made
// (fewer when it refused part way, errno telling why).
FilePos kernel_copy(int in, FilePos from, FilePos n, int out, FilePos to) {
  off64_t in_at = from, out_at = to;
  FilePos done = 0;
  while (done < n) {
    ssize_t r = retried(
        [&] {
          return ::copy_file_range(in, &in_at, out, &out_at, static_cast<std::size_t>(n - done), 0);
        },
        [&] { return device_of_fd(out); });
    if (r <= 0) {
      if (r == 0) errno = EIO;  // in ended early
      break;
    }
    done += r;
  }
  return done;
}

bool read_write_copy(Stream* in, FilePos from, FilePos n, Stream* out) {
  std::vector<char> block(static_cast<std::size_t>(std::min<FilePos>(n, kCopyBlock)));
  while (n > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<FilePos>(n, kCopyBlock));
    ssize_t got = retried([&] { return ::pread(in->fd, block.data(), want, from); },
                          [&] { return device_of_fd(in->fd); });
    if (got <= 0 || stream_write_raw(out, block.data(), static_cast<std::size_t>(got)) != 0)
      return false;
    from += got;
    n -= got;
  }
  return true;
}

}  // namespace

bool kernel_copy_allowed() {
  return file_faults().write_budget < 0 && file_faults().device_errors <= 0;
}

int stream_copy_range(Stream* in, FilePos from, FilePos n, Stream* out) {
  if (n <= 0) return 0;
  // The kernel does not copy into a file opened for appending; a short
  // range costs it more than reads and writes do.
  if (n >= KERNEL_COPY_MIN && kernel_copy_allowed() && !out->append) {
    if (stream_flush(out) != 0) return -1;
    FilePos to = ftello(out->fp);
    FilePos done = to < 0 ? 0 : kernel_copy(in->fd, from, n, out->fd, to);
    if (done > 0 && stream_seek(out, to + done) != 0) {
      out->failed = true;
      return -1;
    }
    if (done == n) return 0;
    // A file system that refuses the kernel's copy gets the rest by reads and writes.
    bool refused = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                   errno == EBADF;
    if (!refused) {
      out->failed = true;
      return -1;
    }
    from += done;
    n -= done;
  }
  return read_write_copy(in, from, n, out) ? 0 : -1;
}

namespace {

constexpr FilePos kProbeCopy = 1 << 16;   // copied at once, to learn whether the kernel copies
constexpr FilePos kThreadCopy = 1 << 23;  // copied by one call of the thread, between looks at stop

// One call of the kernel's copy, tried again only when a signal broke it off.
ssize_t copy_once(int in, off64_t& in_at, int out, off64_t& out_at, FilePos n) {
  for (;;) {
    ssize_t r = ::copy_file_range(in, &in_at, out, &out_at, static_cast<std::size_t>(n), 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

BackgroundCopy::~BackgroundCopy() {
  stop();
  wait();
}

bool BackgroundCopy::start(Stream* in, FilePos from, Stream* out, FilePos to) {
  if (!kernel_copy_allowed() || thread_.joinable()) return false;
  in_ = in->fd;
  out_ = out->fd;
  off64_t in_at = from, out_at = to;
  ssize_t first = copy_once(in_, in_at, out_, out_at, kProbeCopy);
  if (first < 0) return false;
  from_ = from;
  to_ = to;
  done_ = first;
  stop_ = false;
  if (first < kProbeCopy) return true;  // in ends within the first bytes
  // The thread starts with every signal blocked, so that each one is taken
  // by the program's own thread.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the caller copies the rest.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return true;
}

void BackgroundCopy::run() {
  off64_t in_at = from_ + done_, out_at = to_ + done_;
  while (!stop_) {
    ssize_t r = copy_once(in_, in_at, out_, out_at, kThreadCopy);
    if (r <= 0) break;
    done_ += r;
  }
}

FilePos BackgroundCopy::wait() {
  if (thread_.joinable()) thread_.join();
  return done_;
}

}  // namespace morva
