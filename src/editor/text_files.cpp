// Loading a file into the editor's line list and writing it back. The write
// goes to a new file beside the old one, which replaces it only once it is
// complete and on disk: a full disk or a crash leaves the old file as it was.
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "editor/text_store.h"
#include "platform/files.h"
#include "platform/system.h"
#include "services/services.h"

namespace morva {

namespace {

constexpr std::size_t kReadBlock = 1 << 16;
const char* const kSaving = "saving edited file";
const char* const kEditing = "file to edit";

// Adds one line of the file (its line end taken off) as pieces of at most
// LOAD_PIECE bytes, never cutting a character in two; false when the line
// limit or the memory ran out.
bool add_file_line(const char* text, std::size_t n) {
  std::size_t from = 0;
  do {
    std::size_t rest = n - from;
    std::size_t take =
        rest <= static_cast<std::size_t>(LOAD_PIECE)
            ? rest
            : static_cast<std::size_t>(whole_chars(text + from, LOAD_PIECE + 1, LOAD_PIECE));
    if (editor.line_count >= editor.line_limit) {
      put_message_line("Not enough memory");
      return false;
    }
    if (!editor.first_line) {
      if (!new_text()) return false;
      set_text(editor.first_line, text + from, static_cast<int>(take));
    } else if (line_insert_after(text + from, static_cast<int>(take), editor.first_line->prev)) {
      ++editor.line_count;
    } else {
      return false;
    }
    from += take;
  } while (from < n);
  return true;
}

// The file read as a text file: lines end at LF, and a CR just before the LF
// belongs to the line end. A CR anywhere else is a character of the line.
bool read_lines(Stream* in) {
  std::vector<char> block(kReadBlock);
  std::string partial;  // a line begun in an earlier block
  bool partial_open = false;
  for (;;) {
    std::size_t got = stream_read(in, block.data(), block.size());
    if (got == 0) break;
    const char* p = block.data();
    const char* end = p + got;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (!lf) {
        partial.append(p, end);
        partial_open = true;
        break;
      }
      const char* text = p;
      std::size_t n = lf - p;
      if (partial_open) {
        partial.append(p, lf);
        text = partial.data();
        n = partial.size();
      }
      if (n > 0 && text[n - 1] == '\r') --n;
      if (!add_file_line(text, n)) return false;
      partial.clear();
      partial_open = false;
      p = lf + 1;
    }
  }
  if (partial_open && !add_file_line(partial.data(), partial.size())) return false;
  return !stream_error(in);
}

bool write_lines(Stream* out) {
  for (const EditLine* line = editor.first_line; line; line = next_line(line)) {
    if (stream_write(out, line->text, static_cast<std::size_t>(line->len)) != 0 ||
        stream_write(out, "\n", 1) != 0)
      return false;
  }
  return true;
}

}  // namespace

bool load_text(const char* path) {
  editor.line_limit = static_cast<std::int64_t>(available_memory() / LINE_RECORD);
  // Binary reads in large blocks, the line ends folded here as text mode would.
  Stream* in = stream_open(path, "rb");
  if (!in && !file_exists(path)) return new_text();  // a new file
  // A file that is there but cannot be read is not edited: saving the empty
  // or partial text would put it in the file's place.
  if (!in) {
    report_cant_open(path, kEditing);
    return false;
  }
  put_centred(1, console_state.attr_normal, "");
  bool ok = read_lines(in);
  if (!ok && stream_error(in)) report_cant_open(path, kEditing);
  stream_close(in);
  if (ok && !editor.first_line) ok = new_text();
  if (ok) editor.cur_line = editor.first_line;
  editor.cur_row = 1;
  return ok;
}

void save_text(const char* path) {
  std::string target = resolve_path(path);
  if (target.empty()) target = host_path(path);  // a new file
  std::string dir = directory_of(target);
  std::string temp;
  Stream* out = create_temp_in(dir.c_str(), temp, "wt");
  if (!out) {
    report_write_error(path, kSaving);
    return;
  }
  bool ok = write_lines(out);
  // Keeping the old file's permissions is wanted, not needed: the new file is
  // the user's own already.
  if (ok && file_exists(target.c_str())) stream_copy_mode(out, target.c_str());
  ok = ok && stream_sync(out) == 0;
  ok = stream_close(out) == 0 && ok;
  ok = ok && file_rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    file_remove(temp.c_str());
    report_write_error(path, kSaving);
    return;
  }
  sync_dir(dir.c_str());
}

}  // namespace morva
