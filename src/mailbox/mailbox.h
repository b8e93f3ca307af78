// Mailbox store: the in-memory index of the open mailbox (one MboxEntry per
// message in a doubly linked list in display order), the state of the open
// mailbox, the reader that copies a mailbox file into its working copy while
// building the index, the header-line classification, and the new-mail check.
// Message text is never held in memory: it is read from the working copy at an
// entry's offset and size.
#pragma once

#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace morva {

// ---------------------------------------------------------------------------
// Message record
// ---------------------------------------------------------------------------

// status bits
constexpr std::uint8_t ST_DELETED = 0x01;  // dropped when the mailbox is written back
constexpr std::uint8_t ST_READ = 0x02;     // read (from "Status: R" or when shown)
constexpr std::uint8_t ST_MIME = 0x04;     // a MIME message whose content is not plain text
constexpr std::uint8_t ST_TAGGED = 0x80;   // tagged by the user; never written to the mailbox

// headers bits: which headers the message has
constexpr std::uint8_t HD_SUBJECT = 0x04;  // subject holds a text
constexpr std::uint8_t HD_REPLYTO = 0x08;  // a non-empty "Reply-To:"
constexpr std::uint8_t HD_CTYPE = 0x10;    // a "Content-Type:"
constexpr std::uint8_t HD_CTE = 0x20;      // a "Content-Transfer-Encoding:"
constexpr std::uint8_t HD_MIMEVER = 0x40;  // a "MIME-Version:"

// fold bits
constexpr std::uint8_t FOLD_CLOSED = 0x01;  // a thread's first message, its replies folded under it
constexpr std::uint8_t FOLD_HIDDEN = 0x02;  // a reply folded away: in the list, not on the screen

// Content-type codes; ranges are families (2-6 text, 7-9 image, 10-11 audio,
// 12-13 video, 14-15 application, 16-19 multipart, 20-22 message).
enum ContentType : int {
  CT_NONE = 0,
  CT_UNKNOWN = 1,
  CT_TEXT_PLAIN = 2,
  CT_TEXT_LATIN1 = 3,
  CT_TEXT_RICH = 4,
  CT_TEXT_HTML = 5,
  CT_TEXT_OTHER = 6,
  CT_IMAGE_GIF = 7,
  CT_IMAGE_JPEG = 8,
  CT_IMAGE_OTHER = 9,
  CT_AUDIO_AU = 10,
  CT_AUDIO_OTHER = 11,
  CT_VIDEO_MPEG = 12,
  CT_VIDEO_OTHER = 13,
  CT_APP_OCTET = 14,
  CT_APP_OTHER = 15,
  CT_MULTI_MIXED = 16,
  CT_MULTI_ALT = 17,
  CT_MULTI_DIGEST = 18,
  CT_MULTI_OTHER = 19,
  CT_MSG_RFC822 = 20,
  CT_MSG_DSN = 21,
  CT_MSG_OTHER = 22,
};

// Transfer-encoding codes.
enum TransferEncoding : int {
  TE_NONE = 0,
  TE_UNKNOWN = 1,
  TE_7BIT = 2,
  TE_8BIT = 3,
  TE_BINARY = 4,
  TE_QP = 5,
  TE_BASE64 = 6,
  TE_UUENCODE = 7,
};

// The longest subject kept in an entry; longer ones are cut. It fills the
// widest subject column of the index (subjects alone, on a screen of 255
// columns); at 80 columns the index shows at most 73 of it.
constexpr std::size_t SUBJECT_MAX = 248;

struct MboxEntry {
  MboxEntry* prev = nullptr;  // previous in display order; null for the first
  MboxEntry* next = nullptr;  // next in display order; null for the last
  int msgno = 0;              // number in file order, 1-based, never changed
  int position = 0;           // 1-based place in the current display order
  std::uint8_t status = 0;    // ST_ bits
  std::uint8_t headers = 0;   // HD_ bits
  std::uint8_t changed = 0;   // ST_DELETED/ST_READ bits that differ from the file
  bool status_fix = false;    // a Status line the write-back would change as it is
  std::uint8_t depth = 0;     // threaded view: replies above it in its thread (at most 255)
  std::uint8_t fold = 0;      // threaded view: FOLD_ bits
  FilePos offset = 0;         // working-copy position of the separator line
  FilePos size = 0;           // bytes up to the next message or the end of the copy
  std::string from;           // first non-empty "From:" value; empty when none
  std::string subject;        // first non-empty "Subject:" value, at most SUBJECT_MAX
  std::int64_t date = -1;     // seconds since 1970 UTC; -1 no "Date:", -2 invalid
  int zone = 0;               // minutes east of UTC the "Date:" carried
  int ctype = CT_NONE;        // ContentType
  int encoding = TE_NONE;     // TransferEncoding
  // Threads: hashes of the first Message-Id (0 none) and of the ids the
  // message answers, nearest first: the last three of References, then
  // In-Reply-To where a place is left (0 unused).
  std::uint64_t msgid = 0;
  std::uint64_t parents[3] = {};
};

