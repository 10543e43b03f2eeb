#pragma once
// A stand-in for the Sound pane that takes Sound requests and carries each out as a change of its
// work place that ends when the test says so: for tests of what becomes of a request a pane took,
// shown or dropped.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "actions/operation_keys.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/work_place.hpp"
#include "zorv_ui/widget/text.hpp"

namespace settings_app::testing {

// The outcome the change publishes, and the lines the pane says while it runs and once it ended.
inline constexpr std::string_view kHeldWorkDone = "the change was made";
inline constexpr std::string_view kHeldWorkDoneLine = "The change was made";
inline constexpr std::string_view kHeldWorkRunningLine = "Changing the volume\u2026";

// What the stand-in works on: the request it took, and how its change ends once the test says.
struct HeldWork {
  std::optional<std::string> key;
  int taken = 0;
  // -1 while the change is held; then 1 (it succeeds) or 0 (it fails). Read by the change's worker.
  std::atomic<int> ends{-1};
  void end(bool succeeded) { ends.store(succeeded ? 1 : 0); }
};

class HoldingPane final : public PaneWidget {
 public:
  HoldingPane(const PaneCells& cells, std::shared_ptr<HeldWork> work) : m_intent(cells.intent), m_work(std::move(work)) {}
  std::string_view widget_type_name() const override { return "HoldingPane"; }
  std::string_view type_name() const override { return "HoldingPane"; }

  void sync(zorv_ui::widget::SyncContext& ctx) override {
    if (auto operation = local_state::take_intent<records::AudioOperation>(m_intent)) {
      const std::string key = actions::audio_operation_key(*operation);
      m_work->key = key;
      ++m_work->taken;
      outcomes()->keep(std::string(kPaneLine), StatusLine::info(std::string(kHeldWorkRunningLine)));
      (void)work().change<HoldingPane>(
          key,
          [held = m_work]() -> std::expected<bool, std::string> {
            // Held until the test says how it ends, a minute at most.
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (held->ends.load() < 0 && std::chrono::steady_clock::now() < until) {
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return held->ends.load() == 1;
          },
          [lines = outcomes()](std::expected<bool, std::string> ended, HoldingPane*, collab_doc::Document*) {
            const bool succeeded = ended.value_or(false);
            const std::string line(kHeldWorkDoneLine);
            lines->keep(std::string(kPaneLine), succeeded ? StatusLine::info(line) : StatusLine::error(line));
            return ChangeOutcome{succeeded, std::string(kHeldWorkDone)};
          },
          "the volume change");
      (void)work().wait(key, key);
    }
    sync_view(ctx);
  }

 protected:
  zorv_ui::widget::WidgetBox build_view() override { return std::make_unique<zorv_ui::widget::Text>("holding"); }

 private:
  IntentCell m_intent;
  std::shared_ptr<HeldWork> m_work;
};

}  // namespace settings_app::testing
