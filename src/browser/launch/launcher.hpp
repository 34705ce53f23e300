#pragma once

// Starts, finds and restarts the agent browser. The browser runs with a
// profile folder of its own (0700, under the program's data folder), on a
// DevTools port that it picks itself on 127.0.0.1 and writes into that
// folder's DevToolsActivePort. A browser is adopted only through that file
// in our own profile folder, so DevTools is never reached on a port that some
// other program opened. Launches are serialised; every wait is bounded.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace browser::launch {

enum class BrowserMode { Headless, Visible };

// The DevTools port of the running agent browser; 0 while none runs.
inline std::atomic<std::uint16_t> ACTIVE_PORT{0};

// The program's data folder; the profile and the captures live under it.
// The setup step stores it once the shell has resolved it; tests point it at
// a temporary folder.
void set_agent_data_dir(std::filesystem::path dir);

// "{data}/agent-browser/profile" and "{data}/agent-browser/captures".
platform::Result<std::filesystem::path> agent_profile_dir();
platform::Result<std::filesystem::path> agent_capture_dir();

// VUDOVOVEVIZ_BROWSER names any binary; otherwise the first of opera,
// google-chrome-beta and chromium found on PATH.
inline constexpr const char* BROWSER_ENV = "VUDOVOVEVIZ_BROWSER";
platform::Result<std::string> resolve_browser_binary();

// The arguments of a launch: headless or visible, port 0 on 127.0.0.1, our
// profile, no background traffic; --no-sandbox only when running as root.
std::vector<std::string> browser_arguments(const std::filesystem::path& profile, BrowserMode mode, bool as_root);

// How long a launch may take before its DevToolsActivePort appears.
inline std::chrono::milliseconds LAUNCH_LIMIT{20000};

// With a mode: a live browser in the other mode is restarted in this one
// (its pages close); without one a live browser of either mode is kept. A
// browser that has died or stopped answering is started again. Returns the
// DevTools port.
platform::Result<std::uint16_t> ensure_browser_mode(std::optional<BrowserMode> mode = std::nullopt);

// The mode of the running agent browser, when one runs.
std::optional<BrowserMode> running_mode();

// Ends the agent browser the program started or adopted; ACTIVE_PORT drops
// to 0. Used at exit and by tests.
void shutdown_agent_browser();

// The process id of the browser this program started; none when it adopted
// one or none runs.
std::optional<pid_t> launched_browser_pid();

}  // namespace browser::launch
