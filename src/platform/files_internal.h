// What the file layer's own files share: the stream record and the way a
// system call meets a device failure. Not for use outside platform/.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

namespace morva {

struct Stream {
  FILE* fp = nullptr;
  int fd = -1;  // the file under fp, which reads and writes it itself
  // fd's offset as the reads, writes and seeks left it (-1: not known), so
  // that asking the position costs no system call.
  off64_t offset = -1;
  bool append = false;  // writes go to the end, wherever the offset was
  bool text = false;
  bool failed = false;        // a read or write failed at some point
  bool writable = false;      // opened for writing
  bool moved = false;         // a seek came since the last read
  bool process_lock = false;  // its kernel lock is the process's (no lock of the open file)
  std::vector<char> buffer;   // a buffer given by stream_buffer, outliving fp
};

inline bool is_device_error(int error) {
  return error == EIO || error == EROFS || error == ENOMEDIUM;
}

inline std::uint64_t device_of_fd(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
}

// The device of a file, or of the directory it would be in.
inline std::uint64_t device_of_path(const std::string& path) {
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

}  // namespace morva
