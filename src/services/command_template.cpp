// Command lines from templates. The values inserted come from settings, from
// file names and from messages; they are quoted for the command line splitter
// of run_command so that each stays inside the word it was put in.
#include <string>
#include <string_view>
#include <utility>

#include "services/services.h"

namespace morva {
namespace {

enum class Quoting { none, single, double_quote };

// Characters a backslash escapes inside double quotes.
bool escapable_in_double(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

void append_quoted(std::string& out, std::string_view value, Quoting quoting) {
  if (value.empty()) return;
  switch (quoting) {
    case Quoting::none:
      out += '\'';
      append_quoted(out, value, Quoting::single);
      out += '\'';
      break;
    case Quoting::single:
      for (char c : value) {
        if (c == '\'')
          out += "'\\''";  // close, an escaped quote, open again
        else
          out += c;
      }
      break;
    case Quoting::double_quote:
      for (char c : value) {
        if (escapable_in_double(c)) out += '\\';
        out += c;
      }
      break;
  }
}

struct Placeholder {
  std::size_t at;
  std::string_view value;
};

}  // namespace

std::string quoted_word(std::string_view value) {
  std::string out = "''";
  if (!value.empty()) {
    out.clear();
    append_quoted(out, value, Quoting::none);
  }
  return out;
}

int expand_command_template(std::string& out, std::string_view tmpl, std::string_view recipient,
                            std::string_view subject, std::string_view path) {
  out.clear();
  bool uses_recipient = tmpl.find('%') != std::string_view::npos;
  if (uses_recipient && !recipient.empty() && recipient.front() == '-')
    return TEMPLATE_OPTION_RECIPIENT;
  std::string safe_path(path);
  if (!path.empty() && path.front() == '-') safe_path = "./" + safe_path;

  const Placeholder places[] = {
      {tmpl.find('$'), safe_path}, {tmpl.find('%'), recipient}, {tmpl.find('&'), subject}};
  auto value_at = [&](std::size_t i) -> const Placeholder* {
    for (const Placeholder& p : places) {
      if (p.at == i) return &p;
    }
    return nullptr;
  };

  std::string line;
  Quoting quoting = Quoting::none;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    if (const Placeholder* p = value_at(i)) {
      append_quoted(line, p->value, quoting);
      continue;
    }
    // A backslash that escapes a placeholder goes with it: left before the
    // inserted text it would escape that text's first character.
    if (c == '\\' && quoting != Quoting::single && i + 1 < tmpl.size() && value_at(i + 1)) continue;
    line += c;
    if (quoting == Quoting::single) {
      if (c == '\'') quoting = Quoting::none;
    } else if (quoting == Quoting::double_quote) {
      if (c == '"') {
        quoting = Quoting::none;
      } else if (c == '\\' && i + 1 < tmpl.size() && escapable_in_double(tmpl[i + 1])) {
        line += tmpl[++i];
      }
    } else if (c == '\'') {
      quoting = Quoting::single;
    } else if (c == '"') {
      quoting = Quoting::double_quote;
    } else if (c == '\\' && i + 1 < tmpl.size()) {
      line += tmpl[++i];
    }
  }
  if (line.size() > COMMAND_LINE_MAX) return TEMPLATE_TOO_LONG;
  out = std::move(line);
  return TEMPLATE_OK;
}

}  // namespace morva
