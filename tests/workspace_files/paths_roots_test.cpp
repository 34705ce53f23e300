// The per-user data and cache roots follow the XDG rules.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "workspace_files/roots/data_roots.hpp"
#include "support/paths_fixture.hpp"

namespace {

using paths_test::ScopedEnv;
using paths_test::TempDir;

// "~" in a case stands for the temporary home folder.
struct DataRootCase {
  bool home_set;
  // No value means the variable is unset, which is a different case from an empty string. The data
  // root is tested with both, and both fall back to HOME.
  std::optional<std::string> xdg;
  std::string expected;  // a path, or the error text
  bool ok;
};

// Only a leading "~" is replaced, so "relative/data" and the error texts pass through unchanged.
// With a home of /tmp/h, "~/x" becomes /tmp/h/x.
std::string expand(const std::string& text, const TempDir& home) {
  if (!text.starts_with("~")) return text;
  return home.text() + text.substr(1);
}

void check(const char* variable, platform::Result<std::filesystem::path> (*root)(), const DataRootCase& c) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", c.home_set ? std::optional<std::string>(home.text()) : std::nullopt);
  env.set(variable, c.xdg ? std::optional<std::string>(expand(*c.xdg, home)) : std::nullopt);
  const auto result = root();
  if (c.ok) {
    // A failed assertion returns from this helper before the result is dereferenced, and the
    // caller's loop goes on to its next case.
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->string(), expand(c.expected, home));
  } else {
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST(DataRoots, DataRootUsesAnAbsoluteXdgDataHomeElseHome) {
  // A relative XDG value is ignored, not joined to anything. HOME is needed only for the fallback:
  // with HOME unset an absolute XDG value still gives a root, and the error comes when neither is
  // usable.
  const DataRootCase cases[] = {
      {true, std::nullopt, "~/.local/share/VudovoVeviz", true},
      {true, "", "~/.local/share/VudovoVeviz", true},
      {true, "relative/data", "~/.local/share/VudovoVeviz", true},
      {true, "~/x", "~/x/VudovoVeviz", true},
      {false, "~/x", "~/x/VudovoVeviz", true},
      {false, std::nullopt, "environment variable not found", false},
  };
  for (const auto& c : cases) check("XDG_DATA_HOME", &workspace_files::roots::virelo_app_data_root, c);
}

TEST(DataRoots, CacheRootUsesAnAbsoluteXdgCacheHomeElseHome) {
  const DataRootCase cases[] = {
      {true, std::nullopt, "~/.cache/VudovoVeviz", true},
      {true, "", "~/.cache/VudovoVeviz", true},
      {true, "~/c", "~/c/VudovoVeviz", true},
      {false, std::nullopt, "environment variable not found", false},
  };
  for (const auto& c : cases) check("XDG_CACHE_HOME", &workspace_files::roots::virelo_cache_root, c);
}

}  // namespace
