/*
 * Answers the manager's command lines by reading and changing one JSON section of the simulated
 * device. run picks a handler by the first word; the handler checks its flags, then does its work
 * in a callback given to Device::update. Commands that alter state go through change, while
 * snapshot has its own callback because it also produces output. Nothing runs in the background: a
 * transient phase moves on only when a snapshot is taken. Malformed state makes the JSON accessors
 * throw, and both callbacks turn that into a refusal with status 1.
 */
#include "manager.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string_view>

namespace sim_model_manager {

namespace {

using Json = sim_device::Json;

constexpr std::string_view kSection = "local_models";
// Used by start when the section has no endpoint_url of its own.
constexpr std::string_view kDefaultEndpoint = "http://127.0.0.1:8000/v1";

Answer refused(std::string text) { return {1, {}, std::move(text) + "\n"}; }
Answer usage(std::string_view what) { return {2, {}, fmt::format("zorv-model-manager: {}\n", what)}; }

// The value after `flag`, when the flag appears once with a value.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  // Starts at 1 because args[0] is the command word, and stops one short of the end, so a flag in
  // last place has no value and yields nullopt.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return std::nullopt;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

// Replaces a missing or non-array "models" with an empty array, so callers can loop or append
// without checking. It may therefore write to the section even when used for a lookup.
Json& models_of(Json& section) {
  if (!section.contains("models") || !section["models"].is_array()) section["models"] = Json::array();
  return section["models"];
}

// The pointer leads into the models array itself, so appending to or erasing from that array can
// invalidate it. An entry without package.id throws, which the callers' catch turns into a
// refusal.
Json* find_model(Json& section, std::string_view id) {
  for (Json& m : models_of(section)) {
    if (m.at("package").at("id").get<std::string>() == id) return &m;
  }
  return nullptr;
}

std::string state_of(const Json& model) { return model.at("phase").at("state").get<std::string>(); }

// One step of the work the manager does between two snapshots.
void advance(Json& section) {
  for (Json& m : models_of(section)) {
    // A copy taken before the phase is replaced; with the else-if it limits each model to one step
    // per call.
    const std::string state = state_of(m);
    if (state == "downloading") {
      m["phase"] = {{"state", "installing"}, {"percent", 40}, {"message", "Verifying the signed package"}};
    } else if (state == "installing") {
      m["phase"] = {{"state", "ready"}, {"running", false}, {"endpoint", nullptr}};
    }
  }
  auto setup = section.find("accelerator_setup");
  if (setup == section.end() || !setup->is_object()) return;
  // Also a copy, and needed as one: after queued becomes staging, the second test still sees
  // "queued", so the set-up does not jump to restart_required in the same call.
  const std::string state = (*setup)["status"]["state"].get<std::string>();
  if (state == "queued") (*setup)["status"] = {{"state", "staging"}};
  if (state == "staging") (*setup)["status"] = {{"state", "restart_required"}};
}

Json snapshot_of(const Json& section) {
  Json out = Json::object();
  // Only these keys are printed, so others such as endpoint_url stay internal. The contains check
  // is required, since operator[] on a const object must not be given an absent key.
  for (const char* key : {"hardware", "recommendation", "models", "accelerator_setup"}) {
    if (section.contains(key)) out[key] = section[key];
  }
  return out;
}

using Change = std::function<std::expected<void, std::string>(Json& section)>;

// Shared frame for the commands that alter state: makes sure the section is an object, runs apply
// on it and maps an error or exception to status 1. Success gives status 0 with no output.
Answer change(const sim_device::Device& device, const Change& apply) {
  auto done = device.update(kSection, [&](Json& section) -> std::expected<void, std::string> {
    if (!section.is_object()) section = Json::object();
    try {
      return apply(section);
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("the local model state is invalid: {}", e.what()));
    }
  });
  if (!done) return refused(done.error());
  return {};
}

Answer snapshot(const std::vector<std::string>& args, const sim_device::Device& device) {
  if (flag_value(args, "--format") != "json") return usage("snapshot needs --format json");
  Answer answer;
  auto done = device.update(kSection, [&](Json& section) -> std::expected<void, std::string> {
    if (!section.is_object()) section = Json::object();
    try {
      // Printed before advance, so the caller sees the state as it was and the step shows up in
      // the next snapshot. A model at downloading is reported as such and left at installing.
      answer.out = snapshot_of(section).dump() + "\n";
      advance(section);
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("the local model state is invalid: {}", e.what()));
    }
    return {};
  });
  if (!done) return refused(done.error());
  return answer;
}

