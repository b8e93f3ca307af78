// Small helpers every benchmark program uses.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "platform/headless.h"

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a shell command of the benchmark's own set-up; the run is no good
// without it.
inline void run_or_die(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// A fresh scratch directory `name` beside the mailbox source, so that what the
// benchmark writes lands on the same file system, with a copy of the mailbox
// in it as "inbox"; the benchmark works in that directory from here on.
// Returns the copy's path.
inline std::filesystem::path scratch_copy(const std::filesystem::path& source,
                                          const std::string& name) {
  std::filesystem::path scratch = source.parent_path() / name;
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  std::filesystem::path copy = scratch / "inbox";
  std::filesystem::copy_file(source, copy);
  std::filesystem::current_path(scratch);
  return copy;
}

// The time a shell command takes, its writes on disk first; the run is no
// good when it fails.
inline double time_shell(const std::string& command) {
  sync();
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double t = seconds_since(start);
  if (status != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return t;
}

// The settings of a benchmark that reads a mailbox of the given form
// without locking it, on a headless 80x25 screen.
inline void start_unlocked_reader(bool uucp) {
  using namespace morva;
  reset_settings();
  settings.SOH_ham = "From ";
  settings.SOH_UUCP = "From ";
  settings.locking = 0;
  settings.transport = uucp ? TRANSPORT_UUCP : TRANSPORT_INTERNET;
  apply_transport();
  headless_start(80, 25);
}
