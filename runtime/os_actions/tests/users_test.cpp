/*
 * Tests account management through the free functions in users, which act on whichever backend was
 * installed last. One group installs the simulated backend and checks the account database and the
 * state file after each change. Another installs the machine's backend with a Recorder in place of
 * real processes, so exact programs, arguments, input and time limits can be compared. The last
 * test runs the real account tools on a temporary tree inside a private namespace. Because the
 * backend is shared by the process, the fixtures install theirs on construction and remove it on
 * destruction.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "os_actions/users.hpp"
#include "harness/host_files.hpp"
#include "harness/private_namespace.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace users = os_actions::users;
using sim_device::Device;
using sim_device::testing::TempDir;

constexpr std::string_view kGoodPassword = "correct horse battery";

// A file that can't be opened gives an empty string rather than an error, so a search for expected
// text in it fails the test.
std::string read_all(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The simulated backend installed for one test, on a state file of its own.
struct SimulatedMachine {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  std::shared_ptr<users::SimulatedUsers> service = std::make_shared<users::SimulatedUsers>(device);
  SimulatedMachine() { users::install(service); }
  // The destructor body runs before the members are destroyed, so the backend is uninstalled while
  // its state file still exists.
  ~SimulatedMachine() { users::install(nullptr); }
  std::string state() const { return read_all(device.path()); }
};

TEST(UsersService, SimulatedDeviceListsItsAccountsAndSignedInName) {
  SimulatedMachine m;
  auto database = users::account_database();
  ASSERT_TRUE(database) << database.error();
  EXPECT_NE(database->passwd.find("alex:x:1000"), std::string::npos);
  EXPECT_NE(database->group.find("sudo:x:27:sam"), std::string::npos);
  EXPECT_EQ(users::signed_in_user(), "alex");
  EXPECT_EQ(users::automatic_login("robin"), true);
  EXPECT_EQ(users::automatic_login("sam"), false);
}

TEST(UsersService, BadInputIsRefusedAndChangesNothing) {
  SimulatedMachine m;
  // One read comes before the snapshot, so anything a first access might write to the state file
  // is not mistaken for a change made by the refused calls.
  ASSERT_TRUE(users::account_database());
  const std::string before = m.state();
  // Each of the 33 letters is acceptable by itself, so only the length can cause the refusal.
  const std::string long_name(33, 'a');
  const struct {
    std::string user;
    std::string full_name;
    std::string_view password;
    std::string_view error;
  } cases[] = {
      {"-o", "Dash", kGoodPassword, users::kBadUserName},
      {"Upper", "Upper", kGoodPassword, users::kBadUserName},
      {"9lives", "Cat", kGoodPassword, users::kBadUserName},
      {"a b", "Space", kGoodPassword, users::kBadUserName},
      {long_name, "Long", kGoodPassword, users::kBadUserName},
      {"", "Empty", kGoodPassword, users::kBadUserName},
      {"sam", "Taken", kGoodPassword, users::kNameTaken},
      {"dana", "a:b", kGoodPassword, users::kBadFullName},
      {"dana", "Dana, Room 4", kGoodPassword, users::kBadFullName},
      {"dana", "Dana\nroot::0:0", kGoodPassword, users::kBadFullName},
  };
  // The full names fail for what they would do to a passwd record: a colon ends the field, a comma
  // splits the comment field into its parts, and a newline would start a further record, here one
  // beginning with "root::0:0".
  for (const auto& c : cases) {
    EXPECT_EQ(users::create_user(c.user, c.full_name, false), std::unexpected(std::string(c.error))) << c.user;
  }
  // The NUL case gives its length explicitly, 5 + 1 + 5 = 11, since a view built from the bare
  // literal would stop at the NUL. With 11 characters it is long enough, so the NUL itself must be
  // what is refused.
  const struct {
    std::string_view password;
    std::string_view why;
  } passwords[] = {{"123456789", "nine characters"}, {std::string_view("abcde\0fghij", 11), "a NUL"}, {"", "empty"}};
  for (const auto& p : passwords) {
    EXPECT_EQ(users::set_password("sam", base::SecretBuffer(p.password)), std::unexpected(std::string(users::kWeakPassword)))
        << p.why;
  }
  EXPECT_EQ(users::set_role("-o", true), std::unexpected(std::string(users::kBadUserName)));
  EXPECT_EQ(users::set_automatic_login("nobody", true), std::unexpected(std::string(users::kNoSuchUser)));
  // Compares the whole state file, so a partial write by any of the refused calls above would
  // show.
  EXPECT_EQ(m.state(), before);
}

// Ten ASCII digits pass. Nine times U+00E4 takes 18 bytes in UTF-8, which a byte count would
// accept, yet it must fail because it is only nine characters.
TEST(UsersService, TenCharactersCountCharactersNotBytes) {
  EXPECT_TRUE(users::is_acceptable_password(base::SecretBuffer("0123456789")));
  // Nine characters in more than ten bytes.
  EXPECT_FALSE(users::is_acceptable_password(base::SecretBuffer("\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4")));
}

TEST(UsersService, RemovalActsOnlyWhileTheUidStillBelongsToTheName) {
  SimulatedMachine m;
  ASSERT_TRUE(users::account_database());
  const std::string before = m.state();
  // The uid passed in must match the one the name has now, 1001 for sam. A removal meant for one
  // account therefore can't hit a different account that has since taken the name.
  EXPECT_EQ(users::delete_user("sam", 4242, true), std::unexpected(std::string(users::kUidChanged)));
  EXPECT_EQ(m.state(), before);
  ASSERT_TRUE(users::delete_user("sam", 1001, true));
  const auto database = users::account_database();
  EXPECT_EQ(database->passwd.find("sam:"), std::string::npos);
  EXPECT_EQ(database->group.find("sam"), std::string::npos) << "own group and sudo membership go too";
}

TEST(UsersService, SimulatedChangesShowInTheDatabaseAndNoPasswordIsStored) {
  SimulatedMachine m;
  ASSERT_TRUE(users::create_user("dana", "Dana Scully", false));
  ASSERT_TRUE(users::set_password("dana", base::SecretBuffer(kGoodPassword)));
  ASSERT_TRUE(users::set_role("dana", true));
  ASSERT_TRUE(users::set_automatic_login("dana", true));
  auto database = users::account_database();
  // The new account gets 1003 as both uid and gid, along with a home folder and shell that the
  // caller did not pass.
  EXPECT_NE(database->passwd.find("dana:x:1003:1003:Dana Scully:/home/dana:/bin/bash"), std::string::npos);
  EXPECT_NE(database->group.find("sudo:x:27:sam,dana"), std::string::npos);
  EXPECT_EQ(users::automatic_login("dana"), true);
  ASSERT_TRUE(users::set_role("dana", false));
  // The newline matters: "sudo:x:27:sam" alone would also match the earlier "sam,dana", so only
  // the line end proves that dana has left the group.
  EXPECT_NE(users::account_database()->group.find("sudo:x:27:sam\n"), std::string::npos);
  EXPECT_EQ(m.state().find(kGoodPassword), std::string::npos);
}

// ---- the machine's backend ----

struct ToolRun {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> stdin_bytes;
  std::chrono::milliseconds timeout{};
};

// Records every run and answers with canned output per program and first argument.
struct Recorder {
  std::vector<ToolRun> runs;
  // The default answer is a default Output, which the account calls here take as success with
  // nothing printed.
  std::function<bounded_command::Output(const ToolRun&)> answer = [](const ToolRun&) { return bounded_command::Output{}; };

  users::CommandRunner runner() {
    // Captures the Recorder by address, so it must stay in place for as long as the runner is
    // used. In return, answer is looked up on every call, and a test can replace it after the
    // backend has been built.
    return [this](std::string_view program, const std::vector<std::string>& args,
                  std::optional<std::string_view> stdin_bytes, std::chrono::milliseconds timeout) -> bounded_command::Result {
      // Recorded before answering, so a run that is answered with a failure is listed too.
      runs.push_back(ToolRun{std::string(program), args,
                         stdin_bytes ? std::optional<std::string>(std::string(*stdin_bytes)) : std::nullopt, timeout});
      return answer(runs.back());
    };
  }
};

// Installs the machine's backend over small passwd and group files, with commands going to the
// recorder instead of being run. The member order matters: the service holds a runner that points
// into recorder, so it is declared last and released first.
struct MachineFixture {
  TempDir dir;
  Recorder recorder;
  std::shared_ptr<users::SystemUsers> service;

  explicit MachineFixture(bool is_root = true, bool pkexec = false,
                          std::optional<std::string> no_accounts_service = std::nullopt) {
    fs::create_directories(dir.path() / "etc");
    std::ofstream(dir.path() / "etc/passwd") << "root:x:0:0:root:/root:/bin/bash\nsam:x:1001:1001:Sam:/home/sam:/bin/bash\n";
    // sam belongs to both sudo and wheel, which is why taking away the administrator role needs
    // two usermod runs.
    std::ofstream(dir.path() / "etc/group") << "sudo:x:27:sam\nwheel:x:10:sam\nsam:x:1001:\n";
    users::SystemUsers::Config config;
    config.passwd_file = dir.path() / "etc/passwd";
    config.group_file = dir.path() / "etc/group";
    config.run = recorder.runner();
    config.is_root = is_root;
    config.pkexec_installed = pkexec;
    config.signed_in_user = [] { return std::optional<std::string>("root"); };
    // The hook is replaced only when a reason is given; otherwise the configuration keeps its
    // default. The reason is copied into the lambda, since the parameter is gone once the
    // constructor returns.
    if (no_accounts_service) config.accounts_service_unusable = [why = *no_accounts_service] { return why; };
    service = std::make_shared<users::SystemUsers>(config);
    users::install(service);
  }
  ~MachineFixture() { users::install(nullptr); }
};

using Args = std::vector<std::string>;

// Five calls produce six runs, because the demotion leaves sudo and wheel separately. The recorder
// changes no files, so sam still exists with uid 1001 for the second deletion. The "--" before
// each name ends the options, so a name can't be read as one.
TEST(SystemUsers, EachChangeRunsItsToolWithExactArguments) {
  MachineFixture f;
  ASSERT_TRUE(users::create_user("dana", "Dana Scully", false));
  ASSERT_TRUE(users::set_role("sam", true));
  ASSERT_TRUE(users::set_role("sam", false));
  ASSERT_TRUE(users::delete_user("sam", 1001, false));
  ASSERT_TRUE(users::delete_user("sam", 1001, true));
  const std::vector<std::pair<std::string, Args>> expected = {
      {"/usr/sbin/useradd", {"--create-home", "--user-group", "--shell", "/bin/bash", "--comment", "Dana Scully", "--", "dana"}},
      {"/usr/sbin/usermod", {"--append", "--groups", "sudo", "--", "sam"}},
      {"/usr/sbin/usermod", {"--remove", "--groups", "sudo", "--", "sam"}},
      {"/usr/sbin/usermod", {"--remove", "--groups", "wheel", "--", "sam"}},
      {"/usr/sbin/userdel", {"--", "sam"}},
      {"/usr/sbin/userdel", {"--remove", "--", "sam"}},
  };
  // This has to be an ASSERT: the loop and the fixed indexes below would read past the end if
  // there were fewer runs.
  ASSERT_EQ(f.recorder.runs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(f.recorder.runs[i].program, expected[i].first) << i;
    EXPECT_EQ(f.recorder.runs[i].args, expected[i].second) << i;
  }
  // Run 4 deletes only the account and run 5 its files as well, and the latter has a time limit of
  // its own.
  EXPECT_EQ(f.recorder.runs[4].timeout, users::kAccountToolTimeout);
  EXPECT_EQ(f.recorder.runs[5].timeout, users::kRemoveFilesTimeout);
}

// Arguments can be seen by other users in the process list, so the secret must not appear there.
// The hash goes to standard input as "sam:" and a value starting with "$y$", the yescrypt prefix,
// and --encrypted tells chpasswd not to hash it again.
TEST(SystemUsers, PasswordReachesChpasswdOnlyHashedOnStandardInput) {
  MachineFixture f;
  ASSERT_TRUE(users::set_password("sam", base::SecretBuffer(kGoodPassword)));
  ASSERT_EQ(f.recorder.runs.size(), 1u);
  const ToolRun& run = f.recorder.runs[0];
  EXPECT_EQ(run.program, "/usr/sbin/chpasswd");
  EXPECT_EQ(run.args, (Args{"--encrypted"}));
  ASSERT_TRUE(run.stdin_bytes);
  EXPECT_TRUE(run.stdin_bytes->starts_with("sam:$y$")) << "a yescrypt hash";
  EXPECT_EQ(run.stdin_bytes->find(kGoodPassword), std::string::npos);
  for (const auto& a : run.args) EXPECT_EQ(a.find(kGoodPassword), std::string::npos);
}

TEST(SystemUsers, WithoutRootTheToolsRunThroughPkexecOrAreRefused) {
  {
    // The inner scope makes this fixture uninstall its backend before the second one installs its
    // own.
    MachineFixture f(/*is_root=*/false, /*pkexec=*/true);
    ASSERT_TRUE(users::set_role("sam", true));
    ASSERT_EQ(f.recorder.runs.size(), 1u);
    EXPECT_EQ(f.recorder.runs[0].program, "/usr/bin/pkexec");
    // Under pkexec the tool's full path moves to the first argument and the rest stays as it is
    // for root.
    EXPECT_EQ(f.recorder.runs[0].args, (Args{"/usr/sbin/usermod", "--append", "--groups", "sudo", "--", "sam"}));
    // pkexec may first wait for someone to authenticate, so the limit is the tool's own plus
    // kPkexecExtra.
    EXPECT_EQ(f.recorder.runs[0].timeout, users::kAccountToolTimeout + users::kPkexecExtra);
  }
  MachineFixture f(/*is_root=*/false, /*pkexec=*/false);
  EXPECT_EQ(users::set_role("sam", true), std::unexpected(std::string(users::kNeedsAdmin)));
  // The refusal comes before any command is started.
  EXPECT_TRUE(f.recorder.runs.empty());
}

