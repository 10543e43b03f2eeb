// What the Devices & Sync pane shows, built afresh from the pane's state on every rebuild. The
// role, replication, service, Continuity and workspace controls are bound to their published
// actions; the buttons and the text fields live in the pane's control document.
#include <fmt/format.h>

#include "lib/bound_action.hpp"
#include "panes/device_mesh/devices_sync_section.hpp"
#include "lib/ui_builders.hpp"
#include "pane_support/status_slot.hpp"
#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/device_mesh/join_names.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::device_mesh {

namespace w = zorv_ui::widget;
namespace config = zorv_relay_protocol::config;

namespace {

using ui::bound;

// The binding is optional: with none published for the action, the toggle still shows its state
// but carries no action. The callers pass the stored value as `on`, so the switch shows what the
// pane last read.
w::WidgetBox toggle(std::string_view id, bool on, const std::optional<actions::ActionBinding<bool>>& binding) {
  auto t = std::make_unique<w::Toggle>(on);
  t->with_id(std::string(id));
  if (binding) t->on_action(bound(*binding));
  return t;
}

// The current value is found by comparing its text with the three labels, so callers must pass the
// same wording the labels use. A text that matches none leaves `chosen` empty and appears as the
// placeholder instead. The role list relies on this: before the configuration is read it passes
// `kNotRead` as `current`, which selects none of the roles, and `enabled` false.
w::WidgetBox choice(std::string_view id, std::span<const std::string_view, 3> labels, std::string_view current,
                    std::string_view action_id, bool enabled = true) {
  std::vector<std::string> options(labels.begin(), labels.end());
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == current) chosen = i;
  }
  auto dd = std::make_unique<w::Dropdown>(std::move(options), chosen);
  dd->with_id(std::string(id)).with_placeholder(std::string(current));
  dd->set_enabled(enabled);
  // An action id with no published binding leaves the list drawn but without an action, as in
  // `toggle`.
  if (auto binding = actions::bind_devices_sync_choice(action_id)) dd->on_action(bound(*binding));
  return dd;
}

// No action is bound here. The control id is handed to the button twice, so a press is known by
// that id and the id must match what the pane's control handling expects.
w::WidgetBox button(std::string_view control, std::string label, bool enabled = true) {
  auto b = std::make_unique<w::Button>(std::string(control), std::move(label), std::string(control));
  b->set_enabled(enabled);
  return b;
}

// OnDemand leaves the switch by `break` and shares the final return, so a value outside the
// enumeration also gets the on-demand wording. Leaving out a `default` lets a compiler that checks
// enum switches point out a policy added later.
std::string_view replication_description(config::ReplicationPolicy policy) {
  switch (policy) {
    case config::ReplicationPolicy::WorkspaceOnly:
      return "Open workspaces and app progress sync here without keeping workspace files.";
    case config::ReplicationPolicy::Full:
      return "Open workspaces, app progress, and full file copies stay synced on this device.";
    case config::ReplicationPolicy::OnDemand:
      break;
  }
  return "File names, metadata, and preview thumbnails stay ready. File contents download when opened.";
}

// The views point at string literals, so a returned value stays valid for as long as the program
// runs. `badge` is the kind number given to `ui::badge_with_kind`.
struct RelayStateInfo {
  std::string_view label;
  std::string_view description;
  std::uint8_t badge;
};
// Offline is also the answer for a state outside the enumeration, so an unexpected value is never
// shown as reachable.
RelayStateInfo relay_state_info(RelayState state) {
  switch (state) {
    case RelayState::Online:
      return {"Online", "This device is reachable by your other devices.", 0};
    case RelayState::Syncing:
      return {"Syncing", "Keep this device powered and online while file copies finish.", 1};
    case RelayState::Ready:
      return {"Ready", "All selected workspace files are available here.", 0};
    case RelayState::Offline:
      break;
  }
  return {"Offline", "The sync service is not currently reachable.", 2};
}

// Builds the published action id from a capability key: a key spelled `a_b` becomes
// `continuity-a-b`. The toggle's control id in `continuity_card` keeps the key as it is,
// underscores included, so the two ids are not interchangeable.
std::string capability_action(std::string_view key) {
  std::string id = "continuity-" + std::string(key);
  std::ranges::replace(id, '_', '-');
  return id;
}

}  // namespace

