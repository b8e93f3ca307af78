// The editor's key handling, inside the editor folder only (and its tests).
#pragma once

#include "console/console.h"

namespace morva {

// One key of an editing run: the command it stands for, or the character it
// types; then the screen is brought up to date.
void editor_do_key(KeyCode key);

}  // namespace morva
