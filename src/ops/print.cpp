// Printing messages: they are copied into a print file in the queue
// directory, which goes to the host's spooler when there is one, or else is
// sent byte by byte to the printer device, with a retry-or-abort question
// while the printer reports a fault.
#include <cerrno>
#include <cstdio>
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "ops/ops.h"
#include "platform/files.h"
#include "platform/printer.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

constexpr int kNameTries = 1000;
constexpr unsigned char kFormFeed = 12;

// The spooler's command name, or empty when neither is on PATH.
std::string find_spooler() {
  std::string path;
  for (const char* name : {"lp", "lpr"}) {
    if (find_program(name, path) == 0) return name;
  }
  return "";
}

// "PRN" and six letters in the queue directory, created exclusively and
// readable by the user only. name holds the last name tried.
Stream* create_print_file(std::string& name) {
  std::string dir = settings.queuedir.value_or("");
  const char* mode = settings.dosify ? "wt+x" : "w+x";
  unsigned long start = static_cast<unsigned long>(time_now());
  for (int i = 0; i < kNameTries; ++i) {
    unsigned long n = start + static_cast<unsigned long>(i);
    char letters[7];
    for (int k = 5; k >= 0; --k) {
      letters[k] = static_cast<char>('A' + n % 26);
      n /= 26;
    }
    letters[6] = '\0';
    char path[256];
    bounded_join(path, sizeof path, "prnname", {dir.c_str(), "/PRN", letters});
    name = path;
    Stream* s = stream_open(path, mode);
    if (s != nullptr || errno != EEXIST) return s;
  }
  return nullptr;
}

// Copies the tagged messages in display order, untagging each: 0, or the
// first failing result of the copier (1 when the flush failed).
int spool_tagged(Stream* file) {
  int r = 0;
  for (MboxEntry* e = mailbox.head; e != nullptr && r == 0; e = e->next) {
    if (!(e->status & ST_TAGGED)) continue;
    untag_message(e);
    char notice[40];
    std::snprintf(notice, sizeof notice, "Queueing message %d", e->position);
    put_message_line(notice);
    r = message_to_file(e, file, settings.prnweedlevel, COPY_DECODE);
  }
  if (r == 0 && stream_flush(file) != 0) r = 1;
  return r;
}

// The first line of the spooler's complaint, without its line end.
std::string first_line(const std::string& text) {
  std::size_t start = text.find_first_not_of("\r\n");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

void hand_to_spooler(const std::string& spooler, const std::string& name) {
  std::string command;
  expand_command_template(command, spooler + " $", "", "", name);
  // Its words about the job would land on the screen; why it refused a job
  // ("No default destination") is the user's to see.
  command += " >/dev/null";
  std::string errors;
  int status = run_command_errors(command.c_str(), errors);
  if (status == 0 || status > 255) return;
  std::string reason = first_line(errors);
  error_box("Print error", {"The print spooler refused the file", name.c_str(),
                            reason.empty() ? nullptr : reason.c_str()});
}

const char* printer_fault(std::uint8_t status) {
  if (status == PRINTER_OFF) return "turned off";
  if (status & PRINTER_NO_PAPER) return "out of paper";
  if (status & PRINTER_IO_ERROR) return "offline";
  return nullptr;
}

// Sends one byte until the printer takes it; false when the user aborted.
bool print_byte(int port, unsigned char byte) {
  for (;;) {
    const char* fault = printer_fault(printer_device().send(port, byte));
    if (fault == nullptr) return true;
    std::string question =
        std::string(" Printer error: ") + fault + ", Esc to abort, any key to retry";
    KeyCode key;
    do {
      put_message_line(question.c_str());
    } while ((key = poll_key()) == 0 || key == KC_RESIZE);
    if (key == KC_ESC) {
      put_message_line("Aborted");
      return false;
    }
    put_message_line("Printing mail");
  }
}

// The print file from its start to the printer, a carriage return before
// every bare line feed, and a form feed at the end.
void print_directly(Stream* file) {
  int port = settings.print_port;
  if (port == PRINT_PORT_NONE) {
    std::string text = "Unknown printer " + settings.print.value_or("");
    error_box(nullptr, {text.c_str()});
  } else {
    put_message_line("Printing mail");
    stream_seek(file, 0);
    bool going = true;
    int c, previous = 0;
    while (going && (c = stream_getc(file)) != EOF) {
      if (c == '\n' && previous != '\r') going = print_byte(port, '\r');
      if (going) going = print_byte(port, static_cast<unsigned char>(c));
      previous = c;
    }
    if (going) print_byte(port, kFormFeed);
    printer_device().close();
  }
}

}  // namespace

void print_messages() {
  if (!make_queue_dir()) return;
  std::string spooler = find_spooler();
  std::string name;
  Stream* file = create_print_file(name);
  if (file == nullptr) {
    error_box("Error opening tempfile", {name.c_str(), "Couldn't create temp file"});
    forget_critical_error();
    return;
  }
  int r = spool_tagged(file);
  if (r != 0) {
    stream_close(file);
    file_remove(name.c_str());
    error_box("File error",
              {name.c_str(), r > 0 ? "Write error" : "Internal error", "Aborting print operation"});
    return;
  }
  // The file is flushed whole; lp and lpr keep a copy of what they accept, so
  // it goes either way.
  if (spooler.empty())
    print_directly(file);
  else
    hand_to_spooler(spooler, name);
  stream_close(file);
  file_remove(name.c_str());
}

}  // namespace morva