// Works on the wording of the status, so a change to those texts changes the badge. `Online` must
// be a prefix, `Syncing` may stand anywhere, and the remaining texts must match whole, including
// the single ellipsis character. The starting text of `home_peer_card`, "Checking…", gives the
// label "Checking" with kind 1; a text that matches nothing gives "Offline" with kind 2.
PeerBadge peer_badge(std::string_view status) {
  const bool online = status.starts_with("Online");
  const bool syncing = status.find("Syncing") != std::string_view::npos;
  std::string text = "Offline";
  if (online && syncing) {
    text = "Syncing";
  } else if (online) {
    text = "Online";
  } else if (status == "Checking\u2026" || status == "Connecting\u2026") {
    text = "Checking";
  } else if (status == "Removed") {
    text = "Removed";
  }
  // The kind is worked out apart from the text, starting from the offline value, so a new status
  // wording needs a look at both chains.
  std::uint8_t kind = 2;
  if (online) {
    kind = 0;
  } else if (syncing || status == "Checking\u2026") {
    kind = 1;
  }
  return {std::move(text), kind};
}

// Reads the pane through a reference and changes nothing in it: the card methods are const and
// return widgets of their own. Cards keep "not read yet" apart from "read and empty", because the
// pane's members hold defaults until a reading arrives and those must not pass for real settings.
struct MeshViewBuilder {
  DeviceMeshPane& p;

  // Whether the relay configuration was read at least once: until then no value of it is drawn.
  [[nodiscard]] bool read() const { return p.relay_read(); }
  // Each part has its own read flag, so a card must ask about the part whose data it draws. Having
  // read the fleet says nothing about the Continuity choices or the relay configuration.
  [[nodiscard]] bool part_read(std::string_view id) const { return p.part(id).read; }
  // The part's line, with its Refresh, while it is not read or its latest reading failed.
  void push_part_line(ui::WidgetList& rows, std::string_view id) const {
    const settings_app::PartState& state = p.part(id);
    // A part can be read and have a failure at once: the card then keeps drawing the values it
    // has, and this line is added beside them.
    if (!state.read || state.failure) rows.push_back(p.part_line(id));
  }
  // False also while the configuration is unread, so `!personal()` does not prove a Hybrid or
  // Always-on role. `availability_card` returns early on `read()` before it asks, while `build`
  // accepts the unread case.
  [[nodiscard]] bool personal() const { return read() && p.m_config.role == config::DeviceRole::Interactive; }
  // A part's kept line, there from the first build so that a change's progress or outcome moves
  // nothing.
  [[nodiscard]] w::WidgetBox relay_slot(RelayPart part) const { return settings_app::status_slot(p.relay_line(part), relay_line_id(part)); }
  // A pairing card's kept line: its progress and how it ended, under the button that was pressed,
  // moving no card below when it comes or goes.
  [[nodiscard]] w::WidgetBox pairing_slot(PairingMode mode) const {
    return settings_app::status_slot(p.pairing_line(mode), pairing_line_id(mode));
  }
  // The first binding speaks for all of them, the same rule `still_in_file` and `part_agrees` use
  // when they compare configurations. Bindings can differ, since a workspace switched on later
  // starts as OnDemand: with Full first and OnDemand second, this returns Full. With no binding
  // the answer is OnDemand.
  [[nodiscard]] config::ReplicationPolicy replication() const {
    return p.m_config.workspaces.empty() ? config::ReplicationPolicy::OnDemand : p.m_config.workspaces.front().replication;
  }
  // Takes the first eligible device in fleet order, so reordering the fleet can change the target
  // shown. The pointer refers into `m_fleet` and must not be kept past a change to that list; null
  // means no other unrevoked device exists.
  [[nodiscard]] const FleetDevice* target() const {
    for (const auto& d : p.m_fleet) {
      if (!d.this_device && !d.revoked) return &d;
    }
    return nullptr;
  }

