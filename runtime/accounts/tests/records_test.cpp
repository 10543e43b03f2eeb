/*
 * Checks the account and sync-status records both as JSON text and as files. The text tests call
 * the codec directly and pin refusals, defaults, member order and exact output, while one works on
 * a store in memory. The file tests share a fixture that makes a fresh root directory before a
 * test and removes it afterwards, and they go through `save_in` and `load_in`. The last two hold
 * that a save which cannot read or parse the present accounts file fails and leaves its bytes
 * alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/paths.hpp"
#include "accounts/records.hpp"
#include "accounts/testing/fault_file_ops.hpp"
#include "base/log.hpp"

namespace accounts_records_test {

namespace fs = std::filesystem;
namespace json = base::json;
using accounts::Account;
using accounts::AccountStore;
using accounts::AccountSyncStatusStore;

// `error` is a fragment searched for inside the message, so the wording around it may change
// without breaking a case.
struct RefusedCase {
  const char* name;
  const char* text;
  const char* error;
};

TEST(AccountRecords, RefusesMalformedRecordsNamingTheFault) {
  // The duplicate case gives `id` two different values, so neither may win silently. The tint case
  // uses 256, one past the largest byte value of 255, and looks for that number in the message.
  const RefusedCase cases[] = {
      {"unknown health", R"({"statuses":{"a":{"health":"unknown"}}})", "unknown variant `unknown`"},
      {"no health", R"({"statuses":{"a":{"message":"x"}}})", "missing field `health`"},
      {"duplicate key", R"({"accounts":[{"id":"a","type_id":"email","id":"b"}]})", "duplicate field `id`"},
      {"tint above a byte", R"({"accounts":[{"id":"a","type_id":"email","tint":256}]})", "256"},
      {"no type", R"({"accounts":[{"id":"a"}]})", "missing field `type_id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.text;
    // The text itself picks the record type: one that contains "statuses" is read as the
    // sync-status store, anything else as the account store. A new status case must contain that
    // word and an account case must not.
    const bool is_status = text.find("statuses") != std::string::npos;
    const auto error = is_status ? json::from_text<AccountSyncStatusStore>(text).error()
                                 : json::from_text<AccountStore>(text).error();
    EXPECT_NE(error.message.find(c.error), std::string::npos) << error.message;
  }
}

TEST(AccountRecords, AbsentMembersTakeTheirDefaults) {
  const auto empty = json::from_text<AccountStore>("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->accounts.empty());
  EXPECT_FALSE(empty->active);
  const auto only_accounts = json::from_text<AccountStore>(R"({"accounts":[]})");
  ASSERT_TRUE(only_accounts);
  EXPECT_FALSE(only_accounts->active);
  EXPECT_TRUE(json::from_text<AccountSyncStatusStore>("{}")->statuses.empty());

  const auto bare = json::from_text<Account>(R"({"type_id":"webdav","id":"w1"})");
  ASSERT_TRUE(bare);
  // The members not named here keep the struct's own defaults, so this equality ties what the
  // reader fills in to what the struct declares.
  EXPECT_EQ(*bare, (Account{.id = "w1", .type_id = "webdav"}));
  EXPECT_TRUE(bare->enabled);
  // The config is held as JSON text, so an absent one is the four characters null and not an empty
  // string.
  EXPECT_EQ(bare->config.text, "null");
}

TEST(AccountRecords, MembersInAnyOrderReadTheSame) {
  const auto a = json::from_text<Account>(
      R"({"id":"m","type_id":"email","display_name":"Mail","config":{"k":1},"enabled":false,"tint":7,"owner":"o"})");
  // The same seven members in reverse order, which a reader relying on position would get wrong.
  const auto b = json::from_text<Account>(
      R"({"owner":"o","tint":7,"enabled":false,"config":{"k":1},"display_name":"Mail","type_id":"email","id":"m"})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST(AccountRecords, OwnerIsLeftOutWhenNoneAndStatusesAreWrittenInIdOrder) {
  AccountStore store;
  store.accounts.push_back({.id = "a", .type_id = "email", .display_name = "A"});
  store.accounts.push_back({.id = "b", .type_id = "caldav", .owner = "someone"});
  // The whole text is compared, so member order and spacing are held too. An unset `owner`
  // vanishes, while an unset `active` or `config` is written as null.
  EXPECT_EQ(json::to_text(store),
            R"({"accounts":[{"id":"a","type_id":"email","display_name":"A","config":null,"enabled":true,"tint":0},)"
            R"({"id":"b","type_id":"caldav","display_name":"","config":null,"enabled":true,"tint":0,"owner":"someone"}],)"
            R"("active":null})");

  AccountSyncStatusStore statuses;
  // Inserted against the id order on purpose: zeta goes in first, yet alpha must be written first.
  statuses.statuses["zeta"] = {.health = accounts::AccountSyncHealth::needs_authentication};
  statuses.statuses["alpha"] = {.health = accounts::AccountSyncHealth::healthy, .last_success_unix = 5};
  EXPECT_EQ(json::to_text(statuses),
            R"({"statuses":{"alpha":{"health":"healthy","last_attempt_unix":null,"last_success_unix":5,"message":null},)"
            R"("zeta":{"health":"needs_authentication","last_attempt_unix":null,"last_success_unix":null,"message":null}}})");
}

TEST(AccountRecords, StoreOperationsKeepTheStoreOrder) {
  AccountStore store;
  store.upsert({.id = "m1", .type_id = "email"});
  store.upsert({.id = "c1", .type_id = "caldav"});
  store.upsert({.id = "m2", .type_id = "email"});
  // A known id replaces the record where it stands: the count stays at 3 and index 0 shows the new
  // name.
  store.upsert({.id = "m1", .type_id = "email", .display_name = "renamed"});
  ASSERT_EQ(store.accounts.size(), 3u);
  EXPECT_EQ(store.accounts[0].display_name, "renamed");
  const auto mail = store.list("email");
  ASSERT_EQ(mail.size(), 2u);
  EXPECT_EQ(mail[0].id, "m1");
  EXPECT_EQ(mail[1].id, "m2");
  // There is one active id for the whole store, and `active_id` gives it only for the matching
  // type. Since c1 is a caldav account, asking for email yields nothing.
  store.active = "c1";
  EXPECT_FALSE(store.active_id("email"));
  EXPECT_EQ(store.active_id("caldav"), "c1");
  EXPECT_TRUE(store.remove("c1"));
  EXPECT_FALSE(store.remove("c1"));
  EXPECT_FALSE(store.active_id("caldav"));
}

class StoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` overwrites the trailing XXXXXX in place, so it needs a writable string.
    std::string templ = (fs::temp_directory_path() / "zorv-accounts-XXXXXX").string();
    root = ::mkdtemp(templ.data());
    // A fixed umask makes the mode check independent of the caller's. Under 022 a file created
    // with 0666 comes out as 0644, so 0600 has to come from the save itself.
    m_umask = ::umask(022);
  }
  void TearDown() override {
    ::umask(m_umask);
    std::error_code ec;
    // With an error_code a failed clean-up does not throw and so cannot fail the test.
    fs::remove_all(root, ec);
  }
  [[nodiscard]] fs::path store_file() const { return accounts::accounts_dir_in(root) / accounts::kAccountStoreFile; }
  // A file that cannot be opened reads as empty text, which differs from the non-empty contents
  // compared below.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  fs::path root;

 private:
  mode_t m_umask = 022;
};

TEST_F(StoreFileTest, SavedStoresReadBackAtModeSixHundred) {
  EXPECT_TRUE(AccountStore::load_in(root)->accounts.empty()) << "no file yet is an empty store";
  AccountStore store;
  store.upsert({.id = "a", .type_id = "email", .config = {R"({"imap_port":993})"}});
  store.active = "a";
  ASSERT_TRUE(store.save_in(root));
  EXPECT_EQ(*AccountStore::load_in(root), store);
  AccountSyncStatusStore statuses;
  statuses.statuses["a"] = {.health = accounts::AccountSyncHealth::error, .message = "boom"};
  ASSERT_TRUE(statuses.save_in(root));
  EXPECT_EQ(*AccountSyncStatusStore::load_in(root), statuses);
  for (const char* name : {accounts::kAccountStoreFile, accounts::kSyncStatusFile}) {
    struct stat st {};
    ASSERT_EQ(::stat((accounts::accounts_dir_in(root) / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

// A store that does not parse may still be mended by hand: a save over it is refused, naming the
// file, and nothing is copied aside or replaced.
TEST_F(StoreFileTest, UnparseableStoreFailsTheSaveAndStaysAsItIs) {
  fs::create_directories(store_file().parent_path());
  // The closing brackets are missing, so the text cannot parse although the id in it is still
  // legible.
  const std::string spoiled = R"({"accounts":[{"id":"precious")";
  std::ofstream(store_file()) << spoiled;
  const auto loaded = AccountStore::load_in(root);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().text().starts_with("accounts.json: ")) << loaded.error().text();
  AccountStore fresh;
  fresh.upsert({.id = "new", .type_id = "webdav"});
  // The store being saved is itself valid, so the refusal can only come from what is already on
  // disk.
  const auto saved = fresh.save_in(root);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "accounts.json does not parse; it was left as it is");
  EXPECT_EQ(read(store_file()), spoiled);
  for (const auto& e : fs::directory_iterator(store_file().parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("accounts.json.invalid-")) << e.path();
  }
}

TEST_F(StoreFileTest, StoreThatCannotBeReadFailsTheSaveAndStaysAsItIs) {
  fs::create_directories(store_file().parent_path());
  std::ofstream(store_file()) << R"({"accounts":[]})";
  auto ops = std::make_shared<accounts::testing::FaultFileOps>();
  ops->faults.push_back({.step = accounts::testing::Step::read, .file = "accounts.json", .code = EACCES});
  accounts::ScopedFileOps scoped(ops);
  AccountStore store;
  store.upsert({.id = "x", .type_id = "email"});
  const auto saved = store.save_in(root);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "read accounts.json failed");
  // This helper reads through a plain stream, so the injected read fault does not reach it.
  EXPECT_EQ(read(store_file()), R"({"accounts":[]})");
  EXPECT_EQ(ops->changes, 0);
}

}  // namespace accounts_records_test
