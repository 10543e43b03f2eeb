/*
 * Maps the Continuity switches and their audit to JSON and moves them between memory and one
 * section of the settings document. Reading is lenient: a step that fails leaves the default
 * record. Saving has two routes: save_continuity_policy hands over a whole record, while
 * save_continuity_switch reads the section again inside the document update and changes just one
 * switch and the audit. Both the load and the single-switch save trim the audit with keep_latest.
 */
#include "panes/device_mesh/continuity.hpp"

#include "base/json/value.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/paths.hpp"
#include "settings_store/sections.hpp"

namespace panes::device_mesh {

namespace json = base::json;

// No entry names its enumerator, so the list has to keep the order of ContinuityCapability; a new
// capability goes in the same position in both.
constexpr json::Variant kCapabilityVariants[] = {
    json::unit("clipboard"),     json::unit("notifications"),     json::unit("wifi_settings"),
    json::unit("media"),         json::unit("display_input"),     json::unit("file_transfer"),
    json::unit("realtime_sessions"), json::unit("typed_gamepad"), json::unit("app_continuations"),
};
const json::EnumDesc& json_desc(json::Tag<ContinuityCapability>) {
  static constexpr auto desc = json::enum_desc<ContinuityCapability>("ContinuityCapability", kCapabilityVariants);
  // The descriptor has static storage, so the returned reference stays valid after the call.
  return desc;
}

constexpr json::Field kAuditFields[] = {
    json::field<&AuditEntry::recorded_at_secs>("recorded_at_secs"),
    json::field<&AuditEntry::capability>("capability"),
    json::field<&AuditEntry::enabled>("enabled"),
};
const json::RecordDesc& json_desc(json::Tag<AuditEntry>) {
  static constexpr json::RecordDesc desc{"AuditEntry", kAuditFields};
  return desc;
}

// save_continuity_switch can leave a section that holds just the changed switch and "audit", so a
// record has to be readable without the other members. That is why each field here is marked
// defaulted, unlike those of an audit entry.
constexpr json::Field kPrivacyFields[] = {
    json::field<&ContinuityPrivacy::enabled>("enabled", json::Presence::defaulted),
    json::field<&ContinuityPrivacy::clipboard>("clipboard", json::Presence::defaulted),
    json::field<&ContinuityPrivacy::notifications>("notifications", json::Presence::defaulted),
    json::field<&ContinuityPrivacy::wifi_settings>("wifi_settings", json::Presence::defaulted),
    json::field<&ContinuityPrivacy::media>("media", json::Presence::defaulted),
    json::field<&ContinuityPrivacy::display_input>("display_input", json::Presence::defaulted),
    json::field<&ContinuityPrivacy::file_transfer>("file_transfer", json::Presence::defaulted),
    json::field<&ContinuityPrivacy::realtime_sessions>("realtime_sessions", json::Presence::defaulted),
    json::field<&ContinuityPrivacy::typed_gamepad>("typed_gamepad", json::Presence::defaulted),
    json::field<&ContinuityPrivacy::app_continuations>("app_continuations", json::Presence::defaulted),
    json::field<&ContinuityPrivacy::audit>("audit", json::Presence::defaulted),
};
const json::RecordDesc& json_desc(json::Tag<ContinuityPrivacy>) {
  static constexpr json::RecordDesc desc{"ContinuityPrivacy", kPrivacyFields};
  return desc;
}

// Compares the stored key exactly, not the title: "wifi_settings" finds its capability, "Wi-Fi &
// settings" does not. The master switch's "enabled" is not in the table, so it also gives nullopt.
std::optional<ContinuityCapability> continuity_capability_from_key(std::string_view key) {
  for (const auto& info : kContinuityCapabilities) {
    if (info.key == key) return info.capability;
  }
  return std::nullopt;
}

namespace {
// The one place that ties a capability to its switch. The getter and the setter both go through
// it, so they cannot disagree about which member a capability means.
bool ContinuityPrivacy::* member_of(ContinuityCapability c) {
  switch (c) {
    case ContinuityCapability::clipboard: return &ContinuityPrivacy::clipboard;
    case ContinuityCapability::notifications: return &ContinuityPrivacy::notifications;
    case ContinuityCapability::wifi_settings: return &ContinuityPrivacy::wifi_settings;
    case ContinuityCapability::media: return &ContinuityPrivacy::media;
    case ContinuityCapability::display_input: return &ContinuityPrivacy::display_input;
    case ContinuityCapability::file_transfer: return &ContinuityPrivacy::file_transfer;
    case ContinuityCapability::realtime_sessions: return &ContinuityPrivacy::realtime_sessions;
    case ContinuityCapability::typed_gamepad: return &ContinuityPrivacy::typed_gamepad;
    case ContinuityCapability::app_continuations: return &ContinuityPrivacy::app_continuations;
  }
  // Every case above returns, so just a value outside the nine enumerators gets here.
  return &ContinuityPrivacy::clipboard;
}

// New entries are pushed at the back, so the oldest are at the front and go first: with 25 entries
// and a limit of 24, one is erased. The size check must come first, because end() -
// kMaxAuditEntries on a shorter list would point before its beginning.
void keep_latest(std::vector<AuditEntry>& audit) {
  if (audit.size() > kMaxAuditEntries) audit.erase(audit.begin(), audit.end() - kMaxAuditEntries);
}
}  // namespace

// Answers the capability's own switch without looking at `enabled`, so a caller that needs the
// effective state has to check the master switch too.
bool ContinuityPrivacy::capability(ContinuityCapability c) const { return this->*member_of(c); }
void ContinuityPrivacy::set_capability(ContinuityCapability c, bool on) { this->*member_of(c) = on; }

void append_audit(ContinuityPrivacy& record, std::optional<ContinuityCapability> capability, bool enabled,
                  std::uint64_t recorded_at_secs) {
  record.audit.push_back({recorded_at_secs, capability, enabled});
  keep_latest(record.audit);
}

ContinuityPrivacy load_continuity(const std::optional<std::filesystem::path>& settings_path) {
  ContinuityPrivacy out;
  if (!settings_path) return out;
  const auto doc = settings_store::load_at(*settings_path);
  if (!doc) return out;
  const auto section = doc->find(kContinuitySection);
  if (section == doc->end()) return out;
  // A section that does not convert leaves `out` as it was built: all switches off and an empty
  // audit.
  if (auto record = json::from_value<ContinuityPrivacy>(*section)) out = std::move(*record);
  // The stored list may be longer than the limit. The trim is made in memory and the document is
  // not written back.
  keep_latest(out.audit);
  return out;
}

std::expected<void, std::string> save_continuity_policy(const ContinuityPrivacy& record,
                                                        const std::optional<std::filesystem::path>& settings_path) {
  const auto value = json::to_value(record);
  // Checked before the update, so a value that is not an object never reaches the document.
  if (!value.is_object()) return std::unexpected(std::string(kContinuityNotSaved) + "continuity policy is not an object");
  const auto saved = settings_path ? settings_store::update_section_at(*settings_path, kContinuitySection, value)
                                   : settings_store::update_section(kContinuitySection, value);
  if (!saved) return std::unexpected(std::string(kContinuityNotSaved) + saved.error().text());
  return {};
}

// The master switch and the capabilities are independent here: turning the master off leaves each
// capability's choice in place for when it is turned on again.
void set_switch(ContinuityPrivacy& record, const ContinuitySwitch& change) {
  if (change.capability) {
    record.set_capability(*change.capability, change.enabled);
  } else {
    record.enabled = change.enabled;
  }
}

std::expected<ContinuityPrivacy, std::string> save_continuity_switch(
    const std::optional<std::filesystem::path>& settings_path, const ContinuitySwitch& change,
    std::uint64_t recorded_at_secs) {
  const auto path = settings_path ? settings_path : settings_store::settings_path();
  // With no path given and none found for the user, the save ends before any document is touched.
  if (!path) return std::unexpected(std::string(kContinuityNotSaved) + settings_store::no_config_dir().text());
  // Declared outside the callback because the callback fills it and the caller gets it once the
  // write has succeeded.
  ContinuityPrivacy saved;
  // The enumerator's value is the row number, so kContinuityCapabilities must stay in enum order:
  // media is 3 and row 3 has the key "media". With no capability the member is "enabled".
  const std::string member(change.capability ? kContinuityCapabilities[static_cast<std::size_t>(*change.capability)].key
                                             : std::string_view("enabled"));
  auto written = settings_store::update_document(*path, [&](settings_store::Document& doc) {
    doc[std::string(settings_store::kVersionKey)] = settings_store::kDocumentVersion;
    auto& section = doc[std::string(kContinuitySection)];
    // The assignments by name below need an object, so anything else is replaced by an empty one.
    if (!section.is_object()) section = settings_store::Document::object();
    // A section that does not read is shown as the defaults; saving a switch keeps what it holds.
    if (auto stored = json::from_value<ContinuityPrivacy>(section)) saved = std::move(*stored);
    keep_latest(saved.audit);
    set_switch(saved, change);
    append_audit(saved, change.capability, change.enabled, recorded_at_secs);
    // Writes the one switch instead of the whole record, so members that ContinuityPrivacy does
    // not know stay in the section.
    section[member] = change.enabled;
    section["audit"] = json::to_value(saved).at("audit");
    return std::expected<void, settings_store::IoError>{};
  });
  // On failure `saved` already carries the change, so it is dropped and the error is returned in
  // its place.
  if (!written) return std::unexpected(std::string(kContinuityNotSaved) + written.error().text());
  return saved;
}

}  // namespace panes::device_mesh
