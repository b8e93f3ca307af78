// The two forms in which the new contents reach the mailbox file.
#pragma once

#include <string>

#include "platform/files.h"

namespace morva {

// How a write-back ended: the mailbox holds the new contents; it holds the
// old ones (a write failed, or this user may not write the mailbox); or it
// holds neither, the new contents being whole in the file named.
enum class WriteBack { done, failed, refused, damaged };

// With the list in file order and the locks held: writes the new contents
// into the mailbox and gives the locks back. complete names the file with
// the new contents when the result is damaged.
WriteBack write_back(std::string& complete);

// The new contents: the kept messages of the working copy, written to out.
// first_change gets the first position at which they differ from the copy.
// False when reading the copy or writing out failed.
bool write_kept_messages(Stream* out, FilePos& first_change);

}  // namespace morva
