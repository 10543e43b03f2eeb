/*
 * Provides the real servers that the account checks are tested against, together with the
 * certificates they present. Peers::get() builds one shared instance on first use: a scratch
 * folder, then two authorities and a server certificate made with the openssl program. dovecot()
 * and radicale() each write their configuration into that folder, start the program on a free
 * loopback port and remember the outcome, so later tests reuse the running server. A server that
 * can't be started is not an error here: its Server carries the reason in unavailable. Failing to
 * create the folder or the certificates throws instead.
 */
#include "peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace probe_test {

namespace {

using namespace std::chrono_literals;
constexpr std::size_t kOutputCap = 1 << 20;
constexpr auto kServerLifetime = std::chrono::minutes(30);
// Counted anew for each try, so with kPortAttempts a server that never listens costs up to 4 × 15
// = 60 seconds.
constexpr auto kReadyWithin = 15s;
constexpr int kPortAttempts = 4;
// Must match the uid and gid 65534 in Dovecot's passwd file, since the mail homes are given to
// this user.
constexpr unsigned kNobody = 65534;

// The stream is a temporary that closes at the end of its statement, so the text is written out
// before the permissions change. Setting them explicitly makes the mode independent of the umask.
void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

std::optional<std::string> find_program(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Daemons often live in the sbin directories, which an ordinary PATH may leave out. They come
  // last, so a program found through PATH wins.
  dirs += ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    // A shell reads an empty PATH entry as the current directory; here it is skipped.
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Throws when the tool is missing or fails, with its stderr in the message, because no test can do
// without the certificates.
void openssl(const std::vector<std::string>& args) {
  const auto program = find_program("openssl");
  if (!program) throw std::runtime_error("openssl is not installed");
  const auto result = bounded_command::run(*program, args, std::nullopt, kOutputCap, 30s);
  if (!result || !result->status.success())
    throw std::runtime_error("openssl failed: " + (result ? result->stderr_bytes : result.error().text()));
}

// Makes two self-signed authorities and signs the server certificate with the first. The second
// signs nothing, so trusting it alone must make a handshake fail.
TestCa make_ca(const fs::path& dir) {
  TestCa ca{dir / "ca.crt", dir / "other-ca.crt", dir / "srv.crt", dir / "srv.key"};
  const auto authority = [&](const fs::path& crt, const fs::path& key, const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             key.string(), "-out", crt.string(), "-days", "2", "-subj", "/CN=" + name, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  };
  authority(ca.ca_crt, dir / "ca.key", "Account check test authority");
  authority(ca.other_ca_crt, dir / "other-ca.key", "Unrelated test authority");
  write_file(dir / "srv.ext",
             "basicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=DNS:localhost,IP:127.0.0.1\n",
             fs::perms(0644));
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
           ca.srv_key.string(), "-out", (dir / "srv.csr").string(), "-subj", "/CN=localhost"});
  // Needs the request and the authority's key from the steps before. The extensions are given here
  // through -extfile, as the request itself carries none.
  openssl({"x509", "-req", "-in", (dir / "srv.csr").string(), "-CA", ca.ca_crt.string(), "-CAkey",
           (dir / "ca.key").string(), "-CAcreateserial", "-out", ca.srv_crt.string(), "-days", "2", "-extfile",
           (dir / "srv.ext").string()});
  // The servers read the key as their own unprivileged users.
  fs::permissions(ca.srv_key, fs::perms(0644));
  fs::permissions(ca.srv_crt, fs::perms(0644));
  return ca;
}

// Tells whether something listens on the loopback port by connecting once and closing again,
// without sending anything.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Starts the program on a fresh port until it listens there; another program taking the port
// first just costs another try.
Server start_server(const std::string& program, const std::function<std::vector<std::string>(std::uint16_t)>& args) {
  Server server;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    const std::uint16_t port = free_port();
    auto spawned = bounded_command::Spawned::start(program, args(port), std::nullopt, kOutputCap, kServerLifetime);
    // A program that can't be launched at all would fail on another port too, so there is no
    // further try.
    if (!spawned) {
      server.unavailable = spawned.error().text();
      return server;
    }
    const auto until = std::chrono::steady_clock::now() + kReadyWithin;
    bool ready = false;
    std::string ended;
    while (std::chrono::steady_clock::now() < until) {
      // Exit is looked at before the port. A server that has already quit because another program
      // took its port would otherwise seem ready, as the connect would reach that other program.
      if (auto done = spawned->try_wait()) {
        ended = done->has_value() ? (*done)->stderr_bytes + (*done)->stdout_bytes : done->error().text();
        break;
      }
      if (accepts(port)) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (ready) {
      // The process handle moves into the Server, because the local one ends with this turn of the
      // loop.
      server.process.emplace(std::move(*spawned));
      server.port = port;
      return server;
    }
    // Later tries overwrite this, so the caller sees the last reason. The part after the colon is
    // empty when the program kept running but did not listen in time.
    server.unavailable = program + " did not start: " + ended;
  }
  return server;
}

}  // namespace

ScratchFolder::ScratchFolder() {
  std::string templ = (fs::temp_directory_path() / "zorv-probe-XXXXXX").string();
  // mkdtemp() replaces the XXXXXX in place, which is why it gets the string's own writable buffer.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = templ;
  // mkdtemp() creates the folder with mode 0700, and servers running as other users could not
  // reach their files in it.
  fs::permissions(m_path, fs::perms(0755));
}

