// The work files of one send in the start-up directory (or the private one). Their names are fixed,
// since an external editor and the user see them; so each is opened as a
// private work file and refused when the name belongs to anything but the
// user's own regular file.
#include <cerrno>
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "send/send.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

std::string backup_path() {
  std::string path = settings.mailtext_path;
  if (!path.empty()) path.back() = 'k';
  return path;
}

std::string header_file_path() { return work_file("HEADER.TMP"); }

std::string quote_file_path() { return work_file("!QWERTY.$$$"); }

int make_backup() {
  std::string backup = backup_path();
  file_remove(backup.c_str());
  if (file_rename(settings.mailtext_path.c_str(), backup.c_str()) != 0) {
    report_rename_error(settings.mailtext_path.c_str(), backup.c_str());
    return -1;
  }
  return 0;
}

Stream* open_work_file(const char* path, const char* mode, const char* label) {
  Stream* s = stream_open(path, mode);
  if (s) return s;
  if (errno == EPERM || errno == ELOOP) {
    std::string what = std::string("Can't open ") + label;
    error_box("File error", {path, what.c_str(), "The name is taken by a link or another's file"});
  } else {
    report_cant_open(path, label);
  }
  return nullptr;
}

void remove_work_files() {
  file_remove(backup_path().c_str());
  file_remove(settings.mailtext_path.c_str());
  file_remove(header_file_path().c_str());
}

}  // namespace morva
