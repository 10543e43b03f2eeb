// The Users pane inside the real root widget on a simulated device: a request another program
// sends travels the catalogue, the root's runner and the pane's worker, a Remove of the
// signed-in account sent straight to the root is refused by the runner, an account typed into
// the form as a person would is created on the device, and while a change runs the buttons that
// would start another are disabled and lose nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/operation_keys.hpp"
#include "panes/users/users_section.hpp"
#include "lib/control_doc.hpp"
#include "os_actions/users.hpp"
#include "panes/users/users_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace users_end_to_end_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
namespace t = zorv_ui::testing;
using settings_app::Pane;

using Window = settings_app::testing::RootWindow;

class UsersEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZORV_IDENTITY_DIR", (m_dir / "identities").c_str(), 1);
  }
  void TearDown() override {
    // The pane's worker may still be rereading the device; it must end before the folder and
    // the program's services go.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    ::unsetenv("ZORV_IDENTITY_DIR");
  }
  settings_app::testing::TempHome m_home{"users-e2e"};
  fs::path m_dir = m_home.dir();
};

TEST_F(UsersEndToEnd, MakingAnAccountAdministratorEndsWithTheAccountInSudo) {
  Window window;
  // The section publishes the last account list read: another program lists it before it asks.
  ASSERT_TRUE(actions::settle_login_accounts(std::chrono::seconds(5)));
  const auto answer = window.invoke_in_process("settings.user:robin", "set-admin");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::Users);
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "User account updated.");
  EXPECT_NE(os_actions::users::account_database()->group.find("sudo:x:27:sam,robin"), std::string::npos);
}

TEST_F(UsersEndToEnd, RemovingTheSignedInAccountIsRefusedByTheRunner) {
  Window window;
  // The runner judges on the last account list read, signed-in account included.
  ASSERT_TRUE(actions::settle_login_accounts(std::chrono::seconds(5)));
  const records::UserOperation remove{records::UserOperation::Remove{"alex", true}};
  zorv_actions::executor::Operation op;
  op.address = {"settings.section:users", "remove"};
  op.request = {std::string(records::UserOperation::kTypeId), remove.serialize()};
  const auto answer = window.start(op);
  const auto* failed = std::get_if<w::Failed>(&answer);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "user account is no longer available");
  EXPECT_NE(os_actions::users::account_database()->passwd.find("alex:"), std::string::npos);
}