TEST(SystemUsers, ToolFailureIsReportedWithItsMessage) {
  MachineFixture f;
  f.recorder.answer = [](const ToolRun&) {
    bounded_command::Output out;
    out.status.code = 6;
    out.stderr_bytes = "usermod: group 'sudo' does not exist\n";
    return out;
  };
  // The error is the tool's name without its folder, then its standard error output with the final
  // newline removed.
  EXPECT_EQ(users::set_role("sam", true), std::unexpected(std::string("usermod failed: usermod: group 'sudo' does not exist")));
}

TEST(SystemUsers, AutomaticLoginGoesThroughTheAccountsDaemon) {
  MachineFixture f;
  bool enabled = false;
  // Plays the daemon by looking for the method name among the arguments. The SetAutomaticLogin
  // call matches neither branch and gets an empty successful reply. Since enabled is captured by
  // reference, changing it below changes the next answer.
  f.recorder.answer = [&](const ToolRun& run) {
    bounded_command::Output out;
    if (std::find(run.args.begin(), run.args.end(), "FindUserByName") != run.args.end()) {
      out.stdout_bytes = R"({"type":"o","data":["/org/freedesktop/Accounts/User1001"]})";
    } else if (std::find(run.args.begin(), run.args.end(), "get-property") != run.args.end()) {
      out.stdout_bytes = enabled ? R"({"type":"b","data":true})" : R"({"type":"b","data":false})";
    }
    return out;
  };
  EXPECT_EQ(users::automatic_login("sam"), false);
  enabled = true;
  EXPECT_EQ(users::automatic_login("sam"), true);
  ASSERT_TRUE(users::set_automatic_login("sam", false));
  const Args find = {"--system", "--json=short", "call", "org.freedesktop.Accounts", "/org/freedesktop/Accounts",
                     "org.freedesktop.Accounts", "FindUserByName", "s", "sam"};
  // Every operation first asks for the user's object path and then uses it. Two reads and one
  // change therefore make 3 x 2 = 6 runs, with the change itself at index 5.
  ASSERT_EQ(f.recorder.runs.size(), 6u);
  EXPECT_EQ(f.recorder.runs[0].program, "/usr/bin/busctl");
  EXPECT_EQ(f.recorder.runs[0].args, find);
  EXPECT_EQ(f.recorder.runs[1].args,
            (Args{"--system", "--json=short", "get-property", "org.freedesktop.Accounts",
                  "/org/freedesktop/Accounts/User1001", "org.freedesktop.Accounts.User", "AutomaticLogin"}));
  // The path in this call is the one returned by FindUserByName, and the boolean travels as the
  // type letter "b" followed by the word "false".
  EXPECT_EQ(f.recorder.runs[5].args,
            (Args{"--system", "--json=short", "call", "org.freedesktop.Accounts", "/org/freedesktop/Accounts/User1001",
                  "org.freedesktop.Accounts.User", "SetAutomaticLogin", "b", "false"}));
  EXPECT_EQ(f.recorder.runs[5].timeout, users::kBusctlTimeout);
}

