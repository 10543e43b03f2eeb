// Staging layout edits and the apply / keep / revert transaction. The pane never changes the
// output layout itself: the per-output controls are gathered into a candidate, validated against
// the outputs and staged; "Apply" asks the store for a trial of the staged layout, which must be
// kept before its deadline or is restored. Each step of the transaction is a change of the pane's
// work place, which answers the request that asked once the compositor took the step up.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include <thread>

#include "base/file_lock.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/display/display_labels.hpp"
#include "panes/display/display_pane.hpp"

namespace panes::display {
namespace {

// The lane the transaction's steps take turns in.
constexpr std::string_view kTransactionLane = "display.transaction";
constexpr std::string_view kMoveOnKey = "display.move_on";
constexpr std::string_view kStaged = "Display change staged. Apply it to preview the new configuration.";
constexpr std::string_view kRejected = "Display configuration was rejected.";
constexpr std::string_view kRejectedBecause = "Display configuration was rejected: {}.";
constexpr std::string_view kUnderTest =
    "Display configuration applied for testing. Keep it, or the previous layout comes back.";
constexpr std::string_view kKept = "Display changes kept.";
constexpr std::string_view kReverted = "Display changes reverted.";
constexpr std::string_view kNotTakenUp = "The compositor did not take up the display change in time.";
constexpr std::string_view kUnreadable = "The display transaction could not be read after the change.";

std::string_view step_key(TransactionStep::Kind kind) {
  switch (kind) {
    case TransactionStep::Kind::apply: return control::kApply;
    case TransactionStep::Kind::keep: return control::kKeep;
    case TransactionStep::Kind::revert: return control::kRevert;
    case TransactionStep::Kind::move_on: return kMoveOnKey;
  }
  return kMoveOnKey;
}

std::string_view step_words(TransactionStep::Kind kind) {
  switch (kind) {
    case TransactionStep::Kind::apply: return "applying the display layout for testing";
    case TransactionStep::Kind::keep: return "keeping the display layout";
    case TransactionStep::Kind::revert: return "reverting the display layout";
    case TransactionStep::Kind::move_on: return "following the display transaction";
  }
  return "following the display transaction";
}

// Whether the compositor took `kind` up: a trial under way or refused, or the trial's end.
bool taken_up(TransactionStep::Kind kind, const DisplayTransaction& transaction) {
  if (kind == TransactionStep::Kind::apply) return transaction.state != TransactionState::requested;
  return transaction.ended();
}

// What a step that was carried out came to, in the words of the request that asked for it.
settings_app::ChangeOutcome outcome_of(TransactionStep::Kind kind, const std::optional<DisplayTransaction>& after) {
  if (!after) return {false, std::string(kUnreadable)};
  switch (after->state) {
    case TransactionState::under_test:
      if (kind == TransactionStep::Kind::apply) return {true, std::string(kUnderTest)};
      return {false, std::string(kNotTakenUp)};
    case TransactionState::kept: return {true, std::string(kKept)};
    case TransactionState::reverted: return {true, std::string(kReverted)};
    case TransactionState::rejected: return {false, after->message.value_or(std::string(kRejected))};
    default: return {false, std::string(kNotTakenUp)};
  }
}

// An output that has no configuration in the candidate yet.
OutputConfig blank_config() {
  OutputConfig c;
  c.enabled = true;
  return c;
}

std::optional<bool> doc_bool(const collab_doc::Document& doc, const std::string& key) {
  return control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, key));
}

std::optional<std::string> doc_text(const collab_doc::Document& doc, const std::string& key) {
  return control_doc::get_text(doc, control_doc::ROOT, key);
}

// Sizes and positions are worked out in 64 bits: a mode's width is unsigned 32-bit, and a sum
// near the edge of the layout must come out as what it is, not wrapped or cut to a bound.
std::pair<std::int64_t, std::int64_t> size_of(const DisplayOutput& out) {
  if (!out.hw.current_mode) return {kFallbackWidth, kFallbackHeight};
  return {out.hw.current_mode->width, out.hw.current_mode->height};
}

bool inside_layout(std::int64_t v) {
  return v >= -settings_store::hardware::kMaxPosition && v <= settings_store::hardware::kMaxPosition;
}

// The highest refresh rate at the resolution, among the output's modes.
std::optional<settings_store::hardware::OutputMode> fastest_at(const DisplayOutput& out, std::uint32_t w,
                                                               std::uint32_t h) {
  std::optional<settings_store::hardware::OutputMode> best;
  for (const auto& m : out.hw.modes) {
    if (m.width == w && m.height == h && (!best || m.refresh_mhz > best->refresh_mhz)) best = m;
  }
  return best;
}

}  // namespace

