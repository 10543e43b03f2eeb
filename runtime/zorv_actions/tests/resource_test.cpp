/*
 * Checks the catalogue building blocks on their own, with no executor involved: the text form of
 * addresses, typed access to arguments, lookup in resource trees, bindings, contracts and derived
 * input schemas. Most resources are put together from specs made by fixed, whose constant payload
 * shows which action a lookup returned. The final test covers turning identifiers into readable
 * text.
 */
#include "zorv_actions/resource.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "zorv_actions/context.hpp"
#include "zorv_actions/door.hpp"

namespace zorv_actions {
namespace resource_test {

using resource::ActionSpec;
using resource::Resource;

// The same request is stored as the spec's input and captured by the encoder, so encode answers it
// whatever arguments it gets.
ActionSpec fixed(std::string id, std::string type, std::string payload) {
  EncodedAction req{type, payload};
  return ActionSpec{.id = std::move(id), .title = "T", .operation_type = type, .input = req,
                    .encoder = resource::make_encoder([req](const ActionArgs&) { return req; })};
}

// Encoding must escape '#' inside either part, so that the one '#' left in the text is the
// separator and decoding can split there without doubt.
TEST(ActionAddressTest, EncodedTextReadsBackToTheSameAddress) {
  const door::ActionAddress cases[] = {
      {"settings.section:sound", "open"},
      {"zorv.control:a\"b\\c#d%e f", "invoke"},
      {"", ""},
      {"ünïcode:é", "x#y"},
  };
  for (const auto& a : cases) {
    const auto text = a.encode();
    EXPECT_EQ(std::count(text.begin(), text.end(), '#'), 1) << text;
    auto back = door::ActionAddress::decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, a) << text;
  }
  EXPECT_EQ((door::ActionAddress{"settings.section:sound", "open"}.encode()),
            "settings.section:sound#open");
  // '#' becomes %23 and '%' becomes %25. The percent sign needs escaping too, or an id that
  // literally contains "%23" would read back with a '#'.
  EXPECT_EQ((door::ActionAddress{"a#b", "c%d"}.encode()), "a%23b#c%25d");
}

TEST(ActionAddressTest, MalformedTextIsRefused) {
  // In order: two texts without a separator, an escape cut short, an escape that is not
  // hexadecimal, a second separator, and a raw control character.
  for (const char* text : {"", "no-separator", "a%2#b", "a%zz#b", "a#b#c", "a\nb#c"}) {
    EXPECT_FALSE(door::ActionAddress::decode(text)) << text;
  }
}

// The number 1 is not read as true, nor true as a number. An integer does read as a number, so
// "one" gives 1.0.
TEST(ActionArgsTest, AccessorsNeverConvertBetweenTypes) {
  ActionArgs args(nlohmann::json{{"flag", true}, {"n", 0.25}, {"s", "x"}, {"one", 1}, {"f", false}});
  EXPECT_TRUE(args.boolean("flag"));
  EXPECT_FALSE(args.boolean("one"));
  EXPECT_FALSE(args.boolean("missing"));
  EXPECT_EQ(args.number("n"), 0.25);
  EXPECT_EQ(args.number("one"), 1.0);
  EXPECT_FALSE(args.number("flag"));
  EXPECT_FALSE(args.number("s"));
  EXPECT_EQ(args.text("s"), "x");
  EXPECT_FALSE(args.text("n"));
  // Arguments that are an array have no named entries, so the lookup finds nothing and does not
  // throw.
  EXPECT_FALSE(ActionArgs(nlohmann::json::array({1})).boolean("0"));
}

// A matching request passes through unchanged. For a mismatch the payload is dropped along with
// the foreign type, so "Remove" never travels under the name a.op.
TEST(EnforceOperationTypeTest, MismatchedRequestKeepsExpectedTypeWithoutPayload) {
  EXPECT_EQ(resource::enforce_operation_type({"a.op", "{}"}, "a.op"), (EncodedAction{"a.op", "{}"}));
  EXPECT_EQ(resource::enforce_operation_type({"b.op", "\"Remove\""}, "a.op"), (EncodedAction{"a.op", ""}));
}

TEST(ResourceTest, FindResourceIsDepthFirstAndFirstMatchWins) {
  // Visiting order is root, a, the deep dup, then the shallow dup. A breadth-first search would
  // meet the shallow one first, and the titles tell the two apart.
  Resource tree = Resource("root", "k", "Root")
                      .with_child(Resource("a", "k", "A").with_child(Resource("dup", "k", "deep")))
                      .with_child(Resource("dup", "k", "shallow"));
  const auto* found = resource::find_resource(tree, "dup");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->title, "deep");
  // The result points into the tree that was passed in and is not a copy, so it is valid only as
  // long as that tree.
  EXPECT_EQ(resource::find_resource(tree, "root"), &tree);
  EXPECT_EQ(resource::find_resource(tree, "none"), nullptr);
}

