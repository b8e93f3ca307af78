// Composing and sending: the dialogs for new mail, replies, forwards and file
// transmissions, the sending flow that hands a message to the transport, the
// entry of the message text (inline, through an editor, or from standard
// input) with the signature, and the MIME encoding of an outgoing message.
// Outgoing mail is only ever files: the work files of one send lie in the
// start-up directory under fixed names.
#pragma once

#include <cstddef>
#include <string>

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
};

extern SendState send_state;
void reset_send_state();

// Message kinds of a send.
constexpr int KIND_NEW = 0;
constexpr int KIND_TRANSMIT = 1;
constexpr int KIND_FORWARD = 2;
constexpr int KIND_QUOTING_REPLY = 3;

// The work files: the message file "mailtext.txt", its backup (the last
// character of the name replaced by 'k') and the header file "HEADER.TMP".
// All are opened with the private mode 'p' (see platform/files.h).
std::string backup_path();
std::string header_file_path();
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
// Text entry
// ---------------------------------------------------------------------------

// Produces the body in the message file and has it joined with the header
// file. body is the file to transmit or the message to forward (null for a
// new message or a reply); to is the To list as typed. -2 failed (reported),
// -1 abandoned by the user, 0 done, 1 done with the body MIME-encoded.
int enter_message_text(Stream* body, const char* to, const char* subject, bool encode, int ctype,
                       int encoding, int kind);
// Closes the message file (with the signature), merges the header file into
// it at the first edit (edited clear), runs the editor and opens the file
// again for appending; null after a failure (reported).
Stream* edit_message(Stream* file, const char* to, const char* subject, int ctype, int encoding,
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
int assemble_message(int mode, bool encode, int ctype, int encoding);

}  // namespace morva
