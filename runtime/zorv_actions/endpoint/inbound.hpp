#pragma once
// What the socket thread hands the UI thread: one parsed request, who sent it, and the way back.
// The way back is a channel of its own per request; every line sent on it also nudges the socket
// thread so the answer goes out without waiting for its next tick.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/channel.hpp"
#include "zorv_actions/endpoint/protocol.hpp"

namespace zorv_actions::endpoint {

struct AnswerLine {
  std::string text;  // one JSON line, newline included
  bool final = true;
};

class Reply {
 public:
  Reply(base::Sender<AnswerLine> lines, std::shared_ptr<const std::function<void()>> notify)
      : m_lines(std::move(lines)), m_notify(std::move(notify)) {}

  // Queues one answer line; false when the connection is gone.
  bool send(Status status, const nlohmann::ordered_json& extra = nlohmann::ordered_json::object()) const {
    return send_line(AnswerLine{answer_line(status, extra), is_final(status)});
  }
  bool send_message(Status status, std::string_view message) const {
    return send_line(AnswerLine{message_line(status, message), is_final(status)});
  }
  bool send_line(AnswerLine line) const {
    const bool sent = m_lines.send(std::move(line));
    if (sent && m_notify && *m_notify) (*m_notify)();
    return sent;
  }
  // False once the client's connection is gone.
  [[nodiscard]] bool connected() const { return m_lines.receiver_alive(); }

 private:
  base::Sender<AnswerLine> m_lines;
  std::shared_ptr<const std::function<void()>> m_notify;
};

struct Inbound {
  Request request;
  uid_t uid = 0;
  pid_t pid = 0;
  Reply reply;
};

}  // namespace zorv_actions::endpoint
