/*
 * Pins down the text protocol in both directions: request lines parsed into typed requests, and
 * statuses written out as JSON lines. parse_request yields either a variant holding one request
 * kind or an error string, and the tests compare whole values or the complete error text. Checks
 * for NUL bytes and nesting depth have their own messages, distinct from the general JSON error.
 * The last test covers result ids, which join a fixed prefix to an encoded action address and must
 * decode back to the same address.
 */
#include "zorv_actions/endpoint/protocol.hpp"

#include <gtest/gtest.h>

namespace zorv_actions::endpoint {
namespace protocol_test {

TEST(EndpointProtocol, ParsesEveryRequestKind) {
  EXPECT_EQ(*parse_request(R"({"op":"list"})"), Request(ListRequest{}));
  EXPECT_EQ(*parse_request(R"({"op":"list","resource":"settings.section:sound"})"),
            Request(ListRequest{"settings.section:sound"}));

  const auto invoke = parse_request(
      R"({"op":"invoke","resource":"settings.section:sound","action":"volume","args":{"value":0.3},"confirm":true})");
  ASSERT_TRUE(invoke.has_value()) << invoke.error();
  // std::get throws if the variant holds another request kind, so this also checks that "invoke"
  // chose the right type.
  const auto& inv = std::get<InvokeRequest>(*invoke);
  EXPECT_EQ(inv.address.resource_id, "settings.section:sound");
  EXPECT_EQ(inv.address.action_id, "volume");
  EXPECT_TRUE(inv.confirm);
  // The number keeps its double value end to end.
  EXPECT_EQ(inv.args["value"].get<double>(), 0.3);

  // Only resource and action are required: a missing confirm reads as false, and missing args
  // become an object, so callers can index them without a null check.
  const auto bare = parse_request(R"({"op":"invoke","resource":"r","action":"a"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(std::get<InvokeRequest>(*bare).confirm);
  EXPECT_TRUE(std::get<InvokeRequest>(*bare).args.is_object());

  // A missing limit takes kMaxSearchResults, and one above it is lowered to it: 5000 is accepted
  // and gives the same request as no limit.
  EXPECT_EQ(*parse_request(R"({"op":"search","query":"vpn"})"), Request(SearchRequest{"vpn", kMaxSearchResults}));
  EXPECT_EQ(*parse_request(R"({"op":"search","query":"vpn","limit":5000})"),
            Request(SearchRequest{"vpn", kMaxSearchResults}));
  EXPECT_EQ(*parse_request(R"({"op":"open","result":"x"})"), Request(OpenRequest{"x"}));
}

TEST(EndpointProtocol, RefusesMalformedRequestsWithAReason) {
  // Each case pairs a line with its exact error. Unknown fields are refused rather than ignored,
  // so a misspelling such as "argz" cannot run an action without its arguments. The last line is
  // well formed except for the byte 0xff, which never occurs in valid UTF-8.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"{\"op\":\"list\"", "request is not valid JSON"},
      {"not json", "request is not valid JSON"},
      {"[1,2]", "request must be a JSON object"},
      {R"({"resource":"x"})", "missing field \"op\""},
      {R"({"op":"reboot"})", "unknown op \"reboot\""},
      {R"({"op":"list","verbose":true})", "unknown field \"verbose\""},
      {R"({"op":"list","resource":7})", "field \"resource\" must be a string"},
      {R"({"op":"invoke","resource":"r"})", "missing field \"action\""},
      {R"({"op":"invoke","resource":"r","action":"a","args":[1]})", "field \"args\" must be an object"},
      {R"({"op":"invoke","resource":"r","action":"a","confirm":"yes"})", "field \"confirm\" must be true or false"},
      {R"({"op":"invoke","resource":"r","action":"a","argz":{}})", "unknown field \"argz\""},
      {R"({"op":"search","query":"x","limit":-1})", "field \"limit\" must be a whole number"},
      {R"({"op":"open"})", "missing field \"result\""},
      {"{\"op\":\"invoke\",\"resource\":\"r\",\"action\":\"a\",\"args\":{\"v\":\"\xff\"}}", "request is not valid JSON"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_request(c.line);
    ASSERT_FALSE(parsed.has_value()) << c.line;
    EXPECT_EQ(parsed.error(), c.error) << c.line;
  }
}

TEST(EndpointProtocol, RefusesALineHoldingANulByte) {
  using namespace std::string_literals;
  // The s suffix builds each string with its full length; converting a plain literal would stop at
  // the first NUL and drop the part under test.
  const std::string lines[] = {
      // What follows the NUL would otherwise go unseen, and the line be answered as a list.
      "{\"op\":\"list\"}\0{\"op\":\"invoke\",\"resource\":\"r\",\"action\":\"a\"}"s,
      "{\"op\":\"list\"}\0"s,
      "{\"op\":\"list\",\"resource\":\"a\0b\"}"s,
      "\0{\"op\":\"list\"}"s,
  };
  for (const auto& line : lines) {
    const auto parsed = parse_request(line);
    // The size identifies the failing case, since a line with an embedded NUL may print badly.
    ASSERT_FALSE(parsed.has_value()) << line.size();
    EXPECT_EQ(parsed.error(), "request line holds a NUL byte") << line.size();
  }
}

TEST(EndpointProtocol, RefusesDeepNestingBeforeParsing) {
  std::string deep = R"({"op":"invoke","resource":"r","action":"a","args":{"v":)";
  // The brackets balance, so depth is the only thing wrong: 100000 arrays inside two objects, far
  // past 32. The expected error names the nesting, not invalid JSON.
  deep += std::string(100000, '[') + std::string(100000, ']') + "}}";
  const auto parsed = parse_request(deep);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), "request nests deeper than 32 levels");
  // Brackets inside strings are text, not nesting.
  std::string text = R"({"op":"search","query":")" + std::string(100, '[') + R"("})";
  // The 100 brackets exceed the limit of 32, so a depth count that ignored string boundaries would
  // refuse this line.
  EXPECT_TRUE(parse_request(text).has_value());
}

TEST(EndpointProtocol, AnswerLinesAreOneLineEachWithTheirStatus) {
  EXPECT_EQ(message_line(Status::refused, "no"), "{\"status\":\"refused\",\"message\":\"no\"}\n");
  EXPECT_EQ(answer_line(Status::running), "{\"status\":\"running\"}\n");
  // A message with a newline or invalid UTF-8 still makes one line.
  const std::string odd = message_line(Status::failed, "a\nb\xff");
  // The first newline found must be the last character, which proves there is exactly one; with
  // none, find returns npos and the check fails.
  EXPECT_EQ(odd.find('\n'), odd.size() - 1);
  EXPECT_FALSE(is_final(Status::running));
  // Running is the one status tested as not final. Each status listed here must also survive the
  // trip to its name and back, so a new one needs both mappings.
  for (const auto s : {Status::ok, Status::handled, Status::succeeded, Status::failed, Status::cancelled,
                       Status::refused, Status::not_handled, Status::error}) {
    EXPECT_TRUE(is_final(s));
    EXPECT_EQ(status_from_name(status_name(s)), s);
  }
}

TEST(EndpointProtocol, ResultIdsCarryTheirActionAddress) {
  const door::ActionAddress address{"settings.section:network", "open"};
  const std::string id = std::string(kActionResultPrefix) + address.encode();
  EXPECT_EQ(result_address(id), address);
  // Without the prefix, even a correctly encoded address is not taken for an action result; the
  // answer is nullopt, as for an empty id.
  EXPECT_EQ(result_address(address.encode()), std::nullopt);
  EXPECT_EQ(result_address(""), std::nullopt);
}

}  // namespace zorv_actions::endpoint

}  // namespace protocol_test
