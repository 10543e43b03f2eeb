/*
 * Describes the local model snapshot to the JSON codec. Constant tables list the wire names of the
 * members and states, and the json_desc overloads at the end publish one descriptor per type.
 * Records nest by type: the snapshot holds installed models, these hold a package and a phase, and
 * the nested types have descriptors of their own. The tables are data only; the reading and
 * writing are done by the codec.
 */
#include "records/local_model_records.hpp"

namespace records {

namespace json = base::json;
using json::Presence;

namespace {

// A unit row has nothing but its name, so its position links it to the enumerator: "tight" is row
// 2 and HardwareFit::tight has the value 2. Reorder both together.
constexpr json::Variant kFits[] = {json::unit("excellent"), json::unit("good"), json::unit("tight"),
                                   json::unit("unsupported")};

constexpr json::Field kHardware[] = {
    json::field<&HardwareRecommendation::fit>("fit"),
    json::field<&HardwareRecommendation::memory_gib>("memory_gib"),
    json::field<&HardwareRecommendation::accelerator>("accelerator"),
    json::field<&HardwareRecommendation::accelerator_memory_gib>("accelerator_memory_gib"),
    json::field<&HardwareRecommendation::free_storage_gib>("free_storage_gib"),
    json::field<&HardwareRecommendation::reason>("reason"),
};

// The two capability flags at the end are marked defaulted, so a package that leaves them out
// still reads and keeps the struct's false.
constexpr json::Field kPackage[] = {
    json::field<&LocalModelPackage::id>("id"),
    json::field<&LocalModelPackage::name>("name"),
    json::field<&LocalModelPackage::description>("description"),
    json::field<&LocalModelPackage::source>("source"),
    json::field<&LocalModelPackage::revision>("revision"),
    json::field<&LocalModelPackage::license>("license"),
    json::field<&LocalModelPackage::license_url>("license_url"),
    json::field<&LocalModelPackage::download_bytes>("download_bytes"),
    json::field<&LocalModelPackage::installed_bytes>("installed_bytes"),
    json::field<&LocalModelPackage::vision>("vision", Presence::defaulted),
    json::field<&LocalModelPackage::face_recognition>("face_recognition", Presence::defaulted),
};

constexpr json::Field kEndpoint[] = {json::field<&LocalModelEndpoint::url>("url"),
                                     json::field<&LocalModelEndpoint::model_id>("model_id")};

// The two counts are taken as sent; no rule here ties downloaded_bytes to total_bytes.
constexpr json::Field kDownloading[] = {
    json::field<&LocalModelPhase::Downloading::downloaded_bytes>("downloaded_bytes"),
    json::field<&LocalModelPhase::Downloading::total_bytes>("total_bytes"),
};
constexpr json::Field kInstalling[] = {json::field<&LocalModelPhase::Installing::percent>("percent"),
                                       json::field<&LocalModelPhase::Installing::message>("message")};
constexpr json::Field kReady[] = {json::field<&LocalModelPhase::Ready::running>("running"),
                                  json::field<&LocalModelPhase::Ready::endpoint>("endpoint")};
constexpr json::Field kPhaseError[] = {json::field<&LocalModelPhase::Error::message>("message")};
// The first name is the lower-case tag on the wire, and unknown members beside the payload are
// skipped. For example {"state":"downloading","downloaded_bytes":5,"total_bytes":10} selects row 0
// and gives Downloading{5, 10}. The rows follow the order of the variant in LocalModelPhase.
constexpr json::Variant kPhases[] = {
    json::structure("downloading", kDownloading, json::Unknown::skip, "Downloading"),
    json::structure("installing", kInstalling, json::Unknown::skip, "Installing"),
    json::structure("ready", kReady, json::Unknown::skip, "Ready"),
    json::structure("error", kPhaseError, json::Unknown::skip, "Error"),
};

constexpr json::Field kInstalled[] = {json::field<&InstalledLocalModel::package>("package"),
                                      json::field<&InstalledLocalModel::phase>("phase")};

constexpr json::Field kSetupError[] = {json::field<&AcceleratorSetupState::Error::message>("message")};
// Five states are bare tags and "error" alone has a payload. The order matches the variant in
// AcceleratorSetupState, so "active" is index 4 in both.
constexpr json::Variant kSetupStates[] = {
    json::unit("available"), json::unit("queued"), json::unit("staging"),
    json::unit("restart_required"), json::unit("active"),
    json::structure("error", kSetupError, json::Unknown::skip, "Error"),
};

constexpr json::Field kSetup[] = {json::field<&AcceleratorSetup::boot_pack_id>("boot_pack_id"),
                                  json::field<&AcceleratorSetup::status>("status")};

// A snapshot without "models" reads as one with an empty list, so callers cannot tell the two
// apart.
constexpr json::Field kSnapshot[] = {
    json::field<&LocalModelSnapshot::hardware>("hardware"),
    json::field<&LocalModelSnapshot::recommendation>("recommendation"),
    json::field<&LocalModelSnapshot::models>("models", Presence::defaulted),
    json::field<&LocalModelSnapshot::accelerator_setup>("accelerator_setup"),
};

}  // namespace

// No tag key is passed, unlike for the two state types below, because a fit is a plain value
// without a payload.
const json::EnumDesc& json_desc(json::Tag<HardwareFit>) {
  static constexpr auto desc = json::enum_desc<HardwareFit>("HardwareFit", kFits);
  return desc;
}
// Built once as a compile-time constant; the reference returned stays valid after the call.
const json::RecordDesc& json_desc(json::Tag<HardwareRecommendation>) {
  static constexpr json::RecordDesc desc{"HardwareRecommendation", kHardware};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<LocalModelPackage>) {
  static constexpr json::RecordDesc desc{"LocalModelPackage", kPackage};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<LocalModelEndpoint>) {
  static constexpr json::RecordDesc desc{"LocalModelEndpoint", kEndpoint};
  return desc;
}
// The last argument names the member that holds the tag, so "state" sits beside the payload
// members instead of wrapping them.
const json::EnumDesc& json_desc(json::Tag<LocalModelPhase>) {
  static constexpr auto desc = json::enum_desc<LocalModelPhase>("LocalModelPhase", kPhases, "state");
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<InstalledLocalModel>) {
  static constexpr json::RecordDesc desc{"InstalledLocalModel", kInstalled};
  return desc;
}
const json::EnumDesc& json_desc(json::Tag<AcceleratorSetupState>) {
  static constexpr auto desc = json::enum_desc<AcceleratorSetupState>("AcceleratorSetupState", kSetupStates, "state");
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<AcceleratorSetup>) {
  static constexpr json::RecordDesc desc{"AcceleratorSetup", kSetup};
  return desc;
}
// The root descriptor: reading a snapshot starts here and reaches the other types through its
// fields.
const json::RecordDesc& json_desc(json::Tag<LocalModelSnapshot>) {
  static constexpr json::RecordDesc desc{"LocalModelSnapshot", kSnapshot};
  return desc;
}

}  // namespace records
