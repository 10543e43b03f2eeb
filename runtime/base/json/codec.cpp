/*
 * Moves records and enums between JSON and C++ objects by walking descriptor tables. The header's
 * templates pass an untyped object pointer to `read_record`, `read_enum` and their writing twins;
 * the table's function pointers turn it back into the member's type and call the same templates
 * again, which is how nested types recurse. The readers share one Reader, record trouble in it and
 * return false, which each caller passes straight up. The target may then be half filled, so its
 * contents count only after true.
 */
#include "base/json/codec.hpp"

#include <fmt/format.h>

#include <cassert>

namespace base::json {

Error too_large(std::size_t size, std::size_t limit) {
  return {.kind = ErrorKind::too_large,
          .message = fmt::format("input of {} bytes is over the limit of {} bytes", size, limit)};
}

namespace detail {
namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
template <class Names>
std::string expected_names(const Names& names, std::string_view none) {
  if (names.empty()) return std::string(none);
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

bool unknown_variant(Reader& r, std::string_view name, const EnumDesc& desc) {
  std::vector<std::string_view> names;
  names.reserve(desc.variants.size());
  for (const auto& v : desc.variants) names.push_back(v.name);
  if (names.empty()) return r.fail(ErrorKind::unknown_variant, fmt::format("unknown variant `{}`, there are no variants", name));
  return r.fail(ErrorKind::unknown_variant,
                fmt::format("unknown variant `{}`, expected {}", name, expected_names(names, "")));
}

bool unknown_field(Reader& r, std::string_view name, std::span<const Field> fields) {
  std::vector<std::string_view> names;
  for (const auto& f : fields) names.push_back(f.name);
  if (names.empty()) return r.fail(ErrorKind::unknown_field, fmt::format("unknown field `{}`, there are no fields", name));
  return r.fail(ErrorKind::unknown_field, fmt::format("unknown field `{}`, expected {}", name, expected_names(names, "")));
}

// Who owns a set of fields, for the expecting and element texts.
struct Owner {
  std::string_view type;
  std::string_view variant;  // empty for a record

  [[nodiscard]] std::string expecting() const {
    if (variant.empty()) return fmt::format("struct {}", type);
    return fmt::format("struct variant {}::{}", type, variant);
  }
  [[nodiscard]] std::string elements(std::size_t n) const {
    return fmt::format("{} with {} element{}", expecting(), n, n == 1 ? "" : "s");
  }
};

// The result is also the index handed to `emplace`, so descriptors must stand in the order of the
// enum's values or alternatives. An unknown name gives `variants.size()`, which callers test
// before indexing.
std::size_t find_variant(const EnumDesc& desc, std::string_view name) {
  for (std::size_t i = 0; i < desc.variants.size(); ++i) {
    if (desc.variants[i].name == name) return i;
  }
  return desc.variants.size();
}

// The members of an object whose opening brace has been read. `skip_key` is a member that is
// not a field but must not be refused either (the tag of an internally tagged enum).
bool read_object_fields(Reader& r, std::span<const Field> fields, Unknown unknown, void* object,
                        std::string_view skip_key = {}) {
  // Each field owns one bit of `seen`, and shifting a 64-bit value by 64 or more is undefined.
  assert(fields.size() <= 64);
  std::uint64_t seen = 0;
  bool first = true;
  bool has = false;
  std::string key;
  while (r.next_key(first, has, key) && has) {
    if (!r.expect_colon()) return false;
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != key) ++i;
    if (i == fields.size()) {
      // The tag is let through even under `deny`: it belongs to the enum and not to the variant's
      // fields, and the first pass has already used it.
      if (unknown == Unknown::deny && (skip_key.empty() || key != skip_key)) return unknown_field(r, key, fields);
      if (!r.skip_value()) return false;
      continue;
    }
    // After fields 0 and 2, `seen` is binary 101, so a second member for field 2 meets its own bit
    // and is refused.
    if (seen & (std::uint64_t{1} << i)) {
      return r.fail(ErrorKind::duplicate_field, fmt::format("duplicate field `{}`", fields[i].name));
    }
    seen |= std::uint64_t{1} << i;
    if (!fields[i].read(r, object)) return false;
  }
  // The loop ends both at the closing brace and on an error. Without this test, an error would go
  // on to be treated as a missing field.
  if (r.failed()) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen & (std::uint64_t{1} << i)) continue;
    switch (fields[i].presence) {
      case Presence::required:
        return r.fail(ErrorKind::missing_field, fmt::format("missing field `{}`", fields[i].name));
      // A std::optional member may have an initialiser that is not empty; clearing it makes
      // absence mean none. A defaulted field keeps its initialiser instead.
      case Presence::optional: fields[i].clear(object); break;
      case Presence::defaulted: break;
    }
  }
  return r.end_object();
}

