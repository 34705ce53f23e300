/*
 * Checks the texts and records MCP calls leave behind: the catalog shown to the model, the courier
 * and tool event of a refused call, and the collapsed receipt and confirmation call minted from a
 * courier. The tests are table-driven: a row pairs an input with its exact expected output, and a
 * loop feeds it to the function under test. The refusal test also needs an application handle, and
 * it starts one with an empty command table, so a call that gets past the server lookup still ends
 * in an error.
 */
#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/mcp/execute.hpp"
#include "house_tools/mcp/receipt.hpp"
#include "house_tools/receipts/merge_render.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using house_tools::dispatch::HouseExecuteOut;
using house_tools::dispatch::fixture::call;
using namespace house_tools::mcp_tool;
using platform::Json;

// Dereferences the parse result unchecked, so a row must hold JSON that `read` accepts.
mcp::McpServerPayload record(const Json& value) { return *mcp::McpServerPayload::read(value); }

TEST(McpTool, Catalog) {
  // The blank description of `bare` must count as none: its catalog line ends after the name, with
  // no colon.
  const std::vector<mcp::McpToolInfo> tools = {{"echo", "Echoes."}, {"bare", "  "}};
  // The rows also fix the fallbacks. A blank or absent name gives way to the id, and the transport
  // follows from `url` (http) or `command` (stdio) unless `transport` is given: the third row has
  // a command yet reads sse.
  struct Case {
    Json record;
    std::vector<mcp::McpToolInfo> tools;
    std::string text;
  };
  // Tokens in arguments and URL queries never reach the model's text.
  const Case cases[] = {
      {{{"id", " fs "}, {"name", " Files "}, {"command", " npx "}, {"args", {"-y", "srv", "--api-key", "sk-arg-77"}}},
       tools,
       "# Files (`fs`)\nTransport: stdio\n\n## Tools\n- `echo`: Echoes.\n- `bare`\n\nCall "
       "`mcp.call` with this server id, the exact tool name, and a JSON `arguments` object."},
      {{{"id", "web"}, {"name", ""}, {"url", " http://127.0.0.1/mcp?token=sk-url-88 "}},
       {},
       "# web (`web`)\nTransport: http\n\nNo tools listed yet. Call mcp.call with tool "
       "\"discover\" to populate this catalog."},
      {{{"id", "x"}, {"transport", "sse"}, {"command", "srv"}, {"args", Json::array()}},
       {},
       "# x (`x`)\nTransport: sse\n\nNo tools listed yet. Call mcp.call with tool \"discover\" to "
       "populate this catalog."},
  };
  for (const Case& c : cases) EXPECT_EQ(format_catalog(record(c.record), c.tools), c.text) << c.record.dump();
}

TEST(McpTool, RefusalsBeforeAnyServerIsReached) {
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  // The first record carries the very id that is refused, so the refusal is shown to win over a
  // successful lookup. The refusal ignores case ("QUORVEX"), while the lookup trims blanks but
  // keeps case: " fs " finds `fs`, "FS" finds nothing.
  const std::vector<Json> servers = {{{"id", " quorvex "}, {"command", "srv"}}, {{"id", "fs"}, {"name", ""}, {"command", "srv"}},
                                     {{"id", "quorvex-notes"}, {"name", ""}, {"command", "srv"}}};
  struct Case {
    std::string arguments;
    std::string error;
    Json courier_extra;  // members beyond identity, wireKind, mcpMode and error
  };
  const Case cases[] = {
      {R"({"server":"  ","tool":"echo"})", "mcp.call requires server.", {{"tool", "echo"}}},
      {R"({"server":"QUORVEX"})", std::string(QUORVEX_REFUSAL_TEXT), {{"server", "QUORVEX"}}},
      {R"({"server":"mcp.quorvex.vudovoveviz.app","tool":"x"})", std::string(QUORVEX_REFUSAL_TEXT),
       {{"server", "mcp.quorvex.vudovoveviz.app"}, {"tool", "x"}}},
      // Only the maker's own id is refused: a person's server with the word
      // in its id is looked up like any other.
      {R"({"server":"my.quorvex.tools","tool":"x"})", "Unknown MCP server: my.quorvex.tools",
       {{"server", "my.quorvex.tools"}, {"tool", "x"}}},
      {R"({"server":"quorvex-notes","tool":"x"})", "MCP registry is not registered.",
       {{"server", "quorvex-notes"}, {"tool", "x"}}},
      {R"({"server":"FS","tool":"x"})", "Unknown MCP server: FS", {{"server", "FS"}, {"tool", "x"}}},
      // No registry in this application: the record is found first.
      {R"({"server":" fs ","tool":"x"})", "MCP registry is not registered.", {{"server", "fs"}, {"tool", "x"}}},
  };
  for (const Case& c : cases) {
    HouseExecuteOut out;
    const auto the_call = call("mcp_call", c.arguments, "1");
    execute_mcp(app.handle(), servers, the_call, platform::runtime::CancellationToken(), out);
    ASSERT_EQ(out.results.size(), 1u);
    ASSERT_EQ(out.tool_events.size(), 1u);
    // The whole courier is compared, so a stray member fails as surely as a missing one. With a
    // blank server, for instance, there must be no `server` key at all.
    Json expected = house_tools::dispatch::courier_identity(the_call);
    expected.update(c.courier_extra);
    expected["wireKind"] = "mcp";
    expected["mcpMode"] = "call";
    expected["error"] = c.error;
    EXPECT_EQ(out.results[0], expected) << c.arguments;
    EXPECT_EQ(out.tool_events[0].value("status", ""), "error") << c.arguments;
  }
}