  w::WidgetBox continue_card() const {
    ui::WidgetList rows;
    rows.push_back(ui::info_row("Workspace and app activity", "Sync automatically"));
    rows.push_back(ui::text("Pick up your open workspaces, app tabs, reading position, and playback on any device signed in as you."));
    // The three cases are kept apart because the policy lives in the bindings. `change_relay`
    // refuses a replication change when no workspace is bound, so that case gets a plain row
    // rather than a list whose choices would fail.
    if (!read()) {
      rows.push_back(ui::info_row("Files", std::string(kNotRead)));
    } else if (!p.m_config.workspaces.empty()) {
      rows.push_back(ui::setting_row_with_description_fixed(
          "Files", std::string(replication_description(replication())),
          choice(control::kReplication, actions::kReplicationLabels, replication_label(replication()), "replication")));
    } else {
      rows.push_back(ui::info_row("Files", "Download when opened"));
    }
    rows.push_back(relay_slot(RelayPart::replication));
    return ui::card_plain("Continue across devices", ui::stack(std::move(rows)));
  }

  w::WidgetBox continuity_card() const {
    const auto& c = p.m_continuity;
    ui::WidgetList rows;
    if (!part_read(kContinuityPart)) {
      // No switch is drawn on or off before the choices were read.
      rows.push_back(ui::info_row("Allow Continuity from this device", std::string(kNotRead)));
      push_part_line(rows, kContinuityPart);
      return ui::card_plain("Continuity privacy", ui::stack(std::move(rows)));
    }
    rows.push_back(ui::setting_row_with_description(
        "Allow Continuity from this device",
        "Master device-local kill switch. Turning it off stops every facet immediately without forgetting individual "
        "choices.",
        toggle(control::kContinuityEnabled, c.enabled, actions::bind_devices_sync_action("continuity-enabled"))));
    // `target()` may return null, so the title is settled once here, before the loop, instead of
    // being looked up for each capability.
    const FleetDevice* current = target();
    const std::string target_title = current ? current->label : "No certified target";
    for (const auto& info : kContinuityCapabilities) {
      const bool on = c.capability(info.capability);
      std::string description(info.description);
      // The switch shows the device's own choice for the capability, and the master switch alters
      // just the sentence after it. With a capability on and the master off, the toggle stays on
      // and the text says it is stopped, which shows that the choice is kept.
      if (on && c.enabled) {
        description += " Active for " + target_title + ".";
      } else if (on) {
        description += " Prepared, but stopped by the master switch.";
      } else {
        description += " Off on this device.";
      }
      rows.push_back(ui::setting_row_with_description(
          std::string(info.title), std::move(description),
          toggle("device_mesh.continuity." + std::string(info.key), on,
                 actions::bind_devices_sync_action(capability_action(info.key)))));
    }
    rows.push_back(ui::text("These hardware and privacy choices stay on this device. They are not copied by settings sync."));
    // The pane's Continuity error has a row apart from the part line, so a problem reported there
    // and a failed reading can both be visible.
    if (p.continuity_error()) rows.push_back(ui::text(*p.continuity_error()));
    push_part_line(rows, kContinuityPart);
    return ui::card_plain("Continuity privacy", ui::stack(std::move(rows)));
  }

  w::WidgetBox route_card() const {
    const FleetDevice* current = target();
    std::string title = "No certified target";
    std::string subtitle = "Add another personal device to make it an eligible Continuity target.";
    if (current) {
      title = current->label;
      subtitle = "Certified by your Zorv identity \u00b7 fingerprint " + current->fingerprint +
                 ". Private keys and pairing credentials never appear here.";
    }
    // This text stays when the fleet lists this device solely as revoked, because the loop accepts
    // an unrevoked entry and stops at the first one.
    std::string source = "This source is not yet present in the certified-device fleet.";
    for (const auto& d : p.m_fleet) {
      if (d.this_device && !d.revoked) {
        source = d.label + " \u00b7 certified fingerprint " + d.fingerprint;
        break;
      }
    }
    ui::WidgetList rows;
    // The texts above were made from a fleet that may not have been read, so they must not be
    // drawn before this check. The fleet's refresh line is left to `trusted_devices_card`, which
    // keeps it from appearing twice.
    if (!part_read(kFleetPart)) {
      rows.push_back(ui::info_row("Current target", std::string(kNotRead)));
      return ui::card_plain("Current Continuity route", ui::stack(std::move(rows)));
    }
    rows.push_back(ui::info_row("Current target", title));
    rows.push_back(ui::text(subtitle));
    rows.push_back(ui::info_row("Source", source));
    if (!current) {
      rows.push_back(ui::text("No capability can become active until another non-revoked certified device is available."));
    }
    return ui::card_plain("Current Continuity route", ui::stack(std::move(rows)));
  }

