// The real program in a real terminal: a tmux server of its own (a unique
// socket), one session of a given size running one command, keys sent to it
// and the screen read back, with bounded waits.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class TmuxSession {
 public:
  TmuxSession() {
    static int counter = 0;
    socket_ = "morva-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  ~TmuxSession() { run("kill-server"); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts the shell command in a detached session of columns x rows.
  bool start(const std::string& command, int columns, int rows) {
    return run("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
               " " + quoted(command)) == 0;
  }

  // Keys by tmux's send-keys names ("Down", "NPage", "Enter"), or literal text.
  void keys(const std::string& names) { run("send-keys " + names); }
  void text(const std::string& literal) { run("send-keys -l " + quoted(literal)); }

  // The screen's rows, trailing blanks removed; with escapes, the attribute
  // changes as escape sequences too.
  std::vector<std::string> screen(bool escapes = false) {
    std::string out;
    run_capture(std::string("capture-pane -p") + (escapes ? " -e" : ""), out);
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
                int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (alive() && test(screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool wait_until_ended(int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!alive()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool alive() { return run("has-session") == 0; }

 private:
  static std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  int run(const std::string& args) {
    std::string out;
    return run_capture(args, out);
  }
  int run_capture(const std::string& args, std::string& out) {
    std::string cmd = "tmux -L " + socket_ + " " + args + " 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    return ::pclose(pipe);
  }

  std::string socket_;
};
