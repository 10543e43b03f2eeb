// What the Network pane shows, in order: internet access (with the captive portal's sign-in
// button), Wi-Fi (the switch, the networks in range and the expanded row's masked password entry),
// enterprise Wi-Fi, Wired with the IPv4 editor, the saved Wi-Fi profiles with the
// connection-policy editor, diagnostics, VPN, airplane mode, the hotspot with its join code, and
// mobile broadband with the SIM.
#include <fmt/format.h>

#include "panes/network/network_section.hpp"
#include "base/log.hpp"
#include "lib/bound_action.hpp"
#include "lib/control_doc.hpp"
#include "lib/ui_builders.hpp"
#include "panes/network/network_pane.hpp"
#include "pane_support/readings.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/qr/qr_widget.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::network {

namespace w = zorv_ui::widget;
using zorv_ui::widget::text_input::TextInput;

namespace {

using ui::row_of;
using ui::list_of;

namespace text {
constexpr std::string_view kInternet = "Internet access";
constexpr std::string_view kConnectivity = "Connectivity";
// Drawn only when the connectivity reading is in and equals 2. In every other case internet_card
// puts kCheckNote in the same place, so the card holds exactly one of the two notes.
constexpr std::string_view kSignIn =
    "This network requires browser sign-in. NetworkManager will keep it below a fully connected route until sign-in "
    "succeeds.";
constexpr std::string_view kOpenSignIn = "Open sign-in page";
constexpr std::string_view kCheckNote =
    "Connectivity comes from NetworkManager's captive-portal check, not merely from having an IP address.";
constexpr std::string_view kWifi = "Wi-Fi";
constexpr std::string_view kStatus = "Status";
constexpr std::string_view kWifiOff = "Wi-Fi is off";
// What wifi_card starts from and keeps when the radio is on, the list is read and no network in it
// is marked connected. wired_section draws the same words when the wired link is not enabled.
constexpr std::string_view kNotConnected = "Not connected";
// A value the pane has not read yet (its first reading runs, or every reading of it failed).
constexpr std::string_view kNotRead = settings_app::kNotRead;
constexpr std::string_view kConnected = "Connected";
constexpr std::string_view kCancel = "Cancel";
constexpr std::string_view kConnect = "Connect";
constexpr std::string_view kPassword = "Password";
constexpr std::string_view kJoin = "Join";
constexpr std::string_view kRefresh = "Refresh";
constexpr std::string_view kWifiNote =
    "Wi-Fi scanning and connection are best-effort via nmcli; secure networks prompt for a password before joining.";
constexpr std::string_view kWired = "Wired";
constexpr std::string_view kEthernet = "Ethernet";
constexpr std::string_view kPlugIn = "Plug in an Ethernet cable to use a wired connection.";
constexpr std::string_view kInterface = "Interface";
constexpr std::string_view kIpv4 = "IPv4";
constexpr std::string_view kEditProfile = "Edit profile";
// Takes the place of the whole IPv4 editor, Apply button included, when m_settings has no entry
// for the profile or its entry holds no ipv4 value. With no button drawn, nothing can be applied
// over a setting that was not understood.
constexpr std::string_view kIpv4Unreadable =
    "This profile's IPv4 method is unsupported or could not be read; Settings will leave it unchanged.";
constexpr std::string_view kAutomaticIpv4 = "Automatic IPv4";
constexpr std::string_view kAddressHint = "Address/prefix \u00b7 e.g. 192.0.2.10/24";
constexpr std::string_view kGateway = "Gateway";
constexpr std::string_view kDnsHint = "DNS servers \u00b7 comma-separated";
constexpr std::string_view kApplyIp = "Apply IP settings";
constexpr std::string_view kIpNote =
    "NetworkManager validates and applies this profile. Custom DNS disables DHCP-provided DNS for this connection "
    "only.";
constexpr std::string_view kProfiles = "Connection profiles";
constexpr std::string_view kShowPolicy = "Connection policy";
constexpr std::string_view kHidePolicy = "Hide connection policy";
constexpr std::string_view kNoSaved = "No saved Wi-Fi networks.";
constexpr std::string_view kShare = "Share with my devices";
constexpr std::string_view kForget = "Forget";
constexpr std::string_view kSharingNote =
    "Sharing is opt-in and seals only the network name, security mode, and passphrase for your certified devices. "
    "Interface, MAC, IP, DNS, proxy, and auto-connect settings stay on this device.";
// This label and the next are aliases of constants declared outside this block, so a change to
// those constants changes the row labels in the policy editor as well.
constexpr std::string_view kMetered = kMeteredField;
constexpr std::string_view kWifiAddress = kMacField;
constexpr std::string_view kProxy = "Automatic proxy URL";
constexpr std::string_view kProxyHint = "http://proxy.example.org/proxy.pac";
constexpr std::string_view kApplyPolicy = "Apply policy";
// Takes the place of the policy controls when m_settings has no entry for the profile. Drawing
// them anyway would show list defaults, such as "Automatic" for metering, that were never read
// from that profile.
constexpr std::string_view kPolicyUnreadable =
    "Policy values could not be read from NetworkManager, so Settings will not offer a destructive default editor.";
// Goes to the log only: it is the error text of the warning that wifi_card writes when looking up
// the Wi-Fi action gives no binding.
constexpr std::string_view kWifiActionMissing = "the Network section publishes no Wi-Fi action";
// This string and the three after it are the faces mac_face falls back to. None of them is an
// entry of the address list, so a row that shows one says that the profile's setting matches no
// entry.
inline constexpr std::string_view kMacNetworkDefault = "Network default";
inline constexpr std::string_view kMacCustom = "Custom address";
inline constexpr std::string_view kMacKept = "Kept as";
inline constexpr std::string_view kMacUnread = "Current setting not read";
// The hotspot's client list: its count's label, and what its failure line names.
constexpr std::string_view kClientsWhat = "Connected devices";
}  // namespace text

// Shared by the name text in the Wi-Fi, saved-profile and VPN rows, so names keep one size across
// the three cards.
constexpr float kNetworkNameSize = 13.0F;

// Signal glyphs for levels 0 to 3 and any other value.
constexpr std::array<std::string_view, 5> kSignalGlyphs = {"\U000F092B", "\U000F091F", "\U000F0922", "\U000F0925",
                                                            "\U000F0928"};

// The open lock is the toolkit's one with the shackle swung wide: the font's other open padlock
// differs from the closed one by a one-pixel gap, which vanishes at the row's size.
std::string lock_glyph(bool secured) {
  return zorv_ui::icons::glyph_text(secured ? zorv_ui::icons::Icon::lock : zorv_ui::icons::Icon::lock_open);
}

using ui::bound;

// The list's face when the profile's address setting is none of its entries: what the profile
// keeps, never an entry it does not hold.
std::string mac_face(const ConnectionProfileSettings& s) {
  // A setting that has a label of its own is shown by that label and the switch below is never
  // reached. An empty label is the signal that the value needs one of the fallback faces.
  if (auto label = mac_label(s.mac); !label.empty()) return std::string(label);
  switch (s.mac) {
    case os_actions::network::kMacDefault:
      return std::string(text::kMacNetworkDefault);
    case os_actions::network::kPolicyOther:
      // A colon in the kept value is what marks it as a literal hardware address.
      // "AA:BB:CC:DD:EE:FF" becomes "Custom address AA:BB:CC:DD:EE:FF", while a kept word such as
      // "abc" has no colon and falls through to the quoted form, "Kept as “abc”".
      if (s.mac_kept.find(':') != std::string::npos) return fmt::format("{} {}", text::kMacCustom, s.mac_kept);
      return fmt::format("{} \u201c{}\u201d", text::kMacKept, s.mac_kept);
    default:
      // Reached for a value with neither a label nor a case above. The face admits that the
      // setting is unknown instead of naming a mode the profile may not have.
      return std::string(text::kMacUnread);
  }
}

// The control id serves as both widget id and document key, so it has to be unique within the
// pane; callers that draw a list for one profile append its UUID. The placeholder is passed apart
// from the options and need not be one of them, which is how mac_face can show a setting the list
// does not offer.
w::WidgetBox dropdown(std::string control_id, std::vector<std::string> options, std::string placeholder) {
  auto d = std::make_unique<w::dropdown::Dropdown>(std::move(options));
  d->with_id(control_id).with_document_key(control_id).with_placeholder(std::move(placeholder));
  // A face too wide for the list keeps its last word whole: the address a profile keeps is what
  // tells "Custom address AA:BB:CC:DD:EE:FF" from another.
  d->with_kept_tail(" ");
  return d;
}

// The two ids have separate jobs: widget_id names the field, change_path is where its edits are
// reported. Many callers pass the same string for both, but the IPv4 fields pass a fixed widget id
// with a path that differs per profile.
w::WidgetBox text_field(std::string widget_id, std::string change_path, std::string_view placeholder) {
  auto field = TextInput::create();
  field->with_id(std::move(widget_id)).with_on_change_path(std::move(change_path)).with_placeholder(std::string(placeholder));
  return field;
}

// A masked entry over a secret buffer: what is typed stays in the buffer, never in the document.
w::WidgetBox secret_entry(const base::SecretBuffer& buffer, std::string widget_id, std::string_view placeholder) {
  // Unlike text_field, this sets no change path, so nothing here ties the typed secret to a
  // document key. Use this helper, not text_field, for passwords and PINs.
  auto entry = TextInput::local();
  entry->with_external_buffer(buffer)
      .with_kind(zorv_ui::widget::text_input::InputKind::password)
      .with_id(std::move(widget_id))
      .with_placeholder(std::string(placeholder));
  return entry;
}

std::string client_signal(const os_actions::network::HotspotClient& client) {
  // The test is for the presence of a reading, not for its value: a client at -52 gives "-52 dBm",
  // and one whose signal was not reported gives "signal unknown" instead of a made-up number.
  return client.signal_dbm ? fmt::format("{} dBm", *client.signal_dbm) : std::string("signal unknown");
}

}  // namespace