Answer install(const std::vector<std::string>& args, const sim_device::Device& device) {
  const auto id = flag_value(args, "--model");
  const auto revision = flag_value(args, "--revision");
  if (!id || !revision) return usage("install needs --model and --revision");
  // Checked before the device is touched, and as a refusal with status 1, since the command line
  // itself is well formed.
  if (!has_flag(args, "--accept-license")) return refused("the licence has not been accepted");
  return change(device, [&](Json& section) -> std::expected<void, std::string> {
    // The package comes from the existing entry when a failed install is retried, otherwise from
    // the recommendation if its id matches. Any other id leaves this empty and is refused.
    std::optional<Json> package;
    Json* existing = find_model(section, *id);
    if (existing != nullptr) {
      if (state_of(*existing) != "error") return std::unexpected(fmt::format("{} is already installed", *id));
      package = existing->at("package");
    } else if (section.contains("recommendation") && section["recommendation"].is_object() &&
               section["recommendation"].at("id").get<std::string>() == *id) {
      package = section["recommendation"];
    }
    if (!package) return std::unexpected(fmt::format("no package {} is offered for this device", *id));
    if (package->at("revision").get<std::string>() != *revision) {
      return std::unexpected(fmt::format("revision {} of {} is not offered", *revision, *id));
    }
    // Built before either branch changes anything, so a package lacking download_bytes throws
    // while the models are still untouched.
    const Json phase = {{"state", "downloading"},
                        {"downloaded_bytes", 0},
                        {"total_bytes", package->at("download_bytes")}};
    // A retry overwrites the phase in place, dropping the old error and keeping one entry per id.
    // Appending happens only when existing is null, so no pointer into the array is used after it
    // grows.
    if (existing != nullptr) {
      (*existing)["phase"] = phase;
    } else {
      models_of(section).push_back({{"package", *package}, {"phase", phase}});
    }
    return {};
  });
}

// run passes only start, stop or remove, so the final else branch is remove.
Answer lifecycle(const std::string& verb, const std::vector<std::string>& args, const sim_device::Device& device) {
  const auto id = flag_value(args, "--model");
  if (!id) return usage(fmt::format("{} needs --model", verb));
  return change(device, [&](Json& section) -> std::expected<void, std::string> {
    Json* model = find_model(section, *id);
    if (model == nullptr) return std::unexpected(fmt::format("no model {} is installed", *id));
    const std::string state = state_of(*model);
    // The phase counts as running only in the ready state; a missing "running" key is read as
    // false.
    const bool running = state == "ready" && model->at("phase").value("running", false);
    if (verb == "start") {
      if (state != "ready" || running) return std::unexpected(fmt::format("{} cannot start now", *id));
      const std::string url = section.value("endpoint_url", std::string(kDefaultEndpoint));
      model->at("phase") = {{"state", "ready"}, {"running", true}, {"endpoint", {{"url", url}, {"model_id", *id}}}};
    } else if (verb == "stop") {
      if (!running) return std::unexpected(fmt::format("{} is not running", *id));
      model->at("phase") = {{"state", "ready"}, {"running", false}, {"endpoint", nullptr}};
    } else {
      // A ready model may be removed even while running; downloading and installing are refused.
      if (state != "ready" && state != "error") return std::unexpected(fmt::format("{} is still being installed", *id));
      Json& models = models_of(section);
      for (auto it = models.begin(); it != models.end(); ++it) {
        // Compares addresses, which works because model points into this same array. The loop must
        // end after erase, as that invalidates the iterator.
        if (&*it == model) {
          models.erase(it);
          break;
        }
      }
    }
    return {};
  });
}

Answer stage_accelerator(const sim_device::Device& device) {
  return change(device, [&](Json& section) -> std::expected<void, std::string> {
    auto setup = section.find("accelerator_setup");
    if (setup == section.end() || !setup->is_object()) return std::unexpected("this device has no accelerator to set up");
    const std::string state = (*setup)["status"]["state"].get<std::string>();
    // Only available and error allow a start, so queued, staging and restart_required are all
    // refused here.
    if (state != "available" && state != "error") return std::unexpected("the accelerator set-up is already under way");
    (*setup)["status"] = {{"state", "queued"}};
    return {};
  });
}

}  // namespace

Answer run(const std::vector<std::string>& args, const sim_device::Device& device) {
  if (args.empty()) return usage("no command given");
  const std::string& verb = args[0];
  if (verb == "snapshot") return snapshot(args, device);
  if (verb == "install") return install(args, device);
  if (verb == "start" || verb == "stop" || verb == "remove") return lifecycle(verb, args, device);
  if (verb == "stage-accelerator") return stage_accelerator(device);
  return usage(fmt::format("unknown command {}", verb));
}

}  // namespace sim_model_manager