// The content-type code of a "Content-Type:" value (the text after the name,
// leading blanks and tabs skipped, continuation lines joined with a blank).
int classify_content_type(std::string_view value);
// The transfer-encoding code of a "Content-Transfer-Encoding:" value.
int classify_encoding(std::string_view value);

// ---------------------------------------------------------------------------
// State of the open mailbox
// ---------------------------------------------------------------------------

constexpr std::size_t NOTEFILE_SIZE = 260;
constexpr std::size_t NOTENAME_SIZE = 260;  // a mailbox opened by its path holds it
constexpr std::size_t FOLDERNAME_SIZE = 64;

struct MailboxState {
  MboxEntry* head = nullptr;              // first entry in display order; null when empty
  int msgcount = 0;                       // entries in the list
  MboxEntry* cmsg = nullptr;              // the current (highlighted) entry, or null
  int tagcount = 0;                       // entries with ST_TAGGED; never below 0
  int changecount = 0;                    // entries whose changed mask is non-zero
  FilePos mboxsize = 0;                   // size of the mailbox file found by the last read
  char notefile[NOTEFILE_SIZE] = "";      // full path of the open mailbox or folder
  char notename[NOTENAME_SIZE] = "";      // name of the current mailbox, or its path
  char foldername[FOLDERNAME_SIZE] = "";  // open folder; empty for the incoming mailbox
  Stream* copyfile = nullptr;             // the working copy, open for update
  std::string copyname;                   // its file name
  bool indexvalid = false;                // the index screen is drawn and current
  bool threaded = false;                  // the user's order is the threaded view
  int folded_away = 0;                    // entries with FOLD_HIDDEN
  // The last read ended in "Out of memory", "File reading error" or a write
  // error: the working copy does not hold the mailbox as it is on disk, and
  // writing the mailbox back from it would lose or alter messages.
  bool copy_incomplete = false;
  // The mailbox file as the last read left it (device, inode, size and time),
  // and its last bytes: a later look tells new mail from a change by another
  // program.
  FileIdentity mboxid;
  std::string mboxtail;
  // Another program changed the mailbox other than by appending: the working
  // copy must not be written over it.
  bool changed_elsewhere = false;
  // The working-copy offsets of the messages whose header overran a buffer
  // and was reported.
  std::set<FilePos> header_overruns;
};

extern MailboxState mailbox;

// Frees the list, closes and deletes the working copy and puts every field
// back to its start value, the faults below included (tests, and leaving the
// program).
void reset_mailbox_state();

// Faults injected by tests, so that running out of memory while reading can be
// exercised: how many more entries and header texts may be allocated (-1: no
// limit). mailbox_may_allocate counts one allocation against the budget.
struct MailboxFaults {
  int allocations_left = -1;
  bool narrow_scan = false;  // the body scans without AVX2, as on older processors
};
MailboxFaults& mailbox_faults();
bool mailbox_may_allocate();

// ---------------------------------------------------------------------------
// List operations
// ---------------------------------------------------------------------------

// A new zero-filled entry linked after the last entry (searched from `from`,
// or from the head when null), with that entry's position plus 1 (1 in an
// empty list). Does not touch msgcount or msgno. Null when memory ran out.
MboxEntry* mbox_append(MboxEntry* from);
// The last entry in display order, or null.
MboxEntry* mbox_last();
// The entry at a 1-based position of the display order, or null.
MboxEntry* mbox_at(int position);
// Frees every entry; head null, msgcount and tagcount 0. cmsg is left alone.
void mbox_free();

