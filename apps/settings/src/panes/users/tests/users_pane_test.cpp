/*
 * Checks the users pane from parsing account text up to the widgets it draws, without touching
 * real accounts. Most tests go through a rig that seeds a fake backend and a temporary identity
 * folder, puts presses or requests into the cells and document the pane reads, then runs sync
 * passes so that the pane starts jobs and takes their results. What the fake recorded, the
 * published status and the lists read back are then compared with what was asked. Tests about
 * overlapping changes replace the immediate job runner with one that holds each job, so that a
 * change can be observed while it is still running. Layout tests move the pane out of the rig into
 * a widget harness, after which the rig can no longer drive it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "os_actions/users.hpp"
#include "panes/users/users_pane.hpp"
#include "pane_support/work_place.hpp"
#include "records/audio_operation.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace users_pane_test {

namespace fs = std::filesystem;
namespace t = zorv_ui::testing;
using panes::users::LoginAccount;
using panes::users::Result;
using panes::users::UsersPane;
using records::UserOperation;
using settings_app::OperationStatus;

// ---- read_login_accounts ----

TEST(LoginAccounts, RegularAccountsAreKeptAndTheRestLeftOut) {
  // Each line tests one rule. UID 999 is left out and 1000 kept, 59999 kept and 60000 left out, so
  // the range is 1000 to 59999. A UID that is no number, a nologin or false shell and a line with
  // six fields instead of seven also drop the account. The full name ends at the first comma, and
  // an empty or blank one falls back to the user name.
  const std::string passwd =
      "sys:x:999:999:System:/:/bin/bash\n"
      "first:x:1000:1000:First Person,Room 1,,:/home/first:/bin/bash\n"
      "last:x:59999:59999::/home/last:/bin/zsh\n"
      "high:x:60000:60000:High:/home/high:/bin/bash\n"
      "word:x:abc:1000:Word:/home/word:/bin/bash\n"
      "nolog:x:1001:1001:No:/home/nolog:/usr/sbin/nologin\n"
      "falsy:x:1002:1002:False:/home/falsy:/bin/false\n"
      "short:x:1003:1003:Short:/home/short\n"
      "wheelie:x:1004:10:Wheel Primary:/home/wheelie:/bin/bash\n"
      "spaced:x:1005:1005:  :/home/spaced:/bin/bash\n";
  // Members are trimmed, so " first " still names first, and both wheel and sudo make an
  // administrator. The three-field group line must not disturb the rest. Wheelie has wheel's
  // number 10 as primary group but is not in its member list, and is expected to be no
  // administrator.
  const std::string group = "wheel:x:10: first , \nsudo:x:27:last\nshort:x:5\n";
  // The signed-in name and the automatic-login answer are passed in, so parsing depends on nothing
  // of the machine the test runs on.
  const auto accounts = panes::users::parse_login_accounts(passwd, group, std::string("last"),
                                                           [](std::string_view user) { return user == "first"; });
  // After the UID come administrator, signed in and automatic login, in that order. Accounts keep
  // the order of the passwd text.
  const std::vector<LoginAccount> expected = {
      {"first", "First Person", 1000, true, false, true},
      {"last", "last", 59999, true, true, false},
      {"wheelie", "Wheel Primary", 1004, false, false, false},
      {"spaced", "spaced", 1005, false, false, false},
  };
  EXPECT_EQ(accounts, expected);
}

// With no signed-in name no account may be marked, since the mark is what withholds changes from a
// row. The empty group text and the null automatic-login query must be accepted as well.
TEST(LoginAccounts, NoSignedInNameMarksNoAccount) {
  const auto accounts =
      panes::users::parse_login_accounts("a:x:1000:1000:A:/home/a:/bin/bash\n", "", std::nullopt, nullptr);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_FALSE(accounts[0].signed_in);
}

// A users service whose automatic-login query fails, counting the queries.
struct FailingAutologin final : os_actions::users::UsersService {
  using Result = os_actions::users::Result;
  // Given back for every query; a test sets it before installing the service.
  std::string error;
  // Users in the order they were asked about, which shows where a reading stopped asking.
  std::vector<std::string> asked;
  std::expected<os_actions::users::AccountDatabase, std::string> account_database() override {
    // Three regular accounts, so that stopping after the first query differs visibly from going on
    // to the last.
    return os_actions::users::AccountDatabase{
        "ann:x:1000:1000:Ann:/home/ann:/bin/bash\nbob:x:1001:1001:Bob:/home/bob:/bin/bash\n"
        "cy:x:1002:1002:Cy:/home/cy:/bin/bash\n",
        ""};
  }
  std::optional<std::string> signed_in_user() override { return std::nullopt; }
  std::expected<bool, std::string> automatic_login(std::string_view user) override {
    // Recorded before the failure is returned, so the query that fails is counted too.
    asked.emplace_back(user);
    return std::unexpected(error);
  }
  Result create_user(std::string_view, std::string_view, bool) override { return {}; }
  Result set_password(std::string_view, const base::SecretBuffer&) override { return {}; }
  Result delete_user(std::string_view, std::uint64_t, bool) override { return {}; }
  Result set_role(std::string_view, bool) override { return {}; }
  Result set_automatic_login(std::string_view, bool) override { return {}; }
};

// An accounts daemon that lets one query reach its time limit hangs: the accounts after it are not
// asked, and every account's automatic login stays unknown (never "off"). Any other failure is
// the account's own, and the next account is asked.
TEST(LoginAccounts, AHungAccountsDaemonIsAskedOncePerReading) {
  struct Case {
    std::string error;
    std::vector<std::string> asked;
  };
  // The error is plain text, so its wording is all that separates the two cases. "timed out" stops
  // the reading after ann, while the other busctl failure lets bob and cy be asked as well.
  const Case cases[] = {
      {"/usr/bin/busctl timed out after 10 seconds", {"ann"}},
      {"busctl failed: Unknown object", {"ann", "bob", "cy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A new service for each case, so that the asked list starts empty.
    auto service = std::make_shared<FailingAutologin>();
    service->error = c.error;
    os_actions::users::install(service);
    const auto accounts = panes::users::read_login_account_list();
    // Taken out before the first assertion, because a failing ASSERT returns at once and would
    // leave the fake installed for later tests. The local pointer keeps the service alive for the
    // check of its asked list.
    os_actions::users::install(nullptr);
    ASSERT_TRUE(accounts);
    ASSERT_EQ(accounts->size(), 3u);
    // Unknown is an empty optional, distinct from false: a row showing "off" would offer to enable
    // what may already be on.
    for (const auto& account : *accounts) EXPECT_EQ(account.automatic_login, std::nullopt) << account.user_name;
    EXPECT_EQ(service->asked, c.asked);
  }
}

// ---- the pane ----

// The accounts the fake backend changes; its calls are recorded.
struct FakeAdmin final : panes::users::UserAdminBackend {
  // Stands for the system's account database: the rig's sources copy it at each reading, so a
  // change made here reaches the pane only when the lists are read again.
  std::vector<LoginAccount> accounts;
  std::vector<std::string> calls;
  // The answer to every later call, not just one; it stays until a test replaces it. The default
  // is success.
  Result next = {};
  // What the password looked like when create was called.
  std::string seen_password;
  bool create_makes_account = true;

  Result create(std::string_view user, std::string_view full_name, const base::SecretBuffer& password) override {
    // The text is copied out inside the callback because the pane wipes the shared buffer once the
    // save has ended.
    password.with_text([&](std::string_view text) { seen_password = std::string(text); });
    calls.push_back("create " + std::string(user) + " " + std::string(full_name));
    // The account is added even when the answer is a failure, like a real creation whose password
    // step fails afterwards. The form test relies on this to find the new account listed next to
    // the error.
    if (create_makes_account) accounts.push_back({std::string(user), std::string(full_name), 1100, false, false, false});
    return next;
  }
  Result remove(const LoginAccount& account, bool remove_files) override {
    calls.push_back("remove " + account.user_name + (remove_files ? " files" : " keep"));
    // Unlike create, a failed removal leaves the list as it was; role and automatic login follow
    // the same rule. The call is recorded in either case.
    if (next) std::erase_if(accounts, [&](const LoginAccount& a) { return a.user_name == account.user_name; });
    return next;
  }
  Result set_role(std::string_view user, bool admin) override {
    calls.push_back("role " + std::string(user) + (admin ? " admin" : " standard"));
    for (auto& a : accounts) if (a.user_name == user && next) a.administrator = admin;
    return next;
  }
  Result set_automatic_login(std::string_view user, bool on) override {
    calls.push_back("autologin " + std::string(user) + (on ? " on" : " off"));
    for (auto& a : accounts) if (a.user_name == user && next) a.automatic_login = on;
    return next;
  }
};

// The pane on the fake backend, with jobs run at once on the calling thread and a fixture identity
// folder: one active identity, one in the private-file state and one that needs migration.
struct Rig {
  std::shared_ptr<FakeAdmin> admin = std::make_shared<FakeAdmin>();
  fs::path root;
  std::optional<fs::path> identity_dir;
  // Shared by the work place and the pane, so a change can publish its end even after the pane is
  // gone. It is declared before the work place, whose initializer uses it.
  settings_app::StatusCell status = local_state::new_status();
  settings_app::IntentCell intent = local_state::new_intent();
  // Null before build and again once a test moves the pane into a harness; sync, press and type
  // need it set.
  std::unique_ptr<UsersPane> pane;

  explicit Rig(bool with_identities = true) {
    // Each account carries exactly one flag: alex is signed in, sam is an administrator, robin
    // logs in automatically. Tests use this order as indexes, so [1] is sam and [2] is robin.
    admin->accounts = {{"alex", "Alex Morgan", 1000, false, true, false},
                       {"sam", "Sam Rivera", 1001, true, false, false},
                       {"robin", "Robin Lee", 1002, false, false, true}};
    std::string tmpl = (fs::temp_directory_path() / "users-pane-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, which is why it needs a writable
    // buffer. Every rig gets a folder of its own.
    root = ::mkdtemp(tmpl.data());
    if (with_identities) {
      identity_dir = root / "identities";
      make_identity("home", "Home", 0);
      make_identity("work", "", 1);
      make_identity("old", "Old laptop", 3);
      // Names the active identity by its id. It is written after the identities because
      // make_identity creates the folder, and a stream does not create missing directories.
      std::ofstream(*identity_dir / "active") << "home";
    }
  }
  ~Rig() {
    // The pane goes first, before its identity folder is deleted. Left to member order it would
    // also outlast the rig's work place, which is declared later and so destroyed earlier.
    pane.reset();
    fs::remove_all(root);
  }

  // Needs identity_dir to be set. The key is 8 distinct digits followed by 56 times f, 64 in all,
  // so a row that shortens it shows "0a1b2c3d"; threshold 2 and 3 shares show as "2-of-3".
  void make_identity(const std::string& id, const std::string& label, int protection) {
    fs::create_directories(*identity_dir / id);
    std::ofstream(*identity_dir / id / "identity.json")
        << R"({"label":")" << label << R"(","public_key":"0a1b2c3d)" << std::string(56, 'f')
        << R"(","threshold":2,"shares":3,"protection":)" << protection << "}";
  }

  // The pane's work place as the root keeps it: here its jobs run at once on the calling thread.
  std::shared_ptr<settings_app::WorkPlace> place =
      std::make_shared<settings_app::WorkPlace>(status, [](std::optional<std::string>, std::move_only_function<void()> job) {
        // The job is finished before the spawner returns, so a test needs no waiting and no
        // locking.
        job();
        return true;
      });

  // The returned reference lasts until the pane is reset or built again; moving the pointer into a
  // harness leaves the object in place.
  UsersPane& load() {
    build();
    sync();
    return *pane;
  }
  // Builds a pane without a sync pass, so a test can first decide how jobs run. Calling it again
  // gives a new pane on the same backend, cells and work place.
  void build() {
    panes::users::UsersSources sources;
    sources.backend = admin;
    sources.accounts = [a = admin] { return a->accounts; };
    sources.automatic_logins = [a = admin] { return panes::users::known_automatic_logins(a->accounts); };
    // The folder is copied at this moment, so clearing identity_dir has an effect only before
    // build. The account sources hold the shared backend instead and see its later changes.
    sources.identity_dir = [d = identity_dir] { return d; };
    // Must be in scope while the pane is loaded, since the sources do not carry the work place.
    const settings_app::WorkPlace::Building building(place);
    pane = panes::users::load(std::move(sources));
    pane->with_operation_intent_cell(intent);
    pane->with_operation_status_cell(status);
  }
  // One pass of the pane, in which it notices presses and requests and takes the results of ended
  // jobs. Nothing reaches the pane's state between passes.
  void sync() {
    zorv_ui::widget::SyncContext ctx{nullptr, {}};
    pane->sync(ctx);
  }
  // Sets the control's value in the pane's document as a button would. No widget is involved, so a
  // press works without a layout.
  void press(std::string_view control_id) {
    (void)pane->document().put(control_doc::ROOT, std::string(control_id), collab_doc::ScalarValue(true));
    sync();
    // The lists are read again on the pass after the change ended.
    sync();
  }
  // Only writes the value; the pane meets it in the pass of the next press. The password does not
  // go this way but through the pane's secret buffer.
  void type(std::string_view key, std::string_view text) {
    (void)pane->document().put(control_doc::ROOT, std::string(key), collab_doc::ScalarValue(std::string(text)));
  }
  // Sends a request as the runner does: running under its key, then the intent.
  void request(const UserOperation& operation) {
    // The running status has to be there before the pane meets the intent: an intent whose key
    // differs from the running one is refused as stale.
    local_state::set_status(status, OperationStatus::running(actions::user_operation_key(operation)));
    local_state::set_device_result(intent, operation);
    sync();
    sync();
  }
  OperationStatus outcome() const { return local_state::get_status(status); }
};

// Covers three endings: a change carried out, a request already fulfilled and an account that may
// not be changed. The published key must be that of the request, which is how its sender
// recognizes the answer.
TEST(UsersPaneIntents, EachRequestEndsInItsOutcome) {
  // An empty call list with success means the state was already as asked, as for sam, who is an
  // administrator from the start. Alex is signed in and is refused with the same message as
  // "gone", which does not exist, and the backend is not called for either.
  const struct {
    UserOperation operation;
    OperationStatus::State state;
    std::string message;
    std::vector<std::string> calls;
  } cases[] = {
      {{UserOperation::SetAdmin{"robin", true}}, OperationStatus::State::succeeded, "User account updated.", {"role robin admin"}},
      {{UserOperation::SetAdmin{"sam", true}}, OperationStatus::State::succeeded, "User account updated.", {}},
      {{UserOperation::SetAutologin{"robin", true}}, OperationStatus::State::succeeded, "User account updated.", {}},
      {{UserOperation::SetAutologin{"sam", true}}, OperationStatus::State::succeeded, "User account updated.", {"autologin sam on"}},
      {{UserOperation::Remove{"sam", true}}, OperationStatus::State::succeeded, "User account updated.", {"remove sam files"}},
      {{UserOperation::Remove{"sam", false}}, OperationStatus::State::succeeded, "User account updated.", {"remove sam keep"}},
      {{UserOperation::Remove{"alex", false}}, OperationStatus::State::failed, "User account is no longer available.", {}},
      {{UserOperation::SetAdmin{"alex", true}}, OperationStatus::State::failed, "User account is no longer available.", {}},
      {{UserOperation::SetAdmin{"gone", true}}, OperationStatus::State::failed, "User account is no longer available.", {}},
  };
  for (const auto& c : cases) {
    // A new rig for each case, because a carried-out change alters the accounts the next case
    // starts from.
    Rig rig;
    rig.load();
    rig.request(c.operation);
    const auto out = rig.outcome();
    EXPECT_EQ(out.state, c.state) << c.operation.serialize();
    EXPECT_EQ(out.key, actions::user_operation_key(c.operation));
    EXPECT_EQ(out.message, c.message) << c.operation.serialize();
    EXPECT_EQ(rig.admin->calls, c.calls) << c.operation.serialize();
  }
}

// The status cell gets the backend's message unchanged, while the pane's own text puts an
// explanation in front of it.
TEST(UsersPaneIntents, AFailedChangeIsPublishedAndShown) {
  Rig rig;
  auto& pane = rig.load();
  rig.admin->next = std::unexpected(std::string("usermod failed: no"));
  rig.request({UserOperation::SetAdmin{"robin", true}});
  EXPECT_EQ(rig.outcome().state, OperationStatus::State::failed);
  EXPECT_EQ(rig.outcome().message, "usermod failed: no");
  EXPECT_EQ(pane.status_text(), "Could not apply that change: usermod failed: no");
}

TEST(UsersPaneIntents, AStaleRequestPublishesNothing) {
  Rig rig;
  auto& pane = rig.load();
  // The cells are filled by hand because request would write matching keys. Here the status waits
  // for a change of sam while the intent asks for one of robin.
  local_state::set_status(rig.status, OperationStatus::running(actions::user_operation_key({UserOperation::SetAdmin{"sam", false}})));
  local_state::set_device_result(rig.intent, UserOperation{UserOperation::SetAdmin{"robin", true}});
  rig.sync();
  EXPECT_EQ(pane.status_text(), "Could not apply that change: Ignored a stale user-management command.");
  // Still running: the status belongs to the request about sam, and ending it here would answer
  // the wrong sender.
  EXPECT_EQ(rig.outcome().state, OperationStatus::State::running);
  EXPECT_TRUE(rig.admin->calls.empty());
}

// The intent cell is shared between panes, so this one must look at the kind of intent before
// taking it; otherwise the sound request would be lost to its owner.
TEST(UsersPaneIntents, AnotherPanesRequestStaysInTheCell) {
  Rig rig;
  rig.load();
  local_state::set_device_result(rig.intent, records::AudioOperation{records::AudioOperation::SetMono{true}});
  rig.sync();
  EXPECT_EQ(rig.intent.get().tag(), settings_app::IntentTag::sound);
}

// The pane on the rig's backend with its jobs held until the test runs them, one by one in the
// order they were started; its first job (the reading) has run.
struct HeldJobs {
  // Jobs stay in the list after they ran; ran is the index of the next one, so the two being equal
  // means nothing is waiting.
  std::vector<std::move_only_function<void()>> held;
  std::size_t ran = 0;

  // Takes a rig that is not yet built, as the spawner must be in place before the first readings
  // start. The spawner keeps a pointer to this object, so it must stay where it is and be alive
  // whenever the pane can start a job.
  explicit HeldJobs(Rig& rig, bool identities = false) {
    rig.place->set_spawner([this](std::optional<std::string>, std::move_only_function<void()> job) {
      held.push_back(std::move(job));
      return true;
    });
    if (!identities) rig.identity_dir.reset();
    rig.build();
    // The parts' first readings.
    run_all(rig);
  }
  // Runs the next job held and takes its result, as the pane's next passes do (a change's end has
  // the lists read again: that reading is held too).
  void run_next(Rig& rig) {
    // Needs a waiting job, otherwise at throws. The passes after it may add further jobs, which is
    // why run_all compares with the list's size anew each time.
    held.at(ran++)();
    rig.sync();
    rig.sync();
  }
  // Runs every job held until none is left.
  void run_all(Rig& rig) {
    while (ran < held.size()) run_next(rig);
  }
};

// A request that meets another account change is refused at once, naming it: it would otherwise
// wait behind a change it knows nothing of. One that asks what the running change does is
// answered by it, and starts nothing of its own.
TEST(UsersPaneIntents, ARequestMeetingAnAccountChangeIsAnsweredByItOrRefusedNamingIt) {
  struct Case {
    std::string_view name;
    UserOperation operation;
    OperationStatus::State state;
    std::string message;
  };
  // The refusal names the change of alex that is in the way, not the one of robin that was asked
  // for.
  const Case cases[] = {
      {"another account", {UserOperation::SetAdmin{"robin", true}}, OperationStatus::State::failed,
       "making alex an administrator is still running"},
      {"the same change", {UserOperation::SetAdmin{"alex", true}}, OperationStatus::State::succeeded,
       std::string(panes::users::kUpdated)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    HeldJobs jobs(rig);
    // Alex starts as a standard user, so the press means making him an administrator. Its job is
    // held, which keeps the change running while the request arrives.
    rig.press(std::string(panes::users::control::kRole) + "alex");
    ASSERT_TRUE(rig.pane->changing());
    const std::string key = actions::user_operation_key(c.operation);
    local_state::set_status(rig.status, OperationStatus::running(key));
    local_state::set_device_result(rig.intent, c.operation);
    rig.sync();
    // Only the refusal is due already. The request for the same change has to wait for the job's
    // result and is checked after the jobs ran.
    if (c.state == OperationStatus::State::failed) {
      EXPECT_EQ(rig.outcome(), OperationStatus::failed(key, c.message)) << "refused before the running change ended";
    }
    jobs.run_all(rig);
    // For the refused request this also shows that the end of alex's change does not overwrite the
    // answer given earlier.
    EXPECT_EQ(rig.outcome(), (OperationStatus{c.state, key, c.message}));
    EXPECT_EQ(rig.admin->calls, std::vector<std::string>{"role alex admin"}) << "one call reached the service";
  }
}

// A press that comes while a request's change runs waits its turn and is then carried out; the
// request is answered by its own change alone.
TEST(UsersPaneIntents, APressWhileARequestsChangeRunsIsCarriedOutAfterIt) {
  Rig rig;
  HeldJobs jobs(rig, /*identities=*/true);
  const UserOperation op{UserOperation::SetAutologin{"sam", true}};
  const std::string key = actions::user_operation_key(op);
  local_state::set_status(rig.status, OperationStatus::running(key));
  local_state::set_device_result(rig.intent, op);
  rig.sync();
  // Sam's change is still held, so this press can only be queued. Unlike a request, it is not
  // refused, as nobody waits for an answer under a key.
  rig.press(std::string(panes::users::control::kRole) + "robin");
  ASSERT_TRUE(rig.pane->changing());
  // Runs sam's change alone. The passes after it publish the request's outcome and start robin's
  // change, whose end must not be needed for that answer.
  jobs.run_next(rig);
  EXPECT_EQ(rig.outcome(), OperationStatus::succeeded(key, std::string(panes::users::kUpdated)));
  EXPECT_TRUE(rig.pane->changing()) << "the press's change did not start after the request's";
  jobs.run_all(rig);
  EXPECT_FALSE(rig.pane->busy());
  EXPECT_EQ(rig.admin->calls, (std::vector<std::string>{"autologin sam on", "role robin admin"}));
  EXPECT_TRUE(rig.pane->accounts()[2].administrator) << "the lists were not read after the changes";
}

