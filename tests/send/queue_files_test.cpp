// The files the transport receives: the header file, the message copied with
// its Message-Id, the sequence file, Internet queue jobs and the UUCP message
// file, compared byte for byte; the failures that must never damage the
// sequence file or a job waiting in the queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "address/address.h"
#include "common/command_output.h"
#include "common/crlf.h"
#include "platform/headless.h"
#include "platform/system.h"
#include "send/send.h"
#include "send/send_fixture.h"

namespace morva {
namespace {

namespace fs = std::filesystem;

// Two recipients share a domain in different case, and a body line begins with "To:". The first
// shows that domains are compared without regard to case, the second that the Message-Id goes into
// the header and not the body.
const char kMessage[] =
    "Date: Thu, 24 Dec 2026 15:00:00 +0000\n"
    "From: Alice Liddell <alice@home.example>\n"
    "To: bob@far.example, carol@near.example, dave@FAR.example\n"
    "Subject: Tea\n"
    "X-Mailer: Morva 0.2.1-L\n"
    "\n"
    "To: the body is no header\n";

// Builds the expected queued text with the short id that plain_ids leaves. It looks for the first
// "To:" anywhere, not just at a line's start, so the message must have its To field before any
// other such text; without one, insert throws std::out_of_range.
std::string with_id(const std::string& message, long n) {
  std::string id = "Message-Id: <" + std::to_string(n) + "@home.example>\n";
  std::string out = message;
  out.insert(out.find("To:"), id);
  return out;
}

class QueueFilesTest : public SendFilesTest {
 protected:
  void put_message(const std::string& text) { put_file(settings.mailtext_path, crlf(text)); }

  // What the sending flow does per message: a number for each group's first
  // recipient, then its job. Returns the numbers of the jobs written.
  std::vector<long> queue_all(std::string list) {
    // Decided once, on the whole list: write_queue_job takes recipients out as the loop runs, so a
    // later answer could differ.
    bool smart = smart_routing(list);
    std::vector<long> jobs;
    AddressElement e;
    // The list shrinks while it is walked. Only recipients from e.next on are taken out, so e.next
    // still points to the rest. With bob@far, carol@near, dave@FAR the first pass takes bob and
    // dave, the second carol, and there is no third.
    for (std::size_t pos = 0; parse_address(list, pos, e); pos = e.next) {
      if (!e.has_address()) continue;
      // A string of its own, since write_queue_job changes the list the address was found in.
      std::string recipient(address_of(list, e));
      long n = next_sequence_number();
      // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in
      // a function that returns one. The next line ends the loop instead.
      EXPECT_NE(n, 0) << boxes_seen();
      if (n == 0 || write_queue_job(list, e.next, recipient, n, smart) != 0) break;
      // Pushed after the call, because write_queue_job may move n on to another number when a job
      // already waits under the one drawn.
      jobs.push_back(n);
    }
    return jobs;
  }

  // A real Message-Id holds the time and the process number, so the text is reduced by plain_ids
  // before it can be compared with a fixed one.
  std::string job_file(long n, const char* ext) {
    return plain_ids(slurp(queue() / (std::to_string(n) + ext)));
  }