TEST(SystemUsers, WithoutTheAccountsDaemonAutomaticLoginIsNotKnownAndItsChangeNamesTheServiceWhileTheToolsStillRun) {
  MachineFixture f(/*is_root=*/true, /*pkexec=*/false, "busctl failed: Connection refused");
  const std::string absent =
      "the accounts service (org.freedesktop.Accounts) is not available: busctl failed: Connection refused";
  // The read must give an error, not false: a caller would otherwise show automatic login as off
  // when its state could not be found out.
  EXPECT_EQ(users::automatic_login("sam"), std::unexpected(absent)) << "an unread state is not off";
  const auto refused = users::set_automatic_login("sam", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), absent);
  EXPECT_TRUE(f.recorder.runs.empty()) << "the daemon was asked anyway";
  // Role changes go through usermod and so keep working without the daemon.
  ASSERT_TRUE(users::set_role("sam", true));
  ASSERT_EQ(f.recorder.runs.size(), 1u);
  EXPECT_EQ(f.recorder.runs[0].program, "/usr/sbin/usermod");
}

// The probe takes a runner directly, so no backend is installed. Ping returns no value, which
// leaves the exit status to decide: the default answer counts as reachable, while exit code 1
// gives an error carrying the standard error text.
TEST(SystemUsers, TheDaemonsProbeSaysWhyItDidNotAnswer) {
  Recorder recorder;
  EXPECT_TRUE(users::accounts_daemon_answers(recorder.runner()));
  recorder.answer = [](const ToolRun&) {
    bounded_command::Output out;
    out.status.code = 1;
    out.stderr_bytes = "Call failed: The name org.freedesktop.Accounts was not provided by any .service files\n";
    return out;
  };
  EXPECT_EQ(users::accounts_daemon_answers(recorder.runner()),
            std::unexpected(std::string(
                "busctl failed: Call failed: The name org.freedesktop.Accounts was not provided by any .service files")));
  EXPECT_EQ(recorder.runs.back().args, (Args{"--system", "call", "org.freedesktop.Accounts", "/org/freedesktop/Accounts",
                                             "org.freedesktop.DBus.Peer", "Ping"}));
}

