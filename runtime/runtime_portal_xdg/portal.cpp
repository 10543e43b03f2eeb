#include "runtime_portal_xdg/portal.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/interface_thread.hpp"
#include "base/log.hpp"
#include "base/session_bus.hpp"
#include "base/text.hpp"

namespace runtime_portal_xdg {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

PortalError error(std::string text) { return PortalError{std::move(text)}; }

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr std::string_view kRequestPrefix = "/org/freedesktop/portal/desktop/request/";
// Response codes of a portal request: chosen, cancelled, ended another way.
constexpr std::uint32_t kChosen = 0;
constexpr std::uint32_t kCancelled = 1;
constexpr std::uint32_t kEndedOtherwise = 2;

struct BusClose {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

using Chosen = std::expected<std::vector<std::string>, PortalError>;

// Errors that mean nobody on the bus offers the file chooser.
bool names_missing_portal(const sd_bus_error& e) {
  for (const char* name : {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_UNKNOWN_METHOD,
                           SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_OBJECT}) {
    if (sd_bus_error_has_name(&e, name)) return true;
  }
  return false;
}

PortalError bus_error(const sd_bus_error& e, int r) {
  if (names_missing_portal(e)) return error(std::string(kNoFileChooser));
  if (e.message != nullptr && *e.message != '\0') return error(fmt::format("the session bus answered: {}", e.message));
  return error(fmt::format("the session bus failed: {}", std::strerror(-r)));
}

PortalError unreadable_response() { return error("the desktop file chooser gave an unreadable answer"); }

// The chosen addresses of a successful response ("uris" among its results), as paths.
Chosen read_chosen(sd_bus_message* m) {
  std::vector<std::string> paths;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return std::unexpected(unreadable_response());
  int r = 0;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return std::unexpected(unreadable_response());
    if (std::string_view(key) == "uris") {
      if (sd_bus_message_enter_container(m, 'v', "as") < 0) return std::unexpected(unreadable_response());
      char** uris = nullptr;
      if (sd_bus_message_read_strv(m, &uris) < 0) return std::unexpected(unreadable_response());
      std::optional<PortalError> bad;
      for (char** u = uris; u != nullptr && *u != nullptr; ++u) {
        if (!bad) {
          if (auto path = local_path_of(*u)) {
            paths.push_back(std::move(*path));
          } else {
            bad = path.error();
          }
        }
        std::free(*u);
      }
      std::free(uris);
      if (bad) return std::unexpected(*bad);
      if (sd_bus_message_exit_container(m) < 0) return std::unexpected(unreadable_response());
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return std::unexpected(unreadable_response());
    }
    if (sd_bus_message_exit_container(m) < 0) return std::unexpected(unreadable_response());
  }
  if (r < 0) return std::unexpected(unreadable_response());
  return paths;
}

// One request's answer, filled in by the signal handlers while the loop waits.
struct Pending {
  std::string handle;  // the request object the Response arrives on
  std::string portal;  // the portal's unique name: only its signals count
  std::optional<Chosen> result;
};

int on_response(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto& pending = *static_cast<Pending*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  const char* path = sd_bus_message_get_path(m);
  // Anybody on the bus may send a signal naming our request; only the portal's answer counts.
  if (pending.result || sender == nullptr || pending.portal != sender || path == nullptr || pending.handle != path) {
    return 0;
  }
  std::uint32_t code = 0;
  if (sd_bus_message_read(m, "u", &code) < 0) {
    pending.result = std::unexpected(unreadable_response());
  } else if (code == kChosen) {
    pending.result = read_chosen(m);
  } else if (code == kCancelled || code == kEndedOtherwise) {
    // The GTK dialog answers "ended another way" when the person presses Escape or closes its
    // window, so that too is no choice rather than a failure. A portal that could not show a
    // dialog answers the same; the log keeps that apart for whoever looks.
    if (code == kEndedOtherwise) {
      base::log::info("file chooser ended without a choice", {.op = "file_chooser", .error = "response 2"});
    }
    pending.result = std::vector<std::string>{};
  } else {
    pending.result = std::unexpected(unreadable_response());
  }
  return 0;
}

// The portal left the bus before it answered: no answer will come.
int on_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto& pending = *static_cast<Pending*>(userdata);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (!pending.result && pending.portal == name && (new_owner == nullptr || *new_owner == '\0')) {
    pending.result = std::unexpected(error(std::string(kNoFileChooser)));
  }
  return 0;
}