  // Lists whatever is in the queue, the sequence file and any leftover lock included, so that a
  // comparison also catches stray files. Sorted, because directory_iterator gives no fixed order.
  std::vector<std::string> queue_names() {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(queue())) names.push_back(f.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// ------------------------------------------------------------ header file

TEST_F(QueueFilesTest, HeaderFileLines) {
  settings.quoted_fullname = "\"Liddell, Alice\"";
  settings.reply = "alice@reply.example";
  settings.opthdr[0] = "Organization: Wonderland";
  // A header set to the empty string writes no line, just like a slot never set; slots 0 and 9
  // still come out in order.
  settings.opthdr[3] = "";
  settings.opthdr[9] = "X-Face: none";
  ASSERT_EQ(write_header_file("bob@far.example", "", "", "Tea"), 0) << boxes_seen();
  EXPECT_EQ(slurp(dir() / "HEADER.TMP"), crlf("From: \"Liddell, Alice\" <alice@home.example>\n"
                                              "Reply-To: alice@reply.example\n"
                                              "To: bob@far.example\n"
                                              "Cc: \n"
                                              "Bcc: \n"
                                              "Subject: Tea\n"
                                              "Organization: Wonderland\n"
                                              "X-Face: none\n"
                                              "X-Mailer: Morva 0.2.1-L\n"));

  // Without a name the From line is the bare bracketed address, and an unset reply drops its whole
  // line, while empty To, Cc and Bcc lines stay.
  settings.quoted_fullname = "";
  settings.reply.reset();
  settings.opthdr = {};
  // The line end in the subject must become one blank. Written as it stands, it would start a real
  // Bcc field and add a recipient.
  ASSERT_EQ(write_header_file("", "c@x", "", "Line\r\nBcc: evil@x"), 0);
  EXPECT_EQ(slurp(dir() / "HEADER.TMP"), crlf("From: <alice@home.example>\n"
                                              "To: \n"
                                              "Cc: c@x\n"
                                              "Bcc: \n"
                                              "Subject: Line Bcc: evil@x\n"
                                              "X-Mailer: Morva 0.2.1-L\n"));
}

TEST_F(QueueFilesTest, HeaderFileFailuresAreReported) {
  // A directory that does not exist makes the open fail, which returns 1; the write failure below
  // returns 2, so a caller can tell them apart.
  settings.start_dir = (dir() / "missing").string();
  EXPECT_EQ(write_header_file("a@b", "", "", "s"), 1);
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines[1], "Can't open temp. header file");

  settings.start_dir = dir().string();
  // The From line alone, with the address in brackets, takes 26 bytes before its line end, so 20
  // run out inside the first line.
  file_faults().write_budget = 20;
  EXPECT_EQ(write_header_file("a@b", "", "", "s"), 2);
  ASSERT_EQ(seen_boxes().size(), 2u);
  EXPECT_EQ(seen_boxes()[1].lines[1], "Write error while writing message header");
}

// ------------------------------------------------------------ Message-Id

TEST_F(QueueFilesTest, MessageIdGoesBeforeTheFirstToElseTheHeaderEnd) {
  // The first case shows that "to:" in small letters counts and that the first of two fields wins.
  // In the last, "X: " and 252 letters make 255 characters, so a reader taking 255 at a time would
  // find "To:" at the start of its second piece and must remember that it is still inside a line.
  struct Case {
    std::string message;
    std::string copied;
  } cases[] = {
      {"From: a\nSubject: s\nto: b\nTo: c\n\nbody\n",
       "From: a\nSubject: s\nMessage-Id: <42@home.example>\nto: b\nTo: c\n\nbody\n"},
      {"From: a\nSubject: s\n\nTo: body\n",
       "From: a\nSubject: s\nMessage-Id: <42@home.example>\n\nTo: body\n"},
      // Neither: at the end; a last line without its line end gets one.
      {"From: a\nSubject: s", "From: a\nSubject: s\nMessage-Id: <42@home.example>\n"},
      // "To:" that does not begin a line (a line longer than one read piece).
      {"X: " + std::string(252, 'x') + "To: y\n\n",
       "X: " + std::string(252, 'x') + "To: y\nMessage-Id: <42@home.example>\n\n"},
  };
  for (const Case& c : cases) {
    put_message(c.message);
    std::string out_path = (dir() / "out").string();
    Stream* out = stream_open(out_path.c_str(), "wt");
    EXPECT_EQ(copy_with_message_id(out, 42), 0);
    // Closed before the file is read back, since buffered text may not have reached it yet.
    stream_close(out);
    EXPECT_EQ(plain_ids(slurp(out_path)), crlf(c.copied)) << c.message;
  }
}

// A lost or wrapped sequence file must not repeat a Message-Id: the time and
// the process are part of it.
TEST_F(QueueFilesTest, MessageIdsHoldTheTimeAndTheProcess) {
  use_fake_clock(0, 1700000000);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(message_id(7), "<7.20231114221320." + std::to_string(::getpid()) + "@home.example>");
  // Same number and process, one second later: the time part now ends in 21, so the ids differ
  // even if the sequence starts again at 1.
  use_fake_clock(0, 1700000001);
  EXPECT_NE(message_id(7), "<7.20231114221320." + std::to_string(::getpid()) + "@home.example>");
}

TEST_F(QueueFilesTest, MessageIdCopyFailures) {
  std::string out_path = (dir() / "out").string();
  Stream* out = stream_open(out_path.c_str(), "wt");
  // A message that can't be opened gives -1 and shows its own box; a failed write gives a positive
  // result and shows none. A caller that reported both would show two boxes for the first.
  EXPECT_EQ(copy_with_message_id(out, 1), -1);  // no message file
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines[1], "Can't open mailtext file");

