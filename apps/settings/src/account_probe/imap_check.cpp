// The mail check: implicit TLS to the IMAP server, greeting, LOGIN, LOGOUT. One single-threaded
// runtime per check; every step runs under its own time limit and the first failure ends it.
#include <asio/connect.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "account_probe/imap_login.hpp"
#include "account_probe/probe.hpp"
#include "base/interface_thread.hpp"
#include "base/text.hpp"
#include "zorv_net/tls_client.hpp"

namespace account_probe {

namespace {

using Clock = std::chrono::steady_clock;
using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

// The registered port for IMAP over implicit TLS.
constexpr std::uint16_t kDefaultPort = 993;
// Caps the reader's buffer, so a server that never ends its line cannot make it grow without
// bound.
constexpr std::size_t kMaxLine = 64 * 1024;
// command() recognises its reply by the tag, so the two commands need different ones.
constexpr std::string_view kLoginTag = "a1";
constexpr std::string_view kLogoutTag = "a2";

namespace imap_text {
constexpr std::string_view kNoHost = "account has no IMAP server";
constexpr std::string_view kNoLogin = "account has no IMAP login name";
constexpr std::string_view kNoSecret = "account has no saved password";
constexpr std::string_view kNoTlsConfig = "could not initialize secure protocol versions";
constexpr std::string_view kBadServerName = "invalid IMAP server name";
constexpr std::string_view kNoRuntime = "could not start the IMAP probe";
constexpr std::string_view kResolveTimedOut = "server name resolution timed out";
constexpr std::string_view kResolveFailed = "server name could not be resolved";
constexpr std::string_view kNoAddress = "server name returned no address";
constexpr std::string_view kConnectTimedOut = "connection timed out";
constexpr std::string_view kNoAnswer = "IMAP server did not answer before the timeout";
constexpr std::string_view kNoTls = "could not establish the secure IMAP connection";
constexpr std::string_view kResponseTimedOut = "IMAP server response timed out";
constexpr std::string_view kClosed = "IMAP server closed the connection unexpectedly";
constexpr std::string_view kBadGreeting = "server did not provide a valid IMAP greeting";
constexpr std::string_view kRejected = "IMAP server rejected the saved credential";
constexpr std::string_view kSucceeded = "IMAP sign-in succeeded";
}  // namespace imap_text

ProbeResult imap_fail(std::string_view message) { return std::unexpected(std::string(message)); }

// Runs the runtime until `done` or the deadline. On the deadline `cancel` stops what is pending
// and the runtime is drained, so no handler outlives the step. True when done in time.
bool run_until(asio::io_context& io, const bool& done, Clock::time_point deadline,
               const std::function<void()>& cancel) {
  // A context that ran out of work in an earlier step stays stopped, and run_one_until would then
  // return 0 at once.
  io.restart();
  while (!done) {
    // One operation may need several handlers, so this loops until its final handler sets `done`.
    // A result of 0 means that the deadline passed or no work is left.
    if (io.run_one_until(deadline) == 0) break;
  }
  // Tested before anything is cancelled, so an operation that finished just at the deadline still
  // counts.
  if (done) return true;
  // The pending handlers write to locals of the calling function. Closing the socket makes them
  // complete with an error, and run() then calls them while those locals still exist. `done` may
  // turn true during this, but the step still counts as timed out.
  cancel();
  io.restart();
  io.run();
  return false;
}

// The first two words of a response line: its tag and its status or first word.
std::pair<std::string_view, std::string_view> tag_and_word(std::string_view line) {
  // "a1 OK done" gives "a1" and "OK"; a line without a space gives the whole line and an empty
  // word. Both views point into `line`, so they end with its next change.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  std::string_view rest = line.substr(space + 1);
  return {line.substr(0, space), rest.substr(0, rest.find(' '))};
}

// `unreadable` is a line that outgrew kMaxLine; `closed` covers every other read error, not only
// an orderly close.
enum class Read : std::uint8_t { line, timed_out, closed, unreadable };

// Reads one CRLF-terminated line into `line`.
class LineReader {
 public:
  // Keeps references only, so the context and the stream must outlive the reader.
  LineReader(asio::io_context& io, Stream& stream) : m_io(io), m_stream(stream) {}

