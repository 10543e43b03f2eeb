#pragma once
// Capability grants of a shared workspace: who (subject) may do what (verb) to which scope, with
// which effect and for how long. Grants come from a file other programs write, so a grant object
// with a member this layer does not know is refused rather than half understood.
#include "base/json/codec.hpp"
#include "collab_types/role.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace collab_types::caps {

namespace principal {
struct Person {
  std::string id;
  bool operator==(const Person&) const = default;
};
struct App {
  std::string id;  // the application's identifier
  bool operator==(const App&) const = default;
};
struct Agent {
  std::string id;
  bool operator==(const Agent&) const = default;
};
struct Token {
  std::string id;
  bool operator==(const Token&) const = default;
};
struct Room {
  std::string id;
  bool operator==(const Room&) const = default;
};
}  // namespace principal

struct Principal {
  using Person = principal::Person;
  using App = principal::App;
  using Agent = principal::Agent;
  using Token = principal::Token;
  using Room = principal::Room;
  std::variant<Person, App, Agent, Token, Room> value;
  bool operator==(const Principal&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<Principal>);

namespace subject {
struct Role {
  role::Role role = role::Role::Viewer;
  bool operator==(const Role&) const = default;
};
struct User {
  std::string id;
  bool operator==(const User&) const = default;
};
struct Principal {
  caps::Principal principal;
  bool operator==(const Principal&) const = default;
};
}  // namespace subject

struct Subject {
  using Role = subject::Role;
  using User = subject::User;
  using Principal = subject::Principal;
  std::variant<Role, User, Principal> value;
  bool operator==(const Subject&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<Subject>);

namespace scope {
struct Workspace {
  bool operator==(const Workspace&) const = default;
};
struct App {
  std::string id;
  bool operator==(const App&) const = default;
};
struct ResourceType {
  std::string kind;
  bool operator==(const ResourceType&) const = default;
};
struct ResourceInstance {
  std::string id;
  bool operator==(const ResourceInstance&) const = default;
};
struct FsPath {
  std::string path;
  bool operator==(const FsPath&) const = default;
};
struct Device {
  std::string name;  // "camera", "microphone", "screencast", "remote-desktop", ...
  bool operator==(const Device&) const = default;
};
struct NetHost {
  std::string host;  // "*" for any host
  bool operator==(const NetHost&) const = default;
};
struct Action {
  std::string app;
  std::string action;
  bool operator==(const Action&) const = default;
};
struct Room {
  std::string id;
  bool operator==(const Room&) const = default;
};
struct FsRecord {
  std::string id;
  bool operator==(const FsRecord&) const = default;
};
}  // namespace scope

struct Scope {
  using Workspace = scope::Workspace;
  using App = scope::App;
  using ResourceType = scope::ResourceType;
  using ResourceInstance = scope::ResourceInstance;
  using FsPath = scope::FsPath;
  using Device = scope::Device;
  using NetHost = scope::NetHost;
  using Action = scope::Action;
  using Room = scope::Room;
  using FsRecord = scope::FsRecord;
  std::variant<Workspace, App, ResourceType, ResourceInstance, FsPath, Device, NetHost, Action, Room, FsRecord> value;
  bool operator==(const Scope&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<Scope>);

namespace expiry {
struct Never {
  bool operator==(const Never&) const = default;
};
struct AtUnix {
  std::int64_t seconds = 0;  // seconds since the Unix epoch
  bool operator==(const AtUnix&) const = default;
};
struct EndOfSession {
  bool operator==(const EndOfSession&) const = default;
};
struct AfterUse {
  bool operator==(const AfterUse&) const = default;
};
}  // namespace expiry

struct Expiry {
  using Never = expiry::Never;
  using AtUnix = expiry::AtUnix;
  using EndOfSession = expiry::EndOfSession;
  using AfterUse = expiry::AfterUse;
  std::variant<Never, AtUnix, EndOfSession, AfterUse> value;
  bool operator==(const Expiry&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<Expiry>);

enum class Effect : std::uint8_t { Grant, Restrict };
const base::json::EnumDesc& json_desc(base::json::Tag<Effect>);

enum class Verb : std::uint8_t { Read, Comment, Write, Invite, Admin };
const base::json::EnumDesc& json_desc(base::json::Tag<Verb>);

// One grant. Members in declared order; a member outside these seven refuses the record.
struct CapOverride {
  Subject subject;
  Scope scope;
  Effect effect = Effect::Grant;
  Verb verb = Verb::Read;
  std::string id;                                // empty when absent
  Expiry expiry;                                 // Never when absent
  std::optional<base::json::RawValue> granted_by;  // kept as read; not interpreted here
  bool operator==(const CapOverride&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<CapOverride>);

}  // namespace collab_types::caps
