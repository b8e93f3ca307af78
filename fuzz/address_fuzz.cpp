// Any bytes as an address list: every element must lie inside the list and
// after the one before, the walk must always advance, an address part must lie
// inside its element (and inside the copy when one is made), and a folder name
// must be a short name without a path or address character in it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "address/address.h"
#include "platform/system.h"

namespace {

void check_folder_name(std::string_view list) {
  char name[64];
  int n = morva::folder_name_from_address(name, sizeof name, list);
  if (n < 0 || n > 12 || std::strlen(name) != static_cast<std::size_t>(n)) __builtin_trap();
  if (std::strpbrk(name, " \t?*\\/:=\"+,;<>[]|@") != nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morva::use_fake_clock(0, 0);  // the overrun box of a cut copy waits: never really
  // The lists are C texts: they end at the first NUL.
  const char* text = reinterpret_cast<const char*>(data);
  std::string_view list(text, strnlen(text, size));
  morva::AddressElement e;
  std::size_t pos = 0;
  while (morva::parse_address(list, pos, e)) {
    if (e.start < pos || e.end <= e.start || e.end > e.next || e.next > list.size())
      __builtin_trap();
    if (e.has_address() && (e.address < e.start || e.address + e.address_length > e.end))
      __builtin_trap();
    // A small copy: the address part stays inside what was copied.
    char copy[16];
    morva::AddressElement c;
    if (!morva::parse_address(list, pos, c, copy, sizeof copy)) __builtin_trap();
    std::size_t kept = std::strlen(copy);
    if (c.end != e.end || c.next != e.next || kept != std::min<std::size_t>(e.end - e.start, 15))
      __builtin_trap();
    if (std::memcmp(copy, list.data() + e.start, kept) != 0) __builtin_trap();
    if (c.has_address() && c.address + c.address_length > kept) __builtin_trap();
    pos = e.next;
  }
  check_folder_name(list);
  return 0;
}
