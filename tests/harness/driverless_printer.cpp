/*
 * Brings up a network printer and a print scheduler for tests, using real daemons on loopback.
 * DriverlessPrinter::boot() starts a message bus, avahi-daemon, the scheduler and ippeveprinter in
 * that order, waiting for each to be usable before starting the next, because later ones rely on
 * earlier ones. Configuration, logs and spool live in one temporary folder, while the bus and
 * avahi sockets sit at fixed paths under /run. CUPS_SERVER and DBUS_SYSTEM_BUS_ADDRESS are set for
 * the whole process while the objects live, so two of them at once would overwrite each other's
 * settings. Destructors stop the daemons in reverse order and also clean up after a start that
 * failed halfway.
 */
#include "harness/driverless_printer.hpp"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "base/bounded_command.hpp"
#include "harness/peer_guard.hpp"

namespace harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Used three times and must agree: the bus listens here, boot() waits for this path to appear, and
// clients get it through DBUS_SYSTEM_BUS_ADDRESS.
constexpr const char* kSystemBusSocket = "/run/dbus/system_bus_socket";
constexpr const char* kAvahiSocket = "/run/avahi-daemon/socket";

// Anyone on the private bus may own and call anything: only this namespace's daemons are on it.
constexpr const char* kPermissiveBus = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// mDNS on loopback only, IPv4 only, announcing nothing about the machine itself.
constexpr const char* kAvahiConf = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)";

// mkdtemp replaces the X characters inside tmpl itself, so tmpl holds the real path afterwards. It
// creates the folder with mode 0700, which is why the mode is widened before returning.
std::expected<fs::path, std::string> make_dir(const char* stem) {
  std::string tmpl = (fs::temp_directory_path() / fmt::format("{}-XXXXXX", stem)).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(std::string("no temporary folder"));
  // The scheduler's helpers run as another user and must enter it.
  ::chmod(tmpl.c_str(), 0755);
  return fs::path(tmpl);
}

}  // namespace

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which asks the kernel to choose a free one; getsockname then reads back
  // the choice. The socket is closed before returning so that the daemon given the number can bind
  // it itself.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A completed connect is enough to show that something is listening; no data is sent, and the
// connection is closed at once.
bool loopback_port_answers(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// boot() creates its sockets at fixed paths under /run, so the test needs a /run of its own, or it
// would meet the machine's bus and avahi there.
NamespaceOptions driverless_printer_namespace() {
  NamespaceOptions options;
  options.network = true;
  options.empty_folders = {"/run"};
  return options;
}

std::expected<void, std::string> driverless_printer_tools() {
  if (auto found = find_tools({"dbus-daemon", "avahi-daemon", "cupsd", "lpstat", "ippeveprinter", "ippfind"}); !found) {
    return found;
  }
  // Without libnss-mdns the printer's ".local" name does not resolve, and the scheduler cannot
  // reach the device it was given.
  for (const char* root : {"/lib", "/usr/lib"}) {
    std::error_code ec;
    // Looks one level below each root, for example in /usr/lib/x86_64-linux-gnu. The error_code
    // forms keep a missing or unreadable root from throwing; the loop then moves on to the next
    // root.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (fs::exists(it->path() / "libnss_mdns4_minimal.so.2")) return {};
    }
  }
  return std::unexpected(std::string("libnss-mdns is not installed (no libnss_mdns4_minimal.so.2)"));
}

