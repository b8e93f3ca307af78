#include "platform/files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/crlf.h"
#include "common/held_files.h"
#include "common/scratch_dir.h"
#include "core/core.h"

using namespace morva;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_program_state(); }
  void TearDown() override { reset_program_state(); }
  std::string path(const char* name) { return dir_ + "/" + name; }
  ScratchDir scratch_{"morva-files"};
  const std::string dir_ = scratch_.path().string();
};

TEST_F(FilesTest, TextModeWritesCrLfAndReadsItBack) {
  std::string p = path("t.txt");
  Stream* s = stream_open(p.c_str(), "wt");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_puts(s, "one\ntwo\n"), 0);
  ASSERT_EQ(stream_close(s), 0);
  EXPECT_EQ(slurp(p), "one\r\ntwo\r\n");

  s = stream_open(p.c_str(), "rt");
  char buf[64];
  EXPECT_EQ(stream_gets(s, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "one\n");
  EXPECT_EQ(stream_read(s, buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "two\n");
  EXPECT_EQ(stream_gets(s, buf, sizeof buf), -1);
  stream_close(s);
}

TEST_F(FilesTest, DefaultModeFollowsTransportAndBinaryKeepsEveryByte) {
  std::string p = path("b");
  const std::string data(
      "a\r\nb\0c\x1a"
      "d\r",
      9);
  set_default_text_mode(false);
  Stream* s = stream_open(p.c_str(), "w");
  ASSERT_EQ(stream_write(s, data.data(), data.size()), 0);
  stream_close(s);
  EXPECT_EQ(slurp(p), data);

  s = stream_open(p.c_str(), "r");
  char buf[32];
  ASSERT_EQ(stream_read(s, buf, sizeof buf), data.size());
  EXPECT_EQ(std::string(buf, data.size()), data);
  stream_close(s);

  // The same bytes in text mode: only the CR LF pair folds, NUL and Ctrl-Z stay.
  s = stream_open(p.c_str(), "rt");
  ASSERT_EQ(stream_read(s, buf, sizeof buf), data.size() - 1);
  EXPECT_EQ(std::string(buf, data.size() - 1), std::string("a\nb\0c\x1a"
                                                           "d\r",
                                                           8));
  stream_close(s);
}

TEST_F(FilesTest, TextReadFoldsCrLfSplitAcrossBlocks) {
  std::string p = path("split");
  put_file(p, "ab\r\ncd");
  Stream* s = stream_open(p.c_str(), "rt");
  char buf[3];
  ASSERT_EQ(stream_read(s, buf, 3), 3u);  // "ab\r" then look-ahead folds it
  EXPECT_EQ(std::string(buf, 3), "ab\n");
  ASSERT_EQ(stream_read(s, buf, 3), 2u);
  EXPECT_EQ(std::string(buf, 2), "cd");
  stream_close(s);
}

// Text writes gather lines into blocks and text reads move runs between CRs;
// both must give what the byte-by-byte rule gives, for long lines beyond the
// block, lone CRs and line ends on every place of a read.
TEST_F(FilesTest, TextBlocksAgreeWithTheByteRule) {
  std::string text;
  for (int i = 0; i < 400; ++i)
    text += std::string(static_cast<std::size_t>(i * 37 % 97), 'x') + "\n";
  text += std::string(20000, 'L') + "\n\r\r\nlone\r cr\n\n" + std::string("\0z", 2);
  std::string on_disk = crlf(text);
  std::string p = path("blocks");
  Stream* s = stream_open(p.c_str(), "wt");
  ASSERT_EQ(stream_write(s, text.data(), text.size()), 0);
  ASSERT_EQ(stream_close(s), 0);
  ASSERT_EQ(slurp(p), on_disk);
  std::string folded;  // what reading it back must give: each CR LF one line feed
  for (std::size_t i = 0; i < on_disk.size(); ++i) {
    if (on_disk[i] == '\r' && i + 1 < on_disk.size() && on_disk[i + 1] == '\n') continue;
    folded += on_disk[i];
  }
  for (std::size_t block : {1u, 2u, 3u, 7u, 64u, 4096u, 100000u}) {
    s = stream_open(p.c_str(), "rt");
    std::string back;
    std::vector<char> buf(block);
    std::size_t n;
    while ((n = stream_read(s, buf.data(), block)) > 0) back.append(buf.data(), n);
    stream_close(s);
    EXPECT_EQ(back, folded) << "blocks of " << block;
  }
}

// Line reads take whole runs of the stream's buffer at a time; they must give
// what reading byte by byte gives, and count the bytes they took, with CR LF pairs, lone CRs, NUL
// bytes and long lines falling on every place of the buffer and of the caller's line.
TEST_F(FilesTest, LineReadsAgreeWithByteReadsWhereverBuffersEnd) {
  std::string data;
  unsigned seed = 1;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const char pick[] = {'\r', '\n', '\0', 'x', 'y', '\r', '\n', 'z'};
    data += pick[(seed >> 16) % 8];
    if ((seed >> 12) % 97 == 0) data += std::string(300, 'L');
  }
  std::string p = path("lines");
  put_file(p, data);
  for (const char* mode : {"rb", "rt"}) {
    Stream* s = stream_open(p.c_str(), mode);
    ASSERT_NE(s, nullptr);
    std::string bytes;
    for (int c; (c = stream_getc(s)) != EOF;) bytes += static_cast<char>(c);
    stream_close(s);
    for (std::size_t buffer : {1, 2, 3, 5, 64, 65536}) {
      for (int size : {2, 3, 4, 7, 256}) {
        s = stream_open(p.c_str(), mode);
        stream_buffer(s, buffer);
        std::string lines;
        char buf[256];
        int n;
        FilePos consumed = 0;
        while ((n = stream_gets_counted(s, buf, size, consumed)) > 0) {
          ASSERT_EQ(consumed, stream_tell(s)) << mode << " " << buffer << " " << size;
          std::string line(buf, static_cast<std::size_t>(n));
          ASSERT_LT(n, size);
          ASSERT_EQ(line.find('\n'), line.back() == '\n' ? line.size() - 1 : std::string::npos)
              << mode << " " << buffer << " " << size;
          ASSERT_EQ(buf[n], '\0');
          lines += line;
          if (line.back() != '\n') {
            ASSERT_TRUE(n == size - 1 || stream_eof(s));
          }
        }
        EXPECT_EQ(lines, bytes) << mode << " buffer " << buffer << " size " << size;
        EXPECT_EQ(stream_tell(s), static_cast<FilePos>(data.size()));
        stream_close(s);
      }
    }
  }
}

