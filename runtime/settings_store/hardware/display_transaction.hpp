#pragma once
// A display transaction: a staged layout that the compositor applies on trial. Once applied it
// must be confirmed before its deadline, otherwise the previous layout comes back. The settings
// store only records requests; the compositor moves the transaction on. On the simulated device
// the compositor's part runs whenever the transaction is loaded (`advance`), so the trial, the
// confirmation and the automatic restore need no process of their own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "settings_store/hardware/display_config.hpp"
#include "sim_device/device.hpp"

namespace settings_store::hardware {

// How long an applied layout waits for confirmation before it is restored.
inline constexpr std::chrono::milliseconds kConfirmationWindow{15000};

enum class TransactionState : std::uint8_t {
  requested = 0,               // being validated and applied
  under_test = 1,              // applied, waiting for confirmation before the deadline
  confirmation_requested = 2,  // the person kept it; the compositor makes it permanent
  revert_requested = 3,        // the person asked for the previous layout back
  kept = 4,
  reverted = 5,
  rejected = 6,
};

// Milliseconds since the epoch; 0 before it.
[[nodiscard]] std::uint64_t unix_ms();

struct DisplayTransaction {
  std::uint64_t id = 0;
  TransactionState state = TransactionState::requested;
  std::optional<std::string> message;
  std::optional<std::uint64_t> deadline_ms;  // under test: when the previous layout comes back

  [[nodiscard]] bool ended() const { return state >= TransactionState::kept; }

  // Starts a transaction for `layout`; refused while another one is under way.
  static std::expected<void, std::string> request(const DisplayConfig& layout);
  static std::expected<void, std::string> request_on(const sim_device::Device& device, const DisplayConfig& layout);
  // The current transaction (the last one, ended or not); none when there was none or the device
  // cannot be read. Moves the transaction on first, as the compositor would have.
  // Moving it on is a change of the device, which waits for the device's lock: never on the
  // interface thread.
  static std::optional<DisplayTransaction> load();
  static std::optional<DisplayTransaction> load_from(const sim_device::Device& device, std::uint64_t now_ms);
  // The current transaction as the device holds it, not moved on: a reading, which no holder of
  // the device's lock delays.
  static std::optional<DisplayTransaction> look();
  static std::optional<DisplayTransaction> look_from(const sim_device::Device& device);

  // True when the compositor has a step to take at `now_ms`: a layout to try, a keep or revert
  // asked for, or a trial past its deadline.
  [[nodiscard]] bool moves_on(std::uint64_t now_ms) const {
    if (ended()) return false;
    if (state == TransactionState::under_test) return deadline_ms && now_ms >= *deadline_ms;
    return true;
  }

  // Refused unless this transaction is the current one and waits for confirmation.
  [[nodiscard]] std::expected<void, std::string> request_confirmation() const;
  [[nodiscard]] std::expected<void, std::string> request_revert() const;
  [[nodiscard]] std::expected<void, std::string> request_confirmation_on(const sim_device::Device& device) const;
  [[nodiscard]] std::expected<void, std::string> request_revert_on(const sim_device::Device& device) const;
};

}  // namespace settings_store::hardware
