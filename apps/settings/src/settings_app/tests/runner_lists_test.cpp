// The runner checks a request's labels against the very lists the sections publish: every choice
// the Power, Updates and Displays sections offer passes, and a label they do not offer is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "panes/display/display_section.hpp"
#include "panes/power/power_section.hpp"
#include "panes/updates/updates_section.hpp"
#include "records/display_operation.hpp"
#include "records/power_operation.hpp"
#include "records/update_operation.hpp"
#include "settings_app/runner.hpp"
#include "settings_app/runner_steps.hpp"

namespace runner_lists_test {

using settings_app::runner_steps::Check;

// Reads the payload as the given record type and hands it straight to the runner's check, so there
// is no host, cell or pane in play. An error from reading carries the prefix "unreadable: ", which
// tells it from a refusal by the check itself.
template <class Operation>
Check check_payload(std::string_view payload) {
  auto operation = Operation::from_json_slice(payload);
  if (!operation) return std::unexpected("unreadable: " + operation.error().to_string());
  return settings_app::runner_steps::check(settings_app::RunnerSystem{}, *operation);
}

struct Section {
  // Used in failure messages alone.
  std::string name;
  actions::Resource resource;
  std::function<Check(std::string_view)> check;
};

TEST(RunnerLists, EveryChoiceASectionPublishesPassesAndAnotherLabelIsRefused) {
  const Section sections[] = {
      {"power", actions::power_section_from(std::nullopt), &check_payload<records::PowerOperation>},
      {"updates", actions::updates_section(), &check_payload<records::UpdateOperation>},
      {"displays", actions::displays_section_from(std::nullopt), &check_payload<records::DisplayOperation>},
  };
  std::size_t lists = 0;
  for (const auto& section : sections) {
    for (const auto& spec : section.resource.actions) {
      // The test fills in one argument per request, so an action with several parameters, with
      // another kind of parameter or with an empty list is passed over.
      if (spec.params.size() != 1 || spec.params[0].kind != zorv_actions::params::ParamKind::Choice ||
          spec.params[0].allowed_values.empty()) {
        continue;
      }
      ++lists;
      const std::string& name = spec.params[0].name;
      for (const auto& label : spec.params[0].allowed_values) {
        // The double braces make a JSON object with one member, the parameter's name mapped to the
        // label.
        const auto encoded = spec.encode(zorv_actions::ActionArgs(nlohmann::json{{name, label}}));
        const auto checked = section.check(encoded.payload);
        EXPECT_TRUE(checked.has_value()) << section.name << " " << spec.id << " \"" << label
                                         << "\": " << (checked ? "" : checked.error());
      }
      // The same request with a label no list holds.
      const std::string& first = spec.params[0].allowed_values.front();
      auto payload = spec.encode(zorv_actions::ActionArgs(nlohmann::json{{name, first}})).payload;
      // Dumping the label adds its quotes and JSON escapes, so the search matches the whole string
      // as it stands in the payload.
      const std::string quoted = nlohmann::json(first).dump();
      const auto at = payload.find(quoted);
      // Stops here if the label was not found, since replacing at npos would throw.
      ASSERT_NE(at, std::string::npos) << payload;
      payload.replace(at, quoted.size(), "\"Not a published label\"");
      EXPECT_FALSE(section.check(payload).has_value()) << section.name << " " << spec.id << ": " << payload;
    }
  }
  // Skipped actions raise no failure, so without this count the test would pass even if no list
  // had been checked.
  EXPECT_GE(lists, 10U) << "the sections publish their choice lists";
}

}  // namespace runner_lists_test