TEST_F(FilesTest, ExclusiveCreateRefusesExistingFileAndLink) {
  std::string p = path("lock");
  EXPECT_EQ(create_exclusive(p.c_str()), 0);
  EXPECT_EQ(create_exclusive(p.c_str()), -1);
  std::string link = path("link");
  ASSERT_EQ(symlink(path("nowhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(stream_open(link.c_str(), "wx"), nullptr);
  EXPECT_FALSE(file_exists(path("nowhere").c_str()));
}

// Files that hold mail are the user's only when they are made, whatever the
// umask; a file that is there already keeps its mode.
TEST_F(FilesTest, MailFilesAreMadeReadableByTheUserOnly) {
  struct stat st;
  auto mode_of = [&st](const std::string& p) {
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01u;
  };
  mode_t saved = ::umask(0);
  for (mode_t mask : {0, 022, 077}) {
    ::umask(mask);
    for (const char* mode : {"w", "wb", "a", "at+", "w+x"}) {
      SCOPED_TRACE(std::string(mode) + " umask " + std::to_string(mask));
      std::string p = path("new");
      file_remove(p.c_str());
      Stream* s = std::string(mode).find('x') != std::string::npos
                      ? stream_open(p.c_str(), mode)
                      : stream_open_mail(p.c_str(), mode);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(stream_puts(s, "mail\n"), 0);
      EXPECT_EQ(stream_close(s), 0);
      EXPECT_EQ(mode_of(p), 0600u);

      put_file(path("old"), "old\n");
      ::chmod(path("old").c_str(), 0644);
      s = stream_open_mail(path("old").c_str(), mode[0] == 'w' ? "w" : "a");
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(stream_close(s), 0);
      EXPECT_EQ(mode_of(path("old")), 0644u);
      EXPECT_EQ(slurp(path("old")), mode[0] == 'w' ? "" : "old\n");
    }
    std::string d = path("dir");
    ::rmdir(d.c_str());
    ASSERT_EQ(make_dir(d.c_str()), 0);
    EXPECT_EQ(mode_of(d), 0700u);
  }
  ::umask(saved);
}

// A large read goes past the library's buffer: it still gives the bytes that
// the buffer held first, then the file's, and leaves the stream where it ended.
TEST_F(FilesTest, LargeReadsGiveEveryByteInOrder) {
  std::string data;
  for (int i = 0; data.size() < 400000; ++i) data += std::to_string(i) + ",";
  put_file(path("big"), data);
  Stream* s = stream_open(path("big").c_str(), "rb");
  ASSERT_NE(s, nullptr);
  std::string got(data.size(), '\0');
  std::size_t at = 0;
  // A small read fills the buffer; large ones follow, then small ones again.
  for (std::size_t n : {7u, 200000u, 100u, 150000u, 5u}) {
    ASSERT_EQ(stream_read_raw(s, got.data() + at, n), n);
    at += n;
    EXPECT_EQ(stream_tell(s), static_cast<FilePos>(at));
  }
  at += stream_read_raw(s, got.data() + at, data.size());  // to the end
  EXPECT_EQ(at, data.size());
  EXPECT_EQ(got, data);
  ASSERT_EQ(stream_seek(s, 10), 0);
  char ten[10];
  ASSERT_EQ(stream_read_raw(s, ten, sizeof ten), sizeof ten);
  EXPECT_EQ(std::string(ten, sizeof ten), data.substr(10, 10));
  stream_close(s);
}

// A range copied by the kernel or, across file systems (a memory file system
// beside /tmp), by reads and writes: it lands after what was written before
// it, what is written after it follows it, and the source's position stays.
TEST_F(FilesTest, CopiedRangesLandWhereTheStreamStands) {
  const std::string data = [] {
    std::string d;
    for (int i = 0; d.size() < 300000; ++i) d += "line " + std::to_string(i) + "\n";
    return d;
  }();
  // An appending stream too, after what its file held, also once it no
  // longer appends (the kernel then copies into it); ranges long and short.
  struct Mode {
    const char* mode;
    bool stop_appending;
  };
  for (Mode m : {Mode{"wb", false}, Mode{"ab", false}, Mode{"a+b", true}}) {
    for (const std::string& source :
         {path("source"), "/dev/shm/morva-files-" + std::to_string(getpid())}) {
      SCOPED_TRACE(source + " " + m.mode);
      put_file(source, data);
      put_file(path("out"), "old|");
      Stream* in = stream_open(source.c_str(), "rb");
      Stream* out = stream_open(path("out").c_str(), m.mode);
      ASSERT_TRUE(in && out);
      if (m.stop_appending) {
        ASSERT_EQ(stream_stop_appending(out), 0);
      }
      char first[5];
      ASSERT_EQ(stream_read_raw(in, first, sizeof first), sizeof first);
      ASSERT_EQ(stream_write_raw(out, "head|", 5), 0);
      EXPECT_EQ(stream_copy_range(in, 100, 200000, out), 0);
      EXPECT_EQ(stream_copy_range(in, 7, 10, out), 0);
      ASSERT_EQ(stream_write_raw(out, "|tail", 5), 0);
      EXPECT_EQ(stream_copy_range(in, 0, 0, out), 0);
      EXPECT_EQ(stream_tell(in), 5);
      EXPECT_EQ(stream_close(out), 0);
      stream_close(in);
      std::string before = m.mode[0] == 'a' ? "old|" : "";
      EXPECT_EQ(slurp(path("out")),
                before + "head|" + data.substr(100, 200000) + data.substr(7, 10) + "|tail");
      std::filesystem::remove(source);
    }
  }
}

// The kernel's copy beside the caller: the source from an offset on lands
// in out at a position, after what out held before it; the source's own
// position stays. It is refused (nothing copied) while write faults are
// injected, and, where the kernel does not copy between the file systems, for
// a source in a memory file system.
TEST_F(FilesTest, BackgroundCopyCopiesTheRestOfTheSource) {
  std::string data;
  for (int i = 0; data.size() < 3'000'000; ++i) data += "line " + std::to_string(i) + "\n";
  put_file(path("source"), data);
  Stream* in = stream_open(path("source").c_str(), "rb");
  Stream* out = stream_open(path("out").c_str(), "w+b");
  ASSERT_TRUE(in && out);
  char first[5];
  ASSERT_EQ(stream_read_raw(in, first, sizeof first), sizeof first);
  ASSERT_EQ(stream_write_raw(out, "head|", 5), 0);
  ASSERT_EQ(stream_flush(out), 0);
  {
    BackgroundCopy copy;
    ASSERT_TRUE(copy.start(in, 100, out, 5));
    EXPECT_EQ(copy.wait(), static_cast<FilePos>(data.size() - 100));
  }
  EXPECT_EQ(stream_tell(in), 5);
  EXPECT_EQ(slurp(path("out")), "head|" + data.substr(100));

  file_faults().write_budget = 1'000'000;
  {
    BackgroundCopy copy;
    EXPECT_FALSE(copy.start(in, 0, out, 0));
  }
  reset_file_faults();
  stream_close(out);
  stream_close(in);

  std::string shm = "/dev/shm/morva-files-" + std::to_string(getpid());
  put_file(shm, data);
  in = stream_open(shm.c_str(), "rb");
  out = stream_open(path("out").c_str(), "w+b");
  ASSERT_TRUE(in && out);
  {
    BackgroundCopy copy;
    if (copy.start(in, 0, out, 0)) {
      EXPECT_EQ(copy.wait(), static_cast<FilePos>(data.size()));
      EXPECT_EQ(slurp(path("out")), data);
    } else {
      EXPECT_EQ(slurp(path("out")), "");
    }
  }
  stream_close(out);
  stream_close(in);
  std::filesystem::remove(shm);
}

// A copy stopped early has made the source's first bytes, and only them.
TEST_F(FilesTest, StoppedBackgroundCopyHoldsAPrefix) {
  std::string data;
  for (int i = 0; data.size() < 40'000'000; ++i) data += std::to_string(i * 7919LL) + "\n";
  put_file(path("source"), data);
  Stream* in = stream_open(path("source").c_str(), "rb");
  Stream* out = stream_open(path("out").c_str(), "w+b");
  ASSERT_TRUE(in && out);
  BackgroundCopy copy;
  ASSERT_TRUE(copy.start(in, 0, out, 0));
  copy.stop();
  FilePos made = copy.wait();
  EXPECT_GT(made, 0);
  EXPECT_LE(made, static_cast<FilePos>(data.size()));
  stream_close(out);
  stream_close(in);
  std::string copied = slurp(path("out"));
  EXPECT_EQ(copied.size(), static_cast<std::size_t>(made));
  EXPECT_EQ(copied, data.substr(0, copied.size()));
}

// Reads at a place give the file's bytes there and leave the stream where it
// was, its buffer as it was.
TEST_F(FilesTest, ReadsAtAPlaceLeaveTheStreamAlone) {
  std::string data;
  for (int i = 0; data.size() < 100000; ++i) data += std::to_string(i) + "\r\n";
  put_file(path("at"), data);
  for (const char* mode : {"rb", "rt"}) {
    Stream* s = stream_open(path("at").c_str(), mode);
    ASSERT_NE(s, nullptr);
    char line[16];
    ASSERT_EQ(stream_gets(s, line, sizeof line), mode[1] == 't' ? 2 : 3);
    struct Case {
      FilePos at;
      std::size_t n;
      std::size_t got;
    };
    const Case cases[] = {{0, 3, 3},
                          {70000, 9, 9},
                          {99990, 40, data.size() - 99990},
                          {static_cast<FilePos>(data.size()), 4, 0}};
    for (const Case& c : cases) {
      char buf[64];
      ASSERT_EQ(stream_read_raw_at(s, c.at, buf, c.n), c.got) << mode << " " << c.at;
      EXPECT_EQ(std::string(buf, c.got), data.substr(static_cast<std::size_t>(c.at), c.got));
    }
    ASSERT_EQ(stream_gets(s, line, sizeof line), mode[1] == 't' ? 2 : 3);
    EXPECT_EQ(std::string(line), mode[1] == 't' ? "1\n" : "1\r\n");
    stream_close(s);
  }
}

// Seeks here and there, forwards and back, inside the buffer and far from
// it, each followed by short and long reads: every read gives the file's
// bytes at that place, in either mode.
TEST_F(FilesTest, ReadsAfterSeeksGiveTheBytesThere) {
  std::string data;
  unsigned seed = 7;
  while (data.size() < 600000) {
    seed = seed * 1103515245u + 12345u;
    data +=
        (seed >> 16) % 5 == 0 ? "\r\n" : std::string(1, static_cast<char>('a' + (seed >> 8) % 26));
  }
  put_file(path("seeks"), data);
  Stream* s = stream_open(path("seeks").c_str(), "rb");
  ASSERT_NE(s, nullptr);
  const FilePos places[] = {100000, 100010, 5,      65536, 65535, 131072 + 4095,
                            4096,   300001, 299990, 0,     599990};
  for (FilePos at : places) {
    for (std::size_t n : {1u, 700u, 5000u, 70000u}) {
      ASSERT_EQ(stream_seek(s, at), 0);
      std::string got(n, '\0');
      std::size_t read = stream_read_raw(s, got.data(), n);
      got.resize(read);
      EXPECT_EQ(got, data.substr(static_cast<std::size_t>(at), n)) << at << " " << n;
      EXPECT_EQ(stream_tell(s), at + static_cast<FilePos>(read));
    }
  }
  stream_close(s);
  // Line reads in text mode, each from a place of its own.
  s = stream_open(path("seeks").c_str(), "rt");
  for (FilePos at : places) {
    ASSERT_EQ(stream_seek(s, at), 0);
    char line[8192];
    int n = stream_gets(s, line, sizeof line);
    ASSERT_GT(n, 0) << at;
    // The line as text mode reads it: up to a line feed, CR LF read as one.
    std::string expected;
    for (std::size_t i = static_cast<std::size_t>(at); i < data.size(); ++i) {
      if (data.compare(i, 2, "\r\n") == 0) ++i;
      expected += data[i];
      if (data[i] == '\n') break;
    }
    EXPECT_EQ(std::string(line, static_cast<std::size_t>(n)), expected) << at;
  }
  stream_close(s);
}

// A write that fails part way (here the injected disk-full) is a failure of
// the copy and of the stream, as with every other write.
TEST_F(FilesTest, ACopiedRangeThatCannotBeWrittenFails) {
  put_file(path("source"), std::string(100000, 'x'));
  Stream* in = stream_open(path("source").c_str(), "rb");
  Stream* out = stream_open(path("out").c_str(), "wb");
  ASSERT_TRUE(in && out);
  file_faults().write_budget = 5000;
  EXPECT_EQ(stream_copy_range(in, 0, 100000, out), -1);
  EXPECT_TRUE(stream_error(out));
  stream_close(out);
  stream_close(in);
  reset_file_faults();
}

// Pieces land one after the other where the stream stands, after bytes it
// buffered, in either mode as they are, more of them than one system call
// takes; a write stopped part way tells how far it came.
TEST_F(FilesTest, WrittenPiecesLandInOrderWhereTheStreamStands) {
  std::vector<std::string> texts;
  std::string all;
  for (int i = 0; i < 3000; ++i) {
    texts.push_back("piece " + std::to_string(i) + (i % 2 ? "\n" : "\r\n"));
    all += texts.back();
  }
  std::vector<WritePiece> pieces;
  for (const std::string& t : texts) pieces.push_back({t.data(), t.size()});
  const FilePos total = static_cast<FilePos>(all.size());
  struct Case {
    const char* mode;
    FilePos budget;
  };
  for (Case c : {Case{"wb", -1}, Case{"wt", -1}, Case{"wb", 12345}, Case{"wb", 0}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.budget));
    Stream* out = stream_open(path("out").c_str(), c.mode);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(stream_write_raw(out, "head|", 5), 0);
    file_faults().write_budget = c.budget;
    FilePos expected = c.budget < 0 ? total : c.budget;
    EXPECT_EQ(stream_write_pieces(out, pieces), expected);
    reset_file_faults();
    EXPECT_EQ(stream_tell(out), 5 + expected);
    EXPECT_EQ(stream_error(out), c.budget >= 0);
    ASSERT_EQ(stream_write_raw(out, "|tail", 5), 0);
    stream_close(out);
    EXPECT_EQ(slurp(path("out")),
              "head|" + all.substr(0, static_cast<std::size_t>(expected)) + "|tail");
  }
}

TEST_F(FilesTest, PiecesADeviceRefusesAreTriedAgainWhereTheHandlerAsks) {
  static int asked;
  asked = 0;
  const std::string text = "some bytes";
  const WritePiece piece{text.data(), text.size()};
  for (bool again : {true, false}) {
    SCOPED_TRACE(again ? "tried again" : "given up");
    set_device_error_handler(again ? +[](int, std::uint64_t) { return ++asked > 0; }
                                   : +[](int, std::uint64_t) { return ++asked < 0; });
    Stream* out = stream_open(path("out").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    file_faults().device_errors = 1;
    EXPECT_EQ(stream_write_pieces(out, {&piece, 1}), again ? 10 : 0);
    reset_file_faults();
    stream_close(out);
    EXPECT_EQ(slurp(path("out")), again ? text : "");
  }
  set_device_error_handler(nullptr);
  EXPECT_EQ(asked, 2);
}

TEST_F(FilesTest, ClosingARemovedFileLeavesNoNameAndNoHolder) {
  // A small file is given back at once, a large one by a process of its own.
  struct Case {
    const char* what;
    std::size_t size;
  };
  const Case cases[] = {{"small", 4096}, {"large", 17u << 20}};
  for (const Case& c : cases) {
    std::string p = path(c.what);
    Stream* s = stream_open(p.c_str(), "wbx");
    ASSERT_NE(s, nullptr);
    std::string bytes(c.size, 'm');
    ASSERT_EQ(stream_write(s, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(stream_flush(s), 0);
    EXPECT_EQ(stream_close_removed(s, p.c_str()), 0) << c.what;
    EXPECT_FALSE(file_exists(p.c_str())) << c.what;
    EXPECT_TRUE(removed_file_released(p)) << c.what;
  }
  // A name that cannot be removed is reported, and the stream is closed all the same.
  std::string dir = path("dir");
  ASSERT_EQ(make_dir(dir.c_str()), 0);
  Stream* s = stream_open(path("kept").c_str(), "wb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stream_close_removed(s, dir.c_str()), -1);
  EXPECT_TRUE(dir_exists(dir.c_str()));
}

TEST(HostPath, MapsSeparatorsAndTrailingDot) {
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"/var/mail/alice.", "/var/mail/alice"},
      {"mail\\inbox.txt", "mail/inbox.txt"},
      {"..", ".."},
      {"dir/..", "dir/.."},
      {"a.b.", "a.b"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(host_path(c.dos), c.host) << c.dos;
}

TEST_F(FilesTest, PrivateDirectoryIsMadeOrRefused) {
  namespace fs = std::filesystem;
  const fs::path run = dir_ + "/run";
  const fs::path own = run / "morva";
  struct Case {
    const char* what;
    std::function<void()> before;
    const char* why;  // null: accepted
  };
  const Case cases[] = {
      {"missing", [] {}, nullptr},
      {"there", [] {}, nullptr},
      {"open to others",
       [&] {
         fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       },
       "others may use it"},
      {"a link",
       [&] {
         fs::remove_all(own);
         fs::create_directory(run / "elsewhere");
         fs::permissions(run / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(run / "elsewhere", own);
       },
       "it is a link"},
      {"a file",
       [&] {
         fs::remove(own);
         put_file(own, "");
       },
       "it is no directory"},
      {"under nothing", [&] { fs::remove_all(run); }, "No such file or directory"},
  };
  fs::create_directory(run);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  for (const Case& c : cases) {
    c.before();
    std::string dir, why;
    EXPECT_EQ(private_dir(dir, why), c.why == nullptr) << c.what;
    EXPECT_EQ(dir, own.string()) << c.what;
    EXPECT_EQ(why, c.why ? c.why : "") << c.what;
    if (c.why == nullptr) {
      EXPECT_EQ(fs::symlink_status(own).permissions(), fs::perms::owner_all) << c.what;
    }
  }
  if (old)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(ExpandHome, TakesTheHomeDirectoryAtTheStartOnly) {
  struct Case {
    const char* home;
    const char* path;
    const char* expanded;
  } cases[] = {
      {"/home/u", "~", "/home/u"},
      {"/home/u", "~/", "/home/u/"},
      {"/home/u", "~/mail/x", "/home/u/mail/x"},
      {"/home/u", "$HOME", "/home/u"},
      {"/home/u", "$HOME/mail", "/home/u/mail"},
      {"/home/u/", "~/mail", "/home/u/mail"},
      {"/", "~/mail", "/mail"},
      {"/", "~", "/"},
      {"/home/u", "~bob/mail", "~bob/mail"},
      {"/home/u", "$HOMEDIR/mail", "$HOMEDIR/mail"},
      {"/home/u", "mail/~/x", "mail/~/x"},
      {"/home/u", "x$HOME", "x$HOME"},
      {"/home/u", "", ""},
  };
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  for (const Case& c : cases) {
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(expand_home(c.path), c.expanded) << c.home << " " << c.path;
  }
  // Without HOME the password database names the home directory.
  ::unsetenv("HOME");
  const struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  std::string dir = entry->pw_dir;
  EXPECT_EQ(expand_home("~/x"), (dir == "/" ? "" : dir) + "/x");
  if (old) ::setenv("HOME", saved.c_str(), 1);
}

TEST(DosWildMatch, MatchesNameAndExtensionSeparately) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "inbox", true},        {"*.*", "inbox.txt", true},   {"*.txt", "INBOX.TXT", true},
      {"*.txt", "inbox", false},     {"in?ox.*", "inbox.a", true}, {"in??.*", "in.a", true},
      {"inbox", "inbox.txt", false}, {"*.t*", "a.tar", true},      {"a?", "abc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos_wild_match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

}  // namespace
