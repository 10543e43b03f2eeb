#pragma once
// A small collaborative document: a root map of typed scalars, nested maps and text objects.
// Every change is recorded as an operation; operations collect in an open transaction that the
// next read of the heads, or an explicit `commit`, turns into a change whose SHA-256 hash names
// it. The document is used on one thread; it is not synchronised.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace collab_doc {

// Object ids are unique within one document and its clones; the root map is always 0.
struct ObjId {
  std::uint64_t value = 0;
  friend bool operator==(ObjId, ObjId) = default;
  friend auto operator<=>(ObjId, ObjId) = default;
};
inline constexpr ObjId ROOT{0};

enum class ObjType : std::uint8_t { Map, Text };

enum class ScalarKind : std::uint8_t { Null, Bool, Int, Uint, F64, Str, Bytes };

struct Null {
  friend bool operator==(Null, Null) = default;
};

// One scalar with its kind. Equality is by kind and value (a float 1.0 is not the int 1).
struct ScalarValue {
  std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, std::vector<std::uint8_t>> v;

  ScalarValue() = default;
  ScalarValue(bool b) : v(b) {}
  ScalarValue(std::int64_t i) : v(i) {}
  ScalarValue(std::uint64_t u) : v(u) {}
  ScalarValue(double d) : v(d) {}
  ScalarValue(std::string s) : v(std::move(s)) {}
  ScalarValue(const char* s) : v(std::string(s)) {}
  ScalarValue(std::vector<std::uint8_t> b) : v(std::move(b)) {}
  ScalarValue(int) = delete;  // say which integer kind is meant

  [[nodiscard]] ScalarKind kind() const { return static_cast<ScalarKind>(v.index()); }
  [[nodiscard]] const bool* as_bool() const { return std::get_if<bool>(&v); }
  [[nodiscard]] const double* as_f64() const { return std::get_if<double>(&v); }
  [[nodiscard]] const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&v); }
  [[nodiscard]] const std::string* as_str() const { return std::get_if<std::string>(&v); }
  friend bool operator==(const ScalarValue&, const ScalarValue&) = default;
};

struct ObjRef {
  ObjType type = ObjType::Map;
  ObjId id;
  friend bool operator==(const ObjRef&, const ObjRef&) = default;
};

// What a map entry holds: a scalar, or another object.
using Value = std::variant<ScalarValue, ObjRef>;

struct Error {
  enum class Kind : std::uint8_t { NoSuchObject, WrongObjectType, OutOfRange };
  Kind kind;
  std::string message;
};

using ChangeHash = std::array<std::uint8_t, 32>;
std::string to_hex(const ChangeHash& hash);

using ActorId = std::array<std::uint8_t, 16>;

class Document {
 public:
  // A new empty document with a random actor id.
  Document();
  explicit Document(const ActorId& actor);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // A deep copy: same actor, same history, same open transaction.
  [[nodiscard]] Document clone() const;

  [[nodiscard]] const ActorId& actor_id() const;
  void set_actor(const ActorId& actor);

  // Map access. A missing key is an empty optional; a missing or non-map object is an error.
  [[nodiscard]] std::expected<std::optional<Value>, Error> get(ObjId obj, std::string_view key) const;
  [[nodiscard]] std::expected<std::vector<std::string>, Error> keys(ObjId obj) const;
  std::expected<void, Error> put(ObjId obj, std::string_view key, ScalarValue value);
  // Puts a new empty object under the key, replacing whatever was there, and returns its id.
  std::expected<ObjId, Error> put_object(ObjId obj, std::string_view key, ObjType type);
  std::expected<void, Error> delete_key(ObjId obj, std::string_view key);

  // Text objects. Positions and lengths count Unicode code points.
  [[nodiscard]] std::expected<std::string, Error> text(ObjId obj) const;
  [[nodiscard]] std::expected<std::size_t, Error> length(ObjId obj) const;
  std::expected<void, Error> splice_text(ObjId obj, std::size_t pos, std::size_t del, std::string_view insert);

  // Operations recorded since the last commit.
  [[nodiscard]] std::size_t pending_ops() const;
  // Closes the open transaction into a change; none when nothing was pending.
  std::optional<ChangeHash> commit();
  // Hashes of the changes that no later change builds on. Like every auto-committing reader of
  // the history, this first commits the open transaction, so the heads cover every write made.
  std::vector<ChangeHash> heads();
  // The heads of what is committed already, leaving the open transaction alone.
  [[nodiscard]] std::vector<ChangeHash> committed_heads() const;
  // Number of committed changes.
  [[nodiscard]] std::size_t change_count() const;

  // The materialised state as indented text, for debugging and tests.
  [[nodiscard]] std::string dump() const;

 private:
  struct State;
  explicit Document(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace collab_doc