// The elements of an array whose opening bracket has been read: the fields in order.
bool read_array_fields(Reader& r, std::span<const Field> fields, void* object, const Owner& owner) {
  bool first = true;
  bool has = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!r.next_element(first, has)) return false;
    if (!has) {
      // The array ended before field i, which is accepted only if every field from i on is
      // defaulted. With three required fields and the input `[1]`, i is 1 and the error reads
      // "invalid length 1", expecting 3 elements.
      for (std::size_t j = i; j < fields.size(); ++j) {
        if (fields[j].presence != Presence::defaulted) {
          return r.fail(ErrorKind::invalid_length,
                        fmt::format("invalid length {}, expected {}", i, owner.elements(fields.size())));
        }
      }
      return r.end_array();
    }
    if (!fields[i].read(r, object)) return false;
  }
  if (r.from_value()) {
    // A parsed value reports surplus elements by the array's length.
    std::size_t count = fields.size();
    // Counting starts from the fields already read, so two fields and an array of four report
    // length 4. Text input goes straight to `end_array`.
    while (r.next_element(first, has) && has) {
      if (!r.skip_value()) return false;
      ++count;
    }
    if (r.failed()) return false;
    if (count > fields.size()) {
      return r.fail(ErrorKind::invalid_length,
                    fmt::format("invalid length {}, expected fewer elements in array", count));
    }
  }
  return r.end_array();
}

// A record or struct variant: an object of its fields or an array of them in order.
bool read_fields(Reader& r, std::span<const Field> fields, Unknown unknown, void* object, const Owner& owner) {
  const int c = r.peek();
  if (c == '{' || c == '[') {
    r.bump();
    if (!r.enter()) return false;
    if (c == '{') return read_object_fields(r, fields, unknown, object);
    return read_array_fields(r, fields, object, owner);
  }
  if (c == -1) return r.fail(ErrorKind::eof, "EOF while parsing a value");
  return r.invalid_type(owner.expecting());
}

// Goes over the same members twice: the first pass finds the tag and skips the rest, the second
// starts again inside the brace and fills the chosen variant. The tag must come first because it
// decides both the storage and the list of fields.
bool read_internally_tagged(Reader& r, const EnumDesc& desc, void* object) {
  if (!open(r, '{', fmt::format("internally tagged enum {}", desc.name))) return false;
  // Find the tag first: it may stand anywhere among the variant's own members.
  const std::size_t start = r.offset();
  bool first = true;
  bool has = false;
  bool found = false;
  std::string key;
  std::string tag;
  while (r.next_key(first, has, key) && has) {
    if (!r.expect_colon()) return false;
    if (key != desc.tag) {
      if (!r.skip_value()) return false;
      continue;
    }
    // The scan goes on after the tag is found, so a second tag is refused even when it stands
    // last.
    if (found) return r.fail(ErrorKind::duplicate_field, fmt::format("duplicate field `{}`", desc.tag));
    found = true;
    if (r.peek() != '"') return r.invalid_type("variant identifier");
    if (!r.parse_string(tag)) return false;
  }
  if (r.failed()) return false;
  if (!found) return r.fail(ErrorKind::missing_field, fmt::format("missing field `{}`", desc.tag));
  const std::size_t index = find_variant(desc, tag);
  if (index == desc.variants.size()) return unknown_variant(r, tag, desc);
  // Back to just after the opening brace, where `read_object_fields` expects to start; the object
  // is not entered a second time.
  r.rewind(start);
  const Variant& variant = desc.variants[index];
  void* storage = desc.emplace(object, index);
  // Other forms get an empty field list, so each member besides the tag counts as unknown and
  // follows the variant's `unknown` rule.
  const std::span<const Field> fields = variant.form == Form::structure ? variant.fields : std::span<const Field>{};
  return read_object_fields(r, fields, variant.unknown, storage, desc.tag);
}

}  // namespace

