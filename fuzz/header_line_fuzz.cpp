// Any bytes as a header value: the folded field must unfold (RFC 5322) to the
// value with its line breaks taken out, every line but the first must begin
// with white space, and no line may pass 78 characters unless it has nothing
// to break at.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "send/send.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether a line has nothing to break at: no blank or tab outside quoted
// strings and comments after the first character of its value (a comma
// breaks only before white space, so a blank is where any break lies).
bool nothing_to_break(const std::string& line, std::size_t from) {
  bool quoted = false;
  int depth = 0;
  for (std::size_t i = from; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')') {
      --depth;
    } else if (!quoted && depth <= 0 && i != from && is_blank(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Values are C texts: they end at the first NUL.
  const char* text = reinterpret_cast<const char*>(data);
  std::string value(text, strnlen(text, size));
  const char* path = "header_line_fuzz.out";
  morva::Stream* s = morva::stream_open(path, "wt");
  if (s == nullptr || morva::write_header_line(s, "To:", value) != 0) __builtin_trap();
  morva::stream_close(s);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::string clean = morva::one_line(value);
  std::string separator = clean.empty() || !is_blank(clean[0]) ? " " : "";
  std::string expected = "To:" + separator + clean + "\r\n";
  std::string unfolded;
  std::size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) __builtin_trap();
    std::string line = bytes.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    if (!first && (line.empty() || !is_blank(line[0]))) __builtin_trap();
    if (line.size() > 78 && !nothing_to_break(line, first ? 3 + separator.size() : 0))
      __builtin_trap();
    unfolded += line;
    start = end + 2;
    first = false;
  }
  if (unfolded + "\r\n" != expected) __builtin_trap();
  return 0;
}
