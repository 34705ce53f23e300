#pragma once

// The model backend host turns use when a request brings no usable model
// selection of its own, and the helpers that turn a selection into a backend
// configuration. Not persisted: the chat window sets it whenever its model
// settings change.

#include <optional>

#include "turn_bus/provider_seat/backend_model_config.hpp"
#include "turn_bus/records/turn_request_records.hpp"
#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/json.hpp"

namespace turn_bus::provider_seat {

// The window whose remote-control session settings stand in for an empty seat.
inline constexpr std::string_view SESSION_FALLBACK_WINDOW = "main";

// Holds a configuration only when it was runnable as it was set.
class HostProviderSeat {
 public:
  // Stores `config` when it is runnable, else empties the seat. A poisoned
  // lock changes nothing.
  void replace(std::optional<BackendModelConfig> config);
  // A copy of the held configuration; none when empty or poisoned.
  std::optional<BackendModelConfig> held();

 private:
  platform::runtime::Guarded<std::optional<BackendModelConfig>> seat_;
};

std::optional<BackendModelConfig> backend_llm_from_overlay(const records::HostTurnLlmOverlay& overlay);
bool backend_llm_is_runnable(const BackendModelConfig& config);
std::optional<records::HostTurnLlmOverlay> llm_overlay_from_session(const platform::Json& settings);

// The seat's configuration, else the main window's remote session settings
// made runnable, else none.
std::optional<BackendModelConfig> current(const app_shell::AppHandle& app);

// "virelo_host_provider_set".
platform::Result<void> register_provider_seat_commands(app_shell::CommandTable& table);

}  // namespace turn_bus::provider_seat
