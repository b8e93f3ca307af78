// Configuration: every setting of the program, read once at start-up from
// morva.rc (or tavik.rc) and the environment, completed from defaults and
// checked against ranges; the transport mode (Internet or UUCP) and the current
// values it selects; the configuration's warnings and fatal reports.
// The file is looked for in MORVA, TAVIK or HOME, then in XDG_CONFIG_HOME.
//
// Settings are named by their keyword with '-' written '_'. Texts are unset
// (std::nullopt) until the file, the environment or a default gives them.
// The keywords video, colors, boxchars, cursors, insertmode and textoverind
// fill the console's state (console/console.h), which owns direct video, the
// attributes, box characters, cursor shapes and the input-field settings.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace morva {

using SettingText = std::optional<std::string>;

// A weed list that was never given stays unset; a given list holds its
// exceptions ("!...") first, then the ordinary entries, each in the order given.
using WeedList = std::optional<std::vector<std::string>>;

constexpr int TRANSPORT_INTERNET = 0;
constexpr int TRANSPORT_UUCP = 1;

// The orders of sortby; its words are kSortOrderNames in this order.
constexpr int SORT_BY_ARRIVAL = 0;
constexpr int SORT_BY_DATE = 1;
constexpr int SORT_BY_SUBJECT = 2;
constexpr int SORT_BY_FROM = 3;
constexpr int SORT_BY_SIZE = 4;
constexpr int SORT_ORDERS = 5;
constexpr const char* kSortOrderNames[SORT_ORDERS] = {"arrival", "date", "subject", "from", "size"};
constexpr const char* kSortReversed = "reverse-";  // before an order: runs the other way

constexpr int PRINT_PORT_NONE = 99;

// The keywords of the configuration file.
constexpr std::size_t KEYWORD_COUNT = 97;

struct Settings {
  // --- keywords, in the order of the keyword table ---
  SettingText smtp;      // mail directory (incoming mailbox and folders)
  SettingText host;      // host name in Internet mode
  SettingText uucphost;  // host name in UUCP mode
  SettingText user;      // user name; its first 8 characters name the mailbox
  SettingText fullname;
  SettingText reply;  // also filled by the keyword hamreply
  SettingText uucpreply;
  SettingText SOH_ham;   // separator prefix in Internet mode
  SettingText SOH_UUCP;  // separator prefix in UUCP mode
  int start = TRANSPORT_INTERNET;
  SettingText ham_ext;
  SettingText uucp_ext;
  SettingText queuedir;
  SettingText sequence;
  SettingText print;
  char escape = '.';
  int use_ed = 0;
  int help = 1;                        // 1: the help lines under the index are shown
  std::array<SettingText, 10> opthdr;  // keywords opthdr0 ... opthdr9
  SettingText quote;
  SettingText edit;
  SettingText uucpcall;
  SettingText pager;
  SettingText charset;  // of 8-bit mail text that declares none and is not UTF-8
  SettingText multimedia;
  int ask_toggle = 0;
  int dosify = 0;
  int exitconfirm = 0;
  int saveall = 0;
  int defaultreceived = 0;
  int enablemime = 0;
  int nosigdashes = 0;
  int autosave = 0;
  int slash_ed = 0;
  int dotmenu = 0;
  int autodel = 1;
  int betterread = 1;
  int askdelqueue = 0;
  int builtin_tabsize = 4;
  int builtin_leftmargin = 1;
  int builtin_rightmargin = 65;
  int builtin_wordwrap = 1;
  int builtin_insert = 0;
  char builtin_key_end[6] = "";  // exactly five characters once given
  int builtin_confirm_abort = 1;
  SettingText gifview;
  SettingText jpegview;
  SettingText mpegview;
  SettingText audioview;
  SettingText miscview;
  int sortdirection = 0;
  int sortby = SORT_BY_ARRIVAL;
  int sortreverse = 0;  // sortby's order given as "reverse-...": sortdirection flipped
  char movedirection = 'A';
  int smarthost = 0;
  SettingText mailhost;
  int extpager = 1;
  int weedlevel = 1;
  int weedstyle = 0;
  WeedList weedlist1;  // also filled by the keyword weedout
  WeedList weedlist2;
  int prnweedlevel = 0;
  int subjectsize = 0;
  int confirmsendabort = 0;
  int confirmfoldcreate = 0;
  int confirmdelete = 0;
  SettingText usraddr;
  int viewdelread = 1;
  int viewnextunread = 0;
  int retendquit = 0;
  int yeardispage = 0;  // in days; 0: dates never shown with the year
  char yeardispsep = ' ';
  int enclong = 1;
  int locking = 1;
  int mimehdrdecode = 0;
  SettingText sendmail;   // sendmail-compatible command taking outgoing mail
  int sendnow = 0;        // queue jobs handed to sendmail as soon as written
  SettingText folderdir;  // the folder directory of every mailbox; unset: one per mailbox
  int mimeinline = 0;     // MIME text shown at once, other parts listed
  SettingText htmlview;   // text/html to text when mailcap has no entry

