// Inside the configuration: the file and its lines, shared by the start-up step.
#pragma once

#include <string>

namespace morva {

// The directory the configuration file is looked for in (MORVA, TAVIK, HOME,
// else "."), without a trailing separator.
std::string config_directory();
// Reads dir/morva.rc, else dir/tavik.rc; ends the program when neither opens.
void read_config_file(const std::string& dir);
// A command setting's value as a template: the first "%s" becomes "$", and a
// value with neither has " $" appended; an empty value stays empty.
std::string command_template(std::string value);
// Removes one trailing '/' or '\'.
void strip_trailing_separator(std::string& path);
// Shows a text in the error colour on a line of its own.
void show_error_line(const char* text);

}  // namespace morva
