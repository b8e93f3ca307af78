// Inside the configuration: the file and its lines, shared by the start-up step.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace morva {

// The files the configuration is looked for in, in order: morva.rc and
// tavik.rc in the directory of MORVA, TAVIK or HOME (else "."), then
// morva/morva.rc in XDG_CONFIG_HOME (else ~/.config).
std::vector<std::string> config_places();
// Reads the first of the places that is there (settings.config_file, its
// directory settings.config_dir); ends the program, naming every place, when
// none is.
void read_config_file();
// Numbers outside the range of their keyword take its replacement.
void put_numbers_in_range();
// The keyword of a text setting.
const char* keyword_of(SettingText Settings::*setting);
// Adds a problem of the configuration file: at its line (0: of the whole
// file), as "FILE:LINE: text".
void add_problem(int line, const std::string& text);
// A command setting's value as a template: the first "%s" becomes "$", and a
// value with neither has " $" appended; an empty value stays empty.
std::string command_template(std::string value);
// The port a print setting selects: 0 for PRN, 0 to 3 for LPT1 to LPT4,
// else PRINT_PORT_NONE.
int print_port_of(const std::string& print);
// Removes one trailing '/' or '\'.
void strip_trailing_separator(std::string& path);
// Shows a text in the error colour on a line of its own.
void show_error_line(const char* text);

}  // namespace morva
