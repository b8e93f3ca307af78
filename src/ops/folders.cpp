// Switching the open mailbox or folder: the paths of mailboxes and folders,
// the listings of what exists, the question about the changes of the mailbox
// being left, and the setting editor offered on the way.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "ops/ops.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/support.h"

namespace morva {

namespace {

constexpr int kEntryMax = 64;      // characters of the "Change to new mailbox: " entry
constexpr int kSettingField = 40;  // characters of the setting editor's field
// Larger than the 40-column field, because the buffer also takes the setting's old value and the
// value of an environment variable.
constexpr std::size_t kSettingSize = 81;

// The third line has no line end: it lands on the bottom row, where a line feed would scroll the
// screen.
const char* const kHelpLines[] = {
    "\rEnter =<name> to change folder or ! to change back to incoming\r\n",
    "Enter < to change to your SENT folder or > for your RECEIVED folder\r\n",
    "Enter * to see available Mailboxes or =* to see available Folders",
};

int screen_rows() { return con_rows(); }

void clear_row(int row) {
  goto_abs(1, row);
  con_clreol();
}

// The size test comes first; without it the unsigned subtraction would wrap for a text shorter
// than the tail.
bool ends_with_nocase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && equals_nocase(text.substr(text.size() - tail.size()), tail);
}

// A resize is no answer to a one-key question: the question stays, and the
// screen is drawn again at the new size once the command is done.
KeyCode wait_answer_key() {
  KeyCode key;
  while ((key = poll_key()) == 0 || key == KC_RESIZE) {
    if (key == KC_RESIZE) mailbox.indexvalid = false;
  }
  return key;
}

// Only Y or N answers: a key typed ahead for the next command would otherwise
// answer no and drop the changes. Other keys beep.
bool yes_or_no_key() {
  for (;;) {
    KeyCode key = wait_answer_key();
    if (key == 'y' || key == 'Y') return true;
    if (key == 'n' || key == 'N') return false;
    beep();
  }
}

// Starts two rows above the bottom, so a count of 2 leaves the bottom row free for a message and 3
// fills it.
void draw_help_lines(int count) {
  goto_abs(1, screen_rows() - 2);
  for (int i = 0; i < count; ++i) con_puts(kHelpLines[i]);
}

// The listing's names across the bottom three rows, each in a column one
// wider than the longest name, as many as the rows hold.
void draw_names(const std::vector<std::string>& names) {
  int rows = screen_rows();
  for (int row = rows - 2; row <= rows; ++row) clear_row(row);
  std::size_t longest = 0;
  for (const std::string& name : names) longest = std::max(longest, name.size());
  int width = static_cast<int>(longest) + 1;
  int column = 1, row = rows - 2;
  for (const std::string& name : names) {
    // With a longest name of 8 the width is 9, and on 80 columns names start at 1, 10 and so on up
    // to 64; at 73 the cell would end in column 81, so the row is full after eight names.
    if (column + width - 1 > con_columns()) {
      column = 1;
      if (++row > rows) break;
    }
    goto_abs(column, row);
    put_in_colour(console_state.attr_highlight, name.c_str());
    column += width;
  }
}

// The entry typed at "Change to new mailbox: " after a listing or a refused
// name was dealt with: false when it was abandoned or empty.
bool ask_for_mailbox(int column, int row, char* entry) {
  // Each pass prompts again at the same place until the entry is a name to open or is given up.
  // entry must hold kEntryMax + 1 characters.
  for (;;) {
    goto_abs(column, row);
    con_clreol();
    con_puts("Change to new mailbox: ");
    entry[0] = '\0';
    if (edit_line(entry, kEntryMax) <= 0) {
      clear_row(screen_rows());
      return false;
    }
    const char* problem = nullptr;
    // Declared outside the branches because problem may point into it until the message is drawn.
    std::string refused;
    // Wildcards are tested before the folder name, since "=*" would pass folder_name_allowed and
    // be taken for a folder to open.
    if (std::strpbrk(entry, "*?") != nullptr) {
      show_listing(entry, kEntryMax + 1);
      // show_listing has replaced the pattern with its error text or emptied it. An empty entry
      // means the names are on screen, and the loop just asks again below them.
      if (entry[0] != '\0') problem = entry;
    } else if (entry[0] == '=' && !folder_name_allowed(entry + 1)) {
      refused = refused_folder_text(entry + 1);
      problem = refused.c_str();
    } else {
      return true;
    }
    if (problem != nullptr) {
      // Two help lines only: the third would occupy the bottom row, which the message needs.
      draw_help_lines(2);
      put_centred(screen_rows(), console_state.attr_message, problem);
    }
  }
}

// With unsaved changes the old mailbox is written back when the user wants
// (always with autosave); the changes go with it either way.
void offer_to_keep_changes() {
  if (mailbox.changecount <= 0) return;
  int rows = screen_rows();
  clear_row(rows - 2);
  clear_row(rows - 1);
  bool yes = settings.autosave != 0;
  if (!yes) {
    goto_abs(10, rows - 2);
    put_in_colour(console_state.attr_highlight, "Save changed mailbox? ");
    yes = yes_or_no_key();
    con_puts(yes ? "Yes\r\n" : "No\r\n");
  }
  if (!yes) {
    con_puts("Mailbox unchanged");
  } else if (update_mailbox(true) == 1) {
    con_puts("Changes saved to mailbox");
  }
}

// The new notename and foldername the entry names.
void take_names(const char* entry) {
  MailboxState& m = mailbox;
  switch (entry[0]) {
    case '!':
      bounded_copy(m.notename, sizeof m.notename, "notename", settings.notename.c_str());
      m.foldername[0] = '\0';
      break;
    case '<':
      bounded_copy(m.foldername, sizeof m.foldername, "foldername", "sent");
      break;
    case '>':
      bounded_copy(m.foldername, sizeof m.foldername, "foldername", "received");
      break;
    case '=':
      copy_n(m.foldername, entry + 1, FOLDERNAME_SIZE - 1);
      break;
    default: {
      // A path, as the user writes one, names that file; a name, a mailbox
      // in the mail directory.
      std::string path = expand_home(entry);
      if (is_mailbox_path(path.c_str()))
        bounded_copy(m.notename, sizeof m.notename, "notename", path.c_str());
      else
        copy_n(m.notename, entry, 8);
      m.foldername[0] = '\0';
      break;
    }
  }
}

// Builds notefile from the names and the settings in force, so it must run after take_names and
// after any change of transport mode.
void set_notefile() {
  MailboxState& m = mailbox;
  if (m.foldername[0] != '\0')
    folder_path(m.notefile, sizeof m.notefile, m.foldername);
  else
    mailbox_path(m.notefile, sizeof m.notefile, m.notename);
}

MboxEntry* entry_at_position(int position) {
  MboxEntry* e = mbox_at(position);
  return e ? e : mailbox.head;
}

// Each array must be as large as its counterpart in MailboxState, because whole arrays are copied
// both ways by the sizes given here.
struct SavedNames {
  char notefile[NOTEFILE_SIZE];
  char notename[NOTENAME_SIZE];
  char foldername[FOLDERNAME_SIZE];
};

}  // namespace

