/*
 * Holds the one process-wide clipboard, an in-process store until `install` replaces it.
 */
#include "zorv_ui/clipboard/clipboard.hpp"

namespace zorv_ui::clipboard {
namespace {

class InProcessClipboard final : public Clipboard {
 public:
  void set_text(std::string_view text) override { m_text = std::string(text); }
  std::optional<std::string> text() override { return m_text; }

 private:
  std::optional<std::string> m_text;
};

std::shared_ptr<Clipboard>& slot() {
  static std::shared_ptr<Clipboard> installed = std::make_shared<InProcessClipboard>();
  return installed;
}

}  // namespace

Clipboard& current() { return *slot(); }

// The slot lets go of the old clipboard here, so a reference from `current` must not be kept
// across an install.
void install(std::shared_ptr<Clipboard> clipboard) {
  slot() = clipboard ? std::move(clipboard) : std::make_shared<InProcessClipboard>();
}

}  // namespace zorv_ui::clipboard
