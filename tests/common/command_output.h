// Test helper: what a shell command printed, and how it ended.
#pragma once

#include <stdio.h>

#include <set>
#include <string>

// The text as one word of a shell command line.
inline std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The lines of a text (a command's output, a log), each once.
inline std::set<std::string> line_set(const std::string& text) {
  std::set<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.insert(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Runs the command through the shell, appends what it printed to `out` and
// returns its wait status (-1 when it could not be started).
inline int command_output(const std::string& command, std::string& out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  return ::pclose(pipe);
}