  put_message(kMessage);
  // Without a buffer the failure comes up inside the copy. Buffered, this short text might not
  // fail until the stream is closed.
  stream_buffer(out, 0);
  file_faults().write_budget = 10;
  EXPECT_GT(copy_with_message_id(out, 1), 0);
  EXPECT_EQ(seen_boxes().size(), 1u);  // the caller reports it
  reset_file_faults();
  stream_close(out);
}

// ------------------------------------------------------------ sequence numbers

TEST_F(QueueFilesTest, SequenceNumbersFollowTheFile) {
  // The result is the stored number plus one, within 1 to 99999999. Leading blanks, a plus sign
  // and text after the digits are accepted; a negative, unreadable, too large or missing number
  // starts again at 1.
  struct Case {
    const char* before;  // null: no file
    long number;
  } cases[] = {
      {nullptr, 1},
      {"", 1},
      {"41\r\n", 42},
      {"  +41xyz\r\n", 42},
      {"-5\r\n", 1},
      {"junk\r\n", 1},
      {"99999998\r\n", 99999999},
      {"99999999\r\n", 1},  // round again
      {"1234567890123456789012\r\n", 1},
      {"7", 8},  // no line end
  };
  std::string seq = settings.sequence_path;
  for (const Case& c : cases) {
    // Clears what the case before wrote, or the case without a file would read that number.
    fs::remove(seq);
    if (c.before) put_file(seq, c.before);
    EXPECT_EQ(next_sequence_number(), c.number) << (c.before ? c.before : "(none)");
    // The file holds the number just handed out, not the next one, and is written anew in a fixed
    // form: "7" without a line end becomes "8" with one.
    EXPECT_EQ(slurp(seq), std::to_string(c.number) + "\r\n");
  }
  EXPECT_EQ(queue_names(), (std::vector<std::string>{"seqf"}));  // no lock or new file left
  EXPECT_TRUE(seen_boxes().empty()) << boxes_seen();
}

// The three faults hit the write, the sync and the rename. In each the old file must keep its
// bytes, the caller gets 0, and neither the lock nor a half-made new file stays in the queue.
TEST_F(QueueFilesTest, NoFailureDamagesTheSequenceFile) {
  std::string seq = settings.sequence_path;
  struct Case {
    const char* what;
    void (*fault)();
    const char* box_line;
  } cases[] = {
      {"disk full", [] { file_faults().write_budget = 0; },
       "Write error while updating sequence number"},
      {"no sync", [] { file_faults().fail_sync = true; },
       "Write error while updating sequence number"},
      {"rename", [] { file_faults().fail_rename = true; }, "Error renaming"},
  };
  for (const Case& c : cases) {
    put_file(seq, "41\r\n");
    seen_boxes().clear();
    // Set only after the file is put in place, and reset before the checks, so that the fault hits
    // nothing but the draw.
    c.fault();
    EXPECT_EQ(next_sequence_number(), 0) << c.what;
    reset_file_faults();
    EXPECT_EQ(slurp(seq), "41\r\n") << c.what;
    EXPECT_EQ(queue_names(), (std::vector<std::string>{"seqf"})) << c.what;
    ASSERT_EQ(seen_boxes().size(), 1u) << c.what << boxes_seen();
    // The text is searched for in all lines of the box, since its place is not the same for each
    // report.
    const std::vector<std::string>& lines = seen_boxes()[0].lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.box_line), lines.end()) << boxes_seen();
  }
  // Three failed draws used up no number: after 41 still comes 42.
  EXPECT_EQ(next_sequence_number(), 42);
}

