#pragma once
// A stand-in for the Sound pane that takes Sound requests and carries each out on work that ends
// when the test says so: for tests of what becomes of a request a pane took, shown or dropped.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "actions/operation_keys.hpp"
#include "pane_support/pane_widget.hpp"
#include "zorv_ui/widget/text.hpp"

namespace settings_app::testing {

// The line the work's outcome is published with.
inline constexpr std::string_view kHeldWorkDone = "the change was made";
// What the work is called when a request waited on it for too long.
inline constexpr std::string_view kHeldWorkWhat = "the volume change";

// What the stand-in works on: the request it took, and how its work ends once the test says.
struct HeldWork {
  std::optional<std::string> key;
  std::optional<bool> ends;  // succeeded or failed, once the test says so
  int taken = 0;
};

// Its work is held to `limit`, shown or handed over; with `hands_over` false it goes with the pane.
class HoldingPane final : public PaneWidget {
 public:
  HoldingPane(const PaneCells& cells, std::shared_ptr<HeldWork> work, std::chrono::milliseconds limit,
              bool hands_over = true)
      : m_intent(cells.intent), m_status(cells.status), m_work(std::move(work)), m_limit(limit),
        m_hands_over(hands_over) {}
  std::string_view widget_type_name() const override { return "HoldingPane"; }
  std::string_view type_name() const override { return "HoldingPane"; }

  void sync(zorv_ui::widget::SyncContext&) override {
    if (auto operation = local_state::take_intent<records::AudioOperation>(m_intent)) {
      m_work->key = actions::audio_operation_key(*operation);
      ++m_work->taken;
      m_took = true;
    }
    continue_handed();
  }
  std::optional<TakenWork> taken_work(std::string_view running_key) const override {
    if (!m_took || m_work->key != running_key) return std::nullopt;
    return TakenWork{m_limit, std::string(kHeldWorkWhat)};
  }
  std::optional<std::chrono::milliseconds> hand_over(std::string_view running_key, const StatusCell& status) override {
    if (!m_hands_over || m_work->key != running_key) return std::nullopt;
    m_status = status;
    m_intent = local_state::new_intent();
    return m_limit;
  }
  void continue_handed() override {
    // Only the instance that took the request carries it out.
    if (!m_took || !m_work->key || !m_work->ends) return;
    (void)local_state::publish_outcome(m_status, *m_work->key, *m_work->ends, std::string(kHeldWorkDone));
    m_work->key.reset();
  }

 protected:
  zorv_ui::widget::WidgetBox build_view() override { return std::make_unique<zorv_ui::widget::Text>("holding"); }

 private:
  IntentCell m_intent;
  StatusCell m_status;
  std::shared_ptr<HeldWork> m_work;
  std::chrono::milliseconds m_limit;
  bool m_hands_over;
  bool m_took = false;
};

}  // namespace settings_app::testing
