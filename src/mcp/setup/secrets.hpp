#pragma once

// Per-server secrets: for each MCP server id, environment variable names and
// their values. When the desktop's Secret Service answers, stored values go
// to the keyring (one item per server and variable) and leave no copy in the
// file; otherwise, or when the keyring refuses an item, they are kept in
// "secrets.json" in the MCP setup root ($XDG_DATA_HOME/VudovoVeviz/mcp-setup,
// the folder owner-only). Reads merge both, the keyring's values winning; a
// clear empties both. `read_secrets_map` and `write_secrets_map` are the
// file's alone. The file is readable by its owner only, rewritten whole
// through a temporary file under a lock (one in the process and an advisory
// one on the file system), and a file that does not parse is moved aside
// before a write, never overwritten.
// Values leave this module only for the server they were stored for, into
// a local server's environment or the headers of a server reached over HTTP
// (`merge_secrets_into_env`); nothing here writes them to a log or an event.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace mcp::setup {

using VariableMap = std::map<std::string, std::string>;
using SecretsMap = std::map<std::string, VariableMap>;

inline constexpr std::string_view SETUP_FOLDER_NAME = "mcp-setup";
inline constexpr std::string_view SECRETS_FILE_NAME = "secrets.json";
inline constexpr std::string_view IDS_REQUIRED_TEXT = "serverId and envKey are required.";
inline constexpr std::string_view VALUE_REQUIRED_TEXT = "API key value is required.";

// The setup root, created (owner-only) with its missing parents.
platform::Result<std::filesystem::path> setup_root();

// A missing file, or one that is not a regular file or does not parse, is an
// empty store; a file that cannot be read is an error.
// In this header for its test that concurrent stores keep every entry.
platform::Result<SecretsMap> read_secrets_map();

platform::Result<bool> has_secret(std::string_view server_id, std::string_view env_key);
platform::Result<void> store_secret(std::string_view server_id, std::string_view env_key, std::string_view value);
platform::Result<void> clear_secrets_for_server(std::string_view server_id);

// The configured environment (or headers) with the server's stored values
// set over it as strings. A blank id adds nothing and leaves the disk alone.
platform::Result<platform::Json> merge_secrets_into_env(std::string_view server_id,
                                                        const std::optional<platform::Json>& env);

}  // namespace mcp::setup
