// Saved profiles and their connection policy on a real NetworkManager: the Network pane inside the
// real root widget, in a test process that runs in a private mount and network namespace with
// NetworkManager on a private system bus. A person's clicks change the profiles, and nmcli reads
// the change back.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "os_actions/network.hpp"
#include "os_actions/network_nmcli.hpp"
#include "os_actions/testing/network_manager.hpp"
#include "panes/network/network_pane.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace network_manager_window_test {

namespace fs = std::filesystem;
using os_actions::testing::PrivateNetworkManager;
using namespace std::chrono_literals;

constexpr std::string_view kExplicitAddress = "02:00:00:00:00:01";
constexpr std::string_view kProxyUrl = "http://wpad.example/wpad.dat";

class Window : public settings_app::testing::RootWindow {
 public:
  Window() : RootWindow(Options{.size = {1280, 4600}}) {
    set_patience(20s);
    (void)until([&] { return !shows(panes::network::kRefreshingText); });
  }
  panes::network::NetworkPane& pane() { return *zorv_ui::testing::find_first<panes::network::NetworkPane>(root()); }
};

class NetworkOnNetworkManager : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "network-nm-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Runs `body` inside the namespace with NetworkManager up, the saved profiles below made with
  // nmcli, and the process's network backend on it.
  template <class Body>
  void on_network_manager(Body body) {
    ZORV_REQUIRE_ROOT("to start NetworkManager in a private namespace");
    const auto run = harness::run_in_private_namespace(PrivateNetworkManager::namespace_options(), [&] {
      auto nm = PrivateNetworkManager::start_or_throw(m_dir / "nm");
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", nm->env().front().second.c_str(), 1);
      ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
      ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
      for (const std::vector<std::string>& add : {
               std::vector<std::string>{"connection", "add", "type", "wifi", "con-name", "Home", "ssid", "Home"},
               std::vector<std::string>{"connection", "add", "type", "wifi", "con-name", "Old", "ssid", "Old"},
               std::vector<std::string>{"connection", "add", "type", "wifi", "con-name", "Lab", "ssid", "Lab",
                                        "802-11-wireless.cloned-mac-address", std::string(kExplicitAddress)},
               std::vector<std::string>{"connection", "add", "type", "wifi", "con-name", "Office", "ssid",
                                        "Cafe Corner"},
               std::vector<std::string>{"connection", "add", "type", "ethernet", "con-name", "Wired", "ifname", "veth0"},
           }) {
        auto added = nm->nmcli(add);
        ASSERT_TRUE(added) << added.error();
      }
      os_actions::network::install(std::make_shared<os_actions::network::NmcliNetwork>());
      body(*nm);
      EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(30)));
      os_actions::network::install(nullptr);
    });
    ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
  }

  fs::path m_dir;
};

std::string uuid_of(const PrivateNetworkManager& nm, const std::string& name) {
  return nm.nmcli_line({"-g", "connection.uuid", "connection", "show", "id", name});
}

