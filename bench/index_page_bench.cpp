// Drawing one index page whose senders and subjects are in many scripts and
// character sets (as the reader stores them: encoded words decoded, raw
// 8-bit text kept), against the same page in plain ASCII, on the headless
// screen.
//
//   index_page_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/headless.h"
#include "viewer/viewer.h"

using namespace morva;

namespace {

struct Texts {
  const char* from;
  const char* subject;
};

const Texts kForeign[] = {
    {"Jörg Müller <j@x.org>", "Grüße aus Köln und ein langer Betreff über Straßen"},
    {"Bj\xF6rn \xC5ngstr\xF6m <b@x.org>", "Sm\xF6rg\xE5sbord p\xE5 fredag"},
    {"=?iso-8859-7?Q?=C1=E8=DE=ED=E1?= <a@x.org>", "=?ISO-8859-7?B?uO3hIOze7fXs4Q==?="},
    {"=?koi8-r?B?8NLJ18XU?= <r@x.org>",
     "=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?= =?utf-8?Q?=D0=BC=D0=B8=D1=80?="},
    {"山田太郎 <y@x.org>",
     "=?Shift_JIS?B?ie+LY4LMl1yS6A==?= 会議の予定と議事録の確認をお願いします"},
    {"Ann <a@x.org>", "=?utf-8?B?8J+YgCBoaQ==?= emoji 🎉🎉🎉"},
    {"Ann <a@x.org>", "\x93quoted\x94 \x80 5 windows-1252"},
};

void fill(bool foreign, int n) {
  reset_mailbox_state();
  for (int i = 0; i < n; ++i) {
    MboxEntry* e = mbox_append(nullptr);
    mailbox.msgcount++;
    e->msgno = mailbox.msgcount;
    e->status = ST_READ;
    const Texts& t = kForeign[static_cast<std::size_t>(i) % std::size(kForeign)];
    e->from = foreign ? t.from : "Ann Lee <ann@example.org>";
    e->subject = foreign ? t.subject : "A plain subject of some forty characters";
    decode_header_words(e->from);  // as the reader does under mimehdrdecode
    decode_header_words(e->subject);
    e->headers = HD_SUBJECT;
    e->size = 1234;
    e->date = -1;
  }
  mailbox.cmsg = mailbox.head;
}

// The best time of one page drawn in full, in microseconds.
double draw_page_us(int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    mailbox.indexvalid = false;
    auto start = std::chrono::steady_clock::now();
    draw_index(mailbox.cmsg);
    double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, us);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  reset_settings();
  headless_start(80, 25);
  screen_init();
  set_index_height(0);
  std::printf("%-10s %6s %12s\n", "page", "rows", "draw (us)");
  for (bool foreign : {false, true}) {
    fill(foreign, console_state.index_height);
    std::printf("%-10s %6d %12.1f\n", foreign ? "foreign" : "ascii", console_state.index_height,
                draw_page_us(rounds));
  }
  headless_stop();
  return 0;
}
