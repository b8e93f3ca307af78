// A small program for the editor's end-to-end tests: it takes the terminal
// and runs the built-in editor on one file, as the sending flow will.
//   editor_driver FILE [TITLE]
#include <cstdio>

#include "editor/editor.h"
#include "platform/terminal.h"
#include "take_terminal.h"

using namespace morva;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: editor_driver FILE [TITLE]\n");
    return 2;
  }
  if (!take_terminal()) return 1;
  edit_file(argv[1], argc > 2 ? argv[2] : argv[1]);
  terminal_close();
  return 0;
}
