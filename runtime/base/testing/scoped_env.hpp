#pragma once
// For tests: sets (or, given no value, removes) one environment variable while the object lives
// and puts back what was there before, unset included.
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace base::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string_view name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = ::getenv(m_name.c_str())) m_old = old;
    set(value);
  }
  // A null `value` removes the variable.
  ScopedEnv(std::string_view name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  // Changes nothing now; only puts back at the end what is there now, for a test that changes
  // the variable itself.
  explicit ScopedEnv(std::string_view name) : m_name(name) {
    if (const char* old = ::getenv(m_name.c_str())) m_old = old;
  }
  ~ScopedEnv() { set(m_old); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }

  std::string m_name;
  std::optional<std::string> m_old;
};

}  // namespace base::testing
