// Enterprise Wi-Fi (form, job, CA chooser), refresh, diagnostics, the captive portal's sign-in
// page, the VPN switches and the VPN tool the person is sent to.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "network_fakes.hpp"

namespace network_test {
namespace network_services_test {

using os_actions::network::EnterpriseWifiConfig;
using os_actions::tool_intent::ToolIntent;
using records::NetworkOperation;
using settings_app::OperationStatus;
namespace control = panes::network::control;

// A missing key comes back as a visible marker, so a comparison fails with readable text and
// callers need not unwrap an optional.
std::string text_at(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::get_text(doc, control_doc::ROOT, key).value_or("<missing>");
}

// Attaches the status cell, if there is one, before the first pass. Whatever the first reading
// should find has to be set in the world before this call; changes made later need a refresh to
// reach the pane.
std::unique_ptr<NetworkPane> loaded(World& world, std::optional<settings_app::StatusCell> status = std::nullopt) {
  auto pane = NetworkPane::load(world.providers());
  if (status) pane = NetworkPane::with_operation_status_cell(std::move(pane), *status);
  pass(*pane);
  return pane;
}

// ---- enterprise Wi-Fi ----------------------------------------------------------------------

TEST(EnterpriseForm, TheFormBecomesTheConfiguration) {
  using Method = EnterpriseWifiConfig::Method;
  // Only the controls named in fields are written; the others keep what the freshly loaded form
  // was seeded with.
  struct Case {
    std::map<std::string, std::string> fields;
    EnterpriseWifiConfig expected;
  };
  // The later rows fix the finer rules. Inner and outer spaces of a real value are kept (" Campus
  // " stays as typed), while a value of whitespace alone, such as "   " or a tab, counts as
  // absent. The second step is lowered in case, so "PAP" becomes "pap", and it is still filled
  // with "mschapv2" when the method is TLS. A method that is not recognised falls back to PEAP.
  const Case cases[] = {
      // The seeded form: PEAP with MSCHAPv2 sent in lower case, blank optional fields absent.
      {{}, EnterpriseWifiConfig{.method = Method::peap, .phase2 = "mschapv2"}},
      {{{"network.enterprise.method", "TTLS"},
        {"network.enterprise.phase2", "PAP"},
        {"network.enterprise.profile", " Campus "},
        {"network.enterprise.ssid", "eduroam"},
        {"network.enterprise.identity", "ada@uni.example"},
        {"network.enterprise.anonymous", " anon@uni.example"},
        {"network.enterprise.ca", "/etc/ssl/campus ca.pem"}},
       EnterpriseWifiConfig{.profile_name = " Campus ",
                            .ssid = "eduroam",
                            .identity = "ada@uni.example",
                            .anonymous_identity = " anon@uni.example",
                            .ca_certificate = "/etc/ssl/campus ca.pem",
                            .method = Method::ttls,
                            .phase2 = "pap"}},
      {{{"network.enterprise.method", "TLS"},
        {"network.enterprise.anonymous", "   "},
        {"network.enterprise.client_cert", "/home/ada/me.pem"},
        {"network.enterprise.private_key", "\t"}},
       EnterpriseWifiConfig{.method = Method::tls, .phase2 = "mschapv2", .client_certificate = "/home/ada/me.pem"}},
      {{{"network.enterprise.method", "something else"}}, EnterpriseWifiConfig{.method = Method::peap, .phase2 = "mschapv2"}},
  };
  // Each row gets its own World and pane, so no field carries over from the row before and exactly
  // one recorded connect can be required.
  for (const Case& c : cases) {
    World world;
    auto pane = loaded(world);
    for (const auto& [key, value] : c.fields) put_text(pane->document(), key, value);
    put(pane->document(), control::kEnterpriseConnect, true);
    pass(*pane);
    // Waits for the progress text to go, not for the success text, so a connect that ends in an
    // error shows its message in the next check instead of just running out of time.
    pass_until(*pane, [&] { return pane->enterprise_line() != "Connecting to enterprise Wi-Fi\u2026"; });
    EXPECT_EQ(pane->enterprise_line(), "Enterprise Wi-Fi connected.");
    EXPECT_EQ(pane->status_line(), std::nullopt) << "said at the pane's top, away from the card";
    // The connect runs as a job beside the passes, so what the fake recorded is read under its
    // mutex.
    std::lock_guard lock(world.service->mutex);
    ASSERT_EQ(world.service->enterprise_calls.size(), 1u);
    EXPECT_EQ(world.service->enterprise_calls[0], c.expected);
  }
}

TEST(EnterpriseForm, ThePasswordIsHandedOverAndItsBufferWiped) {
  World world;
  // Makes the job fail after it was given the password, so one run covers the handover, the wipe
  // and the wording of the error.
  world.service->job_error = "a CA certificate is required to check the network's server";
  auto pane = loaded(world);
  // This copy shares its storage with the pane's buffer: text set through it is what the connect
  // receives, and the pane's wipe can be seen through it.
  base::SecretBuffer password = pane->fixed_buffers().at("__enterprise_password");
  password.set("hunter2-campus");
  put(pane->document(), control::kEnterpriseConnect, true);
  pass(*pane);
  // Checked before the job's outcome is waited for, so the wipe belongs to starting the connect
  // and does not depend on how the connect ends.
  EXPECT_TRUE(all_zero(password));
  pass_until(*pane, [&] { return pane->enterprise_line() != "Connecting to enterprise Wi-Fi\u2026"; });
  EXPECT_EQ(pane->enterprise_line(),
            "Could not configure enterprise Wi-Fi: a CA certificate is required to check the network's server");
  std::lock_guard lock(world.service->mutex);
  // The service still received the whole text, which shows that the password was taken out of the
  // buffer before the buffer was cleared.
  EXPECT_EQ(world.service->enterprise_passwords, std::vector<std::string>{"hunter2-campus"});
}

TEST(CaChooser, OneAtATimeAndEachAnswerShowsAsItShould) {
  // The answer is either the list of chosen paths or a portal error; ca_after is the text expected
  // in the certificate field afterwards, and an empty status means that the card says nothing.
  struct Case {
    std::expected<std::vector<std::string>, runtime_portal_xdg::PortalError> answer;
    std::string ca_after;
    std::optional<std::string> status;
  };
  // Of two returned paths the first is used, with its spaces and accented letters unchanged. An
  // empty list leaves the typed path alone and gives no message. An error also leaves the typed
  // path alone, but its reason is shown.
  const Case cases[] = {
      {std::vector<std::string>{"/home/ada/My Certs/ca \u00e9t\u00e9.pem", "/other.pem"},
       "/home/ada/My Certs/ca \u00e9t\u00e9.pem", "CA certificate selected."},
      {std::vector<std::string>{}, "/typed/before.pem", std::nullopt},
      {std::unexpected(runtime_portal_xdg::PortalError{"the desktop file chooser is not available"}),
       "/typed/before.pem", "Could not choose certificate: the desktop file chooser is not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ca_after);
    World world;
    world.chooser->answer = c.answer;
    // Holding the answer keeps the first chooser open while the second press arrives; without it
    // the first could already be closed and the second press would rightly open another.
    world.chooser->hold = true;
    auto pane = loaded(world);
    // Typed in before the chooser opens, so the rows without a chosen path can tell "left alone"
    // from "cleared".
    put_text(pane->document(), control::kEnterpriseCa, "/typed/before.pem");
    put(pane->document(), control::kEnterpriseChoose, true);
    pass_once(*pane);
    put(pane->document(), control::kEnterpriseChoose, true);
    pass_once(*pane);
    ASSERT_TRUE(pane->chooser_open());
    world.chooser->hold = false;
    pass_until(*pane, [&] { return !pane->chooser_open(); });
    EXPECT_EQ(text_at(pane->document(), control::kEnterpriseCa), c.ca_after);
    EXPECT_EQ(pane->enterprise_ca_line(), c.status);
    EXPECT_EQ(pane->status_line(), std::nullopt) << "said at the pane's top, away from the card";
    {
      // The inner scope gives the mutex back before the next press; keeping it through the passes
      // below could block the chooser, whose record of titles it guards.
      std::lock_guard lock(world.chooser->mutex);
      EXPECT_EQ(world.chooser->titles, std::vector<std::string>{"Choose organization CA certificate"})
          << "two presses open one chooser";
    }
    // Closed again: a new press opens a new chooser.
    put(pane->document(), control::kEnterpriseChoose, true);
    pass(*pane);
    pass_until(*pane, [&] { return !pane->chooser_open(); });
    std::lock_guard lock(world.chooser->mutex);
    // Two in total: one for the first pair of presses and one for this press, so the guard against
    // a second chooser is lifted once the first has closed.
    EXPECT_EQ(world.chooser->titles.size(), 2u);
  }
}

// ---- refresh -------------------------------------------------------------------------------

TEST(Refresh, AFailingScanStillReadsTheRestAndPublishesTheFailure) {
  World world;
  auto status = local_state::new_status();
  auto pane = loaded(world, status);
  const NetworkOperation op{NetworkOperation::Refresh{}};
  // Only the scan fails. The other values are changed in the same step, so each check below can
  // tell a fresh reading from the one made at load.
  world.service->fail_scan = true;
  world.service->wired.enabled = false;
  world.service->radio.airplane_mode = true;
  world.service->connectivity = 3;
  // Added to the four profiles the world starts with, which gives the five expected after the
  // refresh.
  world.service->profiles.push_back({"Guest", "55555555-aaaa-4bbb-8ccc-000000000005", std::string(kWifiProfileType), true});
  world.service->vpns = {{"Work", "Work", "vpn", false}};
  // Created after loading, so messages from the first reading cannot satisfy the log check.
  base::log::TestSink sink;
  (void)pane->take_structure_dirty();
  request(*pane, world, status, op);
  pass(*pane);
  // The request's status speaks of network details as a whole, while the pane's own part names the
  // Wi-Fi networks. They are two separate records of the same scan error, and both are checked.
  EXPECT_EQ(local_state::get_status(status),
            OperationStatus::failed(key_of(op), "Network details could not be read: scan failed"));
  EXPECT_TRUE(sink.contains("network reading failed", "refresh"));
  // The pane reads its own parts again once the request ended: the networks in range fail alone,
  // said in the Wi-Fi card, and every other part is taken.
  EXPECT_EQ(pane->part(panes::network::part::kWifiNetworks).failure, "Wi-Fi networks could not be read: scan failed");
  EXPECT_EQ(pane->wifi_networks().size(), 3u) << "the old list stays";
  EXPECT_FALSE(pane->wired().enabled);
  EXPECT_EQ(flag(pane->document(), control::kWiredEnabled), false);
  EXPECT_TRUE(pane->radio().airplane_mode);
  // The switch shows what was read, so it does not turn airplane mode back off.
  EXPECT_EQ(flag(pane->document(), control::kAirplane), true);
  EXPECT_TRUE(world.dispatcher->radio_calls.empty());
  EXPECT_EQ(pane->connectivity(), 3);
  EXPECT_EQ(pane->profiles().size(), 5u);
  ASSERT_EQ(pane->vpns().size(), 1u);
  EXPECT_TRUE(pane->take_structure_dirty()) << "the refreshed lists show at once";

  // The same request with a scan that answers has to replace the failed status and also clear the
  // failure kept for the networks part.
  world.service->fail_scan = false;
  request(*pane, world, status, op);
  pass(*pane);
  EXPECT_EQ(local_state::get_status(status), OperationStatus::succeeded(key_of(op), "Network list refreshed."));
  EXPECT_EQ(pane->part(panes::network::part::kWifiNetworks).failure, std::nullopt);
}

TEST(Refresh, SelectionsAreCheckedAgainstTheNewProfiles) {
  World world;
  auto pane = loaded(world);
  ASSERT_EQ(pane->selected_wifi_profile(), kWifiUuid);
  // The selected Wi-Fi profile went; the wired one stays.
  world.service->profiles.erase(world.service->profiles.begin());
  put(pane->document(), control::kRefresh, true);
  pass(*pane);
  EXPECT_EQ(pane->selected_wifi_profile(), kOfficeUuid);
  EXPECT_EQ(pane->selected_wired_profile(), kWiredUuid);
  // With no profiles left both selections must become empty, not go on naming a profile that no
  // longer exists.
  world.service->profiles = {};
  put(pane->document(), control::kRefresh, true);
  pass(*pane);
  EXPECT_FALSE(pane->selected_wifi_profile());
  EXPECT_FALSE(pane->selected_wired_profile());
}

// A VPN connected elsewhere, one that shows up at a refresh and one that was listed before, stays
// connected, and one the person then switches off goes off. The same for a profile's auto-connect.
TEST(Refresh, WhatChangedElsewhereIsNotUndone) {
  World world;
  world.service->vpns = {{"Home", "Home", "wireguard", false}};
  auto pane = loaded(world);
  // Home was read as off at load and is now on, so its switch still holds the old value when the
  // refresh ends; Work has no switch yet.
  world.service->vpns = {{"Home", "Home", "wireguard", true}, {"Work", "Work", "vpn", true}};
  world.service->profiles[1].autoconnect = true;
  put(pane->document(), control::kRefresh, true);
  pass(*pane);
  // The second pass matters. If a switch still held its old value, this pass could take the
  // difference from the new reading for a press and send a disconnect for Home.
  pass(*pane);
  EXPECT_TRUE(world.dispatcher->vpn_calls.empty());
  EXPECT_TRUE(world.service->autoconnect_calls.empty());
  EXPECT_EQ(flag(pane->document(), "network.vpn.Work"), true);
  EXPECT_EQ(flag(pane->document(), "network.vpn.Home"), true);
  put(pane->document(), "network.vpn.Work", false);
  pass(*pane);
  // Exactly one call: switching Work off must go through, and Home must not be sent along with it.
  EXPECT_EQ(world.dispatcher->vpn_calls, (std::vector<std::pair<std::string, bool>>{{"Work", false}}));
}

// ---- VPN -----------------------------------------------------------------------------------

TEST(VpnSwitches, AMissingValueIsNoChangeAndAFailureSpringsBackWithALine) {
  World world;
  // Work starts connected, so if its deleted control were read as "off", a disconnect call would
  // appear in the dispatcher's list.
  world.service->vpns = {{"Home", "Home", "wireguard", false}, {"Work", "Work", "vpn", true}};
  auto pane = loaded(world);
  (void)pane->document().delete_key(control_doc::ROOT, "network.vpn.Work");
  pass(*pane);
  EXPECT_TRUE(world.dispatcher->vpn_calls.empty()) << "a missing control is not \"off\"";

  // The dispatcher records the call and then fails, so the test can see that the attempt was made
  // once and that the control and the list both show the VPN as off afterwards.
  world.dispatcher->error = "no route to the VPN server";
  base::log::TestSink sink;
  put(pane->document(), "network.vpn.Home", true);
  pass(*pane);
  EXPECT_EQ(world.dispatcher->vpn_calls, (std::vector<std::pair<std::string, bool>>{{"Home", true}}));
  EXPECT_EQ(flag(pane->document(), "network.vpn.Home"), false);
  EXPECT_FALSE(pane->vpns()[0].active);
  EXPECT_TRUE(sink.contains("VPN action failed", "set_vpn_connection"));
  EXPECT_EQ(pane->status_line(), "Could not connect VPN Home: no route to the VPN server");
}

TEST(VpnTool, ARowPassesItsIdWithTheFlagTheCardsButtonNeither) {
  World world;
  world.service->vpns = {{"Home", "Home", "wireguard", false}};
  auto pane = loaded(world);
  // Each tool opens on a worker of the pane's work place, in either order.
  const auto opened = [&] {
    // Returns a copy taken under the lock, so the checks work on a snapshot while a worker may
    // still be adding to the list.
    std::lock_guard lock(world.mutex);
    return world.tools;
  };
  // Keeps running passes while it waits, for at most five seconds. The closing call to done()
  // decides the result, so a condition met during the last pass still counts.
  const auto until = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pass(*pane);
    }
    return done();
  };
  put(pane->document(), "network.vpn.torvel.Home", true);
  put(pane->document(), control::kVpnToolOpen, true);
  pass(*pane);
  ASSERT_TRUE(until([&] { return opened().size() >= 2; }));
  const auto tools = opened();
  // The wait above accepts two or more, so this is the line that catches an extra opening.
  ASSERT_EQ(tools.size(), 2u);
  // Counting matches makes the check independent of which worker finished first. The row gives its
  // id with the flag set; the card's button gives no id and leaves the flag unset.
  for (const ToolIntent& asked : {ToolIntent{os_actions::tool_intent::Tool::Vpn, "Home", true},
                                  ToolIntent{os_actions::tool_intent::Tool::Vpn, std::nullopt, false}}) {
    EXPECT_EQ(std::ranges::count(tools, asked), 1) << asked.id.value_or("the card's button");
  }

