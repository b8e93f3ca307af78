// The read state as a header line of a copied message.
#include "config/config.h"
#include "platform/files.h"
#include "services/services.h"

namespace morva {

std::string_view read_status_line(bool crlf) { return crlf ? "Status: R\r\n" : "Status: R\n"; }

int write_read_status(Stream* stream, bool quoted) {
  if (quoted && settings.quote && stream_puts(stream, settings.quote->c_str()) != 0) return 1;
  std::string_view line = read_status_line(false);
  return stream_write(stream, line.data(), line.size()) != 0 ? 1 : 0;
}

}  // namespace morva
