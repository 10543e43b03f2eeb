#pragma once
// Records and enums declared once, read and written by the strict reader and compact writer.
//
// A type takes part by declaring, in its own namespace, a `json_desc` function that returns its
// descriptor (found by argument-dependent lookup):
//
//   // header
//   struct DisplayPrefs {
//     bool auto_brightness = false;
//     std::uint32_t night_light_temperature = 3700;  // member initialisers are the defaults
//     std::optional<std::string> profile;
//   };
//   const base::json::RecordDesc& json_desc(base::json::Tag<DisplayPrefs>);
//
//   enum class PowerAction : std::uint8_t { suspend, lock, ignore };
//   const base::json::EnumDesc& json_desc(base::json::Tag<PowerAction>);
//
//   struct Op {                                  // an externally tagged enum
//     struct Check {};                            // unit variant
//     struct SetAutomatic { bool enabled = false; };  // struct variant
//     std::variant<Check, SetAutomatic> value;    // alternatives in declaration order
//   };
//   const base::json::EnumDesc& json_desc(base::json::Tag<Op>);
//
//   // source file
//   namespace json = base::json;
//   constexpr json::Field kDisplayFields[] = {
//       json::field<&DisplayPrefs::auto_brightness>("auto_brightness"),  // required
//       json::field<&DisplayPrefs::night_light_temperature>("night_light_temperature",
//                                                            json::Presence::defaulted),
//       json::field<&DisplayPrefs::profile>("profile"),  // std::optional: absent or null is none
//   };
//   const json::RecordDesc& json_desc(json::Tag<DisplayPrefs>) {
//     static constexpr json::RecordDesc desc{"DisplayPrefs", kDisplayFields};
//     return desc;
//   }
//   constexpr json::Variant kPowerActions[] = {json::unit("suspend"), json::unit("lock"),
//                                              json::unit("ignore")};
//   const json::EnumDesc& json_desc(json::Tag<PowerAction>) {
//     static constexpr auto desc = json::enum_desc<PowerAction>("PowerAction", kPowerActions);
//     return desc;
//   }
//   constexpr json::Field kSetAutomatic[] = {json::field<&Op::SetAutomatic::enabled>("enabled")};
//   constexpr json::Variant kOpVariants[] = {json::unit("Check"),
//                                            json::structure("SetAutomatic", kSetAutomatic)};
//   const json::EnumDesc& json_desc(json::Tag<Op>) {
//     static constexpr auto desc = json::enum_desc<Op>("Op", kOpVariants);
//     return desc;
//   }
//
// Then `json::from_text<DisplayPrefs>(text)` reads (strict, with line and column in errors),
// `json::to_text(value)` writes compact text, and base/json/value.hpp adds the same for an
// already parsed `nlohmann::ordered_json`. Field types: bool, std::string, 8 to 64-bit integers,
// float, double, std::optional, std::vector, std::map<std::string, T>, std::array, RawValue and
// every described record and enum.
#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace base::json {

// Payloads and similar outside input above this size are refused before reading.
inline constexpr std::size_t kMaxPayloadBytes = 1024 * 1024;

template <class T>
struct Tag {};

// How a field behaves when its member is absent from the object form (or its element from the
// end of the array form).
enum class Presence : std::uint8_t {
  required,   // absent: "missing field `name`" / short array: invalid length
  optional,   // absent or null: none; the array form must still hold the element (null for none)
  defaulted,  // absent, or missing from the end of the array: keeps the member's initial value
};

enum class Unknown : std::uint8_t { skip, deny };

using ReadFn = bool (*)(Reader&, void*);
using WriteFn = void (*)(Writer&, const void*);

struct Field {
  std::string_view name;
  Presence presence = Presence::required;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  void (*clear)(void*) = nullptr;  // resets the member to its empty value (optional fields)
  // When set and true for the object, the writer leaves the member out instead of writing null
  // (a field whose absence, not null, is the stored form of "none").
  bool (*omit)(const void*) = nullptr;
};

struct RecordDesc {
  std::string_view name;  // the record's expectation text is "struct " + name
  std::span<const Field> fields;
  Unknown unknown = Unknown::skip;
};

