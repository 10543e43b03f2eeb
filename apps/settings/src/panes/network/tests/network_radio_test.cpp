// The radio switches, the hotspot form with "Apply and start" and its join code, and the mobile
// card's two jobs (carrier profile, SIM unlock) with the PIN kept in its buffer only.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "network_fakes.hpp"

namespace network_test {
namespace network_radio_test {

using records::NetworkOperation;
using settings_app::OperationStatus;
namespace control = panes::network::control;

// The status cell is optional because only some tests look at what is published. It is attached
// before the first pass, so the pane has it from its first reading on.
std::unique_ptr<NetworkPane> loaded(World& world, std::optional<settings_app::StatusCell> status = std::nullopt) {
  auto pane = NetworkPane::load(world.providers());
  if (status) pane = NetworkPane::with_operation_status_cell(std::move(pane), *status);
  // Until its state is read the pane carries out no press: the tests press once it is.
  pass_until(*pane, [&] { return !pane->loading(); });
  return pane;
}

// ---- radio switches ------------------------------------------------------------------------

// Each switch, flipped in the document or asked for through the runner, against the four ways it
// can go: the call, the pane's flag, the control afterwards, the publication, the line and the log
// event. A flip answers no request: it acts whatever request runs, and leaves its mark alone.
TEST(RadioSwitches, CallFlagControlPublicationAndLogEvent) {
  // success and failure flip the switch with no request running. in_place_intent asks through the
  // runner for a state that already holds. other_key_running flips the switch while a different
  // request is marked as running.
  enum class How { success, failure, in_place_intent, other_key_running };
  // The member pointer lets one loop read and write the same field in the service's state and in
  // the pane's. The label is also the name that the dispatcher records and that the messages and
  // the log event carry.
  struct Row {
    std::string label;
    std::string_view control;
    bool RadioState::* flag;
    NetworkOperation (*op)(bool);
  };
  using Op = NetworkOperation;
  const Row rows[] = {
      {"airplane", control::kAirplane, &RadioState::airplane_mode, [](bool on) { return Op{Op::SetAirplaneMode{on}}; }},
      {"hotspot", control::kHotspot, &RadioState::hotspot_enabled, [](bool on) { return Op{Op::SetHotspot{on}}; }},
      {"mobile", control::kMobile, &RadioState::mobile_enabled, [](bool on) { return Op{Op::SetMobileBroadband{on}}; }},
  };
  for (const Row& row : rows) {
    for (How how : {How::success, How::failure, How::in_place_intent, How::other_key_running}) {
      SCOPED_TRACE(row.label + " " + std::to_string(static_cast<int>(how)));
      World world;
      // This is set for all three rows, so the mobile switch is tested with mobile broadband
      // reported as available.
      world.service->radio.mobile_available = true;
      // The change goes through the dispatcher and the readings come from the service, so a failed
      // flip leaves the service's state off.
      if (how == How::failure) world.dispatcher->error = "rfkill says no";
      auto status = local_state::new_status();
      auto pane = loaded(world, status);
      base::log::TestSink sink;
      const NetworkOperation on = row.op(true);
      // None of the rows asks for this operation, so its key cannot be mistaken for that of the
      // switch under test.
      const std::string other = key_of(Op{Op::SetWiredEnabled{false}});
      switch (how) {
        case How::success:
        case How::failure:
          put(pane->document(), row.control, true);
          break;
        case How::in_place_intent:
          // Already on elsewhere: the fresh reading shows it, nothing is called.
          world.service->radio.*row.flag = true;
          // The request is made after the service's state is already on, so the pane must find it
          // satisfied by its reading and publish success without a call.
          request(*pane, world, status, on);
          break;
        case How::other_key_running:
          local_state::set_status(status, OperationStatus::running(other));
          put(pane->document(), row.control, true);
          break;
      }
      pass(*pane);
      using Calls = std::vector<std::pair<std::string, bool>>;
      // A failed flip counts as called too: the dispatcher records the attempt and then reports
      // its error.
      const bool called = how != How::in_place_intent;
      EXPECT_EQ(world.dispatcher->radio_calls, (called ? Calls{{row.label, true}} : Calls{}));
      // Only the failure leaves the flag off. In the in-place case it is on because of the reading
      // and not because of a call.
      EXPECT_EQ(pane->radio().*row.flag, how != How::failure);
      EXPECT_EQ(flag(pane->document(), row.control), how != How::failure);
      const auto after = local_state::get_status(status);
      switch (how) {
        case How::success:
        // Even a successful flip publishes nothing, so the cell stays as it was created.
        case How::failure:
          EXPECT_EQ(after, OperationStatus::none());
          break;
        case How::in_place_intent:
          // The result is published under the key of the request, which is how the one who asked
          // can recognise it.
          EXPECT_EQ(after, OperationStatus::succeeded(key_of(on), row.label + " enabled."));
          break;
        case How::other_key_running:
          // No gate: the switch acted, and the other request's mark is left alone.
          EXPECT_EQ(after, OperationStatus::running(other));
          break;
      }
      EXPECT_EQ(sink.contains("radio action failed", row.label), how == How::failure);
      // A failed flip is said where the person looks: the hotspot's in its card, the others on the
      // pane's status line. One that went through says nothing.
      const std::string failed = "Could not change " + row.label + " state: rfkill says no";
      const bool in_card = row.label == "hotspot";
      // For a failed hotspot flip the text is in hotspot_line and status_line is empty; for
      // airplane and mobile it is the other way round.
      EXPECT_EQ(pane->status_line(), how == How::failure && !in_card ? std::optional(failed) : std::nullopt);
      EXPECT_EQ(pane->hotspot_line(), how == How::failure && in_card ? std::optional(failed) : std::nullopt);
      if (how == How::failure) {
        // Another program switches it on: the failure goes with the reading that shows it on.
        world.service->radio.*row.flag = true;
        // Changing the service's state alone does not reach the pane. The refresh makes it read
        // again, and that reading contradicts the failure message.
        put(pane->document(), control::kRefresh, true);
        pass(*pane);
        ASSERT_TRUE(pane->radio().*row.flag);
        EXPECT_EQ(in_card ? pane->hotspot_line() : pane->status_line(), std::nullopt);
      }
    }
  }
}

// ---- hotspot -------------------------------------------------------------------------------

TEST(HotspotForm, NameAndBandAreReadAsTheFormHoldsThem) {
  // An empty optional deletes the key from the document, while "" writes an empty text. Both lead
  // to the default name, but a name of three blanks is sent as it stands. The bands "2.4 GHz" and
  // "5 GHz" are sent as 1 and 2, and an unknown one such as "6 GHz" as 0, like "Automatic".
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> band;
    std::string sent_name;
    std::uint8_t sent_band;
  };
  const Case cases[] = {
      {"", "Automatic", "Zorv Hotspot", 0},
      {std::nullopt, std::nullopt, "Zorv Hotspot", 0},
      {"   ", "2.4 GHz", "   ", 1},
      {"Den", "5 GHz", "Den", 2},
      {"Den", "6 GHz", "Den", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent_name);
    World world;
    auto pane = loaded(world);
    // The temporary shares its storage with the pane's buffer, so setting it fills the pane's
    // password entry. Without at least eight characters the press would be refused before the
    // service is called.
    base::SecretBuffer(pane->hotspot_password()).set("correct horse");
    if (c.name) {
      put_text(pane->document(), control::kHotspotSsid, *c.name);
    } else {
      (void)pane->document().delete_key(control_doc::ROOT, std::string(control::kHotspotSsid));
    }
    if (c.band) {
      put_text(pane->document(), control::kHotspotBand, *c.band);
    } else {
      (void)pane->document().delete_key(control_doc::ROOT, std::string(control::kHotspotBand));
    }
    put(pane->document(), control::kHotspotApply, true);
    pass(*pane);
    EXPECT_EQ(world.service->hotspot_calls, (std::vector<std::pair<std::string, std::uint8_t>>{{c.sent_name, c.sent_band}}));
    // The pane reports the name that was sent, including the default one, and not the raw text of
    // the field.
    EXPECT_EQ(pane->hotspot_name(), c.sent_name);
  }
}

// "Hotspot is active." holds while the readings agree: a refresh that reads the hotspot stopped
// by another program takes the line away.
TEST(HotspotForm, TheActiveLineGoesOnceAReadingShowsTheHotspotOff) {
  World world;
  auto pane = loaded(world);
  base::SecretBuffer(pane->hotspot_password()).set("correct horse");
  put(pane->document(), control::kHotspotApply, true);
  pass(*pane);
  ASSERT_EQ(pane->hotspot_line(), "Hotspot is active.");
  // Only the service's state changes here; the pane keeps its line until the refresh below reads
  // the new state.
  world.service->radio.hotspot_enabled = false;
  put(pane->document(), control::kRefresh, true);
  pass(*pane);
  EXPECT_FALSE(pane->radio().hotspot_enabled);
  EXPECT_EQ(pane->hotspot_line(), std::nullopt);
}

// The form starts the hotspot through the service, not through the dispatcher that the switch
// uses. The pane then writes the switch as on itself, and must not take its own write for a flip
// by the user.
TEST(HotspotForm, ApplyAndStartTurnsTheSwitchOnWithoutSetHotspot) {
  World world;
  // A client is present as well as the failure, so the empty list checked below comes from the
  // failed reading and not from having nobody connected.
  world.service->clients = {{"Pixel", -50}};
  world.service->fail_clients = true;
  auto status = local_state::new_status();
  auto pane = loaded(world, status);
  base::SecretBuffer(pane->hotspot_password()).set("correct horse");
  put(pane->document(), control::kHotspotApply, true);
  pass(*pane);
  EXPECT_TRUE(pane->radio().hotspot_enabled);
  EXPECT_EQ(flag(pane->document(), control::kHotspot), true);
  EXPECT_TRUE(world.dispatcher->radio_calls.empty()) << "the started hotspot is not started again";
  EXPECT_TRUE(pane->hotspot_clients().empty()) << "a failed client list shows no clients";
  EXPECT_EQ(pane->hotspot_clients_unread(), "Connected devices could not be read: no station list") << "and says why";
  EXPECT_EQ(pane->hotspot_line(), "Hotspot is active.");
  EXPECT_EQ(local_state::get_status(status), OperationStatus::none()) << "nothing is published";
  EXPECT_EQ(flag(pane->document(), control::kHotspotApply), false);

  // Refusals: the validation text, then the service's own.
  base::SecretBuffer(pane->hotspot_password()).set("short");
  put(pane->document(), control::kHotspotApply, true);
  pass(*pane);
  EXPECT_EQ(pane->hotspot_line(), "hotspot password must have at least 8 characters");
  EXPECT_EQ(world.service->hotspot_calls.size(), 1u);
  base::SecretBuffer(pane->hotspot_password()).set("correct horse");
  // The password is valid again, so this press does reach the service. Its refusal gets the
  // "Hotspot failed: " prefix, whereas the validation text above stands alone.
  world.service->change_error = "no access point mode";
  put(pane->document(), control::kHotspotApply, true);
  pass(*pane);
  EXPECT_EQ(pane->hotspot_line(), "Hotspot failed: no access point mode");
  EXPECT_FALSE(pane->hotspot_password().is_empty()) << "apply keeps the typed password";
}

// Seven characters are refused and eight are accepted, which tests both sides of the limit.
TEST(HotspotForm, ShareQrWithAnInvalidPasswordShowsTheTextAndNoCode) {
  World world;
  auto pane = loaded(world);
  base::SecretBuffer(pane->hotspot_password()).set("1234567");
  put(pane->document(), control::kHotspotQr, true);
  pass(*pane);
  EXPECT_FALSE(pane->hotspot_qr_shown());
  EXPECT_EQ(pane->hotspot_line(), "hotspot password must have at least 8 characters");
  EXPECT_FALSE(pane->shown_qr_payload());

  base::SecretBuffer(pane->hotspot_password()).set("12345678");
  put_text(pane->document(), control::kHotspotSsid, "Den");
  put(pane->document(), control::kHotspotQr, true);
  pass(*pane);
  // This must stop the test on failure, because the payload is dereferenced below.
  ASSERT_TRUE(pane->hotspot_qr_shown());
  auto payload = pane->shown_qr_payload();
  ASSERT_TRUE(payload);
  // The text is lent to a callback instead of being returned. The code follows the usual Wi-Fi
  // form: security type, network name, password, and a closing double semicolon.
  payload->with_text([](std::string_view t) { EXPECT_EQ(t, "WIFI:T:WPA;S:Den;P:12345678;;"); });

  // A password made invalid while the code shows hides the code, the button still reads "Hide QR".
  base::SecretBuffer(pane->hotspot_password()).set("short");
  EXPECT_TRUE(pane->hotspot_qr_shown());
  EXPECT_FALSE(pane->shown_qr_payload());
}

// ---- mobile broadband ----------------------------------------------------------------------

TEST(MobileProfile, NameAndApnReachTheServiceAsTyped) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> apn;
    std::string error;
    std::pair<std::string, std::string> sent;
    std::string status;
  };
  const Case cases[] = {
      {" Telekom ", "internet.telekom", "", {" Telekom ", "internet.telekom"}, "Mobile profile created."},
      {std::nullopt, std::nullopt, "", {"", ""}, "Mobile profile created."},
      {"", "", "mobile profile name must not be empty", {"", ""},
       "Could not create the mobile profile: mobile profile name must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    World world;
    // An empty error lets the job succeed.
    world.service->job_error = c.error;
    auto pane = loaded(world);
    auto& doc = pane->document();
    if (c.name) put_text(doc, control::kMobileProfile, *c.name); else (void)doc.delete_key(control_doc::ROOT, std::string(control::kMobileProfile));
    if (c.apn) put_text(doc, control::kMobileApn, *c.apn); else (void)doc.delete_key(control_doc::ROOT, std::string(control::kMobileApn));
    put(doc, control::kMobileCreate, true);
    pass(*pane);
    // The press only starts the job. Until it ends the card shows the "Creating" text, so the
    // outcome can be read only once that text has been replaced.
    pass_until(*pane, [&] { return pane->mobile_profile_line() != "Creating mobile profile\u2026"; });
    EXPECT_EQ(pane->mobile_profile_line(), c.status);
    EXPECT_EQ(pane->status_line(), std::nullopt) << "said outside the mobile card";
    // The call list is read under the service's mutex, and only after the job has been seen to
    // end.
    std::lock_guard lock(world.service->mutex);
    EXPECT_EQ(world.service->mobile_calls, (std::vector<std::pair<std::string, std::string>>{c.sent}));
  }
}