// The action and the control id are separate strings. For a button repeated per row, callers
// append the row's SSID, UUID or VPN id to both, so a press on one row is recorded under a
// different key from a press on the next.
w::WidgetBox NetworkPane::button(std::string action, std::string_view label, std::string control_id) {
  // The control id is the button's document key: the shared input road records a press in the
  // pane's document, where the next pass takes it.
  return std::make_unique<w::Button>(std::move(action), std::string(label), std::move(control_id));
}

// Progress wins over the last result: while the progress slot has a line, the status slot is not
// looked at. Once progress is empty, the status line shows again, and if both are empty the result
// is empty too, which wifi_card still passes to its slot.
std::optional<settings_app::StatusLine> NetworkPane::status_shown() const {
  if (auto progress = outcomes()->line(kProgressSlot)) return progress;
  return outcomes()->line(kStatusSlot);
}

// Adds a line in two cases: the part was never read, or its state carries a failure. A part that
// was read and then failed therefore gets its failure line while the card goes on drawing the
// values it holds. A part read without failure adds no row, so callers can call this without
// checking first.
void NetworkPane::add_part_line(ui::WidgetList& rows, std::string_view id) {
  const settings_app::PartState& state = part(id);
  if (!state.read || state.failure) rows.push_back(part_line(id));
}

