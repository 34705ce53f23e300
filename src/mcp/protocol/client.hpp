#pragma once

// Our MCP protocol client over one transport: JSON-RPC 2.0 requests matched
// to their responses by id, notifications, answers to the few requests a
// server may send us, the start-up handshake, tool listing across pages and
// cancellation of a request whose caller gave up.
//
// Thread-safe: any thread may send requests; responses are matched on the
// transport's thread. Dropping or closing the client closes its transport.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/protocol/transport.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/one_shot.hpp"

namespace mcp::protocol {

using Clock = std::chrono::steady_clock;

// The version we ask for, and the versions we speak, newest first.
inline constexpr std::string_view PREFERRED_PROTOCOL_VERSION = "2025-11-25";
inline constexpr std::string_view SUPPORTED_PROTOCOL_VERSIONS[] = {"2026-07-28", "2025-11-25", "2025-06-18",
                                                                   "2025-03-26", "2024-11-05"};
inline constexpr std::string_view CLIENT_NAME = "vudovoveviz";
inline constexpr std::string_view CLIENT_VERSION = "0.1.0";

inline constexpr std::string_view TRANSPORT_CLOSED_TEXT = "Transport closed";
inline constexpr std::string_view UNEXPECTED_RESPONSE_TEXT = "Unexpected response type";
inline constexpr std::string_view REQUEST_TIMED_OUT_TEXT = "Request timed out";
inline constexpr std::string_view REQUEST_CANCELLED_TEXT = "cancelled";
// Whether a request ended because its caller's token was cancelled.
inline bool is_request_cancelled(std::string_view error) { return error == REQUEST_CANCELLED_TEXT; }

// The two start-up modes. Discovery asks for the preferred version and
// accepts only an answer among the versions we speak; legacy takes whatever
// version the server answers with.
enum class StartMode { Discovery, Legacy };

// "Mcp error: <code>: <message>" with "(<data>)" when the error carries data.
// In this header for its test of both forms.
std::string rpc_error_text(const platform::Json& error);

class Client {
 public:
  explicit Client(std::unique_ptr<Transport> transport);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The result of `method`, or an error text: the server's error
  // (rpc_error_text), TRANSPORT_CLOSED_TEXT, "Transport send error: ...",
  // REQUEST_TIMED_OUT_TEXT when the deadline passes, REQUEST_CANCELLED_TEXT
  // as soon as `cancel` fires (nothing is sent when it already has). A
  // request given up on is cancelled at the server, its late answer dropped.
  platform::Result<platform::Json> request(std::string_view method, platform::Json params, Clock::time_point deadline,
                                           const platform::runtime::CancellationToken* cancel = nullptr);
  platform::Result<void> notify(std::string_view method, platform::Json params);

  // initialize, the version check of the mode, then the initialized notice.
  platform::Result<void> handshake(StartMode mode, Clock::time_point deadline,
                                   const platform::runtime::CancellationToken* cancel);
  // Every tool across pages, in the server's order.
  platform::Result<std::vector<platform::Json>> list_all_tools(Clock::time_point deadline,
                                                               const platform::runtime::CancellationToken* cancel);

  // The initialize result once the handshake is done; null before.
  platform::Json initialize_result() const;
  bool declares_tools() const;
  bool is_closed() const;
  // Closes the transport and waits for its threads; pending requests end
  // with TRANSPORT_CLOSED_TEXT. Idempotent.
  void close();

 private:
  using Reply = platform::Result<platform::Json>;
  void on_message(platform::Json message);
  void on_request_failed(const platform::Json& id, std::string text);
  // Ends the pending request with this id with `error`; nothing when none is.
  void fail_pending(const platform::Json& id, std::string error);
  void on_closed(std::string reason);
  void answer_server_request(const platform::Json& message);
  void fail_all_pending(const std::string& text);

  std::unique_ptr<Transport> transport_;
  mutable std::mutex mutex_;
  std::map<std::int64_t, platform::runtime::OneShotSender<Reply>> pending_;
  std::int64_t next_id_ = 1;
  bool closed_ = false;
  platform::Json initialize_result_;
  std::mutex close_mutex_;
  bool transport_closed_ = false;
};

}  // namespace mcp::protocol
