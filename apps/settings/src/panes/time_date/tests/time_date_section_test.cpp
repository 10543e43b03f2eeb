// The Time & Date section: the three actions, their requests and the pane's binders.
#include <gtest/gtest.h>

#include "actions/catalogue.hpp"
#include "panes/time_date/time_date_section.hpp"
#include "records/time_date_operation.hpp"
#include "zorv_actions/params.hpp"

namespace actions {
namespace time_date_section_test {

using records::TimeDateOperation;

// Actions are compared by position, so the section's order is part of what is checked: swapping
// two correct actions still fails here.
TEST(TimeDateSection, PublishesItsThreeDeviceLocalActionsUnderThePaneId) {
  const Resource section = time_date_section();
  EXPECT_EQ(section.id, "settings.section:time_date");
  EXPECT_EQ(section.kind, "settings.section");
  EXPECT_EQ(section.title, "Time & Date");
  ASSERT_EQ(section.actions.size(), 3u);
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"automatic-time", "Set automatic time"}, {"24-hour", "Set 24-hour time"}, {"timezone", "Set time zone"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& spec = section.actions[i];
    EXPECT_EQ(spec.id, expected[i].first);
    EXPECT_EQ(spec.title, expected[i].second);
    EXPECT_EQ(spec.effect_class, kEffectOperation);
    EXPECT_EQ(spec.operation_type, std::optional<std::string>(std::string(TimeDateOperation::kTypeId)));
    // An assertion rather than an expectation, because the next line dereferences the contract.
    ASSERT_TRUE(spec.contract.has_value());
    EXPECT_EQ(spec.contract->tags, (std::vector<std::string>{"device-local", "time-date"}));
    // Stopping here on a wrong count keeps the `params[0]` reads after the loop within bounds.
    ASSERT_EQ(spec.params.size(), 1u);
  }
  EXPECT_EQ(section.actions[0].params[0].title, "Whether this local time control is enabled");
  EXPECT_EQ(section.actions[2].params[0].name, "choice");
  EXPECT_EQ(section.actions[2].params[0].title, "Time zone");
  EXPECT_TRUE(section.actions[2].params[0].allowed_values.empty()) << "the runner checks the zone";
}

// A round trip: the action is looked up by id, its arguments are encoded into a request, and the
// payload is decoded again and compared as a whole operation. Both the writing and the reading
// side must therefore agree on the format.
TEST(TimeDateSection, EachInvocationYieldsItsOperation) {
  const Resource section = time_date_section();
  struct Case {
    std::string_view action;
    nlohmann::json args;
    TimeDateOperation expected;
  };
  // Both values of the automatic switch are listed, so an encoder that ignores its argument cannot
  // pass. The empty object shows the default: a timezone request without `choice` decodes as UTC.
  const Case cases[] = {
      {"automatic-time", {{"value", true}}, TimeDateOperation{TimeDateOperation::SetAutomaticTime{true}}},
      {"automatic-time", {{"value", false}}, TimeDateOperation{TimeDateOperation::SetAutomaticTime{false}}},
      {"24-hour", {{"value", false}}, TimeDateOperation{TimeDateOperation::SetHourCycle{false}}},
      {"timezone", {{"choice", "Asia/Tokyo"}}, TimeDateOperation{TimeDateOperation::SetTimezone{"Asia/Tokyo"}}},
      {"timezone", nlohmann::json::object(), TimeDateOperation{TimeDateOperation::SetTimezone{"UTC"}}},
      // Passed on verbatim: the runner refuses what the system does not list.
      {"timezone", {{"choice", "../../etc/passwd"}}, TimeDateOperation{TimeDateOperation::SetTimezone{"../../etc/passwd"}}},
  };
  for (const auto& c : cases) {
    const auto* spec = section.find_action(c.action);
    ASSERT_NE(spec, nullptr) << c.action;
    // `encode` is called directly, without `check_arguments` before it, so the UTC default seen
    // here comes from the encoding and decoding alone.
    const auto request = spec->encode(zorv_actions::ActionArgs(c.args));
    EXPECT_EQ(request.operation_type, TimeDateOperation::kTypeId);
    auto decoded = TimeDateOperation::from_json_slice(request.payload);
    ASSERT_TRUE(decoded.has_value()) << request.payload;
    EXPECT_EQ(*decoded, c.expected) << c.action << " " << c.args.dump();
  }
}

// Another program may leave the zone out (it becomes UTC), but a switch without its value would be
// read as "off", so that one is refused before it is encoded.
TEST(TimeDateSection, OnlyTheZoneMayBeLeftOut) {
  const Resource section = time_date_section();
  const std::pair<std::string_view, bool> cases[] = {
      {"timezone", true}, {"automatic-time", false}, {"24-hour", false}};
  for (const auto& [action, accepted] : cases) {
    const auto* spec = section.find_action(action);
    ASSERT_NE(spec, nullptr) << action;
    // The check needs only the parameter descriptions and the arguments. An empty object isolates
    // the question of which parameter is required.
    const auto checked = zorv_actions::params::check_arguments(spec->params, nlohmann::json::object());
    EXPECT_EQ(checked.has_value(), accepted) << action;
  }
}

// Each binder answers an id it does not handle with an empty optional. The switch binder refuses
// the zone action and the shortened id "automatic", so ids must match in full.
TEST(TimeDateSection, BindersAnswerOnlyTheirOwnActions) {
  const auto automatic = bind_time_date_action("automatic-time");
  ASSERT_TRUE(automatic.has_value());
  EXPECT_EQ(automatic->address.resource_id, "settings.section:time_date");
  // The key has to be the one the encoder reads: `value` for a switch, `choice` for the zone
  // further down. A bound control and a direct invocation then produce the same arguments.
  EXPECT_EQ(automatic->arguments(true).json(), (nlohmann::json{{"value", true}}));
  EXPECT_TRUE(bind_time_date_action("24-hour").has_value());
  EXPECT_FALSE(bind_time_date_action("timezone").has_value());
  EXPECT_FALSE(bind_time_date_action("automatic").has_value());

  const auto zone = bind_timezone_action("timezone");
  ASSERT_TRUE(zone.has_value());
  EXPECT_EQ(zone->arguments(std::string("Europe/Berlin")).json(), (nlohmann::json{{"choice", "Europe/Berlin"}}));
  EXPECT_FALSE(bind_timezone_action("24-hour").has_value());
}

}  // namespace time_date_section_test
}  // namespace actions
