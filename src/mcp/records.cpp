/*
 * Converts MCP server records between JSON and a typed payload, and a payload into the settings a
 * transport starts from. Reading checks types, and the first bad member fails the record; the list
 * reader drops such a record and goes on. Trimming, the choice between HTTP and stdio and the
 * stored secrets come in only with the conversion to settings, so a payload written back as JSON
 * holds the values as they were read.
 */
#include "mcp/records.hpp"

#include <iterator>
#include <map>
#include <utility>

#include "mcp/setup/secrets.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace mcp {

using platform::Json;
using platform::fail;
using platform::Result;
using platform::text::trim;

namespace {

// The order is part of the format: read() picks members by these positions, and a record written
// as an array lists its values in the same order. A key inserted in the middle would shift both.
constexpr const char* PAYLOAD_KEYS[] = {"id", "name", "transport", "command", "args", "url", "env", "tools", "headers"};
constexpr std::size_t PAYLOAD_KEY_COUNT = std::size(PAYLOAD_KEYS);

// A text member: absent and null give none; any other non-string is an error.
Result<std::optional<std::string>> optional_text(const Json* member, std::string_view key) {
  if (member == nullptr || member->is_null()) return std::optional<std::string>();
  if (!member->is_string()) return fail("invalid type for `" + std::string(key) + "`, expected a string");
  return std::optional<std::string>(member->get<std::string>());
}

// Environment and header values must end up as text: 8080 becomes "8080" and true becomes "true",
// while a string is taken without its JSON quotes.
std::string env_value_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : platform::dump_compact(value);
}

// The configured values with the server's stored secrets set over them,
// names trimmed, blank names left out.
Result<std::map<std::string, std::string>> with_secrets(std::string_view id, const std::optional<Json>& values) {
  const Json merged = VV_TRY(setup::merge_secrets_into_env(id, values));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : merged.items()) {
    const std::string name(trim(key));
    if (!name.empty()) out[name] = env_value_text(value);
  }
  return out;
}

// A line break in a header would start a header or a request of its own.
bool breaks_a_line(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Takes an object or a pair, so `["search", "Finds pages"]` reads like an object with that name
// and description. Both texts are required.
Result<McpToolInfo> read_tool_info(const Json& value) {
  const Json* name = nullptr;
  const Json* description = nullptr;
  if (value.is_object()) {
    name = platform::find_member(value, "name");
    description = platform::find_member(value, "description");
  } else if (value.is_array() && value.size() == 2) {
    name = &value[0];
    description = &value[1];
  } else {
    return fail("invalid type for a tool, expected an object");
  }
  if (name == nullptr || !name->is_string()) return fail("missing field `name`");
  if (description == nullptr || !description->is_string()) return fail("missing field `description`");
  return McpToolInfo{name->get<std::string>(), description->get<std::string>()};
}

}  // namespace

Result<McpServerPayload> McpServerPayload::read(const Json& value) {
  // Both forms of a record are reduced to pointers into `value`, null where a member is absent, so
  // the checks below are written once.
  const Json* members[PAYLOAD_KEY_COUNT] = {};
  if (value.is_object()) {
    for (std::size_t i = 0; i < PAYLOAD_KEY_COUNT; ++i) members[i] = platform::find_member(value, PAYLOAD_KEYS[i]);
  } else if (value.is_array()) {
    // Seven values reach from `id` to `env`; `tools` and `headers` may be left off the end.
    if (value.size() < 7 || value.size() > PAYLOAD_KEY_COUNT) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected 8");
    }
    for (std::size_t i = 0; i < value.size(); ++i) members[i] = &value[i];
  } else {
    return fail("invalid type for an MCP server, expected an object");
  }

  McpServerPayload payload;
  if (members[0] == nullptr || !members[0]->is_string()) return fail("missing field `id`");
  payload.id = members[0]->get<std::string>();
  payload.name = VV_TRY(optional_text(members[1], "name"));
  payload.transport = VV_TRY(optional_text(members[2], "transport"));
  payload.command = VV_TRY(optional_text(members[3], "command"));
  if (const Json* args = members[4]; args != nullptr && !args->is_null()) {
    if (!args->is_array()) return fail("invalid type for `args`, expected an array");
    std::vector<std::string> list;
    for (const Json& arg : *args) {
      if (!arg.is_string()) return fail("invalid type for an element of `args`, expected a string");
      list.push_back(arg.get<std::string>());
    }
    payload.args = std::move(list);
  }
  payload.url = VV_TRY(optional_text(members[5], "url"));
  if (const Json* env = members[6]; env != nullptr && !env->is_null()) {
    if (!env->is_object()) return fail("invalid type for `env`, expected an object");
    payload.env = *env;
  }
  // An absent list leaves the payload's tools empty, but an explicit null is an error here, unlike
  // for `args`, `env` and `headers`.
  if (const Json* tools = members[7]; tools != nullptr) {
    if (!tools->is_array()) return fail("invalid type for `tools`, expected an array");
    for (const Json& tool : *tools) payload.tools.push_back(VV_TRY(read_tool_info(tool)));
  }
  if (const Json* headers = members[8]; headers != nullptr && !headers->is_null()) {
    if (!headers->is_object()) return fail("invalid type for `headers`, expected an object");
    payload.headers = *headers;
  }
  return payload;
}

