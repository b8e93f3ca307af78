// The program's state as a whole: the hooks the higher folders give the lower
// ones, and every owner's state back to its start values in one call.
#include "address/address.h"
#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "dates/dates.h"
#include "editor/editor.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/printer.h"
#include "platform/system.h"
#include "send/send.h"
#include "services/services.h"
#include "viewer/viewer.h"

namespace morva {

void install_hooks() {
  install_console_hooks();
  header_words_decoder = decode_header_words;
  sender_name_maker = display_name;
}

void reset_program_state() {
  reset_host_locks();  // given back while the state they were taken in still holds
  reset_platform_hooks();
  reset_file_state();
  reset_file_faults();
  reset_printer_device();
  reset_console_state();
  reset_settings();
  reset_services_state();
  reset_date_state();
  reset_mailbox_state();
  reset_send_state();
  reset_editor_state();
  mime_boundaries = MimeBoundaries{};
  reset_core_state();
  mime_boundaries = MimeBoundaries{};
  install_hooks();
}

}  // namespace morva
