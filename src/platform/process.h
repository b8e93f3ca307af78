// Child processes of the host: a program started directly (no shell between),
// its standard streams taken from files where asked, waited for to its end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace morva {

// A standard stream of the child read from or written to a file; an empty
// path leaves the stream as the program has it.
struct ChildFile {
  std::string path;
  bool append = false;  // output streams: add to the end instead of replacing
};

struct ChildFiles {
  ChildFile in, out, err;
};

// run_child results below 0 (error holds the errno value)
constexpr int CHILD_FILE_FAILED = -1;   // a redirection file could not be opened
constexpr int CHILD_START_FAILED = -2;  // the program could not be started

// Runs the program at path with argv (argv[0] included) and waits for it.
// Returns its exit code (0-255), 128 + the signal that killed it, or one of
// the codes above. While the child runs, the keyboard's interrupt and quit
// signals are the child's alone.
int run_child(const std::string& path, const std::vector<std::string>& argv,
              const ChildFiles& files, int& error);

// Fills buf with up to size bytes of a child's standard input; 0 at its end,
// -1 when the input cannot be read.
using ChildInput = std::function<long(char* buf, std::size_t size)>;

// run_child with standard input all of input, taken in before the child
// starts (into a file without a name, so that the child never sees a message
// cut short, even when this program is killed while it runs), and standard
// error gathered into errors (its first 64 KiB); files.in and files.err are
// not used. CHILD_FILE_FAILED (nothing run) when the input could not be read
// or kept.
int run_child_fed(const std::string& path, const std::vector<std::string>& argv,
                  const ChildFiles& files, const ChildInput& input, std::string& errors,
                  int& error);
// Closes fd in a child process that ends when the close is done, so that
// the caller does not wait for what the close costs (the blocks of a large
// removed file given back). The child takes no signals and holds no other
// descriptor of the program; the caller's fd is closed on return. Where no
// child can be made, fd is closed here.
void close_in_child(int fd);
// As close_in_child, but the child holds fd (and a kernel lock that its open
// file description holds) until release_held is given the returned handle,
// or this program ends however it ends. -1 where no child can be made; fd
// is then left to the caller, else it is closed on return.
int hold_in_child(int fd);
void release_held(int handle);

// A regular file that this user may execute.
bool is_executable_file(const std::string& path);

}  // namespace morva
