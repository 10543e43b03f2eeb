// Saved connection profiles in the Network pane: auto-connect and forget, the two profile
// selectors, the IPv4 editor's apply and the connection-policy editor. The service stays the
// source of truth: only what the person changed is sent, and values that could not be read are
// never replaced by defaults.
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"

namespace panes::network {

namespace {

using control_doc::put;
using control_doc::pressed;

// Reads a text entry at the document's root. A missing one comes back as nullopt, which the
// callers below keep apart from a text that is there but empty.
std::optional<std::string> text_of(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::get_text(doc, control_doc::ROOT, key);
}

// A text that is missing or blank after trimming counts as none; any other is kept as read.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || base::text::is_blank_ascii(*text)) return std::nullopt;
  return text;
}

// One choice of a policy field: the number held in the settings and the words shown for it. The
// same tables serve both directions, so a number and its label cannot drift apart.
struct PolicyLabel {
  std::uint8_t value;
  std::string_view label;
};
constexpr std::array<PolicyLabel, 3> kMetered = {{{0, "Automatic"}, {1, "Metered"}, {2, "Unmetered"}}};
constexpr std::array<PolicyLabel, 3> kMac = {
    {{0, "Permanent hardware address"}, {1, "Random each connection"}, {2, "Stable per network"}}};

// An empty view means the number is not one of the choices. policy_apply relies on that to
// recognise a current setting it must not overwrite, so no table entry may have an empty label.
// The views point at string literals and outlive the call.
std::string_view label_in(std::span<const PolicyLabel> table, std::uint8_t value) {
  for (const auto& e : table) {
    if (e.value == value) return e.label;
  }
  return {};
}

// The match is exact, including case: "Metered" gives 1 in kMetered, "metered" gives nullopt.
std::optional<std::uint8_t> value_in(std::span<const PolicyLabel> table, std::string_view label) {
  for (const auto& e : table) {
    if (e.label == label) return e.value;
  }
  return std::nullopt;
}

}  // namespace

// ---- pure helpers ----------------------------------------------------------------------------

std::string profile_label(const SavedNetworkProfile& profile) {
  // The name comes first, then the first eight characters of the uuid, to tell apart profiles of
  // the same name. A shorter uuid is used whole. profile_selectors finds a profile by building
  // this label again and comparing, so the selectors' options must carry exactly this text.
  return fmt::format("{} \u00b7 {}", profile.name, profile.uuid.substr(0, 8));
}

// The field goes before the uuid, as in "network.ipv4.gateway.<uuid>". ipv4_apply reads the editor
// through these ids, so each profile has its own set of controls.
std::string ipv4_control_id(std::string_view uuid, std::string_view field) {
  return fmt::format("network.ipv4.{}.{}", field, uuid);
}

// Splits a comma-separated text into trimmed pieces. No text gives an empty list, not nullopt;
// nullopt has the single meaning "too many entries", and the caller's message depends on that. The
// form of the addresses is not checked here.
std::optional<std::vector<std::string>> parse_address_list(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = base::text::trim_ascii(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    // Must come before the next line: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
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
    // 0 and every number above 4 end up here, so a state without a label of its own is shown as
    // not checked rather than as offline.
    default:
      return "Connectivity not checked";
  }
}

// Picks the profile an editor works on: the selected one if it has the wanted type, otherwise the
// first of that type, or null when there is none. The pointer leads into m_profiles and must not
// be kept across a change of that list.
const SavedNetworkProfile* NetworkPane::edited_profile(std::string_view type,
                                                       const std::optional<std::string>& selected) const {
  const SavedNetworkProfile* first = nullptr;
  for (const SavedNetworkProfile& p : m_profiles) {
    // The type is tested before the uuid, so a selection that belongs to another type is passed
    // over and the fallback applies.
    if (p.connection_type != type) continue;
    if (selected && p.uuid == *selected) return &p;
    if (!first) first = &p;
  }
  return first;
}

// ---- auto-connect and forget -----------------------------------------------------------------

