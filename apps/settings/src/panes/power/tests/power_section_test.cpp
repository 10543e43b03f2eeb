// The catalogue's Power section: its actions, what their encoders build, and the binders the
// pane uses.
#include <gtest/gtest.h>

#include "panes/power/power_section.hpp"
#include "records/power_operation.hpp"
#include "zorv_actions/params.hpp"

namespace power_section_test {

using records::PowerOperation;
using Op = records::PowerOperation;

// The current cap, 80, is one of the supported caps and differs from the 60 used for explicit
// choices, so a result of 80 from empty arguments can only be the fallback to the current cap.
const os_actions::battery::ChargeCapability kCap{.supported_caps = {60, 80, 100}, .current_cap = 80};

// Runs one action's encoder and decodes the JSON payload back into a PowerOperation, so the tests
// compare operations by value and not by payload text. It doesn't run the argument check first, so
// what it shows is the encoder's own reading.
PowerOperation encode(const actions::Resource& section, std::string_view action_id, nlohmann::json args) {
  const auto* spec = section.find_action(action_id);
  EXPECT_NE(spec, nullptr) << action_id;
  // ASSERT macros can't be used in a function that returns a value. The failure is recorded above,
  // and this return keeps the null spec from being dereferenced.
  if (!spec) return {};
  const auto request = spec->encode(zorv_actions::ActionArgs(std::move(args)));
  EXPECT_EQ(request.operation_type, PowerOperation::kTypeId);
  auto decoded = PowerOperation::from_json_slice(request.payload);
  EXPECT_TRUE(decoded.has_value()) << request.payload;
  // An empty operation comes back when decoding fails; the expectation above has already failed
  // the test by then.
  return decoded ? *decoded : PowerOperation{};
}

TEST(PowerSection, PublishesItsActionsInOrderAndTheCapOnlyWithHardware) {
  const auto with_cap = actions::power_section_from(kCap);
  EXPECT_EQ(with_cap.id, "settings.section:power");
  EXPECT_EQ(with_cap.title, "Power");
  std::vector<std::string> ids;
  for (const auto& a : with_cap.actions) ids.push_back(a.id);
  // The whole vector is compared, so a moved, renamed or added action fails here. The charge cap
  // comes last of the twelve.
  EXPECT_EQ(ids, (std::vector<std::string>{"auto_suspend", "profile", "suspend-after", "blank-after", "lock-after",
                                           "saver-suspend", "balanced-suspend", "performance-suspend", "lid",
                                           "power_key", "critical", "set-charge-cap"}));
  const auto* cap = with_cap.find_action("set-charge-cap");
  ASSERT_NE(cap, nullptr);
  EXPECT_TRUE(cap->is_privileged);
  EXPECT_EQ(cap->title, "Set battery charge cap");
  ASSERT_TRUE(cap->contract.has_value());
  EXPECT_EQ(cap->contract->tags, (std::vector<std::string>{"device-local", "hardware"}));
  ASSERT_EQ(cap->params.size(), 1U);
  EXPECT_EQ(cap->params[0].name, "percent");
  EXPECT_EQ(cap->params[0].kind, zorv_actions::params::ParamKind::Choice);
  // The choices are the battery's caps in their given order, each written with a percent sign: 60
  // becomes "60%".
  EXPECT_EQ(cap->params[0].allowed_values, (std::vector<std::string>{"60%", "80%", "100%"}));
  // The parameter may be left out because the encoder then uses the current cap.
  EXPECT_FALSE(cap->params[0].required);
  const auto* lid = with_cap.find_action("lid");
  ASSERT_NE(lid, nullptr);
  ASSERT_TRUE(lid->contract.has_value());
  EXPECT_EQ(lid->contract->tags, (std::vector<std::string>{"device-local", "power"}));
  EXPECT_EQ(lid->effect_class, actions::kEffectOperation);

  // Without a charge capability the twelve actions drop to eleven; this checks the count alone.
  EXPECT_EQ(actions::power_section_from(std::nullopt).actions.size(), 11U);
}

TEST(PowerSection, EncodersBuildTheOperationOfTheirKind) {
  const auto section = actions::power_section_from(kCap);
  struct Case {
    std::string_view action;
    nlohmann::json args;
    PowerOperation expected;
  };
  // The suspend delays share one operation and differ in its first member: "suspend-after" gives
  // "default", "saver-suspend" gives "saver". The cap rows show "60%" and "60" both giving 60, and
  // an empty object giving 80 from kCap.
  const std::vector<Case> cases = {
      {"auto_suspend", {{"value", false}}, Op{Op::SetAutoSuspend{false}}},
      {"profile", {{"choice", "Performance"}}, Op{Op::SetProfile{"Performance"}}},
      {"suspend-after", {{"choice", "Never"}}, Op{Op::SetSuspendTimeout{"default", "Never"}}},
      {"saver-suspend", {{"choice", "1 hour"}}, Op{Op::SetSuspendTimeout{"saver", "1 hour"}}},
      {"performance-suspend", {{"choice", "5 minutes"}}, Op{Op::SetSuspendTimeout{"performance", "5 minutes"}}},
      {"blank-after", {{"choice", "1 minute"}}, Op{Op::SetBlankTimeout{"1 minute"}}},
      {"lock-after", {{"choice", "Never"}}, Op{Op::SetLockTimeout{"Never"}}},
      {"lid", {{"choice", "Lock screen"}}, Op{Op::SetLidAction{"Lock screen"}}},
      {"power_key", {{"choice", "Do nothing"}}, Op{Op::SetPowerKeyAction{"Do nothing"}}},
      {"critical", {{"choice", "Suspend"}}, Op{Op::SetCriticalAction{"Suspend"}}},
      {"set-charge-cap", {{"percent", "60%"}}, Op{Op::SetChargeLimit{60}}},
      {"set-charge-cap", {{"percent", "60"}}, Op{Op::SetChargeLimit{60}}},
      {"set-charge-cap", nlohmann::json::object(), Op{Op::SetChargeLimit{80}}},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(section, c.action, c.args), c.expected) << c.action << c.args.dump();
}

// The executor checks arguments before the encoder: a text is taken when it reads, as the encoder
// reads it, as one of the battery's caps, and refused naming "percent" and the caps otherwise, so
// no typo runs as the current cap. Only a left-out "percent" falls back.
TEST(PowerSection, ChargeCapTextIsTakenOnlyWhenItNamesASupportedCap) {
  const auto section = actions::power_section_from(kCap);
  const auto* cap = section.find_action("set-charge-cap");
  ASSERT_NE(cap, nullptr);
  // The choices in this text follow the caps in kCap, so changing those caps means changing it
  // too.
  const std::string refusal = "argument \"percent\" names none of the action's choices (60%, 80%, 100%)";
  // Reading is lenient about a leading plus and repeated percent signs, so "+60" and "60%%" both
  // give 60, but a leading space or trailing letters are refused. "55%" and "90" are numbers yet
  // not supported caps. 4294967376 is 2^32 + 80, which would pass as 80 if it wrapped to 32 bits.
  // "8O" ends in a letter.
  const struct {
    nlohmann::json args;
    std::optional<std::uint32_t> cap;  // none: refused with `refusal`
  } cases[] = {
      {{{"percent", "80%"}}, 80},   {{{"percent", "80"}}, 80},   {{{"percent", "60"}}, 60},
      {{{"percent", "100%"}}, 100}, {{{"percent", "+60"}}, 60},  {{{"percent", "60%%"}}, 60},
      {nlohmann::json::object(), 80},
      {{{"percent", "8O"}}, {}},    {{{"percent", "abc"}}, {}},  {{{"percent", "most"}}, {}},
      {{{"percent", "55%"}}, {}},   {{{"percent", "90"}}, {}},   {{{"percent", ""}}, {}},
      {{{"percent", " 80"}}, {}},   {{{"percent", "080x"}}, {}}, {{{"percent", "4294967376"}}, {}},
  };
  for (const auto& c : cases) {
    const auto checked = zorv_actions::params::check_arguments(cap->params, c.args);
    if (!c.cap) {
      ASSERT_FALSE(checked.has_value()) << c.args.dump();
      EXPECT_EQ(checked.error(), refusal) << c.args.dump();
      continue;
    }
    ASSERT_TRUE(checked.has_value()) << c.args.dump() << ": " << checked.error();
    // The encoder gets the same arguments the check accepted, so the two must agree on the number:
    // "+60" has to pass and also encode as 60.
    EXPECT_EQ(encode(section, "set-charge-cap", c.args), (Op{Op::SetChargeLimit{*c.cap}})) << c.args.dump();
  }
  // A value of another type is refused for its type, as for every text.
  for (const nlohmann::json& wrong : {nlohmann::json(80), nlohmann::json(true)}) {
    // The number 80 equals a supported cap and is still refused, with the type message and not the
    // list of choices.
    const auto checked = zorv_actions::params::check_arguments(cap->params, {{"percent", wrong}});
    ASSERT_FALSE(checked.has_value()) << wrong.dump();
    EXPECT_EQ(checked.error(), "argument \"percent\" must be a text");
  }
}

TEST(PowerSection, BindersFindOnlyPublishedIds) {
  EXPECT_TRUE(actions::bind_power_action("auto_suspend").has_value());
  // "profile" is published, but it takes a choice, so the binder for the on/off action doesn't
  // find it.
  EXPECT_FALSE(actions::bind_power_action("profile").has_value());
  for (std::string_view id : {"profile", "suspend-after", "blank-after", "lock-after", "saver-suspend",
                              "balanced-suspend", "performance-suspend", "lid", "power_key", "critical"}) {
    auto binding = actions::bind_power_choice(id);
    // The binding is dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(binding.has_value()) << id;
    EXPECT_EQ(binding->address.resource_id, "settings.section:power");
    // The label must arrive under "choice", the name the encoders' arguments use. "Never" is sent
    // for each id, "profile" included, and is expected back unchanged.
    EXPECT_EQ(binding->arguments(std::string("Never")).text("choice"), "Never");
  }
  // Ids match exactly: the published one is "power_key" with an underscore, while others such as
  // "lock-after" have a hyphen.
  EXPECT_FALSE(actions::bind_power_choice("power-key").has_value());
  EXPECT_FALSE(actions::bind_power_choice("auto_suspend").has_value());

  const std::vector<std::uint32_t> caps{60, 100};
  // The cap has its own binder, which is given the caps and the current one, and puts the label
  // under "percent" instead of "choice".
  auto cap = actions::power_section_with_charge_cap(caps, 100);
  ASSERT_TRUE(cap.has_value());
  EXPECT_EQ(cap->address.action_id, "set-charge-cap");
  EXPECT_EQ(cap->arguments(std::string("60%")).text("percent"), "60%");
}

}  // namespace power_section_test
