#include <cstdio>

#include "console/console.h"
#include "platform/system.h"

namespace morva {

namespace {

const char* const kBanner[] = {
    "",
    "  An offline mail reader for one user.",
    "",
    "  It reads the incoming mailbox, shows it as an index of messages, decodes",
    "  MIME content in its own pager, and saves, prints, tags, sorts, replies to",
    "  and forwards messages. Outgoing mail is left for the transport program.",
};

const char* const kBannerFoot[7] = {
    "                                                                            ",
    "  Configuration: morva.rc in the directory named by MORVA or HOME.",
    "  Press h at the 'Command:' prompt to show or hide the command menu.",
    "",
    "",
    "  Morva never talks to a network: it reads and writes files only.",
    "",
};

// The page, then the prompt of press_to_continue(nullptr); after a resize
// the page is drawn again at the new size.
void show_page(const std::function<void()>& draw) {
  draw();
  while (wait_choice(CONTINUE_PROMPT, {KC_ENTER, KC_SPACE, KC_ESC, KC_RESIZE}) == KC_RESIZE) draw();
  con_clrscr();
}

void draw_about_page() {
  con_textattr(static_cast<std::uint8_t>(console_state.attr_normal));
  clear_screen();
  con_printf("\r\n  %s\r\n", version_text);
  for (const char* line : kBanner) {
    con_puts(line);
    con_puts("\r\n");
  }
  for (int i = 0; i < 7; ++i) {
    goto_abs(1, 16 + i);
    con_puts(kBannerFoot[i]);
  }
  char memory[64];
  std::snprintf(memory, sizeof memory, "Memory left: %lu bytes",
                static_cast<unsigned long>(available_memory()));
  goto_abs(1, 23);
  con_puts(memory);
}

}  // namespace

void show_marked_page(const char* title, const std::vector<const char*>& lines,
                      const std::vector<const char*>& closing) {
  show_page([&] {
    const ConsoleState& s = console_state;
    clear_screen();
    put_centred(1, s.attr_title, title);
    int row = 2;
    for (const char* line : lines) {
      put_centred(row, s.attr_title, "");
      put_marked_text(1, row++, s.attr_title, line);
    }
    for (const char* line : closing) put_centred(row++, s.attr_title, line);
  });
}

void show_about_page() { show_page(draw_about_page); }

}  // namespace morva
