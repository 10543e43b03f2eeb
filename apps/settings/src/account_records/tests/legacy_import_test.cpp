/*
 * Checks how accounts from two older JSON files are merged into the account store, listed for the
 * caller and marked as imported. The cases share a temporary root: each writes older files, and
 * sometimes a store or journal, then calls the import and reads back both the returned lists and
 * the files on disk. The marker is what ends the importing, so the cases look at when it is
 * written and when it must be missing. Faults injected into file writes show that an import cut
 * short can be repeated without adding an account twice.
 */
#include <gtest/gtest.h>

#include "account_records/legacy_import.hpp"
#include "accounts/testing/fault_file_ops.hpp"
#include "account_records/tests/accounts_fixture.hpp"
#include "base/log.hpp"

namespace legacy_import_test {

using namespace accounts_test;
using accounts::testing::FaultFileOps;
using accounts::testing::Step;

// The first entry leaves out enabled and tint, so the import has to fill them in. The second
// reuses acc-1, the id the seeded store already holds, with values that would show if it replaced
// the stored account.
constexpr const char* kDavFile = R"({"version":1,"accounts":[
  {"id":"dav-1","label":"Work files","base_url":"https://dav.example.org","username":"w"},
  {"id":"acc-1","label":"Clash","base_url":"https://other","username":"x","enabled":false,"tint":4}]})";
constexpr const char* kNextcloudFile = R"({"accounts":[
  {"id":"nc-1","label":"Cloud","server_url":"https://nc","username":"n","use_mail":false,"tint":2}]})";

class LegacyImportTest : public AccountsTest {
 protected:
  // Its presence makes later imports skip the older files, so a case that wants a new import must
  // start without it.
  [[nodiscard]] fs::path marker() const { return accounts::accounts_dir_in(*root) / "legacy-settings-import-v1"; }
  // A null argument leaves that older file absent.
  void write_legacy(const char* dav, const char* nextcloud) const {
    if (dav) write_file(*root / "files/accounts.json", dav);
    if (nextcloud) write_file(*root / "nextcloud/accounts.json", nextcloud);
  }
};

TEST_F(LegacyImportTest, ImportsOnceKeepingStoredAccountsAndTheOlderFiles) {
  seed();
  write_legacy(kDavFile, kNextcloudFile);
  const auto imported = settings::accounts::import_legacy_accounts(root);
  ASSERT_TRUE(imported) << imported.error();
  const auto& lists = *imported;

  // The stored account keeps its place at the front; the imported ones follow, those of
  // files/accounts.json before those of nextcloud/accounts.json. acc-1 occurs in both the store
  // and the older file, so one stored, one new and one from the second file make three.
  const auto s = store();
  ASSERT_EQ(s.accounts.size(), 3u);
  EXPECT_EQ(s.accounts[0].display_name, "Old") << "a stored id is never replaced";
  EXPECT_EQ(s.accounts[0].type_id, "webdav");
  EXPECT_EQ(s.accounts[1].id, "dav-1");
  EXPECT_EQ(s.accounts[1].type_id, "webdav");
  EXPECT_EQ(s.accounts[1].display_name, "Work files");
  EXPECT_TRUE(s.accounts[1].enabled);
  EXPECT_EQ(s.accounts[1].tint, 0);
  EXPECT_FALSE(s.accounts[1].owner);
  // The configuration is the older record written out again with its defaults, not a copy of the
  // older text: enabled and tint appear here although kDavFile does not give them for dav-1.
  EXPECT_EQ(s.accounts[1].config.text,
            R"({"id":"dav-1","label":"Work files","base_url":"https://dav.example.org","username":"w","enabled":true,"tint":0})");
  EXPECT_EQ(s.accounts[2].id, "nc-1");
  EXPECT_EQ(s.accounts[2].type_id, "nextcloud");
  EXPECT_EQ(s.accounts[2].tint, 2);
  EXPECT_EQ(read_file(marker()), "imported\n");
  EXPECT_EQ(read_file(*root / "files/accounts.json"), kDavFile);

  // The store has two webdav accounts, acc-1 and dav-1, but a list takes just those whose
  // configuration decodes, so one is left.
  ASSERT_EQ(lists.files.size(), 1u) << "the stored acc-1 has no decodable configuration";
  EXPECT_EQ(lists.files[0].id, "dav-1");
  ASSERT_EQ(lists.nextcloud.size(), 1u);
  EXPECT_FALSE(lists.nextcloud[0].use_mail);

  // Later loads read neither older file: what appears there now is not imported, nothing is written.
  auto ops = std::make_shared<FaultFileOps>();
  // With no faults set, this merely counts changes made through the file operations. The edits
  // below are the test's own and do not enter the count, so 0 means that the import wrote nothing.
  accounts::ScopedFileOps scoped(ops);
  fs::remove(*root / "nextcloud/accounts.json");
  write_file(*root / "files/accounts.json", R"({"accounts":[{"id":"late","label":"L","base_url":"b","username":"u"}]})");
  (void)settings::accounts::import_legacy_accounts(root);
  EXPECT_EQ(ops->changes, 0);
  EXPECT_EQ(store().accounts.size(), 3u);
}

TEST_F(LegacyImportTest, UnusableOlderFilesCountAsEmptyAndStillMarkTheImport) {
  const struct {
    const char* name;
    const char* dav;
  } cases[] = {{"no accounts field", R"({"version":1})"}, {"not JSON", "{"}, {"no file", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker of the previous case would make the import skip the older file, so each case
    // starts from an empty root.
    fs::remove_all(*root);
    write_legacy(c.dav, nullptr);
    const auto lists = settings::accounts::import_legacy_accounts(root);
    ASSERT_TRUE(lists) << lists.error();
    EXPECT_TRUE(lists->files.empty());
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(store_file())) << "nothing added, nothing saved";
  }
}

TEST_F(LegacyImportTest, FailedStoreSaveLeavesNoMarkerAndTheNextLoadAddsNothingTwice) {
  write_legacy(kDavFile, nullptr);
  {
    base::log::TestSink sink;
    auto ops = std::make_shared<FaultFileOps>();
    // The older file is also named accounts.json, but the fault is for writing and the import only
    // reads that one; it is the store that fails.
    ops->faults = {{Step::write, "accounts.json"}};
    accounts::ScopedFileOps scoped(ops);
    const auto lists = settings::accounts::import_legacy_accounts(root);
    ASSERT_TRUE(lists) << lists.error();
    // No account is stored here, so acc-1 does not clash and both entries are listed.
    EXPECT_EQ(lists->files.size(), 2u) << "listed even though not saved";
    EXPECT_TRUE(sink.contains("could not persist imported legacy accounts"));
  }
  // The missing marker is what makes the next load try again. Written before a successful save, it
  // would lose these accounts for good.
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(store_file()));

  {
    // The store saved but the marker not: the next load merges again and adds nothing.
    base::log::TestSink sink;
    auto ops = std::make_shared<FaultFileOps>();
    ops->faults = {{Step::write, "legacy-settings-import-v1"}};
    accounts::ScopedFileOps scoped(ops);
    (void)settings::accounts::import_legacy_accounts(root);
    EXPECT_TRUE(sink.contains("could not mark legacy account import complete"));
  }
  // The store already holds dav-1 and acc-1 from the load whose marker failed. Merging by id finds
  // both, so the count stays at 2 while the last load gets its marker written.
  EXPECT_EQ(store().accounts.size(), 2u);
  EXPECT_FALSE(fs::exists(marker()));
  (void)settings::accounts::import_legacy_accounts(root);
  EXPECT_EQ(store().accounts.size(), 2u);
  EXPECT_TRUE(fs::exists(marker()));
}

