#pragma once
// A private print scheduler on loopback for one test: its own folder (spool, cache, state, logs),
// a free port, started with argv and stopped by its process id. Needs root and the cups-daemon
// package; `started()` says whether it came up and `why_not_started()` why not, for the guard:
//
//   PrivateCupsd cupsd;
//   ZORV_REQUIRE_PEER(cupsd.started(), cupsd.why_not_started());
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "harness/peer_guard.hpp"
#include "process.hpp"

namespace e2e {

class PrivateCupsd {
 public:
  PrivateCupsd() {
    if (::geteuid() != 0) {
      m_why = "needs root to start a private print scheduler";
      return;
    }
    const auto cupsd = harness::find_tool("cupsd");
    if (!cupsd) {
      m_why = cupsd.error();
      return;
    }
    char tmpl[] = "/tmp/zorv-e2e-cups-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      m_why = "no temporary folder";
      return;
    }
    m_dir = tmpl;
    ::chmod(m_dir.c_str(), 0755);
    for (auto sub : {"spool", "spool/tmp", "cache", "state", "state/certs", "log", "ppd", "ssl"}) {
      std::filesystem::create_directories(m_dir / sub);
    }
    const int port = free_port();
    m_server = "127.0.0.1:" + std::to_string(port);
    std::ofstream(m_dir / "cupsd.conf") << "Listen " << m_server << "\n"
                                        << "Browsing No\nWebInterface No\nDefaultAuthType None\n"
                                        << "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                                        << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                        << "</Policy>\n";
    std::ofstream(m_dir / "cups-files.conf") << "ServerRoot " << m_dir.string() << "\n"
                                             << "RequestRoot " << (m_dir / "spool").string() << "\n"
                                             << "TempDir " << (m_dir / "spool/tmp").string() << "\n"
                                             << "CacheDir " << (m_dir / "cache").string() << "\n"
                                             << "StateDir " << (m_dir / "state").string() << "\n"
                                             << "AccessLog " << (m_dir / "log/access_log").string() << "\n"
                                             << "ErrorLog " << (m_dir / "log/error_log").string() << "\n"
                                             << "PageLog " << (m_dir / "log/page_log").string() << "\n"
                                             << "FileDevice Yes\nSystemGroup root\n";
    m_process = std::make_unique<Process>(
        std::vector<std::string>{cupsd->string(), "-f", "-c", (m_dir / "cupsd.conf").string(), "-s",
                                 (m_dir / "cups-files.conf").string()},
        env());
    if (!m_process->started()) {
      m_why = "could not start cupsd";
      return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      const auto out = tool({"lpstat", "-r"});
      if (out.find("scheduler is running") != std::string::npos && out.find("not") == std::string::npos) {
        m_ready = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_why = "the private print scheduler did not answer within 15 s";
  }
  ~PrivateCupsd() {
    if (m_process) {
      m_process->signal(SIGCONT);
      m_process->signal(SIGTERM);
      if (!m_process->wait_exit(std::chrono::seconds(5))) m_process->signal(SIGKILL);
      (void)m_process->wait_exit(std::chrono::seconds(5));
    }
    if (!m_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_dir, ec);
    }
  }
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  [[nodiscard]] bool started() const { return m_ready; }
  [[nodiscard]] const std::string& why_not_started() const { return m_why; }
  [[nodiscard]] const std::string& server() const { return m_server; }
  [[nodiscard]] Env env() const { return {{"CUPS_SERVER", m_server}}; }
  void signal(int sig) const {
    if (m_process) m_process->signal(sig);
  }
  // Runs one of the CUPS tools against this scheduler; what it wrote.
  [[nodiscard]] std::string tool(const std::vector<std::string>& argv) const {
    auto path = harness::find_tool(argv.front());
    if (!path) return {};
    std::vector<std::string> full = argv;
    full.front() = path->string();
    return run(full, env(), std::chrono::seconds(20)).out;
  }

 private:
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

  std::filesystem::path m_dir;
  std::string m_server;
  std::unique_ptr<Process> m_process;
  bool m_ready = false;
  std::string m_why;
};

}  // namespace e2e
