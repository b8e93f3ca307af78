// Test helper: a real SMTP server on the loopback (Debian's python3-aiosmtpd,
// run by Debian's own python3), started on a free port, ready once it
// accepts connections, stopped when the helper goes. Each message it takes
// is a file of its Maildir (DIR/new), with the envelope added as the header
// lines X-MailFrom and X-RcptTo. msmtp_config writes an msmtp configuration
// (mode 0600) that sends to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/scratch_dir.h"

extern char** environ;

class SmtpServer {
 public:
  static constexpr const char* kPython = "/usr/bin/python3";

  // handler: the aiosmtpd handler class; python_path: where a handler of the
  // tests' own lies (empty: none).
  explicit SmtpServer(std::filesystem::path maildir,
                      std::string handler = "aiosmtpd.handlers.Mailbox",
                      std::string python_path = "")
      : maildir_(std::move(maildir)),
        handler_(std::move(handler)),
        python_path_(std::move(python_path)) {
    port_ = free_port();
    start();
  }
  ~SmtpServer() { stop(); }
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  static bool installed() {
    std::string command = std::string(kPython) + " -c 'import aiosmtpd' 2>/dev/null";
    return std::filesystem::exists(kPython) && std::system(command.c_str()) == 0;
  }

  int port() const { return port_; }
  bool ready() const { return ready_; }

  // Starts it again on the same port (after stop), waiting until it accepts.
  bool start() {
    if (pid_ > 0) return ready_;
    std::string listen = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> args = {kPython, "-m",     "aiosmtpd",       "-n", "-l", listen,
                                     "-c",    handler_, maildir_.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("PYTHONPATH=", 0) != 0) env_text.push_back(*e);
    }
    if (!python_path_.empty()) env_text.push_back("PYTHONPATH=" + python_path_);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawn(&pid_, kPython, nullptr, nullptr, argv.data(), env.data()) != 0) pid_ = 0;
    ready_ = pid_ > 0 && wait_until_accepting();
    return ready_;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    ready_ = false;
  }

  // The messages taken so far, in the order they came.
  std::vector<std::string> messages() const { return slurp_all(message_files()); }

  std::vector<std::filesystem::path> message_files() const {
    std::vector<std::filesystem::path> files;
    std::filesystem::path dir = maildir_ / "new";
    if (!std::filesystem::exists(dir)) return files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    // In delivery order: the server's names are SECONDS.MMICROS PPID QCOUNT ...,
    // with numbers not padded, so they are compared as numbers.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return delivery_key(a.filename().string()) < delivery_key(b.filename().string());
    });
    return files;
  }

  // An msmtp configuration at path that sends to this server as from.
  void msmtp_config(const std::filesystem::path& path, const std::string& from) const {
    put_file(path, "defaults\nauth off\ntls off\n\naccount default\nhost 127.0.0.1\nport " +
                       std::to_string(port_) + "\nfrom " + from + "\n");
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

 private:
  // The delivery's second and the server's count of deliveries, from a name
  // such as "1767465600.M12345P678Q9.host".
  static std::pair<long long, long long> delivery_key(const std::string& name) {
    std::size_t q = name.find('Q');
    return {std::atoll(name.c_str()),
            q == std::string::npos ? 0 : std::atoll(name.c_str() + q + 1)};
  }

  static std::vector<std::string> slurp_all(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> all;
    for (const auto& f : files) all.push_back(slurp(f));
    return all;
  }

  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
  }

  bool accepts() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  // At most 600 tries, 50 ms apart; false at once when the server ended.
  bool wait_until_accepting() {
    for (int i = 0; i < 600; ++i) {
      if (accepts()) return true;
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::filesystem::path maildir_;
  std::string handler_, python_path_;
  int port_ = 0;
  pid_t pid_ = 0;
  bool ready_ = false;
};