  w::WidgetBox roaming_card() const {
    ui::WidgetList rows;
    const auto& record = p.m_provenance.record;
    if (!part_read(kRoamingPart)) {
      rows.push_back(ui::text(std::string(kNotRead)));
      push_part_line(rows, kRoamingPart);
    } else if (!record) {
      rows.push_back(ui::text("No roaming settings decision has been published on this device yet."));
    } else {
      for (const auto& s : record->settings) rows.push_back(ui::info_row(s.name, join_names(s.source, s.differs_on)));
      for (const auto& wifi : record->wifi_profiles) {
        rows.push_back(ui::info_row("Wi-Fi \u00b7 " + wifi.network,
                                    "Sealed " + wifi.security + " profile. " + join_names(wifi.source, wifi.differs_on)));
      }
      if (record->settings.empty() && record->wifi_profiles.empty()) {
        rows.push_back(ui::text("No personal settings or saved Wi-Fi profiles are roaming."));
      }
    }
    // Outside the branches above, so the message appears whether or not a record was read.
    if (p.m_provenance.message) rows.push_back(ui::text(*p.m_provenance.message));
    rows.push_back(ui::text("Settings conflicts use the newest certified revision, then the device identity as a stable "
                            "tie-break. Wi-Fi rows contain only profile metadata; passwords and sealed envelopes never "
                            "enter Settings."));
    return ui::card_plain("Roaming settings & Wi-Fi", ui::stack(std::move(rows)));
  }

  w::WidgetBox activity_card() const {
    ui::WidgetList rows;
    const auto& audit = p.m_continuity.audit;
    // The part's refresh line is not drawn here, since `continuity_card` shows it for the same
    // part.
    if (!part_read(kContinuityPart)) {
      rows.push_back(ui::text(std::string(kNotRead)));
    } else if (audit.empty()) {
      rows.push_back(ui::text("No local Continuity control changes have been recorded yet."));
    } else {
      rows.push_back(ui::text("Only the latest 24 control changes stay on this device. Clipboard data, notification "
                              "text, file names, session credentials, addresses, and input payloads are never logged."));
      std::size_t shown = 0;
      // Walks the list from its back and stops after six entries: of 24 records, those at index 23
      // down to 18 are shown. A shorter list ends the loop at `rend`.
      for (auto it = audit.rbegin(); it != audit.rend() && shown < 6; ++it, ++shown) {
        std::string title = "All Continuity";
        // The enum value is used as an index, so `kContinuityCapabilities` must keep the order of
        // the enum; `ask_continuity` in the mesh work indexes it the same way. An entry with no
        // capability concerns the master switch and keeps the general title.
        if (it->capability) title = std::string(kContinuityCapabilities[static_cast<std::size_t>(*it->capability)].title);
        rows.push_back(ui::info_row("Local policy change", fmt::format("{} {} \u00b7 local record {}", title,
                                                                       it->enabled ? "allowed" : "stopped",
                                                                       it->recorded_at_secs)));
      }
    }
    return ui::card_plain("Recent Continuity activity", ui::stack(std::move(rows)));
  }

  // The pane holds one pairing mode and one candidate for both pairing cards, so the mode is
  // compared first and the other card keeps its idle label. A running enrollment wins over a
  // candidate: in home_server mode the home server card says "Pairing…" while the personal card
  // still says "Add device". Both buttons are disabled meanwhile, because each caller checks
  // `enrollment_running()` without regard to mode.
  std::string pairing_label(PairingMode mode, std::string idle) const {
    const auto& candidate = p.pair_candidate();
    if (p.pairing_mode() == mode && p.enrollment_running()) return "Pairing\u2026";
    if (p.pairing_mode() == mode && candidate) {
      return "Approve " + shown_text(candidate->label) + " \u00b7 " + shown_text(candidate->verification_code);
    }
    return idle;
  }

  w::WidgetBox personal_device_card() const {
    ui::WidgetList rows;
    rows.push_back(ui::text("On the new device, choose Use my existing Zorv identity. Compare the nearby six-digit code, "
                            "then approve it here. Your open workspaces and trusted home peers appear automatically."));
    rows.push_back(pairing_slot(PairingMode::personal_device));
    // The control id is the same whether the label offers to add or to approve, so the press
    // itself does not say which was meant; that follows from the pane's pairing state.
    return ui::card("Add a personal device",
                    button(control::kApprovePersonalEdit, pairing_label(PairingMode::personal_device, "Add device"),
                           !p.enrollment_running()),
                    ui::stack(std::move(rows)));
  }

