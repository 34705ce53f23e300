#pragma once

// The remote command table: every command type the broker relays, answered
// with one DispatchResult. The three long-running types ("execute" and the
// two terminal waits) run in tasks of their own (broker/command_handler);
// here they only have their bodies.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "gateway/commands/inflight.hpp"
#include "gateway/protocol/frames.hpp"
#include "platform/json.hpp"

namespace gateway::commands {

inline constexpr std::string_view UNKNOWN_COMMAND_PREFIX = "Unknown command type: ";
inline constexpr std::string_view COMMAND_REQUIRED_TEXT = "command is required";
inline constexpr std::string_view SESSION_ID_REQUIRED_TEXT = "sessionId is required";
inline constexpr std::string_view TERMINAL_LOCK_TEXT = "Terminal lock poisoned.";
inline constexpr std::string_view CANCELLED_TEXT = "cancelled";
inline constexpr std::string_view ROOT_DELETE_REFUSED_TEXT = "Refusing to delete the project folder itself.";

bool is_long_running(std::string_view command_type);

// Every command type but the long-running ones; never fails.
protocol::DispatchResult dispatch(const app_shell::AppHandle& app, const protocol::BrokerCommand& command);

// Called with each new piece of a running command's output, in order.
using OutputSender = std::function<void(std::string)>;

protocol::DispatchResult dispatch_execute_gateway(const app_shell::AppHandle& app, GatewayInflight& inflight,
                                                  std::string_view window_label, std::string_view message_id,
                                                  const platform::Json& payload, const OutputSender& output,
                                                  std::chrono::milliseconds pump_period);
protocol::DispatchResult dispatch_terminal_wait_gateway(const app_shell::AppHandle& app, GatewayInflight& inflight,
                                                        std::string_view window_label, std::string_view message_id,
                                                        const platform::Json& payload, bool wait_for_completion);

// The terminal commands the connection answers itself.
protocol::DispatchResult dispatch_terminal_read(const app_shell::AppHandle& app, std::string_view window_label,
                                                const platform::Json& payload);
protocol::DispatchResult dispatch_terminal_input(const app_shell::AppHandle& app, std::string_view window_label,
                                                 const platform::Json& payload);
protocol::DispatchResult dispatch_terminal_stop(const app_shell::AppHandle& app, std::string_view window_label,
                                                const platform::Json& payload);

// The remote chat-turn, desk and settings commands (remote_turns.cpp).
protocol::DispatchResult dispatch_host_chat_turn_start(const app_shell::AppHandle& app, const platform::Json& payload);
protocol::DispatchResult dispatch_host_chat_turn_stop(const app_shell::AppHandle& app, const platform::Json& payload);
protocol::DispatchResult dispatch_host_turn_reply(const app_shell::AppHandle& app, const platform::Json& payload);
protocol::DispatchResult dispatch_gateway_action(const app_shell::AppHandle& app, const platform::Json& payload);
protocol::DispatchResult dispatch_llm_settings_get(const app_shell::AppHandle& app, std::string_view window_label);

// The workspace brain commands of the working folder's history store.
protocol::DispatchResult dispatch_workspace_brain(const app_shell::AppHandle& app, std::string_view type,
                                                  std::string_view window_label, const platform::Json& payload);
// "desk_attach" and "desk_open_folder": a live chat, else a folder already
// open, put on the target window's desk.
protocol::DispatchResult dispatch_desk_attach(const app_shell::AppHandle& app, std::string_view window_label,
                                              const platform::Json& payload);

// The settings a window pushed, with every key and secret removed: what a
// remote client may see of them.
platform::Json redact_credentials(const platform::Json& credentials);

}  // namespace gateway::commands
