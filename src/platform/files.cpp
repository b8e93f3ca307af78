#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "support/support.h"

namespace morva {

struct Stream {
  FILE* fp = nullptr;
  int fd = -1;  // the file under fp, which reads and writes it itself
  // fd's offset as the reads, writes and seeks left it (-1: not known), so
  // that asking the position costs no system call.
  off64_t offset = -1;
  bool append = false;  // writes go to the end, wherever the offset was
  bool text = false;
  bool failed = false;       // a read or write failed at some point
  bool writable = false;     // opened for writing
  bool moved = false;        // a seek came since the last read
  std::vector<char> buffer;  // a buffer given by stream_buffer, outliving fp
};

FileState file_state;

void reset_file_state() { file_state = FileState{}; }

namespace {

constexpr std::size_t kStreamBuffer = 1 << 16;
constexpr std::size_t kSeekRead = 1 << 12;

FileFaults g_faults;

bool is_device_error(int error) { return error == EIO || error == EROFS || error == ENOMEDIUM; }

std::uint64_t device_of_fd(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
}

// The device of a file, or of the directory it would be in.
std::uint64_t device_of_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.st_dev);
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  return ::stat(dir.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
}

// Makes the system call until it succeeds or fails otherwise than by a
// device failure that the handler wants tried again; errno is the call's.
template <class Call, class Device>
auto retried(Call call, Device device) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result >= 0) return result;
    int error = errno;
    if (error == EINTR) continue;
    if (file_state.device_error_handler == nullptr || !is_device_error(error) ||
        !file_state.device_error_handler(error, device())) {
      errno = error;
      return result;
    }
  }
}

// The stream's own reads and writes, so that a device failure is met (and can
// be tried again) before the C library gives up on the bytes in its buffer.
ssize_t cookie_read(void* cookie, char* buf, std::size_t n) {
  auto* s = static_cast<Stream*>(cookie);
  int fd = s->fd;
  // After a seek the library fills its whole buffer before a byte is asked
  // for: reading a message here and there would copy a full buffer each
  // time. The first read after a seek takes a page; the next ones the buffer.
  if (s->moved) n = std::min<std::size_t>(n, kSeekRead);
  s->moved = false;
  ssize_t r = retried([&] { return ::read(fd, buf, n); }, [&] { return device_of_fd(fd); });
  if (r > 0 && s->offset >= 0) s->offset += r;
  return r;
}

ssize_t cookie_write(void* cookie, const char* buf, std::size_t n) {
  auto* s = static_cast<Stream*>(cookie);
  int fd = s->fd;
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = retried(
        [&]() -> ssize_t {
          if (g_faults.device_errors > 0) {
            --g_faults.device_errors;
            errno = g_faults.device_error;
            return -1;
          }
          return ::write(fd, buf + done, n - done);
        },
        [&] { return device_of_fd(fd); });
    if (r < 0) break;
    done += static_cast<std::size_t>(r);
  }
  if (s->append)
    s->offset = -1;
  else if (s->offset >= 0)
    s->offset += static_cast<off64_t>(done);
  return static_cast<ssize_t>(done);
}

int cookie_seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<Stream*>(cookie);
  if (whence == SEEK_CUR && *offset == 0 && s->offset >= 0) {
    *offset = s->offset;
    return 0;
  }
  off64_t at = ::lseek64(s->fd, *offset, whence);
  s->offset = at;
  s->moved = true;
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

int cookie_close(void* cookie) { return ::close(static_cast<Stream*>(cookie)->fd); }

// A buffered stream on the open file fd (closed when no stream can be made).
Stream* stream_on(int fd, const char* mode) {
  auto* s = new Stream;
  s->fd = fd;
  s->append = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
  s->fp = ::fopencookie(s, mode, {cookie_read, cookie_write, cookie_seek, cookie_close});
  if (s->fp == nullptr) {
    ::close(fd);
    delete s;
    return nullptr;
  }
  stream_buffer(s, kStreamBuffer);
  return s;
}

struct ParsedMode {
  int flags = 0;
  const char* stdio = "r";
  bool text = true;
  bool exclusive = false;
  bool own = false;
};

