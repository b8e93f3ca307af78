// Folder names made from addresses: the local part of the first address, cut
// to a name a DOS file system takes, and the sender's folder of a message.
#include <cstring>
#include <string_view>

#include "address/address.h"
#include "platform/files.h"
#include "support/support.h"

namespace morva {
namespace {

// Characters that end the local part, or could not stand in a file name.
constexpr const char* kNameStops = " \t?*\\/:=\"+,;<>[]|@";

// Cuts name (length n) to 8 characters, or 8 and a 3-character extension.
std::size_t dos_name_length(const char* name, std::size_t n) {
  const char* dot = static_cast<const char*>(std::memchr(name, '.', n));
  if (dot == nullptr || dot - name > 8) return n < 8 ? n : 8;
  std::size_t base = static_cast<std::size_t>(dot - name);
  std::size_t length = base + 1;
  while (length < n && length < base + 4 && name[length] != '.') ++length;
  return length;
}

}  // namespace

int folder_name_from_address(char* out, std::size_t size, std::string_view list) {
  if (size == 0) return 0;
  out[0] = '\0';
  AddressElement e;
  std::size_t pos = 0;
  while (parse_address(list, pos, e) && !e.has_address()) pos = e.next;
  if (!e.has_address()) return 0;

  std::string_view address = address_of(list, e);
  std::size_t n = std::min(address.size(), size - 1);
  std::memcpy(out, address.data(), n);
  out[n] = '\0';
  n = static_cast<std::size_t>(find_first_of_set(out, kNameStops) - out);
  n = dos_name_length(out, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

int sender_folder_name(char* out, std::size_t size, const MboxEntry& entry) {
  if (size == 0) return 0;
  out[0] = '\0';
  Stream* copy = mailbox.copyfile;
  if (copy == nullptr || stream_seek(copy, entry.offset) != 0) return 0;

  FilePos end = entry.offset + entry.size;
  bool found = false;
  char line[1024];
  bool line_start = true;
  int len;
  // The separator line comes first; it is no header, and header_kind tells
  // it apart from "From:".
  while (stream_tell(copy) < end && (len = stream_gets(copy, line, sizeof line)) >= 0) {
    bool at_start = line_start;
    line_start = line_complete(line, len) != 0;
    if (!at_start) continue;
    if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) break;
    cut_line_end(line, len);
    std::string_view text(line, static_cast<std::size_t>(len));
    int kind = header_kind(text);
    if (kind != HK_FROM && kind != HK_REPLY_TO) continue;
    if (kind == HK_FROM && found) continue;
    std::string_view value = text.substr(text.find(':') + 1);
    char name[1024];
    // An empty Reply-To gives no name and does not undo the From's.
    if (folder_name_from_address(name, sizeof name, value) == 0) continue;
    copy_n(out, name, size - 1);
    found = true;
  }
  return static_cast<int>(std::strlen(out));
}

}  // namespace morva
