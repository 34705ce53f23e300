#pragma once

// The session file: where the running desktop's peer server listens, the
// token a client must send, and which process wrote it, so that a client can
// tell a file left behind by a crash from a live one. It carries the token,
// so it is readable by its owner only and replaced atomically (a reader
// never sees half a file).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "peer/server/process_identity.hpp"
#include "platform/result.hpp"

namespace peer::server {

inline constexpr std::string_view SESSION_FILE_NAME = "peer-session.json";
inline constexpr std::string_view SUPPORT_FOLDER_NAME = "VudovoVeviz";

// The configuration folder ($XDG_CONFIG_HOME/VudovoVeviz, else
// $HOME/.config/VudovoVeviz); not created.
platform::Result<std::filesystem::path> support_dir();

// The file's text: pretty JSON of baseUrl, the writer's executable, pid and
// startTime, port, token and version 1, no trailing line break.
// In this header for tests that write the file as another writer would.
std::string peer_session_text(std::uint16_t port, std::string_view token, std::string_view base_url,
                              const ProcessIdentity& writer);

// Written as this process.
platform::Result<std::filesystem::path> write_peer_session_file(std::uint16_t port, std::string_view token,
                                                                std::string_view base_url);

// Deletes the session file only while it still carries `token`: a second
// desktop started later owns the file by then and keeps it.
void remove_own_session_file(std::string_view token);

}  // namespace peer::server
