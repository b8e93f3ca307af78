// The editor call of the sending side, the alias file and the queue viewer:
// the user's editor program, or the built-in editor for "builtin+", on a file,
// with the screen saved around it.
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "editor/editor.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

namespace {

// The whole screen and the cursor, to be put back after the editor.
struct SavedScreen {
  std::vector<Cell> cells;  // empty: not saved
  int x = 1, y = 1;
};

SavedScreen save_screen() {
  SavedScreen saved;
  saved.x = con_wherex();
  saved.y = con_wherey();
  saved.cells.resize(static_cast<std::size_t>(con_columns()) *
                     static_cast<std::size_t>(con_rows()));
  if (!con_gettext(1, 1, con_columns(), con_rows(), saved.cells.data())) {
    saved.cells.clear();
    con_puts("* * * Can't save screen\r\n");
    pause_ms(1000);
  }
  return saved;
}

void restore_saved_screen(const SavedScreen& saved) {
  if (!saved.cells.empty()) con_puttext(1, 1, con_columns(), con_rows(), saved.cells.data());
  con_gotoxy(saved.x, saved.y);
}

// "builtin+", also as the configuration file stores it: a command template
// without "$" gets " $" added, so the file's "edit builtin+" reads "builtin+ $".
bool is_builtin(const std::string& edit) {
  return equals_nocase(edit, "builtin+") || equals_nocase(edit, "builtin+ $");
}

// The editor program: the setting's template with the path for "$".
void run_external_editor(const std::string& edit, const std::string& path) {
  std::string command;
  if (expand_command_template(command, edit, "", "", path) != TEMPLATE_OK) return;
  run_with_screen(command.c_str(), true);
}

}  // namespace

Stream* invoke_editor(Stream* file, const char* target, const char* subject, bool is_message,
                      bool reopen) {
  std::string path = is_message ? settings.mailtext_path : target;
  // A message file handed over closed holds the header lines above the body.
  bool with_headers = is_message && !file;
  if (is_message && settings.dotmenu) con_puts("\rInvoking editor\r\n");
  SavedScreen saved = save_screen();
  std::string edit = settings.edit.value_or("builtin+");
  if (is_builtin(edit)) {
    // An open message gets an empty last line for the built-in editor to type on.
    if (file) {
      stream_puts(file, "\n");
      stream_close(file);
    }
    std::string title =
        is_message ? std::string("To: ") + target + " Subject: " + subject : path.substr(0, 1023);
    edit_file(path.c_str(), title.c_str(), with_headers);
  } else {
    if (file && stream_close(file) != 0) report_write_error(path.c_str(), "closing file for edit");
    run_external_editor(edit, path);
  }
  restore_saved_screen(saved);
  if (is_message && settings.dotmenu) con_puts("Back from editor ... \r\n");
  return reopen ? stream_open(path.c_str(), "a+tp") : nullptr;
}

}  // namespace morva
