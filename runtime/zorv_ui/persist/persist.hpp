#pragma once
// Window and application state the runtime keeps between runs, by application id. This store
// holds values for the life of the process only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorv_ui::persist {

class Store {
 public:
  explicit Store(std::string app_id) : m_app_id(std::move(app_id)) {}
  [[nodiscard]] const std::string& app_id() const { return m_app_id; }
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
  void set(std::string key, std::string value);

 private:
  std::string m_app_id;
  std::map<std::string, std::string, std::less<>> m_values;
};

std::unique_ptr<Store> open(std::string_view app_id);
using Opener = std::unique_ptr<Store> (*)(std::string_view app_id);

}  // namespace zorv_ui::persist