TEST_F(UsersEndToEnd, AnAccountTypedIntoTheFormIsCreatedOnTheDevice) {
  Window window;
  window.app().select_pane(Pane::Users);
  panes::users::UsersPane* pane = nullptr;
  ASSERT_TRUE(window.until([&] {
    pane = t::find_first<panes::users::UsersPane>(window.root());
    return pane != nullptr && !pane->busy() && !pane->accounts().empty();
  }));

  ASSERT_TRUE(window.click(panes::users::control::kAdd));
  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), panes::users::control::kUserName) != nullptr; }));

  // Each field is clicked and typed into, one at a time.
  const std::pair<std::string_view, std::string_view> typed[] = {{panes::users::control::kFullName, "Dana Scully"},
                                                                 {panes::users::control::kUserName, "dana"},
                                                                 {panes::users::control::kPassword, "correct horse battery"}};
  for (const auto& [id, text] : typed) {
    EXPECT_TRUE(window.type(id, text)) << id;
  }
  // The form offers no account type: a new account starts as Standard.
  ASSERT_TRUE(window.click("settings.users.save"));

  const auto listed = [&] {
    pane = t::find_first<panes::users::UsersPane>(window.root());
    if (pane == nullptr || pane->busy()) return false;
    return std::ranges::any_of(pane->accounts(), [](const auto& a) { return a.user_name == "dana"; });
  };
  ASSERT_TRUE(window.until(listed)) << (pane ? pane->status_text().value_or("no error shown") : "no pane");
  EXPECT_FALSE(pane->status_text()) << *pane->status_text();
  EXPECT_FALSE(pane->form_open());
  EXPECT_TRUE(pane->password_buffer().is_empty());
  const auto made = std::ranges::find_if(pane->accounts(), [](const auto& a) { return a.user_name == "dana"; });
  EXPECT_EQ(made->display_name, "Dana Scully");
  EXPECT_FALSE(made->administrator);
  const auto database = os_actions::users::account_database();
  ASSERT_TRUE(database.has_value());
  EXPECT_NE(database->passwd.find(":Dana Scully:/home/dana:"), std::string::npos) << database->passwd;
  // The device records that a password was set, never the password.
  const auto sim = sim_device::Device::from_env();
  ASSERT_TRUE(sim.has_value()) << sim.error();
  const auto users = sim->section("users");
  ASSERT_TRUE(users.has_value()) << users.error();
  const auto set = users->value("password_set", std::vector<std::string>{});
  EXPECT_NE(std::ranges::find(set, "dana"), set.end()) << users->dump();
  std::ifstream device_file(m_dir / "device.json");
  const std::string device((std::istreambuf_iterator<char>(device_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(device.find("correct horse"), std::string::npos);
  EXPECT_TRUE(t::contains_text(window.root(), "dana \u00b7 UID"));

  // Its type is chosen on its row once it is listed.
  ASSERT_TRUE(window.click("settings.users.role.dana"));
  ASSERT_TRUE(window.until([&] {
    const auto db = os_actions::users::account_database();
    return db && db->group.find("sudo:x:27:sam,dana") != std::string::npos;
  }));
}

// Another program's request that meets a person's account change it cannot be answered with is
// refused at once, naming that change: it does not wait behind it, and changes nothing.
TEST_F(UsersEndToEnd, ARequestMeetingAPressesChangeIsRefusedAtOnceNamingIt) {
  sim_device::Json device = sim_device::default_state();
  device["users"]["answer_delay_ms"] = 600;
  std::ofstream(m_dir / "device.json") << device.dump();
  Window window;
  window.app().select_pane(Pane::Users);
  panes::users::UsersPane* pane = nullptr;
  ASSERT_TRUE(window.until([&] {
    pane = t::find_first<panes::users::UsersPane>(window.root());
    return pane != nullptr && !pane->busy() && !pane->accounts().empty();
  }));
  // The catalogue reads the accounts on its own: another program can name sam once it has.
  ASSERT_TRUE(window.until([&] { return window.app().resolve_catalogue_resource(nullptr, "settings.user:sam").has_value(); }))
      << "sam was never listed";
  ASSERT_TRUE(window.click("settings.users.role.robin"));
  ASSERT_TRUE(t::find_first<panes::users::UsersPane>(window.root())->busy());

  const auto answer = window.invoke_in_process("settings.user:sam", "set-autologin");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::failed) << out->message;
  EXPECT_EQ(out->message, "making robin an administrator is still running");
  ASSERT_TRUE(window.until([&] { return !t::find_first<panes::users::UsersPane>(window.root())->busy(); }));
  const auto sam = os_actions::users::automatic_login("sam");
  EXPECT_TRUE(sam.has_value() && !*sam) << "the refused request changed the account";
  ASSERT_TRUE(window.until([] {
    const auto db = os_actions::users::account_database();
    if (!db) return false;
    const auto sudo = db->group.find("sudo:");
    if (sudo == std::string::npos) return false;
    const std::string line = db->group.substr(sudo, db->group.find('\n', sudo) - sudo);
    return line.find("robin") != std::string::npos;
  })) << "the press's change was not made";
}

// Account changes held until the test releases them, one by one; the accounts change as asked.
class HeldAdmin final : public panes::users::UserAdminBackend {
 public:
  using Result = panes::users::Result;

  HeldAdmin() {
    m_accounts = {{"alex", "Alex Morgan", 1000, false, true, false},
                  {"sam", "Sam Rivera", 1001, true, false, false},
                  {"robin", "Robin Lee", 1002, false, false, true}};
  }
  Result create(std::string_view user, std::string_view full_name, const base::SecretBuffer& password) override {
    std::string typed;
    password.with_text([&](std::string_view text) { typed = std::string(text); });
    return change(fmt::format("create {} {} {}", user, full_name, typed), [&] {
      m_accounts.push_back({std::string(user), std::string(full_name), 1100, false, false, false});
    });
  }
  Result remove(const panes::users::LoginAccount& account, bool remove_files) override {
    return change(fmt::format("remove {} {}", account.user_name, remove_files ? "files" : "keep"),
                  [&] { std::erase_if(m_accounts, [&](const auto& a) { return a.user_name == account.user_name; }); });
  }
  Result set_role(std::string_view user, bool admin) override {
    return change(fmt::format("role {} {}", user, admin ? "admin" : "standard"), [&] {
      for (auto& a : m_accounts) if (a.user_name == user) a.administrator = admin;
    });
  }
  Result set_automatic_login(std::string_view user, bool on) override {
    return change(fmt::format("autologin {} {}", user, on ? "on" : "off"), [&] {
      for (auto& a : m_accounts) if (a.user_name == user) a.automatic_login = on;
    });
  }

  std::vector<panes::users::LoginAccount> accounts() {
    std::lock_guard lock(m_mutex);
    return m_accounts;
  }
  // The changes asked for so far, held ones included.
  std::vector<std::string> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Lets the next held change finish; `all` lets every change finish from now on.
  void release(bool all = false) {
    std::lock_guard lock(m_mutex);
    ++m_released;
    m_all |= all;
    m_wake.notify_all();
  }

 private:
  Result change(std::string call, const std::function<void()>& apply) {
    std::unique_lock lock(m_mutex);
    m_calls.push_back(std::move(call));
    const std::size_t index = m_calls.size();
    m_wake.wait(lock, [&] { return m_all || m_released >= index; });
    apply();
    return {};
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<panes::users::LoginAccount> m_accounts;
  std::vector<std::string> m_calls;
  std::size_t m_released = 0;
  bool m_all = false;
};

TEST_F(UsersEndToEnd, WhileAChangeRunsTheButtonsThatStartAnotherAreDisabledAndLoseNothing) {
  namespace control = panes::users::control;
  // One identity in use, one available that still needs protecting.
  const fs::path identities = m_dir / "identities";
  for (const auto& [id, protection] : {std::pair{"home", 0}, std::pair{"old", 3}}) {
    fs::create_directories(identities / id);
    std::ofstream(identities / id / "identity.json")
        << R"({"label":")" << id << R"(","public_key":"0a1b2c3d)" << std::string(56, 'f')
        << R"(","threshold":2,"shares":3,"protection":)" << protection << "}";
  }
  std::ofstream(identities / "active") << "home";

  auto admin = std::make_shared<HeldAdmin>();
  // A change still held when the test stops is let go, so that its worker ends.
  struct ReleaseAll {
    std::shared_ptr<HeldAdmin> admin;
    ~ReleaseAll() { admin->release(/*all=*/true); }
  } release_all{admin};
  settings_app::SettingsAppServices services;
  services.pane_loader = [admin, identities](Pane pane, const settings_app::PaneCells& cells,
                                              std::optional<float>) -> std::optional<settings_app::BuiltPane> {
    if (pane != Pane::Users) return std::nullopt;
    panes::users::UsersSources sources;
    sources.backend = admin;
    sources.accounts = [admin] { return admin->accounts(); };
    sources.automatic_logins = [admin] { return panes::users::known_automatic_logins(admin->accounts()); };
    sources.identity_dir = [identities] { return std::optional<fs::path>(identities); };
    auto built = panes::users::load(std::move(sources));
    built->with_operation_intent_cell(cells.intent);
    built->with_operation_status_cell(cells.status);
    return settings_app::BuiltPane{std::move(built), true};
  };
  Window window(std::move(services));
  window.app().select_pane(Pane::Users);
  const auto pane = [&] { return t::find_first<panes::users::UsersPane>(window.root()); };
  const auto idle = [&] { return pane() != nullptr && !pane()->busy() && !pane()->accounts().empty(); };
  ASSERT_TRUE(window.until(idle));

  // A removal waiting for its confirmation, and a form typed into.
  ASSERT_TRUE(window.click("settings.users.remove.sam"));
  ASSERT_TRUE(window.click("settings.users.identity.remove.old"));
  ASSERT_TRUE(window.click(control::kAdd));
  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), control::kUserName) != nullptr; }));
  ASSERT_TRUE(window.type(control::kFullName, "Dana Scully"));
  ASSERT_TRUE(window.type(control::kUserName, "dana"));
  ASSERT_TRUE(window.type(control::kPassword, "correct horse battery"));

  const auto before = window.control_rects();
  ASSERT_TRUE(window.click("settings.users.role.robin"));
  ASSERT_TRUE(window.until([&] { return admin->calls().size() == 1; }));
  ASSERT_TRUE(pane()->busy());
  // The pane says it is checking on a line kept for it: nothing moves under the pointer.
  ASSERT_TRUE(window.until([&] { return window.shows(panes::users::kChecking); }));
  EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{});

  const std::string starts_a_change[] = {
      "settings.users.role.sam",           "settings.users.role.robin",          "settings.users.autologin.sam",
      "settings.users.autologin.robin",    "settings.users.confirm_remove.sam",  "settings.users.confirm_remove_keep.sam",
      "settings.users.identity.protect.old", "settings.users.identity.activate.old", "settings.users.identity.confirm_remove.old",
      "settings.users.save",
  };
  const auto form_holds_what_was_typed = [&] {
    const auto& doc = pane()->document();
    EXPECT_EQ(control_doc::get_text(doc, control_doc::ROOT, control::kFullName).value_or(""), "Dana Scully");
    EXPECT_EQ(control_doc::get_text(doc, control_doc::ROOT, control::kUserName).value_or(""), "dana");
    EXPECT_FALSE(pane()->password_buffer().is_empty());
    EXPECT_TRUE(pane()->form_open());
  };
  for (const auto& id : starts_a_change) {
    SCOPED_TRACE(id);
    auto* button = t::find_by_control_id(window.root(), id);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->is_enabled()) << "drawn enabled while a change runs";
    (void)window.click(id);
    window.pass();
    EXPECT_EQ(admin->calls(), std::vector<std::string>{"role robin admin"}) << "a second change started";
    EXPECT_NE(t::find_by_control_id(window.root(), "settings.users.confirm_remove.sam"), nullptr)
        << "the confirmation was closed";
    EXPECT_NE(t::find_by_control_id(window.root(), "settings.users.identity.confirm_remove.old"), nullptr)
        << "the identity's confirmation was closed";
    form_holds_what_was_typed();
  }
  // Asking to remove or adding a user starts nothing: those stay offered.
  ASSERT_NE(t::find_by_control_id(window.root(), "settings.users.remove.robin"), nullptr);
  EXPECT_TRUE(t::find_by_control_id(window.root(), "settings.users.remove.robin")->is_enabled());

  admin->release();
  ASSERT_TRUE(window.until(idle));
  EXPECT_EQ(admin->calls(), std::vector<std::string>{"role robin admin"}) << "a press made meanwhile acted later";
  form_holds_what_was_typed();

  // Each acts on one click now; the account changes are held until released.
  struct Step {
    std::string_view control;
    std::optional<std::string_view> call;  // none: an identity change, made at once
  };
  const Step steps[] = {
      {"settings.users.autologin.sam", "autologin sam on"},
      {"settings.users.confirm_remove.sam", "remove sam files"},
      {"settings.users.identity.protect.old", std::nullopt},
      {"settings.users.identity.confirm_remove.old", std::nullopt},
      {"settings.users.save", "create dana Dana Scully correct horse battery"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.control);
    const std::size_t before = admin->calls().size();
    auto* button = t::find_by_control_id(window.root(), step.control);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->is_enabled());
    ASSERT_TRUE(window.click(step.control));
    if (step.call) {
      ASSERT_TRUE(window.until([&] { return admin->calls().size() == before + 1; }));
      EXPECT_EQ(admin->calls().back(), *step.call);
      admin->release();
    }
    ASSERT_TRUE(window.until(idle));
    EXPECT_FALSE(pane()->status_text()) << *pane()->status_text();
  }
  EXPECT_FALSE(fs::exists(identities / "old"));
  EXPECT_FALSE(pane()->form_open()) << "the form closes once the account is made";
  EXPECT_TRUE(std::ranges::any_of(pane()->accounts(), [](const auto& a) { return a.user_name == "dana"; }));
  EXPECT_TRUE(std::ranges::none_of(pane()->accounts(), [](const auto& a) { return a.user_name == "sam"; }));
}