enum class Form : std::uint8_t { unit, newtype, structure };

struct Variant {
  std::string_view name;  // the JSON name
  Form form = Form::unit;
  std::span<const Field> fields;  // structure: its fields; newtype: the one value
  Unknown unknown = Unknown::skip;
  std::string_view label;  // the variant's name in error texts, when it differs from `name`
};

struct EnumDesc {
  std::string_view name;
  std::span<const Variant> variants;
  std::size_t (*index)(const void*) = nullptr;
  void* (*emplace)(void*, std::size_t) = nullptr;  // selects a variant, returns its storage
  const void* (*get)(const void*, std::size_t) = nullptr;
  std::string_view tag;  // non-empty: internally tagged by this member ("state")
};

// A JSON value kept as the compact text it was read as (data whose shape is not ours).
struct RawValue {
  std::string text = "null";
  bool operator==(const RawValue&) const = default;
};

// ---- type detection ---------------------------------------------------------------------------

template <class T>
concept DescribedRecord = requires { { json_desc(Tag<T>{}) } -> std::same_as<const RecordDesc&>; };
template <class T>
concept DescribedEnum = requires { { json_desc(Tag<T>{}) } -> std::same_as<const EnumDesc&>; };

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class T, class C, class A> struct is_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T> struct is_array : std::false_type {};
template <class T, std::size_t N> struct is_array<std::array<T, N>> : std::true_type {};
template <class T> struct is_variant : std::false_type {};
template <class... T> struct is_variant<std::variant<T...>> : std::true_type {};
template <class> struct member;
template <class C, class M> struct member<M C::*> {
  using owner = C;
  using type = M;
};
template <class> inline constexpr bool always_false = false;

// Scalar readers; `expected` names the kind in error texts ("u32", "a boolean").
bool read_bool(Reader& r, bool& out);
bool read_string(Reader& r, std::string& out);
bool read_unsigned(Reader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out);
bool read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view expected,
                 std::int64_t& out);
bool read_float(Reader& r, double& out);
bool read_raw(Reader& r, RawValue& out);
bool read_null_or(Reader& r, bool& is_null);
// Container framing: opens the container (or fails naming `expected`).
bool open(Reader& r, char bracket, std::string_view expected);
bool array_length_error(Reader& r, std::size_t read, std::size_t length);

bool read_record(Reader& r, const RecordDesc& desc, void* object);
bool read_enum(Reader& r, const EnumDesc& desc, void* object);
void write_record(Writer& w, const RecordDesc& desc, const void* object);
void write_enum(Writer& w, const EnumDesc& desc, const void* object);

template <class T> constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

// ---- reading and writing one value ------------------------------------------------------------

template <class T>
bool read(Reader& r, T& out);
template <class T>
void write(Writer& w, const T& value);

