#pragma once
// Compact JSON writer: no white space outside strings, minimal escapes, shortest round-trip
// floats. Every operation key is built from its text, so equal values must give equal bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace base::json {

class Writer {
 public:
  void null() { m_out += "null"; }
  void boolean(bool value) { m_out += value ? "true" : "false"; }
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  // Shortest text that reads back to the same double; NaN and infinities are written as null.
  void f64(double value);
  // A double-quoted string: \" \\ \b \t \n \f \r, other controls as \u00xx, everything else raw.
  // Bytes that are not well-formed UTF-8 are written as U+FFFD so the output is always valid JSON.
  void string(std::string_view value);
  // Structural bytes: { } [ ] , :
  void punct(char c) { m_out.push_back(c); }
  // A member key followed by its colon.
  void key(std::string_view name) {
    string(name);
    m_out.push_back(':');
  }
  // Text that is already compact JSON (a raw value kept as read).
  void raw(std::string_view json) { m_out += json; }

  [[nodiscard]] const std::string& text() const { return m_out; }
  [[nodiscard]] std::string take() { return std::move(m_out); }

 private:
  std::string m_out;
};

}  // namespace base::json
