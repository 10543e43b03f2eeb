/*
 * Tests the command line client from typed words to printed answer. Each word list goes through
 * parse_command_line, and the tests look at the JSON request it builds, at the raw name and text
 * pairs kept in typed_arguments, or at the usage error. Further tests pass such pairs and a
 * listing to declared_arguments, which settles the JSON type of each value, and pass sample
 * answers to exit_status_for and format_answer. Only the last test calls run, with a socket path
 * that leads nowhere, so no test needs a running application.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "zorv_actions/endpoint/protocol.hpp"

namespace zorv_action {
namespace cli_test {

using nlohmann::json;

// Lets a test write the words inline. The vector of views dies on return, so checks on the
// returned Command rely on it holding its own copies of the words.
std::expected<Command, std::string> parse(std::initializer_list<std::string_view> args) {
  const std::vector<std::string_view> v(args);
  return parse_command_line(v);
}

// Dereferences most results without a check, because these command lines are all expected to
// parse; the invoke case asserts first since several checks read from it.
TEST(ZorvActionCli, BuildsTheRequestOfEachCommand) {
  EXPECT_EQ(parse({"list"})->request, json({{"op", "list"}}));
  EXPECT_EQ(parse({"list", "settings.section:sound"})->request,
            json({{"op", "list"}, {"resource", "settings.section:sound"}}));
  EXPECT_EQ(parse({"search", "vpn"})->request, json({{"op", "search"}, {"query", "vpn"}}));

  const auto invoke = parse({"invoke", "settings.section:sound", "volume", "value=0.3", "--confirm", "--json"});
  // The streamed error() is evaluated only when the assertion fails, which matters because error()
  // may not be called on an expected that holds a value.
  ASSERT_TRUE(invoke.has_value()) << invoke.error();
  EXPECT_TRUE(invoke->json_output);
  EXPECT_EQ(invoke->request["resource"], "settings.section:sound");
  EXPECT_EQ(invoke->request["action"], "volume");
  // Exact comparison works here: the text 0.3 and the literal 0.3 both round to the same nearest
  // double.
  EXPECT_EQ(invoke->request["args"]["value"].get<double>(), 0.3);
  EXPECT_EQ(invoke->request["confirm"], true);
  // Without the flag the key is absent rather than false, so a request never carries an explicit
  // refusal to confirm.
  EXPECT_FALSE(parse({"invoke", "r", "a"})->request.contains("confirm"));

  // `search` prints result ids without the framing bytes; `open` takes both forms.
  const std::string framed = std::string(zorv_actions::endpoint::kActionResultPrefix) + "settings.section:network#open";
  EXPECT_EQ(parse({"open", "settings.section:network#open"})->request["result"], framed);
  EXPECT_EQ(parse({"open", framed})->request["result"], framed);

  // The option stands before the command word here, so options have to be taken out before the
  // first positional word is read as the command.
  EXPECT_EQ(parse({"--socket", "/tmp/x.sock", "list"})->socket, std::filesystem::path("/tmp/x.sock"));
}

// Each typed value is sent as the kind the action's listing declares for its name: "80" for a
// text stays text, for a number it is a number. A name the action does not declare goes as JSON
// when it reads as JSON, so the endpoint refuses it for what it is.
TEST(ZorvActionCli, ValuesAreReadAsTheKindTheActionDeclares) {
  const json choice = {{"name", "p"}, {"kind", "choice"}, {"repeated", false}};
  const json text = {{"name", "p"}, {"kind", "text"}, {"repeated", false}};
  const json number = {{"name", "p"}, {"kind", "number"}, {"repeated", false}};
  const json boolean = {{"name", "p"}, {"kind", "boolean"}, {"repeated", false}};
  const json repeated = {{"name", "p"}, {"kind", "text"}, {"repeated", true}};
  // A null parameter stands for a name the action does not declare, which argument_value has to
  // accept.
  const json* undeclared = nullptr;
  // Each row gives the declaration, the text as typed and the JSON expected. Strings and numbers
  // compare as different in JSON, so "80" and 80 are not interchangeable in the last column.
  // Quotes come off only when the whole text is one JSON string: "\"80\"" sends 80 as text, while
  // a lone quote or "\"x\" y" is sent unchanged. Text that does not fit a number or boolean, such
  // as loud or yes, is sent as a string instead of being rejected here.
  const struct {
    const json* param;
    std::string_view text;
    json sent;
  } cases[] = {
      {&choice, "80", "80"},          {&choice, "80%", "80%"},         {&choice, "\"80\"", "80"},
      {&choice, "5", "5"},            {&choice, "UTC", "UTC"},         {&choice, "Power Saver", "Power Saver"},
      {&text, "7", "7"},              {&text, "0.3", "0.3"},           {&text, "true", "true"},
      {&text, "null", "null"},        {&text, "{\"a\":1}", "{\"a\":1}"}, {&text, "[1]", "[1]"},
      {&text, "", ""},                {&text, "\"\"", ""},             {&text, "\"", "\""},
      {&text, "\"x\" y", "\"x\" y"},  {&text, "a=b", "a=b"},
      {&number, "0.3", 0.3},          {&number, "42", 42},             {&number, "loud", "loud"},
      {&number, "\"5\"", "5"},        {&boolean, "true", true},        {&boolean, "yes", "yes"},
      {&repeated, "[\"a\",\"b\"]", json::array({"a", "b"})},          {&repeated, "a", "a"},
      {undeclared, "0.3", 0.3},       {undeclared, "42", 42},          {undeclared, "true", true},
      {undeclared, "\"5\"", "5"},     {undeclared, "hello", "hello"},  {undeclared, "", ""},
      {undeclared, "Wi-Fi 5G", "Wi-Fi 5G"}, {undeclared, "{\"a\":1}", {{"a", 1}}},
  };
  for (const auto& c : cases) {
    // The label in the failure message checks for null first, since the undeclared rows have no
    // parameter to read a kind from.
    EXPECT_EQ(argument_value(c.param, c.text), c.sent)
        << (c.param ? c.param->value("kind", "") : std::string("undeclared")) << " " << c.text;
  }

  // The whole invocation against a listing: the action is found by id among the resource's
  // actions; an action the listing lacks sends every value as read without it.
  const json listing = {
      {"status", "ok"},
      {"resources",
       {{{"id", "settings.agent-provider:x"},
         {"actions",
          {{{"id", "other"}, {"params", {{{"name", "model"}, {"kind", "number"}, {"repeated", false}}}}},
           {{"id", "set-details"},
            {"params",
             {{{"name", "label"}, {"kind", "text"}, {"repeated", false}},
              {{"name", "model"}, {"kind", "text"}, {"repeated", false}}}}}}}}}}};
  // The listing's action "other" also declares model, but as a number. Taking the parameters from
  // the wrong action would therefore turn "7" into 7 and fail the first check below. The name
  // extra is declared nowhere, so its 7 becomes a number even when the action is found.
  const std::vector<std::pair<std::string, std::string>> typed = {{"label", "X"}, {"model", "7"}, {"extra", "7"}};
  EXPECT_EQ(declared_arguments(listing, "set-details", typed), json({{"label", "X"}, {"model", "7"}, {"extra", 7}}));
  EXPECT_EQ(declared_arguments(listing, "missing", typed), json({{"label", "X"}, {"model", 7}, {"extra", 7}}));
  // An answer with no resources at all behaves like a missing action: label stays X because X is
  // not JSON, and model becomes the number 7.
  EXPECT_EQ(declared_arguments(json::object(), "set-details", typed),
            json({{"label", "X"}, {"model", 7}, {"extra", 7}}));

  // The first "=" splits; the rest belongs to the value, kept as typed for the listing.
  const auto command = parse({"invoke", "r", "a", "label=x=y", "n=5"});
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->request["args"]["label"], "x=y");
  // The pairs keep the typed text, so n is still "5" here; its JSON type can be chosen later, once
  // a listing is at hand. A vector also keeps the order in which the arguments were typed.
  EXPECT_EQ(command->typed_arguments,
            (std::vector<std::pair<std::string, std::string>>{{"label", "x=y"}, {"n", "5"}}));
}

TEST(ZorvActionCli, UsageErrorsSayWhatIsWrong) {
  // The initializer_list members are filled by aggregate initialisation, which keeps their backing
  // arrays alive as long as cases itself. Assigning a braced list to such a member later would
  // leave it pointing at an array that is already gone.
  const struct {
    std::initializer_list<std::string_view> args;
    std::string error;
  } cases[] = {
      {{}, "no command given"},
      {{"reboot"}, "unknown command reboot"},
      {{"list", "a", "b"}, "list takes at most one resource id"},
      {{"invoke", "r"}, "invoke needs a resource id and an action id"},
      {{"invoke", "r", "a", "value"}, "argument value is not name=value"},
      {{"invoke", "r", "a", "=1"}, "argument =1 is not name=value"},
      {{"invoke", "r", "a", "v=1", "v=2"}, "argument v is given twice"},
      {{"search"}, "search takes one query (quote it)"},
      {{"open"}, "open takes one result id"},
      {{"list", "--confirm"}, "--confirm goes with invoke only"},
      {{"list", "--verbose"}, "unknown option --verbose"},
      {{"list", "--socket"}, "--socket needs a path"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.args);
    // Stops the test before error() is read, which is undefined on a result that holds a value.
    ASSERT_FALSE(parsed.has_value()) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// The three good statuses are listed by name and anything else gives 1, so an unknown word such as
// weird counts as a failure, not as success.
TEST(ZorvActionCli, ExitStatusFollowsTheFinalAnswer) {
  const struct {
    std::string status;
    int exit;
  } cases[] = {
      {"ok", 0},        {"handled", 0},   {"succeeded", 0},   {"failed", 1}, {"refused", 1},
      {"cancelled", 1}, {"not_handled", 1}, {"error", 1},       {"weird", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status_for({{"status", c.status}}), c.exit) << c.status;
}

// The request is passed along with the answer because the layout depends on it: its op, and for
// list whether a resource was named.
TEST(ZorvActionCli, PrintsAnswersForPeople) {
  const json invoke = {{"op", "invoke"}};
  // With no message the status stands alone, without a trailing colon.
  EXPECT_EQ(format_answer(invoke, {{"status", "running"}}), "running\n");
  EXPECT_EQ(format_answer(invoke, {{"status", "succeeded"}, {"message", "Output volume set to 30%"}}),
            "succeeded: Output volume set to 30%\n");
  EXPECT_EQ(format_answer(invoke, {{"status", "not_handled"}, {"message", "x"}}), "not handled: x\n");

  // In these braced literals a list whose entries are all pairs starting with a string becomes an
  // object; the additional pair of braces around it makes an array holding that one object.
  const json tree = {{"status", "ok"},
                     {"resources",
                      {{{"id", "settings.root"},
                        {"title", "Settings"},
                        {"children", {{{"id", "settings.section:network"}, {"title", "Network"}}}}}}}};
  // A list without a resource prints the tree, one line per node, with two more spaces for each
  // level of children.
  EXPECT_EQ(format_answer({{"op", "list"}}, tree), "settings.root  Settings\n  settings.section:network  Network\n");

  const json one = {{"status", "ok"},
                    {"resources",
                     {{{"id", "settings.section:sound"},
                       {"title", "Sound"},
                       {"kind", "settings.section"},
                       {"actions",
                        {{{"id", "volume"},
                          {"title", "Set output volume"},
                          {"destructive", false},
                          {"params", {{{"name", "value"}, {"title", "Value"}, {"kind", "number"}, {"required", true}}}}},
                         {{"id", "reset"}, {"title", "Reset"}, {"destructive", true}}}}}}}};
  // Naming a resource switches to the detailed form, with the kind and the actions. Each parameter
  // is shown as name= so that it can be copied into an invoke command, and an action without
  // params, like reset, gets just its own line.
  EXPECT_EQ(format_answer({{"op", "list"}, {"resource", "settings.section:sound"}}, one),
            "settings.section:sound  Sound (settings.section)\n"
            "actions:\n"
            "  volume  Set output volume\n"
            "      value=  Value (number, required)\n"
            "  reset  Reset [destructive]\n");

  const json results = {{"status", "ok"},
                        {"results",
                         {{{"title", "Network"},
                           {"subtitle", "Wi-Fi and VPN"},
                           {"id", std::string(zorv_actions::endpoint::kActionResultPrefix) + "settings.section:network#open"}}}}};
  // The framing prefix is taken off the id, which leaves a form that open accepts, as the request
  // test shows.
  EXPECT_EQ(format_answer({{"op", "search"}}, results), "Network  settings.section:network#open\n    Wi-Fi and VPN\n");
  // Control bytes from the application never reach the terminal as they are.
  EXPECT_EQ(format_answer(invoke, {{"status", "failed"}, {"message", "a\x1b[2Jb"}}), "failed: a\\x1b[2Jb\n");
}

// Failing to connect shares its exit status with usage errors, which keeps it apart from the 1 of
// an action that was refused or failed. Standard output stays empty, so a script reading it does
// not mistake the hint for an answer.
TEST(ZorvActionCli, AMissingApplicationIsAConnectionError) {
  auto command = parse({"--socket", "/nonexistent/zorv/settings-actions.sock", "list"});
  ASSERT_TRUE(command.has_value());
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run(*command, out, err), kExitUsage);
  EXPECT_TRUE(out.str().empty());
  EXPECT_NE(err.str().find("is the application running?"), std::string::npos) << err.str();
}

}  // namespace cli_test
}  // namespace zorv_action
