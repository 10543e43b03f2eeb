// The Power pane's fixed option tables. A label is at once what a control shows, what it holds in
// the control document and what a power request carries, so lookups compare whole labels exactly.
#include <array>
#include <charconv>

#include "panes/power/power_labels.hpp"
#include "panes/power/power_pane.hpp"

namespace panes::power {
namespace {

// One table serves both the blank and the lock list, so the two offer the same delays and
// parse_blank_lock reads a label from either.
constexpr const auto& kBlankLock = kScreenDelays;
constexpr const auto& kSuspend = kSuspendDelays;

// The first row with these minutes wins. The fallback covers a stored number that no row has: a
// label is still shown, but the stored number is left as it is.
std::string_view label_of(std::span<const TimeoutEntry> table, std::uint32_t minutes, std::string_view fallback) {
  for (const auto& e : table) {
    if (e.minutes == minutes) return e.label;
  }
  return fallback;
}

// The inverse of label_of, without a fallback: an unknown label gives nullopt, which stays
// distinct from a row whose minutes are 0.
std::optional<std::uint32_t> minutes_of(std::span<const TimeoutEntry> table, std::string_view label) {
  for (const auto& e : table) {
    if (e.label == label) return e.minutes;
  }
  return std::nullopt;
}

}  // namespace

std::span<const TimeoutEntry> blank_lock_timeouts() { return kBlankLock; }
std::span<const TimeoutEntry> suspend_timeouts() { return kSuspend; }

std::string_view blank_label(std::uint32_t minutes) { return label_of(kBlankLock, minutes, "10 minutes"); }
std::string_view lock_label(std::uint32_t minutes) { return label_of(kBlankLock, minutes, "5 minutes"); }
std::string_view suspend_label(std::uint32_t minutes) { return label_of(kSuspend, minutes, "15 minutes"); }

std::optional<std::uint32_t> parse_blank_lock(std::string_view label) { return minutes_of(kBlankLock, label); }
std::optional<std::uint32_t> parse_suspend(std::string_view label) { return minutes_of(kSuspend, label); }

// The enumerator's value is the index, so kProfileLabels must keep the order of PowerProfile. A
// value past the end reads as "Balanced" instead of indexing outside the table.
std::string_view profile_label(PowerProfile profile) {
  const auto index = static_cast<std::size_t>(profile);
  return index < kProfileLabels.size() ? kProfileLabels[index] : "Balanced";
}

// Turns the matching index back into the enumerator, so it relies on the same order as
// profile_label.
std::optional<PowerProfile> parse_profile(std::string_view label) {
  for (std::size_t i = 0; i < kProfileLabels.size(); ++i) {
    if (kProfileLabels[i] == label) return static_cast<PowerProfile>(i);
  }
  return std::nullopt;
}

std::string_view action_label(PowerAction action) {
  const auto index = static_cast<std::size_t>(action);
  // A value outside the table takes the first label.
  return index < kActionLabels.size() ? kActionLabels[index] : kActionLabels[0];
}

std::optional<PowerAction> parse_action(std::string_view label) {
  for (std::size_t i = 0; i < kActionLabels.size(); ++i) {
    if (kActionLabels[i] == label) return static_cast<PowerAction>(i);
  }
  return std::nullopt;
}

std::span<const std::string_view> action_labels() { return kActionLabels; }

// "80%" gives 80, while "80" and "%" give nullopt. Only the form is checked: "250%" reads as 250,
// so whether the hardware offers that cap is not decided here.
std::optional<std::uint32_t> parse_charge_text(std::string_view text) {
  if (!text.ends_with('%')) return std::nullopt;
  text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  // from_chars takes no sign or blank, so " 80%" and "+80%" do not read.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "8x%" parses 8 without an error but stops at the x, and a number too
  // large for 32 bits reports an error.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace panes::power