  // The deadline is a point in time rather than a duration, so several calls can share one budget.
  // After `timed_out` the socket is closed and the stream is of no further use.
  Read next(std::string& line, Clock::time_point deadline) {
    bool done = false;
    asio::error_code error;
    asio::async_read_until(m_stream, asio::dynamic_buffer(m_buffer, kMaxLine), "\r\n",
                           [&](const asio::error_code& ec, std::size_t) {
                             error = ec;
                             done = true;
                           });
    if (!run_until(m_io, done, deadline, [&] { close(); })) return Read::timed_out;
    if (error == asio::error::not_found) return Read::unreadable;  // a line past the size limit
    if (error) return Read::closed;
    // The read succeeded, so the buffer holds a CRLF. With "* OK hi\r\na1" `end` is 7: the line
    // becomes "* OK hi", and "a1" stays behind for the next call.
    const auto end = m_buffer.find("\r\n");
    line = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 2);
    return Read::line;
  }

  // Closes the TCP socket under the TLS layer without a TLS shutdown, which would itself have to
  // wait for the server.
  void close() {
    asio::error_code ignored;
    m_stream.lowest_layer().close(ignored);
  }

 private:
  asio::io_context& m_io;
  Stream& m_stream;
  // A read may bring more than one line, and the surplus waits here. All reads of a connection
  // must therefore go through the same reader; a second one would miss those bytes.
  std::string m_buffer;
};

// `no` and `bad` are the server's own tagged answers; `lost` covers a broken connection and any
// reply that does not fit the protocol.
enum class Reply : std::uint8_t { ok, no, bad, timed_out, lost };

// Writes a command and waits for its tagged reply, skipping untagged lines.
Reply command(asio::io_context& io, Stream& stream, LineReader& reader, std::string_view tag,
              std::string_view bytes, Clock::time_point deadline) {
  bool done = false;
  asio::error_code error;
  // The buffer does not copy `bytes`, so they must stay in place until the write ends. run_until
  // ensures that by returning only after the handler has run, even on a timeout.
  asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), [&](const asio::error_code& ec, std::size_t) {
    error = ec;
    done = true;
  });
  if (!run_until(io, done, deadline, [&] { reader.close(); })) return Reply::timed_out;
  if (error) return Reply::lost;
  std::string line;
  // The write and all the reads share one deadline, so a stream of untagged lines cannot prolong
  // the wait.
  while (true) {
    switch (reader.next(line, deadline)) {
      case Read::timed_out: return Reply::timed_out;
      case Read::closed:
      case Read::unreadable: return Reply::lost;
      case Read::line: break;
    }
    const auto [got_tag, word] = tag_and_word(line);
    // An untagged BYE is skipped as well; if the server then closes, the next read reports it as
    // lost.
    if (got_tag == "*") continue;
    // A foreign tag ends the exchange, and so does a "+" continuation request, because neither
    // command sent here expects one.
    if (got_tag != tag) return Reply::lost;
    if (base::text::equals_ascii_no_case(word, "OK")) return Reply::ok;
    if (base::text::equals_ascii_no_case(word, "NO")) return Reply::no;
    if (base::text::equals_ascii_no_case(word, "BAD")) return Reply::bad;
    return Reply::lost;
  }
}

// `host` is used for the lookup and the messages, `name` for the certificate check; probe_imap
// derives both from the same setting.
struct Target {
  std::string host;
  std::uint16_t port = kDefaultPort;
  zorv_net::ServerName name;
};

