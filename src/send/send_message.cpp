// The sending flow: the recipient lists expanded through the aliases, the
// header file, the text entry, the header lines as the user left them, and the
// hand-over to the transport (queue jobs in Internet mode, one mailer run per
// recipient in UUCP mode), then the sent copy.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "address/address.h"
#include "config/config.h"
#include "console/console.h"
#include "dates/dates.h"
#include "mailbox/mailbox.h"
#include "platform/system.h"
#include "send/mime_encode.h"
#include "send/send.h"
#include "services/services.h"
#include "support/support.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

constexpr std::size_t RECIPREST_SIZE = 4097;
constexpr std::size_t EXPANDED_SIZE = 1025;
constexpr std::size_t LINE_SIZE = 1025;
constexpr std::size_t ADDRESS_SIZE = 1024;
// A header field as the header pass reads it, its folded lines joined.
constexpr std::size_t HEADER_FIELD_SIZE = 1 << 16;

// The recipient buffers of one send.
struct Recipients {
  char reciprest[RECIPREST_SIZE] = "";  // To, Cc and Bcc, one blank apart
  char to[EXPANDED_SIZE] = "";
  char cc[EXPANDED_SIZE] = "";
  char bcc[EXPANDED_SIZE] = "";
};

// A notice the user must see: a box at the screen, else on standard error.
void tell_user(const std::string& text) {
  if (console_state.interactive)
    error_box(nullptr, {text.c_str()});
  else
    report_early(text.c_str());
}

// Copies list into buf and expands its aliases; false when they do not fit
// (reported). A list longer than the buffer is refused whole, never cut: a
// part of it is never sent to.
bool expand_into(char* buf, const char* bufname, const char* list) {
  if (std::strlen(list) >= EXPANDED_SIZE) {
    tell_user("Recipient list too long, not sent.");
    return false;
  }
  bounded_copy(buf, EXPANDED_SIZE, bufname, list);
  return expand_aliases(buf, EXPANDED_SIZE) == 0;
}

void print_highlight(const std::string& text) {
  put_in_attr(console_state.attr_highlight, text.c_str());
}
void print_error(const std::string& text) { put_in_attr(console_state.attr_message, text.c_str()); }

bool is_empty_line(const char* line) {
  return line[0] == '\n' || (line[0] == '\r' && line[1] == '\n');
}

// ------------------------------------------------------------ header pass

enum class Pass { Done, WriteFailed, Refused };

// Writes one header field as the user left it: To, Cc and Bcc expanded (Bcc
// kept out of the message), the subject encoded when it goes beyond ASCII,
// empty fields dropped, the others as they stand.
Pass write_field(Stream* out, char* line, Recipients& r) {
  char* colon = std::strchr(line, ':');
  if (!colon) return stream_printf(out, "%s\n", line) == 0 ? Pass::Done : Pass::WriteFailed;
  const char* value = skip_set(colon + 1, " \t");
  if (*value == '\0') return Pass::Done;
  std::string field = colon + 1;
  int kind = header_kind(line);
  if (kind == HK_TO || kind == HK_CC || kind == HK_BCC) {
    char* list = kind == HK_TO ? r.to : kind == HK_CC ? r.cc : r.bcc;
    if (!expand_into(list, "expanded list", value)) return Pass::Refused;
    if (kind == HK_BCC) return Pass::Done;
    field = list;
  }
  if (kind == HK_SUBJECT) field = encoded_header_text(field);
  char name[256];
  copy_n(name, line, std::min<std::size_t>(static_cast<std::size_t>(colon - line) + 1, 255));
  return write_header_line(out, name, field) == 0 ? Pass::Done : Pass::WriteFailed;
}

// The body after the header: the line the reader already holds, then the
// rest in blocks, so that every byte (a NUL too) and every long line stays.
bool copy_body(Stream* in, Stream* out) {
  char line[LINE_SIZE];
  if (read_unfolded_line(line, sizeof line, in, false) == 1 && stream_puts(out, line) != 0)
    return false;
  char block[1 << 16];
  std::size_t n;
  while ((n = stream_read(in, block, sizeof block)) > 0) {
    if (stream_write(out, block, n) != 0) return false;
  }
  return true;
}