  // --- derived after reading ---
  std::string start_dir;        // working directory at start-up, no trailing '/'
  std::string work_dir;         // private directory of the working copy and work files
                                // when start_dir takes no files; empty: start_dir
  std::string config_file;      // the configuration file that was read
  std::string config_dir;       // its directory (alias file, signature)
  std::string uucpmail_path;    // composition work file "uucpmail.txt" (work_file)
  std::string mailtext_path;    // composition work file "mailtext.txt" (work_file)
  std::string queue_pattern;    // queue job search pattern: queuedir/"*.wrk"
  std::string sequence_path;    // sequence file of the outgoing queue
  std::string notename;         // incoming mailbox name: first 8 characters of user
  std::string quoted_fullname;  // fullname as it may stand in an address header
  int mmdf_ham = 0;             // Internet separator is the MMDF one
  int mmdf_uucp = 0;            // UUCP separator is the MMDF one
  int print_port = 0;           // 0-3 for PRN/LPT1-4, PRINT_PORT_NONE otherwise
  bool colour_display = true;   // display kind found at start-up (colour toggle)
  int weed_match_style = 0;     // the weedstyle weed_init found (entries fitted to it)
  // Keywords of the "first only" kind already met in the file being read.
  std::bitset<KEYWORD_COUNT> seen;
  // Problems of the configuration, each "FILE:LINE: text" ("FILE: text" for
  // the whole file): unknown keywords, values of a wrong form or out of range,
  // invalid entries, and (when only checking) missing settings.
  std::vector<std::string> diagnostics;
  bool check_only = false;      // read to list the problems: nothing shown, waited for or ended
  int config_error_exit = 255;  // exit code of a configuration that cannot be used

  // --- the transport mode and the current values it selects ---
  int transport = TRANSPORT_INTERNET;
  std::string mailbox_ext;    // ham_ext or uucp_ext
  std::string hostname;       // host or uucphost
  int mmdf = 0;               // mmdf_ham or mmdf_uucp
  std::string soh = "From ";  // SOH_ham or SOH_UUCP: the separator prefix in force
};

extern Settings settings;

// Whether the setting sendmail names a command: then it takes all outgoing
// mail, and the UUCP mailer uucpcall is never run.
bool sendmail_set();

// The character set of 8-bit mail text that declares none and is not UTF-8:
// the setting charset, "windows-1252" while it is unset.
std::string_view fallback_charset();

// Puts every setting back to its start value (tests, and before reading).
void reset_settings();

// The whole start-up configuration step; ends the program (exit code
// settings.config_error_exit) on a missing file or a missing required setting.
void read_config();

// Handles one line of the configuration file (at most 511 bytes are used; the
// line may hold any bytes); line_number places its problems. Used by
// read_config and the fuzz target.
void config_line(const char* line, std::size_t len, int line_number = 0);

// Shows the problems of the configuration on one screen and waits for a key
// (nothing when there are none). Needs the screen.
void show_config_problems();
// Reads the configuration as start-up does, but only to list its problems:
// settings.diagnostics then holds them all, missing settings included.
// Ends the program with exit code 1 when no configuration file can be read.
void check_config();

// Makes settings.transport effective: the current extension, host name, MMDF
// flag and separator, and the default open mode of files (text in Internet
// mode, binary in UUCP mode).
void apply_transport();

// Shows text in the error colour on a line of its own and waits two seconds.
void config_warning(const char* text);
// Shows text like config_warning, without the wait, and ends with exit code
// settings.config_error_exit.
[[noreturn]] void config_fatal(const char* text);

// The name as it may stand in an address header: quoted when it holds a
// character with a meaning there (fullname becomes quoted_fullname so).
std::string quoted_name(const std::string& name);

// The path of the work file called name: in work_dir when it is set, else in
// start_dir (else in the current directory).
std::string work_file(const char* name);

// The folder directory of the mailbox called name: folderdir when it is set;
// else, for a name, the mail directory and the name; for a path of its own
// (a name holding '/'), the path without the mailbox extension.
std::string folder_directory(const char* name);

// Drops every setting text (at program end).
void free_config();

// Whether the whole text matches the pattern: "*" any run of characters, "?"
// any one, "[...]" a set ("^" first inverts it, "a-z" a range, compared by
// exact code), a backslash takes the next character as it is; with ignore_case
// the letters A-Z match a-z outside sets.
bool wild_match(std::string_view text, std::string_view pattern, bool ignore_case);

// Adds the entries of value (split at blanks) to a weed list that was not
// given before: 0 stored, 1 the list was already given, -1 out of memory.
int weed_add_list(WeedList& list, const char* value);

// ---------------------------------------------------------------------------
// Header weeding: which header lines of a message are shown at a level (0 all,
// 1 all but those in weedlist1, 2 only those in weedlist2, 3 none). The
// setting weedstyle says how a line is compared with the entries: 0 by prefix,
// 1 by prefix ignoring case, 2 as wildcard patterns ignoring case, where an
// entry "!pattern" that matches first keeps a line out of the list.
// ---------------------------------------------------------------------------

// Whether a level can be used: 1 and 2 need their lists.
bool weed_level_ok(int level);
// After the configuration is read: weedlevel and prnweedlevel moved to levels
// that can be used (weedlevel down, prnweedlevel up), the style chosen, and
// for the wildcard style a "*" appended to every entry that lacks one.
void weed_init();
// Where the weeding of one message stands; its caller holds it from the
// message's first piece to its last.
struct WeedCursor {
  int level = 0;
  int decision = 0;
  bool previous_ended_line = true;
  FilePos previous_end = -1;
  bool line_start = false;  // the piece last given to weed_line began a line
};
// Begins weeding one message at level (1 without weedlist1 becomes 0, 2
// without weedlist2 becomes 3).
WeedCursor weed_start(int level);
// The decision for the next piece of the message: 1 hide it, 0 show it, -1
// the header block has ended (this piece and all after it are shown).
// position is the piece's byte position in the file, or -1; a piece read again
// from before the end of the previous one does not begin a line.
int weed_line(WeedCursor& cursor, std::string_view piece, FilePos position);

}  // namespace morva
