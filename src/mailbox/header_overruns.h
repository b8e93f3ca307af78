// What the reader and the header lookup agree on about reporting headers that
// overrun their buffers.
#pragma once

#include "platform/files.h"

namespace morva {

// Whether an overrun in the header of the message at offset in the working
// copy is to be reported: true the first time only, so that a hostile message
// gives one report however many of its lines overrun and however often its
// header is looked up.
bool first_header_overrun(FilePos offset);

}  // namespace morva