w::WidgetBox NetworkPane::internet_card() {
  ui::WidgetList parts;
  // Taken once and used for both the label and the sign-in test. Until the part is read,
  // m_connectivity holds no answer from NetworkManager, so neither may rest on it.
  const bool read = part(part::kConnectivity).read;
  parts.push_back(ui::info_row(std::string(text::kConnectivity),
                               std::string(read ? connectivity_label(m_connectivity) : text::kNotRead)));
  add_part_line(parts, part::kConnectivity);
  // The sign-in button needs both conditions. Without the read check, a value left in
  // m_connectivity before the first reading could offer a sign-in page for a network nobody has
  // asked about yet.
  if (read && m_connectivity == 2) {
    parts.push_back(ui::text(std::string(text::kSignIn)));
    parts.push_back(row_of(list_of(button("settings.network.captive-portal", text::kOpenSignIn,
                                          "network.captive_portal.open"),
                                   std::make_unique<w::Spacer>())));
  } else {
    parts.push_back(ui::text(std::string(text::kCheckNote)));
  }
  return ui::card_plain(std::string(text::kInternet), ui::stack(std::move(parts)));
}

w::WidgetBox NetworkPane::wifi_card() {
  // Power and network list are separate readings and either can arrive first, so each has its own
  // flag. The switch depends on the first alone; the status row needs both before it can say
  // whether a network is connected.
  const bool power_read = part(part::kWifiPower).read;
  const bool list_read = part(part::kWifiNetworks).read;
  // Never read, the switch claims neither state and takes no flip.
  auto toggle = power_read ? std::make_unique<w::Toggle>(m_wifi_applied) : w::Toggle::unknown();
  toggle->with_id("network.wifi");
  // The document key is given only once the power state is known. An unknown switch has no key, so
  // it is not tied to a document value that would claim on or off.
  if (power_read) toggle->with_document_key(std::string(control::kWifiEnabled));
  // A missing binding does not stop the card: the switch is still drawn, without an action, and
  // the gap is recorded in the log on each build that meets it.
  if (auto binding = actions::bind_network_action(actions::kNetworkWifiAction)) {
    toggle->on_action(bound(*binding));
  } else {
    base::log::warn("network pane binding missing", {.op = "bind", .error = text::kWifiActionMissing});
  }

  ui::WidgetList parts;
  std::string status(text::kNotConnected);
  // The order of these tests matters. Power unread hides everything else; radio off is final
  // whatever the list holds, so a stale list cannot report a connection; only with the radio on
  // does an unread list count as "not read". The list is searched last, and the search stops at
  // the first network marked connected.
  if (!power_read) {
    status = text::kNotRead;
  } else if (!m_wifi_applied) {
    status = text::kWifiOff;
  } else if (!list_read) {
    status = text::kNotRead;
  } else {
    for (const WifiNetwork& n : m_wifi) {
      if (n.connected) {
        status = fmt::format("Connected to {}", n.ssid);
        break;
      }
    }
  }
  parts.push_back(ui::info_row(std::string(text::kStatus), std::move(status)));
  add_part_line(parts, part::kWifiPower);
  add_part_line(parts, part::kWifiNetworks);
  // Kept whether it says something or not: a refresh starting or ending moves no row below it.
  m_drawn_status = status_shown();
  parts.push_back(settings_app::status_slot(m_drawn_status, "settings.network.status"));
  // Rows appear only for a radio known to be on. Networks left in m_wifi from an earlier scan are
  // not offered once it is off, when connecting to them could not work.
  if (power_read && m_wifi_applied) {
    for (const WifiNetwork& n : m_wifi) {
      // The clamp keeps the index inside the array: signal 2 picks the glyph at index 2, while 4
      // and anything larger, say 9, both pick the last one at index 4. Adding or removing a glyph
      // moves the clamp with it, since it uses the array's size.
      const std::string_view glyph = kSignalGlyphs[std::min<std::size_t>(n.signal, kSignalGlyphs.size() - 1)];
      auto name = std::make_unique<w::Text>(fmt::format("{}  {}  {}", glyph, lock_glyph(n.secured), n.ssid));
      name->set_size(kNetworkNameSize);
      const bool expanded = m_expanded == n.ssid;
      // Connected is tested first, so a connected row reads "Connected" even while it is expanded.
      // Otherwise the same button reads "Cancel" on the expanded row and "Connect" on the rest;
      // its action and control id do not change with the label, so whoever handles the press must
      // look at the row's state.
      const std::string_view label = n.connected ? text::kConnected : expanded ? text::kCancel : text::kConnect;
      parts.push_back(row_of(list_of(std::move(name), std::make_unique<w::Spacer>(),
                                     button("settings.network.connect." + n.ssid, label,
                                            std::string(control::kConnectPrefix) + n.ssid))));
      if (expanded) {
        auto entry = TextInput::local();
        // The buffer is looked up by SSID, and the entry's id carries the SSID too, so a password
        // typed for one network is kept apart from what was typed for another.
        entry->with_external_buffer(password_buffer(n.ssid))
            .with_kind(zorv_ui::widget::text_input::InputKind::password)
            .with_id("settings.network.password." + n.ssid)
            .with_placeholder(std::string(text::kPassword));
        parts.push_back(row_of(list_of(std::move(entry), button("settings.network.join." + n.ssid, text::kJoin,
                                                                std::string(control::kJoinPrefix) + n.ssid))));
      }
    }
  }
  // Drawn whatever the readings say, outside the power check, so the user can ask for a new
  // reading even when power or the list has not been read.
  parts.push_back(row_of(list_of(button("settings.network.refresh", text::kRefresh, std::string(control::kRefresh)),
                                 std::make_unique<w::Spacer>())));
  parts.push_back(ui::text(std::string(text::kWifiNote)));
  return ui::card(std::string(text::kWifi), std::move(toggle), ui::stack(std::move(parts)));
}