ScratchFolder::~ScratchFolder() {
  // The error code form keeps remove_all() from throwing out of the destructor; what can't be
  // deleted stays behind.
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

zorv_net::TrustRoots TestCa::roots() const { return *zorv_net::TrustRoots::from_pem_file(ca_crt); }
zorv_net::TrustRoots TestCa::other_roots() const { return *zorv_net::TrustRoots::from_pem_file(other_ca_crt); }

// Binds to port 0, which makes the kernel choose, and reads the choice back. The port is released
// before returning, so another program may take it first; start_server() allows for that with its
// retries.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

Peers& Peers::get() {
  static Peers peers;
  return peers;
}

// make_ca() writes into the scratch folder, so m_dir has to be declared ahead of m_ca: members are
// initialised in the order of their declaration.
Peers::Peers() : m_ca(make_ca(m_dir.path())) {}

const Server& Peers::dovecot() {
  // The object is filled before the checks below, so a failure is remembered too and later calls
  // return the same reason without trying again.
  if (m_dovecot) return *m_dovecot;
  m_dovecot.emplace();
  const auto program = find_program("dovecot");
  if (::geteuid() != 0) {
    m_dovecot->unavailable = "Dovecot needs root to start its login and mail processes";
    return *m_dovecot;
  }
  if (!program) {
    m_dovecot->unavailable = "dovecot is not installed (package dovecot-imapd)";
    return *m_dovecot;
  }
  const fs::path& t = dir();
  for (const char* user : {"alice", "bob"}) {
    // Dovecot creates ~/Maildir as the user from the passwd file, so the homes must belong to that
    // uid.
    fs::create_directories(t / "home" / user);
    ::chown((t / "home").c_str(), kNobody, kNobody);
    ::chown((t / "home" / user).c_str(), kNobody, kNobody);
  }
  write_file(t / "passwd",
             "alice@example.test:{PLAIN}s3cret:65534:65534::" + (t / "home/alice").string() + "::\n" +
                 "bob:{PLAIN}q\"uo\\te:65534:65534::" + (t / "home/bob").string() + "::\n",
             fs::perms(0644));
  // Takes the port as a parameter because start_server() may need a new configuration for each
  // try. Port 0 switches the unencrypted listener off and leaves only imaps, and a failure delay
  // of 0 keeps wrong passwords from eating into the step limit.
  const auto config = [&](std::uint16_t port) {
    const std::string dir = t.string();
    return "base_dir = " + dir + "/run\n" + "state_dir = " + dir + "/state\n" + "log_path = " + dir +
           "/dovecot.log\n"
           "protocols = imap\n"
           "listen = 127.0.0.1, 127.0.0.2\n"
           "ssl = required\n"
           "ssl_cert = <" + m_ca.srv_crt.string() + "\n" + "ssl_key = <" + m_ca.srv_key.string() + "\n" +
           "default_internal_user = dovecot\n"
           "default_internal_group = dovecot\n"
           "default_login_user = dovenull\n"
           "first_valid_uid = 100\n"
           "disable_plaintext_auth = yes\n"
           "auth_failure_delay = 0\n"
           "auth_mechanisms = plain login\n"
           "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + dir + "/passwd\n}\n"
           "userdb {\n  driver = passwd-file\n  args = " + dir + "/passwd\n}\n"
           "mail_location = maildir:~/Maildir\n"
           "service imap-login {\n"
           "  inet_listener imap {\n    port = 0\n  }\n"
           "  inet_listener imaps {\n    port = " + std::to_string(port) + "\n    ssl = yes\n  }\n"
           "}\n";
  };
  const fs::path conf = t / "dovecot.conf";
  *m_dovecot = start_server(*program, [&](std::uint16_t port) {
    write_file(conf, config(port), fs::perms(0644));
    // -F keeps Dovecot in the foreground. If it went to the background, the started process would
    // exit and start_server() would take that for a failed start.
    return std::vector<std::string>{"-F", "-c", conf.string()};
  });
  return *m_dovecot;
}

// Works like dovecot() but has no need of root: the server runs as the user running the tests, so
// the users file can stay at mode 0600.
const Server& Peers::radicale() {
  if (m_radicale) return *m_radicale;
  m_radicale.emplace();
  const auto program = find_program("radicale");
  if (!program) {
    m_radicale->unavailable = "radicale is not installed (package radicale)";
    return *m_radicale;
  }
  const fs::path& t = dir();
  write_file(t / "users", "carol:s3cret\n", fs::perms(0600));
  const fs::path conf = t / "radicale.conf";
  *m_radicale = start_server(*program, [&](std::uint16_t port) {
    const std::string p = std::to_string(port);
    write_file(conf,
               "[server]\nhosts = 127.0.0.1:" + p + ", 127.0.0.2:" + p +
                   "\nssl = True\ncertificate = " + m_ca.srv_crt.string() + "\nkey = " + m_ca.srv_key.string() +
                   "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + (t / "users").string() +
                   "\nhtpasswd_encryption = plain\ndelay = 0\n[rights]\ntype = owner_only\n[storage]\n"
                   "filesystem_folder = " + (t / "collections").string() + "\n[web]\ntype = none\n",
               fs::perms(0644));
    return std::vector<std::string>{"--config", conf.string()};
  });
  return *m_radicale;
}

// Reads the log afresh on each call. If Dovecot never started there is no file, and the result is
// an empty string.
std::string Peers::dovecot_log() const {
  std::ifstream in(dir() / "dovecot.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace probe_test
