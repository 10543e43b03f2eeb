/*
 * Turns a log call into either a recorded event or a single line on stderr. emit drops messages
 * above the level limit, then takes the global mutex and looks at the sink stack: the newest sink
 * gets an owning copy, and only with no sink is a line formatted. Locks are taken in the order
 * global mutex, then sink mutex; the reading methods of a sink take only its own.
 */
#include "base/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace base::log {
namespace {

std::mutex g_mutex;  // guards the sink stack and serialises writes to stderr
// Top of a linked list that runs through m_previous; null means stderr.
TestSink* g_sink = nullptr;

// The comparison is case-sensitive, and an unset or unrecognised value means info.
Level level_from_env() {
  const char* v = std::getenv("ZORV_LOG");
  if (v == nullptr) return Level::info;
  if (std::strcmp(v, "debug") == 0) return Level::debug;
  if (std::strcmp(v, "warn") == 0) return Level::warn;
  return Level::info;
}

std::atomic<int> g_max_level{static_cast<int>(level_from_env())};

std::string_view level_name(Level level) {
  switch (level) {
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
  }
  return "INFO";
}

// Quotes a field value when it holds spaces, quotes or control characters, so one event stays
// one line whatever the error text holds.
void append_value(std::string& out, std::string_view v) {
  // An empty value is quoted, so an empty message shows as message="" instead of a dangling key.
  bool plain = !v.empty();
  for (unsigned char c : v) {
    // Bytes from 0x80 up count as plain, so UTF-8 text stays readable. An equals sign forces
    // quotes because it would look like another key.
    if (c <= ' ' || c == '"' || c == '\\' || c == '=' || c == 0x7f) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out.append(v);
    return;
  }
  out.push_back('"');
  for (unsigned char c : v) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append(fmt::format("\\x{:02x}", c));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// The returned view points into this event and lasts only as long as its stored string.
std::string_view Event::field(std::string_view name) const {
  for (const auto& [k, v] : extra) {
    if (k == name) return v;
  }
  return {};
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }

void emit(Level level, std::string_view message, const Fields& fields) {
  // Levels grow with verbosity: with the limit at info (1), debug (2) is dropped and warn (0)
  // passes.
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return;
  const std::pair<std::string_view, std::string_view> extras[] = {
      {"stream", fields.stream},   {"profile", fields.profile}, {"subject", fields.subject},
      {"device", fields.device},   {"requested", fields.requested},
  };
  // Held until the event is stored or written, so a sink cannot be removed by its destructor while
  // it receives one.
  std::lock_guard lock(g_mutex);
  if (g_sink != nullptr) {
    Event e{level, std::string(kTarget), std::string(message), std::string(fields.op),
            std::string(fields.error), {}};
    for (const auto& [k, v] : extras) {
      if (!v.empty()) e.extra.emplace_back(k, v);
    }
    std::lock_guard sink_lock(g_sink->m_mutex);
    g_sink->m_events.push_back(std::move(e));
    return;
  }
  std::string line;
  line.reserve(128);
  line.append(level_name(level)).append(" ").append(kTarget).append(": message=");
  append_value(line, message);
  if (!fields.op.empty()) {
    line.append(" op=");
    append_value(line, fields.op);
  }
  if (!fields.error.empty()) {
    line.append(" error=");
    append_value(line, fields.error);
  }
  for (const auto& [k, v] : extras) {
    if (v.empty()) continue;
    line.push_back(' ');
    line.append(k).push_back('=');
    append_value(line, v);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

TestSink::TestSink() {
  std::lock_guard lock(g_mutex);
  m_previous = g_sink;
  g_sink = this;
}

// Puts back the sink that was current at construction, so sinks must be destroyed in reverse order
// of creation, as nested scopes do.
TestSink::~TestSink() {
  std::lock_guard lock(g_mutex);
  g_sink = m_previous;
}

// Returns a copy made under the lock, so the caller can walk it while other threads still log.
std::vector<Event> TestSink::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

// The message must match in full, not as a substring; an empty op matches any.
bool TestSink::contains(std::string_view message, std::string_view op) const {
  std::lock_guard lock(m_mutex);
  for (const auto& e : m_events) {
    if (e.message == message && (op.empty() || e.op == op)) return true;
  }
  return false;
}

void TestSink::clear() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

}  // namespace base::log
