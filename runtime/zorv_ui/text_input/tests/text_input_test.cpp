/*
 * Drives whole text fields through events, layout and drawing, and checks what they hand out:
 * state, clipboard, bound cell, accessibility node and control invocations. The helpers send typed
 * text and keys as separate events, and the field takes either only while it has focus. Concealed
 * fields share one set of checks, run over secret storage and over plain storage. The pointer test
 * needs a layout and a draw first, since the field finds caret stops from the line it last drew.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include "zorv_ui/clipboard/clipboard.hpp"
#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/text_input/text_input.hpp"

namespace zorv_ui::widget::text_input {
namespace text_input_test {

void type(TextInput& t, std::string_view text) {
  EventContext ctx;
  t.handle_event(TextEntry{std::string(text)}, 1.0, ctx);
}

// Returns whether the field consumed the key. The context is new for each call, so an earlier
// event cannot leave `handled` set.
bool key(TextInput& t, NamedKey k, std::string text = {}, bool ctrl = false, bool shift = false) {
  EventContext ctx;
  t.handle_event(Key{.key = k, .text = std::move(text), .shift = shift, .ctrl = ctrl}, 1.0, ctx);
  return ctx.handled;
}

// Shortcuts arrive as NamedKey::none with the letter in `text`; the field looks at the letter only
// because ctrl is set.
bool ctrl(TextInput& t, char c, bool shift = false) { return key(t, NamedKey::none, std::string(1, c), true, shift); }

TEST(TextInput, SearchFieldPublishesEditsAndFollowsItsCell) {
  auto cell = local_state::LocalStateHandle<std::string>::create("");
  auto field = TextInput::from_state(cell);
  field->with_kind(InputKind::search).with_id("settings.search").with_placeholder("Search settings");
  EXPECT_EQ(field->control_id(), "settings.search");
  field->set_focus(true);
  type(*field, "blue");
  type(*field, "t");
  key(*field, NamedKey::backspace);
  EXPECT_EQ(cell.get(), "blue");
  EXPECT_EQ(field->get_state(), "blue");
  ASSERT_TRUE(field->text_review().has_value());
  EXPECT_EQ(field->text_review()->caret, 4U);

  cell.set("network");  // written elsewhere
  SyncContext sync;
  // The write above gave the cell a version the field has not recorded, so sync() takes the new
  // text. The field's own edits record their version and are not read back.
  field->sync(sync);
  EXPECT_EQ(field->get_state(), "network");
  EXPECT_EQ(field->accessibility()->value, "network");
}

TEST(TextInput, ClipboardKeysCopyCutPasteAndUndo) {
  auto field = TextInput::local();
  field->set_focus(true);
  type(*field, "alpha beta");
  key(*field, NamedKey::left, {}, true, true);  // select "beta"
  EXPECT_TRUE(ctrl(*field, 'x'));
  EXPECT_EQ(field->get_state(), "alpha ");
  EXPECT_EQ(clipboard::current().text(), "beta");
  // Home moves the caret from 6 to 0, so the paste lands in front of "alpha ".
  key(*field, NamedKey::home);
  EXPECT_TRUE(ctrl(*field, 'v'));
  EXPECT_EQ(field->get_state(), "betaalpha ");
  EXPECT_TRUE(ctrl(*field, 'z'));
  EXPECT_EQ(field->get_state(), "alpha ");
  EXPECT_TRUE(ctrl(*field, 'z', true));
  EXPECT_EQ(field->get_state(), "betaalpha ");
}

TEST(TextInput, AnUnfocusedFieldIgnoresKeysAndText) {
  auto field = TextInput::local();
  type(*field, "x");
  EXPECT_FALSE(key(*field, NamedKey::backspace));
  EXPECT_EQ(field->get_state(), "");
}

// Every way a field can hand out its text, for a concealed field.
void expect_text_never_leaves(TextInput& field) {
  // A known clipboard text shows that a refused copy or cut writes nothing, not even an empty
  // string.
  clipboard::current().set_text("before");
  EXPECT_EQ(field.get_state(), std::nullopt);
  EXPECT_EQ(field.text_review(), std::nullopt);
  const auto node = field.accessibility();
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->value, std::nullopt);
  // Selecting everything first gives copy and cut something to refuse; without a selection they
  // would do nothing in a plain field too.
  ctrl(field, 'a');
  ctrl(field, 'c');
  ctrl(field, 'x');
  EXPECT_EQ(clipboard::current().text(), "before");
  EXPECT_FALSE(field.model().can_undo());
  EXPECT_EQ(field.model().history_size(), 0U);
  key(field, NamedKey::enter);
  // Enter prepares an invocation only for a field with a change path or an action, so a field with
  // neither skips these checks.
  if (auto inv = field.take_control_invocation()) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(inv->value));
    EXPECT_EQ(inv->document_key, std::nullopt);
  }
  EXPECT_FALSE(field.needs_commit());
}

TEST(TextInput, ExternalBufferFieldEditsTheSecretAndNeverExposesIt) {
  base::SecretBuffer password;
  auto cell = local_state::LocalStateHandle<std::string>::create("");
  auto field = TextInput::from_state(cell);
  field->with_kind(InputKind::password).with_id("users.form.password").with_external_buffer(password);
  field->with_on_change_path("users.form.password");
  field->set_focus(true);
  type(*field, "s3cret pass");
  // The field was given its own SecretBuffer object, yet the edits show up here: both refer to the
  // same storage.
  EXPECT_TRUE(password.with_text([](std::string_view t) { return t == "s3cret pass"; }));
  EXPECT_EQ(cell.get(), "");  // the secret is never copied into the plain cell
  expect_text_never_leaves(*field);
  // Cut was refused, so the secret is whole.
  EXPECT_EQ(password.len(), 11U);
  // Undo does nothing either.
  ctrl(*field, 'z');
  EXPECT_EQ(password.len(), 11U);
}

TEST(TextInput, PasswordKindOverPlainStorageIsConcealedToo) {
  auto field = TextInput::local();
  field->with_initial_value("typed before").with_kind(InputKind::password);
  field->set_focus(true);
  type(*field, "more");
  expect_text_never_leaves(*field);
  // "typed before" has 12 caret stops to step over and "more" has 4; each of the 16 becomes a
  // three-byte bullet, 48 bytes in all.
  EXPECT_EQ(field->model().masked_text().size(), 16U * 3);
}

TEST(TextInput, DisabledOrUnavailableFieldTakesNoFocusAndShowsNoTextCursor) {
  auto field = TextInput::local();
  layout::LayoutTree tree;
  layout::LayoutContext ctx(tree);
  // cursor_at() tests the field's rectangle, which stays unset until a layout has run.
  layout::run_layout(*field, ctx, {300, 40});
  const Rect r = field->get_rect();
  ASSERT_FALSE(r.is_unset());
  EXPECT_EQ(field->cursor_at(r.x0 + 5, r.y0 + 5), kCursorText);
  EXPECT_EQ(field->control_id(), "text_input");
  field->with_disabled(true);
  EXPECT_FALSE(field->is_focusable());
  EXPECT_EQ(field->cursor_at(r.x0 + 5, r.y0 + 5), std::nullopt);

  auto bound = TextInput::local();
  const BoundAction action{"settings.section:users", "rename", "Rename"};
  bound->on_action(action);
  EXPECT_TRUE(bound->is_focusable());
  // The availability names actions that are unavailable, so listing the bound one makes the field
  // unusable.
  bound->refresh_control_action_availability(ActionAvailability{{action}});
  EXPECT_FALSE(bound->is_focusable());
}

TEST(TextInput, ClickPlacesTheCaretAndDragSelects) {
  auto field = TextInput::local();
  field->with_initial_value("hello world");
  layout::LayoutTree tree;
  layout::LayoutContext lctx(tree);
  layout::run_layout(*field, lctx, {300, 40});
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 40);
  cairo_t* cr = cairo_create(surface);
  const auto theme = theme::Theme::dark();
  // Drawing sets the line that a press is measured against. Without it, place_caret_at() would put
  // the caret at 0 wherever the pointer is.
  field->draw(draw::DrawArgs{.cr = cr, .theme = &theme});
  const Rect r = field->get_rect();

  EventContext press;
  press.path = {};
  // One unit inside the 10 unit padding, so the nearest stop is the first.
  field->handle_event(PointerButton{.button = 0, .pressed = true, .x = r.x0 + 11, .y = r.y0 + 10}, 1.0, press);
  EXPECT_TRUE(press.handled);
  EXPECT_TRUE(press.pointer_capture.has_value());
  EXPECT_TRUE(field->wants_pointer_capture());
  EXPECT_EQ(field->model().caret(), 0U);
  EventContext drag;
  // The move carries no button state; the capture begun by the press makes it extend the
  // selection. Its x lies beyond the text, so the caret takes the last stop, 11.
  field->handle_event(PointerMove{.x = r.x1 - 2, .y = r.y0 + 10}, 1.0, drag);
  EXPECT_EQ(field->model().selection_range(), std::make_pair(std::size_t{0}, std::size_t{11}));
  EventContext up;
  field->handle_event(PointerButton{.button = 0, .pressed = false, .x = r.x1 - 2, .y = r.y0 + 10}, 1.0, up);
  EXPECT_FALSE(field->wants_pointer_capture());
  field->set_focus(true);
  EXPECT_TRUE(field->ime_cursor_rect().has_value());

  // A double click on "world" selects it.
  field->draw(draw::DrawArgs{.cr = cr, .theme = &theme});
  // This is right of the text, so each press lands on stop 11, and the word found there is bytes 6
  // to 11. It is also more than 4 units from the first press of this test, which therefore does
  // not count as half of a double click.
  const double wx = r.x1 - 20;
  for (int i = 0; i < 2; ++i) {
    EventContext c;
    field->handle_event(PointerButton{.button = 0, .pressed = true, .x = wx, .y = r.y0 + 10}, 1.0, c);
    EventContext u;
    field->handle_event(PointerButton{.button = 0, .pressed = false, .x = wx, .y = r.y0 + 10}, 1.0, u);
  }
  EXPECT_EQ(field->model().selection_range(), std::make_pair(std::size_t{6}, std::size_t{11}));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace zorv_ui::widget::text_input

}  // namespace text_input_test