// Unset members and an empty tool list are left out, which read() takes as absent. An empty but
// set `args` is written as `[]` and so stays distinct from none.
Json McpServerPayload::to_json() const {
  Json out{{"id", id}};
  if (name) out["name"] = *name;
  if (transport) out["transport"] = *transport;
  if (command) out["command"] = *command;
  if (args) out["args"] = *args;
  if (url) out["url"] = *url;
  if (env) out["env"] = *env;
  if (!tools.empty()) {
    Json list = Json::array();
    for (const auto& tool : tools) list.push_back({{"name", tool.name}, {"description", tool.description}});
    out["tools"] = std::move(list);
  }
  if (headers) out["headers"] = *headers;
  return out;
}

Result<config::McpServerConfig> McpServerPayload::to_config() const {
  const std::string kind = platform::text::ascii_lower(trim(transport.value_or("")));
  const std::string address(trim(url.value_or("")));
  const std::string program(trim(command.value_or("")));
  // A kind of http or sse wins even beside a command. With any other kind the address decides only
  // when there is no command: an address alone gives HTTP, both together give stdio.
  const bool http = kind == "http" || kind == "sse" || (!address.empty() && program.empty());
  if (http) {
    if (address.empty()) return fail("MCP server `" + id + "` has no URL.");
    // A store that cannot be reached (no data folder) leaves the configured
    // headers: the server then says itself what it is missing.
    auto merged = with_secrets(id, headers);
    if (!merged) merged = with_secrets("", headers);
    config::Http out{address, VV_TRY(std::move(merged))};
    // Checked after the merge, so stored values are covered as well as configured ones. The error
    // names the header but leaves out its value, which may be a secret.
    for (const auto& [name, value] : out.headers) {
      if (breaks_a_line(name) || breaks_a_line(value)) {
        return fail("MCP server `" + id + "` has a header with a line break: " + name);
      }
    }
    return out;
  }
  // Both texts are blank here, since an address without a command took the HTTP branch.
  if (program.empty()) return fail("MCP server `" + id + "` has no stdio command.");

  // Unlike the headers above, the environment has no fallback: when the stored secrets cannot be
  // merged, the conversion fails.
  config::Stdio stdio;
  stdio.command = program;
  if (args) stdio.args = *args;
  // The merged object is a sorted map, so two names that trim alike resolve
  // to the later one in byte order.
  stdio.env = VV_TRY(with_secrets(id, env));
  return stdio;
}

// One bad record does not cost the others: it is skipped without a report, as is one with a blank
// id. Order is kept, records sharing an id all stay, and anything but an array gives an empty
// list.
std::vector<McpServerPayload> read_server_list(const Json& servers) {
  std::vector<McpServerPayload> out;
  if (!servers.is_array()) return out;
  for (const Json& value : servers) {
    auto payload = McpServerPayload::read(value);
    if (!payload || platform::text::is_blank(payload->id)) continue;
    out.push_back(std::move(*payload));
  }
  return out;
}

}  // namespace mcp
