#pragma once

// The transport configuration of one MCP server, made afresh from its record
// each time a session is needed: a program started with an argument vector,
// or a streamable-HTTP address.

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace mcp::config {

struct Stdio {
  std::string command;  // trimmed, never empty; one program name, never split
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // names trimmed, never empty
  bool operator==(const Stdio&) const = default;
};

struct Http {
  std::string url;  // trimmed, never empty
  // Sent with every request, so that a token need not sit in the URL; names
  // trimmed, never empty.
  std::map<std::string, std::string> headers;
  bool operator==(const Http&) const = default;
};

using McpServerConfig = std::variant<Stdio, Http>;

}  // namespace mcp::config
