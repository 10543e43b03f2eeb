#pragma once
// The process-wide backend of one service. Each service starts on its simulated backend; a real
// backend (or a test's fake) replaces it with install(), and install(nullptr) goes back.
// A slot is made once with `new` and never destroyed: a worker may still be inside a call while the
// program's static objects go at exit.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace os_actions {

template <class Service>
class BackendSlot {
 public:
  explicit BackendSlot(std::function<std::shared_ptr<Service>()> make_default)
      : m_make_default(std::move(make_default)) {}

  // The current backend; callers keep the handle for the length of one call, so a concurrent
  // install never pulls a backend out from under a running operation.
  std::shared_ptr<Service> get() {
    std::lock_guard lock(m_mutex);
    if (!m_current) m_current = m_make_default();
    return m_current;
  }

  void install(std::shared_ptr<Service> backend) {
    std::lock_guard lock(m_mutex);
    m_current = std::move(backend);
  }

 private:
  std::mutex m_mutex;
  std::function<std::shared_ptr<Service>()> m_make_default;
  std::shared_ptr<Service> m_current;
};

}  // namespace os_actions
