// What the editor tests share: an 80x25 headless screen, fresh settings and
// editor state, a scratch directory for the edited files, and the lines of the
// text store or of a saved file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "config/config.h"
#include "console/console.h"
#include "editor/text_store.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/system.h"

namespace editor_test {

using namespace morva;

// The lines of a file written in text mode (CR LF line ends).
inline std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings();
    reset_console_state();
    reset_editor_state();
    use_fake_clock(0, 0);
    headless_start(80, 25);
    set_default_colours(1);
    screen_init();
    install_console_hooks();
    console_state.interactive = true;
  }
  void TearDown() override {
    reset_editor_state();
    reset_file_faults();
    reset_settings();
    reset_console_state();
    headless_stop();
    reset_platform_hooks();
  }

  std::string file(const std::string& name) const { return (dir_.path() / name).string(); }

  // Builds the text store directly: the lines, the cursor on line 1, column 1.
  static void make_text(const std::vector<std::string>& lines) {
    reset_editor_state();
    new_text();
    set_text(editor.first_line, lines[0].data(), static_cast<int>(lines[0].size()));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      line_insert_after(lines[i].data(), static_cast<int>(lines[i].size()),
                        editor.first_line->prev);
      ++editor.line_count;
    }
  }

  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const EditLine* l = editor.first_line; l; l = next_line(l))
      out.emplace_back(l->text, static_cast<std::size_t>(l->len));
    return out;
  }

  ScratchDir dir_{"editor"};
};

}  // namespace editor_test