// The pane dropped while a request's change runs: the change is the work place's, and answers
// the request once it ends, with no instance of the pane; the next instance reads what it left.
TEST(UsersPaneIntents, ARequestsChangeOutlivesThePaneAndTheNextInstanceReadsWhatItLeft) {
  Rig rig;
  HeldJobs jobs(rig);
  const UserOperation op{UserOperation::Remove{"sam", false}};
  const std::string key = actions::user_operation_key(op);
  local_state::set_status(rig.status, OperationStatus::running(key));
  local_state::set_device_result(rig.intent, op);
  rig.sync();
  ASSERT_TRUE(rig.pane->changing());
  rig.pane.reset();
  EXPECT_EQ(rig.outcome(), OperationStatus::running(key)) << "dropping the pane ended the request";
  // The job is called directly because run_next would sync a pane that no longer exists.
  jobs.held.at(jobs.ran++)();
  // Does what a pane's pass would otherwise do: takes the ended job's result and publishes it to
  // the status cell.
  rig.place->take_unattended();
  EXPECT_EQ(rig.outcome(), OperationStatus::succeeded(key, std::string(panes::users::kUpdated)));
  EXPECT_EQ(rig.admin->calls, std::vector<std::string>{"remove sam keep"});
  rig.build();
  jobs.run_all(rig);
  EXPECT_TRUE(std::none_of(rig.pane->accounts().begin(), rig.pane->accounts().end(),
                           [](const LoginAccount& a) { return a.user_name == "sam"; }));
}

