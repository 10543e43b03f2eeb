// Each pane read through its parts, with its services and files failing at the pane's start: a
// service absent or frozen, a file that does not parse. The window is the real root driven by
// its own loop alone, as the program runs it: it sleeps until something is due (a worker's wake,
// a deadline the pane asked for) and passes then; no input comes between the pane's start and the
// last check. Until its parts are read, none of the pane's controls standing on them claims a
// value and each failed part offers its Refresh in its own card, beside the line that says why;
// once the service answers or the file is mended, the pane draws what it read within 6 s.
//
// A row names the pane, what fails and how it is mended, the parts that fail, and what the frame
// draws before and after; one driver runs every row.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "account_records/transaction.hpp"
#include "agent_provider_config/config.hpp"
#include "base/file_lock.hpp"
#include "base/testing/scoped_env.hpp"
#include "harness/lock_holder.hpp"
#include "os_actions/power.hpp"
#include "pane_support/backend_choice.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/workers.hpp"
#include "panes/about/about_pane.hpp"
#include "panes/agent_models/agent_models_pane.hpp"
#include "panes/accessibility/accessibility_pane.hpp"
#include "panes/accounts/accounts_pane.hpp"
#include "panes/audio/audio_pane.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/device_mesh/mesh_locations.hpp"
#include "panes/display/display_pane.hpp"
#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"
#include "panes/notifications/notifications_pane.hpp"
#include "panes/permissions/privacy_pane.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"
#include "panes/placeholder/loading_pane.hpp"
#include "panes/power/power_labels.hpp"
#include "panes/power/power_pane.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"
#include "panes/network/network_pane.hpp"
#include "panes/printers/printers_pane.hpp"
#include "panes/storage/storage_pane.hpp"
#include "panes/time_date/time_date_pane.hpp"
#include "panes/updates/update_host.hpp"
#include "panes/updates/updates_pane.hpp"
#include "panes/users/users_pane.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "settings_store/hardware/key_chord.hpp"
#include "settings_store/hardware/shortcut_config.hpp"
#include "settings_store/paths.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/card.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace pane_parts_table_test {

namespace fs = std::filesystem;
namespace t = zorv_ui::testing;
namespace w = zorv_ui::widget;
namespace choice = settings_app::backend_choice;
using settings_app::Pane;
using settings_app::testing::RootWindow;
using settings_app::testing::TempHome;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a part may take to answer once its service answers or its file is mended.
constexpr auto kDrawnWithin = 6s;
// How long after the parts failed the row lets their service answer or mends their file.
constexpr auto kComesUpAfter = 1s;
// How long the first readings may take to fail: a frozen service's limit included.
constexpr auto kFailsWithin = 20s;
// The limit a frozen stand-in keeps a caller waiting before it fails with the time-out.
constexpr auto kFrozenLimit = 1s;

// ---- what a row makes fail ----

// Runs `mend` when the last holder goes.
class OnRelease {
 public:
  explicit OnRelease(std::function<void()> mend) : m_mend(std::move(mend)) {}
  ~OnRelease() { m_mend(); }
  OnRelease(const OnRelease&) = delete;
  OnRelease& operator=(const OnRelease&) = delete;

 private:
  std::function<void()> m_mend;
};

// Makes a row's service or file fail in the test's home; dropping what it returns lets the
// service answer, or mends the file, as another program would. Null when it could not.
using Failing = std::function<std::shared_ptr<void>(const TempHome& home)>;

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // Replaced whole, as an editor saves: a reading never meets it half written.
  const fs::path next = fs::path(path) += ".next";
  std::ofstream(next, std::ios::trunc) << text;
  fs::rename(next, path);
}

// The simulated device's file does not parse, and another program holds its lock, so it is not
// put aside and seeded meanwhile: every service read from it fails as not read. Mended: the lock
// goes and the file is seeded anew (the spoilt one kept aside), as the program's next change does.
std::shared_ptr<void> device_unreadable(const TempHome& home) {
  write_file(home.device(), "{\"time\": {,}");
  auto lock = std::make_shared<harness::LockHolder>(fs::path(home.device()) += ".lock");
  if (!lock->holding()) return nullptr;
  return std::make_shared<OnRelease>([lock, path = home.device()]() mutable {
    lock.reset();
    EXPECT_TRUE(sim_device::Device(path).seed());
  });
}

