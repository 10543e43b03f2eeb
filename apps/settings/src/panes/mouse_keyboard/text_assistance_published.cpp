// The Mouse & Keyboard pane's published preferences: the two text-assistance switches, stored in
// their own section of the settings store.
#include <tuple>

#include "panes/mouse_keyboard/input_section.hpp"
#include "panes/mouse_keyboard/text_assistance.hpp"
#include "settings_store/sections.hpp"

namespace actions {

namespace {

namespace mk = panes::mouse_keyboard;

// Gives the loader the signature that the reading call below takes. Both rows pass this same
// function and differ only in the member they pick from its result.
mk::TextAssistance stored_text_assistance(StoredPreferences&) { return mk::load_text_assistance(); }

}  // namespace

// Each row ties a published key to a stored name and a member: "text.check_spelling" reads the
// check_spelling member and writes the key "check_spelling". The lambdas keep string views after
// this function returns, which works because they point at constants.
std::vector<PublishedRow> text_assistance_published_rows() {
  std::vector<PublishedRow> rows;
  for (auto [key, name, field, title] :
       {std::tuple{mk::kCheckSpellingControl, mk::kCheckSpelling, &mk::TextAssistance::check_spelling,
                   std::string_view("Check spelling while typing")},
        std::tuple{mk::kAutoCorrectControl, mk::kAutoCorrect, &mk::TextAssistance::auto_correct,
                   std::string_view("Auto-correct obvious misspellings")}}) {
    rows.push_back(PublishedRow{{std::string(key)},
                                [field](StoredPreferences& s) -> std::optional<records::SettingValue> {
                                  return records::SettingValue{s.reading(&stored_text_assistance).*field};
                                },
                                [key, name](const records::SettingValue& value,
                                            StoredPreferences& s) -> std::expected<void, zorv_actions::ActionError> {
                                  // Null means the value is not a boolean; it is refused before
                                  // anything is written.
                                  const bool* on = bool_value_of(value);
                                  if (!on) return std::unexpected(setting_not_a_choice(key, value));
                                  // Counts as success without touching the settings file.
                                  if (s.already_stored()) return {};
                                  // Holds only the key being changed, so the other switch is not
                                  // part of this update.
                                  settings_store::Document object = settings_store::Document::object();
                                  object[std::string(name)] = *on;
                                  if (auto saved = settings_store::update_section(mk::kTextAssistanceSection, object);
                                      !saved) {
                                    // Passes the store's error text on, so the dispatch fails with
                                    // the reason.
                                    return std::unexpected(zorv_actions::ActionError::failed(saved.error().text()));
                                  }
                                  return {};
                                },
                                PublishedKind::boolean});
    rows.back().title = title;
  }
  return rows;
}

}  // namespace actions