  w::WidgetBox trusted_devices_card() const {
    ui::WidgetList rows;
    for (const auto& d : p.m_fleet) {
      const std::string description = "Identity fingerprint \u00b7 " + d.fingerprint;
      // A device whose key is in the pending set gets three rows in place of its usual one: the
      // confirmation, the reason and a way back. The set is keyed by public key, so two devices
      // with the same label stay apart.
      if (p.m_pending_revocations.contains(d.device_public_key)) {
        // The confirming button has the same "revoke" control id as the Decommission button below,
        // and the pending set is what tells the two steps apart. It is disabled for a device
        // already revoked or for this one, which covers an entry that changed while its
        // confirmation was open.
        rows.push_back(ui::setting_row_with_description(
            d.label, description,
            w::press_guarded(button(personal_device_control_id("revoke", d.device_public_key), "Revoke access",
                                    !d.revoked && !d.this_device))));
        const std::string reason_id = personal_device_control_id("reason", d.device_public_key);
        auto reason = std::make_unique<w::Dropdown>(std::vector<std::string>{"Retired", "Lost", "Stolen", "Compromised"});
        // The id doubles as the document key, so the choice belongs to this one device. "Retired"
        // is a placeholder here and not a selected option, so code reading the reason has to allow
        // for no choice having been made.
        reason->with_id(reason_id).with_document_key(reason_id).with_placeholder("Retired");
        rows.push_back(ui::setting_row_with_description_fixed(
            "Why is access ending?", "This reason is signed into your device history and cannot be changed later.",
            std::move(reason)));
        rows.push_back(ui::setting_row_with_description(
            "Access ends permanently",
            "The device stops receiving and authoring new workspace changes. Data already on it is not remotely "
            "erased; change account passwords too if it is lost or stolen.",
            button(personal_device_control_id("cancel", d.device_public_key), "Cancel")));
        continue;
      }
      w::WidgetBox control;
      // The order decides the badge: revoked comes first, so a revoked home server shows "Revoked"
      // and not "Home server". The Decommission button is reached just for a device that is
      // unrevoked, is not this one and cannot act as host.
      if (d.revoked) {
        control = ui::badge_with_kind("Revoked", d.this_device ? 0 : 2);
      } else if (d.this_device) {
        control = ui::badge_with_kind("This device", 0);
      } else if (d.can_act_as_host) {
        control = ui::badge_with_kind("Home server", 2);
      } else {
        control = button(personal_device_control_id("revoke", d.device_public_key), "Decommission");
      }
      rows.push_back(ui::setting_row_with_description(d.label, description, std::move(control)));
    }
    // The empty-fleet text promises that this device will appear, so it is held back while the
    // fleet is unread or a fleet error stands.
    if (!part_read(kFleetPart)) {
      rows.push_back(ui::text(std::string(kNotRead)));
    } else if (p.m_fleet.empty() && !p.fleet_error()) {
      rows.push_back(ui::text("This device appears here after identity setup completes."));
    }
    push_part_line(rows, kFleetPart);
    // Kept from the first build, so a revocation's outcome arriving moves no card below.
    rows.push_back(settings_app::status_slot(p.fleet_line(), std::string(kFleetLineId)));
    return ui::card_plain("Your trusted devices", ui::stack(std::move(rows)));
  }