bool parse_mode(const char* mode, ParsedMode& out) {
  bool plus = std::strchr(mode, '+') != nullptr;
  out.text = file_state.default_text;
  if (std::strchr(mode, 't')) out.text = true;
  if (std::strchr(mode, 'b')) out.text = false;
  out.exclusive = std::strchr(mode, 'x') != nullptr;
  out.own = std::strchr(mode, 'p') != nullptr;
  switch (mode[0]) {
    case 'r':
      out.flags = plus ? O_RDWR : O_RDONLY;
      out.stdio = plus ? "r+" : "r";
      return true;
    case 'w':
      out.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      out.stdio = plus ? "w+" : "w";
      return true;
    case 'a':
      out.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      out.stdio = plus ? "a+" : "a";
      return true;
    default:
      return false;
  }
}

// A work file opened with 'p': a regular file of this user, made readable by
// the user only, and emptied when the open mode asks for it.
bool own_private_file(int fd, bool truncate) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) return false;
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return false;
  return !truncate || ::ftruncate(fd, 0) == 0;
}

}  // namespace

void set_default_text_mode(bool text) { file_state.default_text = text; }
bool default_text_mode() { return file_state.default_text; }

Stream* stream_open(const char* path, const char* mode) {
  ParsedMode pm;
  if (!parse_mode(mode, pm)) {
    errno = EINVAL;
    return nullptr;
  }
  std::string name = host_path(path);
  int flags = pm.flags | O_CLOEXEC;
  mode_t perm = 0666;
  if (pm.exclusive) {
    flags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW;
    perm = 0600;
  }
  bool truncate = false;
  if (pm.own) {
    // Truncated only once the file is known to be the user's own; a pipe
    // planted at the name does not hold the open up.
    truncate = (flags & O_TRUNC) != 0;
    flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK;
    perm = 0600;
  }
  int fd = retried([&] { return ::open(name.c_str(), flags, perm); },
                   [&] { return device_of_path(name); });
  if (fd < 0) return nullptr;
  if (pm.exclusive) ::fchmod(fd, 0600);  // whatever the umask took away or left
  if (pm.own && !own_private_file(fd, truncate)) {
    ::close(fd);
    errno = EPERM;
    return nullptr;
  }
  Stream* s = stream_on(fd, pm.stdio);
  if (s == nullptr) return nullptr;
  if (flags & O_APPEND) ::fseeko(s->fp, 0, SEEK_END);
  s->text = pm.text;
  s->writable = (pm.flags & O_ACCMODE) != O_RDONLY;
  return s;
}

Stream* stream_open_mail(const char* path, const char* mode) {
  Stream* s = stream_open(path, (std::string(mode) + "x").c_str());
  if (s != nullptr || errno != EEXIST) return s;
  return stream_open(path, mode);
}

Stream* stream_open_mailbox(const char* path, bool& not_regular) {
  not_regular = false;
  std::string name = host_path(path);
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool writable = true;
  int fd = ::open(name.c_str(), O_RDWR | flags);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    writable = false;
    fd = ::open(name.c_str(), O_RDONLY | flags);
  }
  if (fd < 0) {
    not_regular = errno == EISDIR;  // a directory is no mailbox, whatever its rights
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    not_regular = true;
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  Stream* s = stream_on(fd, writable ? "r+" : "r");
  if (s == nullptr) return nullptr;
  s->text = false;
  s->writable = writable;
  return s;
}

bool stream_writable(const Stream* s) { return s->writable; }

namespace {

// How many bytes the library has read ahead of the stream's position; -1
// when it cannot be told, or when bytes pushed back or waiting to be written
// are in its buffer.
std::ptrdiff_t read_ahead(const Stream* s) {
#ifdef __GLIBC__
  constexpr int kInBackup = 0x100;  // the library's flag for reading pushed-back bytes
  const FILE* fp = s->fp;
  if (fp->_IO_write_ptr != fp->_IO_write_base || (fp->_flags & kInBackup)) return -1;
  return fp->_IO_read_end - fp->_IO_read_ptr;
#else
  (void)s;
  return -1;
#endif
}

// Reads straight into buf, for as long as the file gives bytes; then puts
// the library's stream at the end of what was read.
std::size_t read_direct(Stream* s, char* buf, std::size_t n) {
  FilePos at = ftello(s->fp);
  if (at < 0) return 0;
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = retried([&] { return ::read(s->fd, buf + got, n - got); },
                        [&] { return device_of_fd(s->fd); });
    if (r < 0) s->failed = true;  // as the library marks a failed read
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  fseeko(s->fp, at + static_cast<FilePos>(got), SEEK_SET);
  return got;
}

}  // namespace

