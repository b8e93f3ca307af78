// The fixed "File error" boxes for failed file operations.
#include "console/console.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

namespace {

// The box's second line is the fixed words joined with the caller's text, in
// an 81-byte buffer so that it fits the screen.
constexpr std::size_t kLineSize = 81;

int report_with_line(const char* path, const char* words, const char* what,
                     const char* extra = nullptr) {
  char buf[kLineSize];
  bounded_join(buf, sizeof buf, "buf", {words, what});
  return error_box("File error", {path, buf, extra});
}

}  // namespace

int report_cant_open(const char* path, const char* what) {
  return report_with_line(path, "Can't open ", what);
}

int report_write_error(const char* path, const char* what) {
  return report_with_line(path, "Write error while ", what, "Out of disk space?");
}

int report_cant_remove(const char* path, const char* what) {
  return report_with_line(path, "Can't remove ", what);
}

int report_rename_error(const char* from, const char* to) {
  return error_box("File error", {"Error renaming", from, "to", to});
}

}  // namespace morva