// A FIFO in the sequence file's place would hang the send with the lock
// held: it is refused at once, and the lock is given back.
TEST_F(QueueFilesTest, ASequenceFileThatIsNoRegularFileGivesNoNumber) {
  ASSERT_EQ(::mkfifo(settings.sequence_path.c_str(), 0600), 0);
  // Opening a FIFO to read waits for a writer, so if the refusal were lost this test would hang
  // rather than fail.
  EXPECT_EQ(next_sequence_number(), 0);
  ASSERT_EQ(seen_boxes().size(), 1u) << boxes_seen();
  EXPECT_EQ(seen_boxes()[0].lines[1], "Not a regular file: can't be used as the sequence file");
  EXPECT_FALSE(fs::exists(queue() / "seqf.lck"));
  EXPECT_TRUE(fs::is_fifo(settings.sequence_path));
}

TEST_F(QueueFilesTest, HeldSequenceLockGivesNoNumber) {
  put_file(settings.sequence_path, "41\r\n");
  put_file(queue() / "seqf.lck", "bob@elsewhere");
  // The key is put in before the call, because the question is asked and answered while
  // next_sequence_number runs.
  headless_type("a");  // abort at the busy question
  EXPECT_EQ(next_sequence_number(), 0);
  EXPECT_EQ(slurp(settings.sequence_path), "41\r\n");
  // The lock is another holder's: giving up must neither remove it nor change its text.
  EXPECT_EQ(slurp(queue() / "seqf.lck"), "bob@elsewhere");
}

TEST_F(QueueFilesTest, TheSequenceKeepsItsPermissions) {
  put_file(settings.sequence_path, "1\r\n");
  // Set by hand, so the test does not depend on the umask. A draw puts a new file in place of the
  // old one, and the mode has to be carried over to it.
  fs::permissions(settings.sequence_path, fs::perms(0644));
  EXPECT_EQ(next_sequence_number(), 2);
  EXPECT_EQ(fs::status(settings.sequence_path).permissions(), fs::perms(0644));
}

TEST_F(QueueFilesTest, TwoProcessesDrawingAtOnceNeverGetTheSameNumber) {
  constexpr int kDraws = 15;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    if (child == 0) {
      close(fds[0]);
      // Done after the fork, so it changes the child's copy alone and the parent keeps its faked
      // hooks.
      reset_platform_hooks();  // the lock waits are real waits here
      for (int i = 0; i < kDraws; ++i) {
        long n = next_sequence_number();
        // Writes this small to a pipe are not split, so numbers from the two children can't mix.
        // The child leaves by _exit: returning would run the remaining tests a second time and
        // remove the scratch directory under the parent.
        if (write(fds[1], &n, sizeof n) != sizeof n) _exit(2);
      }
      _exit(0);
    }
  }
  // The parent must give up its own write end, or the read loop would never see the end of the
  // pipe.
  close(fds[1]);
  std::vector<long> drawn;
  long n;
  while (read(fds[0], &n, sizeof n) == sizeof n) drawn.push_back(n);
  close(fds[0]);
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 30 results in all, failed draws included, since a child sends its 0 as well.
  ASSERT_EQ(drawn.size(), 2u * kDraws);
  std::vector<long> numbers;
  // Drops the zeros, the draws that got no number; they may repeat without harm.
  std::copy_if(drawn.begin(), drawn.end(), std::back_inserter(numbers), [](long v) { return v; });
  std::set<long> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), numbers.size()) << "a number was handed out twice";
  // One child can deliver at most 15, so more than 15 proves that both got numbers and really
  // competed.
  EXPECT_GT(numbers.size(), static_cast<std::size_t>(kDraws));
  // No file exists at the start and each draw adds one, so the file must end at the highest number
  // handed out.
  EXPECT_EQ(slurp(settings.sequence_path), std::to_string(*distinct.rbegin()) + "\r\n");
}

