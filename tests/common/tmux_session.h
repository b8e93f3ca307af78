// The real program in a real terminal: a tmux server of its own (a unique
// socket, no configuration file), one session of a given size running one
// command, keys sent to it and the screen read back, with bounded waits.
// The bounds are only there to end a test that went wrong: a loaded machine
// may take many seconds for what takes a moment on a quiet one.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/command_output.h"

class TmuxSession {
 public:
  static constexpr int kPatienceMs = 60000;  // how long a wait for a state lasts

  TmuxSession() {
    static int counter = 0;
    socket_ = "morva-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  ~TmuxSession() { run("kill-server"); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool installed() {
    std::string path;
    command_output("command -v tmux", path);
    return !path.empty();
  }

  // Starts the shell command in a detached session of columns x rows; the
  // environment's "NAME=value" words are set for the command only (env, so
  // that TERM can be one the session would otherwise set itself). The
  // command runs in a UTF-8 locale unless the environment names another.
  bool start(const std::string& command, int columns, int rows,
             const std::vector<std::string>& environment = {}) {
    std::string line = "env LANG=C.UTF-8";
    for (const std::string& word : environment) line += " " + shell_quoted(word);
    line += " /bin/sh -c " + shell_quoted(command);
    return run("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
               " " + shell_quoted(line)) == 0;
  }

  // The terminal takes a new size, as when its window is resized.
  void resize(int columns, int rows) {
    run("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }

  // Keys by tmux's send-keys names ("Down", "NPage", "Enter"), or literal text.
  void keys(const std::string& names) { run("send-keys " + names); }
  void text(const std::string& literal) { run("send-keys -l " + shell_quoted(literal)); }

  // The screen as tmux prints it, a line feed after each row; with escapes,
  // the attribute changes as escape sequences too.
  std::string screen_text(bool escapes = false) {
    std::string out;
    run_capture(std::string("capture-pane -p") + (escapes ? " -e" : ""), out);
    return out;
  }

  // The screen's rows, trailing blanks removed.
  std::vector<std::string> screen(bool escapes = false) {
    std::string out = screen_text(escapes);
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string row = out.substr(start, end - start);
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
      start = end + 1;
    }
    return rows;
  }

  // Polls the screen until the test holds, for at most timeout_ms.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& test,
                int timeout_ms = kPatienceMs) {
    return poll([&] { return alive() && test(screen()); }, timeout_ms);
  }

  // Waits until a row of the screen holds the text.
  bool wait_to_show(const std::string& text, int timeout_ms = kPatienceMs) {
    return wait_for([&](const std::vector<std::string>& rows) { return shows(rows, text); },
                    timeout_ms);
  }

  bool wait_until_ended(int timeout_ms = kPatienceMs) {
    return poll([&] { return !alive(); }, timeout_ms);
  }

  // Answers the question on the screen with the keys and waits until it has
  // gone (or the program has ended), so that a look at a screen not yet
  // drawn again never answers it twice.
  bool answer(const std::string& keys_names, const std::string& question) {
    keys(keys_names);
    return poll([&] { return !alive() || !shows(screen(), question); }, kPatienceMs);
  }

  bool alive() { return run("has-session") == 0; }

  static bool shows(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& row : rows) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static bool poll(const std::function<bool()>& done, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int run(const std::string& args) {
    std::string out;
    return run_capture(args, out);
  }
  int run_capture(const std::string& args, std::string& out) {
    return command_output("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null", out);
  }

  std::string socket_;
};
