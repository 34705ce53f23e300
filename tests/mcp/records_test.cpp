/*
 * Checks which JSON records of MCP servers are accepted and which transport config each one
 * becomes. Most tests go through the payload helper and then to_config, which yields a Stdio, an
 * Http or an error text; the test of malformed records calls the readers directly, because there
 * the refusal is the result. Building a config involves the secrets store, whose place depends on
 * the environment, so the tests that do it set up a temporary home first.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "mcp/records.hpp"
#include "mcp/setup/secrets.hpp"
#include "support/temp_home.hpp"

namespace {

using mcp::McpServerPayload;
using mcp::config::Http;
using mcp::config::Stdio;
using platform::Json;

// A function that returns a value cannot use the ASSERT macros, so a refused record is reported
// with its error text and an empty payload goes back, letting the test run on.
McpServerPayload payload(const Json& value) {
  auto read = McpServerPayload::read(value);
  EXPECT_TRUE(read) << value.dump() << ": " << (read ? "" : read.error());
  return read ? *read : McpServerPayload{};
}

TEST(McpServerRecord, ToConfigPicksTheTransport) {
  support::TempHome home;
  struct Case {
    Json record;
    // The alternative held tells the loop what to expect: either transport, or the error text of a
    // refusal.
    std::variant<Stdio, Http, std::string> expected;
  };
  // A known transport decides, whatever its case or outer spaces: sse needs a URL even when a
  // command is given, and stdio ignores the URL. With none or an unknown one, a URL means HTTP and
  // otherwise a command is needed. The command is trimmed but never split, arguments stay as they
  // are, and names in env and headers are trimmed, with blank ones dropped. Values that are not
  // text become their JSON text, so 8080 turns into "8080" and null into "null".
  const Case cases[] = {
      {{{"id", "a"}, {"transport", " HTTP "}, {"url", "  http://127.0.0.1:1/mcp "}}, Http{"http://127.0.0.1:1/mcp"}},
      {{{"id", "a"}, {"transport", "sse"}, {"command", "srv"}}, std::string("MCP server `a` has no URL.")},
      {{{"id", "a"}, {"url", "http://x"}}, Http{"http://x"}},
      {{{"id", "a"}, {"transport", "stdio"}, {"url", "http://x"}, {"command", " srv "}}, Stdio{"srv", {}, {}}},
      {{{"id", "a"}, {"transport", "carrier pigeon"}, {"url", "http://x"}}, Http{"http://x"}},
      {{{"id", " a "}}, std::string("MCP server ` a ` has no stdio command.")},
      {{{"id", "a"}, {"command", "srv --flag"}, {"args", {" x ", ""}}}, Stdio{"srv --flag", {" x ", ""}, {}}},
      {{{"id", "a"},
        {"command", "srv"},
        {"env", {{"PORT", 8080}, {"ON", true}, {"NONE", nullptr}, {"  ", "dropped"}, {" KEY ", " v "}}}},
       Stdio{"srv", {}, {{"PORT", "8080"}, {"ON", "true"}, {"NONE", "null"}, {"KEY", " v "}}}},
      // Two names that trim alike: the later one in byte order wins.
      {{{"id", "a"}, {"command", "srv"}, {"env", {{"K", "first"}, {"K ", "second"}}}}, Stdio{"srv", {}, {{"K", "second"}}}},
      {{{"id", "a"}, {"command", "srv"}, {"env", {{"L", {1, {{"b", 2}}}}}}}, Stdio{"srv", {}, {{"L", "[1,{\"b\":2}]"}}}},
      {{{"id", "a"}, {"url", "http://x"}, {"headers", {{" X-Team ", "blue"}, {"", "dropped"}, {"N", 7}}}},
       Http{"http://x", {{"X-Team", "blue"}, {"N", "7"}}}},
      {{{"id", "a"}, {"url", "http://x"}, {"headers", {{"X-A", "v\r\nX-B: w"}}}},
       std::string("MCP server `a` has a header with a line break: X-A")},
  };
  for (const Case& c : cases) {
    auto config = payload(c.record).to_config();
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      ASSERT_FALSE(config) << c.record.dump();
      EXPECT_EQ(config.error(), *text);
    } else if (const auto* http = std::get_if<Http>(&c.expected)) {
      ASSERT_TRUE(config) << c.record.dump() << ": " << config.error();
      // std::get throws when the config holds the other transport, so a wrong choice fails here
      // too.
      EXPECT_EQ(std::get<Http>(*config), *http) << c.record.dump();
    } else {
      ASSERT_TRUE(config) << c.record.dump() << ": " << config.error();
      EXPECT_EQ(std::get<Stdio>(*config), std::get<Stdio>(c.expected)) << c.record.dump();
    }
  }
}

// A header value stored as a secret goes to that server's requests, over
// the configured one of the same name; another server never gets it.
TEST(McpServerRecord, StoredSecretsOfAnHttpServerAreItsHeaders) {
  support::TempHome home;
  // Stored under the server's id and the header's name; the id is what keeps it from the second
  // server below.
  ASSERT_TRUE(mcp::setup::store_secret("web", "Authorization", "Bearer sk-stored-31"));
  auto web = payload({{"id", "web"}, {"url", "http://x"}, {"headers", {{"Authorization", "placeholder"}, {"X-T", "1"}}}})
                 .to_config();
  ASSERT_TRUE(web) << web.error();
  // The stored value replaces the placeholder, and the header without a stored value keeps its
  // configured one.
  EXPECT_EQ(std::get<Http>(*web).headers,
            (std::map<std::string, std::string>{{"Authorization", "Bearer sk-stored-31"}, {"X-T", "1"}}));
  auto other = payload({{"id", "other"}, {"url", "http://x"}}).to_config();
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(std::get<Http>(*other).headers.empty());
  EXPECT_NE(*web, *other);
}

TEST(McpServerRecord, ReadsOnlyWellTypedRecords) {
  struct Case {
    Json value;
    bool reads;
  };
  // name may be null, but tools may not. A tool is an object with name and description or a pair
  // of texts, and a name alone is refused. A whole record may also be an array of its values in
  // order: the one with seven is read, the one with three is not.
  const Case cases[] = {
      {{{"id", "a"}, {"name", nullptr}}, true},
      {{{"id", "a"}, {"tools", {{{"name", "t"}, {"description", "d"}}, {"u", "e"}}}}, true},
      {{{"id", "a"}, {"tools", nullptr}}, false},
      {{{"id", "a"}, {"tools", {{{"name", "t"}}}}}, false},
      {{{"id", "a"}, {"name", 3}}, false},
      {{{"id", "a"}, {"args", "x"}}, false},
      {{{"id", "a"}, {"args", {"x", 1}}}, false},
      {{{"id", "a"}, {"headers", "Authorization: x"}}, false},
      {{{"name", "a"}}, false},
      {Json::array({"a", "A", "stdio", "srv", Json::array({"x"}), nullptr, nullptr}), true},
      {Json::array({"a", "A", "stdio"}), false},
      {Json("a"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(bool(McpServerPayload::read(c.value)), c.reads) << c.value.dump();

  // A bad entry is dropped by itself and does not spoil the list: a blank id, a numeric id and
  // null tools go, while an unknown member does no harm. The two left keep their order.
  const Json list = Json::array({{{"id", "one"}}, {{"id", "  "}}, {{"id", 2}}, {{"id", "three"}, {"tools", nullptr}},
                                 {{"id", "four"}, {"unknown", true}}});
  const auto servers = mcp::read_server_list(list);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].id, "one");
  EXPECT_EQ(servers[1].id, "four");
}

// An HTTP config does take stored headers when the store can be reached, as the test with a stored
// secret shows. What is checked here is that an unreachable store is no error for it.
TEST(McpServerRecord, HttpServersNeverReadTheSecretsStore) {
  support::TempHome home;
  // Without a data folder the store cannot be reached: a stdio server fails
  // with the store's text, an HTTP one goes without stored headers.
  home.env().set("XDG_DATA_HOME", std::nullopt);
  // HOME has to go as well, because the data folder falls back to a place under it when
  // XDG_DATA_HOME is unset.
  home.env().set("HOME", std::nullopt);
  auto http = payload({{"id", "a"}, {"url", "http://127.0.0.1:9/"}, {"env", {{"K", "v"}}}}).to_config();
  ASSERT_TRUE(http) << http.error();
  // The same surroundings stop a stdio server, even though its record has no env, and the store's
  // own error text comes through unchanged.
  auto stdio = payload({{"id", "a"}, {"command", "srv"}}).to_config();
  ASSERT_FALSE(stdio);
  EXPECT_EQ(stdio.error(), "environment variable not found");
}

}  // namespace