// The reply is well formed but names an object that is not one of the daemon's users. The single
// run is the lookup, so the change was never sent to that path.
TEST(SystemUsers, AnObjectPathOutsideTheDaemonsUsersIsNotUsed) {
  MachineFixture f;
  f.recorder.answer = [](const ToolRun&) {
    bounded_command::Output out;
    out.stdout_bytes = R"({"type":"o","data":["/org/freedesktop/systemd1"]})";
    return out;
  };
  EXPECT_FALSE(users::set_automatic_login("sam", true));
  EXPECT_EQ(f.recorder.runs.size(), 1u);
}

// As root, the real account tools change a tree of their own (--prefix). They still write beside
// it: useradd resets the new uid's records in /var/log/lastlog and faillog, and both tools log to
// the system log. So they run in a private mount namespace whose /etc is a copy of the host's
// holding the fixture's account files, whose /var/log and mail spools are empty, and whose
// /dev/log leads nowhere; the host's login files are compared byte for byte afterwards.
TEST(SystemUsers, RealToolsChangeATemporaryTree) {
  // Both requirements are checked before anything is created, so a machine without root or the
  // tools does no setup.
  ZORV_REQUIRE_ROOT("to run the account tools");
  ZORV_REQUIRE_PEER(fs::exists(users::kUseradd) && fs::exists(users::kChpasswd),
                    "the passwd package is not installed (no useradd or chpasswd)");
  constexpr std::string_view kPasswd = "root:x:0:0:root:/root:/bin/bash\n";
  constexpr std::string_view kGroup = "root:x:0:\nsudo:x:27:\n";
  constexpr std::string_view kShadow = "root:*:19000:0:99999:7:::\n";
  constexpr std::string_view kGshadow = "root:*::\nsudo:*::\n";
  constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "etc");
  fs::create_directories(root / "home");
  std::ofstream(root / "etc/passwd") << kPasswd;
  std::ofstream(root / "etc/group") << kGroup;
  std::ofstream(root / "etc/shadow") << kShadow;
  std::ofstream(root / "etc/gshadow") << kGshadow;
  fs::permissions(root / "etc/shadow", kOwnerOnly);
  fs::permissions(root / "etc/gshadow", kOwnerOnly);
  // Taken outside the namespace and before the tools run, as the baseline for the comparison at
  // the end.
  const auto host_before = harness::snapshot(harness::login_files());

  harness::NamespaceOptions options;
  options.private_etc = true;
  // The private /etc gets the same four texts as the temporary tree, with the shadow files again
  // readable by their owner only.
  options.etc_files = {{"passwd", std::string(kPasswd)},
                       {"group", std::string(kGroup)},
                       {"shadow", std::string(kShadow), kOwnerOnly},
                       {"gshadow", std::string(kGshadow), kOwnerOnly}};
  options.empty_folders = {"/var/log", "/var/mail", "/var/spool/mail"};
  options.silent_dev_log = true;
  // An ASSERT that fails in this lambda leaves only the lambda, so the comparison of the host's
  // files afterwards still takes place.
  const auto run = harness::run_in_private_namespace(options, [&] {
    users::SystemUsers::Config config;
    // Here a root folder takes the place of the separate passwd and group paths used by
    // MachineFixture, and bounded_runner starts real processes.
    config.root = root;
    config.run = users::bounded_runner();
    config.is_root = true;
    config.signed_in_user = [] { return std::optional<std::string>("root"); };
    users::install(std::make_shared<users::SystemUsers>(config));

    ASSERT_EQ(users::create_user("zorvtest", "Zorv Test", false), users::Result{});
    ASSERT_EQ(users::set_password("zorvtest", base::SecretBuffer(kGoodPassword)), users::Result{});
    ASSERT_EQ(users::set_role("zorvtest", true), users::Result{});
    auto database = users::account_database();
    ASSERT_TRUE(database);
    // useradd chooses the uid, so it is read back from the tree and later handed to delete_user,
    // which refuses a uid that doesn't match.
    const auto entry = users::find_passwd_entry(database->passwd, "zorvtest");
    ASSERT_TRUE(entry);
    EXPECT_NE(database->group.find("sudo:x:27:zorvtest"), std::string::npos);
    // The real chpasswd must have stored the yescrypt hash as it was given, which also shows that
    // it didn't hash it a second time.
    EXPECT_NE(read_all(root / "etc/shadow").find("zorvtest:$y$"), std::string::npos);
    EXPECT_TRUE(fs::exists(root / "home/zorvtest"));
    ASSERT_EQ(users::set_role("zorvtest", false), users::Result{});
    EXPECT_EQ(users::account_database()->group.find("sudo:x:27:zorvtest"), std::string::npos);
    ASSERT_EQ(users::delete_user("zorvtest", entry->uid, true), users::Result{});
    EXPECT_FALSE(users::find_passwd_entry(users::account_database()->passwd, "zorvtest"));
    EXPECT_FALSE(fs::exists(root / "home/zorvtest"));
    users::install(nullptr);
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
  // Expects an empty list of differences, so a failure prints what changed.
  EXPECT_EQ(harness::differences(host_before, harness::snapshot(harness::login_files())), std::vector<std::string>{})
      << "the account tools changed the host's login files";
}

}  // namespace