// Names each request of this process apart, so a late answer to an earlier one is never taken.
std::string next_token() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("zorv_settings_{}_{}", ::getpid(), counter.fetch_add(1) + 1);
}

// The slots are never destroyed: a worker may still be opening a chooser or a link while the
// program exits.
std::mutex& slot_mutex() {
  static auto& m = *new std::mutex;
  return m;
}
std::shared_ptr<FileChooser>& chooser_slot() {
  static auto& s = *new std::shared_ptr<FileChooser>;
  return s;
}
std::shared_ptr<OpenUri>& opener_slot() {
  static auto& s = *new std::shared_ptr<OpenUri>;
  return s;
}

}  // namespace

bool is_web_address(std::string_view uri) {
  if (uri.empty() || uri.find('\0') != std::string_view::npos) return false;
  for (char c : uri) {
    // Spaces and control characters are never part of an address handed to another program.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return false;
  const std::string text(uri);
  // No default scheme: a relative or scheme-less text is refused, not guessed.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return false;
  return !part(url.get(), CURLUPART_HOST).empty();
}

std::expected<std::string, PortalError> local_path_of(std::string_view uri) {
  const auto not_local = [&] {
    return std::unexpected(error(fmt::format("the file chooser gave an address that is not a local file: {}", uri)));
  };
  constexpr std::string_view kScheme = "file://";
  if (!base::text::starts_with_ascii_no_case(uri, kScheme)) return not_local();
  std::string_view rest = uri.substr(kScheme.size());
  // An empty host or "localhost" is this machine; any other host is not a file we can read.
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  if (!rest.starts_with('/')) return not_local();
  std::string path;
  path.reserve(rest.size());
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '?' || c == '#') return not_local();
    if (c != '%') {
      path += c;
      continue;
    }
    const int high = i + 2 < rest.size() ? hex(rest[i + 1]) : -1;
    const int low = i + 2 < rest.size() ? hex(rest[i + 2]) : -1;
    if (high < 0 || low < 0) return not_local();
    const char decoded = static_cast<char>(high * 16 + low);
    // A path holds no NUL; one here would cut it short wherever it is handed on.
    if (decoded == '\0') return not_local();
    path += decoded;
    i += 2;
  }
  return path;
}

