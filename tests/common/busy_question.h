// The question the program asks when another program holds the locks of a
// file it needs, answered with Retry as a user would: another program may
// hold its locks past the program's own wait, all the more on a loaded disk.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/tmux_session.h"

constexpr char kBusyQuestion[] = "busy (locked). (A)bort or (R)etry?";

// Waits until done holds for the screen, answering each busy question once;
// false when the program ended first or the wait ran out. answers, when
// given, counts the questions answered.
inline bool wait_retrying(TmuxSession& tmux,
                          const std::function<bool(const std::vector<std::string>&)>& done,
                          int* answers = nullptr) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(TmuxSession::kPatienceMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Whether it had ended is known before the look at done, which may
    // itself be that it has ended.
    bool ended = !tmux.alive();
    std::vector<std::string> s = tmux.screen();
    if (!ended && TmuxSession::shows(s, kBusyQuestion)) {
      if (!tmux.answer("r", kBusyQuestion)) return false;
      if (answers) ++*answers;
    } else if (done(s)) {
      return true;
    } else if (ended) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
