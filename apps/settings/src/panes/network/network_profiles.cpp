// Saved connection profiles in the Network pane: the wired switch, auto-connect and forget, the
// two profile selectors, the IPv4 editor's apply and the connection-policy editor. The service
// stays the source of truth: only what the person changed is sent, and values that could not be
// read are never replaced by defaults.
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"

namespace panes::network {

using records::NetworkOperation;

namespace {

using control_doc::put;
using control_doc::pressed;

std::optional<std::string> text_of(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::get_text(doc, control_doc::ROOT, key);
}

// A text that is missing or blank after trimming counts as none; any other is kept as read.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || base::text::is_blank_ascii(*text)) return std::nullopt;
  return text;
}

struct PolicyLabel {
  std::uint8_t value;
  std::string_view label;
};
constexpr std::array<PolicyLabel, 3> kMetered = {{{0, "Automatic"}, {1, "Metered"}, {2, "Unmetered"}}};
constexpr std::array<PolicyLabel, 3> kMac = {
    {{0, "Permanent hardware address"}, {1, "Random each connection"}, {2, "Stable per network"}}};

std::string_view label_in(std::span<const PolicyLabel> table, std::uint8_t value) {
  for (const auto& e : table) {
    if (e.value == value) return e.label;
  }
  return {};
}

std::optional<std::uint8_t> value_in(std::span<const PolicyLabel> table, std::string_view label) {
  for (const auto& e : table) {
    if (e.label == label) return e.value;
  }
  return std::nullopt;
}

}  // namespace

// ---- pure helpers ----------------------------------------------------------------------------

std::string profile_label(const SavedNetworkProfile& profile) {
  return fmt::format("{} \u00b7 {}", profile.name, profile.uuid.substr(0, 8));
}

std::string ipv4_control_id(std::string_view uuid, std::string_view field) {
  return fmt::format("network.ipv4.{}.{}", field, uuid);
}

std::optional<std::vector<std::string>> parse_address_list(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = base::text::trim_ascii(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // More than the service takes is refused as a whole rather than cut without a word.
  if (out.size() > kMaxAddresses) return std::nullopt;
  return out;
}

std::string_view metered_label(std::uint8_t value) { return label_in(kMetered, value); }
std::string_view mac_label(std::uint8_t value) { return label_in(kMac, value); }
std::optional<std::uint8_t> parse_metered(std::string_view label) { return value_in(kMetered, label); }
std::optional<std::uint8_t> parse_mac(std::string_view label) { return value_in(kMac, label); }

std::string_view connectivity_label(os_actions::network::ConnectivityState state) {
  switch (state) {
    case 1:
      return "Offline";
    case 2:
      return "Sign-in required";
    case 3:
      return "Limited connectivity";
    case 4:
      return "Connected to the internet";
    default:
      return "Connectivity not checked";
  }
}

const SavedNetworkProfile* NetworkPane::edited_profile(std::string_view type,
                                                       const std::optional<std::string>& selected) const {
  const SavedNetworkProfile* first = nullptr;
  for (const SavedNetworkProfile& p : m_profiles) {
    if (p.connection_type != type) continue;
    if (selected && p.uuid == *selected) return &p;
    if (!first) first = &p;
  }
  return first;
}

// ---- wired switch ----------------------------------------------------------------------------

void NetworkPane::set_wired_switch(collab_doc::Document& doc) {
  if (!m_wired.has_device()) return;
  // One change at a time, and none while a request is being judged on its fresh reading.
  if (m_work.running(control::kWiredEnabled) || m_judging.contains("wired")) return;
  const auto wanted = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kWiredEnabled));
  if (!wanted || *wanted == m_wired.enabled) return;
  const NetworkOperation operation{NetworkOperation::SetWiredEnabled{*wanted}};
  if (!check_operation_status(operation)) {
    put(doc, control::kWiredEnabled, m_wired.enabled);
    return;
  }
  set_status_line(std::string(kCheckingText));
  const bool value = *wanted;
  m_targets.insert_or_assign(std::string(control::kWiredEnabled), value);
  (void)m_work.start_change(
      std::string(control::kWiredEnabled),
      [dispatcher = m_providers.dispatcher, service = m_providers.service, value]() -> AppliedResult {
        auto done = dispatcher->set_wired(value);
        if (done) return Applied{std::move(done), std::nullopt};
        auto now = service->get_wired();
        return Applied{std::move(done), now ? std::optional<bool>(now->enabled) : std::nullopt};
      },
      [this, value](AppliedResult result, collab_doc::Document& doc) {
        return finish_wired(doc, value, applied(std::move(result)));
      },
      "the wired networking change");
  // The request that asked for it is answered with the change's outcome, as any that waits on it.
  (void)m_work.wait(control::kWiredEnabled, actions::network_operation_key(operation));
}

