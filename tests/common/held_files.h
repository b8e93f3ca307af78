// Test helpers: whether a removed file is still held open by some process
// of this user (its descriptors then name it "PATH (deleted)").
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

inline bool removed_file_held(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::string held = fs::absolute(file).string() + " (deleted)";
  std::error_code ec;
  for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
    std::error_code fd_ec;
    for (const fs::directory_entry& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec).string() == held) return true;
    }
  }
  return false;
}

// Waits until no process holds the removed file; false when one still does
// after a minute (a bound for a failure, far beyond any wait that passes).
inline bool removed_file_released(const std::filesystem::path& file) {
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (removed_file_held(file)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
