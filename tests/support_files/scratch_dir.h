// Test helpers: a fresh directory that is the current one while a test runs,
// and whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Gives "" for a file that cannot be opened, so a missing file looks like an empty one.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void put_file(const std::filesystem::path& p, const std::string& text) {
  // The unnamed stream is closed at the end of this statement, so the file is complete on return.
  std::ofstream(p, std::ios::binary) << text;
}

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) : old_cwd_(std::filesystem::current_path()) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp writes over the X's, so it needs a buffer it may change.
    path_ = mkdtemp(tmpl.data());
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(path_);
  }
  // A copy would remove the same directory twice.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path old_cwd_;
  std::filesystem::path path_;
};
