#pragma once

// The user's login PATH: what their login shell sets up (version managers,
// ~/.local/bin), which a desktop session launched from a menu often lacks.

#include <chrono>
#include <optional>
#include <string>

namespace terminal::session {

// Runs `shell -ilc 'printf '%s' "$PATH"'` with TERM=dumb and no input. Nothing
// when it cannot run, exits non-zero, outlives `timeout` (its group is then
// killed), or prints a PATH without ':'.
// In this header so that its test can give it shells of its own.
std::optional<std::string> resolve_user_login_path(const std::string& shell, std::chrono::milliseconds timeout);

// The first call probes (with the default time limit) and every later call,
// from any thread, gets the same answer, a failed probe included.
std::optional<std::string> user_login_path();

// Starts the probe on a thread of its own, so the first command does not wait
// for the login shell.
void warm_user_login_path();

}  // namespace terminal::session