// Each step returns at its first failure, and the order matters: the credential is written only
// after the handshake and the greeting have succeeded. `io` and `tls` must outlive the call, as
// the stream uses both.
ProbeResult sign_in(asio::io_context& io, asio::ssl::context& tls, const Target& target,
                    const base::SecretBuffer& login, const base::SecretBuffer& secret, const ProbeOptions& options) {
  // Resolves the server's name, connects to it and reads its answers.
  base::interface_thread::refuse_wait("account_probe::probe_imap (connects to the mail server)");
  // Each step gets this limit anew. With the default of 8 s and the system's resolver, the six
  // waits (lookup, connect, handshake, greeting, LOGIN, LOGOUT) can add up to about 48 s.
  const auto limit = options.step_limit;
  // 1. Addresses.
  const Resolver& resolve = options.resolver ? options.resolver : Resolver(&system_resolve);
  const auto endpoints = resolve(io, target.host, target.port, limit);
  if (!endpoints)
    return imap_fail(endpoints.error() == ResolveError::timed_out ? imap_text::kResolveTimedOut : imap_text::kResolveFailed);
  // A resolver may succeed with an empty list; without this the loop below would end as a timeout.
  if (endpoints->empty()) return imap_fail(imap_text::kNoAddress);

  // 2. One connect deadline shared by every address, tried in the resolver's order.
  const auto connect_deadline = Clock::now() + limit;
  std::optional<asio::ip::tcp::socket> connected;
  // Stands for the case that the deadline passes before any attempt has ended; later it holds the
  // reason of the latest failed address.
  std::string last_error(imap_text::kConnectTimedOut);
  for (const auto& endpoint : *endpoints) {
    // An address that uses up the time leaves none for the rest. Only quick failures, such as a
    // refused connection, lead on to the next address.
    if (Clock::now() >= connect_deadline) break;
    // A new socket for each address, since the previous one may be closed or in a failed state.
    asio::ip::tcp::socket socket(io);
    bool done = false;
    asio::error_code error;
    socket.async_connect(endpoint, [&](const asio::error_code& ec) {
      error = ec;
      done = true;
    });
    // Closing the socket aborts the pending connect, so its handler runs during the drain while
    // `error` and `done` are still in scope.
    if (!run_until(io, done, connect_deadline, [&] {
          asio::error_code ignored;
          socket.close(ignored);
        })) {
      last_error = imap_text::kConnectTimedOut;
      continue;
    }
    if (error) {
      last_error = error.message();
      continue;
    }
    connected.emplace(std::move(socket));
    break;
  }
  if (!connected)
    return std::unexpected("could not reach " + target.host + ":" + std::to_string(target.port) + ": " + last_error);

  // 3. TLS, verifying the certificate against the configured name.
  Stream stream(std::move(*connected), tls);
  // Has to precede the handshake, which is when the session's settings take effect.
  if (!zorv_net::prepare_session(stream.native_handle(), target.name)) return imap_fail(imap_text::kNoTls);
  // One reader serves the greeting and both commands, so bytes that arrive early are kept between
  // them.
  LineReader reader(io, stream);
  {
    bool done = false;
    asio::error_code error;
    stream.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& ec) {
      error = ec;
      done = true;
    });
    if (!run_until(io, done, Clock::now() + limit, [&] { reader.close(); })) return imap_fail(imap_text::kNoAnswer);
    // A certificate that fails verification ends here with the same text as any other handshake
    // error.
    if (error) return imap_fail(imap_text::kNoTls);
  }

  // 4. The greeting must be an untagged OK.
  std::string line;
  switch (reader.next(line, Clock::now() + limit)) {
    case Read::timed_out: return imap_fail(imap_text::kResponseTimedOut);
    case Read::closed: return imap_fail(imap_text::kClosed);
    case Read::unreadable: return imap_fail(imap_text::kBadGreeting);
    case Read::line: break;
  }
  // "* PREAUTH" is refused like "* BYE": on a session that is already authenticated, LOGIN would
  // not test the credential.
  if (const auto [tag, word] = tag_and_word(line); tag != "*" || !base::text::equals_ascii_no_case(word, "OK"))
    return imap_fail(imap_text::kBadGreeting);

  // 5. LOGIN; the line lives only in wiped storage and is zeroed once sent.
  auto login_line = login_command(kLoginTag, login, secret);
  // Nothing has been sent yet. probe_imap has already refused control characters, so this repeats
  // the check for CR and LF at the point where the line is built.
  if (!login_line) return imap_fail(kLoginControlCharacters);
  const auto login_deadline = Clock::now() + limit;
  // `bytes` is used only inside this call: command() returns after its write has completed or been
  // drained, so no pending write refers to the line when it is zeroed.
  const Reply reply = login_line->with_text(
      [&](std::string_view bytes) { return command(io, stream, reader, kLoginTag, bytes, login_deadline); });
  // Comes before the reply is judged, so every return below leaves the line already zeroed.
  login_line->zero();
  switch (reply) {
    case Reply::ok: break;
    case Reply::timed_out: return imap_fail(imap_text::kNoAnswer);
    // BAD counts as a rejected credential just like NO.
    case Reply::no:
    case Reply::bad: return imap_fail(imap_text::kRejected);
    case Reply::lost: return imap_fail(imap_text::kClosed);
  }

  // 6. LOGOUT; whatever happens to it, the credential was accepted.
  const std::string logout = std::string(kLogoutTag) + " LOGOUT\r\n";
  (void)command(io, stream, reader, kLogoutTag, logout, Clock::now() + limit);
  return std::string(imap_text::kSucceeded);
}

// Anything but an integer from 0 to 65535 gives the default: a missing key, a string, 993.5, -1
// and 70000 all end as 993.
std::uint16_t configured_port(const nlohmann::json& config) {
  const auto it = config.find("imap_port");
  if (it == config.end() || !it->is_number_integer()) return kDefaultPort;
  // The JSON library keeps non-negative parsed integers as unsigned. Reading them as such avoids
  // turning a value beyond the signed range into a negative one.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value <= 65535 ? static_cast<std::uint16_t>(value) : kDefaultPort;
  }
  const auto value = it->get<std::int64_t>();
  return value >= 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : kDefaultPort;
}

