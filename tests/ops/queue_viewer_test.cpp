// The outgoing-queue viewer on a queue directory of small fixture jobs: the
// rows it lists, the limit, the keys, the locks, deleting, editing.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ops/ops.h"
#include "ops_fixture.h"

namespace {

// Drives queue_viewer and delete_job against job files written into a temporary queue, and checks
// the files left behind, the screen and the beeps. A test writes its jobs, then view() queues the
// keys before the viewer starts, since the viewer takes them from that queue while it runs. The
// pause marker queued before Esc records the screen, from which view() returns trimmed rows and
// the tests read cell colours. Recorded screens, tones and message boxes pile up across runs
// within a test, so checks take the last screen and loops clear the rest.
const RawKey kDown{0x5000, 0};
const RawKey kUp{0x4800, 0};
const RawKey kEnd{0x4F00, 0};
const RawKey kHome{0x4700, 0};
// The grey keys share the high byte of the plain ones and carry 0xE0 in the low byte. The viewer
// has to treat both forms alike, so the movement cases mix them.
const RawKey kGreyDown{0x50E0, 0};
const RawKey kGreyHome{0x47E0, 0};

// The screen's rows at every pause, the pause then taken as before.
std::vector<std::vector<std::string>>& paused_screens() {
  // A plain function pointer cannot capture anything, so the hook and the test share this list
  // through a function-local static. It keeps its rows between runs and must be cleared before
  // each case.
  static std::vector<std::vector<std::string>> screens;
  return screens;
}
// Holds the hook that look_then_pause stands in for. It must be set before look_then_pause is
// installed, because the call goes through it unchecked.
void (*g_pause_before)(int) = nullptr;
void look_then_pause(int ms) {
  paused_screens().push_back(headless_text_rows());
  g_pause_before(ms);
}

class QueueViewerTest : public OpsTest {
 protected:
  void SetUp() override { start(TRANSPORT_INTERNET); }

  // The lines of the work file are host, sender, recipient and then further recipients, which the
  // list does not show. Missing lines give empty columns. The lock is just an empty file beside
  // the job.
  void job(const std::string& id, const std::string& work, bool locked = false) {
    put_file(queue_ / (id + ".wrk"), work);
    put_file(queue_ / (id + ".txt"), "text of " + id + "\n");
    if (locked) put_file(queue_ / (id + ".lck"), "");
  }

  // Runs the viewer with these keys and Esc after them; the screen is that of
  // the last wait for a key.
  std::vector<std::string> view(const std::vector<RawKey>& keys) {
    for (const RawKey& k : keys) key(k);
    key(HEADLESS_PAUSE);
    key(kEsc);
    queue_viewer(settings.queue_pattern.c_str());
    // A key left over would be read by the next run in the same test and shift all its input.
    EXPECT_EQ(headless_keys_left(), 0);
    std::vector<std::string> r = text_rows(headless_presented().back());
    // On a blank row find_last_not_of gives npos, and adding 1 wraps it to 0, so the whole row is
    // erased and compares equal to "".
    for (std::string& line : r) line.erase(line.find_last_not_of(' ') + 1);
    return r;
  }

  // The beeps sounded so far: each is a tone of 440 Hz.
  static int beeps() {
    int n = 0;
    for (const Tone& t : recorded_tones()) n += t.hz == 440;
    return n;
  }