// The simulated device's file is missing and another program holds its lock, stopped, as a
// stopped editor or a program on a stalled network home would: a reading waits for the seeding it
// asks for, which waits for the lock, until the lock's limit, and then fails as not read. Mended:
// the holder goes, and the program's next reading has the device seeded and reads it.
std::shared_ptr<void> device_frozen(const TempHome& home) {
  std::error_code ec;
  fs::remove(home.device(), ec);
  auto lock = std::make_shared<harness::LockHolder>(fs::path(home.device()) += ".lock");
  if (!lock->holding() || fs::exists(home.device())) return nullptr;
  lock->freeze();
  return std::make_shared<OnRelease>([lock]() mutable { lock.reset(); });
}

// A service chosen at start that does not answer: its probe finds nothing until the row lets it.
std::array<std::atomic<bool>, choice::kBackendCount> g_answers{};
constexpr std::string_view kNothingAnswers = "nothing answers on the test's bus";

template <choice::Backend kBackend>
choice::Found probe() {
  if (!g_answers[static_cast<std::size_t>(kBackend)]) return std::unexpected(std::string(kNothingAnswers));
  return std::string("the test's service");
}

template <choice::Backend kBackend>
std::shared_ptr<void> absent(const TempHome&) {
  auto& answers = g_answers[static_cast<std::size_t>(kBackend)];
  answers = false;
  choice::register_probe({.backend = kBackend, .subject = "parts-table", .choose = &probe<kBackend>});
  choice::record(kBackend, choice::Outcome::unavailable, std::string(kNothingAnswers));
  return std::make_shared<OnRelease>([&answers] { answers = true; });
}