w::WidgetBox NetworkPane::wired_section() {
  ui::WidgetList parts;
  // Comes before the early returns so that a failed reading is reported in each of the states
  // below, including the one where nothing was ever read.
  add_part_line(parts, part::kWired);
  if (!part(part::kWired).read) {
    parts.push_back(ui::info_row(std::string(text::kEthernet), std::string(text::kNotRead)));
    return ui::stack(std::move(parts));
  }
  // From here on the reading exists, so "Not connected" is a fact and not a guess. The return also
  // keeps the IPv4 editor off the card while the link is off.
  if (!m_wired.enabled) {
    parts.push_back(ui::info_row(std::string(text::kEthernet), std::string(text::kNotConnected)));
    parts.push_back(ui::text(std::string(text::kPlugIn)));
    return ui::stack(std::move(parts));
  }
  // The connection name is optional: with "Office" the row reads "Connected · Office", without a
  // name just "Connected". A missing address two rows on becomes a dash, while a missing interface
  // drops its row altogether.
  parts.push_back(ui::info_row(std::string(text::kEthernet),
                               m_wired.connection ? fmt::format("Connected \u00b7 {}", *m_wired.connection)
                                                  : std::string("Connected")));
  if (m_wired.interface) parts.push_back(ui::info_row(std::string(text::kInterface), *m_wired.interface));
  parts.push_back(ui::info_row(std::string(text::kIpv4), m_wired.ipv4.value_or("\u2014")));

  // Collected only to fill the profile list below and to count the wired profiles. Wi-Fi profiles
  // share m_profiles, so without the type check they would be offered for wired editing.
  std::vector<std::string> labels;
  for (const SavedNetworkProfile& p : m_profiles) {
    if (p.connection_type == os_actions::network::kWiredProfileType) labels.push_back(profile_label(p));
  }
  const SavedNetworkProfile* edited = edited_profile(os_actions::network::kWiredProfileType, m_selected_wired);
  // With no wired profile to edit, the card ends after the connection facts. Everything below
  // dereferences this pointer, so the check must stay ahead of it.
  if (!edited) return ui::stack(std::move(parts));
  // A choice is offered only from two profiles up. With one, that profile is edited directly and
  // the list would have a single entry.
  if (labels.size() >= 2) {
    parts.push_back(ui::setting_row(std::string(text::kEditProfile),
                                    dropdown(std::string(control::kIpv4Profile), labels, profile_label(*edited))));
  }
  auto it = m_settings.find(edited->uuid);
  // Two separate gaps lead to the same note: no settings stored for this UUID, or settings whose
  // ipv4 value is empty. The order is needed, since the iterator may be dereferenced only after
  // the first test has passed.
  if (it == m_settings.end() || !it->second.ipv4) {
    parts.push_back(ui::text(std::string(text::kIpv4Unreadable)));
    return ui::stack(std::move(parts));
  }
  const std::string& uuid = edited->uuid;
  // The toggle starts from the profile's own setting, and its key is built from the UUID. Changing
  // the edited profile therefore moves to another key instead of carrying the previous profile's
  // answer over.
  auto automatic = std::make_unique<w::Toggle>(it->second.ipv4->automatic);
  automatic->with_id(ipv4_control_id(uuid, "automatic")).with_document_key(ipv4_control_id(uuid, "automatic"));
  parts.push_back(ui::labelled_row(std::string(text::kAutomaticIpv4), std::move(automatic)));
  // The widget ids of these three fields are fixed while their change paths contain the UUID. A
  // draft address typed for one profile is reported under that profile's path, and Apply, keyed by
  // the same UUID, belongs to the same profile.
  parts.push_back(text_field("network.ipv4.address", ipv4_control_id(uuid, "address"), text::kAddressHint));
  parts.push_back(text_field("network.ipv4.gateway", ipv4_control_id(uuid, "gateway"), text::kGateway));
  parts.push_back(text_field("network.ipv4.dns", ipv4_control_id(uuid, "dns"), text::kDnsHint));
  parts.push_back(row_of(list_of(button("settings.network.ipv4.apply", text::kApplyIp, ipv4_control_id(uuid, "apply")),
                                 std::make_unique<w::Spacer>())));
  parts.push_back(ui::text(std::string(text::kIpNote)));
  return ui::stack(std::move(parts));
}

