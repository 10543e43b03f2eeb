// The tests that bound how fast the program answers while a peer hangs run one at a time, but
// beside up to two other tests. On a machine with two cores those neighbours and their programs
// would take the time the bound measures, so these tests raise their own scheduling priority when
// they start; the program, the client and the peers they start inherit it. A user without the
// right to raise it runs them at the usual priority.
#include <fnmatch.h>
#include <sys/resource.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace run_alone {

// A gtest filter without negative patterns: patterns separated by ':'.
bool selected(std::string_view filter, const std::string& name) {
  while (!filter.empty()) {
    const auto end = filter.find(':');
    const std::string pattern(filter.substr(0, end));
    if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    if (end == std::string_view::npos) break;
    filter.remove_prefix(end + 1);
  }
  return false;
}

class RaisePriority : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    if (selected(ZORV_RUN_ALONE, std::string(info.test_suite_name()) + "." + info.name())) {
      (void)::setpriority(PRIO_PROCESS, 0, -10);
    }
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RaisePriority);
  return true;
}();

}  // namespace run_alone
