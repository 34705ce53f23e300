#pragma once

// The records in which the native side holds the user's MCP servers as the
// front end sends them with every chat turn, and one tool of a server. A
// record turns into the transport configuration with `to_config`, which
// merges the server's stored secrets into a local server's environment, or
// into the headers of a server reached over HTTP.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/config.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace mcp {

struct McpToolInfo {
  std::string name;
  std::string description;
  bool operator==(const McpToolInfo&) const = default;
};

struct McpServerPayload {
  std::string id;  // as sent
  std::optional<std::string> name;
  std::optional<std::string> transport;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> url;
  std::optional<platform::Json> env;  // an object
  std::vector<McpToolInfo> tools;
  std::optional<platform::Json> headers;  // an object, for the HTTP transport

  // An object with exactly these member names (others ignored), or an array
  // of the values in the order above with the first seven present. A member
  // of the wrong type, or "tools": null, makes the record unreadable.
  static platform::Result<McpServerPayload> read(const platform::Json& value);

  platform::Result<config::McpServerConfig> to_config() const;

  // The record as the front end would send it (absent members left out).
  platform::Json to_json() const;
};

// One payload per element that reads and whose id is not blank, in order;
// the others are skipped without a word.
std::vector<McpServerPayload> read_server_list(const platform::Json& servers);

inline constexpr std::string_view STDIO_NEEDS_COMMAND_TEXT = "stdio transport requires command";
inline constexpr std::string_view HTTP_NEEDS_URL_TEXT = "http transport requires url";

}  // namespace mcp