// The message file again from its backup, header field by header field, the
// body unchanged.
Pass header_pass(Stream* in, Stream* out, Recipients& r) {
  std::vector<char> buffer(HEADER_FIELD_SIZE);
  char* line = buffer.data();
  read_unfolded_line(nullptr, 0, nullptr, false);
  while (read_unfolded_line(line, buffer.size(), in, true) == 1) {
    if (is_empty_line(line)) {
      return stream_puts(out, line) == 0 && copy_body(in, out) ? Pass::Done : Pass::WriteFailed;
    }
    int length = static_cast<int>(std::strlen(line));
    // A field cut short could lose recipients: the message is not sent.
    if (line[length - 1] != '\n' && !stream_eof(in)) {
      tell_user("Header line too long, not sent.");
      return Pass::Refused;
    }
    cut_line_end(line, length);
    Pass p = write_field(out, line, r);
    if (p != Pass::Done) return p;
  }
  return Pass::Done;
}

// Writes the message file anew from its backup: the Date line first, then the
// header pass. 0, or 1 when the message is not to be sent (reported).
int rewrite_message_file(Recipients& r) {
  if (make_backup() != 0) return 1;
  std::string backup = backup_path();
  Stream* out = open_work_file(settings.mailtext_path.c_str(), "wtp", "mailtext file");
  if (!out) return 1;
  Stream* in = open_work_file(backup.c_str(), "rtp", "backup file");
  if (!in) {
    stream_close(out);
    return 1;
  }
  r = Recipients{};
  Pass pass = stream_printf(out, "Date: %s\n", rfc822_date(time_now())) == 0
                  ? header_pass(in, out, r)
                  : Pass::WriteFailed;
  stream_close(in);
  bool closed = stream_close(out) == 0;
  if (pass == Pass::Refused) return 1;
  if (pass == Pass::WriteFailed || !closed) {
    report_write_error(settings.mailtext_path.c_str(), "writing mailtext file");
    return 1;
  }
  return 0;
}

// ------------------------------------------------------------ transport

// One recipient through the UUCP mailer; false when it was not handed over.
bool send_by_uucp(const std::string& recipient, long number, const char* subject) {
  const char* path = settings.uucpmail_path.c_str();
  Stream* file = open_work_file(path, "w+p", "UUCP message file");
  if (!file) return false;
  if (write_uucp_message(file, number) != 0) {
    report_write_error(path, "writing UUCP message file");
    file_remove(path);
    return false;
  }
  change_dir(settings.start_dir.c_str());
  std::string command;
  const std::string mailer = settings.uucpcall.value_or("");
  // A command that cannot be built is reported like a mailer that could not
  // run: the session and its marks go on, the file stays for the user.
  bool built = expand_command_template(command, mailer, recipient, subject, path) == TEMPLATE_OK;
  if (!built || run_with_screen(command.c_str(), false) != 0) {
    print_error("Error spawning mailer. Do a\r\n" + (built ? command : mailer) +
                "\r\n to send the mail.\r\n");
    pause_ms(4000);
    return false;
  }
  change_dir(settings.start_dir.c_str());
  file_remove(path);
  pause_ms(1000);
  return true;
}

// With sendnow, the job just written goes to the sendmail command at once;
// when it cannot, it stays queued and the user is told why.
void send_now(long job) {
  if (!settings.sendnow || !sendmail_set()) return;
  std::string reason;
  JobOutcome outcome = hand_over_job(std::to_string(job), reason);
  if (outcome == JobOutcome::locked) reason = "the job is locked";
  if (outcome != JobOutcome::sent) tell_user("queued, not sent: " + reason);
}

// The address parts of a recipient list, in order.
std::vector<std::string> addresses_in(const std::string& list) {
  std::vector<std::string> addresses;
  AddressElement e;
  for (std::size_t pos = 0; parse_address(list, pos, e); pos = e.next) {
    if (e.has_address()) addresses.emplace_back(address_of(list, e));
  }
  return addresses;
}

// The envelope sender: the user's own address.
std::string own_address() { return settings.usraddr.value_or("") + "@" + settings.hostname; }

// UUCP mode with the setting sendmail: the message handed over once, with
// every recipient, its own header block unchanged. 0, or 1 when it was not
// taken (the user told why).
int send_uucp_by_sendmail(const std::vector<std::string>& recipients) {
  if (recipients.empty()) return 0;
  long number = next_sequence_number();
  if (number == 0) return 1;
  if (console_state.interactive) {
    for (const std::string& r : recipients) print_highlight("\r\nSending to: " + r + " ");
  }
  const char* path = settings.uucpmail_path.c_str();
  Stream* file = open_work_file(path, "w+p", "UUCP message file");
  if (!file) return 1;
  int copied = copy_with_message_id(file, number);
  if (stream_close(file) != 0 && copied == 0) copied = 1;
  std::string reason, errors;
  bool sent = copied == 0 && hand_over(path, own_address(), recipients, reason, errors);
  if (copied > 0) report_write_error(path, "writing UUCP message file");
  file_remove(path);
  if (copied == 0 && !sent) tell_user("Not sent: " + reason);
  return sent ? 0 : 1;
}

