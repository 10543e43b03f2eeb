#pragma once
// Where the update backend's commands run and its policy file is read: the machine itself
// (systemd, bootc and journald, programs by absolute path), or the simulated device's "updates"
// section answering exactly the commands the backend runs. The backend's parsers and whitelists
// sit above this line, so both answer through the same checks.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_command.hpp"
#include "sim_device/device.hpp"

namespace panes::updates {

enum class Program : std::uint8_t { systemctl, bootc, journalctl };

// The name failure texts use ("systemctl").
[[nodiscard]] std::string_view program_name(Program program);
// Where the machine's program lies ("/usr/bin/systemctl"): privileged commands are never looked
// up on PATH.
[[nodiscard]] std::string_view program_path(Program program);

inline constexpr std::string_view kPolicyPath = "/var/lib/zorv/update-policy";
inline constexpr std::size_t kCommandOutputCap = 1024 * 1024;
// A policy of a few keys; a larger file is not one.
inline constexpr std::size_t kPolicyFileCap = 64 * 1024;

using PolicyText = std::expected<std::optional<std::string>, std::string>;

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // The program's output whatever its exit status, or the runner's error text when it could
  // not run to its end (the caller names the program).
  virtual std::expected<bounded_command::Output, std::string> run(Program program, const std::vector<std::string>& args,
                                                                  std::chrono::seconds timeout) = 0;
  // The update-policy file's text; none when there is no such file (the system's defaults hold),
  // or "<file>: <why>" when it is there and could not be read.
  virtual PolicyText read_policy() = 0;
};

// The machine: `bounded_command` with a 1 MiB output cap, and the policy file at `policy_path`.
class SystemUpdateHost final : public UpdateHost {
 public:
  explicit SystemUpdateHost(std::filesystem::path policy_path = std::filesystem::path(kPolicyPath));
  std::expected<bounded_command::Output, std::string> run(Program program, const std::vector<std::string>& args,
                                                          std::chrono::seconds timeout) override;
  PolicyText read_policy() override;

 private:
  std::filesystem::path m_policy_path;
};

// The simulated device: timer states, the `bootc status` document, journal lines, the confirm
// timer and the policy text live in its "updates" section. The update unit stages the pending
// image after "update_delay_ms"; the policy unit rewrites the policy; the rollback unit swaps
// the booted and rollback images after "rollback_delay_ms" (none unless set), and counts its
// starts in "rollback_starts"; a reboot is only counted. Any other command is refused.
// "answer_delay_ms" makes every command wait that long first: a service that hangs.
class SimulatedUpdateHost final : public UpdateHost {
 public:
  explicit SimulatedUpdateHost(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<bounded_command::Output, std::string> run(Program program, const std::vector<std::string>& args,
                                                          std::chrono::seconds timeout) override;
  PolicyText read_policy() override;

 private:
  std::optional<sim_device::Device> m_device;
};

inline constexpr std::string_view kSimulatedRefusal = "the simulated update service does not answer this command";

// A machine without the update service: every command is refused with why, and nothing is read.
// Installed when the service is chosen unavailable, so that nothing simulated stands in for it.
class AbsentUpdateHost final : public UpdateHost {
 public:
  explicit AbsentUpdateHost(std::string reason) : m_reason(std::move(reason)) {}
  std::expected<bounded_command::Output, std::string> run(Program, const std::vector<std::string>&,
                                                          std::chrono::seconds) override {
    return std::unexpected(m_reason);
  }
  PolicyText read_policy() override { return std::unexpected(m_reason); }

 private:
  std::string m_reason;
};

// The machine runs image-based updates: bootc is installed and systemd is the init system.
[[nodiscard]] bool system_host_available(const std::filesystem::path& bootc = "/usr/bin/bootc",
                                         const std::filesystem::path& systemd_run = "/run/systemd/system");

// The process's host: simulated until another is installed; nullptr restores it.
[[nodiscard]] std::shared_ptr<UpdateHost> installed_host();
void install_host(std::shared_ptr<UpdateHost> host);

}  // namespace panes::updates