void NetworkPane::profile_switches(collab_doc::Document& doc) {
  using Done = std::expected<void, std::string>;
  // The loop walks a copy, so its references stay valid even if m_profiles is changed or shortened
  // during the pass.
  const std::vector<SavedNetworkProfile> profiles = m_profiles;
  for (const SavedNetworkProfile& p : profiles) {
    const std::string auto_id = std::string(control::kAutoconnectPrefix) + p.uuid;
    // A flip while the switch's change runs waits its turn in the work place, a newer one replacing
    // it: the calls are made in the order asked, and the profile ends at the last value.
    if (auto on = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, auto_id));
        on && *on != shown_switch(auto_id, p.autoconnect)) {
      say_checking();
      const bool value = *on;
      // The wish is recorded in the work place, not only in the pane, so the completion below can
      // clear it even when the pane is gone.
      work().kept<NetworkKept>().asked.insert_or_assign(auto_id, value);
      m_asked_shown.insert_or_assign(auto_id, value);
      (void)work().change<NetworkPane>(
          auto_id,
          counted(work(),
                  [service = m_providers.service, uuid = p.uuid, value]() -> AppliedResult {
                    // Runs as the worker's part, so it uses only its own captures: the service,
                    // the uuid and the value. The pane and the document are left to the
                    // completion.
                    auto done = service->set_network_autoconnect(uuid, value);
                    if (done) return Applied{std::move(done), std::nullopt};
                    // After a failure the list is read again to learn what the profile really
                    // holds. This stays empty when that reading fails too or no longer contains
                    // the profile.
                    std::optional<bool> now;
                    if (auto listed = service->list_saved_network_profiles()) {
                      for (const SavedNetworkProfile& q : *listed) {
                        if (q.uuid == uuid) now = q.autoconnect;
                      }
                    }
                    return Applied{std::move(done), now};
                  }),
          [place = &work(), lines = outcomes(), uuid = p.uuid, name = p.name, auto_id, value](
              AppliedResult result, NetworkPane* pane, collab_doc::Document* doc) {
            const Applied done = applied(std::move(result));
            // If the switch goes on and then quickly off, "on" finishes while "off" waits. The
            // recorded wish must then stay, and the switch must not be set back to on, which would
            // undo the newer choice on screen.
            const bool newer_waits = place->queued(auto_id);
            if (!newer_waits) place->kept<NetworkKept>().asked.erase(auto_id);
            if (!done.done) {
              base::log::warn("network profile change failed",
                              {.op = "set_network_autoconnect", .error = done.done.error(), .profile = uuid});
              // Stored through the captured lines before the pane is checked, so a failure is
              // recorded even if the pane has closed meanwhile.
              lines->keep(std::string(kStatusSlot), settings_app::StatusLine::error(
                                                        fmt::format("Could not update {}: {}", name, done.done.error())));
            }
            if (pane == nullptr || doc == nullptr) return;
            // Takes the value the pane's row ends up with. On success that is the one asked for,
            // after a failure the one read back, and without a reading the old one. A switch
            // flipped from off to on that fails with no reading is therefore put back to off.
            std::optional<bool> shown;
            for (SavedNetworkProfile& mine : pane->m_profiles) {
              if (mine.uuid != uuid) continue;
              if (done.done) {
                mine.autoconnect = value;
              } else if (done.read_after) {
                mine.autoconnect = *done.read_after;
              }
              shown = mine.autoconnect;
            }
            // The row may have gone with a reading meanwhile.
            if (shown && !newer_waits) put(*doc, auto_id, *shown);
            pane->request_rebuild();
          },
          fmt::format("the auto-connect change of {}", p.name));
    }
    const std::string forget_id = std::string(control::kForgetPrefix) + p.uuid;
    // Unlike the auto-connect switch, a second press while the removal runs is ignored instead of
    // queued, since repeating it would ask for a profile already being removed.
    if (pressed(doc, forget_id) && !work().running(forget_id)) {
      say_checking();
      (void)work().change<NetworkPane>(
          forget_id,
          counted(work(), [service = m_providers.service, uuid = p.uuid] { return service->forget_network_profile(uuid); }),
          [lines = outcomes(), uuid = p.uuid, name = p.name](Done done, NetworkPane* pane, collab_doc::Document*) {
            if (!done) {
              base::log::warn("network profile change failed",
                              {.op = "forget_network_profile", .error = done.error(), .profile = uuid});
              lines->keep(std::string(kStatusSlot),
                          settings_app::StatusLine::error(fmt::format("Could not forget {}: {}", name, done.error())));
              return;
            }
            lines->keep(std::string(kStatusSlot), settings_app::StatusLine::info(fmt::format("Forgot {}.", name)));
            if (pane == nullptr) return;
            // The row and its settings go together, as m_settings is keyed by uuid. A failed
            // removal has returned above and leaves both in place.
            std::erase_if(pane->m_profiles, [&](const SavedNetworkProfile& mine) { return mine.uuid == uuid; });
            pane->m_settings.erase(uuid);
            pane->request_rebuild();
          },
          fmt::format("the removal of {}", p.name));
    }
  }
}

