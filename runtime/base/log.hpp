#pragma once
// Structured log events. Every event of the program goes under one target, "zorv::settings",
// and carries a message plus the fields that say which step failed ("op") and why ("error").
// Events go to stderr; a test can capture them with a `TestSink`.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace base::log {

inline constexpr std::string_view kTarget = "zorv::settings";

enum class Level { warn, info, debug };

// Fields of an event; empty ones are left out when written.
struct Fields {
  std::string_view op;
  std::string_view error;
  std::string_view stream;
  std::string_view profile;
  std::string_view subject;
  std::string_view device;
  std::string_view requested;
};

// An event as a sink receives it (owning copies of the fields).
struct Event {
  Level level = Level::info;
  std::string target;
  std::string message;
  std::string op;
  std::string error;
  std::vector<std::pair<std::string, std::string>> extra;  // stream, profile, subject, device, requested

  // The value of an extra field, empty when absent.
  [[nodiscard]] std::string_view field(std::string_view name) const;
};

void emit(Level level, std::string_view message, const Fields& fields = {});
inline void warn(std::string_view message, const Fields& fields = {}) { emit(Level::warn, message, fields); }
inline void info(std::string_view message, const Fields& fields = {}) { emit(Level::info, message, fields); }
inline void debug(std::string_view message, const Fields& fields = {}) { emit(Level::debug, message, fields); }

// Events at a level more verbose than this are dropped. Default: info; ZORV_LOG=debug|info|warn.
void set_max_level(Level level);

// While alive, every event is recorded here instead of going to stderr. Sinks nest: the most
// recently created one receives the events.
class TestSink {
 public:
  TestSink();
  ~TestSink();
  TestSink(const TestSink&) = delete;
  TestSink& operator=(const TestSink&) = delete;

  [[nodiscard]] std::vector<Event> events() const;
  // True when some event carries this message (and, when given, this op).
  [[nodiscard]] bool contains(std::string_view message, std::string_view op = {}) const;
  void clear();

 private:
  friend void emit(Level, std::string_view, const Fields&);
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  TestSink* m_previous = nullptr;
};

}  // namespace base::log