TEST(ResourceTest, FindActionLooksOnlyAtOwnActionsFirstMatchFirst) {
  // Two actions share the id "go" and differ only in payload, so the payload "1" proves that the
  // earlier one wins.
  Resource r = Resource("r", "k", "R")
                   .with_action(fixed("go", "t", "1"))
                   .with_action(fixed("go", "t", "2"))
                   .with_child(Resource("c", "k", "C").with_action(fixed("child", "t", "3")));
  ASSERT_NE(r.find_action("go"), nullptr);
  EXPECT_EQ(r.find_action("go")->encode({}).payload, "1");
  EXPECT_EQ(r.find_action("child"), nullptr);
}

// The binding takes its address from the resource id and the action id. When the action is
// missing, the error carries both ids, so a caller can report what was looked for.
TEST(ActionBindingTest, UnitBindingNeedsThePublishedAction) {
  Resource r = Resource("zorv.control:x", "zorv.control", "X").with_action(fixed("invoke", "t", "\"x\""));
  auto unit = resource::UnitBinding::unit_for(r, "invoke");
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->address, (door::ActionAddress{"zorv.control:x", "invoke"}));
  EXPECT_EQ(unit->spec.id, "invoke");
  EXPECT_TRUE(unit->arguments().json().empty());
  auto missing = resource::UnitBinding::unit_for(r, "other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ActionError::Kind::MissingAction);
  EXPECT_EQ(missing.error().resource_id, "zorv.control:x");
  EXPECT_EQ(missing.error().action_id, "other");
}

TEST(ActionBindingTest, ValueBindingBuildsArgumentsFromTheControlValue) {
  Resource r = Resource("r", "k", "R").with_action(fixed("volume", "t", ""));
  // Turns 0.5 into {"value":0.5}. Only this builder runs in arguments; the spec's encoder is not
  // involved, so its empty payload does not matter.
  auto b = resource::ActionBinding<double>::bind(r, "volume", [](const double& v) {
    return nlohmann::json{{"value", v}};
  });
  ASSERT_TRUE(b);
  EXPECT_EQ(b->arguments(0.5).number("value"), 0.5);
  // Clones of a binding share the builder.
  auto copy = *b;
  EXPECT_EQ(copy.build_args.get(), b->build_args.get());
}

TEST(SpecTest, ContractAndMarksAreAddedAfterBuilding) {
  // with_contract and destructive consume the spec and return it, so they chain on the temporary
  // and each keeps what the one before has set.
  auto spec = fixed("rm", "t", "")
                  .with_contract({.tags = {"device-local", "audio"},
                                  .result_schema = nlohmann::json{{"type", "string"}},
                                  .access = {0, 2, 0, 1, 3}})
                  .destructive();
  ASSERT_TRUE(spec.contract);
  EXPECT_EQ(spec.contract->tags, (std::vector<std::string>{"device-local", "audio"}));
  EXPECT_TRUE(spec.is_destructive);
  // Setting one mark leaves the other alone.
  EXPECT_FALSE(spec.is_privileged);
  EXPECT_EQ(resource::access_for_effect_class(2), (std::array<std::uint8_t, 5>{0, 0, 0, 0, 1}));
  EXPECT_EQ(resource::access_for_effect_class(0), (std::array<std::uint8_t, 5>{0, 2, 0, 1, 3}));
}

TEST(DeriveInputTest, SchemaListsParametersWithTheirRanges) {
  // with_schema adds the limits that later appear in the property next to its type.
  std::vector<params::ActionParam> ps{
      params::ActionParam{.name = "value", .title = "Value", .kind = params::ParamKind::Number}.with_schema(
          {{"minimum", 0.0}, {"maximum", 1.0}}),
      params::ActionParam{.allowed_values = {"a", "b"}, .name = "choice", .title = "Choice", .required = false,
                          .kind = params::ParamKind::Choice},
  };
  // A null encoder is fine here because the schema comes from the parameters alone.
  auto input = resource::derive_input(ps, nullptr, "A value from 0 to 1");
  EXPECT_EQ(input.description, "A value from 0 to 1");
  EXPECT_EQ(input.schema["properties"]["value"]["type"], "number");
  EXPECT_EQ(input.schema["properties"]["value"]["maximum"], 1.0);
  EXPECT_EQ(input.schema["properties"]["choice"]["enum"], nlohmann::json::array({"a", "b"}));
  // "choice" is declared as not required, so it is listed among the properties but not here.
  EXPECT_EQ(input.schema["required"], nlohmann::json::array({"value"}));
}

// Words are split at '_', '.', '-' and where a new capitalised word starts; only the first word
// keeps a capital. A run of capitals stays one word: HTTPServer splits into HTTP and Server and
// gives "Http server".
TEST(HumanizeIdentifierTest, MakesIdentifiersReadable) {
  const std::pair<const char*, const char*> cases[] = {
      {"SetSetting", "Set setting"},       {"high_contrast", "High contrast"},
      {"appearance.theme", "Appearance theme"}, {"HTTPServer", "Http server"},
      {"set-charge-cap", "Set charge cap"}, {"x", "X"},
  };
  for (const auto& [in, want] : cases) {
    auto got = context::humanize_identifier(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, want) << in;
  }
  EXPECT_FALSE(context::humanize_identifier(""));
  // Separators alone contain no word, so the answer is empty, as for empty text.
  EXPECT_FALSE(context::humanize_identifier("__"));
}

}  // namespace resource_test
}  // namespace zorv_actions