  w::WidgetBox availability_card() const {
    ui::WidgetList rows;
    // A role never read is drawn as such: the list chooses none of the three and takes no choice.
    rows.push_back(ui::setting_row_with_description_fixed(
        "This device",
        "Use it normally, sync while it is awake, or make it the always-on home for your workspaces and files.",
        choice(control::kRole, actions::kRoleLabels, read() ? role_label(p.m_config.role) : kNotRead, "role",
               read())));
    rows.push_back(relay_slot(RelayPart::role));
    push_part_line(rows, kRelayPart);
    // Everything below reads `m_config`, so an unread configuration ends the card here. The part
    // line was added before this point so that a failed first reading can still be seen and
    // refreshed.
    if (!read()) return ui::card_plain("Device availability", ui::stack(std::move(rows)));
    if (!personal()) {
      const auto info = relay_state_info(p.m_relay_state);
      rows.push_back(ui::setting_row_with_description("Home peer", std::string(info.description),
                                                      ui::badge_with_kind(std::string(info.label), info.badge)));
    }
    // Counts bindings, not rows of `workspaces_card`: a binding whose workspace is not in
    // `m_workspaces` is counted here but has no switch there.
    const auto bindings = p.m_config.workspaces.size();
    rows.push_back(ui::info_row("Workspaces", std::to_string(bindings)));
    std::string text;
    switch (p.m_config.role) {
      case config::DeviceRole::Interactive:
        text = "Choose Always-on server to make this device your always-on sync home.";
        break;
      case config::DeviceRole::Hybrid:
        text = "Workspace updates stay available to your other devices while this device is awake.";
        break;
      case config::DeviceRole::AlwaysOn:
        // Tested before the policy because `replication()` answers OnDemand when nothing is bound,
        // which would claim that workspaces are already available. With bindings, Full gets the
        // text about file copies, and WorkspaceOnly and OnDemand share the last one.
        if (bindings == 0) {
          text = "Workspaces added to this device stay available around the clock.";
        } else if (replication() == config::ReplicationPolicy::Full) {
          text = "Open workspaces, app progress, and full file copies stay available from this device.";
        } else {
          text = "Open workspaces and app progress stay available from this device around the clock.";
        }
        break;
    }
    rows.push_back(ui::text(std::move(text)));
    return ui::card_plain("Device availability", ui::stack(std::move(rows)));
  }

  w::WidgetBox workspaces_card() const {
    ui::WidgetList rows;
    for (const auto& ws : p.m_workspaces) {
      // The workspace names come from a different source than the relay configuration, so they can
      // be listed before it is read. Their on or off state cannot, so no switch is drawn yet.
      if (!read()) {
        rows.push_back(ui::info_row(ws.name, std::string(kNotRead)));
        continue;
      }
      // A workspace is on when some binding carries its id; the binding's policy plays no part.
      // Without a binding the switch is off.
      const bool on = std::ranges::any_of(p.m_config.workspaces, [&](const auto& b) { return b.workspace_id == ws.id; });
      rows.push_back(ui::setting_row_with_description(
          ws.name, "Keep this workspace available from this device",
          toggle(workspace_control_id(ws.id), on, actions::bind_workspace_action(ws.id, p.m_workspaces))));
    }
    if (!read()) {
      // With names listed, each row already says it was not read; this line keeps the card from
      // being blank when there are none.
      if (p.m_workspaces.empty()) rows.push_back(ui::text(std::string(kNotRead)));
    } else if (p.m_workspaces.empty()) {
      rows.push_back(ui::text("Your workspaces appear here as soon as they are opened."));
    }
    rows.push_back(relay_slot(RelayPart::workspaces));
    return ui::card_plain("Synced workspaces", ui::stack(std::move(rows)));
  }

  w::WidgetBox home_server_card() const {
    ui::WidgetList rows;
    rows.push_back(ui::text("Choose Pair home server while your new Zorv server is starting. It receives its identity "
                            "and full-sync setup automatically."));
    if (!part_read(kHomeServersPart)) {
      rows.push_back(ui::info_row("Paired home servers", std::string(kNotRead)));
    } else if (p.m_home_peer_count != 0) {
      rows.push_back(ui::info_row("Paired home servers", std::to_string(p.m_home_peer_count)));
    }
    push_part_line(rows, kHomeServersPart);
    rows.push_back(pairing_slot(PairingMode::home_server));
    return ui::card("Home server or NAS",
                    button(control::kApproveEnrollmentEdit, pairing_label(PairingMode::home_server, "Pair home server"),
                           !p.enrollment_running()),
                    ui::stack(std::move(rows)));
  }

