// What the index screen and command loop tests share: a headless 80x25 screen
// with fresh program-wide state, messages built in memory, and row dumps.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "core/core.h"
#include "mailbox/mailbox.h"
#include "platform/headless.h"
#include "platform/system.h"

using namespace morva;

class CoreScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { start_screen(80, 25); }
  void TearDown() override {
    reset_program_state();
    headless_stop();
  }

  void start_screen(int columns, int rows) {
    reset_program_state();
    use_fake_clock(0, 977749500);
    headless_start(columns, rows);
    screen_init();
    settings.help = 0;
    set_index_height(0);
  }

  // n read messages "Sender i" / "Subject i", in positions 1 to n.
  void add_messages(int n) {
    for (int i = 0; i < n; i++) {
      MboxEntry* e = mbox_append(nullptr);
      mailbox.msgcount++;
      e->msgno = mailbox.msgcount;
      e->status = ST_READ;
      e->from = "Sender " + std::to_string(e->msgno) + " <s@x.org>";
      e->subject = "Subject " + std::to_string(e->msgno);
      e->headers = HD_SUBJECT;
      e->size = 100;
      e->date = -1;
    }
    if (mailbox.cmsg == nullptr) mailbox.cmsg = mailbox.head;
  }

  static MboxEntry* entry_at(int position) {
    for (MboxEntry* e = mailbox.head; e != nullptr; e = e->next) {
      if (e->position == position) return e;
    }
    return nullptr;
  }

  // The screen's rows without their trailing blanks.
  static std::vector<std::string> rows() {
    std::vector<std::string> text = headless_text_rows();
    for (std::string& row : text) row.erase(row.find_last_not_of(' ') + 1);
    return text;
  }

  // One character per cell: n normal, h highlight, m message, t title,
  // p prompt.
  static std::vector<std::string> attributes() {
    const ConsoleState& c = console_state;
    std::map<std::uint8_t, char> legend = {{static_cast<std::uint8_t>(c.attr_normal), 'n'},
                                           {static_cast<std::uint8_t>(c.attr_highlight), 'h'},
                                           {static_cast<std::uint8_t>(c.attr_message), 'm'},
                                           {static_cast<std::uint8_t>(c.attr_title), 't'},
                                           {static_cast<std::uint8_t>(c.attr_prompt), 'p'}};
    return attr_rows(headless_screen(), legend);
  }

  // The positions shown on the index rows (0 for an empty row).
  static std::vector<int> shown_positions() {
    std::vector<int> shown;
    std::vector<std::string> text = headless_text_rows();
    for (int row = 4; row < 4 + console_state.index_height; row++) {
      std::string number = text[row - 1].substr(3, 4);
      shown.push_back(number.find_first_not_of(' ') == std::string::npos ? 0 : std::stoi(number));
    }
    return shown;
  }

  // The row whose first cell is in the message colour (the highlight bar).
  static int highlighted_row() {
    std::vector<std::string> attrs = attributes();
    for (std::size_t i = 0; i < attrs.size() - 2; i++) {
      if (attrs[i][0] == 'm') return static_cast<int>(i) + 1;
    }
    return 0;
  }
};
