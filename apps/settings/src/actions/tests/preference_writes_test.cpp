// Preference writes as the running program makes them: each a job of its file's writer, the
// interface thread only asking and taking in. Writes of one key asked while the file's lock is
// held land in the order asked, each answering its own value; the key shows the last value asked
// until no write of it remains; "already" is judged on the file as the write finds it.
#include "actions/preference_writes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "actions/published_preferences.hpp"
#include "base/file_lock.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/workers.hpp"
#include "records/local_settings.hpp"
#include "settings_app/testing/held_writer.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "settings_store/paths.hpp"

namespace preference_writes_test {

namespace writes = actions::preference_writes;
using namespace std::chrono_literals;
using records::SettingValue;
using Outcome = std::optional<std::expected<std::string, zorv_actions::ActionError>>;

class PreferenceWrites : public ::testing::Test {
 protected:
  void SetUp() override { writes::write_on_workers(true); }
  void TearDown() override {
    held.let_go_all();
    EXPECT_TRUE(settings_app::workers::finish_workers(5s));
    writes::write_on_workers(false);
  }

  // Polls the pending outcome as the endpoint does, until it answers.
  Outcome answered(const zorv_actions::PendingOutcome& pending) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (auto outcome = pending(doc)) return outcome;
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
  }
  std::optional<SettingValue> shown(const std::string& key) {
    const auto value = control_doc::get_value(doc, key);
    if (!value) return std::nullopt;
    if (const bool* on = value->as_bool()) return SettingValue{*on};
    if (const std::string* text = value->as_str()) return SettingValue{*text};
    return std::nullopt;
  }

  settings_app::testing::TempHome home;
  collab_doc::Document doc = control_doc::new_document();
  settings_app::testing::HeldWriter held;
};

struct Pair {
  std::string key;
  SettingValue stored;
  SettingValue first;
  SettingValue second;
  std::function<SettingValue(const settings_app::LocalSettings&)> in_file;
};

const std::vector<Pair>& pairs() {
  static const std::vector<Pair> rows = {
      {"appearance.theme", SettingValue{std::string("Light")}, SettingValue{std::string("Nord")},
       SettingValue{std::string("Light")}, [](const auto& s) { return SettingValue{s.appearance.theme}; }},
      {"appearance.theme", SettingValue{std::string("Light")}, SettingValue{std::string("Nord")},
       SettingValue{std::string("Dracula")}, [](const auto& s) { return SettingValue{s.appearance.theme}; }},
      {"a11y.large_cursor", SettingValue{false}, SettingValue{true}, SettingValue{false},
       [](const auto& s) { return SettingValue{s.accessibility.large_cursor}; }},
  };
  return rows;
}

// Another program holds settings.json's lock while two values of one key are asked: the second
// waits for the first, each answers with its own value (never "already" for a value the file did
// not hold then), and the file ends with the second.
TEST_F(PreferenceWrites, TwoWritesOfOneKeyWhileTheLockIsHeldLandInTheOrderAsked) {
  for (const Pair& row : pairs()) {
    SCOPED_TRACE(row.key + " " + actions::applied_text(row.key, row.second, true));
    ASSERT_TRUE(actions::apply_setting(row.key, row.stored));
    const auto path = settings_store::settings_path().value();
    auto lock = base::lock_exclusive(path.string() + ".lock", "settings.json");
    ASSERT_TRUE(lock);
    const auto first = writes::start(doc, row.key, row.first);
    const auto second = writes::start(doc, row.key, row.second);
    EXPECT_EQ(shown(row.key), row.second) << "the key shows the last value asked";
    std::this_thread::sleep_for(200ms);
    lock->release();
    const Outcome one = answered(first);
    const Outcome two = answered(second);
    ASSERT_TRUE(one && *one) << (one ? one->error().to_string() : "no answer");
    ASSERT_TRUE(two && *two) << (two ? two->error().to_string() : "no answer");
    EXPECT_EQ(**one, actions::applied_text(row.key, row.first, true));
    EXPECT_EQ(**two, actions::applied_text(row.key, row.second, true));
    EXPECT_EQ(row.in_file(settings_app::load_local_settings()), row.second);
    EXPECT_EQ(shown(row.key), row.second);
    EXPECT_FALSE(writes::writing(row.key));
  }
}

