// Running external programs: the command line split by shell quoting, the
// redirections applied here, the program found along PATH and run directly,
// so that no text in a command line can start a second command.
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

ServicesState services_state;

void reset_services_state() { services_state = ServicesState{}; }

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One word at s (quotes removed, escapes taken) into word; s is left on the
// character that ended it. False when a quote is not closed.
bool take_word(const char*& s, std::string& word) {
  word.clear();
  while (*s != '\0' && !is_blank(*s) && *s != '<' && *s != '>') {
    char c = *s++;
    if (c == '\'') {
      const char* end = std::strchr(s, '\'');
      if (end == nullptr) return false;
      word.append(s, end);
      s = end + 1;
    } else if (c == '"') {
      for (; *s != '"'; ++s) {
        if (*s == '\0') return false;
        if (*s == '\\' && std::strchr("$`\"\\\n", s[1]) != nullptr && s[1] != '\0') ++s;
        word += *s;
      }
      ++s;
    } else if (c == '\\' && *s != '\0') {
      word += *s++;
    } else {
      word += c;
    }
  }
  return true;
}

// The redirection whose sign starts at s: which file it names and whether it
// appends. s is left after the sign.
std::string* redirection_target(const char*& s, CommandWords& out, bool*& append) {
  append = nullptr;
  if (*s++ == '<') return &out.in;
  if (*s == '>') {
    ++s;
    append = &out.out_append;
    return &out.out;
  }
  if (*s == '&') {
    ++s;
    if (*s == '>') {
      ++s;
      append = &out.err_append;
    }
    return &out.err;
  }
  return &out.out;
}

}  // namespace

int split_command_line(const char* cmdline, CommandWords& out) {
  out = CommandWords{};
  const char* s = cmdline;
  std::string word;
  for (;;) {
    while (is_blank(*s)) ++s;
    if (*s == '\0') return 0;
    if (*s == '<' || *s == '>') {
      bool* append = nullptr;
      std::string* target = redirection_target(s, out, append);
      while (is_blank(*s)) ++s;
      if (!take_word(s, word)) return RUN_BAD_QUOTING;
      if (word.empty() || !target->empty()) return RUN_BAD_REDIRECTION;
      *target = word;
      if (append) *append = true;
      continue;
    }
    if (!take_word(s, word)) return RUN_BAD_QUOTING;
    out.words.push_back(word);
  }
}

// The program a name stands for: as it is when it holds a '/', else the first
// along PATH. 0, or the status saying why there is none.
int find_program(const std::string& name, std::string& path) {
  if (name.find('/') != std::string::npos) {
    path = name;
    if (is_executable_file(path)) return 0;
    return file_exists(path.c_str()) ? RUN_NOT_EXECUTABLE : RUN_NOT_FOUND;
  }
  const char* search = env_get("PATH");
  std::string dirs = search ? search : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
    path = (dir.empty() ? "." : dir) + "/" + name;
    if (is_executable_file(path)) return 0;
    if (colon == std::string::npos) return RUN_NOT_FOUND;
    start = colon + 1;
  }
}

namespace {

// The command interpreter and its options, looked up once: COMSPEC, then
// SHELL, then /bin/sh, the first that names a program.
const std::vector<std::string>& interpreter() {
  ServicesState& st = services_state;
  if (st.interpreter_known) return st.interpreter;
  st.interpreter_known = true;
  for (const char* candidate : {env_get("COMSPEC"), env_get("SHELL"), "/bin/sh"}) {
    CommandWords parsed;
    if (candidate == nullptr || split_command_line(candidate, parsed) != 0 || parsed.words.empty())
      continue;
    std::string path;
    if (find_program(parsed.words[0], path) != 0) continue;
    parsed.words[0] = path;
    st.interpreter = parsed.words;
    break;
  }
  return st.interpreter;
}

int start_child(const CommandWords& parsed, bool empty_line) {
  std::vector<std::string> argv;
  std::string path;
  if (empty_line) {
    argv = interpreter();
    if (argv.empty()) return RUN_NO_INTERPRETER;
    path = argv[0];
  } else {
    if (parsed.words.empty() || parsed.words[0].empty()) return RUN_NO_PROGRAM;
    if (int status = find_program(parsed.words[0], path)) return status;
    argv = parsed.words;
  }
  ChildFiles files{
      {parsed.in, false}, {parsed.out, parsed.out_append}, {parsed.err, parsed.err_append}};
  int error = 0;
  int status = run_child(path, argv, files, error);
  if (status == CHILD_FILE_FAILED) return RUN_BAD_REDIRECTION;
  if (status == CHILD_START_FAILED) return RUN_START_FAILED;
  return status;
}

void report_not_run(const char* cmdline) {
  const char* cut = cmdline;
  while (*cut != '\0' && !is_blank(*cut)) ++cut;
  std::string text = "  \"" + std::string(cmdline, cut) + " " + (*cut ? cut + 1 : "") + "\"  ";
  char errbuf[128];
  bounded_copy(errbuf, sizeof errbuf, "errbuf", text.c_str());
  error_box("system() error", {"Unable to run command:", errbuf});
}

// Runs the command line; a standard error it leaves alone goes to err_file
// when one is given.
int run_line(const char* cmdline, const std::string& err_file) {
  CommandWords parsed;
  int status = split_command_line(cmdline, parsed);
  if (status == 0) {
    bool empty_line =
        parsed.words.empty() && parsed.in.empty() && parsed.out.empty() && parsed.err.empty();
    if (parsed.err.empty()) parsed.err = err_file;
    status = start_child(parsed, empty_line);
  }
  if (status > 255) report_not_run(cmdline);
  return status;
}

constexpr std::size_t kErrorsKept = 512;

}  // namespace

int run_command(const char* cmdline) { return run_line(cmdline, ""); }

int run_command_errors(const char* cmdline, std::string& errors) {
  errors.clear();
  std::string name;
  Stream* file = create_temp_in(settings.work_dir.c_str(), name, "w+b");
  if (file == nullptr) return run_command(cmdline);
  int status = run_line(cmdline, name);
  char text[kErrorsKept];
  stream_seek(file, 0);
  errors.assign(text, stream_read(file, text, sizeof text));
  stream_close(file);
  file_remove(name.c_str());
  return status;
}

int run_with_screen(const char* command, bool clear) {
  return run_with_screen(command, clear, [](const char* line) { return run_command(line); });
}

void shell_command() {
  char line[71] = "";
  input_box(5, 17, 70, console_state.attr_prompt, line, "Enter command or \x11\xC4\xD9 for sh", {});
  bool interpreter_wanted = line[0] == '\0' || line[0] == ' ';
  // An interactive interpreter needs no pause afterwards: the star says so.
  std::string command = interpreter_wanted ? "*" : line;
  run_with_screen(command.c_str(), true);
  if (command[0] != '*') press_to_continue(nullptr);
}

}  // namespace morva
