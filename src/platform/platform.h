// The platform layer: the only code that touches POSIX, the terminal or ncurses.
// It gives the rest of the program the services of a PC: files, clock, speaker,
// environment, the text console and the keyboard.
#pragma once

#include "platform/charset.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace morva {}  // namespace morva