// ---- the form ----

TEST(UsersPaneForm, SaveCreatesTheAccountAndClosesOnlyOnSuccess) {
  // Both endings send the same call to the backend and wipe what was typed; they differ in whether
  // the form stays open and an error is shown.
  for (const bool succeeds : {true, false}) {
    Rig rig;
    auto& pane = rig.load();
    rig.press(panes::users::control::kAdd);
    ASSERT_TRUE(pane.form_open());
    // The blanks around both names must be gone in the recorded call, "create dana Dana Scully".
    rig.type(panes::users::control::kFullName, "  Dana Scully ");
    rig.type(panes::users::control::kUserName, " dana ");
    // Typed as the field does: into the buffer the pane shares with it.
    base::SecretBuffer field = pane.password_buffer();
    field.set("correct horse battery");
    // Set only now, just before the save, and it stays in force for the rest of this round.
    if (!succeeds) rig.admin->next = std::unexpected(std::string("chpasswd failed: no"));
    rig.press(panes::users::control::kSave);
    EXPECT_EQ(rig.admin->calls, std::vector<std::string>{"create dana Dana Scully"});
    EXPECT_EQ(rig.admin->seen_password, "correct horse battery");
    // The password is wiped after a failure too, so a second try has to enter it again.
    EXPECT_TRUE(pane.password_buffer().is_empty()) << succeeds;
    EXPECT_EQ(pane.form_open(), !succeeds);
    EXPECT_EQ(control_doc::get_text(pane.document(), control_doc::ROOT, panes::users::control::kUserName).value_or(""), "");
    EXPECT_EQ(control_doc::get_text(pane.document(), control_doc::ROOT, panes::users::control::kFullName).value_or(""), "");
    // An account whose password failed is listed after the reload, next to the error.
    EXPECT_TRUE(std::any_of(pane.accounts().begin(), pane.accounts().end(),
                            [](const LoginAccount& a) { return a.user_name == "dana"; }));
    EXPECT_EQ(pane.status_text().has_value(), !succeeds);
  }
}

