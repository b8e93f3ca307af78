// Test helpers: a fresh directory for one test, removed with all it holds when
// the test is done, and whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline void append_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

// /tmp/<prefix>-XXXXXX, made exclusively. Whatever the test did to the current
// directory, it is the one from before again when the scratch directory goes,
// so that no later test runs in a removed directory.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) : old_cwd_(std::filesystem::current_path()) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      throw std::filesystem::filesystem_error("cannot make a scratch directory", tmpl,
                                              std::error_code(errno, std::generic_category()));
    }
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::current_path(old_cwd_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Makes it the current directory, for code that works on relative names.
  void enter() const { std::filesystem::current_path(path_); }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path old_cwd_;
  std::filesystem::path path_;
};

// HOME pointed at a directory for the helper's life, so that what a test
// makes the program keep there (dead.letter) never reaches the user's own.
class HomeAt {
 public:
  explicit HomeAt(const std::filesystem::path& dir) {
    const char* old = std::getenv("HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~HomeAt() {
    if (had_)
      ::setenv("HOME", old_.c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  HomeAt(const HomeAt&) = delete;
  HomeAt& operator=(const HomeAt&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};