// ------------------------------------------------------------ routing

TEST_F(QueueFilesTest, SmartRoutingBySetting) {
  // Setting 0 gives direct routing and 1 the smart host. Setting 2 depends on the list: two
  // different domains make it smart, compared without regard to case, with entries that hold no
  // address left out and a name without an at sign counted as home.example.
  struct Case {
    int smarthost;
    const char* list;
    bool smart;
  } cases[] = {
      {0, "a@x.org, b@y.org", false},
      {1, "a@x.org", true},
      {2, "a@x.org, b@X.ORG, (nobody), c@x.org", false},
      {2, "a@x.org, b@y.org", true},
      {2, "a, b@home.example", false},  // no at sign: the local host
      {2, "a, b@elsewhere", true},
      {2, "", false},
  };
  for (const Case& c : cases) {
    settings.smarthost = c.smarthost;
    EXPECT_EQ(smart_routing(c.list), c.smart) << c.smarthost << " " << c.list;
  }
}

// ------------------------------------------------------------ queue jobs

TEST_F(QueueFilesTest, JobsGroupRecipientsByDomain) {
  put_message(kMessage);
  EXPECT_EQ(queue_all("bob@far.example, Carol <carol@near.example>, dave@FAR.example"),
            (std::vector<long>{1, 2}));
  EXPECT_EQ(job_file(1, ".txt"), crlf(with_id(kMessage, 1)));
  // The work file has the host to reach, then the sender, then one recipient a line. The host
  // comes from the group's first recipient, and dave keeps his own spelling of the domain.
  EXPECT_EQ(job_file(1, ".wrk"),
            crlf("far.example\nalice@home.example\nbob@far.example\ndave@FAR.example\n"));
  // The jobs of one message share its Message-Id.
  EXPECT_EQ(job_file(2, ".txt"), crlf(with_id(kMessage, 1)));
  EXPECT_EQ(job_file(2, ".wrk"), crlf("near.example\nalice@home.example\ncarol@near.example\n"));
  EXPECT_EQ(queue_names(), (std::vector<std::string>{"1.txt", "1.wrk", "2.txt", "2.wrk", "seqf"}));
  EXPECT_TRUE(seen_boxes().empty()) << boxes_seen();
}

TEST_F(QueueFilesTest, JobHostLines) {
  // With smart routing one job takes the whole list and names the relay, unless the first
  // recipient has no domain: then the local host is named, even with carol in the same job.
  // Setting 2 with a single domain goes direct.
  struct Case {
    int smarthost;
    const char* list;
    std::vector<std::string> work_files;
  } cases[] = {
      {0, "bob", {"home.example\nalice@home.example\nbob\n"}},
      {0, "bob, ann@home.example", {"home.example\nalice@home.example\nbob\nann@home.example\n"}},
      {1,
       "bob@far.example, carol@near.example",
       {"relay.example\nalice@home.example\nbob@far.example\ncarol@near.example\n"}},
      {1,
       "bob, carol@near.example",
       {"home.example\nalice@home.example\nbob\ncarol@near.example\n"}},
      {2,
       "bob@far.example, carol@far.example",
       {"far.example\nalice@home.example\nbob@far.example\ncarol@far.example\n"}},
  };
  put_message(kMessage);
  for (const Case& c : cases) {
    // Empties the queue with its sequence file, so each case starts from number 1.
    for (const auto& f : fs::directory_iterator(queue())) fs::remove(f.path());
    settings.smarthost = c.smarthost;
    std::vector<long> jobs = queue_all(c.list);
    ASSERT_EQ(jobs.size(), c.work_files.size()) << c.list;
    for (std::size_t i = 0; i < jobs.size(); ++i)
      EXPECT_EQ(job_file(jobs[i], ".wrk"), crlf(c.work_files[i])) << c.list;
  }
}

