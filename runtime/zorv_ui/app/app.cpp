#include "zorv_ui/app/app.hpp"

namespace zorv_ui::app {

App::App(std::string app_id)
    : m_executor(std::make_shared<zorv_actions::executor::Executor>()), m_host(m_executor, std::move(app_id)) {
  // Typed actions of outside callers resolve against the same document as the application's own.
  m_endpoint.set_document(&m_document);
}

}  // namespace zorv_ui::app