TEST_F(NetworkOnNetworkManager, AutoConnectForgetAndPolicyReadBack) {
  on_network_manager([&](const PrivateNetworkManager& nm) {
    const std::string home = uuid_of(nm, "Home");
    const std::string old = uuid_of(nm, "Old");
    const std::string lab = uuid_of(nm, "Lab");
    Window window;
    window.pass();

    ASSERT_TRUE(window.click("network.profile.autoconnect." + home));
    EXPECT_TRUE(window.until([&] {
      return nm.nmcli_line({"-g", "connection.autoconnect", "connection", "show", "id", "Home"}) == "no";
    }));

    ASSERT_TRUE(window.click("settings.network.profile.forget." + old));
    EXPECT_TRUE(window.until([&] { return window.shows("Forgot Old."); }));
    EXPECT_EQ(nm.nmcli_line({"-g", "connection.uuid", "connection", "show", "uuid", old}).rfind("error: ", 0), 0u)
        << "the profile is gone";

    // Metered, a proxy URL and, over NetworkManager's default, a random address on "Home".
    ASSERT_TRUE(window.click("settings.network.advanced"));
    auto policy_of = [&](const std::string& uuid) {
      const auto p = std::ranges::find_if(window.pane().profiles(), [&](const auto& q) { return q.uuid == uuid; });
      ASSERT_NE(p, window.pane().profiles().end());
      const std::string label = panes::network::profile_label(*p);
      // Only the one profile's editor shows; with several Wi-Fi profiles a selector picks it.
      if (!zorv_ui::testing::find_by_control_id(window.root(), std::string(panes::network::control::kMacPrefix) + uuid)) {
        ASSERT_TRUE(window.choose(panes::network::control::kAdvancedProfile, label));
      }
    };
    policy_of(home);
    ASSERT_TRUE(window.choose(std::string(panes::network::control::kMeteredPrefix) + home, "Metered"));
    ASSERT_TRUE(window.choose(std::string(panes::network::control::kMacPrefix) + home, "Random each connection"));
    ASSERT_TRUE(window.type(std::string(panes::network::control::kProxyPrefix) + home, kProxyUrl));
    ASSERT_TRUE(window.click("settings.network.profile.policy." + home));
    EXPECT_TRUE(window.until([&] { return window.shows("Applied advanced policy to Home."); }));
    EXPECT_EQ(nm.nmcli_line({"-g", "connection.metered,802-11-wireless.cloned-mac-address,proxy.method,proxy.pac-url",
                             "connection", "show", "id", "Home"}),
              "yes\nrandom\nauto\nhttp\\://wpad.example/wpad.dat")
        << "nmcli -g escapes the colons";

    // An explicit address is none of the choices: it stays, and the status says so.
    policy_of(lab);
    ASSERT_TRUE(window.choose(std::string(panes::network::control::kMacPrefix) + lab, "Random each connection"));
    ASSERT_TRUE(window.click("settings.network.profile.policy." + lab));
    EXPECT_TRUE(window.until([&] {
      return window.shows(
          "Applied advanced policy to Lab; Wi-Fi address left unchanged: its current setting is not one of these "
          "choices.");
    }));
    EXPECT_EQ(nm.nmcli_line({"-g", "802-11-wireless.cloned-mac-address", "connection", "show", "id", "Lab"}),
              "02\\:00\\:00\\:00\\:00\\:01");
  });
}

// The wired IPv4 editor shows only while a wired link is connected, and this namespace has none
// NetworkManager manages; the backend under it is asked as the editor asks it. The same holds for
// a join: no Wi-Fi device lists a network to click.
TEST_F(NetworkOnNetworkManager, WiredAddressesReadBackAndAFailedJoinKeepsTheSavedProfile) {
  on_network_manager([&](const PrivateNetworkManager& nm) {
    os_actions::network::NmcliNetwork backend;
    const os_actions::network::Ipv4Configuration manual{
        .addresses = {"192.0.2.10/24"}, .gateway = "192.0.2.1", .dns = {"192.0.2.53", "192.0.2.54"}, .automatic = false};
    ASSERT_EQ(backend.configure_ipv4(uuid_of(nm, "Wired"), manual), os_actions::network::Done{});
    EXPECT_EQ(nm.nmcli_line({"-g", "ipv4.addresses,ipv4.gateway,ipv4.dns", "connection", "show", "id", "Wired"}),
              "192.0.2.10/24\n192.0.2.1\n192.0.2.53,192.0.2.54");
    const auto settings = backend.connection_profile_settings(uuid_of(nm, "Home"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->mac, os_actions::network::kMacDefault) << "a profile never edited reads as the default";

    const std::string before = nm.nmcli_line({"-g", "NAME,UUID", "connection", "show"});
    const base::SecretBuffer password(std::string("corner-cafe-2026"));
    const auto joined = backend.connect_wifi("Cafe Corner", password);
    EXPECT_FALSE(joined) << "no Wi-Fi device here";
    EXPECT_EQ(nm.nmcli_line({"-g", "NAME,UUID", "connection", "show"}), before)
        << "\"Office\" is still there and no profile was added";
  });
}

}  // namespace network_manager_window_test
