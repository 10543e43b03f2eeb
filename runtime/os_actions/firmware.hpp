#pragma once
// Device firmware: the updates the firmware service offers, what it installed before, and the
// installation of updates with live progress. The simulated backend keeps its devices in the
// simulated device's "firmware" section; the real one speaks to fwupd through its command-line
// client.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bounded_command.hpp"
#include "base/channel.hpp"
#include "sim_device/device.hpp"

namespace os_actions::firmware {

struct FirmwareUpdate {
  // The firmware service's id of the device; the only thing an installation is told.
  std::string device_id;
  std::string device_name;
  // What must hold before installing ("connect AC power"), shown to the person.
  std::vector<std::string> preconditions;
  std::optional<std::string> current_version;
  std::optional<std::string> available_version;
  std::optional<std::string> note;
  // The device takes the new firmware into use only after the machine restarts.
  bool restart_required = false;

  friend bool operator==(const FirmwareUpdate&, const FirmwareUpdate&) = default;
};

struct FirmwareHistoryEntry {
  std::string device_id;
  std::string device_name;
  std::string status;
  std::optional<std::string> previous_version;
  std::optional<std::string> installed_version;
  std::optional<std::string> error;

  friend bool operator==(const FirmwareHistoryEntry&, const FirmwareHistoryEntry&) = default;
};

// Events of one installation, in order: preparing once, progress any number of times, then
// exactly one of finished or failed.
struct InstallPreparing {
  std::uint32_t updates = 0;
  friend bool operator==(const InstallPreparing&, const InstallPreparing&) = default;
};
struct InstallProgress {
  std::string text;
  std::uint8_t percent = 0;  // 0 to 100
  friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};
struct InstallFinished {
  bool restart_required = false;
  friend bool operator==(const InstallFinished&, const InstallFinished&) = default;
};
struct InstallFailed {
  std::string error;
  friend bool operator==(const InstallFailed&, const InstallFailed&) = default;
};
using InstallEvent = std::variant<InstallPreparing, InstallProgress, InstallFinished, InstallFailed>;
using InstallEmit = std::function<void(InstallEvent)>;

[[nodiscard]] bool is_final(const InstallEvent& event);

class FirmwareService {
 public:
  virtual ~FirmwareService() = default;
  virtual std::expected<void, std::string> refresh_metadata() = 0;
  virtual std::expected<std::vector<FirmwareUpdate>, std::string> updates() = 0;
  virtual std::expected<std::vector<FirmwareHistoryEntry>, std::string> history() = 0;
  // Installs the updates in turn on the calling thread, reporting each step through `emit`; the
  // last event it emits is finished or failed. May take as long as the firmware needs.
  virtual void install(const std::vector<FirmwareUpdate>& updates, const InstallEmit& emit) = 0;
};

// The simulated device's firmware: its "firmware" section lists the offered updates and the
// history. An installation takes "install_step_ms" per step (a few seconds in all), then moves
// each installed update into the history, newest first, and persists; an update carrying
// "fails_with" fails with that text instead.
class SimulatedFirmware final : public FirmwareService {
 public:
  explicit SimulatedFirmware(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<void, std::string> refresh_metadata() override;
  std::expected<std::vector<FirmwareUpdate>, std::string> updates() override;
  std::expected<std::vector<FirmwareHistoryEntry>, std::string> history() override;
  void install(const std::vector<FirmwareUpdate>& updates, const InstallEmit& emit) override;

 private:
  std::optional<sim_device::Device> m_device;
};

// ---- fwupd through its client ----

inline constexpr std::string_view kFwupdClient = "/usr/bin/fwupdmgr";
inline constexpr std::chrono::milliseconds kFwupdQueryTimeout{60'000};
// The probe at start-up: a daemon that takes longer than this to list its devices is not used.
inline constexpr std::chrono::milliseconds kFwupdProbeTimeout{5'000};
inline constexpr std::chrono::milliseconds kFwupdRefreshTimeout{300'000};
inline constexpr std::chrono::milliseconds kFwupdInstallTimeout{30 * 60'000};
// fwupdmgr's exit status for "nothing to do" (no updates, metadata already current).
inline constexpr int kFwupdNothingToDo = 2;

// Runs the client with the arguments; tests stand in for the runs.
using FwupdRunner =
    std::function<bounded_command::Result(const std::vector<std::string>& args, std::chrono::milliseconds timeout)>;
[[nodiscard]] FwupdRunner fwupd_runner();

class FwupdFirmware final : public FirmwareService {
 public:
  explicit FwupdFirmware(FwupdRunner run = fwupd_runner());
  std::expected<void, std::string> refresh_metadata() override;
  std::expected<std::vector<FirmwareUpdate>, std::string> updates() override;
  std::expected<std::vector<FirmwareHistoryEntry>, std::string> history() override;
  void install(const std::vector<FirmwareUpdate>& updates, const InstallEmit& emit) override;

 private:
  FwupdRunner m_run;
};

// True when the firmware daemon answers its client (`get-devices --json` succeeds).
[[nodiscard]] bool fwupd_answers(const FwupdRunner& run);

// The readers of the client's JSON (outside input: anything unexpected is skipped or an error).
// Devices whose id is not the daemon's 40 hexadecimal digits are left out, so nothing else can
// ever reach an installation's argument list.
[[nodiscard]] std::expected<std::vector<FirmwareUpdate>, std::string> parse_fwupd_updates(std::string_view json);
[[nodiscard]] std::expected<std::vector<FirmwareHistoryEntry>, std::string> parse_fwupd_history(std::string_view json);
[[nodiscard]] bool is_fwupd_device_id(std::string_view id);
// The status text of a history entry's update state.
[[nodiscard]] std::string_view update_state_text(std::int64_t state);

// ---- the process's firmware service ----

// Simulated until another is installed; nullptr restores it.
std::shared_ptr<FirmwareService> backend();
void install(std::shared_ptr<FirmwareService> backend);

std::expected<void, std::string> refresh_firmware_metadata();
std::expected<std::vector<FirmwareUpdate>, std::string> get_firmware_updates();
std::expected<std::vector<FirmwareHistoryEntry>, std::string> get_firmware_history();

// Starts a thread running `body`; false when none could be started (the body is dropped then).
// The program hands in its own worker starter, so an installation is one of its workers and its
// exit path waits for it like for every other.
using ThreadStarter = std::function<bool(std::move_only_function<void()> body)>;

// Starts installing the updates on a thread `start_thread` starts and hands back the receiving
// end of its events. Only one installation runs in the process at a time: while one runs, another
// start is refused, so a device is never flashed twice by two panes taking the same request.
std::expected<base::Receiver<InstallEvent>, std::string> start_firmware_install(std::vector<FirmwareUpdate> updates,
                                                                               const ThreadStarter& start_thread);

// The same installation on the calling thread (a worker's, held for as long as the firmware
// takes), each event handed to `emit` as it happens; the last is finished or failed, unless the
// service ended without a word. Refused at once, emitting nothing, as `start_firmware_install` is.
std::expected<void, std::string> install_firmware_here(const std::vector<FirmwareUpdate>& updates,
                                                       const InstallEmit& emit);

inline constexpr std::string_view kInstallAlreadyRunning = "firmware installation is already in progress";
inline constexpr std::string_view kNothingToInstall = "there is no firmware update to install";

}  // namespace os_actions::firmware