// While a later write of the key is queued, the end of an earlier one leaves the key on the last
// value asked; the file's value is shown once none remains.
TEST_F(PreferenceWrites, TheKeyShowsTheLastValueAskedUntilNoWriteOfItRemains) {
  ASSERT_TRUE(actions::apply_setting("a11y.large_cursor", SettingValue{false}));
  const auto on = writes::start(doc, "a11y.large_cursor", SettingValue{true});
  ASSERT_TRUE(answered(on));  // the first write ends before the next is asked
  held.hold();
  const auto off = writes::start(doc, "a11y.large_cursor", SettingValue{false});
  held.hold();
  const auto on_again = writes::start(doc, "a11y.large_cursor", SettingValue{true});
  EXPECT_EQ(shown("a11y.large_cursor"), SettingValue{true});
  held.let_go();  // the gate before "off": "off" is written, "on again" still waits behind a gate
  ASSERT_TRUE(answered(off));
  EXPECT_FALSE(settings_app::load_local_settings().accessibility.large_cursor);
  EXPECT_EQ(shown("a11y.large_cursor"), SettingValue{true}) << "a write of the key is still queued";
  EXPECT_TRUE(writes::writing("a11y.large_cursor"));
  held.let_go();
  ASSERT_TRUE(answered(on_again));
  EXPECT_TRUE(settings_app::load_local_settings().accessibility.large_cursor);
  EXPECT_FALSE(writes::writing("a11y.large_cursor"));
}

// "Already" is what the file holds when the write runs: a value stored meanwhile by another
// program is answered "already" and written again by nobody; one the file held when asked but no
// longer holds when the write runs is written.
TEST_F(PreferenceWrites, AlreadyIsJudgedOnTheFileAsTheWriteFindsIt) {
  ASSERT_TRUE(actions::apply_setting("appearance.theme", SettingValue{std::string("Light")}));
  held.hold();
  const auto nord = writes::start(doc, "appearance.theme", SettingValue{std::string("Nord")});
  const auto light = writes::start(doc, "appearance.theme", SettingValue{std::string("Light")});
  // Another program stores Nord before either write runs.
  ASSERT_TRUE(settings_app::update_local_settings([](settings_app::LocalSettings& s) -> std::expected<void, std::string> {
    s.appearance.theme = "Nord";
    return {};
  }));
  held.let_go();
  const Outcome one = answered(nord);
  const Outcome two = answered(light);
  ASSERT_TRUE(one && *one && two && *two);
  EXPECT_EQ(**one, "Theme is already \"Nord\".");
  EXPECT_EQ(**two, "Theme saved as \"Light\".");
  EXPECT_EQ(settings_app::load_local_settings().appearance.theme, "Light");
}

// A failed write is news only to whoever shows the keys of its preference.
TEST_F(PreferenceWrites, AFailedWriteIsTheFailureOfItsKeysOnly) {
  const auto path = settings_store::settings_path().value();
  std::filesystem::create_directories(path);  // a folder where the file should be: nothing reads
  const auto failed = writes::start(doc, "region.currency", SettingValue{std::string("CHF")});
  const Outcome outcome = answered(failed);
  ASSERT_TRUE(outcome && !*outcome);
  const auto region = writes::latest_failure([](std::string_view key) { return key.starts_with("region."); });
  ASSERT_TRUE(region);
  EXPECT_EQ(region->key, "region.currency");
  EXPECT_EQ(region->text, outcome->error().to_string());
  EXPECT_FALSE(writes::latest_failure([](std::string_view key) { return key.starts_with("sound."); }));
}

}  // namespace preference_writes_test
