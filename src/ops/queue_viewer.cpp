// The viewer of the outgoing queue: the jobs waiting for the transport, with
// their host, recipient and sender and whether they are locked; a job can be
// deleted, its message text or work file edited, and its lock set or taken
// away by hand. Nothing is ever sent from here.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "console/console.h"
#include "editor/editor.h"
#include "ops/ops.h"
#include "platform/files.h"
#include "platform/system.h"
#include "services/services.h"
#include "support/support.h"

namespace morva {

namespace {

constexpr int kJobsMax = 60;
constexpr int kWorkLineMax = 63;
constexpr std::size_t kJobIdMax = 8;

struct Job {
  std::string id;
  std::string host, from, to;  // the work file's first three lines
  bool locked = false;
  std::string reason;  // why the transport command did not take it, if it did not
};

std::string queue_dir() { return settings.queuedir.value_or(""); }

std::string lock_path(const std::string& id) { return queue_job_file(id, JOB_LOCK_EXT); }
std::string work_path(const std::string& id) { return queue_job_file(id, JOB_WORK_EXT); }
std::string text_path(const std::string& id) { return queue_job_text(id); }
std::string reason_path(const std::string& id) { return queue_job_file(id, JOB_REASON_EXT); }

// The first line of the job's reason file; empty when it has none.
std::string job_reason(const std::string& id) {
  Stream* in = stream_open(reason_path(id).c_str(), "rt");
  if (in == nullptr) return "";
  char line[256];
  int n = stream_gets(in, line, sizeof line);
  stream_close(in);
  if (n < 0) return "";
  cut_line_end(line, n);
  return std::string(line, static_cast<std::size_t>(n));
}

// One line of the work file without its line end (empty at the end).
std::string work_line(Stream* in) {
  char line[kWorkLineMax + 1];
  int n = stream_gets(in, line, sizeof line);
  if (n < 0) return "";
  cut_line_end(line, n);
  return std::string(line, static_cast<std::size_t>(n));
}

std::string entry_text(const Job& job) {
  char text[128];
  std::snprintf(text, sizeof text, "%c %8s %-20.20s %-25.25s %-22.22s", job.locked ? 'L' : ' ',
                job.id.c_str(), job.host.c_str(), job.to.c_str(), job.from.c_str());
  return text;
}

void draw_entry(const Job& job, int index, int attr) {
  goto_abs(1, index + 3);
  put_in_attr(attr, entry_text(job).c_str());
}

void draw_title() {
  clear_screen();
  char title[84];
  bounded_join(title, sizeof title, "tstring", {"Unsent messages in ", queue_dir().c_str()});
  put_centred(1, console_state.attr_title, title);
  put_centred(2, console_state.attr_title, "");
  put_marked_text(
      1, 2, console_state.attr_title,
      "S   Job-ID Host                 To                        From                 ");
}

// Steps 1 and 2 of a build: the screen, and the jobs found (at most the
// rows leave room for, never more than 60), each drawn as it is found.
std::vector<Job> build_list(const char* pattern) {
  draw_title();
  int limit = std::min(kJobsMax, con_rows() - 5);
  std::vector<Job> jobs;
  for (const std::string& name : dir_search(pattern)) {
    std::string path = queue_dir() + "/" + name;
    Stream* in = stream_open(path.c_str(), "r");
    if (in == nullptr) {
      report_cant_open(path.c_str(), "queued WRK file");
      continue;
    }
    if (static_cast<int>(jobs.size()) >= limit) {
      char notice[40];
      std::snprintf(notice, sizeof notice, "More than %d msgs unsent", limit);
      put_message_line(notice);
      stream_close(in);
      pause_ms(2000);
      break;
    }
    Job job;
    job.id = name.substr(0, name.rfind('.'));
    job.locked = file_exists(lock_path(job.id).c_str());
    job.host = work_line(in);
    job.from = work_line(in);
    job.to = work_line(in);
    stream_close(in);
    job.reason = job_reason(job.id);
    draw_entry(job, static_cast<int>(jobs.size()), console_state.attr_normal);
    jobs.push_back(job);
  }
  return jobs;
}

// Above the key help: why the selected job was not sent, if it was tried.
void draw_reason(const Job& job) {
  goto_abs(1, con_rows() - 2);
  con_clreol();
  if (job.reason.empty()) return;
  std::string text = "Not sent: " + job.reason;
  text.resize(std::min<std::size_t>(text.size(), static_cast<std::size_t>(con_columns() - 1)));
  put_in_attr(console_state.attr_message, text.c_str());
}

void draw_key_help() {
  put_centred(con_rows() - 1, console_state.attr_title,
              "Cursor \x02up/down\x02, \x02"
              "d\x02"
              "elete, \x02space\x02/\x02return\x02/\x02"
              "e\x02"
              "dit text, \x02w\x02ork file, \x02l\x02ock, \x02u\x02nlock or \x02"
              "ESC\x02");
}

KeyCode next_key() {
  KeyCode key;
  while ((key = poll_key()) == 0) {
  }
  return key;
}

void edit_job_file(const std::string& path) {
  invoke_editor(nullptr, path.c_str(), "", false, false);
}

void lock_job(Job& job) {
  std::string path = lock_path(job.id);
  Stream* s = stream_open(path.c_str(), "w+");
  if (s == nullptr)
    report_cant_open(path.c_str(), "lock file");
  else
    stream_close(s);
  job.locked = true;  // marked even when the file could not be made, as the user asked
}

void unlock_job(Job& job) {
  std::string path = lock_path(job.id);
  if (file_remove(path.c_str()) != 0)
    report_cant_remove(path.c_str(), "lock file");
  else
    job.locked = false;
}

enum class Leave { viewer, rebuild };

// The key loop over a list that is not empty; selected is kept for the next
// build.
Leave run_list(std::vector<Job>& jobs, int& selected) {
  int last = static_cast<int>(jobs.size()) - 1;
  selected = std::min(selected, last);
  for (;;) {
    draw_key_help();
    draw_entry(jobs[selected], selected, console_state.attr_message);
    draw_reason(jobs[selected]);
    goto_abs(1, con_rows());
    con_clreol();
    con_puts("Command: ");
    KeyCode key = next_key();
    Job& job = jobs[selected];
    int moved_to = selected;
    switch (key) {
      case KC_ENTER:
      case KC_SPACE:
      case 'e':
        edit_job_file(text_path(job.id));
        return Leave::rebuild;
      case 'w':
        edit_job_file(work_path(job.id));
        return Leave::rebuild;
      case 'd':
        if (settings.askdelqueue && !ask_yes_no("Delete from the mail queue?")) continue;
        if (delete_job(job.id.c_str()) != JOB_DELETED) next_key();
        return Leave::rebuild;
      case 'l':
        if (job.locked) break;
        lock_job(job);
        continue;
      case 'u':
        if (!job.locked) break;
        unlock_job(job);
        continue;
      case KC_RESIZE:
        return Leave::rebuild;
      case KC_ESC:
        return Leave::viewer;
      default:
        switch (without_grey(key)) {
          case KC_HOME:
            moved_to = 0;
            break;
          case KC_UP:
            moved_to = selected - 1;
            break;
          case KC_END:
            moved_to = last;
            break;
          case KC_DOWN:
            moved_to = selected + 1;
            break;
          default:
            moved_to = -1;
            break;
        }
    }
    if (moved_to < 0 || moved_to > last || moved_to == selected) {
      beep();
      continue;
    }
    draw_entry(jobs[selected], selected, console_state.attr_normal);
    selected = moved_to;
  }
}

}  // namespace

void queue_viewer(const char* pattern) {
  int selected = 0;
  for (;;) {
    std::vector<Job> jobs = build_list(pattern);
    if (jobs.empty()) {
      goto_abs(1, 3);
      put_in_colour(console_state.attr_highlight, "No mail awaiting transmission.");
      press_to_continue(nullptr);
      return;
    }
    if (run_list(jobs, selected) == Leave::viewer) return;
  }
}

int delete_job(const char* job_id) {
  // The whole path, however long the queue directory's name: a lock path cut
  // short would name no file, and a locked job would be deleted.
  std::string lock = lock_path(job_id);
  if (file_exists(lock.c_str()) && file_remove(lock.c_str()) != 0) {
    std::string text = std::string("Can't unlock job ") + job_id;
    error_box(nullptr, {text.c_str()});
    return JOB_LOCKED;
  }
  int result = JOB_DELETED;
  std::string missing = std::string("Job id ") + job_id + " not found";
  if (file_remove(work_path(job_id).c_str()) != 0) {
    error_box(nullptr, {missing.c_str()});
    result = JOB_NO_WORK;
  }
  if (file_remove(text_path(job_id).c_str()) != 0) {
    error_box(nullptr, {missing.c_str()});
    result = JOB_NO_TEXT;
  }
  file_remove(reason_path(job_id).c_str());
  return result;
}

}  // namespace morva
