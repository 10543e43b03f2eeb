#include "runtime_portal_xdg/portal.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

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

std::expected<std::vector<std::string>, PortalError> DesktopFileChooser::open(std::string_view /*title*/) {
  return std::unexpected(error(std::string(kNoFileChooser)));
}

std::expected<void, PortalError> DesktopOpenUri::open(std::string_view uri) {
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
