// Streams: opening, buffered reads and writes in text and binary mode,
// positions, flushing to disk, and the faults tests inject into them.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/process.h"

namespace morva {

FileState file_state;

void reset_file_state() { file_state = FileState{}; }

namespace {

constexpr std::size_t kStreamBuffer = 1 << 16;
constexpr std::size_t kSeekRead = 1 << 12;

#ifdef __GLIBC__
// The library's flags for a stream it may not read from, and for one that
// is reading bytes pushed back.
constexpr int kNoReads = 0x4;
constexpr int kInBackup = 0x100;
#endif

FileFaults g_faults;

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

// Whether a test asked the next write to meet a device failure (errno is
// then set).
bool injected_device_error() {
  if (g_faults.device_errors <= 0) return false;
  --g_faults.device_errors;
  errno = g_faults.device_error;
  return true;
}

ssize_t cookie_write(void* cookie, const char* buf, std::size_t n) {
  auto* s = static_cast<Stream*>(cookie);
  int fd = s->fd;
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = retried(
        [&]() -> ssize_t {
          if (injected_device_error()) return -1;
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
  stream_seek(s, at + static_cast<FilePos>(got));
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

namespace {

// A copy of the stream's descriptor where its file is large enough to be
// given back by a process of its own (a small one is given back at once: the
// process would cost more); else -1.
int large_file_copy(const Stream* s) {
  constexpr off_t kFreedApart = 16 << 20;
  struct stat st;
  bool large = ::fstat(s->fd, &st) == 0 && st.st_size >= kFreedApart;
  return large ? ::fcntl(s->fd, F_DUPFD_CLOEXEC, 0) : -1;
}

}  // namespace

int stream_close_apart(Stream* s) {
  int keep = large_file_copy(s);
  int rc = stream_close(s);
  if (keep >= 0) close_in_child(keep);
  return rc;
}

HeldFile stream_hold(Stream* s) {
  HeldFile held;
  held.stream = s;
  // A lock of the process, not of the open file, would not go with the file.
  int keep = s != nullptr && !s->process_lock ? large_file_copy(s) : -1;
  if (keep < 0) return held;
  held.handle = hold_in_child(keep);
  if (held.handle < 0) {
    ::close(keep);
    return held;
  }
  stream_close(s);
  held.stream = nullptr;
  return held;
}

void held_file_release(HeldFile& held) {
  if (held.stream != nullptr) stream_close(held.stream);
  if (held.handle >= 0) release_held(held.handle);
  held = HeldFile{};
}

int stream_close_removed(Stream* s, const char* path) {
  int rc = file_remove(path);
  stream_close_apart(s);
  return rc;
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

namespace {

// The pieces from the first, whose first `skip` bytes are written, for one
// system call: at most `limit` bytes.
std::size_t next_iovecs(std::span<const WritePiece> pieces, std::size_t skip, FilePos limit,
                        std::vector<iovec>& iov) {
  iov.clear();
  for (const WritePiece& p : pieces) {
    if (limit <= 0 || iov.size() == static_cast<std::size_t>(IOV_MAX)) break;
    std::size_t n = std::min<std::size_t>(p.size - skip, static_cast<std::size_t>(limit));
    iov.push_back({const_cast<char*>(p.data + skip), n});
    limit -= static_cast<FilePos>(n);
    skip = 0;
  }
  return iov.size();
}

// The most one call writes. Measured on a save of 66.7 MB: with 4 MiB
// calls the first save of a run took 0.08-0.17 s where the next ones took
// 0.037 (the page cache takes larger folios for larger writes, the likely
// cause); with 1 MiB every save took 0.036-0.039, with 128 KiB 0.041-0.048.
constexpr FilePos kPiecesWrite = 1 << 20;

// Writes at most limit bytes of the pieces at position at; how many it wrote.
FilePos write_pieces_at(Stream* s, std::span<const WritePiece> pieces, FilePos at, FilePos limit) {
  std::vector<iovec> iov;
  std::size_t first = 0, skip = 0;
  FilePos done = 0;
  while (done < limit &&
         next_iovecs(pieces.subspan(first), skip, std::min(limit - done, kPiecesWrite), iov) > 0) {
    ssize_t r = retried(
        [&]() -> ssize_t {
          if (injected_device_error()) return -1;
          return ::pwritev(s->fd, iov.data(), static_cast<int>(iov.size()), at + done);
        },
        [&] { return device_of_fd(s->fd); });
    if (r <= 0) break;
    done += r;
    for (std::size_t left = static_cast<std::size_t>(r); left > 0;) {
      std::size_t rest = pieces[first].size - skip;
      std::size_t took = std::min(rest, left);
      left -= took;
      skip += took;
      if (skip == pieces[first].size) ++first, skip = 0;
    }
  }
  return done;
}

}  // namespace

FilePos stream_write_pieces(Stream* s, std::span<const WritePiece> pieces) {
  FilePos total = 0;
  for (const WritePiece& p : pieces) total += static_cast<FilePos>(p.size);
  FilePos& budget = g_faults.write_budget;
  FilePos limit = budget >= 0 ? std::min(total, budget) : total;
  FilePos at = stream_flush(s) == 0 ? ftello(s->fp) : -1;
  FilePos done = at < 0 ? 0 : write_pieces_at(s, pieces, at, limit);
  if (budget >= 0) budget -= done;
  if (at >= 0 && stream_seek(s, at + done) != 0) done = 0;
  if (done < total) s->failed = true;
  return done;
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

int stream_stop_appending(Stream* s) {
  if (!s->append) return 0;
  if (std::fflush(s->fp) != 0) return -1;
  int flags = ::fcntl(s->fd, F_GETFL);
  if (flags < 0 || ::fcntl(s->fd, F_SETFL, flags & ~O_APPEND) != 0) return -1;
  s->append = false;
  return fseeko(s->fp, 0, SEEK_END) == 0 ? 0 : -1;
}

int stream_seek(Stream* s, FilePos pos) {
#ifdef __GLIBC__
  // A seek outside the buffer would make the library read from the block
  // boundary before pos up to it, to fill its buffer: two more system calls
  // and a copy for every message taken from the working copy. A stream the
  // library may not read from is moved by the seek alone (a seek inside the
  // buffer is still only a move within it).
  int flags = s->fp->_flags;
  if ((flags & (kNoReads | kInBackup)) == 0) {
    s->fp->_flags |= kNoReads;
    int rc = fseeko(s->fp, pos, SEEK_SET);
    s->fp->_flags &= ~kNoReads;
    return rc == 0 ? 0 : -1;
  }
#endif
  return fseeko(s->fp, pos, SEEK_SET) == 0 ? 0 : -1;
}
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

}  // namespace morva
