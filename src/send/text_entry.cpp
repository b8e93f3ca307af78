// Entry of the message text: the body from a file, the quote file, standard
// input, the user's typing or an editor; the send/edit/abandon menu; the
// signature, appended once per message.
#include <string>

#include "config/config.h"
#include "send/send.h"

namespace morva {

SendState send_state;

void reset_send_state() { send_state = SendState{}; }

int copy_text(Stream* from, Stream* to) {
  constexpr int kLineSize = 1024;
  char line[kLineSize];
  bool fold_crlf = !stream_is_text(from) && stream_is_text(to);
  bool ended = true;
  int n;
  while ((n = stream_gets(from, line, kLineSize)) > 0) {
    ended = line[n - 1] == '\n';
    if (fold_crlf && ended && n >= 2 && line[n - 2] == '\r') {
      line[n - 2] = '\n';
      --n;
    }
    if (stream_write(to, line, static_cast<std::size_t>(n)) != 0) return 1;
  }
  if (!ended && stream_write(to, "\n", 1) != 0) return 1;
  return stream_flush(to) == 0 ? 0 : 2;
}

}  // namespace morva