  {
    // The error is set under the same lock and released before the pass, since the worker that
    // opens the tool needs to get at this state.
    std::lock_guard lock(world.mutex);
    world.tool_error = "VPN Torvel is not installed on this device";
  }
  base::log::TestSink sink;
  put(pane->document(), control::kVpnToolOpen, true);
  pass(*pane);
  EXPECT_TRUE(until([&] { return sink.contains("could not open VPN Torvel"); }));
  EXPECT_FALSE(pane->status_line()) << "a tool failure reaches the log only";
}

// ---- diagnostics ---------------------------------------------------------------------------

TEST(Diagnostics, ASuccessKeepsTheReportAFailureKeepsThePreviousOne) {
  World world;
  auto status = local_state::new_status();
  auto pane = loaded(world, status);
  const NetworkOperation op{NetworkOperation::RunDiagnostics{}};
  // The first run is started from the pane's own button and leaves a report; the failing run below
  // comes in as a request, so both ways of starting are covered.
  put(pane->document(), control::kDiagnostics, true);
  pass(*pane);
  ASSERT_TRUE(pane->diagnostics());
  EXPECT_EQ(pane->diagnostics()->device, "wlan0");

  world.service->diagnostics_error = "NetworkManager is not running";
  request(*pane, world, status, op);
  pass(*pane);
  // The failure is told twice, on the pane's status line and in the request's status, with the
  // same words.
  EXPECT_EQ(pane->status_line(), "Diagnostics unavailable: NetworkManager is not running");
  EXPECT_EQ(local_state::get_status(status),
            OperationStatus::failed(key_of(op), "Diagnostics unavailable: NetworkManager is not running"));
  ASSERT_TRUE(pane->diagnostics()) << "the last report stays on screen";
  EXPECT_EQ(pane->diagnostics()->device, "wlan0");
}

// A slow service holds neither the pass nor the request: the runner's mark stays until the run
// returns, and a second press meanwhile starts no second run.
TEST(Diagnostics, ARunOnItsWorkerEndsTheRequestWhenItReturns) {
  World world;
  auto status = local_state::new_status();
  auto pane = NetworkPane::with_operation_status_cell(NetworkPane::load(world.providers()), status);
  pass(*pane);
  const NetworkOperation op{NetworkOperation::RunDiagnostics{}};
  // Keeps the run from returning, so the state in the middle of a run can be looked at without
  // racing the worker.
  world.service->hold_diagnostics = true;
  request(*pane, world, status, op);
  zorv_ui::widget::SyncContext ctx{};
  // One bare sync() stands here because the run is being held: it starts the run and has to come
  // back with the task still going.
  pane->sync(ctx);
  EXPECT_TRUE(pane->tasks_running());
  EXPECT_EQ(local_state::get_status(status), OperationStatus::running(key_of(op)));
  EXPECT_EQ(pane->status_line(), "Refreshing networks\u2026");
  // This press arrives while the run is held. The count of one run at the end shows that it was
  // dropped and not queued for later.
  put(pane->document(), control::kDiagnostics, true);
  pane->sync(ctx);
  world.service->hold_diagnostics = false;
  pass(*pane);
  EXPECT_EQ(local_state::get_status(status), OperationStatus::succeeded(key_of(op), "Network diagnostics completed."));
  EXPECT_EQ(world.service->diagnostics_runs, 1);
  EXPECT_FALSE(pane->status_line()) << "the loading line goes with the run";
}

// ---- captive portal ------------------------------------------------------------------------

TEST(CaptivePortal, OnlyAWebAddressReachesTheOpener) {
  // opened says whether the address was passed to the opener, which is not the same as the page
  // having opened: the opener may still report an error.
  struct Case {
    std::string uri;
    std::string service_error;
    std::string opener_error;
    bool opened;
    std::optional<std::string> status;
  };
  const std::string not_web = "Could not open network sign-in: the sign-in address is not a web address";
  // http and https addresses pass, with path and query unchanged. Other schemes and a bare path
  // stop before the opener with one shared message. A service error is shown as it is, and in the
  // last row the opener was called and its own failure is reported.
  const Case cases[] = {
      {"http://portal.example/login", "", "", true, std::nullopt},
      {"https://portal.example/login?x=1", "", "", true, std::nullopt},
      {"file:///etc/passwd", "", "", false, not_web},
      {"javascript:alert(1)", "", "", false, not_web},
      {"data:text/html,hello", "", "", false, not_web},
      {"/login", "", "", false, not_web},
      {"", "no connectivity check address is configured", "", false,
       "Could not open network sign-in: no connectivity check address is configured"},
      {"https://portal.example/", "", "xdg-open is not installed on this device", true,
       "Could not open network sign-in: could not open browser through the desktop portal: xdg-open is not "
       "installed on this device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    World world;
    // This is the connectivity value for which the pane asks for a sign-in.
    world.service->connectivity = 2;
    world.service->portal_uri = c.uri;
    world.service->portal_error = c.service_error;
    world.opener->error = c.opener_error;
    auto pane = loaded(world);
    put(pane->document(), control::kCaptivePortal, true);
    pass(*pane);
    // Compares the whole list, so a refused address must leave it empty and an accepted one must
    // appear exactly once and unaltered.
    EXPECT_EQ(world.opener->opened, c.opened ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
    EXPECT_EQ(pane->status_line(), c.status);
  }
}

}  // namespace network_services_test
}  // namespace network_test
