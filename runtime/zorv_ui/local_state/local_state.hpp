#pragma once
// Shared state cells: small versioned value boxes through which widgets, panes and workers hand
// values to each other without holding references to each other. One side publishes with `set`,
// the other picks the value up with `get`, as a rule in its `sync`. Handles share one cell; the
// cell lives until the last handle goes.
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "zorv_ui/wake/wake.hpp"

namespace zorv_ui::local_state {

struct Publication {
  bool published = false;
  std::uint64_t version = 0;  // meaningful only when published
};

template <typename T>
class LocalStateInner {
 public:
  explicit LocalStateInner(T initial) : m_wake(wake::WakeHandle::create()), m_value(std::move(initial)) {}

  // Refused (value dropped, cell untouched) when the wake handle refuses or the version is
  // exhausted; otherwise replaces the value and raises the version by one.
  Publication set(T value) {
    if (!m_wake.authorize_publication()) return {};
    std::unique_lock lock(m_lock);
    if (m_version == std::numeric_limits<std::uint64_t>::max()) return {};
    m_value = std::move(value);
    ++m_version;
    return {true, m_version};
  }

  [[nodiscard]] T get() const {
    std::shared_lock lock(m_lock);
    return m_value;
  }

  [[nodiscard]] std::uint64_t version() const {
    std::shared_lock lock(m_lock);
    return m_version;
  }

  [[nodiscard]] const wake::WakeHandle& wake_handle() const { return m_wake; }

 private:
  template <typename U>
  friend struct LocalStateTestAccess;

  wake::WakeHandle m_wake;
  mutable std::shared_mutex m_lock;
  T m_value;
  std::uint64_t m_version = 0;
};

template <typename T>
class LocalStateHandle {
 public:
  static LocalStateHandle create(T initial) {
    return LocalStateHandle(std::make_shared<LocalStateInner<T>>(std::move(initial)));
  }
  explicit LocalStateHandle(std::shared_ptr<LocalStateInner<T>> inner) : m_inner(std::move(inner)) {}

  Publication set(T value) const { return m_inner->set(std::move(value)); }
  [[nodiscard]] T get() const { return m_inner->get(); }
  [[nodiscard]] std::uint64_t version() const { return m_inner->version(); }
  [[nodiscard]] bool same_cell(const LocalStateHandle& other) const { return m_inner == other.m_inner; }
  [[nodiscard]] const std::shared_ptr<LocalStateInner<T>>& inner() const { return m_inner; }

 private:
  std::shared_ptr<LocalStateInner<T>> m_inner;
};

// A one-byte flag cell, the value source of a bound toggle.
inline LocalStateHandle<bool> new_flag(std::uint8_t initial) { return LocalStateHandle<bool>::create(initial != 0); }

}  // namespace zorv_ui::local_state