// The outcome goes to the requests that waited on the change: the one that asked for it first.
settings_app::ChangeOutcome NetworkPane::finish_wired(collab_doc::Document& doc, bool value, Applied applied) {
  m_targets.erase(std::string(control::kWiredEnabled));
  settings_app::ChangeOutcome outcome;
  if (applied.done) {
    m_wired.enabled = value;
    put(doc, control::kWiredEnabled, value);
    outcome = {true, value ? "Wired networking enabled." : "Wired networking disabled."};
  } else {
    if (applied.read_after) m_wired.enabled = *applied.read_after;
    put(doc, control::kWiredEnabled, m_wired.enabled);
    base::log::warn("network pane dispatch failed", {.op = "set_wired", .error = applied.done.error()});
    outcome = {false, "Could not change wired networking: " + applied.done.error()};
  }
  finish_checking_line();
  return outcome;
}

// ---- auto-connect and forget -----------------------------------------------------------------

void NetworkPane::profile_switches(collab_doc::Document& doc) {
  using Done = std::expected<void, std::string>;
  const std::vector<SavedNetworkProfile> profiles = m_profiles;
  for (const SavedNetworkProfile& p : profiles) {
    const std::string auto_id = std::string(control::kAutoconnectPrefix) + p.uuid;
    // One change per switch at a time; the switch is judged again once it returns.
    if (auto on = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, auto_id));
        on && *on != p.autoconnect && !m_work.running(auto_id)) {
      set_status_line(std::string(kCheckingText));
      const bool value = *on;
      (void)m_work.start_change(
          auto_id,
          [service = m_providers.service, uuid = p.uuid, value]() -> AppliedResult {
            auto done = service->set_network_autoconnect(uuid, value);
            if (done) return Applied{std::move(done), std::nullopt};
            std::optional<bool> now;
            if (auto listed = service->list_saved_network_profiles()) {
              for (const SavedNetworkProfile& q : *listed) {
                if (q.uuid == uuid) now = q.autoconnect;
              }
            }
            return Applied{std::move(done), now};
          },
          [this, uuid = p.uuid, name = p.name, auto_id, value](AppliedResult result, collab_doc::Document& doc) {
            const Applied done = applied(std::move(result));
            std::optional<bool> shown;
            for (SavedNetworkProfile& mine : m_profiles) {
              if (mine.uuid != uuid) continue;
              if (done.done) {
                mine.autoconnect = value;
              } else if (done.read_after) {
                mine.autoconnect = *done.read_after;
              }
              shown = mine.autoconnect;
            }
            // The row may have gone with a reading meanwhile.
            if (shown) put(doc, auto_id, *shown);
            if (done.done) {
              finish_checking_line();
            } else {
              set_status_line(fmt::format("Could not update {}: {}", name, done.done.error()));
            }
          },
          fmt::format("the auto-connect change of {}", p.name));
    }
    const std::string forget_id = std::string(control::kForgetPrefix) + p.uuid;
    if (pressed(doc, forget_id) && !m_work.running(forget_id)) {
      set_status_line(std::string(kCheckingText));
      (void)m_work.start_change(
          forget_id, [service = m_providers.service, uuid = p.uuid] { return service->forget_network_profile(uuid); },
          [this, uuid = p.uuid, name = p.name](Done done, collab_doc::Document&) {
            if (done) {
              std::erase_if(m_profiles, [&](const SavedNetworkProfile& mine) { return mine.uuid == uuid; });
              m_settings.erase(uuid);
              set_status_line(fmt::format("Forgot {}.", name));
            } else {
              set_status_line(fmt::format("Could not forget {}: {}", name, done.error()));
            }
          },
          fmt::format("the removal of {}", p.name));
    }
  }
}

// Runs a profile change on a worker and shows its result line when it returns; `success` is the
// line for a change applied, `failure` prefixes the error. One change per key at a time.
void NetworkPane::start_profile_change(std::string key, std::string words,
                                       std::move_only_function<std::expected<void, std::string>()> change,
                                       std::string success, std::string failure) {
  if (m_work.running(key)) return;
  set_status_line(std::string(kCheckingText));
  (void)m_work.start_change(
      std::move(key), [change = std::move(change)]() mutable { return change(); },
      [this, success = std::move(success), failure = std::move(failure)](std::expected<void, std::string> done,
                                                                         collab_doc::Document&) {
        set_status_line(done ? success : failure + done.error());
      },
      std::move(words));
}

// ---- selectors -------------------------------------------------------------------------------

void NetworkPane::profile_selectors(collab_doc::Document& doc) {
  for (const auto& [key, selection] : {std::pair{control::kAdvancedProfile, &m_selected_wifi},
                                       std::pair{control::kIpv4Profile, &m_selected_wired}}) {
    const auto text = text_of(doc, key);
    if (!text) continue;
    for (const SavedNetworkProfile& p : m_profiles) {
      if (profile_label(p) != *text) continue;
      if (*selection != p.uuid) {
        *selection = p.uuid;
        request_rebuild();
      }
      break;
    }
  }
}