// A store that does not parse is not listed as empty, and the import neither replaces it nor puts
// it aside: the loading fails naming the file, and the import waits until it reads.
TEST_F(LegacyImportTest, UnparseableStoreFailsTheLoadingAndIsLeftAsItIs) {
  // The text ends before the list and the outer object are closed, so it cannot be parsed although
  // an account is visible in it.
  const std::string spoiled = R"({"accounts":[{"id":"precious","type_id":"email"})";
  write_file(store_file(), spoiled);
  write_legacy(kDavFile, nullptr);
  const auto lists = settings::accounts::import_legacy_accounts(root);
  ASSERT_FALSE(lists);
  EXPECT_TRUE(lists.error().starts_with("accounts.json: ")) << lists.error();
  EXPECT_EQ(read_file(store_file()), spoiled);
  EXPECT_FALSE(fs::exists(marker()));
  for (const auto& e : fs::directory_iterator(store_file().parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("accounts.json.invalid-")) << e.path();
  }
}

TEST_F(LegacyImportTest, ImportRollsBackAnInterruptedTransactionFirst) {
  seed();
  const Files before = files();
  // The journal is spliced together from the stored bytes, with null for the vault, meaning that
  // there was none before. Rolling back therefore deletes the seeded vault, which shows that the
  // rollback really ran.
  write_file(journal_file(), R"({"previous_store":)" + *before.store + R"(,"previous_statuses":)" + *before.statuses +
                                 R"(,"previous_vault_ciphertext":null})");
  (void)settings::accounts::import_legacy_accounts(root);
  EXPECT_FALSE(fs::exists(journal_file()));
  EXPECT_FALSE(fs::exists(vault_file()));
  EXPECT_EQ(files().store, before.store);
}

TEST(LegacyFilePath, UnderTheGivenRootOrTheConfigurationFolder) {
  EXPECT_EQ(settings::accounts::legacy_file_path(fs::path("/r"), "files/accounts.json"),
            fs::path("/r/files/accounts.json"));
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  // Without a root the path goes through the configuration folder and gains the zorv folder; a
  // given root is used as it is.
  const auto path = settings::accounts::legacy_file_path(std::nullopt, "nextcloud/accounts.json");
  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(path, fs::path("/cfg/zorv/nextcloud/accounts.json"));
}

}  // namespace legacy_import_test
