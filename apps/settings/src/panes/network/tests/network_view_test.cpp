// What the Network pane shows for a given state. With NETWORK_RENDER_DIR set the pane is drawn
// there for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <tuple>

#include "network_fakes.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/qr/qr_widget.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace network_test {
namespace network_view_test {

namespace t = zorv_ui::testing;
namespace control = panes::network::control;

// Puts a pane into a test harness and drives it. The harness owns the pane; the plain pointer is
// there for reading its state and is valid only as long as the harness lives. The World passed in
// has to outlive this object, because the pane works with its providers.
struct Shown {
  NetworkPane* pane = nullptr;
  std::unique_ptr<t::Harness> harness;

  // The pointer is taken before the move, since owned is empty afterwards. The pane object itself
  // stays where it is and only changes owner.
  explicit Shown(World& world) {
    auto owned = NetworkPane::load(world.providers());
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned), zorv_ui::Size{900, 4200});
    refresh();
  }
  // The first sync starts the work, and further syncs pick up results until no task is left. After
  // five seconds it gives up without an error of its own, so a hung task shows in the caller's
  // checks. Layout comes last, to place what the final sync built.
  void refresh() {
    harness->sync();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pane->tasks_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      harness->sync();
    }
    harness->layout();
  }
  // The ASSERT leaves only this method when the control is missing; the calling test goes on, so
  // its later checks may fail as a consequence.
  void press(const std::string& control_id) {
    ASSERT_TRUE(t::press(harness->root(), control_id)) << control_id;
    // A press only queues invocations. They are taken out and run here until none is left, and one
    // without a handler is skipped.
    while (auto inv = harness->root().take_control_invocation()) {
      if (inv->handler) (*inv->handler)();
    }
    // Two rounds: what the first one changes in the pane's state can then show in the tree that
    // the second one builds.
    refresh();
    refresh();
  }
  bool shows(std::string_view text) { return t::contains_text(harness->root(), text); }
  bool has(std::string_view control_id) { return t::find_by_control_id(harness->root(), control_id) != nullptr; }
  void render(std::string_view name) {
    // Without the variable nothing is drawn and the checks are the same. The result of writing the
    // picture is ignored, so a directory that cannot be written to does not fail a test.
    const char* dir = std::getenv("NETWORK_RENDER_DIR");
    if (!dir) return;
    auto surface = harness->render(zorv_ui::theme::Theme::dark());
    (void)zorv_ui::draw::write_png(surface.get(), std::string(dir) + "/" + std::string(name) + ".png");
  }
};

TEST(NetworkPaneView, ShowsTheCardsWithTheirRowsAndControls) {
  World world;
  Shown shown(world);
  shown.render("network");
  for (auto text : {"Internet access", "Connected to the internet", "Wi-Fi", "Connected to Home", "Wired",
                    "Connected \u00b7 Wired connection 1", "enp2s0", "10.0.0.2/24", "Automatic IPv4", "Apply IP settings",
                    "Connection profiles", "Connection policy", "Share with my devices", "Forget", "Refresh"}) {
    EXPECT_TRUE(shown.shows(text)) << text;
  }
  EXPECT_TRUE(shown.has("network.wifi"));
  EXPECT_TRUE(shown.has("network.wired"));
  EXPECT_TRUE(shown.has("settings.network.connect.Attic"));
  EXPECT_TRUE(shown.has("network.ipv4.address"));
  // The Attic row is closed at first: it offers Connect but no password entry. The policy editor
  // is closed too, so its apply button is absent.
  EXPECT_FALSE(shown.has("settings.network.password.Attic"));
  EXPECT_FALSE(shown.shows("Apply policy"));
}

