// The host's viewers for media types: mailcap files (RFC 1524), the user's
// ~/.mailcap first, then the system's /etc/mailcap.
#include <fstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

// The fields of an entry: ';' separates them, a backslash escapes the next
// character (an escaped ';' stays in its field).
std::vector<std::string> entry_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      char next = line[++i];
      if (next != ';') fields.back() += '\\';
      fields.back() += next;
    } else if (c == ';') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  for (std::string& f : fields) {
    f.erase(0, f.find_first_not_of(" \t"));
    f.erase(f.find_last_not_of(" \t\r\n") + 1);
  }
  return fields;
}

// Whether an entry's type field stands for the media type: the same type, or
// "major/*" or "major" for every subtype.
bool type_matches(const std::string& field, const std::string& type) {
  std::string wanted;
  for (char c : field) wanted += ascii_lower(c);
  if (wanted == type) return true;
  std::string major = type.substr(0, type.find('/'));
  return wanted == major || wanted == major + "/*";
}

// The entries of one file, in order, with their continued lines joined.
std::vector<std::string> file_entries(const std::string& path) {
  std::vector<std::string> entries;
  std::ifstream in(path);
  std::string line, entry;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (entry.empty() && (line.empty() || line[0] == '#')) continue;
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      entry += line;
      continue;
    }
    entry += line;
    entries.push_back(entry);
    entry.clear();
  }
  if (!entry.empty()) entries.push_back(entry);
  return entries;
}

// The end a nametemplate gives a file's name (".html"), when it is one the
// shell and every program take as it stands; else none.
std::string safe_suffix(const std::string& text) {
  for (char c : text)
    if (!ascii_is_alnum(c) && c != '.' && c != '-' && c != '_') return "";
  return text.size() <= 16 ? text : "";
}

MailcapEntry parse_entry(const std::vector<std::string>& fields) {
  MailcapEntry e;
  e.command = fields[1];
  for (std::size_t i = 2; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    if (equals_nocase(f, "needsterminal")) e.needsterminal = true;
    if (equals_nocase(f, "copiousoutput")) e.copiousoutput = true;
    if (starts_nocase(f, "test=")) e.test = f.substr(5);
    if (starts_nocase(f, "nametemplate=%s")) e.suffix = safe_suffix(f.substr(15));
  }
  return e;
}

// A command line for run_command that has the shell run a mailcap command,
// as the files are written for.
std::string through_shell(const std::string& command) {
  return "/bin/sh -c " + quoted_word(command);
}

bool test_passes(const std::string& test, const std::string& path, const std::string& type) {
  if (test.empty()) return true;
  std::string line =
      through_shell(mailcap_command(test, path, type)) + " </dev/null >/dev/null >&/dev/null";
  return run_command(line.c_str()) == 0;
}

}  // namespace

std::string media_type(std::string_view value) {
  std::string type;
  for (char c : value) {
    char l = ascii_lower(c);
    if (!ascii_is_alnum(l) && std::string_view("/.+-_").find(l) == std::string_view::npos) break;
    type += l;
  }
  return type;
}

std::vector<std::string> mailcap_files() {
  std::vector<std::string> files;
  if (const char* home = env_get("HOME"); home != nullptr && *home != '\0')
    files.push_back(std::string(home) + "/.mailcap");
  files.push_back("/etc/mailcap");
  return files;
}

bool find_mailcap_entry(const std::string& type, bool copious_only, const std::string& path,
                        MailcapEntry& found) {
  for (const std::string& file : mailcap_files()) {
    for (const std::string& entry : file_entries(file)) {
      std::vector<std::string> fields = entry_fields(entry);
      if (fields.size() < 2 || fields[1].empty() || !type_matches(fields[0], type)) continue;
      MailcapEntry e = parse_entry(fields);
      if (copious_only && !e.copiousoutput) continue;
      if (!test_passes(e.test, path, type)) continue;
      found = e;
      return true;
    }
  }
  return false;
}

std::string mailcap_command(const std::string& command, const std::string& path,
                            const std::string& type) {
  // Only names the program made go in: its own file and the type it
  // classified; a parameter of the message (%{...}) only as the character
  // set the program turned a text into.
  std::string out;
  char quote = 0;  // the shell's quoting at this place
  // Inside the entry's own quotes, they are closed around the quoted value.
  auto insert = [&out, &quote](const std::string& value) {
    std::string word = quoted_word(value);
    out += quote != 0 ? std::string(1, quote) + word + quote : word;
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == '%' && i + 1 < command.size()) {
      char what = command[++i];
      if (what == 's') {
        insert(path);
      } else if (what == 't') {
        insert(type);
      } else if (what == '{') {
        std::size_t close = command.find('}', i);
        std::string name = command.substr(i + 1, close == std::string::npos ? 0 : close - i - 1);
        insert(equals_nocase(name, "charset") && type.starts_with("text/") ? "UTF-8" : "");
        i = close == std::string::npos ? command.size() : close;
      } else if (what == '%') {
        out += '%';
      }
      continue;
    }
    if (c == '\\' && quote != '\'' && i + 1 < command.size()) {
      out += c;
      out += command[++i];
      continue;
    }
    if ((c == '\'' || c == '"') && (quote == 0 || quote == c)) quote = quote == 0 ? c : 0;
    out += c;
  }
  return out;
}

int run_mailcap(const MailcapEntry& entry, const std::string& path, const std::string& type,
                const std::string& output) {
  std::string command = mailcap_command(entry.command, path, type);
  std::string line = through_shell(command);
  // Without %s the data comes on standard input; a program whose output is
  // taken reads nothing from the terminal.
  bool named = entry.command.find("%s") != std::string::npos;
  if (!named) line += " <" + quoted_word(path);
  if (!output.empty()) {
    if (named && !entry.needsterminal) line += " </dev/null";
    line += " >" + quoted_word(output) + " >&/dev/null";
  }
  if (entry.needsterminal || output.empty()) return run_with_screen(line.c_str(), true);
  return run_command(line.c_str());
}

}  // namespace morva
