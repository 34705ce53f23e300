/*
 * Carries out one mcp.call: it finds the named server among the turn's records, then either lists
 * its tools or runs one of them through the shared session registry. The route gives the call its
 * own cancellation token and passes it down, so that a wait on the server can be stopped. Each
 * path through execute_mcp ends in one push to the output: a failure, a stop or a success. The
 * facts about the call are filled in step by step, so an early failure reports just what was known
 * by then. All outcomes build their courier in the same function.
 */
#include "house_tools/mcp/execute.hpp"

#include <cstdlib>
#include <utility>

#include "house_tools/dispatch/couriers.hpp"
#include "mcp/session/registry.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/join.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::mcp_tool {

using dispatch::ExpandedToolCall;
using dispatch::HouseExecuteOut;
using platform::Json;
using platform::text::is_blank;
using platform::text::trim;

namespace {

constexpr const char* QUORVEX_HOST_VARIABLE = "VUDOVOVEVIZ_QUORVEX_HOST";

std::string quorvex_domain() {
  const char* raw = std::getenv(QUORVEX_HOST_VARIABLE);
  // A blank value has to fall back to the default: an empty domain would be found inside any id,
  // and names_quorvex would then refuse every server.
  if (raw == nullptr || is_blank(raw)) return std::string(QUORVEX_DOMAIN);
  // Lowered because names_quorvex searches a lowered id. The default above is returned as it
  // stands, so that constant must be lower case itself.
  return platform::text::ascii_lower(trim(raw));
}

// What is known of the call so far, reported in its courier. The mode stays "call" unless
// execute_mcp takes the discover branch.
struct CallFacts {
  std::string mode = "call";
  std::string server;
  std::string server_name;
  std::string tool;
};

// Declared ahead because the three outcome functions below use it before its definition.
Json mcp_courier(const ExpandedToolCall& call, std::string_view mode, std::string_view server,
                 std::string_view server_name, std::string_view tool, std::string_view content,
                 const std::optional<std::string>& error);

// The error text goes out twice, inside the courier and as the call's own error.
void fail_call(HouseExecuteOut& out, const ExpandedToolCall& call, const CallFacts& facts, const std::string& error) {
  dispatch::push_error(out, call, mcp_courier(call, facts.mode, facts.server, facts.server_name, facts.tool, "", error),
                       error);
}

// A call its stop ended while it connected or waited for the server: the
// person's stop (or the program's closing), never a failure of the server.
void fail_or_stop(HouseExecuteOut& out, const ExpandedToolCall& call, const CallFacts& facts, const std::string& error,
                  const platform::runtime::CancellationToken& cancel) {
  // The token tells a stop apart from a genuine failure. A stopped call gets a courier without
  // content or error, so the error text is dropped.
  if (!dispatch::ended_by_stop(error, cancel)) return fail_call(out, call, facts, error);
  dispatch::push_stopped(out, call,
                         mcp_courier(call, facts.mode, facts.server, facts.server_name, facts.tool, "", std::nullopt));
}

// The observation keeps all its members even when one is an empty string, whereas the courier
// leaves empty ones out.
void succeed(HouseExecuteOut& out, const ExpandedToolCall& call, const CallFacts& facts, const std::string& text) {
  Json observation{{"kind", "mcp.call"},
                   {"mode", facts.mode},
                   {"server", facts.server},
                   {"serverName", facts.server_name},
                   {"tool", facts.tool}};
  dispatch::push_ok_with_label(out, call,
                               mcp_courier(call, facts.mode, facts.server, facts.server_name, facts.tool, text,
                                           std::nullopt),
                               text, std::move(observation), std::nullopt);
}

// The result courier of one call.
Json mcp_courier(const ExpandedToolCall& call, std::string_view mode, std::string_view server,
                 std::string_view server_name, std::string_view tool, std::string_view content,
                 const std::optional<std::string>& error) {
  Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = "mcp";
  courier["mcpMode"] = std::string(mode);
  if (!server.empty()) courier["server"] = std::string(server);
  if (!server_name.empty()) courier["serverName"] = std::string(server_name);
  if (!tool.empty()) courier["tool"] = std::string(tool);
  if (!content.empty()) courier["content"] = std::string(content);
  // The error is tested for presence and not for emptiness, so an empty message still marks the
  // courier as failed.
  if (error) courier["error"] = *error;
  return courier;
}

}  // namespace

// Builds the text a discover call returns. With the id "notes" and the name "Notes" the heading is
// "# Notes (`notes`)"; a blank name puts the id in both places.
std::string format_catalog(const mcp::McpServerPayload& server, const std::vector<mcp::McpToolInfo>& tools) {
  std::vector<std::string> lines;
  const std::string id(trim(server.id));
  const std::string name(trim(server.name.value_or("")));
  lines.push_back("# " + (name.empty() ? id : name) + " (`" + id + "`)");
  const std::string transport(trim(server.transport.value_or("")));
  const bool has_url = server.url && !is_blank(*server.url);
  // A stated transport is shown as given. Without one, a non-blank url means http and anything
  // else stdio.
  lines.push_back("Transport: " + (!transport.empty() ? transport : has_url ? std::string("http") : std::string("stdio")));
  // The command line and the address stay out: people put tokens in
  // arguments and URL queries, and this text reaches the model, the window,
  // the remote mirror and the stored chat.
  lines.emplace_back();
  if (tools.empty()) {
    lines.push_back("No tools listed yet. Call mcp.call with tool \"discover\" to populate this catalog.");
  } else {
    lines.push_back("## Tools");
    for (const auto& tool : tools) {
      // A blank description drops the colon as well, so the line does not end in a dangling
      // separator.
      lines.push_back(is_blank(tool.description) ? "- `" + tool.name + "`"
                                                 : "- `" + tool.name + "`: " + tool.description);
    }
    lines.emplace_back();
    lines.push_back("Call `mcp.call` with this server id, the exact tool name, and a JSON `arguments` object.");
  }
  return platform::text::join(lines, "\n");
}

