// The three body encodings of an outgoing MIME message, each from a stream
// read from its current position to its end into the message file.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace morva {

// Each returns 0, or -1 when a write to out failed. Lines end as out's mode
// stores them.
int write_base64(Stream* in, Stream* out);
// name is the file name of the "begin" line.
int write_uuencode(Stream* in, Stream* out, const char* name);
// What quoted-printable is given: bytes (a file that is not text: every byte
// keeps its value, line ends escaped like the rest), lines of text (LF and
// CR LF are hard line breaks), or lines typed in the PC code page and
// labelled Latin-1 (its pound sign 0x9C goes out as Latin-1's 0xA3).
enum class QpText { bytes, lines, pc_code_page };
// in is read in binary mode.
int write_quoted_printable(Stream* in, Stream* out, QpText text);

// A header text (a subject) as it goes out: pure ASCII as it is; else its
// words from the first one with characters beyond ASCII on as UTF-8 encoded
// words (Q), each short enough for a folded line and holding whole characters.
// Text that is no UTF-8 is read in the setting charset first.
std::string encoded_header_text(std::string_view text);

// The part of a path after its last ':', '\' or '/'.
const char* name_part(const char* path);

}  // namespace morva
