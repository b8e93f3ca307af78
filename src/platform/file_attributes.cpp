// What a file is and who may have it: identities, kernel locks, owner,
// permission bits and extended attributes.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/files_internal.h"

namespace morva {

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
// A lock of the open file where the kernel has them, else of the process
// (by_process set then).
int set_lock(int fd, short type, bool& by_process) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  int rc = ::fcntl(fd, F_OFD_SETLK, &fl);
  by_process = rc != 0 && errno == EINVAL;
  if (by_process) rc = ::fcntl(fd, F_SETLK, &fl);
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
  if (set_lock(s->fd, s->writable ? F_WRLCK : F_RDLCK, s->process_lock) == 0) return 0;
  return (errno == EAGAIN || errno == EACCES) ? 1 : -1;
}

void stream_unlock(Stream* s) {
  bool by_process = false;
  set_lock(s->fd, F_UNLCK, by_process);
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

}  // namespace morva
