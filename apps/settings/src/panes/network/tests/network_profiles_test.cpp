// Saved profiles in the Network pane: the address lists, the IPv4 apply, the policy patch, the
// selectors, and auto-connect and forget with their failures.
#include <gtest/gtest.h>

#include "network_fakes.hpp"

namespace network_test {
namespace network_profiles_test {

namespace control = panes::network::control;
using panes::network::ipv4_control_id;
using panes::network::parse_address_list;
using panes::network::profile_label;

// One pass runs before the pane is handed over, so what a test puts in the document is picked up
// by the next pass as a change to a form that is already filled in.
std::unique_ptr<NetworkPane> loaded(World& world) {
  auto pane = NetworkPane::load(world.providers());
  pass(*pane);
  return pane;
}

// Text fields and selectors are written through here as a ScalarValue, while buttons and switches
// are put directly as a bool.
void put_text(NetworkPane& pane, const std::string& key, std::string text) {
  put(pane.document(), key, collab_doc::ScalarValue(std::move(text)));
}

// The two kinds of nothing differ: an empty list means no address was typed, and nullopt means the
// text was refused. Ipv4Apply below relies on that difference, since an empty DNS field is sent
// and an overlong one is not.
TEST(ParseAddressList, SplitsTrimsDropsEmptyPiecesAndRefusesMoreThanSeventeen) {
  using List = std::vector<std::string>;
  auto numbered = [](int n) {
    std::string text;
    List list;
    for (int i = 1; i <= n; ++i) {
      text += (i > 1 ? "," : "") + std::string("10.0.0.") + std::to_string(i);
      list.push_back("10.0.0." + std::to_string(i));
    }
    return std::pair{text, list};
  };
  EXPECT_EQ(parse_address_list(std::nullopt), List{});
  EXPECT_EQ(parse_address_list(std::string("")), List{});
  EXPECT_EQ(parse_address_list(std::string(" 1.1.1.1 , ,9.9.9.9,")), (List{"1.1.1.1", "9.9.9.9"}));
  EXPECT_EQ(parse_address_list(numbered(17).first), numbered(17).second);
  EXPECT_EQ(parse_address_list(numbered(20).first), std::nullopt);
}

// The selectors are matched by this label, so the ProfileSelectors test below writes the same
// form. A UUID shorter than eight characters is used whole.
TEST(ProfileLabel, NameAndTheFirstEightCharactersOfTheUuid) {
  EXPECT_EQ(profile_label({"Home", kWifiUuid, "", true}), "Home \u00b7 11111111");
  EXPECT_EQ(profile_label({"Short", "abc", "", true}), "Short \u00b7 abc");
  // The field name stands before the UUID, so each profile has its own address, gateway, DNS and
  // apply controls.
  EXPECT_EQ(ipv4_control_id(kWiredUuid, "dns"), "network.ipv4.dns." + kWiredUuid);
}

TEST(Ipv4Apply, SendsTheFormAsTypedAndRefusesWhatCannotBeApplied) {
  // An empty address, gateway or dns leaves the seeded text in place, which is not the same as
  // typing "". An empty sent means that the service must not be called at all.
  struct Case {
    std::string uuid;
    std::optional<std::string> address, gateway, dns;
    std::optional<Ipv4Configuration> sent;
    std::string status;
  };
  std::string many;
  for (int i = 0; i < 18; ++i) many += "10.1.0." + std::to_string(i) + ",";
  const std::string applied = "Applied IP settings to Wired connection 1.";
  const Case cases[] = {
      // The seeded form, unchanged.
      {kWiredUuid, std::nullopt, std::nullopt, std::nullopt,
       Ipv4Configuration{{"10.0.0.2/24"}, "10.0.0.1", {"10.0.0.1", "9.9.9.9"}, false}, applied},
      {kWiredUuid, "10.0.0.9/24", "   ", "", Ipv4Configuration{{"10.0.0.9/24"}, std::nullopt, {}, false}, applied},
      {kWiredUuid, "10.0.0.9/24", " 10.0.0.254", "1.1.1.1",
       Ipv4Configuration{{"10.0.0.9/24"}, " 10.0.0.254", {"1.1.1.1"}, false}, applied},
      {kWiredUuid, std::nullopt, std::nullopt, many, std::nullopt, std::string(panes::network::kTooManyAddresses)},
      {kWiredUuid, many, std::nullopt, std::nullopt, std::nullopt, std::string(panes::network::kTooManyAddresses)},
      {kUnreadUuid, "10.0.0.9/24", std::nullopt, std::nullopt, std::nullopt,
       "IP settings were not applied because the profile could not be read safely."},
  };
  // Each case gets its own world, so the call counts below start from zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    World world;
    auto pane = loaded(world);
    if (c.address) put_text(*pane, ipv4_control_id(c.uuid, "address"), *c.address);
    if (c.gateway) put_text(*pane, ipv4_control_id(c.uuid, "gateway"), *c.gateway);
    if (c.dns) put_text(*pane, ipv4_control_id(c.uuid, "dns"), *c.dns);
    // The fields are written before the button is pressed, and a single pass then takes them
    // together.
    put(pane->document(), ipv4_control_id(c.uuid, "apply"), true);
    pass(*pane);
    if (c.sent) {
      // An assertion and not an expectation, because the next line indexes the first call.
      ASSERT_EQ(world.service->ipv4_calls.size(), 1u);
      EXPECT_EQ(world.service->ipv4_calls[0], (std::pair{c.uuid, *c.sent}));
    } else {
      EXPECT_TRUE(world.service->ipv4_calls.empty());
    }
    EXPECT_EQ(pane->status_line(), c.status);
    // The button goes back to false after a refusal as well as after a success, so it can be
    // pressed again.
    EXPECT_EQ(flag(pane->document(), ipv4_control_id(c.uuid, "apply")), false);
  }

