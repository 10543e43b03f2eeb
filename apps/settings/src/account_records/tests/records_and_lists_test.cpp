/*
 * Checks how account records are read from and written to JSON, and how a store is split into
 * lists by account type. The record cases feed literal text to the readers and look at defaults,
 * number ranges and exact error messages. The list cases build a store in memory and compare what
 * each list took over from the record and what from its configuration. Nothing here touches the
 * disk, so the cases need no fixture and no order.
 */
#include <gtest/gtest.h>

#include "account_records/account_records.hpp"
#include "account_records/lists.hpp"

namespace records_and_lists_test {

namespace json = base::json;
using settings::accounts::AccountConfig;
using settings::accounts::AccountMutationJournal;
using settings::accounts::DavAccount;
using settings::accounts::DavStore;
using settings::accounts::NextcloudAccount;

std::string mail_config(std::string_view imap_port) {
  return R"({"display_name":"Me","email":"me@example.org","imap_host":"imap.example.org","imap_port":)" +
         std::string(imap_port) +
         R"(,"imap_tls":true,"smtp_host":"smtp.example.org","smtp_port":587,"smtp_tls":true,"username":"me"})";
}

TEST(AccountConfigRecord, PortsOutsideSixteenBitsOrNotIntegersAreRefused) {
  // Both ends of the range, 0 and 65535, are accepted. 70000 must be refused rather than wrapped
  // to 4464, and 143.0 is refused although its value is whole.
  const struct {
    const char* port;
    bool reads;
  } cases[] = {{"143", true}, {"0", true}, {"65535", true}, {"70000", false}, {"-1", false}, {"143.0", false},
               {"\"143\"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const auto config = AccountConfig::from_value({mail_config(c.port)});
    // The error may be read only when there is no value, hence the choice in the message.
    EXPECT_EQ(config.has_value(), c.reads) << (config ? "" : config.error().message);
  }
  EXPECT_EQ(AccountConfig::from_value({mail_config("993")})->imap_port, 993);
}

TEST(AccountConfigRecord, ShortArrayNamesTheRecordAndItsFieldCount) {
  // A record may come as an array with its fields by position. Four of the nine are given here,
  // and the message must name both numbers.
  const auto config = AccountConfig::from_value({R"(["Me","me@example.org","imap.example.org",993])"});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "invalid length 4, expected struct AccountConfig with 9 elements");
  EXPECT_FALSE(AccountConfig::from_value({"null"}));
}

TEST(LegacyRecords, OptionalFlagsDefaultToEnabledAndTintZero) {
  const auto nextcloud = NextcloudAccount::from_value({R"({"id":"n","label":"L","server_url":"s","username":"u"})"});
  ASSERT_TRUE(nextcloud);
  // The flags and the tint are not set on the expected side either, so the comparison holds the
  // reader's defaults against the struct's own.
  EXPECT_EQ(*nextcloud, (NextcloudAccount{.id = "n", .label = "L", .server_url = "s", .username = "u"}));
  EXPECT_TRUE(nextcloud->use_files && nextcloud->use_calendar && nextcloud->use_mail && nextcloud->enabled);
  const auto dav = DavAccount::from_value({R"({"id":"d","label":"L","base_url":"b","username":"u"})"});
  ASSERT_TRUE(dav);
  EXPECT_TRUE(dav->enabled);
  EXPECT_EQ(dav->tint, 0);
  // 256 is one more than a byte can hold; it fails the whole record instead of becoming 0.
  EXPECT_FALSE(DavAccount::from_value({R"({"id":"d","label":"L","base_url":"b","username":"u","tint":256})"}));

  const auto missing = json::from_text<DavStore>(R"({"version":3})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `accounts`");
}

TEST(JournalRecord, VaultBytesAreOptionalAndTheStoresRequired) {
  // Empty objects are enough for the store and the statuses, and the unknown field x is ignored.
  const auto no_vault = json::from_text<AccountMutationJournal>(R"({"previous_store":{},"previous_statuses":{},"x":1})");
  ASSERT_TRUE(no_vault);
  EXPECT_FALSE(no_vault->previous_vault_ciphertext);
  const auto no_store = json::from_text<AccountMutationJournal>(R"({"previous_statuses":{}})");
  ASSERT_FALSE(no_store);
  EXPECT_EQ(no_store.error().message, "missing field `previous_store`");
  // The vault is a list of byte values, so 256 makes the journal unreadable rather than restoring
  // a wrong byte.
  EXPECT_FALSE(json::from_text<AccountMutationJournal>(
      R"({"previous_store":{},"previous_statuses":{},"previous_vault_ciphertext":[1,256]})"));

  // 0 and 255 are the ends of the byte range; they are written as plain numbers, and an unset
  // active account as null.
  AccountMutationJournal journal{.previous_vault_ciphertext = std::vector<std::uint8_t>{0, 255}};
  EXPECT_EQ(json::to_text(journal),
            R"({"previous_store":{"accounts":[],"active":null},"previous_statuses":{"statuses":{}},)"
            R"("previous_vault_ciphertext":[0,255]})");
}

TEST(AccountLists, EachListTakesItsTypeAndLeavesOutWhatDoesNotDecode) {
  accounts::AccountStore store;
  // Most fields of a mail configuration are missing, so this account must not be listed.
  store.upsert({.id = "m-bad", .type_id = "email", .config = {R"({"display_name":"x"})"}});
  store.upsert({.id = "m-1", .type_id = "email", .config = {mail_config("993")}, .tint = 3});
  store.upsert({.id = "c-1", .type_id = "caldav", .display_name = "Cal", .config = {R"({"username":"cu"})"}});
  // A calendar account stays listed even when its server_url has the wrong type; the address just
  // comes out empty. Mail and webdav accounts with unusable configurations are left out instead.
  store.upsert({.id = "c-2", .type_id = "caldav", .config = {R"({"server_url":7})"}});
  // The id and label inside the configuration are outdated on purpose: the list must take both,
  // and the enabled flag, from the store's record.
  store.upsert({.id = "w-1", .type_id = "webdav", .display_name = "Files",
                .config = {R"({"id":"old","label":"old","base_url":"https://f","username":"fu"})"}, .enabled = false});
  store.upsert({.id = "w-bad", .type_id = "webdav", .config = {"[]"}});
  store.upsert({.id = "n-1", .type_id = "nextcloud", .display_name = "Cloud",
                .config = {R"({"id":"x","label":"x","server_url":"https://n","username":"nu","use_mail":false})"},
                .tint = 9});
  store.active = "m-1";

  const auto lists = panes::accounts::accounts_by_kind(store);
  ASSERT_EQ(lists.mail.size(), 1u);
  EXPECT_EQ(lists.mail[0].id, "m-1");
  EXPECT_EQ(lists.mail[0].tint, 3);
  // The position counts listed accounts, not stored ones: m-1 is second in the store, but m-bad
  // before it is not listed, so it is 0.
  EXPECT_EQ(lists.mail_position, 0u);
  ASSERT_EQ(lists.calendar.size(), 2u);
  EXPECT_EQ(lists.calendar[0], (DavAccount{.id = "c-1", .label = "Cal", .base_url = "", .username = "cu"}));
  EXPECT_EQ(lists.calendar[1].base_url, "");
  ASSERT_EQ(lists.files.size(), 1u);
  EXPECT_EQ(lists.files[0],
            (DavAccount{.id = "w-1", .label = "Files", .base_url = "https://f", .username = "fu", .enabled = false}));
  ASSERT_EQ(lists.nextcloud.size(), 1u);
  EXPECT_EQ(lists.nextcloud[0].id, "n-1");
  EXPECT_EQ(lists.nextcloud[0].label, "Cloud");
  EXPECT_EQ(lists.nextcloud[0].tint, 9);
  EXPECT_FALSE(lists.nextcloud[0].use_mail);
}

TEST(AccountLists, MailPositionIsTheActiveAccountsPlaceAmongTheListed) {
  accounts::AccountStore store;
  store.upsert({.id = "m-1", .type_id = "email", .config = {mail_config("993")}});
  store.upsert({.id = "m-2", .type_id = "email", .config = {mail_config("993")}});
  EXPECT_EQ(panes::accounts::accounts_by_kind(store).mail_position, 0u);
  store.active = "m-2";
  EXPECT_EQ(panes::accounts::accounts_by_kind(store).mail_position, 1u);
  // An active id that matches no listed account falls back to the first place, as an unset one
  // does.
  store.active = "gone";
  EXPECT_EQ(panes::accounts::accounts_by_kind(store).mail_position, 0u);
}

TEST(StripUrlScheme, RemovesSchemesThenTrailingSlashes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://cloud.example.org/", "cloud.example.org"},
      {"https://https://cloud.example.org", "cloud.example.org"},
      {"https://http://cloud.example.org//", "cloud.example.org"},
      {"http://https://cloud.example.org", "https://cloud.example.org"},
      {"cloud.example.org/dav/", "cloud.example.org/dav"},
      {"ftp://x/", "ftp://x"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(panes::accounts::strip_url_scheme(c.in), c.out) << c.in;
}

}  // namespace records_and_lists_test