// A value the pane has not read is drawn as not read: while the first reading runs, and after a
// first reading that failed. Never "Not connected", "not checked" or a switch that is on or off.
TEST(NetworkPaneView, ValuesNotReadAreDrawnAsNotRead) {
  // held keeps the first reading pending; otherwise every reading of the first round fails. Both
  // must lead to the same "not read" drawing.
  struct Case {
    std::string name;
    bool held;
  };
  for (const Case& c : {Case{"while the first reading runs", true}, Case{"after a first reading that failed", false}}) {
    SCOPED_TRACE(c.name);
    World world;
    world.service->hold_reads = c.held;
    world.service->fail_reads = !c.held;
    // Built by hand instead of with Shown, whose constructor waits for running tasks and would sit
    // out its full five seconds on a held reading.
    auto owned = NetworkPane::load(world.providers());
    auto* pane = owned.get();
    t::Harness harness(std::move(owned), zorv_ui::Size{900, 4200});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    harness.sync();
    // Only the failing case waits here. In the held case loading() stays true by design, so the
    // loop is skipped and the tree is checked as it is.
    while (!c.held && pane->loading() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      harness.sync();
    }
    harness.layout();
    ASSERT_EQ(pane->loading(), c.held);
    // These are the texts an empty or default state would give. Finding one means that a default
    // was drawn as if it had been read.
    for (const std::string_view invented : {"Not connected", "Connectivity not checked", "Wi-Fi is off",
                                            "No saved Wi-Fi networks", "No VPN profiles yet"}) {
      EXPECT_FALSE(t::contains_text(harness.root(), invented)) << invented;
    }
    EXPECT_TRUE(t::contains_text(harness.root(), "Not read"));
    // The switches of Wi-Fi, airplane mode and the hotspot claim neither state, and take no flip.
    for (const std::string_view id : {"network.wifi", "settings.network.airplane", "settings.network.hotspot"}) {
      auto* toggle = t::find_by_control_id(harness.root(), id);
      ASSERT_NE(toggle, nullptr) << id;
      // The state is read from the accessibility value, which can say "unknown" where a plain on
      // or off could not.
      EXPECT_EQ(toggle->accessibility()->value, "unknown") << id;
    }
    EXPECT_FALSE(t::contains_text(harness.root(), "Off")) << "the hotspot is not said to be off";
    (void)t::press(harness.root(), "settings.network.hotspot");
    // The press is carried through as a person's would be, handlers included, and two syncs
    // follow, so a change it caused would have reached the dispatcher by the check below.
    while (auto inv = harness.root().take_control_invocation()) {
      if (inv->handler) (*inv->handler)();
    }
    harness.sync();
    harness.sync();
    EXPECT_TRUE(world.dispatcher->radio_calls.empty()) << "a flip of a switch never read started a change";

    world.service->hold_reads = false;
    // Only the held case goes on. In the other one fail_reads is still set, so there is nothing
    // new to draw. The deadline is the one taken at the start, so the time already spent counts
    // against this wait.
    if (c.held) {
      // The reading ends: what it read replaces every "Not read".
      while (pane->loading() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        harness.sync();
      }
      harness.layout();
      EXPECT_FALSE(t::contains_text(harness.root(), "Not read"));
      EXPECT_TRUE(t::contains_text(harness.root(), "Connected to Home"));
      EXPECT_TRUE(t::contains_text(harness.root(), "Connected to the internet"));
    }
  }
}

// A reading that failed is asked again by itself while the pane is shown, no sooner than the
// rule's delay: once the service answers, the lists and no failure line are drawn with no input.
TEST(NetworkPaneView, AFailedReadingIsReadAgainOnceTheServiceAnswers) {
  World world;
  world.service->fail_reads = true;
  auto owned = NetworkPane::load(world.providers());
  auto* pane = owned.get();
  t::Harness harness(std::move(owned), zorv_ui::Size{900, 4200});
  // Syncs every five milliseconds with no input, standing in for the event loop. The layout is
  // done before the last call to done(), so the final answer is about the tree as laid out.
  const auto passes_until = [&](const std::function<bool()>& done, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      harness.sync();
    }
    harness.layout();
    return done();
  };
  ASSERT_TRUE(passes_until([&] { return !pane->loading(); }, std::chrono::seconds(5)));
  // Taken when the test notices the failure, slightly later than the moment the pane counts from.
  // The wake can therefore fall a little before failed + kAfter, and the one second taken off in
  // both checks below allows for that.
  const auto failed = std::chrono::steady_clock::now();
  ASSERT_TRUE(t::contains_text(harness.root(), "could not be read"));
  // Syncing in a loop would hide a pane that forgets to ask for a wake-up, so the deadline it asks
  // for is checked by itself.
  const auto wake = pane->next_wake_deadline();
  ASSERT_TRUE(wake.has_value()) << "nothing wakes the loop to read again";
  EXPECT_GE(wake->time_point(), failed + settings_app::RereadRule::kAfter - std::chrono::seconds(1));

  world.service->fail_reads = false;
  // Waits for both conditions together, since some parts may be drawn before the failure line of
  // another has gone. The ten seconds have to stay above kAfter, or the second reading would come
  // too late.
  EXPECT_TRUE(passes_until(
      [&] {
        return t::contains_text(harness.root(), "Connected to Home") &&
               !t::contains_text(harness.root(), "could not be read");
      },
      std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - failed, settings_app::RereadRule::kAfter - std::chrono::seconds(1));
  // With nothing failed any more no wake may remain, or the pane would keep waking the loop for no
  // reason.
  EXPECT_FALSE(pane->next_wake_deadline().has_value());
}