w::WidgetBox NetworkPane::wired_card() {
  // Without a wired device there is nothing to switch, so the card has no toggle. The body is
  // still built, because wired_section decides for itself between "not read" and "not connected".
  if (!m_wired.has_device()) return ui::card_plain(std::string(text::kWired), wired_section());
  // The switch asks the runner for the opposite of what is in effect: "enable-wired" while the
  // link is off, "disable-wired" while it is on.
  auto toggle = std::make_unique<w::Toggle>(m_wired.enabled);
  toggle->with_id("network.wired").with_document_key(std::string(control::kWiredEnabled));
  const std::string_view action =
      m_wired.enabled ? actions::kNetworkDisableWiredAction : actions::kNetworkEnableWiredAction;
  // With no binding the switch is drawn without an action, as in the Wi-Fi card, but nothing is
  // logged here.
  if (auto binding = actions::bind_network_action(action)) toggle->on_action(bound(*binding));
  return ui::card(std::string(text::kWired), std::move(toggle), wired_section());
}

w::WidgetBox NetworkPane::profiles_card() {
  // Built before the reading is checked, yet used only on the paths where the profiles were read;
  // the unread path draws a plain card, with no policy button, since there would be no profile to
  // show a policy for.
  auto header = button("settings.network.advanced", m_advanced_open ? text::kHidePolicy : text::kShowPolicy,
                       std::string(control::kAdvanced));
  ui::WidgetList parts;
  add_part_line(parts, part::kProfiles);
  if (!part(part::kProfiles).read) {
    // Never read: neither "no saved networks" nor a list, and nothing to edit.
    parts.push_back(ui::text(std::string(text::kNotRead)));
    return ui::card_plain(std::string(text::kProfiles), ui::stack(std::move(parts)));
  }
  std::vector<std::string> labels;
  for (const SavedNetworkProfile& p : m_profiles) {
    // Wired profiles live in the same list and are edited in the Wired card, so they are skipped
    // here. The labels gathered after this test thus count the saved Wi-Fi networks alone, and the
    // checks further down rely on that.
    if (p.connection_type != os_actions::network::kWifiProfileType) continue;
    labels.push_back(profile_label(p));
    auto name = std::make_unique<w::Text>(p.name);
    name->set_size(kNetworkNameSize);
    auto autoconnect = std::make_unique<w::Toggle>(p.autoconnect);
    // Keyed by UUID and not by name, because two profiles may share a name and their switches must
    // not share a document value. Share and Forget on the same row use the UUID for the same
    // reason.
    const std::string auto_id = std::string(control::kAutoconnectPrefix) + p.uuid;
    autoconnect->with_id(auto_id).with_document_key(auto_id);
    parts.push_back(row_of(list_of(std::move(name), std::make_unique<w::Spacer>(),
                                   button("settings.network.profile.share." + p.uuid, text::kShare,
                                          std::string(control::kSharePrefix) + p.uuid),
                                   button("settings.network.profile.forget." + p.uuid, text::kForget,
                                          std::string(control::kForgetPrefix) + p.uuid),
                                   std::move(autoconnect))));
  }
  // Profiles were read and none is Wi-Fi. Returning here also keeps the policy editor below from
  // running, which needs at least one Wi-Fi profile to edit even when m_advanced_open is set.
  if (labels.empty()) {
    parts.push_back(ui::text(std::string(text::kNoSaved)));
    return ui::card(std::string(text::kProfiles), std::move(header), ui::stack(std::move(parts)));
  }
  parts.push_back(ui::text(std::string(text::kSharingNote)));
  if (m_advanced_open) {
    const SavedNetworkProfile* edited = edited_profile(os_actions::network::kWifiProfileType, m_selected_wifi);
    if (labels.size() >= 2) {
      parts.push_back(ui::setting_row(std::string(text::kEditProfile),
                                      dropdown(std::string(control::kAdvancedProfile), labels, profile_label(*edited))));
    }
    parts.push_back(ui::text(
        fmt::format("Connection policy for {}. NetworkManager remains the source of truth.", edited->name)));
    // This check guards the at() call below, which throws for a missing key. It also decides
    // between editor and note, so the controls and their Apply button come and go together.
    if (m_settings.contains(edited->uuid)) {
      const std::string& uuid = edited->uuid;
      parts.push_back(ui::setting_row(std::string(text::kMetered),
                                      dropdown(std::string(control::kMeteredPrefix) + uuid,
                                               {"Automatic", "Metered", "Unmetered"}, "Automatic")));
      // The face comes from mac_face and not from a fixed entry: a profile that keeps its own
      // hardware address would otherwise appear to use one of the three modes listed here.
      parts.push_back(ui::setting_row(
          std::string(text::kWifiAddress),
          dropdown(std::string(control::kMacPrefix) + uuid,
                   {"Stable per network", "Random each connection", "Permanent hardware address"},
                   mac_face(m_settings.at(uuid)))));
      // The proxy key contains the UUID, as do the metering, address and Apply keys around it, so
      // the four controls of one profile can be matched up by that suffix.
      parts.push_back(ui::labelled_row(std::string(text::kProxy),
                                       text_field(std::string(control::kProxyPrefix) + uuid,
                                                  std::string(control::kProxyPrefix) + uuid, text::kProxyHint)));
      parts.push_back(row_of(list_of(button("settings.network.profile.policy." + uuid, text::kApplyPolicy,
                                            std::string(control::kPolicyPrefix) + uuid),
                                     std::make_unique<w::Spacer>())));
    } else {
      parts.push_back(ui::text(std::string(text::kPolicyUnreadable)));
    }
  }
  return ui::card(std::string(text::kProfiles), std::move(header), ui::stack(std::move(parts)));
}

