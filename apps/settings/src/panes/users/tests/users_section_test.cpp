/*
 * Checks how a list of login accounts becomes a resource section with one child per account and a
 * set of actions on each. Every test builds accounts by hand, passes them to `users_section_from`
 * and looks actions up by id through `action`, so the order of a child's actions is free while the
 * order of the children is not. No backend or pane is involved: an action is judged by its title,
 * flags and encoded payload.
 */
#include <gtest/gtest.h>

#include "panes/users/users_section.hpp"
#include "records/user_operation.hpp"

namespace users_section_test {

using panes::users::LoginAccount;

// Returns a pointer into `item.actions`, valid only while that resource lives unchanged, or null
// when no id matches; callers test for null before reading through it.
const zorv_actions::resource::ActionSpec* action(const actions::Resource& item, std::string_view id) {
  for (const auto& a : item.actions) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

TEST(UsersSection, OneItemPerAccountButTheSignedInOneWithTitlesByItsFlags) {
  // The last three values are administrator, signed in and automatic login. Alex is signed in and
  // gets no child, so sam becomes index 0 and robin index 1.
  const std::vector<LoginAccount> accounts = {{"alex", "Alex", 1000, true, true, false},
                                              {"sam", "Sam Rivera", 1001, true, false, false},
                                              {"robin", "Robin", 1002, false, false, true}};
  const auto section = actions::users_section_from(accounts);
  EXPECT_EQ(section.id, "settings.section:users");
  EXPECT_EQ(section.title, "Users");
  ASSERT_EQ(section.children.size(), 2u);
  const auto& sam = section.children[0];
  EXPECT_EQ(sam.id, "settings.user:sam");
  EXPECT_EQ(sam.kind, "settings.user");
  EXPECT_EQ(sam.title, "Sam Rivera");
  // Titles and payloads carry the opposite of the account's present state: sam is an
  // administrator, so `set-admin` encodes `"admin":false`; robin is not, so it encodes true.
  const struct {
    std::size_t item;
    std::string_view action;
    std::string_view title;
    std::string_view payload;
  } cases[] = {
      {0, "set-admin", "Make standard user", R"({"SetAdmin":{"username":"sam","admin":false}})"},
      {0, "set-autologin", "Enable automatic login", R"({"SetAutologin":{"username":"sam","enabled":true}})"},
      {1, "set-admin", "Make administrator", R"({"SetAdmin":{"username":"robin","admin":true}})"},
      {1, "set-autologin", "Disable automatic login", R"({"SetAutologin":{"username":"robin","enabled":false}})"},
      {1, "remove-keep-files", "Remove account, keep files", R"({"Remove":{"username":"robin","remove_files":false}})"},
      {1, "remove-files", "Remove account and files", R"({"Remove":{"username":"robin","remove_files":true}})"},
  };
  for (const auto& c : cases) {
    const auto* spec = action(section.children[c.item], c.action);
    ASSERT_NE(spec, nullptr) << c.action;
    EXPECT_EQ(spec->title, c.title);
    EXPECT_EQ(spec->operation_type, std::optional<std::string>("settings.user-operation"));
    // The payload is compared as text, so a change in key order or spacing fails here too.
    EXPECT_EQ(spec->encode({}).payload, c.payload) << c.action;
  }
}

// Nobody deletes an account or grants administrator rights from another program unconfirmed.
TEST(UsersSection, RemovalsAreDestructiveAndRoleChangesPrivileged) {
  // Automatic login is a known false here; with `nullopt` the `set-autologin` row would find no
  // action.
  const std::vector<LoginAccount> accounts = {{"sam", "Sam", 1001, false, false, false}};
  const auto section = actions::users_section_from(accounts);
  ASSERT_EQ(section.children.size(), 1u);
  const struct {
    std::string_view action;
    bool destructive;
    bool privileged;
  } cases[] = {{"set-admin", false, true}, {"set-autologin", false, true}, {"remove-keep-files", true, false},
               {"remove-files", true, false}};
  for (const auto& c : cases) {
    const auto* spec = action(section.children[0], c.action);
    ASSERT_NE(spec, nullptr) << c.action;
    EXPECT_EQ(spec->is_destructive, c.destructive) << c.action;
    EXPECT_EQ(spec->is_privileged, c.privileged) << c.action;
  }
}

// An account whose automatic login the users service did not answer for offers no switch of it:
// either direction would be a guess.
TEST(UsersSection, UnknownAutomaticLoginOffersNoSwitch) {
  const std::vector<LoginAccount> accounts = {{"sam", "Sam", 1001, false, false, std::nullopt}};
  const auto section = actions::users_section_from(accounts);
  ASSERT_EQ(section.children.size(), 1u);
  EXPECT_EQ(section.children[0].title, "Sam");
  EXPECT_EQ(action(section.children[0], "set-autologin"), nullptr);
  // Shows that the unknown state withholds the one switch and leaves the role change on offer.
  EXPECT_NE(action(section.children[0], "set-admin"), nullptr);
}

}  // namespace users_section_test
