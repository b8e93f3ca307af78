// Aliases: short names in the alias file that recipient lists are expanded
// through, and the file's creation for the editor.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "config/config.h"
#include "console/console.h"
#include "dates/dates.h"
#include "editor/editor.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "send/send.h"
#include "support/support.h"

namespace morva {
namespace {

// The longest expanded list, whatever the caller's buffer.
constexpr std::size_t kExpansionLimit = 2049;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_trailing(std::string_view s, const char* set) {
  while (!s.empty() && std::strchr(set, s.back()) != nullptr) s.remove_suffix(1);
  return s;
}

// The list being built, joined with ", ".
void add_to(std::string& result, std::string_view text) {
  if (!result.empty()) {
    result.resize(without_trailing(result, ", \t").size());
    result += ", ";
  }
  result += text;
}

// The next line of the file, whatever its length, without its line end;
// false at the end. A long line is never taken as several (its rest would
// read as an entry of its own).
bool next_line(Stream* file, std::string& line) {
  line.clear();
  char piece[1024];
  int len;
  while ((len = stream_gets(file, piece, sizeof piece)) >= 0) {
    line.append(piece, static_cast<std::size_t>(len));
    if (len > 0 && piece[len - 1] == '\n') break;
  }
  if (len < 0 && line.empty()) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

// Adds the expansion of name from the alias file to result; false when the
// file has no entry for it.
bool add_expansion(Stream* file, std::string_view name, std::string& result) {
  stream_seek(file, 0);
  std::string line;
  bool matched = false;
  while (next_line(file, line)) {
    std::string_view text(line);
    if (!text.empty() && text[0] == '#') continue;
    if (matched) {
      if (text.empty() || !ascii_is_space(text[0])) break;
      while (!text.empty() && ascii_is_space(text.front())) text.remove_prefix(1);
      add_to(result, text);
      continue;
    }
    std::size_t blank = text.find_first_of(" \t");
    if (blank == std::string_view::npos || blank == 0 ||
        !equals_nocase(text.substr(0, blank), name))
      continue;
    text.remove_prefix(blank);
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    add_to(result, text);
    matched = true;
  }
  return matched;
}

void show_expansion_failure() {
  const char* text = "Alias expansion fails, not sent.";
  if (terminal_is_open()) {
    put_message_line(text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
  pause_ms(2000);
}

}  // namespace

std::string alias_path() {
  char path[1024];
  bounded_join(path, sizeof path, "pathbuf", {settings.config_dir.c_str(), "/alias"});
  return path;
}

int expand_aliases(char* buf, std::size_t size) {
  Stream* file = stream_open(alias_path().c_str(), "r");
  if (file == nullptr) return 0;
  std::size_t limit = size < kExpansionLimit ? size : kExpansionLimit;
  std::string list = buf;
  std::string result;
  // Room for the whole list: an element is never cut.
  std::vector<char> element(list.size() + 1);
  AddressElement e;
  bool fits = true;
  for (std::size_t pos = 0; fits && parse_address(list, pos, e, element.data(), element.size());
       pos = e.next) {
    // Blanks left before a comma are no part of the name.
    std::string_view text = without_trailing(element.data(), " \t");
    if (text.find_first_of(" \t") != std::string_view::npos || !add_expansion(file, text, result))
      add_to(result, text);
    fits = result.size() < limit;
  }
  stream_close(file);
  if (!fits) {
    show_expansion_failure();
    return 1;
  }
  std::string_view done = without_trailing(result, ", \t");
  done.remove_prefix(std::min(done.find_first_not_of(", \t"), done.size()));
  bounded_copy(buf, limit, "returnstr", std::string(done).c_str());
  return 0;
}

namespace {

// Gives a missing or empty alias file its comment lines. 0, or 1 with
// "Can't create " and the path in status.
int create_alias_file(char* status, std::size_t size) {
  std::string path = alias_path();
  if (file_size(path.c_str()) > 0) return 0;
  Stream* f = stream_open(path.c_str(), "w");
  bool written = f != nullptr && stream_printf(f, "#\n# aliases created by %s, %s#\n", version_text,
                                               local_date_line(time_now())) == 0;
  if (f == nullptr || stream_close(f) != 0 || !written) {
    bounded_join(status, size, "statmsg", {"Can't create ", path.c_str()});
    return 1;
  }
  return 0;
}

}  // namespace

void edit_aliases(char* status, std::size_t size) {
  if (create_alias_file(status, size) != 0) return;
  invoke_editor(nullptr, alias_path().c_str(), nullptr, false, false);
}

}  // namespace morva
