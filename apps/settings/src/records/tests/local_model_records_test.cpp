// The local model manager's snapshot: internally tagged phases and set-up states, optional
// members, and rejection of the whole snapshot for anything out of shape.
#include "records/local_model_records.hpp"

#include <gtest/gtest.h>

namespace local_model_records_test {

namespace json = base::json;
using records::AcceleratorSetupState;
using records::LocalModelPhase;
using records::LocalModelSnapshot;

// Built to exercise the reader: hardware has an unknown member extra, the first phase puts running
// before its state tag, only the second package gives vision, percent is null and recommendation
// is absent.
constexpr const char* kSnapshot = R"({
  "hardware": {"fit": "good", "memory_gib": 32, "accelerator": "iGPU", "reason": "Enough memory.", "extra": 1},
  "models": [
    {"package": {"id": "m", "name": "M", "description": "d", "source": "s", "revision": "r1",
                 "license": "MIT", "license_url": "https://x", "download_bytes": 10, "installed_bytes": 20},
     "phase": {"running": true, "state": "ready", "endpoint": {"url": "http://127.0.0.1:8080", "model_id": "m"}}},
    {"package": {"id": "n", "name": "N", "description": "d", "source": "s", "revision": "r2",
                 "license": "MIT", "license_url": "https://x", "download_bytes": 1, "installed_bytes": 2,
                 "vision": true},
     "phase": {"state": "installing", "message": "unpacking", "percent": null}}
  ],
  "accelerator_setup": {"boot_pack_id": "rocm-6", "status": {"state": "restart_required"}}
})";

// The tag picks the alternative wherever it stands, so running, which comes before it in the first
// model, must still reach Ready.
TEST(LocalModelSnapshot, ReadsPhasesTaggedByStateAnywhereInTheObject) {
  const auto snapshot = json::from_text<LocalModelSnapshot>(kSnapshot);
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  EXPECT_EQ(snapshot->hardware.fit, records::HardwareFit::good);
  // An absent member gives an empty optional; percent below shows the same for an explicit null.
  EXPECT_FALSE(snapshot->recommendation);
  ASSERT_EQ(snapshot->models.size(), 2u);
  // std::get throws if another phase was read, which fails the test.
  const auto& ready = std::get<LocalModelPhase::Ready>(snapshot->models[0].phase.value);
  EXPECT_TRUE(ready.running);
  EXPECT_EQ(ready.endpoint->url, "http://127.0.0.1:8080");
  const auto& installing = std::get<LocalModelPhase::Installing>(snapshot->models[1].phase.value);
  EXPECT_FALSE(installing.percent);
  EXPECT_TRUE(snapshot->models[1].package.vision);
  EXPECT_TRUE(std::holds_alternative<AcceleratorSetupState::RestartRequired>(snapshot->accelerator_setup->status.value));
  // Written back with the tag first, and read again to the same snapshot.
  EXPECT_EQ(json::to_text(snapshot->accelerator_setup->status), R"({"state":"restart_required"})");
  // The round trip compares whole snapshots, so it also covers members not checked one by one
  // above.
  EXPECT_EQ(json::from_text<LocalModelSnapshot>(json::to_text(*snapshot)).value(), *snapshot);
}

TEST(LocalModelSnapshot, StateNamesAreExact) {
  // The C++ spelling RestartRequired is not accepted for restart_required, and the error lists the
  // valid names.
  const auto wrong = json::from_text<AcceleratorSetupState>(R"({"state":"RestartRequired"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            "unknown variant `RestartRequired`, expected one of `available`, `queued`, `staging`, "
            "`restart_required`, `active`, `error`");
  // Without the tag no phase can be chosen, so the tag is what the error names, although message
  // is present.
  const auto missing = json::from_text<LocalModelPhase>(R"({"message":"x"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `state`");
  // Here the tag is valid, and it is the error state's own required member that is missing.
  const auto no_message = json::from_text<AcceleratorSetupState>(R"({"state":"error"})");
  ASSERT_FALSE(no_message);
  EXPECT_EQ(no_message.error().message, "missing field `message`");
}

TEST(LocalModelSnapshot, OutOfRangeValueRejectsTheWholeSnapshot) {
  // 32 passes as memory_gib in kSnapshot while 70000 does not. The value is neither clamped nor
  // replaced by a default, and no partial snapshot comes back.
  const auto snapshot = json::from_text<LocalModelSnapshot>(
      R"({"hardware":{"fit":"good","memory_gib":70000,"accelerator":"","reason":""}})");
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().kind, json::ErrorKind::invalid_value);
}

}  // namespace local_model_records_test
