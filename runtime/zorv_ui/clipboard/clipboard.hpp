#pragma once
// The clipboard text fields copy to and paste from. The window backend installs the system's
// clipboard; without a window (tests, headless runs) an in-process one serves.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorv_ui::clipboard {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void set_text(std::string_view text) = 0;
  [[nodiscard]] virtual std::optional<std::string> text() = 0;
};

// The installed clipboard (UI thread).
Clipboard& current();
// Installs `clipboard`; none puts the in-process one back.
void install(std::shared_ptr<Clipboard> clipboard);

}  // namespace zorv_ui::clipboard