w::WidgetBox NetworkPane::enterprise_card() {
  ui::WidgetList parts;
  parts.push_back(ui::text(
      "Use an enterprise network for PEAP, TTLS, or EAP-TLS sign-in. Server certificate validation is mandatory."));
  // Closed, the card leaves out the form but keeps its note, the outcome line and the button that
  // opens it. A result of "Save and connect" therefore stays visible after the form is closed.
  if (m_enterprise_open) {
    parts.push_back(ui::setting_row("Method", dropdown("network.enterprise.method", {"PEAP", "TTLS", "TLS"}, "PEAP")));
    parts.push_back(ui::setting_row("Inner authentication",
                                    dropdown("network.enterprise.phase2", {"MSCHAPv2", "PAP", "CHAP"}, "MSCHAPv2")));
    // Each pair makes one text field whose id is also its change path, so a new field needs only a
    // new pair. The password is left out on purpose of the table's design: text_field would report
    // its text through a document path, and secret_entry does not.
    for (const auto& [id, placeholder] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"network.enterprise.profile", "Profile name"},
             {"network.enterprise.client_cert", "Client certificate path (TLS)"},
             {"network.enterprise.private_key", "Private key path (TLS)"},
             {"network.enterprise.ssid", "Network name (SSID)"},
             {"network.enterprise.identity", "Username / identity"},
             {"network.enterprise.anonymous", "Anonymous identity (optional)"},
             {"network.enterprise.ca", "Absolute path to CA certificate"}}) {
      parts.push_back(text_field(std::string(id), std::string(id), placeholder));
    }
    // What the chooser came to, on the button's own row: seen wherever the button is.
    parts.push_back(row_of(list_of(button("settings.network.enterprise.ca.choose", "Choose CA certificate\u2026",
                                          std::string(control::kEnterpriseChoose)),
                                   settings_app::outcome_slot(outcomes(), std::string(kEnterpriseCaSlot),
                                                              {"settings.network.enterprise.ca.choose"},
                                                              "settings.network.enterprise.ca.status"),
                                   std::make_unique<w::Spacer>())));
    // Looked up with find, because operator[] would add an entry to the map as a side effect of
    // drawing. When the buffer does not exist, the entry gets an empty one.
    auto password = m_fixed_buffers.find(kEnterprisePasswordBuffer);
    parts.push_back(secret_entry(password != m_fixed_buffers.end() ? password->second : base::SecretBuffer(),
                                 "network.enterprise.password", "Password"));
    parts.push_back(row_of(list_of(
        button("settings.network.enterprise.connect", "Save and connect", std::string(control::kEnterpriseConnect)),
        std::make_unique<w::Spacer>())));
  }
  // What "Save and connect" came to, in this card; a kept line, so nothing moves.
  parts.push_back(settings_app::outcome_slot(outcomes(), std::string(kEnterpriseSlot),
                                             {"settings.network.enterprise.connect"},
                                             "settings.network.enterprise.status"));
  parts.push_back(row_of(list_of(button("settings.network.enterprise.editor",
                                        m_enterprise_open ? "Close enterprise setup" : "Set up enterprise",
                                        std::string(control::kEnterpriseEditor)),
                                 std::make_unique<w::Spacer>())));
  return ui::card_plain("Enterprise Wi-Fi", ui::stack(std::move(parts)));
}

w::WidgetBox NetworkPane::diagnostics_card() {
  ui::WidgetList parts;
  parts.push_back(row_of(list_of(button("settings.network.diagnostics", "Run diagnostics",
                                        std::string(control::kDiagnostics)),
                                 std::make_unique<w::Spacer>())));
  // Results replace the explanatory note once a run has stored them. Device, address and gateway
  // are optional and their rows are dropped when absent, but DNS always has a row, since having no
  // server is itself a finding worth seeing.
  if (m_diagnostics) {
    const auto& d = *m_diagnostics;
    parts.push_back(ui::info_row("NetworkManager", d.state));
    parts.push_back(ui::info_row("Internet", std::string(connectivity_label(d.connectivity))));
    if (d.device) parts.push_back(ui::info_row("Device", *d.device));
    if (d.address) parts.push_back(ui::info_row("Address", *d.address));
    if (d.gateway) parts.push_back(ui::info_row("Gateway", *d.gateway));
    std::string dns;
    for (const auto& server : d.dns) dns += (dns.empty() ? "" : ", ") + server;
    parts.push_back(ui::info_row("DNS", d.dns.empty() ? std::string("Not provided") : dns));
    for (const auto& finding : d.findings) parts.push_back(ui::text(finding));
  } else {
    parts.push_back(
        ui::text("Checks NetworkManager state, address, gateway and DNS without sending traffic to a Zorv service."));
  }
  return ui::card_plain("Connection diagnostics", ui::stack(std::move(parts)));
}