TEST_F(QueueFilesTest, TakenRecipientsLeaveTheList) {
  put_message(kMessage);
  std::string list = "bob@far.example, carol@near.example, dave@far.example,eve@near.example";
  long n = 5;
  ASSERT_EQ(
      write_queue_job(list, std::string("bob@far.example, ").size(), "bob@far.example", n, false),
      0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(list, "bob@far.example, carol@near.example, eve@near.example");
}

TEST_F(QueueFilesTest, AWaitingJobIsNeverOverwritten) {
  put_message(kMessage);
  put_file(queue() / "5.txt", "waiting job\r\n");
  put_file(queue() / "5.wrk", "far.example\r\n");
  put_file(settings.sequence_path, "5\r\n");
  std::string list = "bob@far.example";
  long n = 5;
  ASSERT_EQ(write_queue_job(list, list.size(), "bob@far.example", n, false), 0) << boxes_seen();
  // n is passed by reference and comes back as the number really used. With the sequence file at 5
  // the next is 6, and the Message-Id below follows it.
  EXPECT_EQ(n, 6);
  EXPECT_EQ(slurp(queue() / "5.txt"), "waiting job\r\n");
  EXPECT_EQ(slurp(queue() / "5.wrk"), "far.example\r\n");
  EXPECT_EQ(job_file(6, ".txt"), crlf(with_id(kMessage, 6)));
  EXPECT_EQ(queue_names(), (std::vector<std::string>{"5.txt", "5.wrk", "6.txt", "6.wrk", "seqf"}));
}

TEST_F(QueueFilesTest, AFailedJobLeavesNothingBehind) {
  put_message(kMessage);
  struct Case {
    const char* what;
    FilePos budget;
    const char* box_line;
  } cases[] = {
      {"text file", 50, "Write error while writing TXT file"},
      // The lock file's text and the text file (its Message-Id with time and
      // process), then part of the work file.
      {"work file",
       static_cast<FilePos>(std::string("alice@home.example").size() +
                            crlf(with_id(kMessage, 1)).size() + message_id(1).size() -
                            std::string("<1@home.example>").size() + 5),
       "Write error while writing WRK file"},
  };
  for (const Case& c : cases) {
    seen_boxes().clear();
    std::string list = "bob@far.example";
    long n = 1;
    file_faults().write_budget = c.budget;
    EXPECT_EQ(write_queue_job(list, list.size(), "bob@far.example", n, false), 1) << c.what;
    reset_file_faults();
    // There is no sequence file either: the number was given by the test and never drawn.
    EXPECT_TRUE(queue_names().empty()) << c.what;  // neither file, nor the lock
    ASSERT_EQ(seen_boxes().size(), 1u) << boxes_seen();
    EXPECT_EQ(seen_boxes()[0].lines[1], c.box_line);
  }

  // No message file: its own report, nothing written.
  fs::remove(settings.mailtext_path);
  seen_boxes().clear();
  std::string list = "bob@far.example";
  long n = 1;
  EXPECT_EQ(write_queue_job(list, list.size(), "bob@far.example", n, false), 1);
  EXPECT_TRUE(queue_names().empty());
  ASSERT_EQ(seen_boxes().size(), 1u);
  EXPECT_EQ(seen_boxes()[0].lines[1], "Can't open mailtext file");
}

TEST_F(QueueFilesTest, AJobThatCannotStartWritesNothing) {
  put_message(kMessage);
  std::string list = "bob@far.example";
  long n = 3;
  // The queue's lock held by the transport, and the user gives up.
  put_file(queue() / "3.lck", "transport@home.example");
  headless_type("a");
  EXPECT_EQ(write_queue_job(list, list.size(), "bob@far.example", n, false), 1);
  EXPECT_EQ(queue_names(), std::vector<std::string>{"3.lck"});
  EXPECT_EQ(slurp(queue() / "3.lck"), "transport@home.example");

  // No queue directory to put the job in.
  std::filesystem::remove_all(queue());
  seen_boxes().clear();
  // The job's lock is taken before its files are opened, so a missing directory shows up as a
  // locking error.
  EXPECT_EQ(write_queue_job(list, list.size(), "bob@far.example", n, false), 1);
  ASSERT_FALSE(seen_boxes().empty());
  EXPECT_EQ(seen_boxes()[0].title, "Locking error") << boxes_seen();
}

TEST_F(QueueFilesTest, EachRecipientTakenIntoAJobIsShown) {
  put_message(kMessage);
  // The fixture turns this off; the test needs the screen to be written.
  console_state.interactive = true;
  std::string list = "bob@far.example, carol@near.example, dave@FAR.example";
  long n = 1;
  ASSERT_EQ(write_queue_job(list, 17, "bob@far.example", n, false), 0);
  std::string screen = headless_join(headless_text_rows());
  EXPECT_NE(screen.find("Sending to: dave@FAR.example"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("carol"), std::string::npos) << screen;
}

TEST_F(QueueFilesTest, ARecipientWithALineBreakAddsNoWorkFileLine) {
  put_message(kMessage);
  std::string list = "bob@far.example";
  long n = 1;
  // One recipient is one line of the work file, so a line end kept here would add a second
  // recipient. It becomes a blank, and the host is what follows the last at sign.
  ASSERT_EQ(write_queue_job(list, list.size(), "bob@far.example\nmallory@evil.example", n, false),
            0);
  EXPECT_EQ(job_file(1, ".wrk"),
            crlf("evil.example\nalice@home.example\nbob@far.example mallory@evil.example\n"));
}

// The queued text as Python's email package reads it.
TEST_F(QueueFilesTest, PythonReadsTheQueuedHeader) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  std::string to;
  // Each name holds a comma and a full stop inside quotes, and the host added after the loop has a
  // comma in a parenthesis. A reader that split at every comma would count more than 13 addresses.
  for (int i = 1; i <= 12; ++i)
    to += "\"Guest, No. " + std::to_string(i) + "\" <g" + std::to_string(i) + "@far.example>, ";
  to += "host@far.example (The Host, himself)";
  std::string subject =
      "A subject long enough to be folded, with \"quotes\" and (parentheses) in it, twice over";
  std::string path = settings.mailtext_path;
  // Written through write_header_line and not put_message, so that the long To and Subject are
  // folded as in a real message.
  Stream* m = stream_open(path.c_str(), "wt");
  stream_puts(m, "Date: Thu, 24 Dec 2026 15:00:00 +0000\n");
  stream_puts(m, "From: \"Liddell, Alice\" <alice@home.example>\n");
  write_header_line(m, "To:", to);
  write_header_line(m, "Cc:", "carol@near.example");
  write_header_line(m, "Subject:", subject);
  stream_puts(m, "\nBody.\n");
  ASSERT_EQ(stream_close(m), 0);

  long n = 7;
  std::string list = "g1@far.example";
  ASSERT_EQ(write_queue_job(list, list.size(), "g1@far.example", n, false), 0);
  std::string script = (dir() / "read.py").string();
  // The raw fields unfolded the RFC 5322 way, then what the modern parser
  // makes of the addresses and the id.
  put_file(script,
           "import re, sys, email, email.policy\n"
           "raw = open(sys.argv[1], 'rb').read()\n"
           "m = email.message_from_bytes(raw)\n"
           "for h in ('From', 'To', 'Cc', 'Subject', 'Message-Id'):\n"
           "    print(re.sub(r'\\r?\\n(?=[ \\t])', '', m[h]))\n"
           "m = email.message_from_bytes(raw, policy=email.policy.default)\n"
           "print(len(m['To'].addresses), m['To'].addresses[0].display_name,\n"
           "      m['To'].addresses[12].addr_spec, m['Message-Id'])\n");
  std::string out;
  ASSERT_EQ(command_output("python3 " + script + " " + (queue() / "7.txt").string(), out), 0);
  // Unfolding removes the line ends and keeps the blank after each, so To and Subject must come
  // back exactly as given: folding may break only at blanks already there. Index 12 is the
  // thirteenth address, the host.
  EXPECT_EQ(plain_ids(out), "\"Liddell, Alice\" <alice@home.example>\n" + to +
                                "\ncarol@near.example\n" + subject + "\n<7@home.example>\n" +
                                "13 Guest, No. 1 host@far.example <7@home.example>\n");
}

// ------------------------------------------------------------ UUCP

TEST_F(QueueFilesTest, UucpMessageFile) {
  settings.transport = TRANSPORT_UUCP;
  settings.hostname = "homebox";
  settings.fullname = "Alice Liddell";
  settings.reply = "alice@reply.example";
  // Set to show that it adds nothing: no Organization line is in the expected files, unlike in the
  // header file of the Internet mode.
  settings.opthdr[2] = "Organization: Wonderland";
  const std::string message = "Date: now\nFrom: alice@homebox\nTo: bob@far.example\n\nHi.\n";
  put_message(message);
  // The envelope line, then one header block: the message's own, with its
  // Message-Id and the Reply-To of the mode when it has none.
  struct Case {
    // Null leaves the setting as it is and does not clear it, so this case must come first. The
    // order of choice is the message's own Reply-To, then uucpreply, then reply.
    const char* uucpreply;
    std::string message;
    std::string file;
  } cases[] = {
      {nullptr, message,
       "From alice remote from homebox\n"
       "Reply-To: alice@reply.example\n"
       "Date: now\nFrom: alice@homebox\nMessage-Id: <7@homebox>\nTo: bob@far.example\n\nHi.\n"},
      {"uucp@reply.example", message,
       "From alice remote from homebox\n"
       "Reply-To: uucp@reply.example\n"
       "Date: now\nFrom: alice@homebox\nMessage-Id: <7@homebox>\nTo: bob@far.example\n\nHi.\n"},
      {"uucp@reply.example", "Reply-To: mine@x.example\nTo: bob@far.example\n\nHi.\n",
       "From alice remote from homebox\n"
       "Reply-To: mine@x.example\nMessage-Id: <7@homebox>\nTo: bob@far.example\n\nHi.\n"},
  };
  for (const Case& c : cases) {
    if (c.uucpreply) settings.uucpreply = c.uucpreply;
    put_message(c.message);
    Stream* f = stream_open(settings.uucpmail_path.c_str(), "w+t");
    ASSERT_EQ(write_uucp_message(f, 7), 0);
    // The stream is not closed here, so the text must have reached the file by the time
    // write_uucp_message returns.
    EXPECT_EQ(plain_ids(slurp(settings.uucpmail_path)), crlf(c.file));
  }

  Stream* f = stream_open(settings.uucpmail_path.c_str(), "w+t");
  stream_buffer(f, 0);
  // The envelope line takes 32 bytes with its line end, so the write fails 8 bytes into the header
  // block.
  file_faults().write_budget = 40;
  EXPECT_EQ(write_uucp_message(f, 7), 1);
}

}  // namespace
}  // namespace morva
