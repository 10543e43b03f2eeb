// The root widget's state snapshot: whether the window is laid out, what the search field holds
// and shows, the selected pane, the sidebar rows on screen, the narrow state and the state of
// the runtime's document for the root. Producing it changes nothing.
#include <cmath>

#include "settings_app/settings_app.hpp"

namespace settings_app {

namespace w = zorv_ui::widget;
using Json = nlohmann::ordered_json;

namespace {

// Both branches of the snapshot write this label, so its presence doesn't show that a document was
// given; a non-null `document_actor` does.
constexpr std::string_view kWitnessKind = "effective_heads_on_disposable_clone";

// The finite checks matter because an infinite x1 would pass the comparison alone. The strict
// comparisons reject empty and inverted rectangles, so {0, 0, 0, 0} is not usable.
bool usable(const zorv_ui::Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1) && r.x1 > r.x0 &&
         r.y1 > r.y0;
}

Json rect_json(const zorv_ui::Rect& r) { return Json::array({r.x0, r.y0, r.x1, r.y1}); }

// Each byte gives two lowercase digits, high half first, so 0x0A becomes "0a" and the leading zero
// is kept.
std::string actor_hex(const collab_doc::ActorId& actor) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : actor) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// `search` stays empty when the tree holds no search field, and the snapshot then writes null for
// the values taken from it. `search_rect` repeats the rectangle in its own type so that `usable`
// can test it.
struct TreeFindings {
  std::optional<Json> search;  // {"rect", "focused", "caret_byte", "text"}
  std::optional<zorv_ui::Rect> search_rect;
  std::vector<std::string> row_ids;
};

// Visits descendants depth first, parent before children, so `row_ids` follows tree order. The
// starting widget itself is not examined. The first search field met wins, and later ones are
// ignored.
void walk(const w::Widget& widget, TreeFindings& found) {
  for (const w::Widget& child : widget.children()) {
    const std::optional<std::string> control = child.control_id();
    if (control && *control == kSearchFieldId && !found.search) {
      // Without a text review the rectangle and focus are still reported, while caret and text
      // become null.
      const auto review = child.text_review();
      const zorv_ui::Rect r = child.get_rect();
      found.search_rect = r;
      found.search = Json{{"rect", rect_json(r)},
                          {"focused", child.has_focus()},
                          {"caret_byte", review ? Json(review->caret) : Json(nullptr)},
                          {"text", review ? Json(review->text) : Json(nullptr)}};
    }
    if (child.type_name() == "SidebarRow" && control) {
      // A row's control id is compared with pane titles, but the pane's id is what gets recorded.
      // A row matching no title is left out, and so is missing from `rendered_result_count` too.
      for (const Pane pane : sidebar_order()) {
        if (title(pane) == *control) {
          found.row_ids.emplace_back(id(pane));
          break;
        }
      }
    }
    walk(child, found);
  }
}

}  // namespace

Json SettingsApp::snapshot(const collab_doc::Document* document, std::optional<collab_doc::ObjId> object) const {
  (void)object;
  TreeFindings found;
  walk(*this, found);

  // The first test guards the dereference after it. Both the search field and the root need a
  // usable rectangle.
  const bool ready = found.search_rect && usable(*found.search_rect) && usable(m_rect);
  const bool narrow = m_shell && m_shell->is_narrow();
  // A wide shell counts as open whatever `sidebar_shown` says. Without a shell, both this and
  // `narrow` are false.
  const bool sidebar_open = m_shell && (!m_shell->is_narrow() || m_shell->sidebar_shown());

  Json out = Json::object();
  out["app"] = std::string(kAppId);
  out["search_id"] = std::string(kSearchFieldId);
  out["ready"] = ready;
  out["local_search_text"] = m_search_text.get();
  out["synchronized_search_query"] = m_applied_query;
  out["search_widget_text"] = found.search ? (*found.search)["text"] : Json(nullptr);
  out["search_caret_byte"] = found.search ? (*found.search)["caret_byte"] : Json(nullptr);
  out["search_focused"] = found.search ? (*found.search)["focused"] : Json(nullptr);
  out["search_rect"] = found.search ? (*found.search)["rect"] : Json(nullptr);
  out["root_rect"] = rect_json(m_rect);
  out["selected_category"] = std::string(id(m_selected));
  out["rendered_result_count"] = found.row_ids.size();
  out["rendered_category_ids"] = found.row_ids;
  out["narrow"] = narrow;
  out["sidebar_open"] = sidebar_open;
  if (document != nullptr) {
    // Committing the pending operations happens on a copy, so the runtime's open transaction
    // and its heads stay exactly as they were.
    collab_doc::Document copy = document->clone();
    copy.commit();
    Json heads = Json::array();
    for (const auto& h : copy.heads()) heads.push_back(collab_doc::to_hex(h));
    out["document_root"] = document->dump();
    out["document_actor"] = actor_hex(document->actor_id());
    out["document_witness_kind"] = std::string(kWitnessKind);
    out["effective_document_heads"] = std::move(heads);
    // Read from the original, not the committed copy, so operations still pending there are
    // counted.
    out["original_pending_ops"] = document->pending_ops();
  } else {
    // Keeps the same keys as the branch above, so a reader finds each one with or without a
    // document.
    out["document_root"] = nullptr;
    out["document_actor"] = nullptr;
    out["document_witness_kind"] = std::string(kWitnessKind);
    out["effective_document_heads"] = Json::array();
    out["original_pending_ops"] = 0;
  }
  return out;
}

std::optional<std::string> SettingsApp::debug_snapshot(const collab_doc::Document& document,
                                                       const collab_doc::ObjId& object) const {
  return snapshot(&document, object).dump();
}

}  // namespace settings_app
