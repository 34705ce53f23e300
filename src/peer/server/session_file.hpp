#pragma once

// The session file: where the running desktop's peer server listens, the
// token a client must send, and which process wrote it, so that a client can
// tell a file left behind by a crash from a live one. It carries the token,
// so it is readable by its owner only and replaced atomically (a reader
// never sees half a file).

#include <chrono>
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

// Several desktops may run on one home; the file names one of them, and
// while any runs it names a live one. A desktop that starts replaces the
// file. One that ends leaves a file that is not its own alone; its own it
// gives back to the desktop it replaced when that one still runs, and
// removes otherwise. Meanwhile every running desktop looks at the file now
// and then and writes itself back when it finds none, or one that names no
// live desktop (its writer crashed, or ended after the one it replaced).

// How often a running desktop looks at the session file.
inline constexpr std::chrono::milliseconds SESSION_FILE_CHECK_PERIOD{1000};

// The file's text when it names a desktop that runs now.
std::optional<std::string> live_session_text();

// Writes this desktop's file when there is none, or one that names neither
// this desktop (by its token) nor another live one; true when written.
bool keep_session_file(std::uint16_t port, std::string_view token, std::string_view base_url);

// At exit: while the file still carries `token`, puts `replaced` (the file
// this desktop replaced as it started) back when the desktop it names still
// runs, and removes the file otherwise. A file that is not this desktop's
// is left alone.
void remove_own_session_file(std::string_view token, const std::optional<std::string>& replaced = std::nullopt);

}  // namespace peer::server