// What a signing identity's record says about how it is kept.
int protection_of(const fs::path& identities, std::string_view id) {
  std::ifstream in(identities / std::string(id) / "identity.json");
  const auto record = nlohmann::json::parse(in, nullptr, false);
  return record.is_object() ? record.value("protection", -1) : -1;
}

std::string active_identity(const fs::path& identities) {
  std::ifstream in(identities / "active");
  std::string id;
  std::getline(in, id);
  return id;
}

bool in_sudo(std::string_view user) {
  const auto db = os_actions::users::account_database();
  if (!db) return false;
  const auto members = os_actions::users::group_members(db->group, "sudo");
  return std::ranges::find(members, user) != members.end();
}

bool listed(std::string_view user) {
  const auto db = os_actions::users::account_database();
  return db && os_actions::users::find_passwd_entry(db->passwd, user).has_value();
}

bool autologin(std::string_view user) {
  const auto on = os_actions::users::automatic_login(user);
  return on && *on;
}

// Every button and field of the pane, as a person uses it in the window on the simulated device:
// what the device or the identity folder holds afterwards, read fresh, and what the next frame
// shows.
TEST_F(UsersEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItChanged) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  namespace control = panes::users::control;
  // One identity in use, one available, one available that still needs protecting.
  const fs::path identities = m_dir / "identities";
  for (const auto& [id, protection] : {std::pair{"home", 0}, std::pair{"spare", 0}, std::pair{"old", 3}}) {
    fs::create_directories(identities / id);
    std::ofstream(identities / id / "identity.json")
        << R"({"label":")" << id << R"(","public_key":"0a1b2c3d)" << std::string(56, 'f')
        << R"(","threshold":2,"shares":3,"protection":)" << protection << "}";
  }
  std::ofstream(identities / "active") << "home";

  Window window(Window::Options{.size = {1280, 1600}});
  window.app().select_pane(Pane::Users);
  const auto pane = [&] { return t::find_first<panes::users::UsersPane>(window.root()); };
  const auto idle = [&] { return pane() != nullptr && !pane()->busy() && !pane()->accounts().empty(); };
  ASSERT_TRUE(window.until(idle));
  const auto label_of = [&](std::string_view id) -> std::string {
    auto* found = t::find_by_control_id(window.root(), id);
    return found == nullptr ? "(gone)" : found->accessibility()->label.value_or("");
  };

  // The buttons that stay where they are: each flips its account and is drawn with the next flip.
  const struct {
    ControlRow row;
    std::string_view label;
  } flips[] = {
      {{"settings.users.role.robin", Input::click, {}, {}, [] { return in_sudo("robin"); }, ""}, "Make standard"},
      {{"settings.users.role.sam", Input::click, {}, {}, [] { return !in_sudo("sam"); }, ""}, "Make administrator"},
      {{"settings.users.autologin.robin", Input::click, {}, {}, [] { return !autologin("robin"); }, ""},
       "Enable automatic login"},
      {{"settings.users.autologin.sam", Input::click, {}, {}, [] { return autologin("sam"); }, ""},
       "Disable automatic login"},
  };
  for (const auto& flip : flips) {
    settings_app::testing::drive(window, flip.row);
    ASSERT_TRUE(window.until(idle));
    EXPECT_EQ(label_of(flip.row.control), flip.label) << flip.row.control;
    EXPECT_FALSE(pane()->status_text()) << *pane()->status_text();
  }

  // The buttons that open or answer a confirmation, and the identity buttons: what holds after
  // each click, and which controls the next frame shows and no longer shows.
  const struct {
    std::string_view control;
    std::function<bool()> stored;
    std::vector<std::string_view> shown;
    std::vector<std::string_view> gone;
  } steps[] = {
      {"settings.users.remove.sam", [] { return listed("sam"); },
       {"settings.users.confirm_remove.sam", "settings.users.confirm_remove_keep.sam"}, {"settings.users.remove.sam"}},
      {"settings.users.confirm_remove.sam", [] { return !listed("sam"); }, {"settings.users.role.robin"},
       {"settings.users.role.sam", "settings.users.confirm_remove.sam"}},
      {"settings.users.remove.robin", [] { return listed("robin"); }, {"settings.users.confirm_remove_keep.robin"}, {}},
      {"settings.users.confirm_remove_keep.robin", [] { return !listed("robin"); }, {},
       {"settings.users.role.robin", "settings.users.confirm_remove_keep.robin"}},
      {"settings.users.identity.activate.spare", [&] { return active_identity(identities) == "spare"; },
       {"settings.users.identity.activate.home"}, {"settings.users.identity.activate.spare"}},
      {"settings.users.identity.protect.old", [&] { return protection_of(identities, "old") == 1; }, {},
       {"settings.users.identity.protect.old"}},
      {"settings.users.identity.remove.old", [&] { return fs::exists(identities / "old"); },
       {"settings.users.identity.confirm_remove.old"}, {"settings.users.identity.remove.old"}},
      {"settings.users.identity.confirm_remove.old", [&] { return !fs::exists(identities / "old"); }, {},
       {"settings.users.identity.confirm_remove.old", "settings.users.identity.activate.old"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.control);
    ASSERT_TRUE(window.click(step.control));
    EXPECT_TRUE(window.until(step.stored)) << "the device never followed";
    ASSERT_TRUE(window.until(idle));
    for (const auto id : step.shown) EXPECT_NE(t::find_by_control_id(window.root(), id), nullptr) << id << " not shown";
    for (const auto id : step.gone) EXPECT_EQ(t::find_by_control_id(window.root(), id), nullptr) << id << " still shown";
    EXPECT_FALSE(pane()->status_text()) << *pane()->status_text();
  }

  // The form: Cancel drops what was typed and makes nothing; typed again, Create makes the
  // account, and the form closes.
  const auto fill_form = [&] {
    ASSERT_TRUE(window.click(control::kAdd));
    ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), control::kUserName) != nullptr; }));
    ASSERT_TRUE(window.type(control::kFullName, "Dana Scully"));
    ASSERT_TRUE(window.type(control::kUserName, "dana"));
    ASSERT_TRUE(window.type(control::kPassword, "correct horse battery"));
    EXPECT_EQ(t::find_by_control_id(window.root(), control::kUserName)->accessibility()->value, "dana");
  };
  fill_form();
  ASSERT_TRUE(window.click("settings.users.cancel"));
  ASSERT_TRUE(window.until([&] { return !pane()->form_open(); }));
  EXPECT_EQ(t::find_by_control_id(window.root(), control::kUserName), nullptr);
  EXPECT_TRUE(pane()->password_buffer().is_empty());
  EXPECT_FALSE(listed("dana"));

  fill_form();
  EXPECT_EQ(t::find_by_control_id(window.root(), control::kUserName)->accessibility()->value, "dana")
      << "the cancelled text came back";
  ASSERT_TRUE(window.click("settings.users.save"));
  EXPECT_TRUE(window.until([] { return listed("dana"); }));
  ASSERT_TRUE(window.until([&] { return idle() && !pane()->form_open(); }));
  EXPECT_FALSE(pane()->status_text()) << *pane()->status_text();
  EXPECT_EQ(t::find_by_control_id(window.root(), control::kUserName), nullptr);
  EXPECT_EQ(label_of("settings.users.role.dana"), "Make administrator");
  EXPECT_TRUE(window.shows("dana \u00b7 UID"));
}