w::WidgetBox NetworkPane::vpn_card() {
  ui::WidgetList parts;
  // The flag is used twice at the end of the card, for the "not read" text and to choose the hint.
  // An empty m_vpns means "no profiles" only when this is true.
  const bool read = part(part::kVpns).read;
  add_part_line(parts, part::kVpns);
  for (const auto& vpn : m_vpns) {
    auto name = std::make_unique<w::Text>(vpn.id);
    name->set_size(kNetworkNameSize);
    auto toggle = std::make_unique<w::Toggle>(vpn.active);
    // VPN rows are keyed by the connection's id, not a UUID as the saved Wi-Fi rows are. The
    // switch and the tool button add it to different prefixes, so the two controls of one row do
    // not collide.
    const std::string key = std::string(control::kVpnPrefix) + vpn.id;
    toggle->with_id(key).with_document_key(key);
    parts.push_back(row_of(list_of(std::move(name), std::make_unique<w::Spacer>(),
                                   button("settings.network.vpn.torvel." + vpn.id, "Open VPN Torvel",
                                          std::string(control::kVpnToolPrefix) + vpn.id),
                                   std::move(toggle))));
  }
  if (!read) parts.push_back(ui::text(std::string(text::kNotRead)));
  // The unread case is tested before the empty one. The other way round, a list that has not
  // arrived would be announced as "No VPN profiles yet".
  parts.push_back(ui::text(!read ? "Use VPN Torvel for imports, DNS, routing, and kill-switch rules."
                           : m_vpns.empty()
                               ? "No VPN profiles yet. VPN Torvel can import WireGuard and OpenVPN configurations."
                               : "Connect here day to day. Use VPN Torvel only for imports, DNS, routing, and "
                                 "kill-switch rules."));
  parts.push_back(row_of(list_of(button("settings.network.vpn.torvel.open", "Open VPN Torvel",
                                        std::string(control::kVpnToolOpen)),
                                 std::make_unique<w::Spacer>())));
  return ui::card_plain("VPN", ui::stack(std::move(parts)));
}

w::WidgetBox NetworkPane::radio_toggle(std::string action, std::string_view control_id, bool on) {
  // A switch whose change runs or waits, asked of an earlier instance, is drawn at the value asked
  // from the first frame, before this instance has read the radios and seeded its document; one
  // with nothing asked is unknown until the radios are read.
  const bool asked = work().running(control_id) || work().queued(control_id);
  // Both conditions are needed: an unread radio with no change pending has no value to draw, while
  // one with a change running or queued does. The unknown switch gets an id but no document key.
  if (!part(part::kRadios).read && !asked) {
    auto unknown = w::Toggle::unknown();
    unknown->with_id(std::move(action));
    return unknown;
  }
  // The value passes through shown_switch together with the control id instead of using the
  // reading directly, since a change still under way can differ from what the radios last
  // reported.
  auto toggle = std::make_unique<w::Toggle>(shown_switch(control_id, on));
  // No gate: the flip goes to the pane's document and the pane acts on it.
  toggle->with_id(std::move(action)).with_document_key(std::string(control_id));
  return toggle;
}

w::WidgetBox NetworkPane::airplane_card() {
  // The radios' line is said here, in the first of the cards their reading draws.
  ui::WidgetList parts;
  parts.push_back(ui::text("Disables Wi-Fi and mobile broadband together."));
  add_part_line(parts, part::kRadios);
  return ui::card("Airplane mode", radio_toggle("settings.network.airplane", control::kAirplane, m_radio.airplane_mode),
                  ui::stack(std::move(parts)));
}