  // Control ids are made from the node id, so two servers with the same label keep separate fields
  // and buttons, and a rename does not change which controls belong to the card.
  w::WidgetBox home_peer_card(const zorv_relay_protocol::home_peer::HomePeerRegistration& peer) const {
    const std::string& id = peer.device_node_id;
    const bool pending = p.m_pending_removals.contains(id);
    ui::WidgetList rows;
    auto name = w::TextInput::create();
    // The field reports its edits under the same id it carries, and the Rename button has an id of
    // its own, so typing alone does not apply a name. The present label is a placeholder, which
    // leaves the field itself empty until something is typed.
    name->with_id(control_id("name", id)).with_on_change_path(control_id("name", id)).with_placeholder(peer.label);
    rows.push_back(ui::setting_row_with_description("Name", "Name this home server", std::move(name)));
    rows.push_back(ui::setting_row_with_description("Apply name", "Updates the authenticated home server",
                                                    button(control_id("rename", id), "Rename")));
    // The sources are tried in order: a status held for this peer, then the time it was last seen,
    // then the "Checking…" text. The chosen wording is shown as the description and also decides
    // the badge through `peer_badge`.
    std::string status = "Checking\u2026";
    if (auto it = p.peer_status().find(id); it != p.peer_status().end()) {
      status = it->second;
    } else if (auto seen = p.m_last_seen.find(id); seen != p.m_last_seen.end()) {
      status = last_seen_text(seen->second);
    }
    auto badge = peer_badge(status);
    rows.push_back(ui::setting_row_with_description("Availability", status, ui::badge_with_kind(badge.text, badge.kind)));
    if (pending) {
      rows.push_back(ui::setting_row_with_description(
          "Files are not remotely erased",
          "Revoking stops this server receiving new changes. Make sure another device has any files whose only full "
          "copy is here.",
          button(control_id("cancel_remove", id), "Cancel")));
    }
    // The "remove" id serves both steps. The first press is offered as "Remove server"; once the
    // id is in `m_pending_removals`, the button becomes the guarded confirmation, and the row with
    // Cancel appears.
    return ui::card(peer.label,
                    pending ? w::press_guarded(button(control_id("remove", id), "Revoke & remove"))
                            : button(control_id("remove", id), "Remove server"),
                    ui::stack(std::move(rows)));
  }

  w::WidgetBox services_card() const {
    const auto& s = p.m_config.services;
    struct Row {
      std::string_view title, description, control, action;
      bool on;
    };
    // The switch values are copied from the configuration even when it was not read, so the loop
    // must check `read()` before it uses `on`. The action ids have hyphens, while the operation
    // that reaches `change_relay` must name the service with underscores, such as `inbound_relay`.
    const std::array<Row, 4> table = {{
        {"Collaboration and chat relay", "Keep workspace updates and messages moving between devices",
         control::kInboundRelay, "inbound-relay", s.inbound_relay},
        {"Remote-control relay", "Connect remote-control sessions through this device when needed", control::kRemoteRelay,
         "remote-control", s.remote_control_relay},
        {"Serve app backends", "Run compatible app services from this device", control::kAppServing, "app-serving",
         s.app_serving},
        {"Accept distributed jobs", "Run compatible background jobs from this device", control::kCompute, "compute",
         s.compute},
    }};
    ui::WidgetList rows;
    for (const auto& row : table) {
      if (!read()) {
        rows.push_back(ui::info_row(std::string(row.title), std::string(kNotRead)));
        continue;
      }
      rows.push_back(ui::setting_row_with_description(std::string(row.title), std::string(row.description),
                                                      toggle(row.control, row.on, actions::bind_devices_sync_action(row.action))));
    }
    rows.push_back(relay_slot(RelayPart::services));
    return ui::card_plain("Device services", ui::stack(std::move(rows)));
  }

  // The order of the calls is the order on screen, and each paired home server gets its card
  // straight after the card that pairs them.
  w::WidgetBox build() const {
    ui::WidgetList cards;
    cards.push_back(continue_card());
    cards.push_back(continuity_card());
    cards.push_back(route_card());
    cards.push_back(roaming_card());
    cards.push_back(activity_card());
    cards.push_back(personal_device_card());
    cards.push_back(trusted_devices_card());
    cards.push_back(availability_card());
    cards.push_back(workspaces_card());
    cards.push_back(home_server_card());
    for (const auto& peer : p.m_home_peers) cards.push_back(home_peer_card(peer));
    // Before the first reading `personal()` is false, so the services card is present with its
    // rows marked as not read. It goes away if the role then turns out to be Interactive.
    if (!personal()) cards.push_back(services_card());
    return ui::section_stack(std::move(cards));
  }
};

// The builder is a temporary that lives for this one call. A card method must therefore not let a
// widget's callback capture `this` or the builder's reference to itself, since the widgets outlive
// it.
w::WidgetBox DeviceMeshPane::build_view() { return MeshViewBuilder{*this}.build(); }

}  // namespace panes::device_mesh
