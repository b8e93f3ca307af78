// Test helper: what a shell command printed, and how it ended.
#pragma once

#include <stdio.h>

#include <string>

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
