/*
 * Checks that the SetSetting builders keep the key and store each value as its own kind.
 */
#include "lib/set_setting.hpp"

#include <gtest/gtest.h>

namespace lib_set_setting_test {

TEST(SetSettingTest, BuildersKeepKeyAndValueKind) {
  const auto b = actions::set_setting_bool("appearance.high_contrast", true);
  EXPECT_EQ(b.key, "appearance.high_contrast");
  EXPECT_EQ(b.value, records::SettingValue{true});
  std::string theme = "dark";
  // theme is passed as an lvalue, so the by-value parameter takes a copy.
  const auto t = actions::set_setting_text("appearance.theme", theme);
  EXPECT_EQ(theme, "dark");  // a borrowed value is copied
  EXPECT_EQ(t.value, records::SettingValue{std::string("dark")});
  EXPECT_EQ(control_doc::bool_update("shortcuts.vim_mode", false), actions::set_setting_bool("shortcuts.vim_mode", false));
  // The JSON names the value's kind, here Bool, around the value.
  EXPECT_EQ(actions::settings_action(b).serialize(),
            R"({"SetSetting":{"key":"appearance.high_contrast","value":{"Bool":true}}})");
}

}  // namespace lib_set_setting_test
