/*
 * Exercises the secret store through its public functions and then looks at the JSON file behind
 * them. Each test builds a `TempHome` before its first store call, because the store finds its
 * folder through the environment that object sets up. No keyring answers there, so the values land
 * in the file, where content, permissions and set-aside copies can be checked. Loops that need an
 * untouched disk build a new home on each pass.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "mcp/setup/secrets.hpp"
#include "platform/fs/fs.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mcp::setup;
using platform::Json;

fs::path store_file(const support::TempHome& home) {
  return home.root() / "data" / "VudovoVeviz" / "mcp-setup" / "secrets.json";
}

// Keeps only the permission bits, so the result compares directly with 0600 or 0700. The struct
// starts zeroed, so a missing path gives 0 and matches neither.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// Makes the folders itself, since it runs before the store has created them. The temporary stream
// closes within its statement, so the bytes are in the file on return.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(McpSecrets, StoreTestClearAndMerge) {
  support::TempHome home;
  // Server and key are trimmed, but the value is kept as given: the merge below expects " sk-1 "
  // with its blanks.
  ASSERT_TRUE(store_secret("  srv ", " API_KEY ", " sk-1 "));
  ASSERT_TRUE(store_secret("srv", "OTHER", " "));
  ASSERT_TRUE(store_secret("second", "K", "v"));

  struct Case {
    const char* server;
    const char* key;
    bool present;
  };
  // Lookups trim in the same way, and a blank server or key answers false instead of an error.
  const Case cases[] = {{" srv ", " API_KEY ", true}, {"srv", "API_KEY", true}, {"srv", "OTHER", true},
                        {"srv", "MISSING", false},    {"nobody", "API_KEY", false}, {"srv", "  ", false},
                        {"  ", "API_KEY", false}};
  for (const Case& c : cases) {
    auto has = has_secret(c.server, c.key);
    ASSERT_TRUE(has) << has.error();
    EXPECT_EQ(*has, c.present) << c.server << "/" << c.key;
  }

  // Stored values win over configured ones; the rest keep their JSON type.
  auto merged = merge_secrets_into_env("srv", Json{{"API_KEY", "from config"}, {"PORT", 80}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(*merged, (Json{{"API_KEY", " sk-1 "}, {"OTHER", " "}, {"PORT", 80}}));
  EXPECT_EQ(*merge_secrets_into_env("nobody", std::nullopt), Json::object());

  EXPECT_EQ(mode_of(store_file(home)), 0600u);
  EXPECT_EQ(mode_of(store_file(home).parent_path()), 0700u);

  ASSERT_TRUE(clear_secrets_for_server(" srv"));
  EXPECT_FALSE(*has_secret("srv", "API_KEY"));
  EXPECT_TRUE(*has_secret("second", "K"));
  // The comparison is with the whole file, so "srv" must be gone altogether and not left behind as
  // an empty object.
  auto on_disk = platform::parse_json(*platform::fs::read_file(store_file(home)));
  EXPECT_EQ(*on_disk, (Json{{"second", {{"K", "v"}}}}));
}

TEST(McpSecrets, RefusalsAndBlankIdsLeaveTheDiskAlone) {
  support::TempHome home;
  struct Case {
    const char* server;
    const char* key;
    const char* value;
    const char* error;
  };
  // The second case breaks both rules, a blank server and an empty value, and gets the message
  // about the ids: they are checked first.
  const Case cases[] = {{"srv", "K", "", "API key value is required."},
                        {" ", "K", "", "serverId and envKey are required."},
                        {"srv", " ", "v", "serverId and envKey are required."}};
  for (const Case& c : cases) {
    auto stored = store_secret(c.server, c.key, c.value);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), c.error);
  }
  EXPECT_TRUE(clear_secrets_for_server("  "));
  EXPECT_FALSE(*has_secret(" ", "K"));
  EXPECT_EQ(*merge_secrets_into_env(" ", Json{{"A", 1}}), (Json{{"A", 1}}));
  // Has to stand before the clear of "srv" below, which does create the file.
  EXPECT_FALSE(fs::exists(home.root() / "data")) << "nothing reached the disk";

  // Clearing with no file creates it holding "{}".
  ASSERT_TRUE(clear_secrets_for_server("srv"));
  EXPECT_EQ(*platform::fs::read_file(store_file(home)), "{}");
}

TEST(McpSecrets, AFileThatDoesNotParseReadsEmptyAndIsKeptAside) {
  // The first two are valid JSON of the wrong shape. The third holds a complete object before the
  // stray text, yet its `K` must not be found: a file is taken whole or not at all.
  const char* bodies[] = {"[1, 2]", "{\"srv\": {\"K\": 5}}", "{\"srv\": {\"K\": \"v\"}} trailing", "{not json"};
  for (const char* body : bodies) {
    support::TempHome home;
    write_text(store_file(home), body);
    EXPECT_FALSE(*has_secret("srv", "K")) << body;
    ASSERT_TRUE(store_secret("srv", "NEW", "x")) << body;
    // The old bytes are still there, beside the new store.
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(store_file(home).parent_path())) {
      if (entry.path().filename().string().starts_with("secrets.json.corrupt")) {
        kept = *platform::fs::read_file(entry.path()) == body;
      }
    }
    EXPECT_TRUE(kept) << body;
    EXPECT_TRUE(*has_secret("srv", "NEW")) << body;
  }

  support::TempHome home;
  write_text(store_file(home), "{\"srv\": {\"K\": \"v\"}}\n \n");
  EXPECT_TRUE(*has_secret("srv", "K")) << "blanks after the object are fine";
}

TEST(McpSecrets, TheSetupRootFollowsTheXdgRule) {
  struct Case {
    std::optional<std::string> xdg;  // relative to the temporary home when it starts with "/"
    const char* expected;            // below the temporary home
  };
  const Case cases[] = {{std::string("/elsewhere"), "elsewhere/VudovoVeviz/mcp-setup"},
                        {std::string(""), ".local/share/VudovoVeviz/mcp-setup"},
                        {std::string("relative/dir"), ".local/share/VudovoVeviz/mcp-setup"},
                        {std::nullopt, ".local/share/VudovoVeviz/mcp-setup"}};
  for (const Case& c : cases) {
    support::TempHome home;
    std::optional<std::string> value = c.xdg;
    // The leading slash is dropped because joining an absolute path would replace the temporary
    // root: "/elsewhere" becomes "elsewhere" below it.
    if (value && value->starts_with("/")) value = (home.root() / value->substr(1)).string();
    home.env().set("XDG_DATA_HOME", value);
    auto root = setup_root();
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, home.root() / c.expected);
  }
}

TEST(McpSecrets, ConcurrentStoresKeepEveryEntry) {
  support::TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Eight threads make 80 stores into one file, so an update that overwrote another would lose
      // a key. The results are dropped here because the counts after the join, 8 servers with 10
      // keys each, reveal a store that failed.
      for (int i = 0; i < 10; ++i) (void)store_secret("srv" + std::to_string(t), "K" + std::to_string(i), "v");
    });
  }
  for (auto& thread : threads) thread.join();
  auto map = read_secrets_map();
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), 8u);
  for (const auto& [server, vars] : *map) EXPECT_EQ(vars.size(), 10u) << server;
}

}  // namespace
