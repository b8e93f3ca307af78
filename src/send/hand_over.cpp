// The hand-over to the host's transport: a sendmail-compatible command run as
// COMMAND -f SENDER -- RECIPIENT... with the message on its standard input,
// for the jobs of the queue and for messages of the UUCP mode. A job leaves
// the queue only once the command has taken it (exit status 0), so a run cut
// short may hand a job over twice but never loses one.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "send/send.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

namespace {

constexpr std::size_t kReasonMax = 200;
constexpr int kWorkLineSize = 1100;

// The last line of a command's error output that holds anything.
std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return "";
  std::size_t start = text.find_last_of("\r\n", end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end + 1 - start);
}

std::string one_reason(const std::string& text) { return one_line(text).substr(0, kReasonMax); }

// The command's words with the envelope after them; false (reason set) when
// the setting names no program.
bool command_words(const std::string& sender, const std::vector<std::string>& recipients,
                   CommandWords& words, std::string& program, std::string& reason) {
  const std::string command = settings.sendmail.value_or("");
  if (split_command_line(command.c_str(), words) != 0 || words.words.empty() || !words.in.empty()) {
    reason = "the setting sendmail names no command";
    return false;
  }
  if (find_program(words.words[0], program) != 0) {
    reason = "sendmail command not found: " + words.words[0];
    return false;
  }
  words.words.insert(words.words.end(), {"-f", sender, "--"});
  words.words.insert(words.words.end(), recipients.begin(), recipients.end());
  return true;
}

// The work file's sender (line 2) and recipients (line 3 on).
bool read_work_file(const std::string& path, std::string& sender,
                    std::vector<std::string>& recipients) {
  Stream* in = stream_open(path.c_str(), "rt");
  if (in == nullptr) return false;
  char line[kWorkLineSize];
  int n;
  for (int number = 1; (n = stream_gets(in, line, sizeof line)) >= 0; ++number) {
    cut_line_end(line, n);
    if (number == 2) sender.assign(line, static_cast<std::size_t>(n));
    if (number >= 3 && n > 0) recipients.emplace_back(line, static_cast<std::size_t>(n));
  }
  bool ok = !stream_error(in);
  stream_close(in);
  return ok;
}

// The reason, then the whole error output the command gave (which may quote
// the message or its addresses: the user's only, like the job).
void write_reason(const std::string& id, const std::string& reason, const std::string& errors) {
  std::string path = queue_job_file(id, JOB_REASON_EXT);
  Stream* out = stream_open_mail(path.c_str(), "wt");
  if (out == nullptr) return;
  stream_printf(out, "%s\n", reason.c_str());
  stream_write(out, errors.data(), errors.size());
  stream_close(out);
}

// The job ids of the queue, oldest (lowest number) first.
std::vector<std::string> waiting_jobs() {
  std::vector<std::string> ids;
  for (const std::string& name : dir_search(settings.queue_pattern.c_str()))
    ids.push_back(name.substr(0, name.rfind('.')));
  std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return ids;
}

}  // namespace

bool hand_over(const std::string& path, const std::string& sender,
               const std::vector<std::string>& recipients, std::string& reason,
               std::string& errors) {
  if (recipients.empty()) {
    reason = "no recipient";
    return false;
  }
  for (const std::string& r : recipients) {
    if (r[0] == '-') {
      reason = one_reason("recipient " + r + " begins with \"-\"");
      return false;
    }
  }
  CommandWords words;
  std::string program;
  if (!command_words(sender, recipients, words, program, reason)) return false;

  // Read in text mode, the message comes with LF line ends.
  Stream* in = stream_open(path.c_str(), "rt");
  if (in == nullptr) {
    reason = one_reason("cannot open " + path + ": " + last_error_text());
    return false;
  }
  stream_buffer(in, 1 << 16);
  ChildInput input = [in](char* buf, std::size_t size) -> long {
    std::size_t n = stream_read(in, buf, size);
    return n == 0 && stream_error(in) ? -1 : static_cast<long>(n);
  };
  ChildFiles files;
  files.out = {words.out.empty() ? "/dev/null" : words.out, words.out_append};
  int error = 0;
  int status = run_child_fed(program, words.words, files, input, errors, error);
  stream_close(in);
  if (status == 0) return true;
  if (status == CHILD_FILE_FAILED) {
    reason = one_reason("cannot read or keep " + path + ": " + std::strerror(error));
    return false;
  }
  if (status < 0) {
    reason = one_reason("cannot run " + program + ": " + std::strerror(error));
    return false;
  }
  std::string last = last_line(errors);
  reason = one_reason("exit status " + std::to_string(status) + (last.empty() ? "" : ": " + last));
  return false;
}

JobOutcome hand_over_job(const std::string& id, std::string& reason) {
  const std::string dir = settings.queuedir.value_or("");
  int lock = lock_try(dir.c_str(), id.c_str());
  if (lock == 1) return JobOutcome::locked;
  if (lock != 0) {
    reason = one_reason("cannot lock the job: " + last_error_text());
    return JobOutcome::kept;
  }
  std::string sender, errors;
  std::vector<std::string> recipients;
  JobOutcome outcome = JobOutcome::kept;
  if (!read_work_file(queue_job_file(id, JOB_WORK_EXT), sender, recipients)) {
    reason = one_reason("cannot read the work file: " + last_error_text());
  } else if (hand_over(queue_job_text(id), sender, recipients, reason, errors)) {
    // The work file first: without it the job no longer waits, so a run cut
    // short after it leaves at most the text and lock files, which nothing
    // sends. Mail is delivered before any removal, so none can be lost
    // whatever part of them a crash keeps; hence no fsync of the directory:
    // a power loss that undoes them only sends the job again.
    file_remove(queue_job_file(id, JOB_WORK_EXT).c_str());
    file_remove(queue_job_text(id).c_str());
    file_remove(queue_job_file(id, JOB_REASON_EXT).c_str());
    outcome = JobOutcome::sent;
  }
  if (outcome == JobOutcome::kept) write_reason(id, reason, errors);
  lock_release(dir.c_str(), id.c_str());
  return outcome;
}

int send_queue(std::FILE* out) {
  bool all_went = true;
  for (const std::string& id : waiting_jobs()) {
    std::string reason;
    switch (hand_over_job(id, reason)) {
      case JobOutcome::sent:
        std::fprintf(out, "%s sent\n", id.c_str());
        break;
      case JobOutcome::kept:
        std::fprintf(out, "%s not sent: %s\n", id.c_str(), reason.c_str());
        all_went = false;
        break;
      case JobOutcome::locked:
        std::fprintf(out, "%s locked, skipped\n", id.c_str());
        all_went = false;
        break;
    }
    std::fflush(out);
  }
  return all_went ? 0 : 1;
}

}  // namespace morva
