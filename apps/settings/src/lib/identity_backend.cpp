/*
 * Forwards each identity operation to the runtime together with the directory given at
 * construction. The id is passed on as it came, and the runtime's I/O error is turned into text so
 * that callers of the interface need not know its type.
 */
#include "lib/identity_backend.hpp"

#include "runtime_identity/unix.hpp"

namespace panes::users {
namespace {

// Success carries no value; a failure keeps only its message, so callers can show it but cannot
// tell kinds of error apart.
std::expected<void, std::string> text_of(std::expected<void, runtime_identity::unix::IoError> r) {
  if (!r) return std::unexpected(r.error().to_string());
  return {};
}

}  // namespace

std::expected<void, std::string> SystemIdentities::activate(std::string_view id) {
  return text_of(runtime_identity::unix::set_active_identity(m_dir, id));
}

std::expected<void, std::string> SystemIdentities::remove(std::string_view id) {
  return text_of(runtime_identity::unix::remove_identity(m_dir, id));
}

std::expected<void, std::string> SystemIdentities::protect(std::string_view id) {
  return text_of(runtime_identity::unix::secure_identity(m_dir, id));
}

}  // namespace panes::users