void tag_message(MboxEntry* entry);
void untag_message(MboxEntry* entry);
// Set or clear ST_DELETED or ST_READ, keeping changed and changecount.
void set_status(MboxEntry* entry, std::uint8_t bit);
void clear_status(MboxEntry* entry, std::uint8_t bit);
// Flips bit in entry->changed and keeps changecount counting changed entries.
void toggle_changed(MboxEntry* entry, std::uint8_t bit);
// The rows of the index: the entries not folded away. A folded-away entry
// has the position of its thread's first message.
MboxEntry* shown_next(MboxEntry* entry);
MboxEntry* shown_prev(MboxEntry* entry);
int shown_count();
// The entries of entry's row: it and the replies folded away under it.
template <class F>
void for_row(MboxEntry* entry, F f) {
  f(entry);
  for (MboxEntry* e = entry->next; e && (e->fold & FOLD_HIDDEN); e = e->next) f(e);
}
// The messages of a folded thread's row; 0 for any other row.
int folded_count(const MboxEntry& entry);
// In the threaded view, folds the thread of entry under its first message,
// or unfolds it when folded; returns that first message (entry itself when
// not in the threaded view).
MboxEntry* toggle_fold(MboxEntry* entry);
// When entry is folded away (a search or the next unread went there), its
// thread is unfolded; false when it was on the screen already.
bool unfold_to(MboxEntry* entry);

// Whether the highlight moves down the list after a message was marked:
// settings.movedirection 'D', or 'A' while the list is sorted ascending.
bool moves_down();
// After a message was marked, cmsg moves on by settings.movedirection (to
// the other neighbour at the end of the list).
void move_after_mark();

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

// read_mailbox flags
constexpr int READ_FRESH = 0;   // the working copy is made anew, the list emptied
constexpr int READ_RESUME = 1;  // new mail: read from mboxsize on and append
constexpr int READ_SORT = 2;    // sort the list afterwards (more than one message)
constexpr int READ_LOCK = 4;    // hold the mailbox lock while reading

// read_mailbox results
constexpr int READ_OK = 0;             // also after an empty mailbox was created
constexpr int READ_WRITE_ERROR = 1;    // writing the working copy failed
constexpr int READ_OUT_OF_MEMORY = 2;  // the list holds what was read before
constexpr int READ_NOT_READ = -1;      // locked, or missing and not created
constexpr int READ_CHANGED = -2;       // resume: the mailbox was changed, not appended to

// Decodes the encoded words of a Subject or From value in place; the reader
// applies it while the setting mimehdrdecode is on. The decoder belongs to the
// viewer, above this layer, so start-up installs it (null: values are kept as
// they stand).
extern void (*header_words_decoder)(std::string& value);
// The Subject and From texts of every entry taken again from the working copy,
// after mimehdrdecode was changed.
void retake_header_texts();

// Reads mailbox.notefile into the list through the working copy. A working
// copy that cannot be created ends the program with exit code 1.
int read_mailbox(int flags);

// new_mail_check results
constexpr int MAIL_NO_SIZE = -1;  // the mailbox could not be examined
constexpr int MAIL_NONE = 0;
constexpr int MAIL_NEW = 1;
constexpr int MAIL_CHANGED = 2;  // replaced, shrunk or rewritten by another program

// Compares the mailbox with what the last read left: grown with the old bytes
// in place is new mail; anything else but no change is MAIL_CHANGED.
int new_mail_check();

// ---------------------------------------------------------------------------
// Mailbox locks
//
// While the mailbox is read or written back it holds the transport's ".lck",
// the host's dot-lock MAILBOX.lock and a kernel lock on the file.
// ---------------------------------------------------------------------------

// Takes them all for mailbox.notefile, waiting a while, then asking whether
// to retry; false after reporting why not. A mailbox that does not exist yet
// gets the lock files only.
bool mailbox_lock_take();
// Gives back whatever is held (nothing held: does nothing).
void mailbox_lock_release();
// After the mailbox was replaced by a new file: the locks are given back, but
// the old file stays kernel-locked until the next write-back or the end of
// the program, so that a program that opened it before cannot write into a
// file no longer in the mailbox's place. A large one is held by a process of
// its own, which gives its blocks back once it lets it go: neither the next
// write-back nor the program's end waits for them.
void mailbox_lock_release_replaced();
bool mailbox_locked();
// The mailbox opened when the locks were taken; null when none is held or the
// mailbox did not exist.
Stream* mailbox_lock_stream();

// The same locks on a file that messages are saved to (one at a time), so
// that no delivery is written into the messages while they are added: taken
// for path as for the mailbox, the busy question naming what; false after
// reporting why not. A file that does not exist yet or cannot be opened gets
// the lock files only. The release comes once the output is closed.
bool save_lock_take(const char* path, const char* what);
void save_lock_release();
// Every lock given back and the replaced file closed: the locks' start state
// (tests, and reset_program_state).
void reset_host_locks();

// 0 created (an open one is closed and deleted first), 1 failed.
int create_working_copy();
// Closes the working copy (1 when none was open), deletes the file when asked,
// and forgets its name.
int close_working_copy(bool remove);

