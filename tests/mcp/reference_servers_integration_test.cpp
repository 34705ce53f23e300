// The registry against the MCP reference servers from npm: the "everything"
// server over stdio and over streamable HTTP, and the filesystem server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "mcp/records.hpp"
#include "mcp/session/registry.hpp"
#include "mcp/setup/secrets.hpp"
#include "mcp_test_servers.hpp"
#include "platform/process/child.hpp"
#include "support/temp_home.hpp"

namespace {

using mcp::session::Registry;
using mcp::session::RegistryLimits;
using platform::Json;
using namespace std::chrono_literals;

// The port in `address` stays 0, which asks the kernel for an unused one, and getsockname reads
// back its choice. The socket is closed before the return, so the result is only a number and the
// server started with it must do its own bind.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A plain TCP connect is the probe: it succeeds once something listens on the loopback port,
// before any HTTP is spoken.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The everything server on a streamable-HTTP port of its own, for the test.
struct HttpEverything {
  std::optional<platform::process::Child> child;
  int port = 0;

  // Hands the port to the server through PORT, then polls every 50 ms until it listens or 20 s
  // have passed. Nothing is reported from here: a failed spawn leaves `child` empty and a server
  // that never listens just ends the wait, so the test must check both before it uses `url()`.
  explicit HttpEverything(const std::string& node) {
    port = free_port();
    platform::process::Command command(node);
    command.arg(mcp_test::reference_server("server-everything").string()).arg("streamableHttp");
    command.env("PORT", std::to_string(port));
    command.stdout_to(platform::process::OutputMode::Null).stderr_to(platform::process::OutputMode::Null);
    auto started = platform::process::spawn(command);
    if (!started) return;
    child.emplace(std::move(*started));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!accepts(port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }
};

// `contains` is searched in the result text when `ok` is true and in the error text when it is
// false. An empty list accepts whatever error comes, as for `get-sum` with "two" for a number.
struct Expectation {
  const char* tool;
  Json arguments;
  bool ok;
  std::vector<std::string> contains;
};

void check_everything(Registry& registry, const mcp::config::McpServerConfig& config, const char* transport) {
  auto tools = registry.ensure("everything", config);
  ASSERT_TRUE(tools) << transport << ": " << tools.error();
  // A lower bound, so a server that gains tools still passes.
  EXPECT_GE(tools->size(), 10u) << transport;

  // The order matters, since the cases share one server id and config: the second `echo` must come
  // after the call that times out. That call asks for 4 seconds against the 1.5 s limit both
  // callers set; the 45 in the expected message does not follow that limit.
  const Expectation cases[] = {
      {"echo", {{"message", "hello there"}}, true, {"Echo: hello there"}},
      {"get-sum", {{"a", 2}, {"b", 40}}, true, {"The sum of 2 and 40 is 42."}},
      {"get-tiny-image", Json::object(), true, {"\"type\": \"image\"", "\"mimeType\": \"image/png\"", "\"data\": \"iVBOR"}},
      {"get-structured-content", {{"location", "Chicago"}}, true, {"\"temperature\":", "\"conditions\":"}},
      {"get-sum", {{"a", "two"}}, false, {}},
      // Past the call limit: abandoned, and the session stays usable.
      {"trigger-long-running-operation", {{"duration", 4}, {"steps", 4}}, false,
       {"MCP request timed out after 45 seconds"}},
      {"echo", {{"message", "after the time-out"}}, true, {"Echo: after the time-out"}},
      {"Echo", {{"message", "x"}}, false, {"Unknown MCP tool `Echo` on server `everything`."}},
  };
  for (const Expectation& c : cases) {
    auto text = registry.call("everything", config, c.tool, c.arguments);
    ASSERT_EQ(bool(text), c.ok) << transport << " " << c.tool << ": " << (text ? *text : text.error());
    const std::string shown = text ? *text : text.error();
    for (const auto& part : c.contains) EXPECT_NE(shown.find(part), std::string::npos) << transport << " " << c.tool << ": " << shown;
  }
}

TEST(McpReferenceServersIntegration, EverythingOverStdio) {
  VV_REQUIRE_NODE(node);
  VV_REQUIRE_REFERENCE_SERVER("server-everything");
  support::TempHome home;
  Registry registry(RegistryLimits{.connect = 20'000ms, .call = 1'500ms});
  const mcp::config::Stdio config{node, {mcp_test::reference_server("server-everything").string(), "stdio"}, {}};
  check_everything(registry, config, "stdio");

  // A stored secret reaches the server's environment, over the configured value.
  ASSERT_TRUE(mcp::setup::store_secret("everything", "VV_MCP_TEST_KEY", "sk-stored-secret"));
  const Json record{{"id", "everything"},
                    {"command", node},
                    {"args", {mcp_test::reference_server("server-everything").string(), "stdio"}},
                    {"env", {{"VV_MCP_TEST_KEY", "configured"}, {"VV_MCP_TEST_PLAIN", "plain-value"}}}};
  // The stored secret is merged in while the config is built, so `store_secret` has to run first.
  auto merged = mcp::McpServerPayload::read(record)->to_config();
  ASSERT_TRUE(merged) << merged.error();
  // The session under this id was opened without these variables, so the answer must come from a
  // server started with the new environment.
  auto env = registry.call("everything", *merged, "get-env", Json::object());
  ASSERT_TRUE(env) << env.error();
  EXPECT_NE(env->find("\"VV_MCP_TEST_KEY\": \"sk-stored-secret\""), std::string::npos);
  EXPECT_NE(env->find("\"VV_MCP_TEST_PLAIN\": \"plain-value\""), std::string::npos);
}

TEST(McpReferenceServersIntegration, EverythingOverStreamableHttp) {
  VV_REQUIRE_NODE(node);
  VV_REQUIRE_REFERENCE_SERVER("server-everything");
  // Declared before the registry and so destroyed after it: the registry's sessions end while the
  // server object still exists.
  HttpEverything server(node);
  ASSERT_TRUE(server.child && accepts(server.port)) << "the everything server did not listen on " << server.url();
  Registry registry(RegistryLimits{.connect = 20'000ms, .call = 1'500ms});
  check_everything(registry, mcp::config::Http{server.url()}, "http");
  // Ends the registry's session only. The server process belongs to `server`, so the same URL can
  // be used again below.
  registry.disconnect("everything");
  // A fresh session after the disconnect.
  auto again = registry.call("everything", mcp::config::Http{server.url()}, "echo", {{"message", "new session"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "Echo: new session");
}

TEST(McpReferenceServersIntegration, FilesystemServerReadsInsideItsFolderOnly) {
  VV_REQUIRE_NODE(node);
  VV_REQUIRE_REFERENCE_SERVER("server-filesystem");
  support::TempDir allowed("mcp-fs");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the server reads it.
  std::ofstream(allowed.path() / "note.txt") << "line one\nline two\n";
  Registry registry(RegistryLimits{.connect = 20'000ms, .call = 10'000ms});
  const mcp::config::Stdio config{node, {mcp_test::reference_server("server-filesystem").string(), allowed.text()}, {}};
  auto read = registry.call("fs", config, "read_text_file", {{"path", (allowed.path() / "note.txt").string()}});
  ASSERT_TRUE(read) << read.error();
  // The file's last newline is not expected, because rendering a result trims the blanks at its
  // ends.
  EXPECT_TRUE(read->starts_with("line one\nline two")) << *read;
  auto listed = registry.call("fs", config, "list_directory", {{"path", allowed.text()}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(listed->find("note.txt"), std::string::npos) << *listed;
  // This path lies outside the one folder given to the server, so the server's refusal must come
  // back as an error and not as text.
  auto outside = registry.call("fs", config, "read_text_file", {{"path", "/etc/hostname"}});
  ASSERT_FALSE(outside) << *outside;
  EXPECT_NE(outside.error().find("Access denied"), std::string::npos) << outside.error();
}

}  // namespace
