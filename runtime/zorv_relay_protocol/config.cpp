#include "zorv_relay_protocol/config.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/small_file.hpp"

namespace zorv_relay_protocol::config {
namespace {

constexpr std::array<std::string_view, 3> kRoles = {"interactive", "always-on", "hybrid"};
constexpr std::array<std::string_view, 3> kPolicies = {"workspace-only", "on-demand", "full"};
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

struct Refusal {
  std::string message;
};

template <class T>
void take(const toml::table& table, std::string_view key, T& out, std::string_view where) {
  const toml::node* node = table.get(key);
  if (!node) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (!node->is_boolean()) throw Refusal{fmt::format("{}{} must be a boolean", where, key)};
    out = node->as_boolean()->get();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!node->is_string()) throw Refusal{fmt::format("{}{} must be a string", where, key)};
    out = node->as_string()->get();
  }
}

template <std::size_t N>
std::uint8_t choice(const toml::table& table, std::string_view key, const std::array<std::string_view, N>& names,
                    std::uint8_t fallback, std::string_view where) {
  std::string text;
  take(table, key, text, where);
  if (!table.get(key)) return fallback;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<std::uint8_t>(i);
  }
  throw Refusal{fmt::format("{}{} has the unknown value \"{}\"", where, key, text)};
}

WorkspaceBinding binding_from(const toml::table& table, std::size_t index) {
  const std::string where = fmt::format("workspaces[{}].", index);
  WorkspaceBinding b;
  const toml::node* id = table.get("id");
  if (!id) throw Refusal{where + "id is missing"};
  if (!id->is_integer() || id->as_integer()->get() < 0) throw Refusal{where + "id must be a non-negative integer"};
  b.workspace_id = static_cast<std::uint64_t>(id->as_integer()->get());
  b.replication = static_cast<ReplicationPolicy>(choice(table, "replication", kPolicies, 1, where));
  take(table, "serving", b.serving, where);
  if (const toml::node* peers = table.get("peers")) {
    const toml::array* list = peers->as_array();
    if (!list) throw Refusal{where + "peers must be an array"};
    for (const auto& peer : *list) {
      if (!peer.is_string()) throw Refusal{where + "peers must hold strings"};
      b.peers.push_back(peer.as_string()->get());
    }
  }
  return b;
}

}  // namespace

std::string ConfigError::to_string() const { return message; }

std::string_view role_text(DeviceRole role) { return kRoles[static_cast<std::size_t>(role) % kRoles.size()]; }
std::string_view replication_text(ReplicationPolicy policy) {
  return kPolicies[static_cast<std::size_t>(policy) % kPolicies.size()];
}

std::expected<RelayConfig, ConfigError> RelayConfig::load(const std::filesystem::path& path) {
  const auto text = base::read_small_file(path, kMaxConfigBytes);
  if (!text) {
    const int err = text.error().code;
    if (text.error().kind == base::FileReadError::Kind::too_large) {
      return std::unexpected(ConfigError{ConfigError::Kind::Parse, fmt::format("{} is larger than 1 MiB", path.string())});
    }
    const auto kind = err == ENOENT ? ConfigError::Kind::NotFound : ConfigError::Kind::Io;
    return std::unexpected(ConfigError{kind, fmt::format("could not read {}: {}", path.string(), std::strerror(err))});
  }
  return parse(*text, path.string());
}

std::expected<RelayConfig, ConfigError> RelayConfig::parse(std::string_view text, std::string_view source) {
  try {
    const toml::table root = toml::parse(text, source);
    RelayConfig c;
    c.role = static_cast<DeviceRole>(choice(root, "role", kRoles, 0, ""));
    take(root, "serving", c.serving, "");
    take(root, "full_content", c.full_content, "");
    std::string state_dir;
    take(root, "state_dir", state_dir, "");
    if (root.get("state_dir")) {
      if (state_dir.empty() || state_dir.find('\0') != std::string::npos) throw Refusal{"state_dir must be a path"};
      c.state_dir = state_dir;
    }
    if (const toml::node* services = root.get("services")) {
      const toml::table* t = services->as_table();
      if (!t) throw Refusal{"services must be a table"};
      take(*t, "inbound_relay", c.services.inbound_relay, "services.");
      take(*t, "remote_control_relay", c.services.remote_control_relay, "services.");
      take(*t, "app_serving", c.services.app_serving, "services.");
      take(*t, "compute", c.services.compute, "services.");
    }
    if (const toml::node* workspaces = root.get("workspaces")) {
      const toml::array* list = workspaces->as_array();
      if (!list) throw Refusal{"workspaces must be an array of tables"};
      for (std::size_t i = 0; i < list->size(); ++i) {
        const toml::table* t = (*list)[i].as_table();
        if (!t) throw Refusal{"workspaces must be an array of tables"};
        c.workspaces.push_back(binding_from(*t, i));
      }
    }
    return c;
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return std::unexpected(ConfigError{ConfigError::Kind::Parse,
                                       fmt::format("{} at line {} column {}", e.description(), at.line, at.column)});
  } catch (const Refusal& r) {
    return std::unexpected(ConfigError{ConfigError::Kind::Parse, r.message});
  }
}

bool RelayConfig::remove_workspace(std::uint64_t workspace_id) {
  const auto removed = std::erase_if(workspaces, [&](const WorkspaceBinding& b) { return b.workspace_id == workspace_id; });
  return removed > 0;
}

}  // namespace zorv_relay_protocol::config