namespace {

// Whether a server id names the maker's analysis service: its own id, or its
// host. A person's own server may well have the word in its id
// ("quorvex-notes") and is called like any other.
bool names_quorvex(std::string_view server_id) {
  const std::string_view id = trim(server_id);
  if (platform::text::ascii_eq_ignore_case(id, "quorvex")) return true;
  // This is a substring search, so an id that wraps the host in a longer address matches too,
  // whatever its letter case.
  return platform::text::ascii_lower(id).find(quorvex_domain()) != std::string::npos;
}

}  // namespace

void execute_mcp(const app_shell::AppHandle& app, const std::vector<Json>& servers, const ExpandedToolCall& call,
                 const platform::runtime::CancellationToken& cancel, HouseExecuteOut& out) {
  CallFacts facts;
  facts.server = dispatch::arg_string(call.arguments, "server");
  facts.tool = dispatch::arg_string(call.arguments, "tool");
  if (facts.server.empty()) return fail_call(out, call, facts, std::string(SERVER_REQUIRED_TEXT));
  // Checked before the records are searched, so the refusal holds even if the turn has a server
  // configured under that id.
  if (names_quorvex(facts.server)) return fail_call(out, call, facts, std::string(QUORVEX_REFUSAL_TEXT));

  std::optional<mcp::McpServerPayload> record;
  // The first record whose trimmed id matches wins. A record that cannot be read is skipped and
  // does not end the call, so if it was the one asked for, the answer is the unknown-server error.
  for (const Json& value : servers) {
    auto payload = mcp::McpServerPayload::read(value);
    if (payload && trim(payload->id) == facts.server) {
      record = std::move(*payload);
      break;
    }
  }
  if (!record) return fail_call(out, call, facts, "Unknown MCP server: " + facts.server);
  // The id stands in only when the record has no name at all; a name that is present but empty
  // stays empty, and the courier then omits it.
  facts.server_name = record->name ? *record->name : facts.server;

  const std::shared_ptr<mcp::session::Registry> registry = app.get<mcp::session::Registry>();
  if (!registry) return fail_call(out, call, facts, std::string(NO_REGISTRY_TEXT));

  const std::string id(trim(record->id));
  // A missing tool name means discover, and the word matches in any letter case, so "Discover"
  // lists the catalog too. A server's own tool of that name therefore cannot be reached through
  // this call.
  if (facts.tool.empty() || platform::text::ascii_eq_ignore_case(facts.tool, "discover")) {
    facts.mode = "discover";
    facts.tool = "discover";
    auto config = record->to_config();
    if (!config) return fail_call(out, call, facts, config.error());
    // The token goes along so that a stop can end the wait for the server; fail_or_stop then sorts
    // the resulting error into a stop or a failure.
    auto tools = registry->ensure(id, *config, &cancel);
    if (!tools) return fail_or_stop(out, call, facts, tools.error(), cancel);
    return succeed(out, call, facts, format_catalog(*record, mcp::session::tool_infos(*tools)));
  }

  const Json* given = platform::find_member(call.arguments, "arguments");
  // Anything but an object, such as a string, an array or no member at all, is replaced by an
  // empty object, so the tool is called without arguments.
  const Json arguments = given != nullptr && given->is_object() ? *given : Json::object();
  auto config = record->to_config();
  if (!config) return fail_call(out, call, facts, config.error());
  // No ensure comes first on this path: the registry gets the config together with the id. The
  // server string equals the record's trimmed id, so both branches address the same session.
  auto text = registry->call(facts.server, *config, facts.tool, arguments, &cancel);
  if (!text) return fail_or_stop(out, call, facts, text.error(), cancel);
  succeed(out, call, facts, *text);
}

// The registrar may be empty; execute then runs the call without registering its token.
McpCallRoute::McpCallRoute(research::ToolCancelRegistrar register_cancel)
    : register_cancel_(std::move(register_cancel)) {}

void McpCallRoute::execute(const ExpandedToolCall& call, wire::ToolKind family, const dispatch::RoundScope& scope,
                           HouseExecuteOut& out) {
  (void)family;
  // The call gets a child of the round's token, and this same child is both registered under the
  // thread and call ids and handed to execute_mcp. Passing the round's token on instead would
  // leave the registrar holding a token the call does not watch.
  const platform::runtime::CancellationToken own = scope.cancel.child();
  // The registration must stay in a named local until execute_mcp returns. As a discarded
  // temporary it would be released at once, while the call is still running.
  const std::shared_ptr<void> registration =
      register_cancel_ ? register_cancel_(scope.turn.thread_id, call.id, own) : std::shared_ptr<void>();
  execute_mcp(scope.app, scope.turn.mcp_servers, call, own, out);
}

}  // namespace house_tools::mcp_tool