TEST(UsersPaneForm, CancelClosesAndWipesWhatWasTyped) {
  Rig rig;
  auto& pane = rig.load();
  rig.press(panes::users::control::kAdd);
  rig.type(panes::users::control::kUserName, "dana");
  base::SecretBuffer field = pane.password_buffer();
  field.set("correct horse battery");
  rig.press(panes::users::control::kCancel);
  EXPECT_FALSE(pane.form_open());
  EXPECT_TRUE(pane.password_buffer().is_empty());
  // An empty buffer only shows that the length was reset; this looks at the stored bytes, which
  // must have been overwritten with zeros.
  base::SecretBufferTesting::inspect_storage(pane.password_buffer(), [](std::span<const char> bytes) {
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; }));
  });
  EXPECT_EQ(control_doc::get_text(pane.document(), control_doc::ROOT, panes::users::control::kUserName).value_or(""), "");
  EXPECT_TRUE(rig.admin->calls.empty());
}

// ---- rows ----

TEST(UsersPaneRows, RemovalTakesTwoPresses) {
  for (const bool files : {true, false}) {
    Rig rig;
    auto& pane = rig.load();
    rig.press("settings.users.remove.robin");
    EXPECT_EQ(pane.pending_account(), "robin");
    EXPECT_TRUE(rig.admin->calls.empty());
    // Only one account can be pending, so marking sam withdraws robin's mark and no confirmation
    // for robin is left behind.
    rig.press("settings.users.remove.sam");
    EXPECT_EQ(pane.pending_account(), "sam") << "the mark moves";
    // The confirming press also decides about the account's files: one control removes them, the
    // other keeps them.
    rig.press(files ? "settings.users.confirm_remove.sam" : "settings.users.confirm_remove_keep.sam");
    EXPECT_FALSE(pane.pending_account());
    EXPECT_EQ(rig.admin->calls, std::vector<std::string>{files ? "remove sam files" : "remove sam keep"});
  }
}

