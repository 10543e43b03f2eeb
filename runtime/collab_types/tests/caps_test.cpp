// Capability grants as the workspace state file holds them.
#include "collab_types/caps.hpp"

#include <gtest/gtest.h>

namespace caps_test {

namespace json = base::json;
using collab_types::caps::CapOverride;
using collab_types::caps::Effect;
using collab_types::caps::Scope;

TEST(CapOverride, ReadsAnAppGrantAndDefaultsTheOptionalMembers) {
  const auto grant = json::from_text<CapOverride>(
      R"({"subject":{"Principal":{"App":"org.example.Camera"}},"scope":{"Device":"camera"},)"
      R"("effect":"Grant","verb":"Read"})");
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(grant) << grant.error().to_string();
  // There are two layers to unwrap: the subject alternative holds a principal, which is itself a
  // variant.
  const auto& subject = std::get<collab_types::caps::Subject::Principal>(grant->subject.value);
  EXPECT_EQ(std::get<collab_types::caps::Principal::App>(subject.principal.value).id, "org.example.Camera");
  EXPECT_EQ(std::get<Scope::Device>(grant->scope.value).name, "camera");
  EXPECT_EQ(grant->expiry.value.index(), 0u);  // Never
  EXPECT_TRUE(grant->id.empty());
  EXPECT_FALSE(grant->granted_by);
}

TEST(CapOverride, RefusesAMemberOutsideTheSevenListingThem) {
  // The other members are valid, so note alone causes the refusal. Workspace has no payload and is
  // written as a bare string.
  const auto grant = json::from_text<CapOverride>(
      R"({"subject":{"User":"u"},"scope":"Workspace","effect":"Grant","verb":"Read","note":1})");
  ASSERT_FALSE(grant);
  // The names come in the order of the field table, so reordering that table changes this message.
  EXPECT_EQ(grant.error().message,
            "unknown field `note`, expected one of `subject`, `scope`, `effect`, `verb`, `id`, `expiry`, "
            "`granted_by`");
}

TEST(CapOverride, ActionScopeRefusesKeysOtherThanAppAndAction) {
  // The same object without x is accepted first, which pins the failure below on the extra key.
  EXPECT_TRUE(json::from_text<Scope>(R"({"Action":{"app":"a","action":"b"}})"));
  const auto scope = json::from_text<Scope>(R"({"Action":{"app":"a","action":"b","x":1}})");
  ASSERT_FALSE(scope);
  EXPECT_EQ(scope.error().message, "unknown field `x`, expected `app` or `action`");
}

TEST(CapOverride, VariantNamesAreReadExactly) {
  // Matching is case-sensitive: lower-case grant is not taken for Grant.
  const auto effect = json::from_text<Effect>(R"("grant")");
  ASSERT_FALSE(effect);
  EXPECT_EQ(effect.error().message, "unknown variant `grant`, expected `Grant` or `Restrict`");
  // A bare string means a variant without payload, but AtUnix needs its seconds, so the name is
  // known and the form is wrong.
  const auto expiry = json::from_text<collab_types::caps::Expiry>(R"("AtUnix")");
  ASSERT_FALSE(expiry);
  EXPECT_EQ(expiry.error().message, "invalid type: unit variant, expected newtype variant");
  // The accepted form is an object whose one key is the variant name and whose value is the number
  // itself.
  EXPECT_EQ(std::get<collab_types::caps::Expiry::AtUnix>(
                json::from_text<collab_types::caps::Expiry>(R"({"AtUnix":1700000000})").value().value)
                .seconds,
            1700000000);
}

}  // namespace caps_test
