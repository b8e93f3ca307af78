// The in-place decoders of quoted-printable text on arbitrary bytes, and on
// text encoded from arbitrary bytes. The first byte picks the form:
//   0-63:    the rest as a header value; without "=?" it stays as it is, and
//            once a word is decoded the whole value is UTF-8.
//   64-127:  the rest as one quoted-printable line; it never grows, and
//            without "=" it stays as it is.
//   128-191: the rest as plain words and bytes to put into Q-encoded words, a
//            space apart; the value must become the plain words and the bytes
//            as ISO 8859-1 characters in UTF-8.
//   192-255: the rest as bytes encoded into one line ending in a soft break;
//            they must come back, the soft break as a line end when kept.
// In quoted-printable lines the ISO 8859-1 pound sign decodes to the code
// page's.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/support.h"
#include "viewer/viewer.h"

using namespace morva;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

char decoded(unsigned char c) { return static_cast<char>(c == 0xA3 ? 0x9C : c); }

const char* const kHex = "0123456789ABCDEF";

std::string pair(unsigned char c) { return {'=', kHex[c >> 4], kHex[c & 15]}; }

void raw_header(std::string value) {
  std::string before = value;
  decode_header_words(value);
  if (before.find("=?") == std::string::npos) check(value == before);
  check(value == before || valid_utf8(value));
}

void raw_line(std::string line) {
  std::string before = line;
  int len = static_cast<int>(line.size());
  int r = qp_decode_line(line.data(), len);
  check(r == 0 || r == 1);
  check(len >= 0 && len <= static_cast<int>(before.size()));
  check(line[static_cast<std::size_t>(len)] == '\0');
  if (before.find('=') == std::string::npos)
    check(line.substr(0, static_cast<std::size_t>(len)) == before);
}

// Plain words (no "=" or "?", no blanks) alternate with encoded words; two
// encoded words next to each other lose the space between them.
void header_model(const std::string& bytes) {
  std::string value, expected;
  bool last_encoded = false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t n = 1 + static_cast<unsigned char>(bytes[i++]) % 12;
    bool encode = n % 2 == 0;
    std::string word, plain;
    for (std::size_t k = 0; k < n && i < bytes.size(); ++k, ++i) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (encode) {
        if (c == ' ') {
          word += '_';
        } else if (c > 32 && c < 127 && c != '=' && c != '?' && c != '_') {
          word += static_cast<char>(c);
        } else {
          word += pair(c);
        }
        append_utf8(plain, c);
      } else {
        char p = static_cast<char>('a' + c % 26);
        word += p;
        plain += p;
      }
    }
    if (!value.empty()) {
      value += ' ';
      if (!(encode && last_encoded)) expected += ' ';
    }
    value += encode ? "=?iso-8859-1?Q?" + word + "?=" : word;
    expected += plain;
    last_encoded = encode;
  }
  decode_header_words(value);
  check(value == expected);
}

void line_model(const std::string& bytes) {
  std::string line, expected;
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    line += (c > 32 && c < 127 && c != '=') ? std::string(1, ch) : pair(c);
    expected += decoded(c);
  }
  line += "=\n";
  int len = static_cast<int>(line.size());
  check(qp_decode_line(line.data(), len) == 0);
  check(line.substr(0, static_cast<std::size_t>(len)) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] >> 6) {
    case 0:
      raw_header(rest);
      break;
    case 1:
      raw_line(rest);
      break;
    case 2:
      header_model(rest);
      break;
    default:
      line_model(rest);
  }
  return 0;
}
