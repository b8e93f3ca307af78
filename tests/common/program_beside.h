// A program run beside a test (a delivery agent, a holder of locks) until it
// is told to stop by its stop file, at the latest when the test ends,
// however it ends.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/scratch_dir.h"

class ProgramBeside {
 public:
  ProgramBeside(const std::string& command, const std::filesystem::path& stop) : stop_(stop) {
    std::filesystem::remove(stop);
    pipe_ = ::popen((command + " 2>&1").c_str(), "r");
  }
  ~ProgramBeside() { stop(); }
  ProgramBeside(const ProgramBeside&) = delete;
  ProgramBeside& operator=(const ProgramBeside&) = delete;

  bool running() const { return pipe_ != nullptr; }
  // Stops it and returns its exit status; its output goes to output().
  int stop() {
    if (!pipe_) return status_;
    put_file(stop_, "");
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe_)) output_.append(chunk, n);
    status_ = ::pclose(pipe_);
    pipe_ = nullptr;
    return status_;
  }
  const std::string& output() const { return output_; }

 private:
  std::filesystem::path stop_;
  FILE* pipe_ = nullptr;
  int status_ = -1;
  std::string output_;
};