TEST(McpTool, TipsAndConfirmations) {
  // The headline depends on what the courier holds: an error without a tool reads as a failed
  // discovery, without a server the tool stands alone, and `stopped` outranks the failure wording.
  // Content is trimmed before it is shown.
  struct Case {
    Json courier;
    std::string rendered;
  };
  const Case cases[] = {
      {{{"mcpMode", "call"}, {"server", "fs"}, {"tool", "read"}, {"error", "boom"}}, "MCP failed: fs.read\n\nboom"},
      {{{"mcpMode", "call"}, {"server", "fs"}, {"error", "boom"}}, "MCP discovery failed: fs\n\nboom"},
      {{{"mcpMode", "discover"}, {"server", "fs"}, {"tool", "discover"}, {"content", "# catalog"}},
       "✓ Discovered MCP: fs\n\n# catalog"},
      {{{"mcpMode", "call"}, {"server", "fs"}, {"tool", "read"}, {"content", " text "}}, "✓ Called MCP: fs.read\n\ntext"},
      {{{"mcpMode", "call"}, {"tool", "read"}, {"error", "x"}}, "MCP failed: read\n\nx"},
      // A stopped call keeps saying it was stopped, and by whom, once its round collapses.
      {{{"mcpMode", "call"}, {"server", "fs"}, {"tool", "read"}, {"stopped", true}, {"error", "Stopped by user."}},
       "MCP stopped: fs.read\n\nStopped by user."},
      {{{"mcpMode", "discover"}, {"server", "fs"}, {"stopped", true}, {"error", "Stopped by user."}},
       "MCP stopped: fs\n\nStopped by user."},
  };
  for (const Case& c : cases) {
    const auto tip = mint_mcp_tip(c.courier);
    EXPECT_EQ(tip.display_countdown, 4);
    // A stopped call carries an error too, so its tip still counts as failed although its headline
    // says stopped.
    EXPECT_EQ(tip.failed, c.courier.contains("error")) << c.courier.dump();
    EXPECT_EQ(house_tools::receipts::render_collapsed_receipt(tip, {}), c.rendered) << c.courier.dump();
  }

  // The nested `secret` is bait: the confirmation arguments must be rebuilt from the trimmed
  // server and the tool alone.
  const Json courier{{"server", " fs "}, {"tool", "read"}, {"emittedArguments", {{"arguments", {{"secret", "x"}}}}}};
  struct Fire {
    std::string name;
    std::string expected;
  };
  // An empty name falls back to `mcp_call`, but a blank one is trimmed to nothing and stays empty.
  // The alias `mcp.use` is mapped, and an unknown name passes through.
  const Fire fires[] = {{"mcp_call", "mcp_call"}, {"", "mcp_call"}, {"  ", ""}, {" mcp.use ", "mcp_call"},
                        {"something_else", "something_else"}};
  for (const Fire& f : fires) {
    const auto fire = mint_confirmation_fire(courier, f.name);
    EXPECT_EQ(fire.name, f.expected) << f.name;
    EXPECT_EQ(fire.arguments, R"({"server":"fs","tool":"read"})");
    EXPECT_FALSE(fire.keep_live_arguments);
  }
}

}  // namespace