// The text file of queue job number.
std::string job_text_path(long number) {
  return settings.queuedir.value_or("") + "/" + std::to_string(number) +
         settings.ham_ext.value_or(".txt");
}

// ------------------------------------------------------------ sent copy

// The folder the sent copy goes to.
std::string sent_folder_path(const char* reciprest) {
  std::string dir = folder_directory(settings.notename.c_str());
  if (!dir_exists(dir.c_str())) make_dir(dir.c_str());
  char name[FOLDERNAME_SIZE] = "";
  if (settings.saveall != 1) folder_name_from_address(name, sizeof name, reciprest);
  std::string folder = dir + "/" + (name[0] ? name : "sent");
  if (settings.saveall == 3 && !file_exists(folder.c_str())) folder = dir + "/sent";
  return folder;
}

// Copies a message to a mailbox after its separator line, every body line
// that begins with the separator quoted with ">", marked read when asked;
// false when a write failed.
bool copy_into_mailbox(Stream* from, Stream* to, const std::string& soh, bool mark_read) {
  char line[LINE_SIZE];
  bool header = true, at_start = true, ok = true;
  int n;
  while (ok && (n = stream_gets(from, line, sizeof line)) > 0) {
    if (at_start && header && is_empty_line(line)) {
      if (mark_read) ok = write_read_status(to, false) == 0;
      header = false;
    } else if (mark_read && at_start && header &&
               header_kind(std::string_view(line, n)) == HK_STATUS) {
      if (!std::strchr(line + 7, 'R')) {
        int len = n;
        cut_line_end(line, len);
        ok = stream_printf(to, "%sR\n", line) == 0;
        at_start = true;
        header = false;
        continue;
      }
      header = false;
    } else if (at_start && !header && std::strncmp(line, soh.c_str(), soh.size()) == 0) {
      ok = stream_puts(to, ">") == 0;
    }
    ok = ok && stream_write(to, line, static_cast<std::size_t>(n)) == 0;
    at_start = line[n - 1] == '\n';
  }
  if (ok && !at_start) ok = stream_puts(to, "\n") == 0;
  if (ok && header && mark_read) ok = write_read_status(to, false) == 0;
  return ok;
}

// Copies the queued text file to the folder as a read message; false when a
// write failed.
bool copy_as_read(Stream* from, Stream* to) {
  const std::string& soh = settings.SOH_ham.value_or("From ");
  const std::string& full = settings.fullname.value_or("");
  bool ok = stream_printf(to, "%s%s@%s", soh.c_str(), settings.usraddr.value_or("").c_str(),
                          settings.hostname.c_str()) == 0;
  if (ok && !full.empty()) ok = stream_printf(to, " (%s)", full.c_str()) == 0;
  return ok && stream_puts(to, "\n") == 0 && copy_into_mailbox(from, to, soh, true);
}

// Appends the message at path to dead.letter in the home directory, in
// mailbox form and readable by the user only, and tells the user where it
// is: what could not be queued or handed over is never lost.
void keep_dead_letter(const std::string& path) {
  if (file_size(path.c_str()) <= 0) return;
  Stream* in = stream_open(path.c_str(), "rt");
  if (in == nullptr) return;
  const char* home = env_get("HOME");
  std::string dead = (home && *home ? std::string(home) : settings.config_dir) + "/dead.letter";
  Stream* out = stream_open(dead.c_str(), "abp");
  bool ok =
      out != nullptr &&
      stream_printf(out, "From %s %s", own_address().c_str(), local_date_line(time_now())) == 0 &&
      copy_into_mailbox(in, out, "From ", false) && stream_puts(out, "\n") == 0;
  stream_close(in);
  ok = out != nullptr && stream_close(out) == 0 && ok;
  tell_user(ok ? "Message kept in " + dead : "Can't keep the message in " + dead);
}

// 0, or 1 when the copy could not be made (reported).
int save_sent_copy(const char* reciprest, long job) {
  std::string folder = sent_folder_path(reciprest);
  if (lock_take(nullptr, folder.c_str(), 2000, "Save folder") != 0) return 1;
  int result = 1;
  Stream* out = stream_open_mail(folder.c_str(), "at+");
  std::string text = job_text_path(job);
  Stream* in = out ? stream_open(text.c_str(), "rt") : nullptr;
  if (!out) {
    report_cant_open(folder.c_str(), "save file");
  } else if (!in) {
    report_cant_open(text.c_str(), "mail file");
    stream_close(out);
  } else {
    bool ok = copy_as_read(in, out);
    stream_close(in);
    ok = stream_close(out) == 0 && ok;
    if (!ok) report_write_error(folder.c_str(), "writing save file");
    result = ok ? 0 : 1;
  }
  lock_release(nullptr, folder.c_str());
  if (result == 0) pause_ms(1000);
  return result;
}

}  // namespace

