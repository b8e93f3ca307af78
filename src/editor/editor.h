// The editors: the built-in editor, which holds a whole file as a list of
// lines, keeps paragraphs inside the margins while the user types and writes
// the file back safely when it was changed; and the call of the user's editor
// (an external program named by the setting `edit`, or the built-in editor for
// "builtin+") on a message or any other file, with the screen saved and given
// back.
#pragma once

#include "platform/files.h"

namespace morva {

// The whole editing run on the file at path, with title on the status line.
// The file on disk is the result. Settings the user changes in the editor
// (margins, tab size, word wrap, insert mode) stay for the rest of the run.
// With message_headers the lines up to the first empty one are a message's
// header lines and are never wrapped.
void edit_file(const char* path, const char* title, bool message_headers = false);

// Releases every line of the built-in editor and puts its state back to its
// start values.
void reset_editor_state();

// Edits the message file (is_message: target and subject are the To list and
// subject of the title) or the file at the path target. An open file is closed
// first. With reopen the file comes back opened for appending and reading, or
// null when it cannot be opened; without, the result is null.
Stream* invoke_editor(Stream* file, const char* target, const char* subject, bool is_message,
                      bool reopen);

}  // namespace morva
