/*
 * Runs the simulated network, Bluetooth, battery and printing services against a seeded device
 * file in a temporary folder. A test changes the device through a service, or rewrites a section
 * by hand, and often reads it back through a second service opened on the same path, which shows
 * that the change reached the file. Several Bluetooth calls take a snapshot that the caller read
 * before, so a stale one is tried too. Timing comes from the milliseconds given to SimulatedBluez
 * and from answer_delay_ms in its section.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include <thread>

#include "os_actions/battery.hpp"
#include "os_actions/bluez.hpp"
#include "os_actions/network.hpp"
#include "os_actions/printing.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace services_test {

namespace fs = std::filesystem;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::TempDir;

// Gives each test a folder and device file of its own, so no change leaks into another test. The
// device is built from dir.path() and therefore has to be declared after dir.
struct Fixture {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");

  // Replaces one section of the state file, as a hand edit or an older program would.
  void set_section(const char* name, Json value) {
    auto state = device.read();
    ASSERT_TRUE(state);
    (*state)[name] = std::move(value);
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // a service reads the file.
    std::ofstream(device.path()) << state->dump();
  }
};

// BlueZ builds a device's object path from its adapter and its address, with underscores in place
// of colons. These two have to match the seeded devices.
constexpr const char* kHeadphones = "/org/bluez/hci0/dev_38_18_4C_12_AB_CD";
constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9E_01_22";

TEST(SimulatedNetwork, ReportsTheWiredInterfaceAndVisibleWifi) {
  Fixture f;
  os_actions::network::SimulatedNetwork net(f.device);
  auto wired = net.get_wired();
  ASSERT_TRUE(wired) << wired.error();
  EXPECT_TRUE(wired->has_device());
  EXPECT_EQ(wired->interface, "enp2s0");
  EXPECT_TRUE(wired->enabled);
  auto wifi = net.list_wifi_networks();
  ASSERT_TRUE(wifi);
  ASSERT_EQ(wifi->size(), 4u);
  EXPECT_TRUE((*wifi)[0].connected);
  // One network at each signal level.
  std::vector<int> levels;
  // Sorted before the comparison, since the order of the list is not what is checked here.
  for (const auto& n : *wifi) levels.push_back(n.signal);
  std::sort(levels.begin(), levels.end());
  EXPECT_EQ(levels, (std::vector<int>{0, 1, 2, 3}));
}

TEST(SimulatedNetwork, JoiningChecksThePassphraseDigestAndTheFileHoldsNoPassphrase) {
  Fixture f;
  os_actions::network::SimulatedNetwork net(f.device);
  const std::string ssid = "FRITZ!Box 7590 QX";
  // A missing password and a wrong one are told apart, and neither attempt joins the network.
  EXPECT_EQ(net.connect_wifi(ssid, std::nullopt).error(), ssid + " needs a password");
  EXPECT_EQ(net.connect_wifi(ssid, base::SecretBuffer("guess")).error(), "the password for " + ssid + " was not accepted");
  ASSERT_TRUE(net.connect_wifi(ssid, base::SecretBuffer("quartz-harbour-7590")));
  // A new Device on the same path reads the file again, so the result does not rest on anything
  // the first service holds in memory. Exactly the joined network may be marked connected; the one
  // connected before has lost the mark.
  auto wifi = os_actions::network::SimulatedNetwork(Device(f.device.path())).list_wifi_networks();
  ASSERT_TRUE(wifi);
  for (const auto& n : *wifi) EXPECT_EQ(n.connected, n.ssid == ssid) << n.ssid;
  // The joined network is saved as a profile, once.
  ASSERT_TRUE(net.connect_wifi(ssid, base::SecretBuffer("quartz-harbour-7590")));
  auto profiles = net.list_saved_network_profiles();
  ASSERT_TRUE(profiles);
  EXPECT_EQ(std::count_if(profiles->begin(), profiles->end(), [&](const auto& p) { return p.name == ssid; }), 1);
  // Searches the raw text of the whole file, not one section, so a passphrase stored anywhere in
  // plain form would be found. Part of it is enough for a match.
  std::ifstream in(f.device.path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("quartz-harbour"), std::string::npos);
  EXPECT_TRUE(net.connect_wifi("Lindenstrasse Guest", std::nullopt));
  EXPECT_EQ(net.connect_wifi("Nowhere", std::nullopt).error(), "Nowhere is not in range");
}

TEST(SimulatedNetwork, ProfilesSettingsAndSwitchesSurviveARestart) {
  Fixture f;
  os_actions::network::SimulatedNetwork net(f.device);
  auto profiles = net.list_saved_network_profiles();
  ASSERT_TRUE(profiles);
  ASSERT_GE(profiles->size(), 4u);
  std::string wired_uuid, unread_uuid;
  for (const auto& p : *profiles) {
    // Sorts the wired profiles by whether their settings can be read. The test needs one of each
    // kind: the readable one is configured below, the other is forgotten.
    if (p.connection_type != os_actions::network::kWiredProfileType) continue;
    if (net.connection_profile_settings(p.uuid)) {
      wired_uuid = p.uuid;
    } else {
      unread_uuid = p.uuid;
    }
  }
  ASSERT_FALSE(wired_uuid.empty());
  ASSERT_FALSE(unread_uuid.empty()) << "one wired profile's settings do not read";
  ASSERT_TRUE(net.configure_ipv4(wired_uuid, {{"10.0.0.5/24"}, "10.0.0.1", {"1.1.1.1"}, false}));
  // Comes after the IPv4 change on the same profile; the checks below read both back, so the patch
  // must not undo the addresses.
  ASSERT_TRUE(net.configure_connection_policy_patch(wired_uuid, {.proxy = std::nullopt, .metered = 1, .mac = std::nullopt}));
  ASSERT_TRUE(net.set_wired(false));
  ASSERT_TRUE(net.set_wifi(false));
  ASSERT_TRUE(net.set_network_autoconnect(wired_uuid, false));
  ASSERT_TRUE(net.forget_network_profile(unread_uuid));
  // The first call removed the profile, so forgetting it again is an error and not a silent
  // success.
  EXPECT_FALSE(net.forget_network_profile(unread_uuid));

  os_actions::network::SimulatedNetwork again(Device(f.device.path()));
  auto settings = again.connection_profile_settings(wired_uuid);
  ASSERT_TRUE(settings);
  ASSERT_TRUE(settings->ipv4);
  EXPECT_EQ(settings->ipv4->addresses, std::vector<std::string>{"10.0.0.5/24"});
  EXPECT_EQ(settings->ipv4->gateway, "10.0.0.1");
  EXPECT_EQ(settings->metered, 1);
  EXPECT_FALSE(again.get_wired()->enabled);
  EXPECT_FALSE(*again.get_wifi());
  // With the radio switched off the list is empty but still a success; an error would make the
  // dereference invalid.
  EXPECT_TRUE(again.list_wifi_networks()->empty());
  // One less than at the start: forgetting took one away, and configuring the other profile did
  // not add a copy.
  EXPECT_EQ(again.list_saved_network_profiles()->size(), profiles->size() - 1);
  EXPECT_EQ(again.get_connectivity(), 2);
  EXPECT_FALSE(again.list_hotspot_clients()->empty());
  EXPECT_FALSE(again.list_vpn_connections()->empty());
}

TEST(SimulatedNetwork, WiredSwitchWithoutAnInterfaceIsRefused) {
  Fixture f;
  // The wired entry is null and there is no profiles entry at all. The switch needs an interface
  // and is refused, while the absent list reads as empty.
  f.set_section("network", Json{{"wifi", {{"enabled", true}}}, {"wired", nullptr}});
  os_actions::network::SimulatedNetwork net(f.device);
  EXPECT_EQ(net.set_wired(true).error(), "wired networking is unavailable on this device");
  EXPECT_TRUE(net.list_saved_network_profiles()->empty()) << "an older file without profiles reads as none";
}

TEST(SimulatedNetwork, MachineWithoutWiredSectionHasNoWiredDevice) {
  Fixture f;
  f.set_section("network", Json{{"wifi", {{"enabled", false}}}, {"wired", nullptr}});
  os_actions::network::SimulatedNetwork net(f.device);
  auto wired = net.get_wired();
  // Having no wired interface is a valid answer. Callers must ask has_device() and not take
  // success to mean that there is one.
  ASSERT_TRUE(wired);
  EXPECT_FALSE(wired->has_device());
  EXPECT_TRUE(net.list_wifi_networks()->empty());  // radio off sees nothing
}

TEST(SimulatedNetwork, SectionOfTheWrongShapeIsAnErrorNotACrash) {
  Fixture f;
  // The interface is a number where text is expected. The check looks for the fixed part of the
  // message, so the detail around it may change.
  f.set_section("network", Json{{"wired", {{"interface", 42}}}});
  auto wired = os_actions::network::SimulatedNetwork(f.device).get_wired();
  ASSERT_FALSE(wired);
  EXPECT_NE(wired.error().find("simulated device state is invalid"), std::string::npos);
}

TEST(SimulatedBluez, ListsOnePairedAndOneUnpairedDevice) {
  Fixture f;
  auto devices = os_actions::bluez::SimulatedBluez(f.device).devices();
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0].path, kHeadphones);
  EXPECT_TRUE((*devices)[0].paired && (*devices)[0].connected);
  EXPECT_EQ((*devices)[0].battery, 80);
  EXPECT_FALSE((*devices)[1].paired);
  // An unknown charge is nullopt and not 0, which would read as an empty battery.
  EXPECT_EQ((*devices)[1].battery, std::nullopt);
}

TEST(SimulatedBluez, DeviceChangesPersistAndRespectTheAdapterState) {
  Fixture f;
  os_actions::bluez::SimulatedBluez bt(f.device);
  // The snapshot says which devices the caller knows, and a device in it still has to be paired
  // before connect accepts it.
  EXPECT_EQ(bt.connect(bt.snapshot().value(), kMouse).error(), os_actions::bluez::kNotPaired);
  ASSERT_TRUE(bt.pair(kMouse));
  ASSERT_TRUE(bt.disconnect(bt.snapshot().value(), kHeadphones));
  EXPECT_EQ(bt.connect(bt.snapshot().value(), "/org/bluez/hci0/dev_00").error(), os_actions::bluez::kUnknownDevice);

  auto reopened = os_actions::bluez::SimulatedBluez(Device(f.device.path())).devices();
  ASSERT_TRUE(reopened);
  // pair was the sole call made for the mouse, so a successful pairing also connects it.
  EXPECT_TRUE((*reopened)[1].paired && (*reopened)[1].connected);
  EXPECT_FALSE((*reopened)[0].connected);

  ASSERT_TRUE(bt.set_powered(false));
  EXPECT_FALSE(*bt.is_powered());
  // Switching the adapter off does not hide the devices: the list still reads, with none of them
  // connected.
  auto off = bt.devices();
  ASSERT_TRUE(off);
  for (const auto& d : *off) EXPECT_FALSE(d.connected) << d.name;
  EXPECT_EQ(bt.connect(bt.snapshot().value(), kHeadphones).error(), os_actions::bluez::kAdapterOff);
  EXPECT_EQ(bt.start_scan().error(), os_actions::bluez::kAdapterOff);

  ASSERT_TRUE(bt.set_powered(true));
  // Taken before forget and kept, so that the last check can pass a reading that is out of date.
  const auto before_forget = bt.snapshot();
  ASSERT_TRUE(before_forget);
  ASSERT_TRUE(bt.forget(*before_forget, kMouse));
  EXPECT_EQ(bt.devices()->size(), 1u);
  // A reading that still lists the forgotten device does not bring it back to life.
  EXPECT_EQ(bt.connect(*before_forget, kMouse).error(), os_actions::bluez::kUnknownDevice);
}

// Not among the two seeded devices; it enters the list when a scan finds it, in third place.
constexpr const char* kKeyboard = "/org/bluez/hci0/dev_C8_2B_96_5A_40_17";

TEST(SimulatedBluez, DiscoveryBringsTheNearbyDeviceIntoTheListOnce) {
  Fixture f;
  os_actions::bluez::SimulatedBluez bt(f.device, std::chrono::milliseconds(0));
  ASSERT_TRUE(bt.start_scan());
  ASSERT_TRUE(bt.stop_scan());
  ASSERT_TRUE(bt.start_scan());
  auto devices = bt.devices();
  ASSERT_TRUE(devices);
  // Two seeded devices and the keyboard. The second scan finds it again and must not add another
  // entry.
  ASSERT_EQ(devices->size(), 3u);
  EXPECT_EQ((*devices)[2].path, kKeyboard);
  EXPECT_FALSE((*devices)[2].paired);
}

// Stopping ends only the discovery this backend started: one another backend (another program)
// started goes on.
TEST(SimulatedBluez, StoppingLeavesAnotherProgramsDiscoveryRunning) {
  Fixture f;
  os_actions::bluez::SimulatedBluez other(f.device, std::chrono::milliseconds(0));
  // Has its own Device object, so the two backends share nothing but the file, as two programs
  // would.
  os_actions::bluez::SimulatedBluez ours(Device(f.device.path()), std::chrono::milliseconds(0));
  ASSERT_TRUE(other.start_scan());
  // Finding nothing of its own to stop is a result and not an error, and the next line shows that
  // the discovery still runs.
  EXPECT_EQ(ours.stop_scan(), os_actions::bluez::DiscoveryStop::none_of_ours);
  EXPECT_EQ(ours.is_scanning(), true);
  ASSERT_TRUE(ours.start_scan());
  // ours has now started a discovery as well, so the same call reports stopped, and is_scanning
  // reads false afterwards.
  EXPECT_EQ(ours.stop_scan(), os_actions::bluez::DiscoveryStop::stopped);
  EXPECT_EQ(ours.is_scanning(), false);
}

TEST(SimulatedBluez, DeviceOutOfRangePairsButDoesNotConnect) {
  Fixture f;
  os_actions::bluez::SimulatedBluez bt(f.device, std::chrono::milliseconds(0));
  ASSERT_TRUE(bt.start_scan());
  auto paired = bt.pair(kKeyboard);
  ASSERT_TRUE(paired) << paired.error();
  // Pairing and connecting are judged apart: the call succeeds, and the failed connection is
  // carried inside its result. The pairing is therefore kept in the file while the device stays
  // unconnected.
  EXPECT_EQ(paired->connect_error, os_actions::bluez::kPageTimeout);
  auto reopened = os_actions::bluez::SimulatedBluez(Device(f.device.path())).devices();
  ASSERT_TRUE(reopened);
  EXPECT_TRUE((*reopened)[2].paired);
  EXPECT_FALSE((*reopened)[2].connected);
  EXPECT_EQ(bt.connect(bt.snapshot().value(), kKeyboard).error(), os_actions::bluez::kPageTimeout);
}

TEST(SimulatedBluez, CancelFromAnotherThreadFailsTheRunningPairing) {
  Fixture f;
  // The 2000 ms keep the pairing under way long enough for the cancel from this thread to meet it.
  auto bt = std::make_shared<os_actions::bluez::SimulatedBluez>(f.device, std::chrono::milliseconds(2000));
  EXPECT_EQ(bt->cancel_pairing(bt->snapshot().value(), kMouse).error(), os_actions::bluez::kNotPairing);
  // Starts as an error of its own, so a pairing that never wrote its result would fail the
  // comparison below with "not run". The thread writes it, and it is read only after join.
  std::expected<os_actions::bluez::PairResult, std::string> result = std::unexpected(std::string("not run"));
  std::thread pairing([&] { result = bt->pair(kMouse); });
  // Wait until the pairing is under way, as a person pressing Cancel would.
  auto cancelled = bt->cancel_pairing(bt->snapshot().value(), kMouse);
  // The first cancel may come before the thread has begun pairing, so it is repeated. At most 200
  // waits of 5 ms make about one second, which ends within the 2000 ms of the pairing.
  for (int i = 0; i < 200 && !cancelled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancelled = bt->cancel_pairing(bt->snapshot().value(), kMouse);
  }
  // Joined before any ASSERT: a failed one returns from the test, and destroying a thread that is
  // still joinable ends the program.
  pairing.join();
  ASSERT_TRUE(cancelled) << cancelled.error();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), os_actions::bluez::kPairingCanceled);
  auto devices = bt->devices();
  ASSERT_TRUE(devices);
  EXPECT_FALSE((*devices)[1].paired);
  // Nothing of the pairing is left behind: a new one runs to its end.
  os_actions::bluez::SimulatedBluez quick(f.device, std::chrono::milliseconds(0));
  auto again = quick.pair(kMouse);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->connect_error);
}

// Each of several threads (each with its own service over the one file, as the window's workers
// and the catalogue's reader have) changes its own part of the device again and again; no change
// is lost to another thread's write, and readers meanwhile always get a whole list.
TEST(SimulatedBluez, CallsFromSeveralThreadsAtOnceLoseNoChange) {
  Fixture f;
  ASSERT_TRUE(os_actions::bluez::SimulatedBluez(f.device).devices());
  constexpr int kRounds = 26;  // even: the last round leaves trust off and discovery stopped
  std::atomic<int> failures{0};
  // Each call builds a service with a Device of its own, so the threads meet at the file and not
  // in a shared object.
  const auto service = [&] { return os_actions::bluez::SimulatedBluez(Device(f.device.path()), std::chrono::milliseconds(0)); };
  // The threads just count failures, in an atomic because they run at once; the count is checked
  // after all have been joined.
  const auto check = [&](bool ok) {
    if (!ok) ++failures;
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    auto bt = service();
    for (int i = 0; i < kRounds; ++i) {
      // A fresh snapshot per round. The last round has i = 25, so "Phones 25" must be the name
      // that remains.
      check(bt.set_alias(bt.snapshot().value(), kHeadphones, "Phones " + std::to_string(i)).has_value());
    }
  });
  threads.emplace_back([&] {
    auto bt = service();
    for (int i = 0; i < kRounds; ++i) check(bt.set_trusted(bt.snapshot().value(), kMouse, i % 2 == 0).has_value());
  });
  threads.emplace_back([&] {
    auto bt = service();
    // Start and stop come from the same service, so each stop finds a discovery that is its own.
    // Round 25 is odd and stops the last one.
    for (int i = 0; i < kRounds; ++i) check(i % 2 == 0 ? bt.start_scan().has_value() : bt.stop_scan().has_value());
  });
  threads.emplace_back([&] {
    auto bt = service();
    for (int i = 0; i < kRounds; ++i) {
      auto listed = bt.devices();
      // At least two, not exactly two: the discovery in the other thread may add the keyboard at
      // any moment, but the seeded devices must always be there.
      check(listed.has_value() && listed->size() >= 2);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  auto bt = service();
  auto devices = bt.devices();
  ASSERT_TRUE(devices) << devices.error();
  const auto find = [&](std::string_view path) {
    return std::ranges::find_if(*devices, [&](const auto& d) { return d.path == path; });
  };
  // Checked before the iterator is used, since dereferencing end() would be undefined.
  ASSERT_NE(find(kHeadphones), devices->end());
  EXPECT_EQ(find(kHeadphones)->name, "Phones " + std::to_string(kRounds - 1));
  ASSERT_NE(find(kMouse), devices->end());
  EXPECT_FALSE(find(kMouse)->trusted) << "the last trust change was lost";
  EXPECT_FALSE(*bt.is_scanning()) << "the last discovery change was lost";
}

TEST(SimulatedBluez, ASlowAdapterWaitsBeforeEachAnswerWithoutHoldingTheDevice) {
  Fixture f;
  auto state = f.device.read();
  ASSERT_TRUE(state);
  // Copies the present section and adds one field, so the seeded devices stay in place for the
  // connect below.
  Json bluetooth = (*state)["bluetooth"];
  bluetooth["answer_delay_ms"] = 400;
  f.set_section("bluetooth", bluetooth);
  auto bt = std::make_shared<os_actions::bluez::SimulatedBluez>(f.device);
  // Read before the clock starts, so a delay of the snapshot itself does not count towards the 400
  // ms measured at the end.
  const auto listed = bt->snapshot();
  ASSERT_TRUE(listed) << listed.error();
  std::atomic<bool> answered{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread slow([&] {
    EXPECT_TRUE(bt->connect(*listed, kHeadphones));
    answered = true;
  });
  // Gives the thread time to enter connect, yet leaves about 300 ms of its delay for the battery
  // read to fall into.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Another service of the same device answers while the adapter is still waiting.
  EXPECT_TRUE(os_actions::battery::SimulatedBattery(f.device).info());
  // Had the battery read been held up until the adapter was done, this flag would already be set.
  // So it checks both the delay and that the device was free meanwhile.
  EXPECT_FALSE(answered) << "the adapter answered before its delay";
  slow.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST(SimulatedBattery, ReportsChargeCapabilityAndChecksNewLimits) {
  Fixture f;
  os_actions::battery::SimulatedBattery battery(f.device);
  auto cap = battery.charge_capability();
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->supported_caps, (std::vector<std::uint32_t>{60, 80, 100}));
  EXPECT_EQ(cap->current_cap, 80u);

  // 70 lies between two supported values but is none of them; the limit is refused, not rounded.
  EXPECT_EQ(battery.set_charge_limit_checked(70).error(), os_actions::battery::kUnsupportedChargeLimit);
  ASSERT_TRUE(battery.set_charge_limit_checked(60));
  // The capability and the battery info both report the limit, so both have to follow the change.
  EXPECT_EQ(battery.charge_capability()->current_cap, 60u);
  EXPECT_EQ(battery.info()->charge_limit, 60u);
}

TEST(SimulatedBattery, MachineWithoutChargeControlReportsNoCapability) {
  Fixture f;
  f.set_section("battery", Json{{"present", true}, {"percentage", 50}, {"charge_capability", nullptr}});
  os_actions::battery::SimulatedBattery battery(f.device);
  EXPECT_EQ(battery.charge_capability(), std::nullopt);
  // 80 is a limit the seeded battery supports, so the refusal comes from the null capability and
  // not from the value.
  EXPECT_EQ(battery.set_charge_limit_checked(80).error(), os_actions::battery::kNoChargeControl);
}

TEST(SimulatedPrinting, ListsTheQueueAndItsJob) {
  Fixture f;
  os_actions::printing::SimulatedPrinting printing(f.device);
  auto queues = printing.queues();
  ASSERT_TRUE(queues) << queues.error();
  ASSERT_EQ(queues->size(), 1u);
  EXPECT_EQ((*queues)[0].name, "Office_LaserJet");
  EXPECT_TRUE((*queues)[0].is_default);
  EXPECT_FALSE((*queues)[0].is_stopped());
  ASSERT_TRUE((*queues)[0].supplies);
  EXPECT_EQ((*queues)[0].supplies->at(0).level, 64);
  auto jobs = printing.jobs();
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].id, "Office_LaserJet-42");
  // Derived from the job's page counts, not stored; the PrintJob test below covers the arithmetic.
  EXPECT_EQ((*jobs)[0].progress_percent(), 25);
}

TEST(SimulatedPrinting, QueueAndJobChangesPersist) {
  Fixture f;
  os_actions::printing::SimulatedPrinting printing(f.device);
  ASSERT_TRUE(printing.set_enabled("Office_LaserJet", false));
  EXPECT_TRUE(printing.queues()->at(0).is_stopped());
  EXPECT_EQ(printing.set_enabled("Nope", true).error(), os_actions::printing::kUnknownQueue);
  // "7" is a well-formed job id, so the answer is an unknown job and not a bad id.
  EXPECT_EQ(printing.cancel_job("7").error(), os_actions::printing::kUnknownJob);
  ASSERT_TRUE(printing.cancel_job("Office_LaserJet-42"));
  EXPECT_TRUE(os_actions::printing::SimulatedPrinting(Device(f.device.path())).jobs()->empty());
}

TEST(PrintJob, ProgressNeedsBothCountsAndANonZeroTotal) {
  struct Case {
    std::optional<std::uint32_t> done, total;
    std::optional<std::uint8_t> expected;
  };
  // 3 of 12 is 3 * 100 / 12 = 25, and 20 of 12 would be 166 but is held at 100. A total of 0 or a
  // missing count gives nullopt, which avoids a division by zero. The last case guards the width:
  // in 32 bits, 4294967295 * 100 wraps to 4294967196, and the division would then give 0 instead
  // of 100.
  const Case cases[] = {
      {3, 12, 25}, {12, 12, 100}, {20, 12, 100}, {0, 0, std::nullopt}, {std::nullopt, 5, std::nullopt},
      {5, std::nullopt, std::nullopt}, {4294967295u, 4294967295u, 100},
  };
  for (const auto& c : cases) {
    os_actions::printing::PrintJob job{.completed_impressions = c.done, .total_impressions = c.total};
    EXPECT_EQ(job.progress_percent(), c.expected);
  }
}

}  // namespace services_test
