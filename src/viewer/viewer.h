// Message viewing: the content decoders (base64, quoted-printable, uuencode,
// encoded words in headers), the boundary stack of nested multipart messages,
// the internal pager, MIME parts and their external viewers, and the copier
// that takes messages out of the working copy for saving, printing, replying
// and forwarding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"

namespace morva {

struct MboxEntry;

// ---------------------------------------------------------------------------
// Content decoders
//
// Decoded parts keep the bytes of their own character set; in a message
// copied out with its quoted-printable decoded line by line (for printing
// and the external pager), the ISO 8859-1 pound sign (0xA3) of an "=XX" pair
// becomes the code page's pound sign (0x9C).
// ---------------------------------------------------------------------------

// Input is read in pieces of at most this many bytes, the terminator included;
// a longer line arrives in several pieces.
constexpr int DECODE_LINE_SIZE = 256;

// Decodes the working copy `in` from its position on into the file outname
// (in binary, every byte as the message has it: line ends, and an "=A3" pair
// as 0xA3 in its own character set),
// by the transfer encoding (a TE_ code): base64, quoted-printable and uuencode
// (`in` after the "begin" line) are decoded, anything else copied. Lines are
// read while the position before the read is below end (the last byte of the
// message). Stops at a boundary line of the stack, at "end" for uuencode, and
// at the end of base64 data. Returns where decoding stopped (the start of the
// line that stopped it, the position after "end"), or -1 after reporting that
// the file could not be opened or written.
FilePos decode_section(Stream* in, FilePos end, int encoding, const char* outname);
// The same into the open stream out (left open, flushed); outname names it in
// the reports.
FilePos decode_section_to(Stream* in, FilePos end, int encoding, Stream* out, const char* outname);

// Decodes the quoted-printable line of len bytes in place (line[len] is its
// terminator; len becomes the new length). A soft break ("=" and a line feed
// ending the line) is cut so that the line joins the next. Returns 1 when an "=" began no valid
// pair: it and the rest of the line are left as they are. Otherwise 0. With code_page_pound the
// pound sign's pair gives the code page's byte, as qp_hex_pair does; without it every pair gives
// its own byte (a decoded file keeps the message's character set).
int qp_decode_line(char* line, int& len, bool code_page_pound = true);

// The byte of the pair after the "=" at text, or -1 when either character is
// not a hexadecimal digit (the terminator included).
int qp_hex_pair(const char* text);
// The same byte without the pound-sign rule, for text read in its own
// character set.
int qp_pair_byte(const char* text);

// Text from mail as UTF-8 for the screen: from `charset` when one is given,
// else by the rule for undeclared text (fallback_charset); control
// characters become the glyphs the screen shows for them, so that a message
// can never steer the terminal.
std::string mail_text_utf8(std::string_view bytes, std::string_view charset = {});
// A one-line field from mail (a sender, a subject) as UTF-8 for the screen, by
// the rule for undeclared text: a tab or any other control character is a
// blank there, as the line has no room for what it would mean.
std::string mail_field_utf8(std::string_view bytes);

// The charset parameter of a Content-Type value, "" when it has none.
std::string content_charset(std::string_view content_type);

// Decodes the encoded words ("=?charset?Q?...?=", "=?charset?B?...?=") of a
// header value in place, each from its character set, into UTF-8; the text
// between them follows the rule for undeclared text (fallback_charset). A
// value without encoded words is left as it is. A single space between two
// encoded words is dropped. The first word of another kind ends decoding.
void decode_header_words(std::string& value);

// ---------------------------------------------------------------------------
// Boundary stack of the message being shown; the innermost multipart is the
// last entry, and entries are removed by lowering depth.
// ---------------------------------------------------------------------------

constexpr int BOUNDARY_DEPTH_MAX = 5;
constexpr std::size_t BOUNDARY_SIZE = 72;  // 71 characters and the terminator

struct BoundaryEntry {
  int type = 0;  // the owning multipart's content-type code
  char boundary[BOUNDARY_SIZE] = "";
  int parts_seen = 0;  // parts of this multipart the pager has entered
};

struct MimeBoundaries {
  int depth = 0;
  BoundaryEntry entries[BOUNDARY_DEPTH_MAX];
};

extern MimeBoundaries mime_boundaries;

// Pushes the boundary parameter of a Content-Type value for a multipart code
// (16-19): 1 pushed; 0 not a multipart code; -1 the stack is full; -2 no
// "boundary" in the text; -3 its value is empty.
int boundary_push(std::string_view content_type, int ctype);

// The index of the entry (0 the outermost) whose boundary line this is; -1
// when the line does not begin with "--" or the stack is empty, -2 when it
// matches no entry. closing, when given, is set to 1 for a closing boundary
// ("--" boundary "--") and 0 for a part boundary.
int boundary_match(std::string_view line, int* closing = nullptr);

// How the pager shows the lines of a message or part.
enum class DisplayMode : std::uint8_t {
  plain = 1,         // as they stand
  qp_text = 2,       // quoted-printable text, decoded as it is shown
  qp_other = 3,      // other quoted-printable
  base64_text = 4,   // base64 text
  base64_other = 5,  // other base64
};

// The display mode of a message or part from its content-type and transfer-
// encoding codes (with enablemime on).
DisplayMode display_mode(int ctype, int encoding);

// ---------------------------------------------------------------------------
// Message copier
// ---------------------------------------------------------------------------

// message_to_file options
constexpr int COPY_DECODE = 1;   // decode a quoted-printable text body (enablemime, mode 2)
constexpr int COPY_QUOTE = 2;    // the setting quote before every line
constexpr int COPY_FORWARD = 4;  // "Forwarded message follows:" and an empty line first
// With COPY_DECODE and COPY_QUOTE (enablemime) an encoded text body, one in
// a character set other than UTF-8 or ASCII, or a multipart one goes as its
// text, as the inline view makes it: decoded whole (soft line breaks joined)
// into UTF-8 from its character set, each part not shown as text as one line.

// Copies the message from the working copy to out, its header weeded at
// weed_level (0 all, 3 none), marking it read and making sure the copy says so
// in a Status line (where the level shows Status lines). Returns 0; -1 no
// working copy ("No mail" shown); -2 weed level 3 and the message has no body
// ("Message has no body to save!" shown); -3 the body's text could not be
// made (reported); a write failure: 1 the forwarding banner, 2 the Status
// line, 3 a line, 4 the final flush.
int message_to_file(MboxEntry* entry, Stream* out, int weed_level, int options);

// The copy message_to_file makes of a message with no options at weed level
// 0 or 3, told against the message's own bytes (as they are in the working
// copy), for a caller that moves the bytes of many messages at once: the
// bytes from start on, with added in place of the cut bytes at `at` (the R
// of a Status value, or a Status line before the empty line).
struct SavedCopy {
  std::size_t start = 0;
  std::size_t at = 0;  // the message's size where nothing is added
  std::size_t cut = 0;
  std::string_view added;
};
// Plans the copy of the message bytes; crlf tells that the working copy and
// the output are both in text mode (they must be alike). False where the copy
// is not the bytes so edited: a header line that would be written in another
// form or in pieces, some header lines hidden and others shown, a header that
// never ends at weed level 3 (message_to_file is then the copier).
bool plan_saved_copy(std::string_view bytes, int weed_level, bool crlf, SavedCopy& copy);

// Delivers the next line of in into out (size bytes), with the join flag its
// continuation lines appended after a single space (a header line unfolded).
// 1 a line was delivered, 0 the end of input. A null out forgets the look-ahead
// line kept between calls: callers do that before each message or file. A
// continuation that does not fit is reported ("into") and comes as a line of
// its own next time.
int read_unfolded_line(char* out, std::size_t size, Stream* in, bool join);

// ---------------------------------------------------------------------------
// Internal pager
// ---------------------------------------------------------------------------

// A message line is read at most this many bytes at a time, the terminator
// included.
constexpr int PAGER_PIECE_SIZE = 256;

// Shows the message on the full screen until the user leaves it. Returns 0, or
// the command key (reply, save, delete, next, ...) that the user pressed to
// hand the message to the command loop.
int pager_show(MboxEntry* msg);

// Text made for a message (its parts decoded into UTF-8, a converter's
// output), shown by the pager in place of the message's own lines: the whole
// of a private file, open for reading.
struct MadeText {
  Stream* in = nullptr;
  FilePos size = 0;
  std::string charset = "utf-8";
  bool has_header = true;  // it begins with a header block, weeded as the message's
  std::string path;        // the file's whole path
  // The list of the message's parts (key v), when it has one; it calls
  // redraw_page when a program it ran has taken the screen.
  std::function<void(const std::function<void()>& redraw_page)> open_list;
};

// The pager over made text, with the message's title; every key, the search
// and the share seen work on the text as on a message. Returns as pager_show.
int pager_show_made(MboxEntry* msg, const MadeText& text);

// One screen line made from a piece of a message line.
struct FormattedLine {
  std::string text;      // at most the screen's width, trailing blanks dropped
  bool matched = false;  // the search text starts within the shown part
  bool bell = false;     // the line held a bell character
};

// Formats the screen line that begins with the piece in buf, read at linepos
// from `in` (which stands after it). With qp, soft line breaks join the next
// source lines into buf and "=XX" pairs are decoded. Backspaces remove the
// character before them, bells are taken out, tabs go to the next multiple of
// tab. When the line does not fit into width columns, `in` is left where the
// rest of it begins, so that the rest is read as a line of its own. The
// search text (UTF-8, as typed) is looked for in the line read in `charset`
// (none given: the rule for undeclared text), as the line is shown.
FormattedLine pager_format_line(std::string& buf, Stream* in, FilePos linepos, const char* search,
                                std::string_view charset, bool qp, int width, int tab);

// Message bytes written as screen cells from column, row on (cut at the right
// edge), read in `charset` (none given: the rule for undeclared text). Every
// byte of a message reaches the screen through here, as a character or a
// glyph: nothing in a message is ever obeyed by the terminal.
void put_message_cells(int column, int row, std::string_view bytes, std::uint8_t attr,
                       std::string_view charset = {});

// Screen columns of a line being formatted: UTF-8 text by the widths of its
// characters (a sequence cut at its end counts nothing yet), other text one
// column a byte.
int shown_columns(std::string_view text);

// ---------------------------------------------------------------------------
// MIME parts and external viewers
// ---------------------------------------------------------------------------

// Whether the message is read with its text shown at once (mimeinline): a
// MIME message that is more than plain text.
bool shown_inline(const MboxEntry* msg);
// Shows such a message: its text parts decoded, each other part as a line,
// and the list of its parts on the key v. Returns as read_message.
int read_inline(MboxEntry* msg);
// Made text in the internal pager, or in the external one where the
// settings choose it. Returns 0 or the command key handed back.
int show_made_text(MboxEntry* msg, const MadeText& text);

// An HTML file (UTF-8) as text into the file text, by the converter of the
// settings or the first of w3m, lynx and elinks; false when none is there or
// it failed.
bool html_to_text(const std::string& html, const std::string& text);
// ---------------------------------------------------------------------------
// mailcap (RFC 1524): ~/.mailcap, then /etc/mailcap
// ---------------------------------------------------------------------------

struct MailcapEntry {
  std::string command;
  bool needsterminal = false;  // the screen is handed over while it runs
  bool copiousoutput = false;  // its output is text to be shown in the pager
  std::string test;            // a command that must succeed for the entry to apply
  std::string suffix;          // of the file's name, from nametemplate=%s.ext
};

// The files looked through, in order.
std::vector<std::string> mailcap_files();
// The first entry for the media type (lower case) whose test passes for the
// file path; with copious_only, the first with copiousoutput. False: none.
bool find_mailcap_entry(const std::string& type, bool copious_only, const std::string& path,
                        MailcapEntry& found);
// An entry's command with %s (the file), %t (the type) and %{charset} ("UTF-8"
// for a text the program converted, else empty) filled in, each quoted for
// the shell; %% is a percent sign.
std::string mailcap_command(const std::string& command, const std::string& path,
                            const std::string& type);
// Runs the entry on the file through the shell; with an output file, what
// it writes goes there. Returns the status of run_command.
int run_mailcap(const MailcapEntry& entry, const std::string& path, const std::string& type,
                const std::string& output);
// The media type of a Content-Type value in lower case, "" when it has none;
// it ends at the first character that a type name cannot hold.
std::string media_type(std::string_view value);

// Runs the mailcap entry for the type on the file (a name the program made),
// its output shown in the pager for copiousoutput. False when no entry
// applies.
bool view_through_mailcap(const std::string& type, const std::string& path, MboxEntry* msg);

// The viewer setting for a content-type code, where one is set.
struct TypeViewer {
  int ctype;
  const SettingText* command;
  const char* verb;
  const char* noun;
};
const TypeViewer* type_viewer(int ctype);
// Runs the viewer for a file of the media type (ctype and encoding its
// codes): the setting for the type, else the mailcap entry, else miscview;
// says so when there is none.
void view_file(const std::string& type, int ctype, int encoding, const std::string& path,
               MboxEntry* msg);

// Shows a message: in the internal pager, the external `pager` or the
// `multimedia` program, as the settings and the message's MIME codes say.
// Returns 0 or the command key handed back by the internal pager.
int read_message(MboxEntry* msg);

// What the pager does after a boundary or a part's header block.
enum class PartResult {
  abandoned = 1,  // the user left a part menu
  skip = 2,       // skip to the next boundary
  plain = 3,      // a plain text part, shown directly
  as_text = 4,    // show the part as text
  decoded = 5,    // decoded into a file; the screen needs redrawing
  closed = 6,     // the outermost multipart has ended (the pager's own)
  key = 7,        // a command key was pressed at a part prompt
};

// Reads a part's header block from `in` (standing at the part's first header
// line, or at the message's first line for a message that is one encoded
// part) of the message msg, asks what to do with the part and does it (an
// encoded text part seen "as text" is shown decoded). Sets mode to the part's
// display mode and, for PartResult::key, key to the key pressed.
PartResult handle_mime_part(Stream* in, FilePos end, MboxEntry* msg, DisplayMode& mode,
                            KeyCode& key);

// -1 the line does not begin with "begin "; 1, 2 or 3 the first, second or
// third mode character is not an octal digit (the first 1-7); 4 no blank after
// them; 5 no name after the blanks; 0 a begin line, its file name in name.
int uu_begin_line(const char* line, char* name, std::size_t size);

// Runs a viewer for file: the template with "$" filled, or the template and
// the file name; the user may change the command line first. verb and noun
// (null: "view", "file") say what the viewer does. 1 when a command was run, 0
// when the user abandoned it.
int run_viewer(const char* command_template, const char* file, const char* verb, const char* noun);

// The Content-Type and Content-Transfer-Encoding values of the message, each
// with its continuation lines joined; "(none)" for a header the message does
// not have, empty when it cannot be read.
void mime_header_texts(const MboxEntry* msg, Stream* in, char* type, std::size_t type_size,
                       char* encoding, std::size_t encoding_size);

// The name a file from a message is proposed under: the bare file name of
// `from` (after its last '/', '\' or ':'), without control characters or
// leading '-'; fallback when nothing usable is left.
void proposed_file_name(const char* from, const char* fallback, char* out, std::size_t size);

// The name a decoded part is proposed under when it gives none.
const char* default_output_name(int ctype, int encoding);

// Whether decoded data may be written to name: never through a symbolic link,
// and over an existing file only when the user says so.
bool output_name_confirmed(const char* name);

}  // namespace morva
