// Reading and re-writing one typical payload of each kind: the work of forming an operation key
// from a received request. Target: well under 2 µs per payload.
#include "records/operation_key.hpp"
#include "records/settings_action.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using records::OperationKind;

// The payload points at a string literal, so copying a Typical copies a pointer that stays valid
// for the whole run.
struct Typical {
  OperationKind kind;
  const char* payload;
};

// Each row becomes one benchmark through kRegistered, so a new row needs no other registration. An
// action without fields is a bare JSON string, one with fields an object whose single member names
// the action.
constexpr Typical kTypical[] = {
    {OperationKind::open_pane, R"("network")"},
    {OperationKind::account, R"({"Remove":{"id":"2f6c1c1e-6b7a-4c1e-9a51-0d2b6f1e9b3c"}})"},
    {OperationKind::update, R"({"SetAutomatic":{"enabled":true}})"},
    {OperationKind::keyboard_source, R"({"MoveUp":{"index":2}})"},
    {OperationKind::input, R"({"SetMousePointerSpeed":{"value":0.65}})"},
    {OperationKind::time_date, R"({"SetTimezone":{"timezone":"Europe/Amsterdam"}})"},
    {OperationKind::power, R"({"SetSuspendTimeout":{"profile":"balanced","label":"15 minutes"}})"},
    {OperationKind::network, R"({"SetWifiEnabled":{"enabled":false}})"},
    {OperationKind::bluetooth, R"({"Pair":{"path":"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF"}})"},
    {OperationKind::storage, R"("CleanupCaches")"},
    {OperationKind::audio, R"({"RouteStream":{"stream_id":87,"playback":true,"device_id":52}})"},
    {OperationKind::display,
     R"({"SetMode":{"connector":"HDMI-A-1","mode":{"width":2560,"height":1440,"refresh_mhz":59951}}})"},
    {OperationKind::printer, R"({"SetEnabled":{"name":"Office_LaserJet","enabled":true}})"},
    {OperationKind::user, R"({"Remove":{"username":"guest","remove_files":false}})"},
    {OperationKind::agent_model, R"({"Install":{"id":"llama-3.2-3b-instruct","revision":"q4_k_m-2024-10"}})"},
    {OperationKind::device_mesh, R"({"SetWorkspace":{"id":1234567890123,"enabled":true}})"},
    {OperationKind::agent_provider,
     R"({"SetDetails":{"id":"p1","label":"Work","endpoint":"https://api.example.com/v1","model":"large-2"}})"},
};

// Takes the row by value because the registered benchmark keeps its own copy. The kind goes along
// with the text on each call, as the payload does not name it.
void decode_and_encode(benchmark::State& state, Typical typical) {
  for (auto _ : state) {
    auto text = records::canonical_payload(typical.kind, typical.payload);
    benchmark::DoNotOptimize(text);
  }
}

// This action has its own type and does not go through canonical_payload, so reading and writing
// are two calls here. The payload must decode, since the result is dereferenced directly.
void settings_action(benchmark::State& state) {
  const std::string payload = R"({"SetSetting":{"key":"a11y.text_size","value":{"Float":1.25}}})";
  for (auto _ : state) {
    auto action = records::SettingsAction::from_json_slice(payload);
    auto text = action->serialize();
    benchmark::DoNotOptimize(text);
  }
}

// The lambda runs while the program's statics are initialised, which puts the benchmarks in the
// registry before main runs them. The bool only gives it something to initialise.
const bool kRegistered = [] {
  for (const auto& typical : kTypical) {
    const auto& info = records::operation_kind_info(typical.kind);
    benchmark::RegisterBenchmark(std::string(info.type_id).c_str(), decode_and_encode, typical);
  }
  benchmark::RegisterBenchmark("settings.action", settings_action);
  return true;
}();

}  // namespace
