// The question asked where a file operation fails at the device level (an I/O
// error, a read-only file system, a missing medium): try again, or let the
// operation fail with its own report. A failure the user declined is not
// asked about again until another one is answered or the memory is cleared.
#include <cerrno>
#include <cstdio>

#include "console/console.h"
#include "platform/files.h"
#include "services/services.h"

namespace morva {

namespace {

// The host has no drive letters; the question names the program's one tree
// of files as the PC's hard disk.
constexpr char kDriveLetter = 'C';

bool device_error_handler(int error, std::uint64_t device) {
  return critical_error(error, device) == CRITICAL_RETRY;
}

}  // namespace

int critical_error(int error, std::uint64_t device) {
  ServicesState& st = services_state;
  if (st.declined_known && st.declined_device == device && st.declined_error == error)
    return CRITICAL_IGNORE;
  const char* description = error == EROFS       ? "Write protect"
                            : error == ENOMEDIUM ? "Drive not ready"
                            : error == EIO       ? "Input/output"
                                                 : nullptr;
  char code[16];
  if (description == nullptr) {
    std::snprintf(code, sizeof code, "Code %02x", error & 0xFF);
    description = code;
  }
  char question[80];
  std::snprintf(question, sizeof question, "%.32s error on drive %c: Retry? ", description,
                kDriveLetter);
  if (ask_yes_no(question)) {
    forget_critical_error();
    return CRITICAL_RETRY;
  }
  st.declined_known = true;
  st.declined_device = device;
  st.declined_error = error;
  return CRITICAL_IGNORE;
}

void forget_critical_error() {
  ServicesState& st = services_state;
  st.declined_known = false;
  st.declined_device = 0;
  st.declined_error = -1;
}

void install_critical_error_handler() { set_device_error_handler(device_error_handler); }

}  // namespace morva
