/*
 * Describes the capability types to the JSON codec. Constant tables tie each JSON name to a member
 * or an enumerator, and each json_desc overload wraps one table in a descriptor for its type.
 * CapOverride is built from the other types, so reading one grant draws on their descriptors as
 * well.
 */
#include "collab_types/caps.hpp"

namespace collab_types::caps {

namespace json = base::json;

namespace {

// Each row names the alternative and points at its single member, so an App reads as
// {"App":"org.example.Camera"}, with no inner object. Rows follow the order of the alternatives in
// the variant.
constexpr json::Variant kPrincipals[] = {
    json::newtype<&Principal::Person::id>("Person"), json::newtype<&Principal::App::id>("App"),
    json::newtype<&Principal::Agent::id>("Agent"),   json::newtype<&Principal::Token::id>("Token"),
    json::newtype<&Principal::Room::id>("Room"),
};

constexpr json::Variant kSubjects[] = {
    json::newtype<&Subject::Role::role>("Role"),
    json::newtype<&Subject::User::id>("User"),
    json::newtype<&Subject::Principal::principal>("Principal"),
};

constexpr json::Field kAction[] = {json::field<&Scope::Action::app>("app"),
                                   json::field<&Scope::Action::action>("action")};
// A unit row carries a name and no type, so only its position links it to an alternative. Keep the
// rows in the order of the variant in Scope.
constexpr json::Variant kScopes[] = {
    json::unit("Workspace"),
    json::newtype<&Scope::App::id>("App"),
    json::newtype<&Scope::ResourceType::kind>("ResourceType"),
    json::newtype<&Scope::ResourceInstance::id>("ResourceInstance"),
    json::newtype<&Scope::FsPath::path>("FsPath"),
    json::newtype<&Scope::Device::name>("Device"),
    json::newtype<&Scope::NetHost::host>("NetHost"),
    json::structure("Action", kAction, json::Unknown::deny),
    json::newtype<&Scope::Room::id>("Room"),
    json::newtype<&Scope::FsRecord::id>("FsRecord"),
};

constexpr json::Variant kExpiries[] = {json::unit("Never"), json::newtype<&Expiry::AtUnix::seconds>("AtUnix"),
                                       json::unit("EndOfSession"), json::unit("AfterUse")};
// For plain enums, position is the only link between name and enumerator: "Restrict" is second
// here and second in Effect.
constexpr json::Variant kEffects[] = {json::unit("Grant"), json::unit("Restrict")};
constexpr json::Variant kVerbs[] = {json::unit("Read"), json::unit("Comment"), json::unit("Write"),
                                    json::unit("Invite"), json::unit("Admin")};

// An absent id stays empty, and an absent expiry becomes Never because that is the first
// alternative of its variant. The member granted_by may be missing too, being an optional.
constexpr json::Field kCapOverride[] = {
    json::field<&CapOverride::subject>("subject"),
    json::field<&CapOverride::scope>("scope"),
    json::field<&CapOverride::effect>("effect"),
    json::field<&CapOverride::verb>("verb"),
    json::field<&CapOverride::id>("id", json::Presence::defaulted),
    json::field<&CapOverride::expiry>("expiry", json::Presence::defaulted),
    json::field<&CapOverride::granted_by>("granted_by"),
};

}  // namespace

// The tag only selects the overload and carries no data. The descriptor is a static constant, so
// the returned reference stays valid for the whole run.
const json::EnumDesc& json_desc(json::Tag<Principal>) {
  static constexpr auto desc = json::enum_desc<Principal>("Principal", kPrincipals);
  return desc;
}
const json::EnumDesc& json_desc(json::Tag<Subject>) {
  static constexpr auto desc = json::enum_desc<Subject>("Subject", kSubjects);
  return desc;
}
const json::EnumDesc& json_desc(json::Tag<Scope>) {
  static constexpr auto desc = json::enum_desc<Scope>("Scope", kScopes);
  return desc;
}
const json::EnumDesc& json_desc(json::Tag<Expiry>) {
  static constexpr auto desc = json::enum_desc<Expiry>("Expiry", kExpiries);
  return desc;
}
const json::EnumDesc& json_desc(json::Tag<Effect>) {
  static constexpr auto desc = json::enum_desc<Effect>("Effect", kEffects);
  return desc;
}
const json::EnumDesc& json_desc(json::Tag<Verb>) {
  static constexpr auto desc = json::enum_desc<Verb>("Verb", kVerbs);
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<CapOverride>) {
  // Denying unknown members makes a grant with an extra key fail instead of losing that key
  // silently.
  static constexpr json::RecordDesc desc{"CapOverride", kCapOverride, json::Unknown::deny};
  return desc;
}

}  // namespace collab_types::caps