// The chosen label decides which SIM is unlocked: "Vodafone" leads to /sim/1, while an unknown
// label or none at all falls back to the first SIM, /sim/0.
TEST(SimUnlock, TargetPinAndOutcome) {
  const std::vector<os_actions::modem::MobileSim> two = {{"/sim/0", "Telekom", "locked"}, {"/sim/1", "Vodafone", "locked"}};
  struct Case {
    std::vector<os_actions::modem::MobileSim> sims;
    std::optional<std::string> chosen;
    std::string unlock_error;
    // This stays empty both when there is no SIM and when the PIN is empty. The two cases end
    // before the platform call and differ in the line they show.
    std::optional<std::string> target;  // none: the platform is not called
    std::string status;
    std::string pin = "2580";
  };
  const Case cases[] = {
      {{}, std::nullopt, "", std::nullopt, "Could not unlock the SIM: No SIM is available"},
      {two, "Vodafone", "", "/sim/1", "SIM unlocked."},
      {two, "Someone else", "", "/sim/0", "SIM unlocked."},
      {two, std::nullopt, "wrong PIN", "/sim/0", "Could not unlock the SIM: wrong PIN"},
      // An empty PIN would only spend one of the SIM's attempts.
      {two, std::nullopt, "", std::nullopt, "Enter the SIM PIN.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    World world;
    // The SIMs are set before loading, so they are in place when the pane reads its state.
    world.sims = c.sims;
    world.unlock_error = c.unlock_error;
    auto pane = loaded(world);
    if (c.chosen) put_text(pane->document(), control::kMobileSim, *c.chosen);
    else (void)pane->document().delete_key(control_doc::ROOT, std::string(control::kMobileSim));
    // This is a second handle on the pane's own entry, so the test can fill it and later see it
    // wiped.
    base::SecretBuffer pin = pane->fixed_buffers().at("__mobile_pin");
    pin.set(c.pin);
    put(pane->document(), control::kMobileUnlock, true);
    pass(*pane);
    // This is checked before waiting for the unlock, so the wipe belongs to the press and not to
    // the end of the job. It applies to every case, also when no unlock is started.
    EXPECT_TRUE(all_zero(pin)) << "the entry is empty and zero-filled after the press";
    pass_until(*pane, [&] { return !pane->unlock_running(); });
    EXPECT_EQ(pane->sim_line(), c.status);
    EXPECT_EQ(pane->status_line(), std::nullopt) << "said outside the mobile card";
    std::lock_guard lock(world.mutex);
    if (c.target) {
      // The PIN still arrives whole although the entry is already zeroed, so it is taken out
      // before the wipe. A wrong PIN leads to one call only, with no second try on the other SIM.
      EXPECT_EQ(world.unlocks, (std::vector<std::pair<std::string, std::string>>{{*c.target, c.pin}}));
    } else {
      EXPECT_TRUE(world.unlocks.empty());
    }
  }
}

TEST(SimUnlock, APressWhileAnUnlockRunsStartsNoSecondAttempt) {
  World world;
  world.sims = {{"/sim/0", "Telekom", "locked"}};
  // The unlock is held open, so the second press is certain to fall while the first attempt is
  // still running.
  world.hold = true;
  auto pane = loaded(world);
  base::SecretBuffer pin = pane->fixed_buffers().at("__mobile_pin");
  pin.set("1111");
  put(pane->document(), control::kMobileUnlock, true);
  pass_once(*pane);
  ASSERT_TRUE(pane->unlock_running());
  // A new PIN makes the two attempts distinguishable, both in the entry and in the recorded calls.
  pin.set("2222");
  put(pane->document(), control::kMobileUnlock, true);
  pass_once(*pane);
  EXPECT_EQ(flag(pane->document(), control::kMobileUnlock), false) << "the button is written back";
  pin.with_text([](std::string_view t) { EXPECT_EQ(t, "2222") << "the second PIN is not taken"; });
  // Once released, the first unlock finishes. The second press was dropped and not queued, so the
  // only recorded call is the one with "1111".
  world.hold = false;
  pass_until(*pane, [&] { return !pane->unlock_running(); });
  std::lock_guard lock(world.mutex);
  EXPECT_EQ(world.unlocks, (std::vector<std::pair<std::string, std::string>>{{"/sim/0", "1111"}}));
}

}  // namespace network_radio_test
}  // namespace network_test