// Each of the pane's parts fails at its start: the account files and the accounts daemon do not
// answer, and the identity directory is a file. Until each answers the pane claims nothing of it:
// no account row or automatic-login button, "Not read" in its lists, and a Refresh in each card for
// each part that failed. Once they answer the pane draws what it read within 6 s, with no input.
TEST_F(UsersEndToEnd, PartsFailingAtTheStartAreDrawnOnceTheyAnswerWithNoInput) {
  const fs::path identities = m_dir / "identities";
  std::ofstream(identities) << "not a directory";
  struct Answers {
    std::atomic<bool> accounts{false};
    std::atomic<bool> logins{false};
  };
  auto answers = std::make_shared<Answers>();
  settings_app::SettingsAppServices services;
  services.pane_loader = [answers, identities](Pane pane, const settings_app::PaneCells& cells,
                                               std::optional<float>) -> std::optional<settings_app::BuiltPane> {
    if (pane != Pane::Users) return std::nullopt;
    panes::users::UsersSources sources;
    sources.accounts = [answers]() -> std::expected<std::vector<panes::users::LoginAccount>, std::string> {
      if (!answers->accounts) return std::unexpected(std::string("/etc/passwd: Permission denied"));
      return std::vector<panes::users::LoginAccount>{{"sam", "Sam Rivera", 1001, true, false, std::nullopt}};
    };
    sources.automatic_logins = [answers]() -> std::expected<panes::users::AutomaticLogins, std::string> {
      if (!answers->logins) return std::unexpected(std::string("busctl timed out after 10 seconds"));
      return panes::users::AutomaticLogins{{"sam", true}};
    };
    sources.identity_dir = [identities] { return std::optional<fs::path>(identities); };
    auto built = panes::users::load(std::move(sources));
    built->with_operation_intent_cell(cells.intent);
    built->with_operation_status_cell(cells.status);
    return settings_app::BuiltPane{std::move(built), true};
  };
  Window window(std::move(services));
  window.app().select_pane(Pane::Users);
  const std::string refreshes[] = {"users.accounts.refresh", "users.automatic-login.refresh", "users.identities.refresh"};
  ASSERT_TRUE(window.until([&] {
    return std::ranges::all_of(refreshes, [&](const std::string& id) { return t::find_by_control_id(window.root(), id); });
  }));
  EXPECT_TRUE(window.shows("The login accounts could not be read: /etc/passwd: Permission denied"));
  EXPECT_TRUE(window.shows("Automatic login could not be read: busctl timed out after 10 seconds"));
  EXPECT_TRUE(window.shows("Your identities could not be read: "));
  EXPECT_TRUE(window.shows(settings_app::kNotRead));
  for (const char* claim : {"settings.users.role.sam", "settings.users.autologin.sam", "settings.users.remove.sam"}) {
    EXPECT_EQ(t::find_by_control_id(window.root(), claim), nullptr) << claim;
  }
  EXPECT_FALSE(window.shows("No regular login accounts found on this device."));
  EXPECT_FALSE(window.shows("No signing identity is available."));

  fs::remove(identities);
  fs::create_directories(identities);
  answers->accounts = true;
  answers->logins = true;
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] {
    return window.shows("Disable automatic login") && window.shows("No signing identity is available.");
  }));
  EXPECT_LE(std::chrono::steady_clock::now() - answered, std::chrono::seconds(6) + std::chrono::milliseconds(500));
  EXPECT_NE(t::find_by_control_id(window.root(), "settings.users.role.sam"), nullptr);
  for (const std::string& id : refreshes) EXPECT_EQ(t::find_by_control_id(window.root(), id), nullptr) << id;
  EXPECT_FALSE(window.shows(settings_app::kNotRead));
}

}  // namespace users_end_to_end_test