// The buttons carry no target value; the pane derives it from the state it last read. Sam is an
// administrator and becomes standard, robin's automatic login is on and goes off.
TEST(UsersPaneRows, RoleAndAutomaticLoginButtonsFlipTheAccount) {
  Rig rig;
  auto& pane = rig.load();
  rig.press("settings.users.role.sam");
  rig.press("settings.users.autologin.robin");
  EXPECT_EQ(rig.admin->calls, (std::vector<std::string>{"role sam standard", "autologin robin off"}));
  EXPECT_FALSE(pane.accounts()[1].administrator);
  EXPECT_EQ(pane.accounts()[2].automatic_login, false);
}

// The service stopped answering for automatic login: an account whose state the pane read before
// keeps it, and one it never read offers neither change, its button disabled and saying why.
TEST(UsersPaneRows, AnUnansweredAutomaticLoginKeepsTheLastKnownStateOrOffersNoChange) {
  Rig rig;
  // Set before the first reading, so the pane never learns a state for sam, whereas robin's true
  // is read once.
  rig.admin->accounts[1].automatic_login = std::nullopt;  // sam: never answered
  HeldJobs jobs(rig);
  ASSERT_EQ(rig.pane->accounts()[2].automatic_login, true);
  // Robin's answer is lost in the next reading, taken after a change of Sam's role.
  rig.admin->accounts[2].automatic_login = std::nullopt;
  // The role change serves to bring about a new reading, in which robin's answer is now missing as
  // well.
  rig.press(std::string(panes::users::control::kRole) + "sam");
  jobs.run_all(rig);
  ASSERT_FALSE(rig.pane->busy());
  EXPECT_EQ(rig.pane->accounts()[2].automatic_login, true) << "robin keeps what was read";
  EXPECT_EQ(rig.pane->accounts()[1].automatic_login, std::nullopt);

  rig.press(std::string(panes::users::control::kAutologin) + "sam");
  // Jobs are held here, so a change started by the press would still be visible as busy.
  EXPECT_FALSE(rig.pane->busy()) << "a press on the unknown state starts nothing";
  EXPECT_EQ(rig.admin->calls, std::vector<std::string>{"role sam standard"});

  t::Harness harness(std::move(rig.pane), zorv_ui::Size{1000, 1500});
  harness.sync();
  harness.layout();
  struct Row {
    const char* control;
    const char* label;
    bool enabled;
  };
  for (const Row& row : {Row{"settings.users.autologin.sam", "Automatic login state unknown", false},
                         Row{"settings.users.autologin.robin", "Disable automatic login", true}}) {
    // The cast gives null both for a missing control and for one that is no button, so a single
    // check covers both.
    const auto* button = dynamic_cast<const zorv_ui::widget::Button*>(t::find_by_control_id(harness.root(), row.control));
    ASSERT_NE(button, nullptr) << row.control;
    EXPECT_EQ(button->label(), row.label) << row.control;
    EXPECT_EQ(button->is_enabled(), row.enabled) << row.control;
  }
  // The frame as drawn (USERS_PNG_DIR keeps it to look at).
  auto surface = harness.render(zorv_ui::theme::Theme::dark());
  ASSERT_NE(surface.get(), nullptr);
  if (const char* dir = std::getenv("USERS_PNG_DIR")) {
    ASSERT_TRUE(zorv_ui::draw::write_png(surface.get(), std::string(dir) + "/users_automatic_login_unknown.png"));
  }
}

