// A process cut off at any change of the account files: the next start's recovery leaves the
// store, the statuses and the vault exactly as before the operation or as after it, never a mix,
// and no journal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "account_records/journal.hpp"
#include "accounts/testing/fault_file_ops.hpp"
#include "account_records/tests/accounts_fixture.hpp"
#include "account_records/transaction.hpp"

namespace crash_test {

using namespace accounts_test;
using accounts::testing::FaultFileOps;
using accounts::testing::kCrashExitCode;

enum class Ended { crashed, finished, failed };

// Runs `body` in a child process that ends itself right before its k-th change.
Ended run_child(int k, const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto ops = std::make_shared<FaultFileOps>();
    ops->crash_before_change = k;
    accounts::ScopedFileOps scoped(ops);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "child did not end";
      return Ended::failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!WIFEXITED(status)) return Ended::failed;
  if (WEXITSTATUS(status) == kCrashExitCode) return Ended::crashed;
  return WEXITSTATUS(status) == 0 ? Ended::finished : Ended::failed;
}

struct Operation {
  const char* name;
  std::function<bool(const settings::accounts::AccountsRoot&)> run;
};

class CrashTest : public AccountsTest {
 protected:
  // What the stores hold after the operation ran to its end (the vault by content: its bytes
  // differ from run to run by their fresh nonce).
  struct After {
    Files files;
    std::string password;
  };

  After finish(const Operation& op, const Files& before) {
    put_back(before);
    EXPECT_TRUE(op.run(root));
    return {files(), password(kStored)};
  }

  void expect_before_or_after(const Files& before, const After& after, const std::string& where) {
    const Files now = files();
    EXPECT_FALSE(now.journal) << where;
    const bool is_before = now == before;
    const bool is_after = now.store == after.files.store && now.statuses == after.files.statuses &&
                          now.vault.has_value() == after.files.vault.has_value() && password(kStored) == after.password;
    EXPECT_TRUE(is_before || is_after) << where << ": a mix of before and after";
  }
};

TEST_F(CrashTest, RecoveryLeavesAllBeforeOrAllAfterWhereverTheProcessEnded) {
  const Operation ops[] = {
      {"save with a new credential",
       [](const auto& root) {
         return settings::accounts::save_account(
                    root, {.id = kStored, .type_id = "webdav", .display_name = "New"}, secret_of("crash-new-pass"))
             .has_value();
       }},
      {"save with a blank password",
       [](const auto& root) {
         return settings::accounts::save_account(root, {.id = kStored, .type_id = "webdav", .display_name = "New"},
                                                 std::nullopt)
             .has_value();
       }},
      {"removal",
       [](const auto& root) {
         return settings::accounts::remove_account(root, settings::accounts::AccountKind::webdav, kStored).has_value();
       }},
  };
  seed();
  const Files before = files();
  for (const Operation& op : ops) {
    SCOPED_TRACE(op.name);
    const After after = finish(op, before);
    int k = 1;
    for (;; ++k) {
      put_back(before);
      const Ended ended = run_child(k, [&] { return op.run(root); });
      ASSERT_NE(ended, Ended::failed) << "change " << k;
      if (ended == Ended::finished) break;
      const Files cut = files();
      settings::accounts::recover_at_startup(root);
      expect_before_or_after(before, after, "crash before change " + std::to_string(k));

      // The same when recovery itself is cut off, at each of its own changes.
      if (!cut.journal) continue;
      for (int j = 1;; ++j) {
        put_back(cut);
        const Ended recovery = run_child(j, [&] { return settings::accounts::recover_interrupted_mutation(root).has_value(); });
        ASSERT_NE(recovery, Ended::failed);
        if (recovery == Ended::finished) break;
        settings::accounts::recover_at_startup(root);
        expect_before_or_after(before, after,
                               "crash before change " + std::to_string(k) + ", recovery cut at " + std::to_string(j));
      }
    }
    EXPECT_GT(k, 2) << "the operation changes files";
  }
}

}  // namespace crash_test