bool open(Reader& r, char bracket, std::string_view expected) {
  const int c = r.peek();
  if (c == bracket) {
    r.bump();
    return r.enter();
  }
  if (c == -1) return r.fail(ErrorKind::eof, "EOF while parsing a value");
  return r.invalid_type(expected);
}

bool array_length_error(Reader& r, std::size_t read, std::size_t length) {
  return r.fail(ErrorKind::invalid_length, fmt::format("invalid length {}, expected an array of length {}", read, length));
}

bool read_bool(Reader& r, bool& out) {
  const int c = r.peek();
  if (c == 't') {
    out = true;
    return r.parse_literal("true");
  }
  if (c == 'f') {
    out = false;
    return r.parse_literal("false");
  }
  return r.invalid_type("a boolean");
}

bool read_string(Reader& r, std::string& out) {
  if (r.peek() == '"') return r.parse_string(out);
  return r.invalid_type("a string");
}

// Reads at 64 bits and checks against the narrower type's `max`, so the caller's cast cannot lose
// anything. For `u8` the limit is 255, and 300 fails with "integer `300`, expected u8".
bool read_unsigned(Reader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  const int c = r.peek();
  // A minus sign is let in so that a negative integer is refused with its value in the message,
  // not as a wrong type.
  if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expected);
  Number n;
  if (!r.parse_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      if (n.u > max) {
        return r.fail(ErrorKind::invalid_value, fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
      }
      out = n.u;
      return true;
    case Number::Kind::negative_int:
      return r.fail(ErrorKind::invalid_value, fmt::format("invalid value: integer `{}`, expected {}", n.i, expected));
    case Number::Kind::floating: break;
  }
  return r.fail(ErrorKind::invalid_type,
                fmt::format("invalid type: floating point `{}`, expected {}", format_double(n.f), expected));
}

bool read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out) {
  const int c = r.peek();
  if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expected);
  Number n;
  if (!r.parse_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      // The `max` that `read` passes is never negative, so this cast keeps its value, and an
      // accepted `n.u` fits the signed result. For `i8`, 127 passes and 128 is refused.
      if (n.u > static_cast<std::uint64_t>(max)) {
        return r.fail(ErrorKind::invalid_value, fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
      }
      out = static_cast<std::int64_t>(n.u);
      return true;
    case Number::Kind::negative_int:
      if (n.i < min) {
        return r.fail(ErrorKind::invalid_value, fmt::format("invalid value: integer `{}`, expected {}", n.i, expected));
      }
      out = n.i;
      return true;
    case Number::Kind::floating: break;
  }
  return r.fail(ErrorKind::invalid_type,
                fmt::format("invalid type: floating point `{}`, expected {}", format_double(n.f), expected));
}

bool read_float(Reader& r, double& out) {
  const int c = r.peek();
  if (c != '-' && (c < '0' || c > '9')) return r.invalid_type("f64");
  Number n;
  if (!r.parse_number(n)) return false;
  // The number's kind is not tested, so integers are taken too; this relies on `parse_number`
  // filling `f` for them.
  out = n.f;
  return true;
}

bool read_raw(Reader& r, RawValue& out) {
  if (r.peek() == -1) return r.fail(ErrorKind::eof, "EOF while parsing a value");
  const std::size_t start = r.offset();
  if (!r.skip_value()) return false;
  out.text.assign(r.slice(start, r.offset()));
  return true;
}

// Consumes input only for null; any other value is left unread for the caller to read as the inner
// type. An `n` that does not go on to spell `null` returns false.
bool read_null_or(Reader& r, bool& is_null) {
  is_null = r.peek() == 'n';
  return !is_null || r.parse_literal("null");
}

bool read_record(Reader& r, const RecordDesc& desc, void* object) {
  return read_fields(r, desc.fields, desc.unknown, object, Owner{desc.name, {}});
}