TEST(NetworkPaneView, OpenAndSecuredNetworksShowTheirOwnLocks) {
  namespace icons = zorv_ui::icons;
  World world;
  Shown shown(world);
  const std::string locked = icons::glyph_text(icons::Icon::lock);
  const std::string open = icons::glyph_text(icons::Icon::lock_open);
  // Each row names the lock expected before the network and the one that must not stand there. The
  // text searched for is the glyph, two spaces and the name, so a lock on a neighbouring row
  // cannot satisfy it.
  for (const auto& [ssid, lock, other] : {std::tuple{"Home", locked, open}, std::tuple{"Attic", locked, open},
                                          std::tuple{"Cafe", open, locked}}) {
    EXPECT_TRUE(shown.shows(lock + "  " + ssid)) << ssid;
    EXPECT_FALSE(shown.shows(other + "  " + ssid)) << ssid;
  }
}

TEST(NetworkPaneView, ExpandedRowAndPolicyEditor) {
  World world;
  Shown shown(world);
  // The row is opened directly in the document, with no press; the press on the next line then
  // refreshes the tree and draws both the open row and the editor.
  shown.pane->set_expanded_network(shown.pane->document(), "Attic");
  shown.press("settings.network.advanced");
  EXPECT_TRUE(shown.pane->advanced_open());
  shown.render("network-expanded-policy");
  auto* entry = t::find_by_control_id(shown.harness->root(), "settings.network.password.Attic");
  // Stops here if the entry is missing, because the next line dereferences it.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->entry_kind(), std::uint8_t{9}) << "a masked password entry";
  EXPECT_TRUE(shown.has("settings.network.join.Attic"));
  EXPECT_TRUE(shown.shows("Cancel"));
  for (auto text : {"Hide connection policy", "Edit profile", "Connection policy for Home. NetworkManager remains the "
                                                              "source of truth.",
                    "Metered", "Wi-Fi address", "Automatic proxy URL", "Apply policy"}) {
    EXPECT_TRUE(shown.shows(text)) << text;
  }
}

// The address list's face says what the profile keeps; a setting that is none of the entries is
// never drawn as an entry it does not hold.
TEST(NetworkPaneView, TheAddressListsFaceNamesWhatTheProfileKeeps) {
  // mac is the setting's code, kept the text the profile holds when the code alone does not
  // describe it, and face what the closed list must show.
  struct Case {
    std::uint8_t mac;
    std::string kept;
    std::string_view face;
  };
  // kPolicyOther covers two faces: text in the form of an address is shown as a custom address,
  // while other text such as "preserve" is quoted as it is kept. A setting that could not be read
  // has its own face and is not shown as the default.
  for (const Case& c : {Case{2, "", "Stable per network"}, Case{1, "", "Random each connection"},
                        Case{os_actions::network::kMacDefault, "", "Network default"},
                        Case{os_actions::network::kPolicyOther, "AA:BB:CC:DD:EE:FF", "Custom address AA:BB:CC:DD:EE:FF"},
                        Case{os_actions::network::kPolicyOther, "preserve", "Kept as \u201cpreserve\u201d"},
                        Case{os_actions::network::kPolicyUnread, "", "Current setting not read"}}) {
    SCOPED_TRACE(c.face);
    World world;
    // Set before Shown is built, because its constructor runs the first reading and that is when
    // the profile's settings are picked up.
    world.service->settings[kWifiUuid].mac = c.mac;
    world.service->settings[kWifiUuid].mac_kept = c.kept;
    Shown shown(world);
    shown.press("settings.network.advanced");
    // The control id ends in the profile's uuid, so the list is found only if the editor is
    // showing the selected Wi-Fi profile.
    auto* list = t::find_by_control_id(shown.harness->root(), std::string(control::kMacPrefix) + kWifiUuid);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->accessibility().has_value());
    EXPECT_EQ(list->accessibility()->value, std::string(c.face));
  }
}