// Header-line classification codes
constexpr int HK_SEPARATOR = 0;
constexpr int HK_TO = 1;
constexpr int HK_SUBJECT = 2;
constexpr int HK_STATUS = 3;
constexpr int HK_REPLY_TO = 4;
constexpr int HK_MIME_VERSION = 5;
constexpr int HK_MESSAGE_ID = 6;
constexpr int HK_FROM = 7;
constexpr int HK_DATE = 8;
constexpr int HK_CONTENT_TYPE = 9;
constexpr int HK_CONTENT_TE = 10;
constexpr int HK_CONTENT_ID = 11;
constexpr int HK_CONTENT_DISPOSITION = 12;
constexpr int HK_CONTENT_DESCRIPTION = 13;
constexpr int HK_CC = 14;
constexpr int HK_BCC = 15;
constexpr int HK_CONTENT_OTHER = 17;  // another "Content-" header
constexpr int HK_OTHER = 18;          // any other line

// The code of a line (HK_ codes). The separator is settings.soh, the MMDF
// Ctrl-A rule follows settings.mmdf.
int header_kind(std::string_view line);
// Whether line begins with the separator (code 0) or the header of code 1-15.
bool is_header(std::string_view line, int code);
// The value of a header line: after the name (codes 0-15) or after the first
// colon (the whole line when it has none), leading blanks and tabs skipped.
std::string_view header_value(std::string_view line, int code);
// Looks for the header of the given code in the header block of the message
// at offset: 0 found (its value in out, with continuation lines when whole is
// set), 1 not found, -1 the stream could not be positioned.
int read_header(int code, Stream* stream, FilePos offset, char* out, int size, bool whole);

// A hostile header can overrun its buffer on every line it has, and be read
// again each time its message is shown or replied to: an overrun in the header
// of the message at offset in the working copy is reported once.
// first_header_overrun is true the first time only (the message then counts as
// reported); header_overrun_reported tells without counting.
bool first_header_overrun(FilePos offset);
bool header_overrun_reported(FilePos offset);

// The first entry from `from` on, in display order, whose body (what follows
// the header block's empty line) holds word as stored in the working copy,
// ASCII letters in either case; null when none does (or the word is empty).
MboxEntry* find_body_text(MboxEntry* from, std::string_view word);

// ---------------------------------------------------------------------------
// Update and sort
// ---------------------------------------------------------------------------

// sort_mbox orders
constexpr int SORT_FILE_ORDER = 0;  // ascending msgno, whatever sortdirection says
constexpr int SORT_USER_ORDER = 1;  // settings.sortby and settings.sortdirection

// The user's order runs backwards: sortdirection set, or sortby given as
// "reverse-..." (both: forwards again).
bool sorted_backwards();

// The display name of a From value, which the from order sorts by. It belongs
// to the address layer, above this one, so start-up installs it (null: the
// whole value).
extern void (*sender_name_maker)(char* out, int size, std::string_view from);

// A subject without its leading "Re:", "Fwd:" and the like (any number of
// them, any letter case, "Re[2]:" too) and the blanks around them.
std::string_view subject_base(std::string_view subject);

// The date an entry sorts by: a known date as it is, an unknown one (no or
// an invalid Date) before all.
inline std::int64_t sort_date(const MboxEntry& e) { return e.date >= 0 ? e.date : INT64_MIN; }

// Links the list's entries (in any order) anew as the threaded view: messages linked to the one
// they answer by References and In-Reply-To (the nearest of those ids that a message here has, a
// link that would close a loop skipped), a message whose parent is missing put under the first
// thread of its subject_base; threads by their newest message (backwards: newest first), each
// message followed by its replies by date. Sets every entry's depth, and folds away the replies of
// a thread whose first message is FOLD_CLOSED (rows numbered 1 to shown_count()). False, the list
// as it was, when it is not msgcount long; running out of memory (std::bad_alloc) leaves it as it
// was too.
bool link_threads(bool backwards);

// Rebuilds the list in the given order and numbers the positions 1 to msgcount.
// An empty list or one whose length is not msgcount is reported and left alone.
void sort_mbox(int order);

// With write false, or nothing changed, closes and deletes the working copy and
// leaves the mailbox file alone. Otherwise writes the mailbox back under its
// lock, after taking in mail that arrived meanwhile: deleted messages left out,
// read ones with a Status line holding R, unread ones without one. The new
// contents replace the mailbox only once they are safely on disk, so a failure
// leaves the old file as it was. Returns 1 when the mailbox was rewritten, else
// 0. A failed write ends the program with exit code 1 (end_program).
int update_mailbox(bool write);

}  // namespace morva
