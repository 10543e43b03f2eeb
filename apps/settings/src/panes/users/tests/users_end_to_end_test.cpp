// The Users pane inside the real root widget on a simulated device: a request another program
// sends travels the catalogue, the root's runner and the pane's worker, a Remove of the
// signed-in account sent straight to the root is refused by the runner, and an account typed into
// the form as a person would is created on the device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "actions/operation_keys.hpp"
#include "actions/users_section.hpp"
#include "os_actions/users.hpp"
#include "panes/users/users_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/workers.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
namespace t = zorv_ui::testing;
using settings_app::Pane;

using Window = settings_app::testing::RootWindow;

class UsersEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "users-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    ::setenv("ZORV_IDENTITY_DIR", (m_dir / "identities").c_str(), 1);
  }
  void TearDown() override {
    // The pane's worker may still be rereading the device; it must end before the folder and
    // the program's services go.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    ::unsetenv("ZORV_IDENTITY_DIR");
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  fs::path m_dir;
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

  ASSERT_TRUE(t::press(window.root(), panes::users::control::kAdd));
  window.then_pass();
  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), panes::users::control::kUserName) != nullptr; }));

  // Each field is typed into and handed over as the window does, one at a time.
  const std::pair<std::string_view, std::string_view> typed[] = {{panes::users::control::kFullName, "Dana Scully"},
                                                                 {panes::users::control::kUserName, "dana"},
                                                                 {panes::users::control::kPassword, "correct horse battery"}};
  for (const auto& [id, text] : typed) {
    auto* field = t::find_by_control_id(window.root(), id);
    ASSERT_NE(field, nullptr) << id;
    EXPECT_TRUE(t::type_into(*field, text)) << id;
    window.then_pass();
  }
  // The form offers no account type: a new account starts as Standard.
  ASSERT_TRUE(t::press(window.root(), "settings.users.save"));
  window.then_pass();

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
  ASSERT_TRUE(t::press(window.root(), "settings.users.role.dana"));
  window.then_pass();
  ASSERT_TRUE(window.until([&] {
    const auto db = os_actions::users::account_database();
    return db && db->group.find("sudo:x:27:sam,dana") != std::string::npos;
  }));
}

// A person's press whose change ends while another program's request waits for the pane leaves
// that request alone: the request ends only once its own change is made, with its own outcome,
// and the press's change shows in the pane only.
TEST_F(UsersEndToEnd, APressEndingWhileARequestWaitsLeavesTheRequestItsOwnOutcome) {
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
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "User account updated.");
  const auto sam = os_actions::users::automatic_login("sam");
  EXPECT_TRUE(sam.has_value() && *sam) << "the request ended before its change was made";
  ASSERT_TRUE(window.until([] {
    const auto db = os_actions::users::account_database();
    if (!db) return false;
    const auto sudo = db->group.find("sudo:");
    if (sudo == std::string::npos) return false;
    const std::string line = db->group.substr(sudo, db->group.find('\n', sudo) - sudo);
    return line.find("robin") != std::string::npos;
  })) << "the press's change was not made";
}

}  // namespace