TEST(NetworkPaneView, WifiOffNoInterfaceAndUnreadableProfiles) {
  World world;
  world.service->wifi_on = false;
  // A default WiredState has no interface. The card then gives a hint about the cable instead of a
  // switch, which would have nothing to act on.
  world.service->wired = WiredState{};
  // The single profile is a wired one, so the Wi-Fi part of the profile card has nothing to list
  // and must say so.
  world.service->profiles = {{"Lab", kUnreadUuid, std::string(kWiredProfileType), false}};
  world.service->connectivity = 2;
  Shown shown(world);
  EXPECT_TRUE(shown.shows("Wi-Fi is off"));
  EXPECT_FALSE(shown.has("settings.network.connect.Attic"));
  EXPECT_TRUE(shown.has("settings.network.refresh"));
  EXPECT_FALSE(shown.has("network.wired")) << "no switch without an interface";
  EXPECT_TRUE(shown.shows("Plug in an Ethernet cable to use a wired connection."));
  EXPECT_TRUE(shown.shows("No saved Wi-Fi networks."));
  EXPECT_TRUE(shown.shows("Open sign-in page"));

  // A second world that keeps its wired interface, so the IPv4 part of the card is drawn. For this
  // profile it shows an explanation in place of the address fields, which leaves nothing to edit
  // by mistake.
  World unread;
  unread.service->profiles = {{"Lab", kUnreadUuid, std::string(kWiredProfileType), false}};
  Shown other(unread);
  EXPECT_TRUE(other.shows(
      "This profile's IPv4 method is unsupported or could not be read; Settings will leave it unchanged."));
  EXPECT_FALSE(other.has("network.ipv4.address"));
  EXPECT_FALSE(other.shows("Edit profile")) << "one wired profile offers no choice";
}