  // Here the form is valid and the service itself refuses. Its reason is appended to the line,
  // unlike the refusals above, which never reach the service.
  World failing;
  failing.service->change_error = "invalid gateway";
  auto pane = loaded(failing);
  put(pane->document(), ipv4_control_id(kWiredUuid, "apply"), true);
  pass(*pane);
  EXPECT_EQ(pane->status_line(), "IP settings were not applied: invalid gateway");
}

// In the patch an empty member means "leave this setting alone". A press is sent even when nothing
// differs, and a setting that was chosen but had to be kept is named in the status line.
TEST(PolicyApply, SendsOnlyWhatChangedAndKeepsWhatCouldNotBeRead) {
  using os_actions::network::kMacDefault;
  using os_actions::network::kPolicyOther;
  using os_actions::network::kPolicyUnread;
  using os_actions::network::ProxyChange;
  struct Case {
    std::string name;
    std::string uuid;
    // Both current values are written to Home in every case, whichever profile is pressed. In the
    // rows for other profiles they have no bearing on the expected patch.
    std::uint8_t current_metered;  // of "Home"
    std::uint8_t current_mac;      // of "Home"
    std::optional<std::string> metered, mac, proxy;
    // The members are proxy, metered and Wi-Fi address, in that order. An empty patch still
    // expects one call, while nullopt expects none.
    std::optional<ConnectionPolicyPatch> sent;
    std::string status;
  };
  // This has no full stop, because the cases go on with either "." or a "; ... left unchanged"
  // clause for each setting that was kept.
  const std::string home = "Applied advanced policy to Home";
  const std::string not_a_choice = "left unchanged: its current setting is not one of these choices";
  const std::string unread = "Policy was not applied because NetworkManager's current values could not be read.";
  // With current values 0 and 2, "Automatic" and "Stable per network" change nothing and the patch
  // is empty, while "Metered" and "Random each connection" both send 1. A label outside the
  // choices, such as "Sometimes", is treated as no change and is not mentioned.
  const Case cases[] = {
      {"unchanged form still sent", kWifiUuid, 0, 2, std::nullopt, std::nullopt, std::nullopt, ConnectionPolicyPatch{},
       home + "."},
      {"equal values", kWifiUuid, 0, 2, "Automatic", "Stable per network", "", ConnectionPolicyPatch{}, home + "."},
      {"changed values", kWifiUuid, 0, 2, "Metered", "Random each connection", "http://wpad/wpad.dat",
       ConnectionPolicyPatch{ProxyChange{"http://wpad/wpad.dat", 0}, 1, 1}, home + "."},
      {"unread current metered is kept and named", kWifiUuid, kPolicyUnread, 2, "Metered", std::nullopt, std::nullopt,
       ConnectionPolicyPatch{}, home + "; Metered left unchanged: its current setting could not be read."},
      {"a choice over the default address is sent", kWifiUuid, 0, kMacDefault, std::nullopt, "Random each connection",
       std::nullopt, ConnectionPolicyPatch{std::nullopt, std::nullopt, 1}, home + "."},
      {"an address outside the choices is kept and named", kWifiUuid, 0, kPolicyOther, "Metered",
       "Random each connection", std::nullopt, ConnectionPolicyPatch{std::nullopt, 1, std::nullopt},
       home + "; Wi-Fi address " + not_a_choice + "."},
      {"a metered value outside the choices is kept and named", kWifiUuid, kPolicyOther, kPolicyOther, "Unmetered",
       "Permanent hardware address", std::nullopt, ConnectionPolicyPatch{},
       home + "; Metered " + not_a_choice + "; Wi-Fi address " + not_a_choice + "."},
      {"a value outside the choices left alone says nothing", kWifiUuid, kPolicyOther, kPolicyOther, std::nullopt,
       std::nullopt, std::nullopt, ConnectionPolicyPatch{}, home + "."},
      {"unknown label keeps the value", kWifiUuid, 0, 2, "Sometimes", std::nullopt, std::nullopt,
       ConnectionPolicyPatch{}, home + "."},
      {"cleared URL clears it", kOfficeUuid, 1, 2, std::nullopt, std::nullopt, "   ",
       ConnectionPolicyPatch{ProxyChange{std::nullopt, 1}, std::nullopt, std::nullopt},
       "Applied advanced policy to Office."},
      {"proxy not applicable", kWiredUuid, 2, 2, std::nullopt, std::nullopt, "http://x/p.pac", ConnectionPolicyPatch{},
       "Applied advanced policy to Wired connection 1."},
      {"settings unread", kUnreadUuid, 0, 2, "Metered", std::nullopt, std::nullopt, std::nullopt, unread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // The settings are changed before the pane is loaded, so its first reading already holds them.
    world.service->settings[kWifiUuid].metered = c.current_metered;
    world.service->settings[kWifiUuid].mac = c.current_mac;
    auto pane = loaded(world);
    if (c.metered) put_text(*pane, std::string(control::kMeteredPrefix) + c.uuid, *c.metered);
    if (c.mac) put_text(*pane, std::string(control::kMacPrefix) + c.uuid, *c.mac);
    if (c.proxy) put_text(*pane, std::string(control::kProxyPrefix) + c.uuid, *c.proxy);
    put(pane->document(), std::string(control::kPolicyPrefix) + c.uuid, true);
    pass(*pane);
    if (c.sent) {
      ASSERT_EQ(world.service->policy_calls.size(), 1u);
      // Only the patch is compared here. The profile it was meant for shows in the status line,
      // which carries its name.
      EXPECT_EQ(world.service->policy_calls[0].second, *c.sent);
    } else {
      EXPECT_TRUE(world.service->policy_calls.empty());
    }
    EXPECT_EQ(pane->status_line(), c.status);
  }
}

TEST(ProfileSelectors, ALabelSelectsItsProfile) {
  World world;
  auto pane = loaded(world);
  // Home is selected before any label has been written.
  EXPECT_EQ(pane->selected_wifi_profile(), kWifiUuid);
  // The two selectors are independent: the advanced one moves the Wi-Fi profile and the IPv4 one
  // moves the wired profile.
  put_text(*pane, std::string(control::kAdvancedProfile), "Office \u00b7 22222222");
  put_text(*pane, std::string(control::kIpv4Profile), "Lab \u00b7 44444444");
  pass(*pane);
  EXPECT_EQ(pane->selected_wifi_profile(), kOfficeUuid);
  EXPECT_EQ(pane->selected_wired_profile(), kUnreadUuid);
  put_text(*pane, std::string(control::kAdvancedProfile), "Nobody \u00b7 00000000");
  pass(*pane);
  // The earlier choice stays; the selection does not fall back to Home.
  EXPECT_EQ(pane->selected_wifi_profile(), kOfficeUuid) << "an unknown label selects nothing";
}

TEST(ProfileSwitches, AutoconnectAndForgetWithTheirFailures) {
  {
    World world;
    auto pane = loaded(world);
    // Both controls are pressed before one pass, so the pass has to carry out the two changes for
    // two different profiles.
    put(pane->document(), std::string(control::kAutoconnectPrefix) + kOfficeUuid, true);
    put(pane->document(), std::string(control::kForgetPrefix) + kWifiUuid, true);
    pass(*pane);
    EXPECT_EQ(world.service->autoconnect_calls, (std::vector<std::pair<std::string, bool>>{{kOfficeUuid, true}}));
    EXPECT_EQ(world.service->forgotten, std::vector<std::string>{kWifiUuid});
    // The line holds the forget message alone, although the auto-connect change went through in
    // the same pass.
    EXPECT_EQ(pane->status_line(), "Forgot Home.");
    ASSERT_EQ(pane->profiles().size(), 3u);
    // Home was listed first, so Office moves to the front once Home is gone.
    EXPECT_EQ(pane->profiles()[0].uuid, kOfficeUuid);
    EXPECT_TRUE(pane->profiles()[0].autoconnect);
  }
  {
    World world;
    // The error affects changes only: the profiles are still listed, as the count at the end of
    // this block shows.
    world.service->change_error = "permission denied";
    auto pane = loaded(world);
    put(pane->document(), std::string(control::kAutoconnectPrefix) + kOfficeUuid, true);
    pass(*pane);
    EXPECT_EQ(pane->status_line(), "Could not update Office: permission denied");
    // The switch is written back to what the profile still has, so the form does not show a change
    // that was refused.
    EXPECT_EQ(flag(pane->document(), std::string(control::kAutoconnectPrefix) + kOfficeUuid), false);
    put(pane->document(), std::string(control::kForgetPrefix) + kOfficeUuid, true);
    pass(*pane);
    EXPECT_EQ(pane->status_line(), "Could not forget Office: permission denied");
    EXPECT_EQ(pane->profiles().size(), 4u);
  }
}

// The control works as a button: each press writes true, and each press flips the section, so the
// second true closes it.
TEST(AdvancedSection, OpeningMakesTheProxyFieldsEditable) {
  World world;
  auto pane = loaded(world);
  put(pane->document(), control::kAdvanced, true);
  pass(*pane);
  EXPECT_TRUE(pane->advanced_open());
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, std::string(control::kProxyPrefix) + kOfficeUuid),
            "http://proxy/p.pac");
  put(pane->document(), control::kAdvanced, true);
  pass(*pane);
  EXPECT_FALSE(pane->advanced_open());
}

}  // namespace network_profiles_test
}  // namespace network_test