bool read_enum(Reader& r, const EnumDesc& desc, void* object) {
  if (!desc.tag.empty()) return read_internally_tagged(r, desc, object);
  std::string name;
  int c = r.peek();
  if (c == '"') {
    // The string form: a unit variant's name.
    if (!r.parse_string(name)) return false;
    const std::size_t index = find_variant(desc, name);
    if (index == desc.variants.size()) return unknown_variant(r, name, desc);
    const Variant& variant = desc.variants[index];
    if (variant.form == Form::unit) {
      desc.emplace(object, index);
      return true;
    }
    return r.fail(ErrorKind::invalid_type,
                  fmt::format("invalid type: unit variant, expected {}",
                              variant.form == Form::newtype ? "newtype variant" : "struct variant"));
  }
  if (c == -1) return r.fail(ErrorKind::eof, "EOF while parsing a value");
  if (c != '{') return r.fail(ErrorKind::syntax, "expected value");
  // The object form: exactly one member, the variant's name holding its data.
  r.bump();
  if (!r.enter()) return false;
  // An empty object is refused here as well, since the next character is then a closing brace and
  // not a quote.
  c = r.peek();
  if (c != '"') return r.invalid_type("variant identifier");
  if (!r.parse_string(name)) return false;
  const std::size_t index = find_variant(desc, name);
  if (index == desc.variants.size()) return unknown_variant(r, name, desc);
  if (!r.expect_colon()) return false;
  const Variant& variant = desc.variants[index];
  void* storage = desc.emplace(object, index);
  switch (variant.form) {
    case Form::unit:
      if (r.peek() != 'n') return r.invalid_type("unit");
      if (!r.parse_literal("null")) return false;
      break;
    case Form::newtype:
      if (!variant.fields[0].read(r, storage)) return false;
      break;
    case Form::structure: {
      const Owner owner{desc.name, variant.label.empty() ? variant.name : variant.label};
      if (!read_fields(r, variant.fields, variant.unknown, storage, owner)) return false;
      break;
    }
  }
  // Only the closing brace may follow the one member; a comma, and so a second member, ends in
  // "expected value".
  c = r.peek();
  if (c == '}') {
    r.bump();
    // Pairs with the `enter` above. The object is closed by hand because its single member was not
    // read through `next_key`.
    r.leave();
    return true;
  }
  if (c == -1) return r.fail(ErrorKind::eof, "EOF while parsing an object");
  return r.fail(ErrorKind::syntax, "expected value");
}

namespace {
// `first` is true just after an opening brace and false when something, such as the tag, already
// stands before these members.
void write_members(Writer& w, std::span<const Field> fields, const void* object, bool first) {
  for (const Field& f : fields) {
    // Tested before the comma is written, so an omitted field leaves no stray separator, even at
    // the start.
    if (f.omit && f.omit(object)) continue;
    if (!first) w.punct(',');
    first = false;
    w.key(f.name);
    f.write(w, object);
  }
}
}  // namespace

void write_record(Writer& w, const RecordDesc& desc, const void* object) {
  w.punct('{');
  write_members(w, desc.fields, object, true);
  w.punct('}');
}

void write_enum(Writer& w, const EnumDesc& desc, const void* object) {
  const std::size_t index = desc.index(object);
  const Variant& variant = desc.variants[index];
  // For an enumeration this is the object itself; for a std::variant it is the active alternative.
  const void* storage = desc.get(object, index);
  // The fields stand beside the tag in one object: with tag `state`, a unit variant `idle` gives
  // `{"state":"idle"}`.
  if (!desc.tag.empty()) {
    w.punct('{');
    w.key(desc.tag);
    w.string(variant.name);
    if (variant.form == Form::structure) write_members(w, variant.fields, storage, false);
    w.punct('}');
    return;
  }
  switch (variant.form) {
    case Form::unit: w.string(variant.name); return;
    case Form::newtype:
      w.punct('{');
      w.key(variant.name);
      variant.fields[0].write(w, storage);
      w.punct('}');
      return;
    case Form::structure:
      w.punct('{');
      w.key(variant.name);
      w.punct('{');
      write_members(w, variant.fields, storage, true);
      w.punct('}');
      w.punct('}');
      return;
  }
}

}  // namespace detail
}  // namespace base::json
