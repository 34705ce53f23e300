#pragma once

// The command-line client: finds the running desktop through the session
// file (waking it when nothing answers), posts the prompt to its peer
// server, prints the outcome and gives the exit code. It runs before the
// window toolkit is touched and needs no display.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peer/cli/call_limit.hpp"
#include "peer/cli/invocation.hpp"
#include "peer/server/process_identity.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace peer::cli {

inline constexpr std::string_view TIMED_OUT_HANDLE_TEXT = "Timed out starting Tavrin Lite.";
inline constexpr std::string_view TIMED_OUT_ONESHOT_TEXT = "Timed out waiting for the oneshot turn.";
inline constexpr std::string_view NON_JSON_TEXT = "VudovoVeviz returned a non-JSON body.";
inline constexpr std::string_view DOWNLOAD_PAGE = "https://vudovoveviz.app/download/linux";

struct ClientTimings {
  std::chrono::milliseconds probe{3'000};
  std::chrono::milliseconds poll{400};
  std::chrono::milliseconds wake{45'000};
  std::chrono::milliseconds provider_grace{12'000};
  std::chrono::milliseconds oneshot{900'000};
  std::chrono::milliseconds handle{120'000};
  // How long a followed takeover's stream may stay silent before the
  // desktop is asked whether it still answers.
  std::chrono::milliseconds stream_silence{30'000};
};

struct PeerSession {
  std::string token;
  std::string base_url;
  // The process that wrote the file; none in a file that does not say.
  std::optional<server::ProcessIdentity> writer;
  friend bool operator==(const PeerSession&, const PeerSession&) = default;
};

enum class Readiness { unreachable, ready_without_provider, ready_with_provider };

// What the client reaches outside itself; tests replace the desktop it
// starts and the waits.
struct ClientEnvironment {
  ClientTimings timings;
  // The desktop started when none answers: this executable when empty.
  std::filesystem::path desktop_program;
  // Replaces starting a desktop process at all, for a desktop that a test
  // runs in its own process.
  std::function<platform::Result<void>()> launch_gui;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

// "VudovoVeviz desktop did not become ready. Open the app once, then retry. <download page>"
// In this header for the test of what a failed start prints.
std::string not_ready_text();

// The file as written, whether or not its writer still runs.
std::optional<PeerSession> read_peer_session();

// Prints the outcome; the exit code of a one-shot reply.
// In this header for its table of cases.
int print_oneshot_result(const platform::Json& reply, std::ostream& out, std::ostream& err);

// The exit code when the arguments are a client call; none when the
// desktop should start. `args` leaves out the program name.
// In this header for the client tests, which give it an environment of their own.
std::optional<int> run_client(const std::vector<std::string>& args, const ClientEnvironment& env);

// The process entry's first step: a client call ends the process here.
void run_if_requested(int argc, char** argv);

}  // namespace peer::cli
