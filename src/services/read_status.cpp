// The read state as a header line of a copied message.
#include "config/config.h"
#include "platform/files.h"
#include "services/services.h"

namespace morva {

int write_read_status(Stream* stream, bool quoted) {
  if (quoted && settings.quote && stream_puts(stream, settings.quote->c_str()) != 0) return 1;
  return stream_printf(stream, "%s R\n", "Status:") < 0 ? 1 : 0;
}

}  // namespace morva
