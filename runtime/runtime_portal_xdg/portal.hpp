#pragma once
// The desktop's file chooser and URI opener. The file chooser is the desktop portal's, asked over
// the session bus; where there is no bus or no portal it says so (a person can still type the
// path). Addresses are opened with xdg-open, started detached so a browser it starts lives on
// after this program.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace runtime_portal_xdg {

struct PortalError {
  std::string text;
  [[nodiscard]] const std::string& display() const { return text; }
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen paths (none when the person cancelled), or why no chooser could be shown. May block
  // until the person answers: call it from a worker.
  virtual std::expected<std::vector<std::string>, PortalError> open(std::string_view title) = 0;
};

class OpenUri {
 public:
  virtual ~OpenUri() = default;
  virtual std::expected<void, PortalError> open(std::string_view uri) = 0;
};

inline constexpr std::string_view kNoFileChooser = "the desktop file chooser is not available";
inline constexpr std::string_view kXdgOpen = "/usr/bin/xdg-open";

// The desktop portal's file chooser on the session bus: one file, opened with no parent window.
// Waits for the person's answer as long as it takes; the chosen file:// addresses come back as
// paths (any other address is an error). Cancel, Escape or closing the dialog is no choice. No
// bus, no portal, or a portal that left without answering answer kNoFileChooser; another failure
// of the bus answers the bus's error.
class DesktopFileChooser final : public FileChooser {
 public:
  std::expected<std::vector<std::string>, PortalError> open(std::string_view title) override;
};

// The local path a file:// address names (host empty or "localhost"), percent-escapes decoded;
// an error for any other address.
[[nodiscard]] std::expected<std::string, PortalError> local_path_of(std::string_view uri);

// Starts `program` (xdg-open by default) with the address as its one argument, in a session of
// its own, neither waited for nor killed; only absolute http and https addresses are passed on.
class DesktopOpenUri final : public OpenUri {
 public:
  explicit DesktopOpenUri(std::string program = std::string(kXdgOpen)) : m_program(std::move(program)) {}
  std::expected<void, PortalError> open(std::string_view uri) override;

 private:
  std::string m_program;
};

// True when libcurl's URL parser reads `uri` as an absolute http or https URL with a host.
[[nodiscard]] bool is_web_address(std::string_view uri);

// The process's chooser and opener: the desktop ones unless another was installed (a test's
// stand-in); installing none puts the desktop one back.
[[nodiscard]] std::shared_ptr<FileChooser> file_chooser();
[[nodiscard]] std::shared_ptr<OpenUri> uri_opener();
void install(std::shared_ptr<FileChooser> chooser);
void install(std::shared_ptr<OpenUri> opener);

}  // namespace runtime_portal_xdg