std::size_t stream_read_raw(Stream* s, char* buf, std::size_t n) {
  // A large read through the library's buffer would copy every byte once
  // more: past what the buffer holds, it goes straight to the file.
  std::ptrdiff_t ahead = n >= kStreamBuffer ? read_ahead(s) : -1;
  if (ahead < 0) return std::fread(buf, 1, n, s->fp);
  std::size_t held = std::fread(buf, 1, static_cast<std::size_t>(ahead), s->fp);
  return held + read_direct(s, buf + held, n - held);
}

std::size_t stream_read_raw_at(Stream* s, FilePos pos, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r =
        retried([&] { return ::pread(s->fd, buf + got, n - got, pos + static_cast<FilePos>(got)); },
                [&] { return device_of_fd(s->fd); });
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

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

bool kernel_copy_allowed() { return g_faults.write_budget < 0 && g_faults.device_errors <= 0; }

int stream_copy_range(Stream* in, FilePos from, FilePos n, Stream* out) {
  if (n <= 0) return 0;
  // The kernel does not copy into a file opened for appending.
  if (kernel_copy_allowed() && !out->append) {
    if (stream_flush(out) != 0) return -1;
    FilePos to = ftello(out->fp);
    FilePos done = to < 0 ? 0 : kernel_copy(in->fd, from, n, out->fd, to);
    if (done > 0 && fseeko(out->fp, to + done, SEEK_SET) != 0) {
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

namespace {

void identity_of(const struct stat& st, FileIdentity& id) {
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.links = st.st_nlink;
  id.owner = st.st_uid;
  id.group = st.st_gid;
  id.regular = S_ISREG(st.st_mode);
}

// An open file description lock where the kernel has them: closing another
// descriptor of the same file elsewhere in the program then keeps it.
int set_lock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  int rc = ::fcntl(fd, F_OFD_SETLK, &fl);
  if (rc != 0 && errno == EINVAL) rc = ::fcntl(fd, F_SETLK, &fl);
  return rc;
}

// Gives the open file fd the extended attributes of the file name.
int copy_attributes(int fd, const std::string& name) {
  ssize_t size = ::listxattr(name.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? 0 : -1;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = ::listxattr(name.c_str(), names.data(), names.size());
  if (size < 0) return -1;
  for (const char* n = names.data(); n < names.data() + size; n += std::strlen(n) + 1) {
    ssize_t length = ::getxattr(name.c_str(), n, nullptr, 0);
    if (length < 0) return -1;
    std::vector<char> value(static_cast<std::size_t>(length));
    length = ::getxattr(name.c_str(), n, value.data(), value.size());
    if (length < 0 || ::fsetxattr(fd, n, value.data(), static_cast<std::size_t>(length), 0) != 0)
      return -1;
  }
  return 0;
}

}  // namespace

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool stream_identity(Stream* s, FileIdentity& id) {
  struct stat st;
  if (::fstat(s->fd, &st) != 0) return false;
  identity_of(st, id);
  return true;
}

bool file_identity(const char* path, FileIdentity& id) {
  struct stat st;
  if (::stat(host_path(path).c_str(), &st) != 0) return false;
  identity_of(st, id);
  return true;
}

int stream_lock(Stream* s) {
  if (set_lock(s->fd, s->writable ? F_WRLCK : F_RDLCK) == 0) return 0;
  return (errno == EAGAIN || errno == EACCES) ? 1 : -1;
}

void stream_unlock(Stream* s) { set_lock(s->fd, F_UNLCK); }

bool dir_accepts_files(const char* path) {
  std::string name = host_path(path);
  const char* dir = name.empty() ? "." : name.c_str();
  return ::faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0;
}

bool last_error_is_permission() { return errno == EACCES || errno == EPERM; }

std::string last_error_text() { return std::strerror(errno); }

int stream_buffer(Stream* s, std::size_t size) {
  // The C library keeps its own size unless it is handed the memory too.
  s->buffer.resize(size);
  return std::setvbuf(s->fp, s->buffer.data(), _IOFBF, size) == 0 ? 0 : -1;
}

int stream_close(Stream* s) {
  if (!s) return -1;
  bool bad = s->failed || std::ferror(s->fp);
  if (std::fclose(s->fp) != 0) bad = true;
  delete s;
  return bad ? -1 : 0;
}

bool stream_is_text(const Stream* s) { return s->text; }

std::size_t stream_read(Stream* s, char* buf, std::size_t n) {
  if (!s->text) return stream_read_raw(s, buf, n);
  // Text mode: read a block, then fold each CR LF pair into "\n". A CR at the
  // end of the block needs one byte of look-ahead.
  // The runs between CRs move down in one piece each.
  std::size_t got = std::fread(buf, 1, n, s->fp);
  std::size_t out = 0, i = 0;
  while (i < got) {
    const char* cr = static_cast<const char*>(std::memchr(buf + i, '\r', got - i));
    std::size_t end = cr ? static_cast<std::size_t>(cr - buf) : got;
    std::memmove(buf + out, buf + i, end - i);
    out += end - i;
    i = end;
    if (!cr) break;
    char c = '\r';
    if (i + 1 < got) {
      if (buf[i + 1] == '\n') {
        ++i;  // the LF is the next run's first byte
        continue;
      }
    } else {
      int next = std::getc(s->fp);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, s->fp);
    }
    buf[out++] = c;
    ++i;
  }
  if (out == 0 && got > 0) return stream_read(s, buf, n);
  return out;
}

namespace {

// One byte; in text mode a CR LF pair is one '\n'. consumed grows by the
// bytes taken from the file.
int next_char(Stream* s, FilePos& consumed) {
  int c = getc_unlocked(s->fp);
  if (c == EOF) return EOF;
  ++consumed;
  if (s->text && c == '\r') {
    int next = getc_unlocked(s->fp);
    if (next == '\n') {
      ++consumed;
      return '\n';
    }
    if (next != EOF) std::ungetc(next, s->fp);
  }
  return c;
}

// The bytes of the next line that the C library has already buffered, taken
// in one run as getc would take them one by one: n grows by the bytes stored.
// Returns true when the run ended the line. A CR at the end of the run is
// left for next_char, which looks past it for the LF of a CR LF pair.
bool take_buffered_run(Stream* s, char* buf, int& n, int room, FilePos& consumed) {
#ifdef __GLIBC__
  FILE* fp = s->fp;
  const char* p = fp->_IO_read_ptr;
  std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(fp->_IO_read_end - p),
                                           static_cast<std::size_t>(room));
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', want));
  std::size_t take = lf ? static_cast<std::size_t>(lf - p) + 1 : want;
  if (s->text && !lf && take > 0 && p[take - 1] == '\r') --take;
  std::memcpy(buf + n, p, take);
  fp->_IO_read_ptr += take;
  n += static_cast<int>(take);
  consumed += static_cast<FilePos>(take);
  if (s->text && lf && take >= 2 && buf[n - 2] == '\r') {
    buf[n - 2] = '\n';  // CR LF is one line end
    --n;
  }
  return lf != nullptr;
#else
  (void)s, (void)buf, (void)n, (void)room, (void)consumed;
  return false;
#endif
}

}  // namespace

int stream_getc(Stream* s) {
  FilePos consumed = 0;
  return next_char(s, consumed);
}

int stream_gets(Stream* s, char* buf, int size) {
  FilePos consumed = 0;
  return stream_gets_counted(s, buf, size, consumed);
}

int stream_gets_counted(Stream* s, char* buf, int size, FilePos& consumed) {
  if (size <= 0) return -1;
  int n = 0;
  while (n < size - 1) {
    int before = n;
    if (take_buffered_run(s, buf, n, size - 1 - n, consumed)) break;
    if (n > before) continue;
    int c = next_char(s, consumed);
    if (c == EOF) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return (n == 0) ? -1 : n;
}

namespace {

// Writes n bytes, or as many as the injected write budget still allows.
bool put_bytes(Stream* s, const char* buf, std::size_t n) {
  FilePos& budget = g_faults.write_budget;
  if (budget >= 0 && static_cast<FilePos>(n) > budget) {
    std::fwrite(buf, 1, static_cast<std::size_t>(budget), s->fp);
    budget = 0;
    return false;
  }
  if (budget >= 0) budget -= static_cast<FilePos>(n);
  // The program has one thread: the library's stream lock is not needed.
  return fwrite_unlocked(buf, 1, n, s->fp) == n;
}

}  // namespace

FileFaults& file_faults() { return g_faults; }
void reset_file_faults() { g_faults = FileFaults{}; }

int stream_write(Stream* s, const char* buf, std::size_t n) {
  bool ok = true;
  if (!s->text) {
    ok = put_bytes(s, buf, n);
  } else {
    // Each "\n" becomes CR LF in a local chunk, so that a line costs one
    // library write rather than one for its text and one for its line end.
    char chunk[4096];
    std::size_t used = 0;
    for (std::size_t i = 0; i < n && ok;) {
      std::size_t room = sizeof chunk - used - 1;  // a line end takes two bytes
      const void* lf = std::memchr(buf + i, '\n', std::min(n - i, room));
      std::size_t run = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - (buf + i))
                           : std::min(n - i, room);
      std::memcpy(chunk + used, buf + i, run);
      used += run;
      i += run;
      if (lf) {
        chunk[used++] = '\r';
        chunk[used++] = '\n';
        ++i;
      }
      if (used + 2 > sizeof chunk || i == n) {
        ok = put_bytes(s, chunk, used);
        used = 0;
      }
    }
  }
  if (!ok) s->failed = true;
  return ok ? 0 : -1;
}

int stream_write_raw(Stream* s, const char* buf, std::size_t n) {
  if (put_bytes(s, buf, n)) return 0;
  s->failed = true;
  return -1;
}

int stream_puts(Stream* s, const char* text) { return stream_write(s, text, std::strlen(text)); }

int stream_printf(Stream* s, const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return -1;
  if (static_cast<std::size_t>(n) < sizeof small) return stream_write(s, small, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  return stream_write(s, big.data(), n);
}

int stream_seek(Stream* s, FilePos pos) { return fseeko(s->fp, pos, SEEK_SET) == 0 ? 0 : -1; }
int stream_seek_end(Stream* s) { return fseeko(s->fp, 0, SEEK_END) == 0 ? 0 : -1; }
FilePos stream_tell(Stream* s) { return ftello(s->fp); }

FilePos stream_size(Stream* s) {
  std::fflush(s->fp);
  struct stat st;
  if (::fstat(s->fd, &st) != 0) return -1;
  return st.st_size;
}

int stream_flush(Stream* s) {
  if (std::fflush(s->fp) != 0) {
    s->failed = true;
    return -1;
  }
  return 0;
}

int stream_sync(Stream* s) {
  if (stream_flush(s) != 0) return -1;
  if (g_faults.fail_sync ||
      retried([&] { return ::fsync(s->fd); }, [&] { return device_of_fd(s->fd); }) != 0) {
    s->failed = true;
    return -1;
  }
  return 0;
}

bool stream_error(const Stream* s) { return s->failed || std::ferror(s->fp); }
bool stream_eof(const Stream* s) { return std::feof(s->fp) != 0; }

int stream_truncate(Stream* s, FilePos size) {
  if (g_faults.failing_truncations > 0) {
    --g_faults.failing_truncations;
    return -1;
  }
  if (std::fflush(s->fp) != 0) return -1;
  return ::ftruncate(s->fd, size) == 0 ? 0 : -1;
}

std::string host_path(const char* path) {
  std::string p(path ? path : "");
  std::replace(p.begin(), p.end(), '\\', '/');
  std::size_t slash = p.rfind('/');
  std::string base = p.substr(slash == std::string::npos ? 0 : slash + 1);
  bool dotted = base.size() > 1 && base.back() == '.' && base != "..";
  if (dotted) p.pop_back();
  return p;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The user's home directory: HOME, else the user's entry in the password
// database; empty when neither names one.
static std::string home_directory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const struct passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string expand_home(std::string_view path) {
  std::size_t prefix = 0;
  for (std::string_view form : {"~", "$HOME"}) {
    if (!path.starts_with(form)) continue;
    if (path.size() == form.size() || path[form.size()] == '/') prefix = form.size();
  }
  std::string home = prefix > 0 ? home_directory() : "";
  if (home.empty()) return std::string(path);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string_view rest = path.substr(prefix);
  if (home == "/" && !rest.empty()) return std::string(rest);
  return home + std::string(rest);
}

bool private_dir(std::string& dir, std::string& why) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/')
    dir = std::string(runtime) + "/morva";
  else
    dir = "/tmp/morva-" + std::to_string(::getuid());
  struct stat st;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = std::strerror(errno);
  } else if (::lstat(dir.c_str(), &st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISLNK(st.st_mode)) {
    why = "it is a link";
  } else if (!S_ISDIR(st.st_mode)) {
    why = "it is no directory";
  } else if (st.st_uid != ::geteuid()) {
    why = "it belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    why = "others may use it";
  } else {
    return true;
  }
  return false;
}

bool file_exists(const char* path) {
  struct stat st;
  return ::stat(host_path(path).c_str(), &st) == 0;
}

bool dir_exists(const char* path) {
  struct stat st;
  return ::stat(host_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
  if (g_faults.fail_rename) return -1;
  std::string a = host_path(from), b = host_path(to);
  return retried([&] { return ::rename(a.c_str(), b.c_str()); },
                 [&] { return device_of_path(b); }) == 0
             ? 0
             : -1;
}

int make_dir(const char* path) {
  std::string name = host_path(path);
  if (retried([&] { return ::mkdir(name.c_str(), 0700); }, [&] { return device_of_path(name); }) !=
      0)
    return -1;
  ::chmod(name.c_str(), 0700);  // whatever the umask
  return 0;
}

int make_dirs(const char* path) {
  std::string name = host_path(path);
  for (std::size_t slash = name.find('/', 1); !name.empty(); slash = name.find('/', slash + 1)) {
    std::string part = name.substr(0, slash);
    // Made by another program meanwhile is as good as made here.
    if (!dir_exists(part.c_str()) && make_dir(part.c_str()) != 0 && !dir_exists(part.c_str())) {
      if (errno == EEXIST) errno = ENOTDIR;  // a file has the name
      return -1;
    }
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
        return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      },
      [&] { return device_of_path(name); });
  if (fd < 0) return -1;
  ::close(fd);
  return 0;
}

int stream_copy_mode(Stream* s, const char* path) {
  struct stat st;
  if (::stat(host_path(path).c_str(), &st) != 0) return -1;
  if (std::fflush(s->fp) != 0) return -1;
  int fd = s->fd;
  // Owner and group as far as this user may give them; a file that cannot
  // have them keeps this user's own.
  bool owned = ::fchown(fd, st.st_uid, st.st_gid) == 0 || ::fchown(fd, -1, st.st_gid) == 0;
  static_cast<void>(owned);
  return ::fchmod(fd, st.st_mode & 07777) == 0 ? 0 : -1;
}

int stream_take_over(Stream* s, const char* path) {
  struct stat st;
  if (::stat(host_path(path).c_str(), &st) != 0) return -1;
  if (std::fflush(s->fp) != 0) return -1;
  int fd = s->fd;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) return -1;
  if (::fchmod(fd, st.st_mode & 07777) != 0) return -1;
  return copy_attributes(fd, host_path(path));
}

std::string resolve_path(const char* path) {
  char* full = ::realpath(host_path(path).c_str(), nullptr);
  if (!full) return "";
  std::string out = full;
  std::free(full);
  return out;
}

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
  if (dot == std::string::npos || dot == 0) {
    name = s;
    ext.clear();
  } else {
    name = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

}  // namespace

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
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (::stat((dir + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (dos_wild_match(pat.c_str(), n.c_str())) names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace morva
