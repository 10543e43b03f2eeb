#pragma once
// The JSON forms of keys and signatures in the identity records.
//
// A 32-byte key is an array of exactly 32 integers 0 to 255 and nothing else. A signature is
// written as an array of 64 such integers; it is read from an array of integers or from a string
// whose bytes are taken as they stand, and must come to exactly 64 bytes.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/json/codec.hpp"

namespace zorv_user_identity::json_forms {

bool read_key(base::json::Reader& r, std::array<std::uint8_t, 32>& out);
bool read_signature(base::json::Reader& r, std::array<std::uint8_t, 64>& out);

namespace detail {
template <auto Member>
bool read_key_member(base::json::Reader& r, void* object) {
  using M = base::json::detail::member<decltype(Member)>;
  return read_key(r, static_cast<typename M::owner*>(object)->*Member);
}
template <auto Member>
bool read_signature_member(base::json::Reader& r, void* object) {
  using M = base::json::detail::member<decltype(Member)>;
  return read_signature(r, static_cast<typename M::owner*>(object)->*Member);
}
}  // namespace detail

// A required 32-byte key field.
template <auto Member>
constexpr base::json::Field key_field(std::string_view name) {
  return {name, base::json::Presence::required, &detail::read_key_member<Member>,
          &base::json::detail::write_member<Member>, &base::json::detail::clear_member<Member>};
}
// A required 64-byte signature field.
template <auto Member>
constexpr base::json::Field signature_field(std::string_view name) {
  return {name, base::json::Presence::required, &detail::read_signature_member<Member>,
          &base::json::detail::write_member<Member>, &base::json::detail::clear_member<Member>};
}

}  // namespace zorv_user_identity::json_forms