w::WidgetBox NetworkPane::hotspot_card() {
  ui::WidgetList parts;
  const bool radios_read = part(part::kRadios).read;
  // The same unread-first rule as in the other cards: hotspot_enabled is looked at only after the
  // radios were read, so "Off" is never shown for a state nobody has asked for.
  parts.push_back(ui::info_row("Status", !radios_read             ? std::string(text::kNotRead)
                                         : m_radio.hotspot_enabled ? std::string("Active")
                                                                   : std::string("Off")));
  parts.push_back(text_field(std::string(control::kHotspotSsid), std::string(control::kHotspotSsid), "Hotspot name"));
  parts.push_back(secret_entry(m_hotspot_password, "network.hotspot.password", "Password \u00b7 at least 8 characters"));
  parts.push_back(ui::setting_row(
      "Band", dropdown(std::string(control::kHotspotBand), {"Automatic", "2.4 GHz", "5 GHz"}, "Automatic")));
  parts.push_back(row_of(list_of(
      button("settings.network.hotspot.apply", "Apply and start", std::string(control::kHotspotApply)),
      button("settings.network.hotspot.qr", m_hotspot_qr_shown ? "Hide QR" : "Share QR", std::string(control::kHotspotQr)),
      std::make_unique<w::Spacer>())));
  // What the switch and the buttons came to, in this card; a kept line, so nothing moves.
  parts.push_back(settings_app::outcome_slot(
      outcomes(), std::string(kHotspotSlot),
      {"settings.network.hotspot", "settings.network.hotspot.apply", "settings.network.hotspot.qr"},
      "settings.network.hotspot.status"));
  // The join code is handled as a secret. It is copied out inside with_text, the payload is zeroed
  // straight after, and the string is moved into the widget, not copied again. Keep this order:
  // zeroing first would leave an empty code, and returning early would skip the wipe.
  if (auto payload = shown_qr_payload()) {
    // The encoder wipes its copy of the join code once the matrix is made.
    std::string text;
    payload->with_text([&](std::string_view t) { text.assign(t); });
    payload->zero();
    parts.push_back(row_of(list_of(w::QrWidget::make(std::move(text)), std::make_unique<w::Spacer>())));
    parts.push_back(ui::text("Scan to join. The QR code contains the hotspot password."));
  }
  // The branches go from failure, to unknown, to running. When the hotspot is known to be off,
  // none of them applies and no client rows are drawn, so clients left from an earlier session do
  // not linger. A count of 0 is drawn only for a running hotspot whose list was read.
  const settings_app::PartState& clients = part(part::kHotspotClients);
  if (clients.failure) {
    // Said whether or not the hotspot is known to run: the list could not be asked for.
    parts.push_back(part_line(part::kHotspotClients));
  } else if (!radios_read || !clients.read) {
    // Whether it runs is not known, or its clients are not, so they are not drawn.
  } else if (m_radio.hotspot_enabled) {
    parts.push_back(ui::info_row(std::string(text::kClientsWhat), std::to_string(m_hotspot_clients.size())));
    for (const auto& client : m_hotspot_clients) parts.push_back(ui::info_row(client.id, client_signal(client)));
  }
  parts.push_back(ui::text(
      "Client names are not guessed from traffic. Turn the hotspot off to disconnect every client immediately."));
  return ui::card("Wi-Fi hotspot", radio_toggle("settings.network.hotspot", control::kHotspot, m_radio.hotspot_enabled),
                  ui::stack(std::move(parts)));
}

w::WidgetBox NetworkPane::mobile_card() {
  ui::WidgetList parts;
  parts.push_back(ui::text("Create the carrier profile through NetworkManager. The APN is supplied by your carrier."));
  parts.push_back(text_field(std::string(control::kMobileProfile), std::string(control::kMobileProfile), "Profile name"));
  parts.push_back(text_field(std::string(control::kMobileApn), std::string(control::kMobileApn), "Access point name (APN)"));
  parts.push_back(row_of(list_of(button("settings.network.mobile.create", "Create profile",
                                        std::string(control::kMobileCreate)),
                                 std::make_unique<w::Spacer>())));
  // What each button came to, under it; kept lines, so nothing moves when they speak.
  parts.push_back(settings_app::outcome_slot(outcomes(), std::string(kMobileProfileSlot),
                                             {"settings.network.mobile.create"},
                                             "settings.network.mobile.profile.status"));
  parts.push_back(ui::text(
      "If the SIM is locked, enter its PIN. It is sent directly to ModemManager over the system bus and is never "
      "saved."));
  // Placed above the SIM controls so the reason for a missing SIM list is read first. The PIN
  // entry and the Unlock button below are drawn whether or not a SIM was listed.
  add_part_line(parts, part::kSims);
  if (!m_sims.empty()) {
    std::vector<std::string> labels;
    for (const auto& sim : m_sims) labels.push_back(sim.label);
    // The face is the first SIM's label; front() is valid only because the list was found not
    // empty just above. The row appears for a single SIM too, unlike the profile lists, so the
    // user can see which card the PIN is for.
    parts.push_back(ui::setting_row("SIM", dropdown(std::string(control::kMobileSim), labels, m_sims.front().label)));
  }
  // As with the enterprise password, find keeps drawing from adding a buffer to the map, and a
  // missing one is replaced by an empty buffer.
  auto pin = m_fixed_buffers.find(kMobilePinBuffer);
  parts.push_back(
      secret_entry(pin != m_fixed_buffers.end() ? pin->second : base::SecretBuffer(), "network.mobile.pin", "SIM PIN"));
  parts.push_back(row_of(list_of(button("settings.network.mobile.unlock", "Unlock SIM", std::string(control::kMobileUnlock)),
                                 std::make_unique<w::Spacer>())));
  parts.push_back(settings_app::outcome_slot(outcomes(), std::string(kSimSlot), {"settings.network.mobile.unlock"},
                                             "settings.network.mobile.sim.status"));
  return ui::card("Mobile broadband", radio_toggle("settings.network.mobile", control::kMobile, m_radio.mobile_enabled),
                  ui::stack(std::move(parts)));
}

// The push order is the order on screen. Each card reads the pane's members as they are now and
// copes with its own unread parts, so no reading has to finish before a build. wifi_card also
// updates m_drawn_status, so a build is not free of side effects.
w::WidgetBox NetworkPane::build_view() {
  ui::WidgetList cards;
  cards.push_back(internet_card());
  cards.push_back(wifi_card());
  cards.push_back(enterprise_card());
  cards.push_back(wired_card());
  cards.push_back(profiles_card());
  cards.push_back(diagnostics_card());
  cards.push_back(vpn_card());
  cards.push_back(airplane_card());
  cards.push_back(hotspot_card());
  // Whether the device has mobile broadband is the radios' to say; while they are not read, a SIM
  // reading that failed still says so, with its Refresh, in the card it would fill.
  if (m_radio.mobile_available || (!part(part::kRadios).read && part(part::kSims).failure)) {
    cards.push_back(mobile_card());
  }
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::network
