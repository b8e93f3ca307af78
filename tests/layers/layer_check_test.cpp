// The layer check of the test command, run on small source trees.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/command_output.h"
#include "common/scratch_dir.h"

namespace {

// One source tree and the verdict expected on it. The complaint is looked for in passing cases
// too, where it holds the success line "layer order kept".
struct TreeCase {
  const char* what;
  std::map<std::string, std::string> files;  // path under src/ -> contents
  bool passes;
  const char* complaint;  // a line the check prints when it fails
};

// Failing cases expect the whole message, so the line number counts too: in bounded.cpp the upward
// include follows `<cstdio>`, hence ":2:".
const TreeCase kCases[] = {
    {"includes downward, within the folder and from the entry point",
     {{"support/support.h", "#pragma once\n"},
      {"support/scan.cpp", "#include <cstring>\n#include \"support.h\"\n"},
      {"platform/files.h", "#include \"support/support.h\"\n"},
      {"mailbox/reader.cpp", "#include \"support/support.h\"\n#include \"mailbox/mailbox.h\"\n"},
      {"core/core.h", "#include \"mailbox/mailbox.h\"\n#include \"ops/ops.h\"\n"},
      {"main.cpp", "#include \"core/core.h\"\n"}},
     true,
     "layer order kept"},
    {"an include that runs upward",
     {{"console/console.h", "#pragma once\n"},
      {"support/bounded.cpp", "#include <cstdio>\n#include \"console/console.h\"\n"}},
     false,
     "src/support/bounded.cpp:2: support/ may not include console/ (\"console/console.h\")"},
    {"a folder including one of its own level",
     {{"ops/ops.h", "#pragma once\n"}, {"send/reply.cpp", "#include \"ops/ops.h\"\n"}},
     false,
     "src/send/reply.cpp:1: send/ may not include ops/ (\"ops/ops.h\")"},
    {"a folder the order does not name",
     {{"gui/window.cpp", "#include \"platform/files.h\"\n"}},
     false,
     "src/gui/: not in the layer order"},
    {"an include of a folder the order does not name",
     {{"core/loop.cpp", "#include \"gui/window.h\"\n"}},
     false,
     "src/core/loop.cpp:1: includes \"gui/window.h\", which is not in the layer order"},
};

TEST(LayerCheck, PassesOnlyWhenEveryIncludeRunsDownward) {
  for (const TreeCase& c : kCases) {
    // A new directory for each case keeps one tree's files out of the next check.
    ScratchDir dir("layers");
    std::filesystem::path src = dir.path() / "src";
    for (const auto& [name, contents] : c.files) {
      // A nested name such as "support/bounded.cpp" needs src/support before the file can be
      // written; for "main.cpp" the parent is src itself.
      std::filesystem::create_directories((src / name).parent_path());
      put_file(src / name, contents);
    }
    std::string out;
    // The 2>&1 puts both output streams into out, so the complaint is found whichever one carries
    // it.
    int status = command_output(
        std::string(MORVA_SOURCE_DIR) + "/scripts/check-layers.sh " + src.string() + " 2>&1", out);
    // WEXITSTATUS has a meaning only after a normal exit, so a script killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status) == 0, c.passes) << c.what << "\n" << out;
    EXPECT_NE(out.find(c.complaint), std::string::npos) << c.what << "\n" << out;
  }
}

TEST(LayerCheck, TheProgramsOwnSourcesKeepTheOrder) {
  std::string out;
  // Run without a directory argument, unlike the cases above; the output is shown if the check
  // fails.
  int status = command_output(std::string(MORVA_SOURCE_DIR) + "/scripts/check-layers.sh 2>&1", out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}

}  // namespace