// Every card of the full layout in its order, with every control and text a person sees.
TEST(NetworkPaneView, TheFullLayoutHasEveryCardControlAndText) {
  World world;
  // The state is picked so that the optional cards and rows appear together: a sign-in is due, a
  // modem is present, the hotspot is on, a VPN is listed and the SIM is locked.
  world.service->connectivity = 2;
  world.service->radio.mobile_available = true;
  world.service->radio.hotspot_enabled = true;
  // The second client has no signal value and must be drawn as "signal unknown", not as a number.
  world.service->clients = {{"Pixel 8", -48}, {"e2:4f:9a:10:33:7c", std::nullopt}};
  // The name contains a space, and the control id looked for below carries it unchanged.
  world.service->vpns = {{"Home WireGuard", "Home WireGuard", "wireguard", true}};
  world.sims = {{"/sim/0", "Telekom \u00b7 \u20260427", "locked"}};
  Shown shown(world);
  // The editor starts closed and the report exists only after a run, so both buttons are pressed
  // before anything is checked.
  shown.press("settings.network.enterprise.editor");
  shown.press("settings.network.diagnostics");
  shown.render("network-full");

  const std::vector<std::string_view> cards = {"Internet access", "Wi-Fi", "Enterprise Wi-Fi", "Wired",
                                               "Connection profiles", "Connection diagnostics", "VPN",
                                               "Airplane mode", "Wi-Fi hotspot", "Mobile broadband"};
  const std::vector<std::string> texts = t::texts(shown.harness->root());
  // Each search starts just after the previous title: with "Wi-Fi" found at index k, "Enterprise
  // Wi-Fi" is looked for from k + 1. A title that exists but stands too early is thus not found.
  // Whole strings are compared, so "Wi-Fi" does not match inside "Enterprise Wi-Fi".
  std::size_t at = 0;
  for (auto card : cards) {
    auto it = std::find(texts.begin() + static_cast<std::ptrdiff_t>(at), texts.end(), std::string(card));
    // Has to stop the test, since the next line would otherwise compute a start position past the
    // end of the list.
    ASSERT_NE(it, texts.end()) << card << " missing or out of order";
    at = static_cast<std::size_t>(it - texts.begin()) + 1;
  }
  for (auto id : {"settings.network.captive-portal", "network.wifi", "settings.network.refresh",
                  "network.enterprise.method", "network.enterprise.phase2", "network.enterprise.profile",
                  "network.enterprise.client_cert", "network.enterprise.private_key", "network.enterprise.ssid",
                  "network.enterprise.identity", "network.enterprise.anonymous", "network.enterprise.ca",
                  "settings.network.enterprise.ca.choose", "network.enterprise.password",
                  "settings.network.enterprise.connect", "settings.network.enterprise.editor", "network.wired",
                  "settings.network.advanced", "settings.network.diagnostics", "settings.network.vpn.torvel.Home WireGuard",
                  "settings.network.vpn.torvel.open", "settings.network.airplane", "settings.network.hotspot",
                  "network.hotspot.ssid", "network.hotspot.password", "network.hotspot.band",
                  "settings.network.hotspot.apply", "settings.network.hotspot.qr", "settings.network.mobile",
                  "network.mobile.profile", "network.mobile.apn", "settings.network.mobile.create", "network.mobile.sim",
                  "network.mobile.pin", "settings.network.mobile.unlock"}) {
    EXPECT_TRUE(shown.has(id)) << id;
  }
  for (auto text :
       {"Sign-in required", "Open sign-in page",
        "Use an enterprise network for PEAP, TTLS, or EAP-TLS sign-in. Server certificate validation is mandatory.",
        "Choose CA certificate\u2026", "Save and connect", "Close enterprise setup", "Run diagnostics", "NetworkManager",
        "Internet", "Device", "wlan0", "Address", "Gateway", "DNS", "No problems found.", "Home WireGuard",
        "Open VPN Torvel",
        "Connect here day to day. Use VPN Torvel only for imports, DNS, routing, and kill-switch rules.",
        "Disables Wi-Fi and mobile broadband together.", "Active", "Apply and start", "Share QR", "Band",
        "Connected devices", "Pixel 8", "-48 dBm", "signal unknown",
        "Client names are not guessed from traffic. Turn the hotspot off to disconnect every client immediately.",
        "Create the carrier profile through NetworkManager. The APN is supplied by your carrier.", "Create profile",
        "If the SIM is locked, enter its PIN. It is sent directly to ModemManager over the system bus and is never "
        "saved.",
        "SIM", "Unlock SIM"}) {
    EXPECT_TRUE(shown.shows(text)) << text;
  }
  // The three secrets a person types on this layout. Their kind is checked as well as their
  // presence, because an unmasked entry would have the same control id.
  for (auto id : {"network.enterprise.password", "network.hotspot.password", "network.mobile.pin"}) {
    auto* entry = t::find_by_control_id(shown.harness->root(), id);
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(entry->entry_kind(), std::uint8_t{9}) << id << " is a masked entry";
  }
}

TEST(NetworkPaneView, CardsComeAndGoWithTheState) {
  World world;
  world.service->connectivity = 3;
  // The counterpart of the full layout: with no modem the mobile card must be gone entirely,
  // heading included, not drawn as switched off.
  world.service->radio.mobile_available = false;
  Shown shown(world);
  EXPECT_FALSE(shown.has("settings.network.captive-portal"));
  EXPECT_TRUE(shown.shows("Connectivity comes from NetworkManager's captive-portal check, not merely from having an IP "
                          "address."));
  EXPECT_FALSE(shown.shows("Mobile broadband")) << "no modem, no card";
  EXPECT_FALSE(shown.has("network.enterprise.ssid")) << "the enterprise editor starts closed";
  EXPECT_TRUE(shown.shows("Set up enterprise"));
  EXPECT_TRUE(shown.shows("Checks NetworkManager state, address, gateway and DNS without sending traffic to a Zorv "
                          "service."));
  EXPECT_TRUE(shown.shows("No VPN profiles yet. VPN Torvel can import WireGuard and OpenVPN configurations."));
  // Here the hotspot was read and is off, so saying "Off" is right; the same word is forbidden
  // while the state has not been read.
  EXPECT_TRUE(shown.shows("Off"));
  EXPECT_FALSE(shown.shows("Connected devices")) << "no client rows while the hotspot is off";
}

