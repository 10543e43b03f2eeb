/*
 * Stores one display transaction in the device's "displays" section and steps it from request to
 * trial to an ended state. Requests, confirmations and reverts only write a state there;
 * `load_from` then has `advance` carry out the step that state asks for, swapping the section's
 * "layout" and keeping the old one inside the transaction. `look_from` reads without stepping.
 * Writers check the stored state inside `Device::update`, so their decision and their change use
 * the same section. A caller that wants a trial to expire has to keep loading, since nothing here
 * runs on a timer.
 */
#include "settings_store/hardware/display_transaction.hpp"

#include "base/log.hpp"
#include "sim_device/access.hpp"

namespace settings_store::hardware {
namespace {

using sim_device::Json;
using sim_device::member_or;

constexpr const char* kTransaction = "transaction";
constexpr const char* kLayout = "layout";
constexpr std::string_view kBusy = "another display transaction is under way";
constexpr std::string_view kNotCurrent = "the display transaction is no longer current";
constexpr std::string_view kNotUnderTest = "the display transaction is not waiting for confirmation";

// None for a missing member, a non-object or a state number past `rejected`, so `request_on`
// treats such a record as no transaction and may replace it. A missing id reads as 0 and a missing
// state as `requested`.
std::optional<DisplayTransaction> transaction_of(const Json& section) {
  auto it = section.find(kTransaction);
  if (it == section.end() || !it->is_object()) return std::nullopt;
  const Json& t = *it;
  DisplayTransaction out;
  out.id = member_or<std::uint64_t>(t, "id", 0);
  const auto state = member_or<std::uint32_t>(t, "state", 0);
  // Checked before the cast: the enum is 8 bits wide, so 256 would otherwise wrap to 0 and pass
  // for `requested`.
  if (state > static_cast<std::uint32_t>(TransactionState::rejected)) return std::nullopt;
  out.state = static_cast<TransactionState>(state);
  out.message = sim_device::optional_member<std::string>(t, "message");
  out.deadline_ms = sim_device::optional_member<std::uint64_t>(t, "deadline_ms");
  return out;
}

void set_state(Json& t, TransactionState state) { t["state"] = static_cast<std::uint32_t>(state); }

// The compositor's part: applies a requested layout on trial, makes a kept one permanent and
// restores the previous layout on request or once the deadline has passed.
std::expected<void, std::string> advance(Json& section, const std::optional<DisplayHardwareSnapshot>& hardware,
                                         std::uint64_t now_ms) {
  // Looked up with `find` because `operator[]` would add an empty member to a section that has no
  // transaction.
  if (section.find(kTransaction) == section.end()) return {};
  // The members are made before `t` is taken: inserting into an ordered object moves its members.
  if (!section.contains(kLayout)) section[kLayout] = Json::object();
  Json& t = section[kTransaction];
  if (!t.is_object()) return {};
  auto current = transaction_of(section);
  if (!current) return {};
  // Ends the transaction as `reverted`. Without a saved layout an empty object is put back. `t`
  // stays valid here because "layout" already exists and assigning to it inserts nothing.
  auto restore = [&] {
    section[kLayout] = t.contains("previous_layout") ? t["previous_layout"] : Json::object();
    set_state(t, TransactionState::reverted);
    t["deadline_ms"] = nullptr;
  };
  switch (current->state) {
    case TransactionState::requested: {
      const DisplayConfig layout = DisplayConfig::from_json(member_or(t, "layout", Json::object()));
      // Without a snapshot the layout is validated against an empty output list.
      const std::vector<OutputDescriptor> outputs = hardware ? hardware->outputs : std::vector<OutputDescriptor>{};
      if (auto valid = layout.validate_for(outputs); !valid) {
        // A rejected plan never reaches the section's "layout", so there is nothing to restore;
        // the message tells why.
        set_state(t, TransactionState::rejected);
        t["message"] = "The compositor rejected this output plan: " + valid.error();
        break;
      }
      // Saved before the next line overwrites it; the other way round, a revert would bring back
      // the layout on trial.
      t["previous_layout"] = member_or(section, kLayout, Json::object());
      section[kLayout] = layout.to_json();
      set_state(t, TransactionState::under_test);
      // A trial begun at 1000000 ms gets the deadline 1015000.
      t["deadline_ms"] = now_ms + static_cast<std::uint64_t>(kConfirmationWindow.count());
      break;
    }
    case TransactionState::under_test:
      // The deadline itself already counts as expired, the same comparison as in `moves_on`; if
      // the two differed, `load_from` could skip a step that is due. A trial without a deadline
      // does not expire.
      if (current->deadline_ms && now_ms >= *current->deadline_ms) restore();
      break;
    // The trial layout is already in place, so keeping it only ends the transaction and clears the
    // deadline.
    case TransactionState::confirmation_requested:
      set_state(t, TransactionState::kept);
      t["deadline_ms"] = nullptr;
      break;
    case TransactionState::revert_requested: restore(); break;
    default: break;
  }
  return {};
}

// Both checks run inside the update, on the section that is then written. The id check stops a
// caller holding an older transaction from confirming or reverting a newer one. Only the state
// changes here; the layout follows when `load_from` next advances it.
std::expected<void, std::string> mark(const sim_device::Device& device, std::uint64_t id, TransactionState to) {
  return device.update("displays", [&](Json& section) -> std::expected<void, std::string> {
    auto current = transaction_of(section);
    if (!current || current->id != id) return std::unexpected(std::string(kNotCurrent));
    if (current->state != TransactionState::under_test) return std::unexpected(std::string(kNotUnderTest));
    set_state(section[kTransaction], to);
    return {};
  });
}

}  // namespace

// Wall-clock time, because deadlines are stored on the device and may be compared by another
// process. Setting the clock forward past a deadline therefore ends the trial.
std::uint64_t unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<void, std::string> DisplayTransaction::request(const DisplayConfig& layout) {
  auto device = sim_device::Device::from_env();
  if (!device) return std::unexpected(device.error());
  return request_on(*device, layout);
}

std::expected<void, std::string> DisplayTransaction::request_on(const sim_device::Device& device,
                                                                const DisplayConfig& layout) {
  return device.update("displays", [&](Json& section) -> std::expected<void, std::string> {
    return sim_device::guarded([&]() -> std::expected<void, std::string> {
      auto current = transaction_of(section);
      // An ended transaction may be replaced, but one still moving may not: its record holds the
      // layout a revert needs.
      if (current && !current->ended()) return std::unexpected(std::string(kBusy));
      // Ids start at 1 and the counter lives beside the transaction, so replacing the record does
      // not reuse an id: the first request takes 1 and leaves 2.
      const std::uint64_t id = member_or<std::uint64_t>(section, "next_transaction", 1);
      section["next_transaction"] = id + 1;
      section[kTransaction] = Json{{"id", id},
                                   {"state", static_cast<std::uint32_t>(TransactionState::requested)},
                                   {"message", nullptr},
                                   {"deadline_ms", nullptr},
                                   {"layout", layout.to_json()}};
      return {};
    });
  });
}

std::optional<DisplayTransaction> DisplayTransaction::load() {
  auto device = sim_device::Device::from_env();
  if (!device) return std::nullopt;
  return load_from(*device, unix_ms());
}

std::optional<DisplayTransaction> DisplayTransaction::load_from(const sim_device::Device& device,
                                                                std::uint64_t now_ms) {
  auto seen = look_from(device);
  // Only a transaction with something left to do is written back, so that following a settled
  // one every pass does not rewrite the device.
  if (!seen || !seen->moves_on(now_ms)) return seen;
  // Another process may move the transaction between the look and the update. `advance` therefore
  // reads the state again inside the update, and `out` reports what it found there. One call takes
  // at most one step: a requested layout comes back as `under_test`, not as kept.
  const auto hardware = DisplayHardwareSnapshot::load_from(device);
  std::optional<DisplayTransaction> out;
  auto updated = device.update("displays", [&](Json& s) -> std::expected<void, std::string> {
    return sim_device::guarded([&]() -> std::expected<void, std::string> {
      if (auto moved = advance(s, hardware, now_ms); !moved) return moved;
      out = transaction_of(s);
      return {};
    });
  });
  if (!updated) {
    base::log::warn("display transaction could not be advanced", {.op = "display_transaction_load", .error = updated.error()});
    // The earlier reading is still returned, so the caller sees the transaction before its step
    // and a later load can try again.
    return seen;
  }
  return out;
}

std::optional<DisplayTransaction> DisplayTransaction::look() {
  auto device = sim_device::Device::from_env();
  if (!device) return std::nullopt;
  return look_from(*device);
}

std::optional<DisplayTransaction> DisplayTransaction::look_from(const sim_device::Device& device) {
  auto section = device.section("displays");
  // An unreadable section looks the same to the caller as a device without a transaction.
  if (!section) return std::nullopt;
  return transaction_of(*section);
}

std::expected<void, std::string> DisplayTransaction::request_confirmation() const {
  auto device = sim_device::Device::from_env();
  if (!device) return std::unexpected(device.error());
  return request_confirmation_on(*device);
}

std::expected<void, std::string> DisplayTransaction::request_revert() const {
  auto device = sim_device::Device::from_env();
  if (!device) return std::unexpected(device.error());
  return request_revert_on(*device);
}

std::expected<void, std::string> DisplayTransaction::request_confirmation_on(const sim_device::Device& device) const {
  return mark(device, id, TransactionState::confirmation_requested);
}

std::expected<void, std::string> DisplayTransaction::request_revert_on(const sim_device::Device& device) const {
  return mark(device, id, TransactionState::revert_requested);
}

}  // namespace settings_store::hardware
