#pragma once
// The application's own action host: invokes actions on behalf of the application's controls and
// dispatches its typed requests, always as the in-process caller. A failure is logged as
// "action dispatch failed" and handed back; controls usually drop it.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "collab_doc/document.hpp"
#include "zorv_actions/action.hpp"
#include "zorv_actions/context.hpp"
#include "zorv_actions/door.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_actions/resource.hpp"

namespace zorv_actions::host {

// A typed request addressed to an application: the action's type, its payload as JSON, a label
// for people, and the target application.
struct TypedActionRequest {
  std::string type_id;
  std::optional<nlohmann::json> payload;
  std::string label;
  std::optional<std::string> target_app_id;
  std::optional<std::string> target_app_name;
};

class ActionHost {
 public:
  ActionHost(std::shared_ptr<executor::Executor> executor, std::string app_id);

  [[nodiscard]] const std::string& app_id() const { return m_app_id; }
  [[nodiscard]] executor::Executor& executor() { return *m_executor; }
  [[nodiscard]] context::ActionContext context() const;

  std::expected<executor::Outcome, ActionError> invoke(const door::ActionAddress& address, const ActionArgs& args,
                                                       collab_doc::Document* document = nullptr);
  std::expected<executor::Outcome, ActionError> invoke(const resource::UnitBinding& binding,
                                                       collab_doc::Document* document = nullptr) {
    return invoke(binding.address, binding.arguments(), document);
  }
  template <class Value>
  std::expected<executor::Outcome, ActionError> invoke(const resource::ActionBinding<Value>& binding,
                                                       const Value& value, collab_doc::Document* document = nullptr) {
    return invoke(binding.address, binding.arguments(value), document);
  }

  // Dispatches a typed request to this application with the document's actor and heads as
  // context, and resolves it against the document.
  std::expected<void, ActionError> dispatch_with_context(collab_doc::Document& document,
                                                         const TypedActionRequest& request);

 private:
  std::shared_ptr<executor::Executor> m_executor;
  std::string m_app_id;
};

}  // namespace zorv_actions::host
