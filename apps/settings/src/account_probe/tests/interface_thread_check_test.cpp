// The account check signs in to servers outside the program, which may never answer: made on the
// interface thread, the test build ends it naming the call, whichever server the account has.
#include <gtest/gtest.h>

#include <string>

#include "base/interface_thread.hpp"
#include "base/secret_buffer.hpp"
#include "probe_fixture.hpp"

namespace interface_thread_check_test {

using namespace probe_test;

#ifdef ZORV_CHECK_INTERFACE_WAITS

TEST(AccountCheckOnTheInterfaceThread, EndsTheProgramNamingTheConnection) {
  // The checked thread is the test's own; the death test runs it in a child started afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* type;
    std::string config;
    const char* call;
  };
  // Port 9 answers nothing here; the check ends the program before anything is sent there.
  const Case cases[] = {
      {"email", imap_config("127.0.0.1", 9, "alice"), "account_probe::probe_imap"},
      {"caldav", R"({"server_url":"https://127.0.0.1:9/dav","username":"carol"})",
       "zorv_net::http::BlockingClient::send"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_DEATH(
        {
          const base::interface_thread::Mark interface;
          (void)account_probe::probe_account(account(c.type, c.config), base::SecretBuffer(kSecret), {});
        },
        std::string("the interface thread called ") + c.call);
  }
}

#endif

}  // namespace interface_thread_check_test
