#pragma once
// A client of the local action endpoint: sends request lines and reads answer lines.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorv_actions/endpoint/local_socket.hpp"

namespace zorv_actions::endpoint {

// Longest answer line a client accepts (a whole catalogue fits many times over).
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

class EndpointClient {
 public:
  static std::expected<EndpointClient, std::string> connect(const std::filesystem::path& socket_path);
  explicit EndpointClient(UniqueFd fd) : m_fd(std::move(fd)) {}

  // Writes `text` as it is (callers add the newline where they mean one).
  std::expected<void, std::string> send_raw(std::string_view text);
  std::expected<void, std::string> send(const nlohmann::json& request);
  // The client will send nothing more; answers can still be read.
  void shutdown_write();
  // The next answer line without its newline; an error on timeout, end of stream or a line
  // longer than kMaxAnswerBytes.
  std::expected<std::string, std::string> read_line(std::chrono::milliseconds timeout);
  // True when the server closed the connection (nothing more to read) within `timeout`.
  bool closed_within(std::chrono::milliseconds timeout);

  // Sends `request` and reads answers until one with a final status; `on_answer` sees every
  // answer as it arrives, parsed and as the line the application wrote. Answers the final one;
  // a connection refused at the door answers with the application's refusal line.
  using AnswerFn = std::function<void(const nlohmann::json& answer, std::string_view line)>;
  std::expected<nlohmann::json, std::string> call(const nlohmann::json& request, std::chrono::milliseconds timeout,
                                                  const AnswerFn& on_answer = {});

  [[nodiscard]] int fd() const { return m_fd.get(); }

 private:
  UniqueFd m_fd;
  std::string m_buffer;
};

}  // namespace zorv_actions::endpoint