// ---- IPv4 apply ------------------------------------------------------------------------------

void NetworkPane::ipv4_apply(collab_doc::Document& doc) {
  const std::vector<SavedNetworkProfile> profiles = m_profiles;
  for (const SavedNetworkProfile& p : profiles) {
    if (p.connection_type != os_actions::network::kWiredProfileType) continue;
    if (!pressed(doc, ipv4_control_id(p.uuid, "apply"))) continue;
    auto it = m_settings.find(p.uuid);
    if (it == m_settings.end() || !it->second.ipv4) {
      set_status_line("IP settings were not applied because the profile could not be read safely.");
      continue;
    }
    auto addresses = parse_address_list(text_of(doc, ipv4_control_id(p.uuid, "address")));
    auto dns = parse_address_list(text_of(doc, ipv4_control_id(p.uuid, "dns")));
    if (!addresses || !dns) {
      set_status_line(std::string(kTooManyAddresses));
      continue;
    }
    Ipv4Configuration configuration{
        .addresses = std::move(*addresses),
        .gateway = non_blank(text_of(doc, ipv4_control_id(p.uuid, "gateway"))),
        .dns = std::move(*dns),
        .automatic = control_doc::get_bool(doc, control_doc::ROOT, ipv4_control_id(p.uuid, "automatic")) ==
                     control_doc::TriBool::True,
    };
    start_profile_change(
        ipv4_control_id(p.uuid, "apply"), fmt::format("the IP settings change of {}", p.name),
        [service = m_providers.service, uuid = p.uuid, configuration = std::move(configuration)] {
          return service->configure_ipv4(uuid, configuration);
        },
        fmt::format("Applied IP settings to {}.", p.name), "IP settings were not applied: ");
  }
}

// ---- connection policy -----------------------------------------------------------------------

void NetworkPane::advanced_toggle(collab_doc::Document& doc) {
  if (!pressed(doc, control::kAdvanced)) return;
  m_advanced_open = !m_advanced_open;
  if (m_advanced_open) {
    for (const SavedNetworkProfile& p : m_profiles) {
      if (p.connection_type != os_actions::network::kWifiProfileType) continue;
      (void)control_doc::seed_text_object(doc, control_doc::ROOT, std::string(control::kProxyPrefix) + p.uuid);
    }
  }
  request_rebuild();
}

void NetworkPane::policy_apply(collab_doc::Document& doc) {
  const std::vector<SavedNetworkProfile> profiles = m_profiles;
  for (const SavedNetworkProfile& p : profiles) {
    if (!pressed(doc, std::string(control::kPolicyPrefix) + p.uuid)) continue;
    auto it = m_settings.find(p.uuid);
    if (it == m_settings.end()) {
      set_status_line("Policy was not applied because NetworkManager's current values could not be read.");
      continue;
    }
    const ConnectionProfileSettings& current = it->second;
    ConnectionPolicyPatch patch;
    std::vector<std::string> kept;
    const auto choose = [&](std::string_view prefix, std::string_view field, std::uint8_t now, auto parse, auto label,
                            std::optional<std::uint8_t>& change) {
      const auto text = text_of(doc, std::string(prefix) + p.uuid);
      const auto wanted = text ? parse(*text) : std::nullopt;
      if (!wanted || *wanted == now) return;
      // A value read as one of the choices, or NetworkManager's default, is replaced by the
      // choice; any other is kept, and the outcome says why.
      if (!label(now).empty() || (prefix == control::kMacPrefix && now == os_actions::network::kMacDefault)) {
        change = *wanted;
      } else if (now == os_actions::network::kPolicyUnread) {
        kept.push_back(fmt::format("{} left unchanged: its current setting could not be read", field));
      } else {
        kept.push_back(fmt::format("{} left unchanged: its current setting is not one of these choices", field));
      }
    };
    choose(control::kMeteredPrefix, kMeteredField, current.metered, parse_metered, metered_label, patch.metered);
    choose(control::kMacPrefix, kMacField, current.mac, parse_mac, mac_label, patch.mac);
    if (current.proxy.applicable) {
      auto url = non_blank(text_of(doc, std::string(control::kProxyPrefix) + p.uuid));
      if (url != current.proxy.url) {
        patch.proxy = os_actions::network::ProxyChange{.url = std::move(url), .kind = current.proxy.kind};
      }
    }
    // Sent even when nothing changed: the service then confirms the profile as it stands.
    start_profile_change(
        std::string(control::kPolicyPrefix) + p.uuid, fmt::format("the policy change of {}", p.name),
        [service = m_providers.service, uuid = p.uuid, patch = std::move(patch)] {
          return service->configure_connection_policy_patch(uuid, patch);
        },
        kept.empty() ? fmt::format("Applied advanced policy to {}.", p.name)
                     : fmt::format("Applied advanced policy to {}; {}.", p.name, fmt::join(kept, "; ")),
        "Policy was not applied: ");
  }
}

}  // namespace panes::network