// Each press works on the real files of the rig's folder, and the list is read again before the
// next check.
TEST(UsersPaneRows, IdentityButtonsChangeTheIdentityFolder) {
  Rig rig;
  auto& pane = rig.load();
  ASSERT_EQ(pane.identities().size(), 3u);
  rig.press("settings.users.identity.activate.work");
  auto active = [&] {
    for (const auto& i : pane.identities()) if (i.active) return i.id;
    return std::string();
  };
  EXPECT_EQ(active(), "work");
  rig.press("settings.users.identity.protect.old");
  // The list is not in the order the rig created the identities: sorted by id it is home, old,
  // work, which puts "old" at [1].
  EXPECT_EQ(pane.identities()[1].protection, runtime_identity::unix::Protection::PrivateFile);
  rig.press("settings.users.identity.remove.old");
  EXPECT_EQ(pane.pending_identity(), "old");
  // The first press only marks the identity; its folder may disappear only with the confirmation.
  EXPECT_TRUE(fs::exists(*rig.identity_dir / "old"));
  rig.press("settings.users.identity.confirm_remove.old");
  EXPECT_FALSE(fs::exists(*rig.identity_dir / "old"));
  EXPECT_EQ(pane.identities().size(), 2u);
  EXPECT_FALSE(pane.status_text());
}