void DisplayPane::handle_layout_edits(Doc& doc) {
  const std::vector<DisplayOutput> outputs = m_outputs;
  // Edits build on what is staged already, so that several changes can be tried together.
  const DisplayConfig base = m_staged.value_or(m_working);
  DisplayConfig candidate = base;
  bool changed = false;
  std::optional<std::string> outside;  // a position asked for that the layout cannot hold

  auto config_in = [&](const std::string& connector) {
    auto it = candidate.outputs.find(connector);
    return it != candidate.outputs.end() ? it->second : blank_config();
  };

  for (const auto& out : outputs) {
    const std::string& c = out.connector();
    OutputConfig cfg = config_in(c);
    auto id = [&](std::string_view f) { return output_control_id(c, f); };

    if (auto v = doc_bool(doc, id(field::kEnabled)); v && *v != cfg.enabled) {
      cfg.enabled = *v;
      if (!*v) cfg.primary = false;
      changed = true;
    }
    if (auto v = doc_bool(doc, id(field::kPrimary)); v && *v != cfg.primary) {
      if (*v) {
        for (auto& [other, other_cfg] : candidate.outputs) other_cfg.primary = false;
      }
      cfg.primary = *v;
      changed = true;
    }
    if (auto t = doc_text(doc, id(field::kScale))) {
      if (auto s = scale_from_label(*t); s && std::fabs(*s - cfg.scale) > kScaleEpsilon) {
        cfg.scale = *s;
        changed = true;
      }
    }
    if (auto t = doc_text(doc, id(field::kMode))) {
      // With no mode configured the control shows the current one; showing it is not an edit.
      const std::optional<settings_store::hardware::OutputMode> shown = cfg.mode ? cfg.mode : out.hw.current_mode;
      if (const auto* m = out.hw.mode_by_label(*t); m && shown != *m) {
        cfg.mode = *m;
        changed = true;
      }
    }
    if (auto t = doc_text(doc, id(field::kTransform))) {
      if (auto tr = transform_from_label(*t); tr && *tr != cfg.transform) {
        cfg.transform = *tr;
        changed = true;
      }
    }
    if (out.hw.hdr_available) {
      if (auto v = doc_bool(doc, id(field::kHdr)); v && *v != cfg.hdr) {
        cfg.hdr = *v;
        changed = true;
      }
    }
    if (out.hw.vrr_available) {
      if (auto v = doc_bool(doc, id(field::kVrr)); v && *v != cfg.vrr) {
        cfg.vrr = *v;
        changed = true;
      }
    }
    if (auto t = doc_text(doc, id(field::kColorProfile))) {
      std::optional<std::string> profile;
      for (const auto& p : out.hw.color_profiles) {
        if (profile_label(out.hw, p) == *t) {
          profile = p;
          break;
        }
      }
      if (profile != cfg.color_profile) {
        cfg.color_profile = profile;
        changed = true;
      }
    }
    if (auto t = doc_text(doc, id(field::kMirror))) {
      std::optional<std::string> target;
      for (const auto& other : outputs) {
        if (mirror_label(other.display_name) == *t) {
          target = other.connector();
          break;
        }
      }
      if (target != cfg.mirror_target) {
        cfg.mirror_target = target;
        changed = true;
      }
    }
    if (auto t = doc_text(doc, id(field::kPosition))) {
      for (auto direction : kDirections) {
        const std::string prefix = fmt::format("{} of ", direction);
        if (!std::string_view(*t).starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(*t).substr(prefix.size());
        auto ref = std::find_if(outputs.begin(), outputs.end(),
                                [&](const DisplayOutput& o) { return o.display_name == rest; });
        if (ref == outputs.end()) continue;
        const OutputConfig r = config_in(ref->connector());
        const auto [w, h] = size_of(out);
        const auto [rw, rh] = size_of(*ref);
        std::int64_t x = r.x;
        std::int64_t y = r.y;
        if (direction == "Left") x -= w;
        if (direction == "Right") x += rw;
        if (direction == "Above") y -= h;
        if (direction == "Below") y += rh;
        if (!inside_layout(x) || !inside_layout(y)) {
          outside = fmt::format("{} would sit at {},{}, outside the layout", c, x, y);
        } else if (x != cfg.x || y != cfg.y) {
          cfg.x = static_cast<std::int32_t>(x);
          cfg.y = static_cast<std::int32_t>(y);
          changed = true;
        }
        break;
      }
    }
    candidate.outputs[c] = cfg;
  }

  // One primary: a newly chosen one, else the first enabled primary, else the first enabled output.
  std::optional<std::string> primary;
  for (const auto& out : outputs) {
    auto wanted = doc_bool(doc, output_control_id(out.connector(), field::kPrimary));
    auto was = base.outputs.find(out.connector());
    if (wanted == true && (was == base.outputs.end() || !was->second.primary)) {
      primary = out.connector();
      break;
    }
  }
  for (int pass = 0; !primary && pass < 2; ++pass) {
    for (const auto& out : outputs) {
      const OutputConfig& cfg = candidate.outputs[out.connector()];
      if (cfg.enabled && (pass == 1 || cfg.primary)) {
        primary = out.connector();
        break;
      }
    }
  }
  if (primary) {
    for (const auto& out : outputs) {
      OutputConfig& cfg = candidate.outputs[out.connector()];
      const bool is = out.connector() == *primary;
      if (cfg.primary != is) {
        cfg.primary = is;
        changed = true;
      }
      (void)doc.put(control_doc::ROOT, output_control_id(out.connector(), field::kPrimary), is);
    }
  }

  // Mirrored outputs run the largest resolution both offer, each at its fastest rate.
  for (const auto& mirrored : outputs) {
    OutputConfig& m_cfg = candidate.outputs[mirrored.connector()];
    if (!m_cfg.mirror_target) continue;
    auto target = std::find_if(outputs.begin(), outputs.end(),
                               [&](const DisplayOutput& o) { return o.connector() == *m_cfg.mirror_target; });
    if (target == outputs.end()) continue;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> best;
    for (const auto& t : target->hw.modes) {
      const bool shared = std::any_of(mirrored.hw.modes.begin(), mirrored.hw.modes.end(), [&](const auto& m) {
        return m.width == t.width && m.height == t.height;
      });
      if (!shared) continue;
      auto key = [](std::uint32_t w, std::uint32_t h) {
        return std::make_tuple(static_cast<std::uint64_t>(w) * h, w, h);
      };
      if (!best || key(t.width, t.height) > key(best->first, best->second)) best = std::make_pair(t.width, t.height);
    }
    if (!best) continue;
    for (const DisplayOutput* o : {&*target, &mirrored}) {
      OutputConfig& cfg = candidate.outputs[o->connector()];
      auto mode = fastest_at(*o, best->first, best->second);
      if (mode && cfg.mode != *mode) {
        cfg.mode = *mode;
        changed = true;
      }
    }
  }

  // A refused edit is over: its controls show what the edits build on again, so that the next
  // request does not read the refused values as asked for once more.
  auto refuse = [&](const std::string& why) {
    base::log::warn("rejected invalid display configuration", {.op = "display_stage", .error = why});
    write_output_controls(doc, base);
    write_arrangement_controls(doc, base, true);
    // The reason stays on the pane too: a click in the window is answered where it was made.
    m_refusal = why;
    request_rebuild();
    publish(false, why.empty() ? std::string(kRejected) : fmt::format(fmt::runtime(kRejectedBecause), why));
  };
  if (outside) {
    refuse(*outside);
    return;
  }
  if (!changed) return;
  std::vector<OutputDescriptor> descriptors;
  for (const auto& o : outputs) descriptors.push_back(o.hw);
  if (auto valid = candidate.validate_for(descriptors); !valid) {
    refuse(valid.error());
    return;
  }
  m_staged = std::move(candidate);
  m_refusal.reset();
  request_rebuild();
  publish(true, std::string(kStaged));
}

void DisplayPane::handle_transaction(Doc& doc) {
  if (control_doc::take_flag(doc, control_doc::ROOT, control::kApply)) {
    if (!m_staged) {
      publish(false, "There are no staged display changes to apply.");
    } else {
      start_step({.kind = TransactionStep::Kind::apply, .layout = *m_staged});
    }
  }
  if (control_doc::take_flag(doc, control_doc::ROOT, control::kKeep)) {
    start_step({.kind = TransactionStep::Kind::keep, .layout = std::nullopt});
  }
  if (control_doc::take_flag(doc, control_doc::ROOT, control::kRevert)) {
    start_step({.kind = TransactionStep::Kind::revert, .layout = std::nullopt});
  }
  move_transaction_on();
}

std::expected<void, std::string> carry_out(const TransactionStep& step) {
  using Kind = TransactionStep::Kind;
  switch (step.kind) {
    case Kind::apply: {
      if (!step.layout) return std::unexpected(std::string("There are no staged display changes to apply."));
      if (auto requested = DisplayTransaction::request(*step.layout); !requested) {
        base::log::warn("failed to stage display configuration", {.op = "display_apply", .error = requested.error()});
        return std::unexpected(fmt::format("Display configuration could not be staged: {}", requested.error()));
      }
      return {};
    }
    case Kind::keep: {
      auto current = DisplayTransaction::load();
      if (!current) return std::unexpected(std::string("There is no display transaction to keep."));
      if (auto kept = current->request_confirmation(); !kept) {
        base::log::warn("failed to confirm display configuration", {.op = "display_keep", .error = kept.error()});
        return std::unexpected(fmt::format("Display configuration could not be kept: {}", kept.error()));
      }
      return {};
    }
    case Kind::revert: {
      auto current = DisplayTransaction::load();
      if (!current) return std::unexpected(std::string("There is no display transaction to revert."));
      if (auto reverted = current->request_revert(); !reverted) {
        base::log::warn("failed to revert display configuration", {.op = "display_revert", .error = reverted.error()});
        return std::unexpected(fmt::format("Display configuration could not be reverted: {}", reverted.error()));
      }
      return {};
    }
    case Kind::move_on: (void)DisplayTransaction::load(); return {};
  }
  return {};
}

std::expected<StepEnd, std::string> take_step(const TransactionStep& step) {
  try {
    const base::LockWaitScope within(step.wait_until);
    if (auto done = carry_out(step); !done) return std::unexpected(std::move(done.error()));
    // Where the step left the device, read here: the pane follows it without reading on its own.
    const auto ended = [] { return StepEnd{DisplayTransaction::look(), DisplayConfig::load()}; };
    if (step.kind == TransactionStep::Kind::move_on) return ended();
    // The request ends once the compositor has taken the step up, which loading the transaction
    // lets it do.
    const auto until = std::chrono::steady_clock::now() + kStepAnswerLimit;
    for (;;) {
      auto after = DisplayTransaction::load();
      if (!after || taken_up(step.kind, *after) || std::chrono::steady_clock::now() >= until) {
        return StepEnd{std::move(after), DisplayConfig::load()};
      }
      std::this_thread::sleep_for(kStepAnswerLook);
    }
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Display configuration could not be changed: {}", e.what()));
  }
}

void DisplayPane::start_step(TransactionStep step) {
  step.wait_until = std::chrono::steady_clock::now() + base::kSharedFileLockLimit;
  const TransactionStep::Kind kind = step.kind;
  const std::string key(step_key(kind));
  settings_app::WorkPlace* place = &work();
  using Done = std::expected<StepEnd, std::string>;
  (void)work().change<DisplayPane>(
      key, [step = std::move(step)]() -> Done { return take_step(step); },
      [place, kind](Done done, DisplayPane* pane, Doc* doc) -> std::optional<settings_app::ChangeOutcome> {
        // The shown instance follows the step at once: a trial's end drops what is staged before
        // the request hears of it. Any other follows it at its next pass, the next instance when
        // it is built.
        if (pane != nullptr && doc != nullptr && done) {
          pane->follow_transaction(*doc, done->transaction, with_every_output(done->layout, pane->m_outputs));
        }
        if (kind == TransactionStep::Kind::move_on) return std::nullopt;
        const settings_app::ChangeOutcome outcome =
            done ? outcome_of(kind, done->transaction) : settings_app::ChangeOutcome{false, done.error()};
        place->lines()->put(std::string(settings_app::kPaneLine),
                            outcome.succeeded ? settings_app::StatusLine::info(outcome.message)
                                              : settings_app::StatusLine::error(outcome.message));
        return outcome;
      },
      std::string(step_words(kind)), std::string(kTransactionLane));
  if (kind != TransactionStep::Kind::move_on) (void)wait_on(key);
}

bool DisplayPane::transaction_step_pending() const { return work().lane_busy(kTransactionLane); }

void DisplayPane::move_transaction_on() {
  // The compositor's part is a change of the device: on a worker, once no other step is out.
  if (m_transaction && m_transaction->moves_on(settings_store::hardware::unix_ms()) && !transaction_step_pending()) {
    start_step({.kind = TransactionStep::Kind::move_on, .layout = std::nullopt});
  }
}

void DisplayPane::follow_transaction(Doc& doc, std::optional<DisplayTransaction> transaction, const DisplayConfig& layout) {
  m_transaction = std::move(transaction);
  const auto& current = m_transaction;
  if (!current) return;
  move_transaction_on();
  const auto state = static_cast<std::uint8_t>(current->state);
  if (current->id == m_last_transaction_id && state == m_last_transaction_state) return;
  m_last_transaction_id = current->id;
  m_last_transaction_state = state;
  m_refusal.reset();
  request_rebuild();
  if (!current->ended()) return;
  m_working = layout;
  m_staged.reset();
  const DisplayConfig working = m_working;
  write_output_controls(doc, working);
  write_arrangement_controls(doc, working, true);
}

}  // namespace panes::display
