// The Wi-Fi half of the Network pane: the expanded row with its password buffer, the connect and
// join buttons, sharing a saved profile, and the two worker jobs. The power switch's change is a
// request's (network_requests.cpp).
#include <algorithm>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"
#include "zorv_ui/widget/ui_clock.hpp"

namespace panes::network {

using records::NetworkOperation;

namespace {

using control_doc::put;
using control_doc::pressed;

constexpr std::string_view kUsedSealed = "Used the sealed password from your certified devices.";
constexpr std::string_view kSealed = "Password sealed for your certified devices.";
constexpr std::string_view kNotShared = "Password could not be shared: ";
constexpr std::string_view kInvalidLookup = "the Wi-Fi continuity service returned an invalid lookup reply";
constexpr std::string_view kInvalidSeal = "the continuity service returned an invalid reply.";
constexpr std::string_view kInvalidShare = "the Wi-Fi continuity service returned an invalid profile reply";

// The continuity service's security kind for the network's; none for an open network.
std::uint8_t continuity_kind(std::uint8_t network_kind) {
  return network_kind == 2 ? broker::kContinuitySae : broker::kContinuityWpaPersonal;
}

NetworkJobResult result(NetworkJobResult::Kind kind, std::optional<std::string> text = std::nullopt) {
  return NetworkJobResult{kind, std::move(text)};
}

NetworkJobResult connect_result(WifiConnectInput& input, const ContinuityCommand& continuity,
                                os_actions::Dispatcher& dispatcher) {
  using Kind = NetworkJobResult::Kind;
  if (input.lookup_shared_password) {
    if (input.security == 0) return result(Kind::needs_password);
    auto reply = continuity(broker::LookupRequest{input.ssid, continuity_kind(input.security)});
    if (!reply) return result(Kind::needs_password, reply.error());
    if (auto* password = std::get_if<broker::PasswordReply>(&*reply)) {
      auto joined = dispatcher.connect_wifi(input.ssid, password->secret);
      password->secret.zero();
      if (!joined) return result(Kind::failed, joined.error());
      return result(Kind::connected, std::string(kUsedSealed));
    }
    if (std::holds_alternative<broker::NoPasswordReply>(*reply)) return result(Kind::needs_password);
    if (const auto* unavailable = std::get_if<broker::UnavailableReply>(&*reply)) {
      return result(Kind::needs_password, unavailable->reason);
    }
    return result(Kind::needs_password, std::string(kInvalidLookup));
  }

  auto joined = dispatcher.connect_wifi(input.ssid, input.password);
  if (!joined) return result(Kind::failed, joined.error());
  if (input.security == 0 || !input.password) return result(Kind::connected);
  broker::SealRequest seal{input.ssid, input.password->detached_copy(), continuity_kind(input.security)};
  auto reply = continuity(seal);
  seal.password.zero();
  std::string note;
  if (!reply) {
    note = std::string(kNotShared) + reply.error();
  } else if (std::holds_alternative<broker::SealedReply>(*reply)) {
    note = std::string(kSealed);
  } else if (const auto* unavailable = std::get_if<broker::UnavailableReply>(&*reply)) {
    note = std::string(kNotShared) + unavailable->reason;
  } else {
    note = std::string(kNotShared) + std::string(kInvalidSeal);
  }
  return result(Kind::connected, std::move(note));
}

}  // namespace

NetworkJobOutcome wifi_connect_job(WifiConnectInput input, const ContinuityCommand& continuity,
                                   os_actions::Dispatcher& dispatcher) {
  NetworkJob job{NetworkJob::Kind::wifi_connect, input.ssid};
  NetworkJobResult outcome;
  try {
    outcome = connect_result(input, continuity, dispatcher);
  } catch (const std::exception& e) {
    outcome = result(NetworkJobResult::Kind::failed, std::string(e.what()));
  } catch (...) {
    outcome = result(NetworkJobResult::Kind::failed, std::string("unknown error"));
  }
  // The job's own copy of the password goes before the result is handed back.
  if (input.password) input.password->zero();
  return NetworkJobOutcome{std::move(job), std::move(outcome)};
}

NetworkJobOutcome share_profile_job(const std::string& uuid, const ContinuityCommand& continuity) {
  using Kind = NetworkJobResult::Kind;
  NetworkJobResult outcome;
  try {
    auto reply = continuity(broker::ShareProfileRequest{uuid});
    if (!reply) {
      outcome = result(Kind::failed, reply.error());
    } else if (const auto* sealed = std::get_if<broker::SealedReply>(&*reply)) {
      outcome = result(Kind::profile_sealed, sealed->name);
    } else if (const auto* unavailable = std::get_if<broker::UnavailableReply>(&*reply)) {
      outcome = result(Kind::failed, unavailable->reason);
    } else {
      if (auto* password = std::get_if<broker::PasswordReply>(&*reply)) password->secret.zero();
      outcome = result(Kind::failed, std::string(kInvalidShare));
    }
  } catch (const std::exception& e) {
    outcome = result(Kind::failed, std::string(e.what()));
  }
  return NetworkJobOutcome{NetworkJob{NetworkJob::Kind::saved_wifi_profile, {}}, std::move(outcome)};
}

// ---- the expanded row ------------------------------------------------------------------------

void NetworkPane::set_expanded_network(collab_doc::Document& doc, std::optional<std::string> ssid) {
  if (ssid == m_expanded) return;
  put(doc, control::kExpanded, collab_doc::ScalarValue(ssid.value_or(std::string())));
  // Wi-Fi password buffers live in a map of their own: a network named like a fixed buffer
  // ("__mobile_pin") gets a buffer of its own and never reaches the PIN.
  if (ssid) m_wifi_passwords.try_emplace(*ssid);
  if (m_expanded && m_expanded != ssid) {
    if (auto it = m_wifi_passwords.find(*m_expanded); it != m_wifi_passwords.end()) {
      it->second.zero();
      m_wifi_passwords.erase(it);
    }
  }
  m_expanded = std::move(ssid);
  request_rebuild();
}

std::vector<std::string> NetworkPane::in_flight() const {
  std::vector<std::string> ssids;
  for (const std::string& key : work().ledger().running_keys()) {
    if (key.starts_with(control::kConnectPrefix)) ssids.push_back(key.substr(control::kConnectPrefix.size()));
  }
  return ssids;
}

// A join is a change of the pane like a switch: no reading that began before it ended is drawn
// over the network it joined. A press while the network's join runs waits its turn in the work
// place and joins again once that join has ended, unless it is the second half of a double-click.
void NetworkPane::start_wifi_connect(const std::string& ssid, std::uint8_t security,
                                     std::optional<base::SecretBuffer> password, bool lookup) {
  const std::string key = std::string(control::kConnectPrefix) + ssid;
  if ((work().running(key) || work().queued(key)) && repeats_started_press(key)) {
    if (password) password->zero();
    return;
  }
  m_started_presses.insert_or_assign(key, zorv_ui::widget::ui_clock::now());
  set_status_line(fmt::format("Connecting to {}\u2026", ssid));
  WifiConnectInput input{ssid, std::move(password), lookup, security};
  (void)start_job(
      key, fmt::format("the join of {}", ssid),
      [input = std::move(input), continuity = m_providers.continuity, dispatcher = m_providers.dispatcher]() mutable {
        return wifi_connect_job(std::move(input), continuity, *dispatcher);
      },
      NetworkJob{NetworkJob::Kind::wifi_connect, ssid});
}

void NetworkPane::wifi_rows(collab_doc::Document& doc) {
  // A changed expanded text goes through the one path that creates and wipes buffers.
  auto expanded_text = control_doc::get_text(doc, control_doc::ROOT, control::kExpanded);
  std::optional<std::string> expanded;
  if (expanded_text && !expanded_text->empty()) expanded = std::move(*expanded_text);
  if (expanded != m_expanded) set_expanded_network(doc, std::move(expanded));

  const std::vector<WifiNetwork> rows = m_wifi;
  for (const WifiNetwork& n : rows) {
    if (!pressed(doc, std::string(control::kConnectPrefix) + n.ssid)) continue;
    if (n.secured && m_expanded == n.ssid) {
      set_expanded_network(doc, std::nullopt);
    } else if (n.secured) {
      start_wifi_connect(n.ssid, n.security, std::nullopt, true);
    } else {
      start_wifi_connect(n.ssid, n.security, std::nullopt, false);
      set_expanded_network(doc, std::nullopt);
    }
  }
  for (const WifiNetwork& n : rows) {
    if (!pressed(doc, std::string(control::kJoinPrefix) + n.ssid)) continue;
    std::optional<base::SecretBuffer> copy;
    if (auto it = m_wifi_passwords.find(n.ssid); it != m_wifi_passwords.end()) {
      if (!it->second.is_empty()) copy = it->second.detached_copy();
      it->second.zero();
    }
    start_wifi_connect(n.ssid, n.security, std::move(copy), false);
    set_expanded_network(doc, std::nullopt);
  }
}

void NetworkPane::share_buttons(collab_doc::Document& doc) {
  const std::vector<SavedNetworkProfile> profiles = m_profiles;
  for (const SavedNetworkProfile& p : profiles) {
    if (p.connection_type != os_actions::network::kWifiProfileType) continue;
    if (!pressed(doc, std::string(control::kSharePrefix) + p.uuid)) continue;
    set_status_line(fmt::format("Sealing {} for your devices\u2026", p.name));
    // Sealing asks the continuity service only; the network's state is not changed.
    work().task<NetworkPane>(
        [uuid = p.uuid, continuity = m_providers.continuity]() -> std::expected<NetworkJobOutcome, std::string> {
          return share_profile_job(uuid, continuity);
        },
        [](std::expected<NetworkJobOutcome, std::string> outcome, NetworkPane& pane, collab_doc::Document& doc) {
          (void)take_job_outcome(outcome ? std::move(*outcome)
                                         : NetworkJobOutcome{NetworkJob{NetworkJob::Kind::saved_wifi_profile, {}},
                                                             {NetworkJobResult::Kind::failed, outcome.error()}},
                                 *pane.outcomes(), &pane, &doc);
        });
  }
}

}  // namespace panes::network
