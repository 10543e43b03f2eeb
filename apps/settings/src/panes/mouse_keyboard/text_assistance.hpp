#pragma once
// The two text-assistance switches of the Mouse & Keyboard pane, stored in the "text_assistance"
// section of the settings store and published as "text.check_spelling" / "text.auto_correct".
#include <string_view>

namespace panes::mouse_keyboard {

inline constexpr std::string_view kTextAssistanceSection = "text_assistance";
inline constexpr std::string_view kCheckSpelling = "check_spelling";
inline constexpr std::string_view kAutoCorrect = "auto_correct";
inline constexpr std::string_view kCheckSpellingControl = "text.check_spelling";
inline constexpr std::string_view kAutoCorrectControl = "text.auto_correct";

// The two switches as stored; a missing or non-boolean key counts as on.
struct TextAssistance {
  bool check_spelling = true;
  bool auto_correct = true;
};

// Writes one key of the "text_assistance" section; a failure is logged (op
// "text_assistance_save"), not shown.
void save_text_assistance(std::string_view key, bool value);
// The stored switches.
[[nodiscard]] TextAssistance load_text_assistance();

}  // namespace panes::mouse_keyboard