  // Builds the expected row: the id right-aligned in 8 columns, the other fields padded and cut to
  // 20, 25 and 22. With the mark and the blanks between, that is 1+1+8+1+20+1+25+1+22 = 80
  // columns, a full row. Trailing blanks go, as in view().
  static std::string entry(char mark, const char* id, const char* host, const char* to,
                           const char* from) {
    char text[100];
    std::snprintf(text, sizeof text, "%c %8s %-20.20s %-25.25s %-22.22s", mark, id, host, to, from);
    std::string s = text;
    return s.erase(s.find_last_not_of(' ') + 1);
  }
};

TEST_F(QueueViewerTest, ListsEveryJobWithItsLockMark) {
  job("101", "mail.example.org\nalice@example.org\nbob@example.org\nmore@x\n");
  job("102", "only-a-host\n", true);
  job("103",
      "a-very-long-host-name.example.org\nsomeone-with-a-long-name@example.org\n"
      "a-recipient-with-a-long-name@example.org\n");
  std::vector<std::string> screen = view({});
  std::string title = "Unsent messages in " + queue_.string();
  // The title is centred with the odd blank left to the right: a title of 31 characters starts
  // after (80 - 31) / 2 = 24 blanks.
  EXPECT_EQ(screen[0], std::string((80 - title.size()) / 2, ' ') + title);
  EXPECT_EQ(screen[1], "S   Job-ID Host                 To                        From");
  EXPECT_EQ(screen[2],
            entry(' ', "101", "mail.example.org", "bob@example.org", "alice@example.org"));
  EXPECT_EQ(screen[3], entry('L', "102", "only-a-host", "", ""));
  // Spelled out instead of built with entry(), so the cuts at 20, 25 and 22 characters are checked
  // against literal text.
  EXPECT_EQ(screen[4],
            "       103 a-very-long-host-nam a-recipient-with-a-long-n someone-with-a-long-na");
  EXPECT_EQ(screen[5], "");
  EXPECT_EQ(screen[23],
            " Cursor up/down, delete, space/return/edit text, work file, lock, unlock or ESC");
  EXPECT_EQ(screen[24], "Command:");
  // The selected entry is in the message colour, the others normal.
  ScreenShot shot = headless_presented().back();
  // Cells lie row after row, 80 to a row, so 2 * 80 is the first cell of row 2, where the first
  // job stands below title and headings.
  EXPECT_EQ(shot.cells[2 * 80].attr, console_state.attr_message);
  EXPECT_EQ(shot.cells[3 * 80].attr, console_state.attr_normal);
}

TEST_F(QueueViewerTest, EmptyQueueSaysSo) {
  // One key of any of these kinds ends the viewer when there are no jobs. The run after the loop
  // adds the pause marker to get a screen to read.
  for (RawKey k : {kEnter, kEsc, RawKey{' ', 0}}) {
    key(k);
    queue_viewer(settings.queue_pattern.c_str());
    EXPECT_EQ(headless_keys_left(), 0);
  }
  key(HEADLESS_PAUSE);
  key(kEsc);
  queue_viewer(settings.queue_pattern.c_str());
  std::vector<std::string> r = text_rows(headless_presented().back());
  EXPECT_EQ(r[2].substr(0, 30), "No mail awaiting transmission.");
}

TEST_F(QueueViewerTest, LockAndUnlockByHand) {
  job("1", "h1\nf1\nt1\n", true);
  job("2", "h2\nf2\nt2\n");
  // u on the locked first job, then l on the second; u on an unlocked one beeps.
  std::vector<std::string> screen = view({RawKey{'u', 0}, kDown, RawKey{'l', 0}, RawKey{'l', 0}});
  EXPECT_FALSE(fs::exists(queue_ / "1.lck"));
  ASSERT_TRUE(fs::exists(queue_ / "2.lck"));
  EXPECT_EQ(fs::file_size(queue_ / "2.lck"), 0u);
  EXPECT_EQ(screen[2].substr(0, 1), " ");
  EXPECT_EQ(screen[3].substr(0, 1), "L");
  EXPECT_EQ(beeps(), 1);  // the second l
}

TEST_F(QueueViewerTest, MovingKeysAndTheirEnds) {
  job("1", "h1\n");
  job("2", "h2\n");
  job("3", "h3\n");
  struct Case {
    std::vector<RawKey> keys;
    int selected;  // the job selected at the end
    int beeps;
  };
  // A key that cannot move the selection beeps and leaves it alone, and so does an unknown key:
  // End reaches job 3, then Down and x beep once each, making 2. Home beeps only when the first
  // job is already selected.
  const Case cases[] = {
      {{kUp}, 1, 1},
      {{kEnd, kDown, RawKey{'x', 0}}, 3, 2},
      {{kDown, kUp}, 1, 0},
      {{kGreyDown, kGreyDown}, 3, 0},
      {{kEnd, kHome, kUp}, 1, 1},
      {{kEnd, kGreyHome}, 1, 0},
      {{kHome}, 1, 1},
  };
  for (const Case& c : cases) {
    recorded_tones().clear();
    view(c.keys);
    EXPECT_EQ(beeps(), c.beeps) << c.selected;
    ScreenShot shot = headless_presented().back();
    for (int job = 1; job <= 3; ++job) {
      // Job n stands on row n + 1, so job 3 starts at cell 4 * 80 = 320. Checking all three rows
      // also shows that the old selection lost its colour.
      int attr = shot.cells[static_cast<std::size_t>((job + 1) * 80)].attr;
      EXPECT_EQ(attr, job == c.selected ? console_state.attr_message : console_state.attr_normal)
          << "job " << job << ", " << c.keys.size() << " keys to " << c.selected;
    }
  }
}

TEST_F(QueueViewerTest, DeleteRebuildsTheListOnTheNewLastEntry) {
  job("1", "h1\n");
  job("2", "h2\n");
  job("3", "h3\n", true);
  // End selects job 3 and d removes it with its lock, without a question. The selection then falls
  // back to job 2, the new last entry, on row 3.
  std::vector<std::string> screen = view({kEnd, RawKey{'d', 0}});
  EXPECT_FALSE(fs::exists(queue_ / "3.wrk"));
  EXPECT_FALSE(fs::exists(queue_ / "3.txt"));
  EXPECT_FALSE(fs::exists(queue_ / "3.lck"));
  EXPECT_EQ(screen[2], entry(' ', "1", "h1", "", ""));
  EXPECT_EQ(screen[3], entry(' ', "2", "h2", "", ""));
  EXPECT_EQ(screen[4], "");
  ScreenShot shot = headless_presented().back();
  EXPECT_EQ(shot.cells[3 * 80].attr, console_state.attr_message);
}

// A job the transport command refused says why above the key help while it
// is selected; deleting it takes its reason file too.
TEST_F(QueueViewerTest, TheSelectedJobShowsWhyItWasNotSent) {
  job("1", "h1\n");
  job("2", "h2\n");
  // The reason ends in CR LF, which must not reach the screen. Job 1 has no such file, so row 22
  // stays blank until Down selects job 2.
  put_file(queue_ / "2.err", "exit status 69: msmtp: recipient address refused\r\n");
  std::vector<std::string> screen = view({});
  EXPECT_EQ(screen[22], "");
  screen = view({kDown});
  EXPECT_EQ(screen[22], "Not sent: exit status 69: msmtp: recipient address refused");
  view({kDown, RawKey{'d', 0}});
  EXPECT_FALSE(fs::exists(queue_ / "2.err"));
  EXPECT_TRUE(fs::exists(queue_ / "1.wrk"));
}

TEST_F(QueueViewerTest, DeleteAsksWhenTold) {
  settings.askdelqueue = 1;
  job("1", "h1\n");
  // The answer follows d directly in the key queue. Answering n keeps the job, so the second run
  // can delete the same one.
  view({RawKey{'d', 0}, RawKey{'n', 0}});
  EXPECT_TRUE(fs::exists(queue_ / "1.wrk"));
  view({RawKey{'d', 0}, RawKey{'y', 0}});
  EXPECT_FALSE(fs::exists(queue_ / "1.wrk"));
}

TEST_F(QueueViewerTest, DeleteJobReportsWhatItCouldNotDelete) {
  struct Case {
    const char* name;
    bool work, text, stuck_lock;
    int result;
    std::vector<std::string> boxes;
  };
  // A missing work file and a missing text file each raise their own box; with both missing there
  // are two boxes and JOB_NO_TEXT is the result. A lock that cannot be removed stops the deletion
  // before the work file is touched. The entry inside the lock directory matters, since an empty
  // directory could still be removed by a general remove call.
  const Case cases[] = {
      {"all there", true, true, false, JOB_DELETED, {}},
      {"no work file", false, true, false, JOB_NO_WORK, {"Job id 7 not found"}},
      {"no text file", true, false, false, JOB_NO_TEXT, {"Job id 7 not found"}},
      {"nothing", false, false, false, JOB_NO_TEXT, {"Job id 7 not found", "Job id 7 not found"}},
      {"lock stuck", true, true, true, JOB_LOCKED, {"Can't unlock job 7"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(queue_);
    fs::create_directories(queue_);
    if (c.work) put_file(queue_ / "7.wrk", "h\n");
    if (c.text) put_file(queue_ / "7.txt", "t\n");
    // A directory of that name cannot be removed as a file.
    if (c.stuck_lock) fs::create_directories(queue_ / "7.lck" / "inside");
    seen_boxes().clear();
    EXPECT_EQ(delete_job("7"), c.result) << c.name;
    std::vector<std::string> texts;
    for (const SeenBox& b : seen_boxes()) texts.push_back(b.lines.at(0));
    EXPECT_EQ(texts, c.boxes) << c.name;
    if (c.stuck_lock) {
      EXPECT_TRUE(fs::exists(queue_ / "7.wrk")) << c.name;
    }
  }
}

TEST_F(QueueViewerTest, ListHoldsWhatTheScreenHasRoomFor) {
  // Rows less five, and never more than 60 jobs.
  struct Case {
    int rows;
    int jobs;
    int listed;
  };
  // With 25 rows there is room for 25 - 5 = 20, so 22 jobs lose two and 20 just fit without a
  // notice. With 70 rows there would be room for 65, but the cap of 60 applies.
  const Case cases[] = {{25, 22, 20}, {25, 20, 20}, {70, 65, 60}};
  for (const Case& c : cases) {
    fs::remove_all(queue_);
    fs::create_directories(queue_);
    // Starting at 100 keeps the ids at three digits, so their order by name and by number is the
    // same.
    for (int i = 0; i < c.jobs; ++i) job(std::to_string(100 + i), "h\n");
    headless_resize(80, c.rows);
    paused_screens().clear();
    g_pause_before = platform_hooks().pause;
    platform_hooks().pause = look_then_pause;
    std::vector<std::string> screen = view({});
    // Put back before the ASSERT below, which leaves the test when it fails. If it stayed
    // installed, the next round would save look_then_pause as its own predecessor and it would
    // call itself without end.
    platform_hooks().pause = g_pause_before;
    ASSERT_EQ(screen.size(), static_cast<std::size_t>(c.rows));
    // The last job listed is on row listed + 1: with 20 listed, job 119 is on row 21 and row 22 is
    // empty.
    EXPECT_EQ(screen[static_cast<std::size_t>(c.listed + 1)],
              entry(' ', std::to_string(100 + c.listed - 1).c_str(), "h", "", ""))
        << c.rows;
    EXPECT_EQ(screen[static_cast<std::size_t>(c.listed + 2)], "") << c.rows;
    // The notice, on the message line during its pause, only when jobs were
    // left out (a screen just resized is first listed at its old size).
    std::string notice = "More than " + std::to_string(c.listed) + " msgs unsent";
    bool noticed = false;
    for (const std::vector<std::string>& paused : paused_screens()) {
      // Only pauses at the current height count, as the first listing at the old size may give a
      // notice for another limit. The message line is the last row but one, row 23 of 25.
      if (paused.size() == screen.size())
        noticed = noticed || paused[paused.size() - 2].find(notice) != std::string::npos;
    }
    EXPECT_EQ(noticed, c.jobs > c.listed) << c.rows << " rows, " << c.jobs << " jobs";
  }
}

TEST_F(QueueViewerTest, ResizeRedrawsAtTheNewSize) {
  for (int i = 0; i < 25; ++i) job(std::to_string(100 + i), "h\n");
  headless_resize(80, 30);
  std::vector<std::string> screen = view({kDown});
  EXPECT_EQ(screen.size(), 30u);
  // The last of the 25 jobs is on row 24 + 2 = 26. At 25 rows the list would have ended at job
  // 119.
  EXPECT_EQ(screen[26], entry(' ', "124", "h", "", ""));  // 25 jobs fit in 30 rows
  EXPECT_EQ(screen[28].find("Cursor"), 1u);
  ScreenShot shot = headless_presented().back();
  EXPECT_EQ(shot.cells[3 * 80].attr, console_state.attr_message);  // the selection stayed
}

TEST_F(QueueViewerTest, EditKeysOpenTheJobsFiles) {
  put_file(dir_ / "ed.sh", "#!/bin/sh\necho edited >> \"$1\"\n");
  ::chmod((dir_ / "ed.sh").c_str(), 0755);
  settings.edit = (dir_ / "ed.sh").string() + " $";
  job("5", "h\nf\nt\n");
  view({RawKey{'e', 0}, RawKey{'w', 0}});
  EXPECT_EQ(slurp(queue_ / "5.txt"), "text of 5\nedited\n");
  EXPECT_EQ(slurp(queue_ / "5.wrk"), "h\nf\nt\nedited\n");
}

}  // namespace