namespace {

// The first recipient that begins with '-', which no transport command may
// be handed (it would read as an option); empty when there is none.
std::string option_like_recipient(const std::vector<std::string>& addresses) {
  for (const std::string& a : addresses) {
    if (a[0] == '-') return a;
  }
  return "";
}

}  // namespace

int send_message(Stream* body, const char* to, const char* subject, const char* cc,
                 const BodyEncoding& how, int kind) {
  send_state.message_id.clear();  // a new message, a new id
  std::unique_ptr<Recipients> r(new (std::nothrow) Recipients);
  if (!r) return 1;
  if (!expand_into(r->to, "expanded_to", to)) return 1;
  if (cc && *cc && !expand_into(r->cc, "expanded_cc", cc)) return 1;
  if (!subject) subject = "No Subject specified";
  if (write_header_file(r->to, r->cc, r->bcc, subject) != 0) {
    remove_work_files();
    return 1;
  }
  add_signature(nullptr);
  int entered = enter_message_text(body, to, subject, how, kind);
  if (entered < 0) {
    // Abandoned on purpose (-1) is gone; a failure keeps what was typed.
    if (entered != -1) keep_dead_letter(settings.mailtext_path);
    remove_work_files();
    return 1;
  }
  if (rewrite_message_file(*r) != 0) {
    std::string backup = backup_path();
    keep_dead_letter(file_exists(backup.c_str()) ? backup : settings.mailtext_path);
    return 1;
  }
  bounded_copy(r->reciprest, RECIPREST_SIZE, "reciprest", r->to);
  if (r->cc[0]) bounded_cat_list(r->reciprest, RECIPREST_SIZE, "reciprest", {" ", r->cc});
  if (r->bcc[0]) bounded_cat_list(r->reciprest, RECIPREST_SIZE, "reciprest", {" ", r->bcc});
  bool interactive = console_state.interactive;
  if (interactive) con_puts("\r");
  bool smart = smart_routing(r->reciprest);

  // Each recipient gets its own number; in Internet mode a job takes the later
  // recipients of its group out of the list.
  std::string list = r->reciprest;
  std::string first = list;  // for the sent copy's folder name
  std::vector<std::string> addresses = addresses_in(list);
  std::string refused = option_like_recipient(addresses);
  if (!refused.empty()) {
    tell_user("Not sent: recipient " + refused + " begins with \"-\"");
    keep_dead_letter(settings.mailtext_path);
    return 1;
  }
  if (settings.transport == TRANSPORT_UUCP && sendmail_set()) {
    int sent = send_uucp_by_sendmail(addresses);
    if (sent != 0) keep_dead_letter(settings.mailtext_path);
    pause_ms(1000);
    remove_work_files();
    return sent;
  }
  int result = 0;
  long last_job = 0;
  std::vector<long> jobs;  // written by this send
  std::size_t pos = 0;
  AddressElement element;
  char scratch[ADDRESS_SIZE];
  while (parse_address(list, pos, element, scratch, sizeof scratch)) {
    pos = element.next;
    if (!element.has_address()) continue;
    std::string recipient(scratch + element.address, element.address_length);
    // Without a number nothing more can be sent; what the user typed stays.
    long number = next_sequence_number();
    if (number == 0) {
      keep_dead_letter(settings.mailtext_path);
      return 1;
    }
    if (interactive) {
      char text[ADDRESS_SIZE + 32];
      std::snprintf(text, sizeof text, "\r\nSending to: %-20s ", recipient.c_str());
      print_highlight(text);
    }
    if (settings.transport == TRANSPORT_UUCP) {
      if (!send_by_uucp(recipient, number, subject)) result = 1;
      continue;
    }
    if (write_queue_job(list, pos, recipient, number, smart) != 0) {
      // The typed text stays in the message file and in dead.letter.
      keep_dead_letter(settings.mailtext_path);
      return 1;
    }
    last_job = number;
    if (interactive) print_highlight("Message " + std::to_string(number) + " done.");
    jobs.push_back(number);
  }
  if (result != 0) keep_dead_letter(settings.mailtext_path);
  pause_ms(1000);
  remove_work_files();
  if (settings.saveall > 0 && last_job != 0 && settings.transport == TRANSPORT_INTERNET &&
      save_sent_copy(first.c_str(), last_job) != 0)
    result = 1;
  // After the sent copy, which is made from the last job's text file.
  for (long job : jobs) send_now(job);
  return result;
}

}  // namespace morva