// No folder at all is reported as a missing store, which an empty list of identities alone would
// not tell.
TEST(UsersPaneRows, WithoutAnIdentityFolderTheStoreIsUnavailable) {
  Rig rig(/*with_identities=*/false);
  auto& pane = rig.load();
  EXPECT_FALSE(pane.has_identity_store());
  EXPECT_TRUE(pane.identities().empty());
}

// ---- layout ----

TEST(UsersPaneLayout, RowsShowWhatEachAccountAndIdentityOffers) {
  Rig rig;
  (void)rig.load();
  // Done before the pane moves into the harness, since press needs it in the rig. A pending
  // removal and the open form then appear in the same layout.
  rig.press("settings.users.remove.robin");
  rig.press(panes::users::control::kAdd);
  t::Harness harness(std::move(rig.pane), zorv_ui::Size{1000, 1500});
  harness.sync();
  harness.layout();
  auto& root = harness.root();
  EXPECT_TRUE(t::contains_text(root, "alex \u00b7 UID 1000 \u00b7 signed in"));
  EXPECT_TRUE(t::contains_text(root, "sam \u00b7 UID 1001"));
  // Alex is signed in, so the row has none of the three controls, instead of showing them
  // disabled.
  for (auto id : {"settings.users.role.alex", "settings.users.autologin.alex", "settings.users.remove.alex"}) {
    EXPECT_EQ(t::find_by_control_id(root, id), nullptr) << id;
  }
  EXPECT_NE(t::find_by_control_id(root, "settings.users.confirm_remove.robin"), nullptr);
  EXPECT_NE(t::find_by_control_id(root, "settings.users.confirm_remove_keep.robin"), nullptr);
  // The two confirming buttons take the place of the first one; sam's row, which is not pending,
  // keeps its own.
  EXPECT_EQ(t::find_by_control_id(root, "settings.users.remove.robin"), nullptr);
  EXPECT_NE(t::find_by_control_id(root, "settings.users.remove.sam"), nullptr);
  for (auto text : {"Administrator", "Standard", "Make standard", "Make administrator", "Disable automatic login",
                    "Enable automatic login", "Add login account", "At least 10 characters"}) {
    EXPECT_TRUE(t::contains_text(root, text)) << text;
  }
  // The active identity offers neither "Use" nor a removal; the migrating one can be protected.
  EXPECT_EQ(t::find_by_control_id(root, "settings.users.identity.activate.home"), nullptr);
  EXPECT_EQ(t::find_by_control_id(root, "settings.users.identity.remove.home"), nullptr);
  EXPECT_NE(t::find_by_control_id(root, "settings.users.identity.activate.work"), nullptr);
  EXPECT_NE(t::find_by_control_id(root, "settings.users.identity.protect.old"), nullptr);
  EXPECT_EQ(t::find_by_control_id(root, "settings.users.identity.protect.work"), nullptr);
  EXPECT_TRUE(t::contains_text(root, "work \u00b7 key 0a1b2c3d\u2026 \u00b7 2-of-3 \u00b7 Private session file + app-scoped signing broker"));
  EXPECT_TRUE(t::contains_text(root, "Old laptop"));
  // A label left empty shows the id.
  EXPECT_TRUE(std::ranges::count(t::texts(root), std::string("work")) == 1);
  EXPECT_TRUE(t::contains_text(root, "compatible private-file fallback"));
  EXPECT_FALSE(t::contains_text(root, "Hardware-backed means"));

  // The form filled in as a person would; the picture (USERS_PNG_DIR) shows the password masked.
  const std::pair<std::string_view, std::string_view> typed[] = {{panes::users::control::kFullName, "Dana Scully"},
                                                                 {panes::users::control::kUserName, "dana"},
                                                                 {panes::users::control::kPassword, "correct horse"}};
  // Types through the widgets themselves, which exist only since the layout; the rig's type writes
  // to the document and no longer has a pane.
  for (const auto& [id, text] : typed) {
    auto* field = t::find_by_control_id(root, id);
    ASSERT_NE(field, nullptr) << id;
    EXPECT_TRUE(t::type_into(*field, text)) << id;
  }
  // A second pass and layout bring the typed text into the widgets' state before the picture is
  // drawn.
  harness.sync();
  harness.layout();
  if (const char* dir = std::getenv("USERS_PNG_DIR")) {
    auto surface = harness.render(zorv_ui::theme::Theme::dark());
    ASSERT_TRUE(zorv_ui::draw::write_png(surface.get(), std::string(dir) + "/users_form_open_removal_pending.png"));
  }
}

}  // namespace users_pane_test
