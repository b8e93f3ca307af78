// Command lines from templates: where each value goes, the length limit, and
// that no value, whatever it holds, leaves the word it was put in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/services.h"

namespace morva {
namespace {

struct ExpandCase {
  const char* tmpl;
  const char* recipient;
  const char* subject;
  const char* path;
  const char* line;
};

TEST(ExpandCommandTemplate, ValuesGoToTheirFirstPlaceholderQuoted) {
  const ExpandCase cases[] = {
      {"view $", "", "", "/tmp/MORVAAA.AAA", "view '/tmp/MORVAAA.AAA'"},
      {"rmail -s & % <$", "ann@x.org", "Hi there", "/u/uucpmail.txt",
       "rmail -s 'Hi there' 'ann@x.org' <'/u/uucpmail.txt'"},
      // Only the first of each; the others stay as they are.
      {"x $ $ % % & &", "r", "s", "p", "x 'p' $ 'r' % 's' &"},
      // A missing placeholder leaves its value out; an empty value inserts nothing.
      {"edit", "r", "s", "p", "edit"},
      {"vi $ % &", "", "", "f", "vi 'f'  "},
      // Placeholders inside inserted values are not filled.
      {"m % &", "a&b@x.org", "50% off", "", "m 'a&b@x.org' '50% off'"},
      {"v $ %", "bob", "", "/tmp/50%.txt", "v '/tmp/50%.txt' 'bob'"},
      // Inside the template's own quotes the value takes those quotes' form.
      {"sh -c 'view $'", "", "", "it's", "sh -c 'view it'\\''s'"},
      {"m -s \"[&]\" %", "r", "say \"$HOME\" \\ `x`", "",
       "m -s \"[say \\\"\\$HOME\\\" \\\\ \\`x\\`]\" 'r'"},
      // A backslash before a placeholder goes with it.
      {"v \\$", "", "", "f", "v 'f'"},
      {"v \"\\%\"", "a\"b", "", "", "v \"a\\\"b\""},
      // A path that could pass for an option.
      {"view $", "", "", "-rf", "view './-rf'"},
  };
  for (const ExpandCase& c : cases) {
    std::string line;
    EXPECT_EQ(expand_command_template(line, c.tmpl, c.recipient, c.subject, c.path), TEMPLATE_OK)
        << c.tmpl;
    EXPECT_EQ(line, c.line) << c.tmpl;
  }
}

TEST(ExpandCommandTemplate, RefusesALineTooLongAndARecipientThatLooksLikeAnOption) {
  std::string line = "left over";
  std::string path(COMMAND_LINE_MAX - 6, 'p');  // "view '" + path + "'": one too many
  EXPECT_EQ(expand_command_template(line, "view $", "", "", path), TEMPLATE_TOO_LONG);
  EXPECT_EQ(line, "");
  path.pop_back();
  EXPECT_EQ(expand_command_template(line, "view $", "", "", path), TEMPLATE_OK);
  EXPECT_EQ(line.size(), COMMAND_LINE_MAX);

  EXPECT_EQ(expand_command_template(line, "rmail % <$", "-oi@x.org", "", "f"),
            TEMPLATE_OPTION_RECIPIENT);
  EXPECT_EQ(line, "");
  // A dash elsewhere is no matter, nor a recipient the template does not use.
  EXPECT_EQ(expand_command_template(line, "rmail % <$", "a-b@x.org", "", "f"), TEMPLATE_OK);
  EXPECT_EQ(expand_command_template(line, "view $", "-oi@x.org", "", "f"), TEMPLATE_OK);
}

// Whatever a value holds, the command line splits into the template's words
// with the value inside its own word, and no redirection appears.
TEST(ExpandCommandTemplate, NoValueEscapesItsWord) {
  const char* hostile[] = {
      "a b",        "'",         "\"",      "\\",       "x' >/tmp/owned '",
      "\" >x \"",   "$(id)`id`", "a;b|c&d", "<in >out", "back\\",
      "line\nnext", "'\\''",     "\\\"",    "%&$",      "-",
  };
  struct Context {
    const char* tmpl;
    std::vector<std::string> words;  // "@" stands for the value
  } contexts[] = {
      {"prog &", {"prog", "@"}},           {"prog x&y", {"prog", "x@y"}},
      {"prog '[&]'", {"prog", "[@]"}},     {"prog \"[&]\"", {"prog", "[@]"}},
      {"prog \\&", {"prog", "@"}},         {"prog \"\\&\"", {"prog", "@"}},
      {"prog 'a'\"b\"&", {"prog", "ab@"}},
  };
  for (const Context& ctx : contexts) {
    for (const char* value : hostile) {
      std::string line;
      ASSERT_EQ(expand_command_template(line, ctx.tmpl, "", value, ""), TEMPLATE_OK);
      CommandWords split;
      ASSERT_EQ(split_command_line(line.c_str(), split), 0) << line;
      std::vector<std::string> expected;
      for (std::string w : ctx.words) {
        std::size_t at = w.find('@');
        if (at != std::string::npos) w.replace(at, 1, value);
        expected.push_back(w);
      }
      EXPECT_EQ(split.words, expected) << ctx.tmpl << " with " << value << ": " << line;
      EXPECT_EQ(split.in + split.out + split.err, "") << line;
    }
  }
}

// A quoted word is one word and nothing else, whatever it holds; an empty
// value is an empty word.
TEST(QuotedWord, StaysOneWord) {
  for (const char* value : {"plain", "a b", "it's", "<in", ">out", "$HOME", "\\", "", "-x"}) {
    std::string line = "prog " + quoted_word(value) + " end";
    CommandWords split;
    ASSERT_EQ(split_command_line(line.c_str(), split), 0) << line;
    EXPECT_EQ(split.words, (std::vector<std::string>{"prog", value, "end"})) << line;
    EXPECT_EQ(split.in + split.out + split.err, "") << line;
  }
}

}  // namespace
}  // namespace morva
