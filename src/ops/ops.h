// Mailbox operations: ops/ owns switching the open mailbox or folder (with
// the listings of mailboxes and folders, the question about unsaved changes
// and the small editor of setting values offered on the way), the paths of
// mailboxes and folders, saving messages to folders and files, printing them
// through the host's spooler or straight to the printer device, and the
// viewer of the outgoing queue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "mailbox/mailbox.h"

namespace morva {

// ---------------------------------------------------------------------------
// Paths of mailboxes and folders
//
// A mailbox is a file in the mail directory named by the mailbox name and the
// transport mode's extension, or a file named by its path; each mailbox has a
// folder directory of its own (named like the mailbox, no extension) holding
// its folders, which have no extension, unless folderdir names one for all.
// ---------------------------------------------------------------------------

constexpr std::size_t PATH_SIZE = 260;

// Whether a mailbox name is a path of its own (it holds a '/'): a mailbox
// opened by its path, not by its name in the mail directory.
bool is_mailbox_path(const char* name);
// The folder's path, or the folder directory itself for a null or empty name.
void folder_path(char* out, std::size_t size, const char* folder);
// The path of the mailbox of that name in the current transport mode (a path
// of its own is that path).
void mailbox_path(char* out, std::size_t size, const char* name);
// Whether a folder name stays inside the folder directory: not empty, no
// '/' or '\', not "." or "..".
bool folder_name_allowed(std::string_view name);
// The notice for a folder name refused by folder_name_allowed.
std::string refused_folder_text(std::string_view name);

// ---------------------------------------------------------------------------
// Switching mailbox or folder
// ---------------------------------------------------------------------------

// Names in a listing, and how long each may be.
constexpr std::size_t LISTING_MAX = 50;
constexpr std::size_t LISTING_NAME_MAX = 19;

// The names of the files matching pattern (a path whose last part holds the
// wildcards), at most LISTING_MAX of them, each cut to LISTING_NAME_MAX
// characters and, without keep_extension, at its first '.'. ".lck" files are
// left out unless the pattern asks for them. On success pattern is emptied;
// otherwise it receives "No matching files found".
std::vector<std::string> list_files(char* pattern, std::size_t size, bool keep_extension);
// Lists what the entry asks for ("=" and a pattern: folders with their
// extensions; anything else: mailboxes without) on the bottom three rows,
// sorted. The entry receives the listing's error text, or is emptied.
void show_listing(char* entry, std::size_t size);

// Asks for the next mailbox or folder and opens it, writing the old one back
// first when the user wants its changes kept; with toggle the transport mode
// changes too. When the new one cannot be read, the old one is read again
// and cmsg is the message at the position it had; otherwise the first.
void change_mailbox(MboxEntry*& cmsg, bool toggle);

// Offers a new value for the setting (a "$NAME" answer takes the environment
// variable's value); an empty answer keeps the old one.
void edit_setting(const char* name, SettingText& value);
// New values for fullname and the current transport mode's host name.
void ask_new_identity();

// ---------------------------------------------------------------------------
// Saving and printing
// ---------------------------------------------------------------------------

// Saves the tagged messages (the current one when none is tagged) with or
// without their headers to the folder or file the user names. result
// receives the text to show (path and " created", " appended" or
// " replaced"; "Can't open " and the path; "Aborted"). Returns how many
// messages were saved. A message whose write fails leaves nothing of itself
// in the target.
int save_messages(char* result, std::size_t size, bool with_header);

// Prints the tagged messages: through the host's spooler (lp or lpr) when
// there is one, else byte by byte to the printer device of the setting
// `print`, asking to retry or abort while the printer reports a fault.
void print_messages();

// ---------------------------------------------------------------------------
// Outgoing queue viewer
// ---------------------------------------------------------------------------

// Lists the jobs whose work files match pattern (in the queue directory) and
// lets the user edit, delete, lock and unlock them until Esc.
void queue_viewer(const char* pattern);

// delete_job results
constexpr int JOB_DELETED = 0;
constexpr int JOB_LOCKED = 1;   // its lock file could not be removed: nothing deleted
constexpr int JOB_NO_WORK = 2;  // the work file could not be deleted
constexpr int JOB_NO_TEXT = 3;  // the text file could not be deleted

// Deletes the job's lock, work and text files in the queue directory.
int delete_job(const char* job_id);

}  // namespace morva