// Runs a profile change on a worker and says its result line when it returns; `success` is the
// line for a change applied, `failure` prefixes the error. A press while the change of `key` runs
// waits its turn, a newer one replacing it.
void NetworkPane::start_profile_change(std::string key, std::string words,
                                       std::move_only_function<std::expected<void, std::string>()> change,
                                       std::string success, std::string failure) {
  say_checking();
  (void)work().change<NetworkPane>(
      key, counted(work(), [change = std::move(change)]() mutable { return change(); }),
      [lines = outcomes(), key, success = std::move(success), failure = std::move(failure)](
          std::expected<void, std::string> done, NetworkPane* pane, collab_doc::Document*) {
        // The control's key doubles as the operation name in the log, so the entry shows which
        // control of which profile started the change.
        if (!done) base::log::warn("network profile change failed", {.op = key, .error = done.error()});
        // The error is appended directly to `failure`, so callers must end that text with their
        // own separator, as in "Policy was not applied: ".
        lines->keep(std::string(kStatusSlot), done ? settings_app::StatusLine::info(success)
                                                   : settings_app::StatusLine::error(failure + done.error()));
        if (pane != nullptr) pane->request_rebuild();
      },
      std::move(words));
}

// ---- selectors -------------------------------------------------------------------------------

void NetworkPane::profile_selectors(collab_doc::Document& doc) {
  // Each selector is paired with the member it fills, so one loop serves both. A missing text or a
  // label that matches no profile leaves the earlier selection as it is.
  for (const auto& [key, selection] : {std::pair{control::kAdvancedProfile, &m_selected_wifi},
                                       std::pair{control::kIpv4Profile, &m_selected_wired}}) {
    const auto text = text_of(doc, key);
    if (!text) continue;
    for (const SavedNetworkProfile& p : m_profiles) {
      if (profile_label(p) != *text) continue;
      if (*selection != p.uuid) {
        *selection = p.uuid;
        // Asked for only when the selection really changes; otherwise every pass would request
        // another rebuild.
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
    // Without the IPv4 values read from the profile, the controls cannot be taken to reflect it,
    // and applying them could replace settings nobody has seen. The other profiles are still
    // handled.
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
    // The controls are read once, at the press, and the worker gets this finished configuration.
    // Later typing does not alter a change already started. A blank gateway becomes none, and an
    // automatic switch that is missing or unset counts as off.
    Ipv4Configuration configuration{
        .addresses = std::move(*addresses),
        .gateway = non_blank(text_of(doc, ipv4_control_id(p.uuid, "gateway"))),
        .dns = std::move(*dns),
        .automatic = control_doc::get_bool(doc, control_doc::ROOT, ipv4_control_id(p.uuid, "automatic")) ==
                     control_doc::TriBool::True,
    };
    // The key contains the uuid, so changes to different profiles do not replace each other while
    // waiting; only a repeated press for the same profile does.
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
    // Only opening the section prepares the proxy texts, one for each Wi-Fi profile, and it
    // happens before the rebuild is requested.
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
    // The current values are needed to tell a real change from an untouched control, so without
    // them nothing is sent at all.
    if (it == m_settings.end()) {
      set_status_line("Policy was not applied because NetworkManager's current values could not be read.");
      continue;
    }
    const ConnectionProfileSettings& current = it->second;
    ConnectionPolicyPatch patch;
    // Collects the reasons for fields that were deliberately not sent. They are joined to the
    // success line, so a partly applied policy is not reported as complete.
    std::vector<std::string> kept;
    // Decides for one field whether the patch carries it. With a current metered value of 0 and
    // "Unmetered" chosen, parse gives 2, label(0) is "Automatic", and change becomes 2. Had the
    // current value no label, change would stay empty and a reason would go to `kept`.
    const auto choose = [&](std::string_view prefix, std::string_view field, std::uint8_t now, auto parse, auto label,
                            std::optional<std::uint8_t>& change) {
      const auto text = text_of(doc, std::string(prefix) + p.uuid);
      const auto wanted = text ? parse(*text) : std::nullopt;
      // A missing text, an unknown label or an unchanged choice leaves the field out of the patch
      // without a message, as the person asked for nothing new.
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
      // A blank box counts as no URL. It equals a profile without one and sends nothing, but where
      // a URL was set it differs, and the change goes out with an empty url. The kind is carried
      // over from the current settings.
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
