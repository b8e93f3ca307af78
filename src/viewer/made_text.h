// Text made for the pager and for viewers: private temporary files, and text
// parts decoded into UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"
#include "services/services.h"
#include "viewer/viewer.h"

namespace morva {

// A new private file (created exclusively, readable by the user only) that
// goes away with this object.
class MadeFile {
 public:
  // suffix (".html") ends the file's name, for programs that go by it.
  explicit MadeFile(const std::string& suffix = "");
  ~MadeFile();
  MadeFile(const MadeFile&) = delete;
  MadeFile& operator=(const MadeFile&) = delete;

  bool ok() const { return stream_ != nullptr; }
  Stream* stream() const { return stream_; }
  // Its whole path, the same from any directory.
  const std::string& path() const { return path_; }
  // The file written so far, flushed and ready to be read from its start;
  // null after a write error (reported).
  const MadeText* text(bool has_header, std::string_view charset = "utf-8");

 private:
  Stream* stream_ = nullptr;
  std::string path_;
  std::string reserved_;  // the free name the suffixed one was made beside
  MadeText text_;
};

// Whether text in the character set goes into UTF-8 text as it is: UTF-8,
// ASCII, or none declared.
bool charset_passes_as_it_is(std::string_view charset);

// Decodes a text part from `in` (at its first body line) up to end by its
// transfer encoding into out, as UTF-8 from charset (text in UTF-8, in ASCII
// or of no declared set goes as it is); out is flushed. Returns where decoding
// stopped, or -1 after a reported write error.
FilePos decode_text_part(Stream* in, FilePos end, int encoding, std::string_view charset,
                         Stream* out, const char* outname);

// The text of the message's body as the inline view makes it, for a reply
// or a forward: text decoded by its transfer encoding into UTF-8 from its
// character set; of a multipart message its text parts so, every other part
// as its line of the part list. Written onto out (ending with a line end)
// when the body is encoded text, text to convert or multipart: 1. 0 when its
// lines are to be copied as they stand; -1 when it could not be written (a
// failed decoding is reported).
int write_body_text(const MboxEntry* msg, Stream* out, const std::string& out_name);

// The file's bytes appended to out, flushed; false when either failed.
bool stream_copy_file(const char* path, Stream* out);

}  // namespace morva
