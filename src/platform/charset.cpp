/*
 * Turns text in a named character set into UTF-8 and lowers the case of UTF-8 text.
 * charset_to_utf8 takes the cheap ways first: plain ASCII comes back as it is, UTF-8 is decoded
 * and encoded again, and the rest goes through iconv. The one iconv descriptor lives in
 * g_converter and serves all calls, so a request for another set closes the descriptor handed out
 * before.
 */
#include "platform/charset.h"

#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <string>
#include <string_view>

#include "support/support.h"

namespace morva {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool plain_ascii(std::string_view bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Each byte gets its own U+FFFD, so the two bytes 0xC3 0xA9 give two replacements.
std::string replace_beyond_ascii(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x80)
      out += c;
    else
      out += kReplacement;
  }
  return out;
}

std::string utf8_with_replacements(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n;
    append_utf8(out, next_utf8(bytes, i, n));
    i += n;
  }
  return out;
}

// The converter last asked for: a mailbox's texts mostly share one set.
class Converter {
 public:
  ~Converter() { close(); }
  // Null when the set is unknown.
  iconv_t get(std::string_view charset) {
    // A name that iconv_open refused is remembered as well, so asking for it again fails without
    // another open.
    if (charset != name_) {
      close();
      name_.assign(charset);
      cd_ = iconv_open("UTF-8", name_.c_str());
    }
    if (cd_ != kNone) iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // fresh shift state
    return cd_;
  }

 private:
  // iconv_open reports failure as this value, not as a null pointer, so callers must compare with
  // it.
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  void close() {
    if (cd_ != kNone) iconv_close(cd_);
    cd_ = kNone;
  }
  std::string name_;
  iconv_t cd_ = kNone;
};

Converter g_converter;

}  // namespace

std::string fold_case(std::string_view utf8) {
  // Made once and kept; if newlocale fails, only ASCII letters are lowered.
  static locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0, n; i < utf8.size(); i += n) {
    char32_t u = next_utf8(utf8, i, n);
    if (u < 0x80)
      u = static_cast<char32_t>(ascii_lower(static_cast<char>(u)));
    else if (utf8_locale != static_cast<locale_t>(0))
      u = static_cast<char32_t>(towlower_l(static_cast<wint_t>(u), utf8_locale));
    append_utf8(out, u);
  }
  return out;
}

bool is_utf8_charset(std::string_view charset) {
  return equals_nocase(charset, "utf-8") || equals_nocase(charset, "utf8");
}

std::string charset_to_utf8(std::string_view bytes, std::string_view charset) {
  if (plain_ascii(bytes)) return std::string(bytes);
  if (is_utf8_charset(charset)) return utf8_with_replacements(bytes);
  iconv_t cd = g_converter.get(charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return replace_beyond_ascii(bytes);
  std::string out;
  char buffer[1024];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    std::size_t done = iconv(cd, &in, &in_left, &to, &to_left);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    // A full buffer is no fault: 3000 bytes of 0xE9 in ISO-8859-1 make 6000 bytes, so five rounds
    // stop with E2BIG and the sixth finishes.
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // An invalid or cut sequence: one replacement for its first byte.
    out += kReplacement;
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &to, &to_left);  // a stateful set's closing shift
  out.append(buffer, static_cast<std::size_t>(to - buffer));
  // A name the C library takes for UTF-8 itself ("utf-8//IGNORE") passes
  // sequences through that no UTF-8 has.
  return valid_utf8(out) ? out : utf8_with_replacements(out);
}

// A lone 0xE9 is not valid UTF-8, so with ISO-8859-1 as the fallback it becomes 0xC3 0xA9.
std::string undeclared_to_utf8(std::string_view bytes, std::string_view fallback) {
  if (valid_utf8(bytes)) return std::string(bytes);
  return charset_to_utf8(bytes, fallback);
}

}  // namespace morva