// Writes both configuration files under dir, points CUPS_SERVER at the new port and starts cupsd,
// returning only once lpstat reports it running. From the moment s exists, an error return
// destroys it, which stops cupsd if it was started and puts the environment back.
std::expected<std::unique_ptr<PrivateScheduler>, std::string> PrivateScheduler::start(const fs::path& dir, std::string_view limits) {
  auto cupsd = find_tool("cupsd");
  if (!cupsd) return std::unexpected(cupsd.error());
  std::unique_ptr<PrivateScheduler> s(new PrivateScheduler());
  for (auto sub : {"spool", "spool/tmp", "cache", "state", "state/certs", "log", "ppd", "ssl"}) {
    fs::create_directories(dir / sub);
  }
  const std::uint16_t port = free_loopback_port();
  s->m_server = fmt::format("127.0.0.1:{}", port);
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before cupsd reads it. The text in limits lands inside the default policy, ahead of the
  // catch-all, so it must be complete Limit blocks ending in a newline.
  std::ofstream(dir / "cupsd.conf") << "Listen " << s->m_server << "\n"
                                    << "Browsing No\nWebInterface No\nDefaultAuthType None\n"
                                    << "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                                    << "<Policy default>\n" << limits
                                    << "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                    << "</Policy>\n";
  std::ofstream(dir / "cups-files.conf") << "ServerRoot " << dir.string() << "\n"
                                         << "RequestRoot " << (dir / "spool").string() << "\n"
                                         << "TempDir " << (dir / "spool/tmp").string() << "\n"
                                         << "CacheDir " << (dir / "cache").string() << "\n"
                                         << "StateDir " << (dir / "state").string() << "\n"
                                         << "AccessLog " << (dir / "log/access_log").string() << "\n"
                                         << "ErrorLog " << (dir / "log/error_log").string() << "\n"
                                         << "PageLog " << (dir / "log/page_log").string() << "\n"
                                         << "FileDevice Yes\nSystemGroup root\n";
  // The old value is saved before it is overwritten, so the destructor can tell a variable to
  // restore from one to unset.
  if (const char* old = std::getenv("CUPS_SERVER")) s->m_old_server = old;
  ::setenv("CUPS_SERVER", s->m_server.c_str(), 1);
  auto daemon = Daemon::start({cupsd->string(), "-f", "-c", (dir / "cupsd.conf").string(), "-s",
                               (dir / "cups-files.conf").string()},
                              dir / "log/cupsd.out");
  if (!daemon) return std::unexpected(daemon.error());
  s->m_cupsd.emplace(std::move(*daemon));
  // A stopped scheduler is reported as "scheduler is not running", so any output containing "not"
  // is refused. A failed lpstat run counts as not ready yet and is tried again.
  const bool ready = wait_until(
      [&] {
        auto out = s->tool("lpstat", {"-r"});
        return out && out->find("scheduler is running") != std::string::npos && out->find("not") == std::string::npos;
      },
      15s);
  if (!ready) {
    return std::unexpected(fmt::format("the private scheduler did not come up: {}{}",
                                       log_tail(dir / "log/cupsd.out", 500), log_tail(dir / "log/error_log", 1500)));
  }
  return s;
}

PrivateScheduler::~PrivateScheduler() {
  // cupsd is stopped before CUPS_SERVER changes back, so the variable names this scheduler for as
  // long as it runs.
  m_cupsd.reset();
  if (m_old_server) ::setenv("CUPS_SERVER", m_old_server->c_str(), 1);
  else ::unsetenv("CUPS_SERVER");
}

void PrivateScheduler::signal(int sig) const {
  // Goes to the cupsd process alone, unlike Daemon::stop(), which signals the whole group.
  if (m_cupsd) ::kill(m_cupsd->pid(), sig);
}

// Runs a client tool against this scheduler by passing CUPS_SERVER explicitly, so the call does
// not depend on the process environment. A nonzero exit is an error carrying the tool's stderr;
// only a successful run returns its stdout.
std::expected<std::string, std::string> PrivateScheduler::tool(const std::string& name,
                                                               const std::vector<std::string>& args) const {
  auto path = find_tool(name);
  if (!path) return std::unexpected(path.error());
  auto out = bounded_command::run(path->string(), args, std::nullopt, 1 << 20, 20s, {{"CUPS_SERVER", m_server}});
  if (!out) return std::unexpected(out.error().text());
  if (!out->status.success()) return std::unexpected(fmt::format("{} failed: {}", name, out->stderr_bytes));
  return out->stdout_bytes;
}

std::expected<std::unique_ptr<DriverlessPrinter>, std::string> DriverlessPrinter::start(const std::string& name) {
  std::unique_ptr<DriverlessPrinter> p(new DriverlessPrinter());
  p->m_name = name;
  // The message, log tails included, is built before p is destroyed; the destructor then stops
  // whatever boot() had started and removes the folder with the logs.
  if (auto r = p->boot(); !r) return std::unexpected(fmt::format("the driverless printer did not come up: {}", r.error()));
  return p;
}

