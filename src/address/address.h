// Addresses: address/ owns the parsing of address texts (splitting lists
// into their elements and address parts), the folder names made from
// addresses (and from a message's sender), and the display names shown for
// them.
#pragma once

#include <cstddef>
#include <string_view>

#include "mailbox/mailbox.h"

namespace morva {

// ---------------------------------------------------------------------------
// Address list parser
//
// A list is text as a user types it or as it stands in a header field:
// elements separated by commas or blanks, with display names, quoted strings,
// comments in parentheses and addresses in angle brackets. A display name not
// followed by an angle address is taken word by word; group syntax, quoted
// local parts and source routes get no special treatment.
// ---------------------------------------------------------------------------

// One element of a list. Positions are offsets into the list, except that the
// address part is an offset into the copy when parse_address made one.
struct AddressElement {
  std::size_t start = 0;           // the element's first character
  std::size_t end = 0;             // just after its last character
  std::size_t next = 0;            // after end, past commas, blanks and tabs
  std::size_t address = 0;         // the address part
  std::size_t address_length = 0;  // 0: the element has no address part

  bool has_address() const { return address_length > 0; }
};

// Reads the element that begins at pos or after it (commas, blanks and tabs
// are skipped). Returns false when nothing else is left. With a copy buffer of
// copy_size bytes the element's text is copied there, NUL-terminated; a longer
// element is cut, reported as an overrun, and its address part never reaches
// past the copied text.
bool parse_address(std::string_view list, std::size_t pos, AddressElement& element,
                   char* copy = nullptr, std::size_t copy_size = 0);

// The address part of an element parsed without a copy.
inline std::string_view address_of(std::string_view list, const AddressElement& element) {
  return list.substr(element.address, element.address_length);
}

// A folder name from the first address of list: its local part, cut the way a
// DOS file name is (8 characters, or 8 and a 3-character extension). Writes
// at most size - 1 characters and the NUL into out; returns the length (0 and
// an empty text when the list holds no address).
int folder_name_from_address(char* out, std::size_t size, std::string_view list);

// The folder name for a message's sender, from its "Reply-To:" when it has
// one that gives a name, else from its first "From:". Read from the working
// copy; 0 and an empty text when neither header gives a name.
int sender_folder_name(char* out, std::size_t size, const MboxEntry& entry);

// ---------------------------------------------------------------------------
// Display names
// ---------------------------------------------------------------------------

// The display name of an address text ("Name <addr>", "addr (Name)", a bare
// address), quotes or angle brackets around it taken away, at most size - 1
// characters into out.
void display_name(char* out, int size, std::string_view text);

}  // namespace morva