template <class T>
bool read(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    return detail::read_bool(r, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::read_string(r, out);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    std::uint64_t v = 0;
    if (!detail::read_unsigned(r, std::numeric_limits<T>::max(), detail::int_name<T>(), v)) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t v = 0;
    if (!detail::read_signed(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             detail::int_name<T>(), v)) {
      return false;
    }
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    double v = 0.0;
    if (!detail::read_float(r, v)) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_same_v<T, RawValue>) {
    return detail::read_raw(r, out);
  } else if constexpr (detail::is_optional<T>::value) {
    bool is_null = false;
    if (!detail::read_null_or(r, is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    return read(r, out.emplace());
  } else if constexpr (detail::is_vector<T>::value) {
    if (!detail::open(r, '[', "a sequence")) return false;
    out.clear();
    bool first = true;
    bool has = false;
    while (r.next_element(first, has) && has) {
      typename T::value_type item{};  // not emplace_back: std::vector<bool> has no element lvalues
      if (!read(r, item)) return false;
      out.push_back(std::move(item));
    }
    return !r.failed() && r.end_array();
  } else if constexpr (detail::is_map<T>::value) {
    if (!detail::open(r, '{', "a map")) return false;
    out.clear();
    bool first = true;
    bool has = false;
    std::string key;
    while (r.next_key(first, has, key) && has) {
      if (!r.expect_colon()) return false;
      typename T::mapped_type item{};
      if (!read(r, item)) return false;
      out.insert_or_assign(key, std::move(item));  // a later entry replaces an earlier one
    }
    return !r.failed() && r.end_object();
  } else if constexpr (detail::is_array<T>::value) {
    if (!detail::open(r, '[', "an array")) return false;
    bool first = true;
    bool has = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (!r.next_element(first, has)) return false;
      if (!has) return detail::array_length_error(r, i, out.size());
      if (!read(r, out[i])) return false;
    }
    return r.end_array();
  } else if constexpr (DescribedRecord<T>) {
    out = T{};
    return detail::read_record(r, json_desc(Tag<T>{}), &out);
  } else if constexpr (DescribedEnum<T>) {
    return detail::read_enum(r, json_desc(Tag<T>{}), &out);
  } else {
    static_assert(detail::always_false<T>, "type has no JSON form");
  }
}

template <class T>
void write(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.u64(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.i64(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.f64(static_cast<double>(value));  // a float is written with the digits of its double
  } else if constexpr (std::is_same_v<T, RawValue>) {
    w.raw(value.text);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) write(w, *value);
    else w.null();
  } else if constexpr (detail::is_vector<T>::value || detail::is_array<T>::value) {
    w.punct('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) w.punct(',');
      first = false;
      write(w, item);
    }
    w.punct(']');
  } else if constexpr (detail::is_map<T>::value) {
    w.punct('{');
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) w.punct(',');
      first = false;
      w.key(key);
      write(w, item);
    }
    w.punct('}');
  } else if constexpr (DescribedRecord<T>) {
    detail::write_record(w, json_desc(Tag<T>{}), &value);
  } else if constexpr (DescribedEnum<T>) {
    detail::write_enum(w, json_desc(Tag<T>{}), &value);
  } else {
    static_assert(detail::always_false<T>, "type has no JSON form");
  }
}

// ---- descriptor builders ----------------------------------------------------------------------

namespace detail {
template <auto Member>
bool read_member(Reader& r, void* object) {
  using M = member<decltype(Member)>;
  return read(r, static_cast<typename M::owner*>(object)->*Member);
}
template <auto Member>
void write_member(Writer& w, const void* object) {
  using M = member<decltype(Member)>;
  write(w, static_cast<const typename M::owner*>(object)->*Member);
}
template <auto Member>
bool member_is_none(const void* object) {
  using M = member<decltype(Member)>;
  return !(static_cast<const typename M::owner*>(object)->*Member).has_value();
}
template <auto Member>
void clear_member(void* object) {
  using M = member<decltype(Member)>;
  static_cast<typename M::owner*>(object)->*Member = typename M::type{};
}
template <class V>
bool read_whole(Reader& r, void* object) {
  return read(r, *static_cast<V*>(object));
}
template <class V>
void write_whole(Writer& w, const void* object) {
  write(w, *static_cast<const V*>(object));
}
template <class V>
inline constexpr Field kWholeValue[1] = {{"", Presence::required, &read_whole<V>, &write_whole<V>, nullptr}};

template <class T>
auto& variant_of(T& object) {
  if constexpr (is_variant<std::remove_const_t<T>>::value) return object;
  else return object.value;
}
template <class T, std::size_t... I>
void* emplace_variant(void* object, std::size_t index, std::index_sequence<I...>) {
  auto& v = variant_of(*static_cast<T*>(object));
  void* storage = nullptr;
  const auto at = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (index == J) storage = &v.template emplace<J>();
  };
  (at(std::integral_constant<std::size_t, I>{}), ...);
  return storage;
}
template <class T, std::size_t... I>
const void* get_variant(const void* object, std::size_t index, std::index_sequence<I...>) {
  const auto& v = variant_of(*static_cast<const T*>(object));
  const void* storage = nullptr;
  const auto at = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (index == J) storage = std::get_if<J>(&v);
  };
  (at(std::integral_constant<std::size_t, I>{}), ...);
  return storage;
}
template <class T>
using variant_type = std::remove_cvref_t<decltype(variant_of(std::declval<T&>()))>;
}  // namespace detail

