// Composing and sending: the dialogs for new mail, replies, forwards and file
// transmissions, the sending flow that hands a message to the transport, the
// entry of the message text (inline, through an editor, or from standard
// input) with the signature, the MIME encoding of an outgoing message, the
// files the transport receives and the aliases recipient lists expand
// through. Outgoing mail is only ever files: the work files of one send lie
// in the start-up directory under fixed names; the queue jobs, the sequence
// file and the UUCP message file are written in text mode (CR LF on disk),
// and no value written into them ever starts a header line of its own.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "mailbox/mailbox.h"
#include "platform/files.h"

namespace morva {

// ---------------------------------------------------------------------------
// State of the send in progress
// ---------------------------------------------------------------------------

struct SendState {
  // The file being transmitted, as the user named it: its last part names the
  // MIME part and the uuencoded file. Empty for every other message.
  std::string transmit_name;
  // The signature was appended to the message being sent.
  bool signature_added = false;
  // A reply's threading fields: the replied message's Message-Id, and its
  // References followed by that id. Empty for other messages.
  std::string in_reply_to;
  std::string references;
  // The Message-Id of the message being sent, made from its first job's
  // number: every job and mailer file of one message carries the same id.
  std::string message_id;
};

extern SendState send_state;
void reset_send_state();

// How the body of a message goes out: as it stands, or (encode) as one MIME
// part of a content type (CT_...) in a transfer encoding (TE_QP, TE_BASE64,
// TE_UUENCODE).
struct BodyEncoding {
  bool encode = false;
  int ctype = CT_NONE;
  int encoding = TE_NONE;
};

// Message kinds of a send.
constexpr int KIND_NEW = 0;
constexpr int KIND_TRANSMIT = 1;
constexpr int KIND_FORWARD = 2;
constexpr int KIND_QUOTING_REPLY = 3;

// The work files: the message file "mailtext.txt", its backup (the last
// character of the name replaced by 'k'), the header file "HEADER.TMP" and
// the quote file "!QWERTY.$$$" of a quoting reply (the introduction and the
// quoted text, until the text entry takes it in). All lie beside each other
// (work_file) and are opened with the private mode 'p' (see platform/files.h).
std::string backup_path();
std::string header_file_path();
std::string quote_file_path();
// Moves the message file to its backup (an old backup is deleted first);
// 0, or -1 after reporting "Error renaming".
int make_backup();
// Opens a work file with mode (which holds 'p'); on failure reports it with
// label: the fixed open-failure form, or, when the name is taken by a link or
// by something that is not the user's own file, a box that says so.
Stream* open_work_file(const char* path, const char* mode, const char* label);
// Deletes the backup, the message file and the header file; missing ones are
// no error.
void remove_work_files();

// Copies from to to line by line (lines of up to 1023 characters), ending a
// last line without a line end, then flushes. A CR LF read from a binary
// stream goes to a text stream as one line end. 0, 1 a write failed, 2 the
// flush failed.
int copy_text(Stream* from, Stream* to);

// ---------------------------------------------------------------------------
// Composing and the sending flow
// ---------------------------------------------------------------------------

// Size of the command loop's status buffer the dialogs write into.
constexpr std::size_t STATUS_SIZE = 132;

// The send-mail (KIND_NEW), transmit-file (KIND_TRANSMIT) and forward
// (KIND_FORWARD, of the tagged messages) dialogs. The To list is typed into
// status, which is left holding "Message done" or "Not sent" (nothing when
// the To field was left empty). 0 sent, else not.
int compose_message(char* status, int kind);
// A reply to m, to its author or (group) to everyone it went to, quoting it
// or not. The text the command loop shows afterwards.
const char* reply_message(MboxEntry* m, bool group, bool quote);
// Hands a message to the transport. body is the file to transmit or the
// message to forward (else null); a null subject is "No Subject specified".
// 0 handed over (or no recipient was left), 1 not sent.
int send_message(Stream* body, const char* to, const char* subject, const char* cc,
                 const BodyEncoding& how, int kind);

// ---------------------------------------------------------------------------
// Text entry
// ---------------------------------------------------------------------------

// Produces the body in the message file and has it joined with the header
// file. body is the file to transmit or the message to forward (null for a
// new message or a reply); to is the To list as typed. -2 failed (reported),
// -1 abandoned by the user, 0 done, 1 done with the body MIME-encoded.
int enter_message_text(Stream* body, const char* to, const char* subject, const BodyEncoding& how,
                       int kind);
// Closes the message file (with the signature), merges the header file into
// it at the first edit (edited clear), runs the editor and opens the file
// again for appending; null after a failure (reported).
Stream* edit_message(Stream* file, const char* to, const char* subject, const BodyEncoding& how,
                     bool edited);
// Appends the signature file once per message; with no file, forgets that it
// was appended. 0 done or nothing to do, 1 a write failed, 2 the flush failed.
int add_signature(Stream* file);

// ---------------------------------------------------------------------------
// MIME encoding
// ---------------------------------------------------------------------------

// Kinds of file found by classify_file.
enum FileKind : int {
  FK_ASCII = 0,        // text only, no line beyond 78 characters
  FK_ASCII_LONG = 1,   // text, some line of 79 characters or more
  FK_ASCII_CTRLZ = 2,  // as FK_ASCII, then Ctrl-Z characters at the very end
  FK_ASCII_CTRLZ_LONG = 3,
  FK_SOME_BINARY = 4,  // non-text bytes, at most an eighth of the file
  FK_BINARY = 5,       // non-text bytes beyond an eighth of what was read
};

// The text the transmission menu shows for a file kind.
const char* file_kind_text(int kind);
// Reads file from where it stands to its end in blocks of size bytes (buf
// holds them) and says what kind of file it is. With stop, the first non-text
// byte ends the reading with FK_SOME_BINARY. The caller rewinds the file.
int classify_file(Stream* file, char* buf, std::size_t size, bool stop);
// What the bytes of a stream are like, from where it stands to its end (it
// stands there again afterwards): valid UTF-8, any byte beyond ASCII, any
// control byte other than tab, line feed, carriage return and form feed.
struct TextTraits {
  bool utf8 = true;
  bool beyond_ascii = false;
  bool controls = false;
};
TextTraits text_traits(Stream* in);

// The content-type code a file name's extension stands for.
int ctype_from_extension(const char* name);
// The Content-Type and Content-Transfer-Encoding values written for the codes.
const char* content_type_text(int ctype);
const char* transfer_encoding_text(int encoding);

// Assembly modes.
constexpr int ASSEMBLE_EDITED = -1;   // the message file holds header and body
constexpr int ASSEMBLE_BODY = 0;      // it holds the body; the header file is its head
constexpr int ASSEMBLE_COMPLETE = 1;  // nothing to do

// Joins header file and body into the message file, writing the MIME header
// fields and encoding the body as asked. 1 done, 0 failed (reported).
int assemble_message(int mode, const BodyEncoding& how);
// The same for a file transmitted with an encoding, encoded straight from
// file (open in binary mode at its start) rather than from a copy of it.
int assemble_transmission(Stream* file, const BodyEncoding& how);

// ---------------------------------------------------------------------------
// Queue files
// ---------------------------------------------------------------------------

// A value as one header line: each run of CR and LF is taken out where white
// space follows it (a folded line unfolds) and becomes a blank elsewhere.
std::string one_line(std::string_view value);

// Writes the field name (its colon included) and the value, folded at
// blanks, tabs and commas outside quoted strings and comments so that no line
// is longer than 78 characters unless a single word is; unfolding the lines
// gives the value back. 0, or 1 when a write failed (the writing stops there).
int write_header_line(Stream* stream, const char* name, std::string_view value);

// The header file the message is written under: From, Reply-To, To, Cc, Bcc,
// Subject, a reply's In-Reply-To and References, the optional headers,
// X-Mailer. 0 written; 1 the file could not
// be created; 2 a write or the closing failed (each reported).
int write_header_file(const char* to, const char* cc, const char* bcc, const char* subject);

// The Message-Id of sequence number number: "<N.YYYYMMDDhhmmss.PID@host>",
// the time (UTC) and the process making it unique even when the sequence
// file was lost or has wrapped.
std::string message_id(long number);

// Copies the message file to out, with the Message-Id of number inserted
// before the first "To:" line of its header (else before the empty line that
// ends it, else at the end). 0 done; -1 the message file could not be opened
// (reported); 1 to 4 a write failed; 5 the message file could not be closed.
int copy_with_message_id(Stream* out, long number);

// The number for the next job and Message-Id, 1 to 99999999 and round again.
// The sequence file is replaced as a whole (a new file flushed to disk and
// renamed over it), so it is never left empty or half-written. 0 when no
// number could be had: the lock, the read or the replacement failed
// (reported); the message must not be queued then.
long next_sequence_number();

// Whether every job of a message to list goes to the mail host.
bool smart_routing(std::string_view list);

// Writes the Internet queue job (text file and work file) for recipient, the
// first of a group, and takes into it every later address of list from
// position after on that belongs to the same group (all of them with smart
// routing); their elements are removed from list. number is the job's
// sequence number; when a job of that number already waits in the queue the
// next number is drawn and number changed. 0 done; 1 failed (reported; the
// files of this job are removed, earlier jobs stay).
int write_queue_job(std::string& list, std::size_t after, std::string_view recipient, long& number,
                    bool smart);

// Writes the UUCP message file into file (opened for writing): the envelope
// line, then the message file as one header block and body, with its
// Message-Id and, when its header has none, the Reply-To of the UUCP mode;
// closes file. 0, or 1 when a write, the copy or the closing failed (not
// reported).
int write_uucp_message(Stream* file, long number);

// ---------------------------------------------------------------------------
// Hand-over to the transport command
//
// The setting sendmail names a sendmail-compatible command (split into words
// and found along PATH like every child program). It is run as COMMAND -f
// SENDER -- RECIPIENT... with the message on standard input, CR LF read as LF.
// ---------------------------------------------------------------------------

// Hands the message at path to the command for sender and recipients. True
// when the command ended with exit status 0; else false with reason ("exit
// status N" and the last line of its error output, or why it did not run).
// errors holds the start of its error output. A recipient beginning with '-'
// is refused before anything runs.
bool hand_over(const std::string& path, const std::string& sender,
               const std::vector<std::string>& recipients, std::string& reason,
               std::string& errors);

enum class JobOutcome { sent, kept, locked };
// Hands queue job id over under its lock: sent (its files removed), kept
// (the reason given and kept in its reason file, the error output after it) or locked (another
// holds it; nothing done).
JobOutcome hand_over_job(const std::string& id, std::string& reason);

// Every waiting job, oldest first, with one line per job on out ("N sent",
// "N not sent: REASON", "N locked, skipped"). 0 when every job went (or none
// waited), 1 when any stayed.
int send_queue(std::FILE* out);

// ---------------------------------------------------------------------------
// Aliases
// ---------------------------------------------------------------------------

// Replaces each one-word element of the list in buf (size bytes) by its
// expansion from the alias file. 0 done (also when there is no alias file);
// 1 the result would not fit: "Alias expansion fails, not sent." was shown
// and buf is unchanged.
int expand_aliases(char* buf, std::size_t size);

// The alias file: "alias" in the directory of the configuration file.
std::string alias_path();

// Opens the alias file in the editor, creating it with its comment lines
// first when it is missing or empty. When it cannot be created, "Can't create
// " and the path go to status (size bytes) and no editor is run.
void edit_aliases(char* status, std::size_t size);

}  // namespace morva