std::expected<void, std::string> DriverlessPrinter::boot() {
  // This check comes first because the find_tool() results below are dereferenced without a test
  // of their own.
  if (auto tools = driverless_printer_tools(); !tools) return tools;
  auto dir = make_dir("zorv-driverless");
  if (!dir) return std::unexpected(dir.error());
  // Stored as soon as it exists, so the destructor removes the folder whichever later step fails.
  m_dir = *dir;
  fs::create_directories(m_dir / "log");
  fs::create_directories(m_dir / "printer");
  fs::create_directories("/run/dbus");
  fs::create_directories("/run/avahi-daemon");

  std::ofstream(m_dir / "bus.conf") << fmt::format(kPermissiveBus, kSystemBusSocket);
  auto bus = Daemon::start({find_tool("dbus-daemon")->string(), "--nofork", "--nopidfile",
                            "--config-file=" + (m_dir / "bus.conf").string()},
                           m_dir / "log/bus.log");
  if (!bus) return std::unexpected(bus.error());
  m_bus.emplace(std::move(*bus));
  if (!wait_until([] { return fs::exists(kSystemBusSocket); }, 10s)) {
    return std::unexpected("the private system bus did not start: " + log_tail(m_dir / "log/bus.log"));
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", fmt::format("unix:path={}", kSystemBusSocket).c_str(), 1);

  std::ofstream(m_dir / "avahi-daemon.conf") << kAvahiConf;
  auto avahi = Daemon::start({find_tool("avahi-daemon")->string(), "-f", (m_dir / "avahi-daemon.conf").string(),
                              "--no-drop-root", "--no-chroot", "--no-rlimits"},
                             m_dir / "log/avahi.log");
  if (!avahi) return std::unexpected(avahi.error());
  m_avahi.emplace(std::move(*avahi));
  const auto avahi_log = m_dir / "log/avahi.log";
  // Needs both the log line and the socket. The folder is new for this run, so the line cannot
  // come from an earlier daemon.
  if (!wait_until([&] { return log_tail(avahi_log).find("Server startup complete") != std::string::npos; }, 15s) ||
      !fs::exists(kAvahiSocket)) {
    return std::unexpected("avahi-daemon did not start: " + log_tail(avahi_log));
  }

  // Daemon::start() copies the environment at the time of the call, so DBUS_SYSTEM_BUS_ADDRESS had
  // to be set before this for cupsd to find the private bus.
  auto scheduler = PrivateScheduler::start(m_dir / "cups");
  if (!scheduler) return std::unexpected(scheduler.error());
  m_scheduler = std::move(*scheduler);

  m_port = free_loopback_port();
  auto printer = Daemon::start({find_tool("ippeveprinter")->string(), "-n", "localhost", "-p", std::to_string(m_port),
                                "-d", (m_dir / "printer").string(), m_name},
                               m_dir / "log/printer.log");
  if (!printer) return std::unexpected(printer.error());
  m_printer.emplace(std::move(*printer));
  // The wait also ends when the printer exits, so a bad start fails at once instead of after 15
  // seconds. The second running() check then tells an early exit from a printer that answers.
  if (!wait_until([&] { return loopback_port_answers(m_port) || !m_printer->running(); }, 15s) ||
      !m_printer->running()) {
    return std::unexpected("ippeveprinter did not start: " + log_tail(m_dir / "log/printer.log"));
  }
  // Answering is not yet announced: wait until avahi has it, so the first search finds it.
  auto ippfind = find_tool("ippfind");
  const bool announced = wait_until(
      [&] {
        auto out = bounded_command::run(ippfind->string(), {"-T", "2", "_ipp._tcp", "--name", m_name}, std::nullopt,
                                        64 * 1024, 10s);
        // Success needs a printed match as well as a zero exit status; otherwise the search is
        // repeated until the 20 seconds are over.
        return out && out->status.success() && !out->stdout_bytes.empty();
      },
      20s);
  if (!announced) return std::unexpected("ippfind does not see the printer: " + log_tail(m_dir / "log/printer.log"));
  return {};
}

DriverlessPrinter::~DriverlessPrinter() {
  // Reverse of the start order, so each daemon stops while the ones it depends on are still up.
  m_printer.reset();
  m_scheduler.reset();
  m_avahi.reset();
  m_bus.reset();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  // m_dir is empty when boot() failed before making the folder. Removal waits until the daemons
  // are stopped, since they write their logs there, and the error_code form keeps a failed removal
  // from throwing out of the destructor.
  if (!m_dir.empty()) {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
}

}  // namespace harness
