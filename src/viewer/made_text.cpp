// Private files of made text, and text parts decoded into them.
#include "viewer/made_text.h"

#include <string>

#include "platform/charset.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

// With a suffix two names are taken: the one from open_temp is kept in reserved_, and the stream
// is opened anew on that name plus the suffix. When any step fails stream_ stays null, so ok()
// must be asked before the file is used.
MadeFile::MadeFile(const std::string& suffix) {
  char name[TEMP_NAME_SIZE];
  stream_ = open_temp(name, "w+b");
  if (stream_ == nullptr) return;
  // In the private work directory the name is already whole.
  path_ = name[0] == '/' ? std::string(name) : current_dir() + "/" + name;
  if (suffix.empty()) return;
  // The free name stays taken while the suffixed file beside it is in use.
  reserved_ = path_;
  path_ += suffix;
  stream_close(stream_);
  stream_ = nullptr;
  // open_temp vouched only for the bare name; "w+b" alone would empty a file already standing
  // under the suffixed one.
  if (create_exclusive(path_.c_str()) == 0) stream_ = stream_open(path_.c_str(), "w+b");
  if (stream_ == nullptr) report_cant_open(path_.c_str(), "a file for a viewer");
}

// path_ is removed only with an open stream, since after a failed exclusive creation the file of
// that name may be another's.
MadeFile::~MadeFile() {
  if (stream_ != nullptr) {
    stream_close(stream_);
    file_remove(path_.c_str());
  }
  if (!reserved_.empty()) file_remove(reserved_.c_str());
}

bool stream_copy_file(const char* path, Stream* out) {
  Stream* in = stream_open(path, "rb");
  if (in == nullptr) return false;
  FilePos size = file_size(path);
  bool copied = stream_copy_range(in, 0, size, out) == 0 && stream_flush(out) == 0;
  stream_close(in);
  return copied;
}

// The result points into this object: it ends with it, and the next call overwrites it.
const MadeText* MadeFile::text(bool has_header, std::string_view charset) {
  if (stream_flush(stream_) != 0 || stream_error(stream_)) {
    report_write_error(path_.c_str(), "making the text to show");
    return nullptr;
  }
  text_.in = stream_;
  // The size is the write position, so it must be taken before the seek back to the start.
  text_.size = stream_tell(stream_);
  text_.charset = std::string(charset);
  text_.has_header = has_header;
  text_.path = path_;
  stream_seek(stream_, 0);
  return &text_;
}

bool charset_passes_as_it_is(std::string_view charset) {
  return charset.empty() || is_utf8_charset(charset) || equals_nocase(charset, "us-ascii");
}

namespace {

// Every line of from, converted, onto out.
bool convert_lines(Stream* from, std::string_view charset, Stream* out) {
  stream_seek(from, 0);
  std::string line;
  char piece[DECODE_LINE_SIZE];
  for (;;) {
    int n = stream_gets(from, piece, sizeof piece);
    if (n >= 0) line.append(piece, static_cast<std::size_t>(n));
    // A piece without a line feed is only part of a line; converting it alone could split a
    // multibyte character. A last line without one is converted once the read fails.
    if (n >= 0 && line.back() != '\n') continue;
    if (!line.empty()) {
      std::string text = charset_to_utf8(line, charset);
      if (stream_write(out, text.data(), text.size()) != 0) return false;
      line.clear();
    }
    if (n < 0) return true;
  }
}

}  // namespace

FilePos decode_text_part(Stream* in, FilePos end, int encoding, std::string_view charset,
                         Stream* out, const char* outname) {
  if (charset_passes_as_it_is(charset)) return decode_section_to(in, end, encoding, out, outname);
  // Transfer decoding comes first, in full, because lines in the character set need not match the
  // encoded ones.
  MadeFile raw;
  if (!raw.ok()) return -1;
  FilePos stopped = decode_section_to(in, end, encoding, raw.stream(), raw.path().c_str());
  if (stopped < 0) return -1;
  if (!convert_lines(raw.stream(), charset, out) || stream_flush(out) != 0) {
    report_write_error(outname, "decoding");
    return -1;
  }
  return stopped;
}

}  // namespace morva