// Null when the key is missing or holds no string. The pointer leads into `config`, which must
// stay alive and unchanged while it is used.
const std::string* string_at(const nlohmann::json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::expected<Endpoints, ResolveError> system_resolve(asio::io_context& /*io*/, const std::string& host,
                                                      std::uint16_t port, std::chrono::milliseconds limit) {
  // The C library's lookup cannot be cancelled: it ends only when its own name-server timeouts
  // run out, which may be minutes. It runs on a detached thread that owns its copy of the name
  // and the shared answer slot, so the step ends at its limit and a late answer is dropped.
  struct Lookup {
    // Guards the three fields below. The waiting call and the lookup thread share the slot, and
    // whichever lets go last frees it.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    asio::error_code error;
    Endpoints endpoints;
  };
  const auto lookup = std::make_shared<Lookup>();
  const auto deadline = Clock::now() + limit;
  // Covers only the start of the thread; exceptions inside it are handled there.
  try {
    std::thread([lookup, host = std::string(host), service = std::to_string(port)] {
      asio::error_code error;
      Endpoints endpoints;
      try {
        // The lookup may outlast the caller's context, so it uses one of its own.
        asio::io_context own;
        asio::ip::tcp::resolver resolver(own);
        // On failure the result range is empty and `error` is set, so the loop adds nothing.
        for (const auto& entry : resolver.resolve(host, service, error)) endpoints.push_back(entry.endpoint());
      } catch (const std::exception&) {
        // An exception that left the thread's function would end the whole process, so it becomes
        // a lookup error.
        error = asio::error::no_recovery;
      }
      const std::lock_guard lock(lookup->mutex);
      lookup->error = error;
      lookup->endpoints = std::move(endpoints);
      lookup->done = true;
      lookup->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(ResolveError::failed);  // no thread to ask on
  }
  std::unique_lock lock(lookup->mutex);
  // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
  if (!lookup->ended.wait_until(lock, deadline, [&] { return lookup->done; }))
    return std::unexpected(ResolveError::timed_out);
  if (lookup->error) return std::unexpected(ResolveError::failed);
  // Moving is fine under the lock, because the thread does not touch the slot's endpoints after
  // setting `done`.
  return std::move(lookup->endpoints);
}

// Checks the whole configuration and prepares TLS before any network traffic, then leaves the
// conversation to sign_in. The first problem found decides the message.
ProbeResult probe_imap(const settings_app::AccountRecord& account, const base::SecretBuffer& secret,
                       const ProbeOptions& options) {
  nlohmann::json config = nlohmann::json::parse(account.config.text, nullptr, /*allow_exceptions=*/false);
  if (!config.is_object()) config = nlohmann::json::object();

  Target target;
  const std::string* host = string_at(config, "imap_host");
  if (host == nullptr || base::text::is_blank_ascii(*host)) return imap_fail(imap_text::kNoHost);
  target.host = *host;
  target.port = configured_port(config);

  const std::string* username = string_at(config, "username");
  const std::string* email = string_at(config, "email");
  // A missing, non-string or blank user name falls back to the e-mail address; if that is no
  // string either, there is no login name.
  const std::string* chosen = username != nullptr && !base::text::is_blank_ascii(*username) ? username : email;
  if (chosen == nullptr) return imap_fail(imap_text::kNoLogin);
  if (secret.is_empty()) return imap_fail(imap_text::kNoSecret);

  const base::SecretBuffer login(base::text::trim_ascii(*chosen));
  const bool login_ok = login.with_text([](std::string_view t) { return validate_login(t); });
  // Unlike the DAV check, which sends the secret as given, this one drops surrounding ASCII white
  // space. The trimmed text is kept in a SecretBuffer of its own.
  base::SecretBuffer trimmed_secret;
  const bool secret_ok = secret.with_text([&](std::string_view t) {
    trimmed_secret.set(base::text::trim_ascii(t));
    return validate_login(base::text::trim_ascii(t));
  });
  if (!login_ok || !secret_ok) return imap_fail(kLoginControlCharacters);

  const auto config_tls = zorv_net::client_config_with_roots(options.roots);
  if (!config_tls) return imap_fail(imap_text::kNoTlsConfig);
  const auto name = zorv_net::parse_server_name(target.host);
  if (!name) return imap_fail(imap_text::kBadServerName);
  target.name = *name;

  // asio reports some failures by throwing, for example when the context cannot be set up. They
  // become one fixed text, and the exception's own message is dropped.
  try {
    asio::io_context io(1);
    SSL_CTX_up_ref(config_tls->native());  // asio's context takes one reference of its own
    asio::ssl::context tls(config_tls->native());
    return sign_in(io, tls, target, login, trimmed_secret, options);
  } catch (const std::exception&) {
    return imap_fail(imap_text::kNoRuntime);
  }
}

}  // namespace account_probe
