// Test helper: what the boxes showed. Outside interactive mode a box stays on
// the screen for a pause; the pause hook here takes a picture of every box on
// the screen at that moment, while the fake clock makes the pause cost nothing.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "platform/system.h"

using namespace morva;

struct SeenBox {
  std::string title;
  std::vector<std::string> lines;  // the text rows inside the frame, trimmed
};

inline std::vector<SeenBox>& seen_boxes() {
  static std::vector<SeenBox> boxes;
  return boxes;
}

// Pauses taken while no box was on the screen (waits for a lock, say).
inline std::vector<int>& seen_waits() {
  static std::vector<int> waits;
  return waits;
}

namespace box_capture_detail {

constexpr unsigned char kVertical = 0xB3;
constexpr unsigned char kTopLeft = 0xDA;

inline std::string row_text(int row) {
  std::string text;
  for (int c = 1; c <= con_columns(); ++c) text += cell_byte(con_cell(c, row));
  return text;
}

inline std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The first box on the screen: its title and the rows between its borders.
inline bool picture(SeenBox& box) {
  for (int row = 1; row <= con_rows(); ++row) {
    std::string top = row_text(row);
    std::size_t left = top.find(static_cast<char>(kTopLeft));
    if (left == std::string::npos) continue;
    std::size_t open = top.find("[ ", left);
    std::size_t close = top.find(" ]", open);
    if (open != std::string::npos && close != std::string::npos)
      box.title = top.substr(open + 2, close - open - 2);
    for (int r = row + 1; r <= con_rows(); ++r) {
      std::string text = row_text(r);
      if (text.size() <= left || static_cast<unsigned char>(text[left]) != kVertical) break;
      std::size_t right = text.find(static_cast<char>(kVertical), left + 1);
      if (right == std::string::npos) break;
      box.lines.push_back(trimmed(text.substr(left + 1, right - left - 1)));
    }
    while (!box.lines.empty() && box.lines.back().empty()) box.lines.pop_back();
    return true;
  }
  return false;
}

inline void (*&fake_pause())(int) {
  static void (*pause)(int) = nullptr;
  return pause;
}

inline void pause_and_look(int ms) {
  SeenBox box;
  if (picture(box))
    seen_boxes().push_back(box);
  else
    seen_waits().push_back(ms);
  fake_pause()(ms);
}

}  // namespace box_capture_detail

// Fake clock, a blank 80x25 headless screen with its scripted keyboard, and a
// picture at every pause. stop_box_capture undoes it.
inline void start_box_capture() {
  use_fake_clock(0, 1700000000);
  headless_start(80, 25);
  seen_boxes().clear();
  seen_waits().clear();
  box_capture_detail::fake_pause() = platform_hooks().pause;
  platform_hooks().pause = box_capture_detail::pause_and_look;
}

inline void stop_box_capture() {
  headless_stop();
  reset_platform_hooks();
}