// The hotspot's client list needs a program of its own (iw): when it cannot be read, the hotspot
// card says so instead of drawing a count nobody read, every other list is taken and the refresh
// succeeds; once the list reads, the count and the clients are drawn.
TEST(NetworkPaneView, AClientListThatCannotBeReadIsSaidInTheHotspotCardAndFailsNoOtherList) {
  World world;
  world.service->radio.hotspot_enabled = true;
  // A client is present in the service although its list fails, so drawing it would mean the
  // failure had been passed over.
  world.service->clients = {{"Pixel 8", -48}};
  world.service->fail_clients = true;
  Shown shown(world);
  EXPECT_TRUE(shown.shows("Connected devices could not be read: no station list"));
  EXPECT_FALSE(shown.shows("Pixel 8"));
  EXPECT_TRUE(shown.pane->part(panes::network::part::kWifiNetworks).read) << "the other lists were read";
  EXPECT_FALSE(shown.shows("Wi-Fi networks could not be read"));
  EXPECT_TRUE(shown.shows("Cafe")) << "the networks in range are drawn";

  // The service recovers and a refresh is asked for by hand. The failure line has to go in the
  // same refresh that brings the clients back.
  world.service->fail_clients = false;
  shown.press("settings.network.refresh");
  EXPECT_FALSE(shown.shows("could not be read"));
  EXPECT_TRUE(shown.shows("Connected devices"));
  EXPECT_TRUE(shown.shows("Pixel 8"));
  EXPECT_FALSE(shown.pane->hotspot_clients_unread());

  // An iw that hangs until its time limit holds up none of the lists read with nmcli.
  world.service->fail_clients = true;
  // The fake gives the error text of a timeout without taking the time, so what is checked is that
  // the message is passed on and that the other parts are still taken.
  world.service->clients_error = "/usr/sbin/iw timed out after 10 seconds";
  world.service->connectivity = 3;
  shown.press("settings.network.refresh");
  EXPECT_TRUE(shown.shows("Connected devices could not be read: /usr/sbin/iw timed out after 10 seconds"));
  // Both the missing failure and the value are checked, because a value left from an earlier
  // reading could stand beside a failed one.
  EXPECT_EQ(shown.pane->part(panes::network::part::kConnectivity).failure, std::nullopt);
  EXPECT_EQ(shown.pane->connectivity(), 3) << "the connectivity was read";
}

// The code shown is the join code of the form, nothing else.
TEST(NetworkPaneView, TheQrCodeShowsExactlyTheJoinCode) {
  World world;
  Shown shown(world);
  // The temporary shares its storage with the pane's password buffer, so the text stays there
  // after the temporary is gone. The password holds the characters that need escaping in a join
  // code: semicolon, colon, comma, backslash and quote.
  base::SecretBuffer(shown.pane->hotspot_password()).set("p;ss:w,rd\\\"x");
  put(shown.pane->document(), control::kHotspotSsid, collab_doc::ScalarValue(std::string("Den")));
  shown.press("settings.network.hotspot.qr");
  ASSERT_TRUE(shown.pane->hotspot_qr_shown()) << shown.pane->status_line().value_or("");
  EXPECT_TRUE(shown.shows("Hide QR"));
  EXPECT_TRUE(shown.shows("Scan to join. The QR code contains the hotspot password."));
  shown.render("network-hotspot-qr");
  const auto* qr = t::find_first<zorv_ui::widget::QrWidget>(shown.harness->root());
  ASSERT_NE(qr, nullptr);
  ASSERT_TRUE(qr->encoded()) << qr->error_text();
  auto expected = zorv_ui::qr::encode("WIFI:T:WPA;S:Den;P:p\\;ss\\:w\\,rd\\\\\\\"x;;");
  ASSERT_TRUE(expected);
  // The sizes must agree first, because the loops take their bounds from the expected code and
  // read both matrices at the same positions.
  ASSERT_EQ(qr->matrix().size(), expected->size());
  for (int y = 0; y < expected->size(); ++y) {
    // Comparing module by module shows that the drawn code holds this text and no other. ASSERT
    // stops at the first difference, where EXPECT could report hundreds.
    for (int x = 0; x < expected->size(); ++x) ASSERT_EQ(qr->matrix().dark(x, y), expected->dark(x, y));
  }
}

}  // namespace network_view_test
}  // namespace network_test