// A gate a frozen stand-in waits at.
class Gate {
 public:
  // False when the gate stayed shut for `limit`.
  bool pass_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_opened.wait_for(lock, limit, [this] { return m_open; });
  }
  void open() {
    {
      const std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_opened.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_open = false;
};

// The power-profile service frozen at the opening: a call waits out the service's limit and fails
// with the time-out, until it is let go; then it answers as the simulated device does.
class FrozenProfiles final : public os_actions::power::PowerProfileService {
 public:
  explicit FrozenProfiles(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
  std::expected<os_actions::power::PowerProfile, std::string> active() override {
    if (!m_gate->pass_within(kFrozenLimit)) return std::unexpected(timed_out());
    return m_answers.active();
  }
  std::expected<std::vector<os_actions::power::PowerProfile>, std::string> available() override {
    if (!m_gate->pass_within(kFrozenLimit)) return std::unexpected(timed_out());
    return m_answers.available();
  }
  std::expected<void, std::string> set_active(os_actions::power::PowerProfile profile) override {
    if (!m_gate->pass_within(kFrozenLimit)) return std::unexpected(timed_out());
    return m_answers.set_active(profile);
  }

 private:
  static std::string timed_out() { return "power-profiles-daemon did not answer within 1 s"; }
  std::shared_ptr<Gate> m_gate;
  os_actions::power::SimulatedPowerProfiles m_answers;
};

std::shared_ptr<void> profiles_frozen(const TempHome&) {
  auto gate = std::make_shared<Gate>();
  os_actions::power::install(std::make_shared<FrozenProfiles>(gate));
  return std::make_shared<OnRelease>([gate] { gate->open(); });
}

// The update service's `bootc status` fails, as it does while the device it reads is not there;
// every other command answers. Let go, it answers from the simulated device.
class FailingImages final : public panes::updates::UpdateHost {
 public:
  std::expected<bounded_command::Output, std::string> run(panes::updates::Program program,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::seconds timeout) override {
    if (program == panes::updates::Program::bootc && m_failing) {
      return std::unexpected(std::string(sim_device::kNotReadMissing));
    }
    return m_answers.run(program, args, timeout);
  }
  panes::updates::PolicyText read_policy() override { return m_answers.read_policy(); }
  void answer() { m_failing = false; }

 private:
  std::atomic<bool> m_failing = true;
  panes::updates::SimulatedUpdateHost m_answers;
};

std::shared_ptr<void> images_failing(const TempHome&) {
  auto host = std::make_shared<FailingImages>();
  panes::updates::install_host(host);
  return std::make_shared<OnRelease>([host] { host->answer(); });
}

// The update service answers, but `systemctl is-enabled` cannot reach systemd, or the update
// policy file is there and cannot be read. Let go, both answer from the simulated device.
class FailingSettings final : public panes::updates::UpdateHost {
 public:
  enum class What : std::uint8_t { timer, policy };
  explicit FailingSettings(What what) : m_what(what) {}
  std::expected<bounded_command::Output, std::string> run(panes::updates::Program program,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::seconds timeout) override {
    if (m_what == What::timer && m_failing && program == panes::updates::Program::systemctl && !args.empty() &&
        args[0] == "is-enabled") {
      bounded_command::Output out;
      out.stderr_bytes = "Failed to connect to bus: No such file or directory\n";
      out.status.code = 1;
      return out;
    }
    return m_answers.run(program, args, timeout);
  }
  panes::updates::PolicyText read_policy() override {
    if (m_what == What::policy && m_failing) return std::unexpected(std::string("/var/lib/zorv/update-policy: Permission denied"));
    return m_answers.read_policy();
  }
  void answer() { m_failing = false; }

 private:
  What m_what;
  std::atomic<bool> m_failing = true;
  panes::updates::SimulatedUpdateHost m_answers;
};

template <FailingSettings::What kWhat>
std::shared_ptr<void> update_settings_failing(const TempHome&) {
  auto host = std::make_shared<FailingSettings>(kWhat);
  panes::updates::install_host(host);
  return std::make_shared<OnRelease>([host] { host->answer(); });
}

// The active identity's record does not parse; mended, it names Alex Morgan.
std::shared_ptr<void> identity_unparseable(const TempHome& home) {
  const fs::path ids = home.dir() / "identities";
  write_file(ids / "me" / "identity.json", R"({"label": "Alex Morgan", "public_key": )");
  write_file(ids / "active", "me\n");
  return std::make_shared<OnRelease>([ids] {
    write_file(ids / "me" / "identity.json",
               R"({"label":"Alex Morgan","public_key":")" + std::string(64, 'a') + R"(","protection":0})");
  });
}

// The account store with a trailing comma; mended, it holds Carol's files.
std::shared_ptr<void> accounts_unparseable(const TempHome& home) {
  const auto saved = settings::accounts::save_account(
      std::nullopt,
      {.id = "dav-1",
       .type_id = "webdav",
       .display_name = "Carol's files",
       .config = {R"({"id":"dav-1","label":"Carol's files","base_url":"https://dav.example.test","username":"carol"})"}},
      std::nullopt);
  if (!saved) {
    ADD_FAILURE() << saved.error();
    return nullptr;
  }
  const fs::path store = home.dir() / "zorv" / "accounts" / "accounts.json";
  std::ifstream in(store, std::ios::binary);
  std::string mended((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!mended.ends_with("}")) return nullptr;
  write_file(store, mended.substr(0, mended.size() - 1) + ",}");
  return std::make_shared<OnRelease>([store, mended] { write_file(store, mended); });
}

// The chord the mended shortcuts file gives Open search, which is not its default.
constexpr std::string_view kSearchChord = "Super+S";
constexpr std::string_view kSearchControl = "shortcuts.search";

// The shortcuts file cut off; mended, it binds Open search to Super+S.
std::shared_ptr<void> shortcuts_unparseable(const TempHome&) {
  const auto path = settings_store::hardware::shortcuts_path();
  if (!path) return nullptr;
  write_file(*path, R"({"version": 1, "shortcuts": {"0": )");
  return std::make_shared<OnRelease>([] {
    auto config = settings_store::hardware::ShortcutConfig::defaults();
    const auto chord = settings_store::hardware::KeyChord::parse(kSearchChord);
    ASSERT_TRUE(chord);
    ASSERT_TRUE(config.set(0, *chord));
    const auto saved = config.save();
    EXPECT_TRUE(saved) << saved.error().text();
  });
}

// A providers file with a trailing comma: mended, it holds no provider (as a first start does).
std::shared_ptr<void> providers_unparseable(const TempHome&) {
  const auto path = agent_provider_config::config_file();
  if (!path) return nullptr;
  write_file(*path, R"({"profiles": [],})");
  return std::make_shared<OnRelease>([path = *path] { write_file(path, R"({"profiles": []})"); });
}

// The relay configuration the pane reads, named as a simulated device's start names it, with a
// bracket left open; mended, it holds a role.
std::shared_ptr<void> relay_unparseable(const TempHome& home) {
  const fs::path relay = home.dir() / "relay.toml";
  write_file(relay, "role = [broken\n");
  panes::device_mesh::MeshLocations at;
  at.config_path = relay;
  panes::device_mesh::set_locations(at);
  return std::make_shared<OnRelease>([relay] { write_file(relay, "role = \"hybrid\"\n[services]\ncompute = true\n"); });
}

// settings.json stands as a folder: it is there and cannot be read. Mended, it is a file again that
// turns tap to click off.
std::shared_ptr<void> settings_unreadable(const TempHome&) {
  const auto path = settings_store::settings_path();
  if (!path) return nullptr;
  fs::create_directories(*path / "in-the-way");
  return std::make_shared<OnRelease>([path = *path] {
    fs::remove_all(path);
    write_file(path, R"({"version": 1, "input": {"tap_to_click": false}})");
  });
}

// ---- what the frame draws ----

// The value the control draws, as assistive technology reads it; none when it is not drawn.
std::optional<std::string> drawn(RootWindow& window, std::string_view control) {
  auto* widget = t::find_by_control_id(window.root(), control);
  if (widget == nullptr) return std::nullopt;
  const auto node = widget->accessibility();
  return node ? node->value.value_or("") : std::string();
}

// What a control claims as a fact: a switch on or off, a slider's level, a list's entry, a
// field's text, a recorder's chord; or a press or a choice it takes on what is not known. None
// when it claims nothing: a switch drawn unknown, a list or recorder with nothing chosen that
// takes no press, an empty field. A slider has no unknown level: drawn at all, it claims one.
std::optional<std::string> claim(w::Widget& control) {
  const auto node = control.accessibility();
  const std::string value = node ? node->value.value_or("") : std::string();
  if (auto* toggle = dynamic_cast<w::Toggle*>(&control)) {
    if (!toggle->state_unknown()) return "a switch drawn " + value;
    if (toggle->is_enabled()) return "an unknown switch that takes a press";
    return std::nullopt;
  }
  if (dynamic_cast<w::Slider*>(&control) != nullptr) return "a slider at " + value;
  if (auto* list = dynamic_cast<w::Dropdown*>(&control)) {
    if (list->model().chosen_text() != nullptr) return "a list showing " + value;
    if (list->is_enabled()) return "a list that takes a choice";
    return std::nullopt;
  }
  if (auto* recorder = dynamic_cast<w::ShortcutRecorder*>(&control)) {
    if (!recorder->label().empty() && recorder->label() != settings_app::kNotRead) return "a recorder showing " + value;
    if (recorder->is_enabled()) return "a recorder that takes a chord";
    return std::nullopt;
  }
  if (dynamic_cast<w::TextInput*>(&control) != nullptr && !value.empty()) return "a field holding " + value;
  return std::nullopt;
}

// Whether a control of the pane stands on something the row keeps readable (the settings file,
// another part), and so may claim a value.
using Elsewhere = std::function<bool(std::string_view control)>;
Elsewhere all_but(std::vector<std::string> controls) {
  return [controls = std::move(controls)](std::string_view id) {
    return std::ranges::find(controls, id) == controls.end();
  };
}
Elsewhere only(std::vector<std::string> controls) {
  return [controls = std::move(controls)](std::string_view id) {
    return std::ranges::find(controls, id) != controls.end();
  };
}

// The pane the window shows; null while none is built.
settings_app::PaneWidget* shown_pane(RootWindow& window) {
  return t::find_first<settings_app::PaneWidget>(window.root());
}

// The innermost card around the control, within `root`; null when it is in none.
w::Card* card_holding(w::Widget& root, std::string_view control, w::Card* around = nullptr) {
  if (auto* card = dynamic_cast<w::Card*>(&root)) around = card;
  if (root.control_id() == control) return around;
  for (w::Widget& child : root.children_mut()) {
    if (w::Card* found = card_holding(child, control, around)) return found;
  }
  return nullptr;
}

// Runs the window's loop as the program runs it, checking `done` after each pass: the loop sleeps
// until something is due (a worker's wake, a deadline the pane asked for, the window's own
// animation) and nothing else wakes it, so a pane that asks for no wake-up is not read again.
// False once `patience` ran out first; the loop is woken then so that it does not sleep on.
bool run_until(RootWindow& window, std::chrono::milliseconds patience, const std::function<bool()>& done) {
  auto& loop = window.loop();
  const auto end = Clock::now() + patience;
  std::jthread alarm([&loop, end](const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    (void)woken.wait_until(lock, stop, end, [] { return false; });
    if (!stop.stop_requested()) loop.waker().notify();
  });
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    loop.wait();
    (void)loop.run_once();
  }
}

// ---- the table ----

using Draws = std::function<bool(RootWindow&)>;

struct PartsRow {
  std::string_view name;
  Pane pane;
  Failing fail;
  // The parts of the pane that fail: each offers "<id>.refresh" in its card until it is read. A
  // part the pane drops once it is read (the placeholder's, replaced by the pane) counts as read.
  std::vector<std::string> parts;
  // Drawn while they are not read ("Not read"), and never then (what would state a fact).
  std::vector<std::string> unread;
  std::vector<std::string> never;
  // Once read: texts the frame draws, and where given what else it draws.
  std::vector<std::string> read;
  Draws draws;
  // The controls standing on what the row keeps readable; every other control of the pane claims
  // no value until the parts are read.
  Elsewhere elsewhere = [](std::string_view) { return false; };
  // The parts fail no sooner than this after their service or file began to fail: a reading that
  // waits for a stopped peer fails once it waited its limit, and meanwhile the pane goes on drawing.
  std::chrono::milliseconds fails_after{0};
  // The part is the whole pane (its one part, the placeholder's service or the store a pane lists):
  // its line and Refresh head the pane itself instead of a card among others.
  bool whole_pane = false;
};

std::string test_name(std::string_view row) {
  std::string name;
  for (const char c : row) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

class PanePartsTable : public ::testing::TestWithParam<PartsRow> {
 protected:
  void TearDown() override {
    // The pane's workers end before the home goes, or they would write into the next row's.
    EXPECT_TRUE(settings_app::workers::finish_workers(10s));
    for (std::size_t i = 0; i < choice::kBackendCount; ++i) {
      choice::record(static_cast<choice::Backend>(i), choice::Outcome::undecided);
    }
    os_actions::power::install(nullptr);
    panes::updates::install_host(nullptr);
    panes::device_mesh::set_locations({});
  }

  TempHome home{"zorv-parts-table"};
  base::testing::ScopedEnv identities{"ZORV_IDENTITY_DIR", (home.dir() / "identities").string()};
  // No keyring or desktop service of the host is reached.
  base::testing::ScopedEnv session_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.dir() / "no-bus").string()};
};

TEST_P(PanePartsTable, FailingPartsAreNotDrawnAsFactsOfferRefreshAndAreDrawnOnceTheyAnswer) {
  const PartsRow& row = GetParam();
  // From the moment it fails: what the window starts may read before the pane does.
  const auto started = Clock::now();
  std::shared_ptr<void> failing = row.fail(home);
  ASSERT_NE(failing, nullptr) << "the row's service or file was not made to fail";
  RootWindow window;
  // The pane's start; from here on only the loop's own wakes.
  window.app().select_pane(row.pane);
  window.pass();

  // The controls that claimed a value while the parts were not read, with what they claimed.
  std::set<std::string> claimed;
  const auto look = [&](settings_app::PaneWidget& pane) {
    t::walk(pane, [&](w::Widget& control) {
      const auto id = control.control_id();
      if (!id || row.elsewhere(*id)) return;
      if (const auto said = claim(control)) claimed.insert(*id + ": " + *said);
    });
  };
  const auto every_part = [&](settings_app::PaneWidget& pane, const std::function<bool(const settings_app::PartState&)>& is) {
    return std::ranges::all_of(row.parts, [&](const std::string& id) { return pane.parts().has(id) && is(pane.part(id)); });
  };
  const auto none_read = [&](settings_app::PaneWidget& pane) {
    return std::ranges::none_of(row.parts, [&](const std::string& id) { return pane.parts().has(id) && pane.part(id).read; });
  };
  const auto all_read = [&](settings_app::PaneWidget& pane) {
    return std::ranges::all_of(row.parts, [&](const std::string& id) { return !pane.parts().has(id) || pane.part(id).read; });
  };

  // 1. Each part fails; meanwhile no control claims a value.
  settings_app::PaneWidget* pane = nullptr;
  const bool failed = run_until(window, kFailsWithin, [&] {
    pane = shown_pane(window);
    if (pane == nullptr) return false;
    look(*pane);
    return every_part(*pane, [](const settings_app::PartState& s) { return s.failure.has_value() && !s.read; });
  });
  std::vector<std::string> standing;
  if (!failed && pane != nullptr) {
    for (const std::string& id : row.parts) {
      if (!pane->parts().has(id)) {
        standing.push_back(id + " (no such part)");
      } else if (!pane->part(id).failure || pane->part(id).read) {
        standing.push_back(id + (pane->part(id).read ? " (read)" : " (not answered)"));
      }
    }
  }
  ASSERT_TRUE(failed) << "the parts never failed: " << fmt::format("{}", fmt::join(standing, ", "))
                      << "; the pane draws: " << fmt::format("{}", fmt::join(t::texts(window.root()), " | "));
  EXPECT_GE(Clock::now() - started, row.fails_after) << "the parts failed before their readings waited their limit";
  for (const std::string& id : row.parts) {
    SCOPED_TRACE(id);
    const std::string refresh = id + ".refresh";
    ASSERT_NE(t::find_by_control_id(*pane, refresh), nullptr) << "no Refresh offered";
    w::Widget* around = row.whole_pane ? static_cast<w::Widget*>(pane) : card_holding(*pane, refresh);
    ASSERT_NE(around, nullptr) << "the Refresh stands in no card";
    EXPECT_TRUE(t::contains_text(*around, *pane->part(id).failure))
        << "the card of the Refresh does not say why: " << *pane->part(id).failure;
  }
  for (const std::string& text : row.unread) EXPECT_TRUE(window.shows(text)) << text;
  for (const std::string& text : row.never) EXPECT_FALSE(window.shows(text)) << text;

  // 2. Answering: drawn within the limit, with no input; until read, still no control claims.
  // The service comes up a second into the pane's wait, as one started after the program does.
  (void)run_until(window, kComesUpAfter, [&] {
    if (auto* shown = shown_pane(window); shown != nullptr && none_read(*shown)) look(*shown);
    return false;
  });
  failing.reset();
  const auto mended_at = Clock::now();
  const bool drawn_in_time = run_until(window, kDrawnWithin, [&] {
    pane = shown_pane(window);
    if (pane == nullptr) return false;
    if (!all_read(*pane)) {
      // Once one part is read its controls claim their values, so only a pane none of whose
      // parts is read yet is looked at.
      if (none_read(*pane)) look(*pane);
      return false;
    }
    return std::ranges::all_of(row.read, [&](const std::string& text) { return window.shows(text); }) &&
           (!row.draws || row.draws(window));
  });
  EXPECT_TRUE(drawn_in_time) << "not drawn " << std::chrono::duration<double>(Clock::now() - mended_at).count()
                             << " s after the service answered; the pane draws: "
                             << fmt::format("{}", fmt::join(t::texts(window.root()), " | "));
  EXPECT_TRUE(claimed.empty()) << "claimed before read: " << fmt::format("{}", fmt::join(claimed, "; "));
  EXPECT_EQ(window.app().selected_pane(), row.pane);
}

Draws control_draws(std::string control, std::string value) {
  return [control = std::move(control), value = std::move(value)](RootWindow& window) {
    return drawn(window, control) == value;
  };
}
Draws control_drawn(std::string control) {
  return [control = std::move(control)](RootWindow& window) { return drawn(window, control).has_value(); };
}

// Panes whose parts are files or the simulated device's listings.
const PartsRow kFileRows[] = {
    {.name = "About with the active identity's record unparseable",
     .pane = Pane::About,
     .fail = &identity_unparseable,
     .parts = {std::string(panes::about::kIdentityPart)},
     .unread = {std::string(settings_app::kNotRead)},
     .never = {"Not connected"},
     .read = {"Alex Morgan"}},
    {.name = "External Accounts with accounts.json unparseable",
     .pane = Pane::ExternalAccounts,
     .fail = &accounts_unparseable,
     .parts = {std::string(panes::accounts::text::kStorePart)},
     .unread = {"Accounts could not be read: accounts.json: "},
     .never = {"You have no accounts yet", "Add account"},
     .read = {"Carol's files"},
     .whole_pane = true},
    {.name = "Mouse & Keyboard with settings.json unreadable",
     .pane = Pane::MouseKeyboard,
     .fail = &settings_unreadable,
     .parts = {std::string(panes::mouse_keyboard::kPrefsPart)},
     .unread = {std::string(settings_app::kNotRead)},
     .draws = control_draws("input.tap_click", "off")},
    {.name = "Keyboard Shortcuts with shortcuts.json unparseable",
     .pane = Pane::KeyboardShortcuts,
     .fail = &shortcuts_unparseable,
     .parts = {std::string(panes::keyboard_shortcuts::kShortcutsPart)},
     .unread = {std::string(settings_app::kNotRead)},
     .draws =
         [](RootWindow& window) {
           const auto chord = settings_store::hardware::KeyChord::parse(kSearchChord);
           return chord && drawn(window, kSearchControl) == chord->display();
         },
     // The vim navigation switch is the desktop-controls file's.
     .elsewhere = only({std::string(panes::keyboard_shortcuts::kVimMode)})},
    {.name = "Agent Models with agent-providers.json unparseable",
     .pane = Pane::AgentModels,
     .fail = &providers_unparseable,
     .parts = {std::string(panes::agent_models::text::kProvidersPart)},
     .unread = {"Model providers could not be read: agent-providers.json: "},
     // The local models stand on the model manager, which the row keeps as it is.
     .elsewhere = [](std::string_view id) { return !id.starts_with("agent-models-"); }},
    {.name = "Devices and Sync with relay.toml unparseable",
     .pane = Pane::DevicesSync,
     .fail = &relay_unparseable,
     .parts = {std::string(panes::device_mesh::kRelayPart)},
     .draws = control_draws(std::string(panes::device_mesh::control::kRole), "Available while active"),
     // The role, the replication and the services are the relay file's; the rest stands on the
     // identity folder and the settings file.
     .elsewhere = [](std::string_view id) {
       namespace c = panes::device_mesh::control;
       return id != c::kRole && id != c::kReplication && id != c::kInboundRelay && id != c::kRemoteRelay &&
              id != c::kAppServing && id != c::kCompute;
     }},
    {.name = "Accessibility with the launcher registry unreadable",
     .pane = Pane::Accessibility,
     .fail = &device_unreadable,
     .parts = {std::string(panes::accessibility::kKeyboardPart)},
     .unread = {std::string(settings_app::kNotRead)},
     .never = {"Not installed"},
     .draws = control_drawn(std::string(panes::accessibility::key::kOnScreenKeyboard)),
     // Every other control is a preference of the settings file.
     .elsewhere = all_but({std::string(panes::accessibility::key::kOnScreenKeyboard)})},
    {.name = "Notifications with the installed applications unreadable",
     .pane = Pane::Notifications,
     .fail = &device_unreadable,
     .parts = {std::string(panes::notifications::kAppsPart)},
     .unread = {std::string(settings_app::kNotRead)},
     .never = {"org.zorv.Mail"},
     .read = {"org.zorv.Mail"},
     // The global switches and the schedule are preferences of the settings file; the
     // applications' own controls come with the listing.
     .elsewhere = [](std::string_view id) { return !id.starts_with(panes::notifications::kAppKeyPrefix); }},
    {.name = "Apps and Files with the installed applications unreadable",
     .pane = Pane::DefaultApps,
     .fail = &device_unreadable,
     .parts = {std::string(panes::personal_apps::kAppsPart)},
     .unread = {std::string(settings_app::kNotRead)},
     .draws = control_drawn(std::string(panes::personal_apps::kWidgetPrefix) + "scheme:mailto")},
};

// Panes whose parts are services chosen at start.
const PartsRow kServiceRows[] = {
    {.name = "Power with the profile service absent",
     .pane = Pane::Power,
     .fail = &absent<choice::Backend::power>,
     .parts = {std::string(panes::power::kProfilesPart)},
     .unread = {std::string(panes::power::kProfilesUnavailable)},
     .draws = control_draws(std::string(panes::power::control::kProfile), "Balanced"),
     // The battery, its cap and the preferences stand without the profile service.
     .elsewhere = all_but({std::string(panes::power::control::kProfile)})},
    {.name = "Power with the profile service frozen",
     .pane = Pane::Power,
     .fail = &profiles_frozen,
     .parts = {std::string(panes::power::kProfilesPart)},
     .unread = {std::string(panes::power::kProfilesUnavailable)},
     .draws = control_draws(std::string(panes::power::control::kProfile), "Balanced"),
     .elsewhere = all_but({std::string(panes::power::control::kProfile)})},
    {.name = "Updates with the firmware service absent",
     .pane = Pane::Updates,
     .fail = &absent<choice::Backend::firmware>,
     .parts = {std::string(panes::updates::kFirmwarePart)},
     .never = {"Thunderbolt Controller"},
     .read = {"Thunderbolt Controller"},
     // The operating system's part stands on the update service, which answers.
     .elsewhere = [](std::string_view id) { return id.find("firmware") == std::string_view::npos; }},
    {.name = "Updates with bootc status failing",
     .pane = Pane::Updates,
     .fail = &images_failing,
     .parts = {std::string(panes::updates::kSystemPart)},
     .never = {"There is no previous image on this machine yet.", "No staged update"},
     .read = {"Previous image: quay.io/zorv/os:42.20261115.0"}},
    {.name = "Updates with systemctl failing",
     .pane = Pane::Updates,
     .fail = &update_settings_failing<FailingSettings::What::timer>,
     .parts = {std::string(panes::updates::kSystemPart)},
     .never = {"unavailable on this machine", "System schedule"},
     .draws = control_drawn(std::string(panes::updates::control::kAuto))},
    {.name = "Updates with the update policy unreadable",
     .pane = Pane::Updates,
     .fail = &update_settings_failing<FailingSettings::What::policy>,
     .parts = {std::string(panes::updates::kSystemPart)},
     .never = {"unavailable on this machine", "System schedule"},
     .draws = control_drawn(std::string(panes::updates::control::kSchedule))},
    {.name = "Sound with no audio server at start",
     .pane = Pane::Sound,
     .fail = &absent<choice::Backend::audio>,
     .parts = {std::string(panes::placeholder::kServicePart)},
     .unread = {"Sound is not available on this device: " + std::string(kNothingAnswers)},
     .draws = control_draws(std::string(panes::audio::control::kOutputDevice), "Built-in Audio Analog Stereo"),
     .whole_pane = true},
};

// Panes whose services read the simulated device: the device failing fails those parts, while the
// parts standing on other files are read as usual. Each row is run with each way the device fails
// (`kDeviceFailures`).
const PartsRow kDeviceRows[] = {
    {.name = "Network",
     .pane = Pane::Network,
     .parts = {std::string(panes::network::part::kWifiPower), std::string(panes::network::part::kWifiNetworks),
               std::string(panes::network::part::kConnectivity), std::string(panes::network::part::kWired),
               std::string(panes::network::part::kRadios), std::string(panes::network::part::kProfiles),
               std::string(panes::network::part::kVpns), std::string(panes::network::part::kSims)},
     // The hotspot's form: the name and band a start is to use, no reading's.
     .elsewhere = only({std::string(panes::network::control::kHotspotSsid),
                        std::string(panes::network::control::kHotspotBand)})},
    {.name = "Bluetooth",
     .pane = Pane::Bluetooth,
     .parts = {std::string(panes::bluetooth::kDevicesPart)}},
    {.name = "Displays",
     .pane = Pane::Displays,
     .parts = {std::string(panes::display::kDisplaysPart), std::string(panes::display::kBacklightPart)},
     // Night light is a preference of the settings file.
     .elsewhere = only({std::string(panes::display::control::kNightLight),
                        std::string(panes::display::control::kNightLightTemperature)})},
    {.name = "Users",
     .pane = Pane::Users,
     .parts = {std::string(panes::users::kAccountsPart), std::string(panes::users::kAutomaticLoginPart)}},
    {.name = "Power",
     .pane = Pane::Power,
     .parts = {std::string(panes::power::kProfilesPart), std::string(panes::power::kBatteryPart)},
     // The idle and button choices are preferences of the settings file.
     .elsewhere =
         [](std::string_view id) {
           // The per-profile idle lists carry the toolkit's id for a list given none.
           return id == "dropdown" ||
                  std::ranges::any_of(panes::power::kPreferenceTitles, [&](const auto& t) { return t.first == id; });
         }},
    {.name = "Time and Date",
     .pane = Pane::TimeDate,
     .parts = {std::string(panes::time_date::kTimePart)},
     // The 24-hour switch is the locale file's.
     .elsewhere = only({std::string(panes::time_date::control::kHourCycle)})},
    // Storage's synced files come from the synced-storage service the program chooses once per
    // run, which this process cannot give a runtime folder of its own per row: the built program's
    // tests fail and mend it (StorageOnTheDesktopsService).
    {.name = "Privacy",
     .pane = Pane::Permissions,
     .parts = {std::string(panes::permissions::kMicrophonePart)}},
    {.name = "Printers",
     .pane = Pane::Printers,
     .parts = {std::string(panes::printers::kScannersPart)}},
};

// The ways the simulated device fails: its file does not parse (a reading fails at once), or it is
// missing while another program, stopped, holds its lock (a reading fails once it waited its limit).
struct DeviceFailure {
  std::string_view how;
  Failing fail;
  std::chrono::milliseconds fails_after{0};
};
const DeviceFailure kDeviceFailures[] = {
    {"unreadable", &device_unreadable},
    {"frozen", &device_frozen, base::kSharedFileLockLimit},
};

// Each device row with each way the device fails.
std::vector<PartsRow> device_rows() {
  // Never destroyed: the rows' names point into it for as long as the test program runs.
  static auto& names = *new std::deque<std::string>;
  std::vector<PartsRow> rows;
  for (const DeviceFailure& failure : kDeviceFailures) {
    for (PartsRow row : kDeviceRows) {
      row.name = names.emplace_back(fmt::format("{} with the device {}", row.name, failure.how));
      row.fail = failure.fail;
      row.fails_after = failure.fails_after;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// The panes with no row: Appearance and Region & Formats stand on the settings file alone, whose
// own rule holds (a file that does not parse is kept aside at the first save); Mouse & Keyboard's
// layouts fall back to the built-in list and never fail (its preferences have their row); Storage's synced files are failed and
// mended by the built program's tests (StorageOnTheDesktopsService), since the synced-storage
// service is chosen once per process.

const auto kName = [](const ::testing::TestParamInfo<PartsRow>& info) { return test_name(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Files, PanePartsTable, ::testing::ValuesIn(kFileRows), kName);
INSTANTIATE_TEST_SUITE_P(Services, PanePartsTable, ::testing::ValuesIn(kServiceRows), kName);
INSTANTIATE_TEST_SUITE_P(Device, PanePartsTable, ::testing::ValuesIn(device_rows()), kName);

}  // namespace pane_parts_table_test