std::expected<std::vector<std::string>, PortalError> DesktopFileChooser::open(std::string_view title) {
  base::interface_thread::refuse_wait("runtime_portal_xdg::DesktopFileChooser::open (a session bus call)");
  if (!base::session_bus_present()) return std::unexpected(error(std::string(kNoFileChooser)));
  sd_bus* raw_bus = nullptr;
  int r = sd_bus_open_user(&raw_bus);
  Bus bus(raw_bus);
  if (r < 0) return std::unexpected(error(std::string(kNoFileChooser)));

  const char* unique = nullptr;
  r = sd_bus_get_unique_name(bus.get(), &unique);
  if (r < 0 || unique == nullptr || *unique != ':') return std::unexpected(error(std::string(kNoFileChooser)));
  // The request object is named after our connection and the token we pass: listening there
  // before the call means an answer that comes at once is not missed.
  std::string sender(unique + 1);
  std::ranges::replace(sender, '.', '_');
  const std::string token = next_token();
  Pending pending;
  pending.handle = fmt::format("{}{}/{}", kRequestPrefix, sender, token);

  sd_bus_slot* raw_slot = nullptr;
  r = sd_bus_match_signal(bus.get(), &raw_slot, nullptr, pending.handle.c_str(), kRequestInterface, "Response",
                          on_response, &pending);
  Slot response_slot(raw_slot);
  if (r < 0) return std::unexpected(error(fmt::format("the session bus failed: {}", std::strerror(-r))));
  // Also before the call: a portal that answers the call and then ends is seen leaving even when
  // it leaves at once. Which name counts is known only from the reply; signals that arrive while
  // the call waits are handled after it.
  raw_slot = nullptr;
  r = sd_bus_match_signal(bus.get(), &raw_slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameOwnerChanged", on_owner_changed, &pending);
  Slot owner_slot(raw_slot);
  if (r < 0) return std::unexpected(error(fmt::format("the session bus failed: {}", std::strerror(-r))));

  sd_bus_message* raw_call = nullptr;
  r = sd_bus_message_new_method_call(bus.get(), &raw_call, kPortalName, kPortalPath, kFileChooserInterface, "OpenFile");
  Message call(raw_call);
  const std::string title_text(title);
  if (r >= 0) r = sd_bus_message_append(call.get(), "ss", "", title_text.c_str());
  if (r >= 0) r = sd_bus_message_open_container(call.get(), 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(call.get(), "{sv}", "handle_token", "s", token.c_str());
  if (r >= 0) r = sd_bus_message_close_container(call.get());
  if (r < 0) return std::unexpected(error(fmt::format("the session bus failed: {}", std::strerror(-r))));

  sd_bus_error call_error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw_reply = nullptr;
  // The call only opens the dialog; the person's answer comes later, with no time limit.
  r = sd_bus_call(bus.get(), call.get(), 0, &call_error, &raw_reply);
  Message reply(raw_reply);
  if (r < 0) {
    PortalError e = bus_error(call_error, r);
    sd_bus_error_free(&call_error);
    return std::unexpected(std::move(e));
  }
  sd_bus_error_free(&call_error);
  const char* handle = nullptr;
  const char* portal = sd_bus_message_get_sender(reply.get());
  if (sd_bus_message_read(reply.get(), "o", &handle) < 0 || portal == nullptr) {
    return std::unexpected(unreadable_response());
  }
  pending.portal = portal;
  Slot moved_slot;
  if (pending.handle != handle) {
    // An older portal picks the request's name itself.
    pending.handle = handle;
    raw_slot = nullptr;
    r = sd_bus_match_signal(bus.get(), &raw_slot, nullptr, pending.handle.c_str(), kRequestInterface, "Response",
                            on_response, &pending);
    moved_slot.reset(raw_slot);
    if (r < 0) return std::unexpected(error(fmt::format("the session bus failed: {}", std::strerror(-r))));
  }
  while (!pending.result) {
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) return std::unexpected(error(fmt::format("the session bus failed: {}", std::strerror(-r))));
    if (r > 0) continue;
    r = sd_bus_wait(bus.get(), UINT64_MAX);
    if (r < 0 && r != -EINTR) {
      return std::unexpected(error(fmt::format("the session bus failed: {}", std::strerror(-r))));
    }
  }
  return std::move(*pending.result);
}

std::expected<void, PortalError> DesktopOpenUri::open(std::string_view uri) {
  base::interface_thread::refuse_wait("runtime_portal_xdg::DesktopOpenUri::open (starts a child process)");
  if (!is_web_address(uri)) return std::unexpected(error("the address is not a web address"));
  if (::access(m_program.c_str(), X_OK) != 0) {
    return std::unexpected(error(fmt::format("{} is not installed on this device", m_program)));
  }
  // Everything the children need is made before the fork: after it only calls that are safe in
  // the child of a threaded process run.
  std::string program = m_program;
  std::string argument(uri);
  char* argv[] = {program.data(), argument.data(), nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(error(fmt::format("pipe: {}", std::strerror(errno))));
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  const pid_t first = ::fork();
  if (first < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    if (null_fd >= 0) ::close(null_fd);
    return std::unexpected(error(fmt::format("could not start {}: {}", m_program, std::strerror(e))));
  }
  if (first == 0) {
    // The middle child ends at once, so the opener is nobody's child here and is never waited for.
    if (::setsid() < 0) ::_exit(127);
    const pid_t second = ::fork();
    if (second != 0) ::_exit(second < 0 ? 127 : 0);
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    ::execv(argv[0], argv);
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  if (null_fd >= 0) ::close(null_fd);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  // The report pipe closes at a successful exec (close-on-exec) or carries the exec's errno.
  int exec_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(error(fmt::format("could not start {}", m_program)));
  }
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    return std::unexpected(error(fmt::format("could not start {}: {}", m_program, std::strerror(exec_errno))));
  }
  return {};
}

std::shared_ptr<FileChooser> file_chooser() {
  std::lock_guard lock(slot_mutex());
  if (!chooser_slot()) chooser_slot() = std::make_shared<DesktopFileChooser>();
  return chooser_slot();
}

std::shared_ptr<OpenUri> uri_opener() {
  std::lock_guard lock(slot_mutex());
  if (!opener_slot()) opener_slot() = std::make_shared<DesktopOpenUri>();
  return opener_slot();
}

void install(std::shared_ptr<FileChooser> chooser) {
  std::lock_guard lock(slot_mutex());
  chooser_slot() = std::move(chooser);
}

void install(std::shared_ptr<OpenUri> opener) {
  std::lock_guard lock(slot_mutex());
  opener_slot() = std::move(opener);
}

}  // namespace runtime_portal_xdg