// ------------------------------------------------------------------ paths

bool is_mailbox_path(const char* name) { return std::strchr(name, '/') != nullptr; }

void folder_path(char* out, std::size_t size, const char* folder) {
  std::string dir = folder_directory(mailbox.notename);
  if (folder == nullptr || folder[0] == '\0')
    bounded_copy(out, size, "path", dir.c_str());
  else
    bounded_join(out, size, "path", {dir.c_str(), "/", folder});
}

void mailbox_path(char* out, std::size_t size, const char* name) {
  if (is_mailbox_path(name)) {
    bounded_copy(out, size, "path", name);
    return;
  }
  const char* dir = settings.smtp ? settings.smtp->c_str() : "";
  bounded_join(out, size, "path", {dir, "/", name, settings.mailbox_ext.c_str()});
}

bool folder_name_allowed(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

std::string refused_folder_text(std::string_view name) {
  return "Folder =" + std::string(name.substr(0, 40)) + " would be outside the folder directory";
}

// --------------------------------------------------------------- listings

std::vector<std::string> list_files(char* pattern, std::size_t size, bool keep_extension) {
  bool want_locks = ends_with_nocase(pattern, ".lck");
  std::vector<std::string> names;
  for (const std::string& found : dir_search(pattern)) {
    // Tested on the full name, before the cut to LISTING_NAME_MAX could remove the ending.
    if (!want_locks && ends_with_nocase(found, ".lck")) continue;
    std::string name = found.substr(0, LISTING_NAME_MAX);
    if (!keep_extension) name = name.substr(0, name.find('.'));
    names.push_back(name);
    // The limit applies in the order dir_search delivers names; show_listing sorts only what was
    // kept.
    if (names.size() == LISTING_MAX) break;
  }
  if (names.empty())
    bounded_copy(pattern, size, "pattern", "No matching files found");
  else
    pattern[0] = '\0';
  return names;
}

void show_listing(char* entry, std::size_t size) {
  char pattern[PATH_SIZE];
  bool folders = entry[0] == '=';
  if (folders) {
    std::string wanted = entry + 1;
    if (wanted.find('.') == std::string::npos) wanted += ".*";
    folder_path(pattern, sizeof pattern, wanted.c_str());
  } else {
    mailbox_path(pattern, sizeof pattern, expand_home(entry).c_str());
  }
  std::vector<std::string> names = list_files(pattern, sizeof pattern, folders);
  bounded_copy(entry, size, "entry", pattern);
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  draw_names(names);
}

// --------------------------------------------------------- the switch

void change_mailbox(MboxEntry*& cmsg, bool toggle) {
  // Read before the help lines move the cursor, since the prompt belongs where the cursor stands
  // now.
  int column = con_wherex(), row = con_wherey();
  int position = cmsg ? cmsg->position : 0;
  draw_help_lines(3);
  char entry[kEntryMax + 1];
  if (!ask_for_mailbox(column, row, entry)) return;
  // Has to come while notefile and the names still denote the mailbox being left.
  offer_to_keep_changes();

  MailboxState& m = mailbox;
  SavedNames saved;
  // The finished path is saved along with the names: after a toggle, rebuilding it with
  // mailbox_path could give the new mode's extension instead of the old file.
  std::memcpy(saved.notefile, m.notefile, sizeof saved.notefile);
  std::memcpy(saved.notename, m.notename, sizeof saved.notename);
  std::memcpy(saved.foldername, m.foldername, sizeof saved.foldername);
  if (settings.ask_toggle) ask_new_identity();
  take_names(entry);
  if (toggle) {
    settings.transport = settings.transport == TRANSPORT_UUCP ? TRANSPORT_INTERNET : TRANSPORT_UUCP;
    apply_transport();
  }
  set_notefile();
  if (m.copyfile) {
    update_mailbox(false);
    clear_row(screen_rows() - 2);
    clear_row(screen_rows() - 1);
  }
  m.indexvalid = false;
  if (read_mailbox(READ_FRESH | READ_SORT | READ_LOCK) >= 0) {
    // The caller's pointer belonged to the previous list, so it is set anew from the list just
    // read.
    cmsg = m.head;
    return;
  }
  // The old mailbox again, from its file; the transport mode stays as chosen.
  std::memcpy(m.notefile, saved.notefile, sizeof saved.notefile);
  std::memcpy(m.notename, saved.notename, sizeof saved.notename);
  std::memcpy(m.foldername, saved.foldername, sizeof saved.foldername);
  // With neither mailbox readable there is no list to return to, so the program ends.
  if (read_mailbox(READ_FRESH | READ_SORT | READ_LOCK) < 0) end_program_for_good(1);
  m.indexvalid = false;
  cmsg = entry_at_position(position);
}

// ---------------------------------------------------------- the identity

void edit_setting(const char* name, SettingText& value) {
  char prompt[81];
  bounded_join(prompt, sizeof prompt, "tmp", {"New value for ", name});
  char answer[kSettingSize];
  bounded_copy(answer, sizeof answer, "answer", value ? value->c_str() : "");
  if (input_box(5, 17, kSettingField, console_state.attr_prompt, answer, prompt, {}) == 0) {
    con_puts("Kept old value   ");
    return;
  }
  if (answer[0] == '$') {
    // "$user" therefore looks up USER; the name starts after the '$'.
    for (char* c = answer; *c; ++c) *c = ascii_upper(*c);
    const char* found = env_get(answer + 1);
    // An unknown variable leaves the setting as it was; the pause gives time to read the message.
    if (found == nullptr) {
      put_in_colour(console_state.attr_message, "No such environment variable!");
      pause_ms(2000);
      return;
    }
    bounded_copy(answer, sizeof answer, "answer", found);
    con_printf("Took \"%s\"    ", answer);
  }
  value = answer;
}

void ask_new_identity() {
  SettingText old_fullname = settings.fullname;
  edit_setting("fullname", settings.fullname);
  // A reference, so the edit goes straight into the host setting of the mode in force.
  SettingText& host = settings.transport == TRANSPORT_UUCP ? settings.uucphost : settings.host;
  edit_setting("hostname", host);
  // quoted_fullname is derived from fullname and is rebuilt only when that really changed.
  if (settings.fullname != old_fullname)
    settings.quoted_fullname = quoted_name(settings.fullname.value_or(""));
  // Runs after both edits so that it works with the new host.
  apply_transport();
  con_puts("\n");
}

}  // namespace morva
