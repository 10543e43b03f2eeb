// The join and share jobs: what they ask the continuity service and the dispatcher, and the one
// outcome each sends.
#include <gtest/gtest.h>

#include "network_fakes.hpp"

namespace network_test {
namespace network_jobs_test {

using panes::network::NetworkJob;
using panes::network::NetworkJobOutcome;
using panes::network::NetworkJobResult;
using panes::network::WifiConnectInput;
namespace broker = zorv_ui::collaboration::broker;
using Kind = NetworkJobResult::Kind;
using Reply = std::expected<broker::ContinuityReply, std::string>;

// Runs the join job to its end with a continuity command that gives the same reply to whatever it
// is asked. Requests are recorded before the reply goes back, so a caller that passes a list sees
// what was asked even when the reply is an error.
NetworkJobOutcome run_job(WifiConnectInput input, const Reply& reply, RecordingDispatcher& dispatcher,
                          std::vector<broker::ContinuityRequest>* requests = nullptr) {
  panes::network::ContinuityCommand continuity = [&](const broker::ContinuityRequest& r) -> Reply {
    if (requests) requests->push_back(r);
    return reply;
  };
  return panes::network::wifi_connect_job(std::move(input), continuity, dispatcher);
}

Reply password(std::string_view text) { return broker::ContinuityReply{broker::PasswordReply{base::SecretBuffer(text)}}; }
Reply no_password() { return broker::ContinuityReply{broker::NoPasswordReply{}}; }
Reply sealed(std::string name) { return broker::ContinuityReply{broker::SealedReply{std::move(name)}}; }
Reply unavailable(std::string why) { return broker::ContinuityReply{broker::UnavailableReply{std::move(why)}}; }
// Fills the error side of the expected, which means the exchange itself failed. An unavailable
// reply is different: it is a proper answer that carries a reason.
Reply error(std::string why) { return std::unexpected(std::move(why)); }

TEST(WifiConnectJob, LookupAndJoinEndInTheirOutcomeAndNote) {
  struct Case {
    bool lookup;
    std::uint8_t security;
    bool with_password;
    Reply reply;
    std::string connect_error;
    NetworkJobResult want;
    // The two levels mean different things. An empty outer value expects no join at all; a set
    // outer value with an empty inner one, written std::optional<std::string>(), expects a join
    // made without a password.
    std::optional<std::optional<std::string>> joined;  // the password the dispatcher saw, when called
  };
  // Starts the note for a join that worked while sealing the password did not. Such a row stays
  // connected, because the failed sharing does not undo the join.
  const std::string unshared = "Password could not be shared: ";
  // For example, the second row looks up with security 1, gets "from-phone" and joins with it, so
  // the result is connected with a note. The third gets the same password, but the dispatcher
  // answers "bad key", and that text becomes the failure.
  const Case cases[] = {
      // Looking up a shared password.
      {true, 0, false, no_password(), "", {Kind::needs_password, std::nullopt}, std::nullopt},
      {true, 1, false, password("from-phone"), "", {Kind::connected, "Used the sealed password from your certified devices."},
       std::optional<std::string>("from-phone")},
      {true, 2, false, password("from-phone"), "bad key", {Kind::failed, "bad key"}, std::optional<std::string>("from-phone")},
      {true, 1, false, no_password(), "", {Kind::needs_password, std::nullopt}, std::nullopt},
      {true, 1, false, unavailable("no service"), "", {Kind::needs_password, "no service"}, std::nullopt},
      {true, 2, false, error("socket closed"), "", {Kind::needs_password, "socket closed"}, std::nullopt},
      {true, 1, false, sealed("x"), "",
       {Kind::needs_password, "the Wi-Fi continuity service returned an invalid lookup reply"}, std::nullopt},
      // Joining directly.
      {false, 0, false, no_password(), "", {Kind::connected, std::nullopt}, std::optional<std::string>()},
      {false, 0, false, no_password(), "out of range", {Kind::failed, "out of range"}, std::optional<std::string>()},
      {false, 1, false, no_password(), "", {Kind::connected, std::nullopt}, std::optional<std::string>()},
      {false, 1, true, sealed("Home"), "", {Kind::connected, "Password sealed for your certified devices."},
       std::optional<std::string>("typed")},
      {false, 2, true, unavailable("not enrolled"), "", {Kind::connected, unshared + "not enrolled"},
       std::optional<std::string>("typed")},
      {false, 1, true, error("timed out"), "", {Kind::connected, unshared + "timed out"}, std::optional<std::string>("typed")},
      {false, 1, true, password("p"), "",
       {Kind::connected, unshared + "the continuity service returned an invalid reply."},
       std::optional<std::string>("typed")},
      {false, 1, true, no_password(), "",
       {Kind::connected, unshared + "the continuity service returned an invalid reply."},
       std::optional<std::string>("typed")},
      {false, 1, true, sealed("Home"), "wrong password", {Kind::failed, "wrong password"},
       std::optional<std::string>("typed")},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Failures name the row by its index from 0: rows 0 to 6 look a password up, and the direct
    // joins start at 7.
    SCOPED_TRACE(n++);
    RecordingDispatcher dispatcher;
    dispatcher.connect_error = c.connect_error;
    std::vector<broker::ContinuityRequest> requests;
    // Copies of a SecretBuffer share their storage. This handle stays with the test while a copy
    // goes into the input, so a wipe done by the job can be seen here afterwards.
    std::optional<base::SecretBuffer> typed;
    if (c.with_password) typed = base::SecretBuffer("typed");
    const auto out = run_job(WifiConnectInput{"Home", typed, c.lookup, c.security}, c.reply, dispatcher, &requests);
    EXPECT_EQ(out.job, (NetworkJob{NetworkJob::Kind::wifi_connect, "Home"}));
    EXPECT_EQ(out.result, c.want);
    if (c.joined) {
      // Has to stop the test on a mismatch, since the next line indexes the first join.
      ASSERT_EQ(dispatcher.joins.size(), 1u);
      EXPECT_EQ(dispatcher.joins[0].second, *c.joined);
    } else {
      EXPECT_TRUE(dispatcher.joins.empty());
    }
    if (typed) {
      EXPECT_TRUE(all_zero(*typed)) << "the job's copy is wiped when it ends";
    }
    // An open network never asks the continuity service; the kinds are mapped 1 -> 0, 2 -> 1.
    if (c.security == 0) {
      EXPECT_TRUE(requests.empty());
    }
    // A recorded request holds its own handle to the password, so the wipe is visible after the
    // job has returned. For security 2 either kind of request must carry 1.
    for (const auto& r : requests) {
      if (const auto* lookup = std::get_if<broker::LookupRequest>(&r)) {
        EXPECT_EQ(lookup->security, c.security - 1);
      }
      if (const auto* seal = std::get_if<broker::SealRequest>(&r)) {
        EXPECT_EQ(seal->security, c.security - 1);
        EXPECT_TRUE(all_zero(seal->password)) << "the sealed copy is wiped too";
      }
    }
  }
}

// The job has to catch the exception itself and turn its what() text into the failure's note;
// nothing around the call would catch it.
TEST(WifiConnectJob, AThrowingServiceBecomesAFailure) {
  RecordingDispatcher dispatcher;
  // The return type must be written out: a body that only throws would be deduced as void, which
  // does not fit the command's signature.
  panes::network::ContinuityCommand continuity = [](const broker::ContinuityRequest&) -> Reply {
    throw std::runtime_error("broker crashed");
  };
  // Lookup is on, no password is given and the network is secured, so the job has to ask the
  // service and meets the exception.
  const auto out = panes::network::wifi_connect_job(WifiConnectInput{"Home", std::nullopt, true, 1}, continuity, dispatcher);
  EXPECT_EQ(out.result, (NetworkJobResult{Kind::failed, "broker crashed"}));
}

TEST(ShareProfileJob, EachReplyBecomesItsOutcome) {
  struct Case {
    Reply reply;
    NetworkJobResult want;
  };
  // Only a sealed reply counts as success, and its name becomes the note. A password or
  // no-password reply answers a lookup, so here it is reported as invalid.
  const Case cases[] = {
      {sealed("Home"), {Kind::profile_sealed, "Home"}},
      {unavailable("Wi-Fi continuity service is not available on this device"),
       {Kind::failed, "Wi-Fi continuity service is not available on this device"}},
      {error("socket closed"), {Kind::failed, "socket closed"}},
      {no_password(), {Kind::failed, "the Wi-Fi continuity service returned an invalid profile reply"}},
      {password("x"), {Kind::failed, "the Wi-Fi continuity service returned an invalid profile reply"}},
  };
  for (const Case& c : cases) {
    std::vector<broker::ContinuityRequest> requests;
    const auto out = panes::network::share_profile_job(kWifiUuid, [&](const broker::ContinuityRequest& r) -> Reply {
      requests.push_back(r);
      return c.reply;
    });
    EXPECT_EQ(out.job.kind, NetworkJob::Kind::saved_wifi_profile);
    EXPECT_EQ(out.job.label(), "saved Wi-Fi profile");
    EXPECT_EQ(out.result, c.want);
    // Exactly one request, also after an error: the job does not retry. The check must stop the
    // test before the first element is read.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(std::get<broker::ShareProfileRequest>(requests[0]).uuid, kWifiUuid);
  }
}

// Calls the real command instead of a lambda. Being unavailable arrives as a reply with a reason,
// so the expected must hold a value before it is dereferenced.
TEST(ContinuityCommand, AnswersUnavailableOnThisDesktop) {
  auto reply = broker::wifi_continuity_command(broker::LookupRequest{"Home", 0});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(std::get<broker::UnavailableReply>(*reply).reason, "Wi-Fi continuity service is not available on this device");
}

}  // namespace network_jobs_test
}  // namespace network_test