// A field of a record or struct variant, named by its member pointer. Without a presence a
// std::optional member is optional and any other member required.
template <auto Member>
constexpr Field field(std::string_view name) {
  using M = detail::member<decltype(Member)>;
  const Presence presence = detail::is_optional<typename M::type>::value ? Presence::optional : Presence::required;
  return {name, presence, &detail::read_member<Member>, &detail::write_member<Member>, &detail::clear_member<Member>};
}
template <auto Member>
constexpr Field field(std::string_view name, Presence presence) {
  return {name, presence, &detail::read_member<Member>, &detail::write_member<Member>, &detail::clear_member<Member>};
}

// An optional field that is left out of the written object when it holds none; reading takes
// absent or null as none, and an array form may end before it.
template <auto Member>
constexpr Field field_omitted_when_none(std::string_view name) {
  static_assert(detail::is_optional<typename detail::member<decltype(Member)>::type>::value,
                "only a std::optional member can be left out");
  return {name, Presence::defaulted, &detail::read_member<Member>, &detail::write_member<Member>,
          &detail::clear_member<Member>, &detail::member_is_none<Member>};
}

constexpr Variant unit(std::string_view name) { return {name, Form::unit, {}, Unknown::skip, {}}; }
// A newtype variant whose alternative type V is itself the value (bool, std::string, a record...).
template <class V>
constexpr Variant newtype(std::string_view name) {
  return {name, Form::newtype, detail::kWholeValue<V>, Unknown::skip, {}};
}
// A newtype variant whose alternative is a struct with one member holding the value.
template <auto Member>
  requires std::is_member_object_pointer_v<decltype(Member)>
constexpr Variant newtype(std::string_view name);

constexpr Variant structure(std::string_view name, std::span<const Field> fields, Unknown unknown = Unknown::skip,
                            std::string_view label = {}) {
  return {name, Form::structure, fields, unknown, label};
}

namespace detail {
template <auto Member>
inline constexpr Field kMemberValue[1] = {field<Member>("", Presence::required)};
}  // namespace detail

template <auto Member>
  requires std::is_member_object_pointer_v<decltype(Member)>
constexpr Variant newtype(std::string_view name) {
  return {name, Form::newtype, detail::kMemberValue<Member>, Unknown::skip, {}};
}

// The descriptor of an enum: a C++ enumeration (unit variants only, values 0..N-1 in order), a
// std::variant, or a struct whose member `value` is a std::variant. `tag` makes it internally
// tagged.
template <class T, std::size_t N>
constexpr EnumDesc enum_desc(std::string_view name, const Variant (&variants)[N], std::string_view tag = {}) {
  if constexpr (std::is_enum_v<T>) {
    return {name, variants,
            [](const void* o) { return static_cast<std::size_t>(*static_cast<const T*>(o)); },
            [](void* o, std::size_t i) -> void* {
              *static_cast<T*>(o) = static_cast<T>(i);
              return o;
            },
            [](const void* o, std::size_t) { return o; }, tag};
  } else {
    using V = detail::variant_type<T>;
    static_assert(std::variant_size_v<V> == N, "one variant descriptor per alternative");
    return {name, variants,
            [](const void* o) { return detail::variant_of(*static_cast<const T*>(o)).index(); },
            [](void* o, std::size_t i) { return detail::emplace_variant<T>(o, i, std::make_index_sequence<N>{}); },
            [](const void* o, std::size_t i) { return detail::get_variant<T>(o, i, std::make_index_sequence<N>{}); },
            tag};
  }
}

// ---- whole documents --------------------------------------------------------------------------

Error too_large(std::size_t size, std::size_t limit);

// Reads one whole text as a T: strict JSON, nothing but white space after the value.
template <class T>
std::expected<T, Error> from_text(std::string_view text, std::size_t max_bytes = kMaxPayloadBytes) {
  if (text.size() > max_bytes) return std::unexpected(too_large(text.size(), max_bytes));
  Reader r(text);
  T value{};
  if (!read(r, value) || !r.finish()) return std::unexpected(r.error());
  return value;
}

template <class T>
std::string to_text(const T& value) {
  Writer w;
  write(w, value);
  return w.take();
}

}  // namespace base::json
