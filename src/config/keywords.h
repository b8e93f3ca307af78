// Inside the configuration: the keyword table, which the line parser, the
// ranges and the diagnostics all read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "config/config.h"
#include "console/console.h"

namespace morva {

enum class Kind {
  Path,
  Command,
  CommandMayBeEmpty,
  Text,
  TextFirstOnly,
  Printer,
  FiveChars,
  TwelveChars,
  Flag,
  InvertedFlag,
  Number,
  Character,
  Weed,
  Transport,
  Colours,
  ColourScheme,
  SortKey,
  CursorShapes,
  Age,
  Indicators,
};

struct OptHdr {
  int n;
};

// Where a row's value goes. The fixed kinds (five and twelve characters,
// transport, colours, sort key, cursor shapes, age, indicators) know their
// variable and leave this empty.
using Target =
    std::variant<std::monostate, SettingText Settings::*, int Settings::*, char Settings::*,
                 WeedList Settings::*, OptHdr, std::uint16_t ConsoleState::*, bool ConsoleState::*>;

// The numbers a setting takes. With a replacement, start-up puts it in the
// place of a number outside them; without one the number is kept.
struct Range {
  int lowest;
  int highest;
  std::optional<int> replacement = std::nullopt;
};

struct Keyword {
  const char* name;
  Kind kind;
  Target target;
  std::optional<Range> range = std::nullopt;
  // The words the value is one of (any letter case), separated by '|';
  // null: any value of its kind.
  const char* choices = nullptr;
};

// Every keyword, in the order the lines are matched against them.
std::span<const Keyword> keyword_table();

// Lists a stored value that is not of the form or in the range of its
// keyword (it keeps working as it was read).
void check_value(const Keyword& k, const std::string& value, int line);
// Lists an entry that cannot be used, saying what its keyword takes where
// the table knows it.
void list_invalid(const Keyword& k, const std::string& value, int line);

}  // namespace morva
