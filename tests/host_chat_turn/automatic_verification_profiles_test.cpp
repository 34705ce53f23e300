// Which project a turn's changes belong to and which command checks it, on
// small fixture trees; the pass rule and the detail text of a check.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_chat_turn/automatic_verification/profiles.hpp"
#include "host_chat_turn/automatic_verification/verification_commands.hpp"
#include "support/temp_home.hpp"

namespace host_chat_turn::automatic_verification {
namespace {

namespace fs = std::filesystem;
using platform::Json;

// Each entry is a file ("a/b.txt" or "a/b.txt=content") or, ending in "/", a folder.
void make_tree(const fs::path& root, const std::vector<std::string>& entries) {
  // Entries are handled in list order and parent folders are made as needed, so a case can name
  // its files and folders in any order.
  for (const std::string& entry : entries) {
    if (entry.ends_with("/")) {
      fs::create_directories(root / entry);
      continue;
    }
    // The first '=' splits name from content, so content may hold more of them. Without one, npos
    // makes substr take the whole entry and the file gets "{}", which still parses as JSON.
    const std::size_t eq = entry.find('=');
    const fs::path file = root / entry.substr(0, eq);
    // An ofstream does not create folders, so a nested entry such as "apps/web/package.json=..."
    // would otherwise write nothing. The temporary stream closes at the end of the next statement,
    // so the content is on disk before a resolver looks.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << (eq == std::string::npos ? std::string("{}") : entry.substr(eq + 1));
  }
}

// One row of the table: the fixture tree to build, the changed paths handed to both resolvers, and
// the profile expected from each.
struct ProfileCase {
  const char* name;
  std::vector<std::string> tree;
  std::vector<std::string> changed;
  std::string build;   // "cwd|command|label|ecosystem", "" for none
  std::string render;  // the same for the render profile
};

// Flattens a profile to one line so that a table row can state it whole. No profile becomes "",
// which is how a row says that nothing may be chosen. The dir field is left out because it depends
// on the temporary folder; the test compares it separately.
std::string describe(const std::optional<BuildProfile>& profile) {
  if (!profile) return "";
  return profile->cwd + "|" + profile->command + "|" + profile->label + "|" + profile->ecosystem;
}

// Runs both resolvers over each tree. The build profile comes from the deepest project that holds
// a changed path, and that choice is final: when the deepest project offers no check, a shallower
// one is not tried instead.
TEST(BuildProfiles, TheDeepestProjectHoldingAChangeDecides) {
  const std::string vite_pkg = R"(package.json={"scripts":{"build":"vite build"}})";
  // Two rows traced: with changes in apps/web (depth 2) and server (depth 1), apps/web wins
  // although server is also a project. With api and web both at depth 1, the package.json outranks
  // the go.mod. The render column is filled only in vite and next rows that have node_modules.
  const ProfileCase cases[] = {
      {"root cargo, root file", {"Cargo.toml=x", "README.md=x"}, {"README.md"}, ".|cargo check|cargo check|rust", ""},
      {"deepest wins over shallower",
       {"apps/web/package.json={\"scripts\":{\"build\":\"tsc\"}}", "apps/web/node_modules/", "server/go.mod=x",
        "package.json={\"scripts\":{\"build\":\"x\"}}", "node_modules/"},
       {"apps/web/src/App.tsx", "server/main.go"},
       "apps/web|npm run build|npm run build|node",
       ""},
      {"equal depth: manifest rank",
       {"api/go.mod=x", "web/package.json={\"scripts\":{\"build\":\"b\"}}", "web/node_modules/"},
       {"api/main.go", "web/index.js"},
       "web|npm run build|npm run build|node",
       ""},
      {"deepest package.json without a check: none at all",
       {"Cargo.toml=x", "tool/package.json={\"name\":\"t\"}", "tool/node_modules/"},
       {"tool/a.js"},
       "",
       ""},
      {"vite without node_modules: nothing", {vite_pkg, "vite.config.ts=x"}, {"src/main.ts"}, "", ""},
      {"package.json beside Cargo.toml counts alone",
       {"package.json={\"scripts\":{\"build\":\"b\"}}", "Cargo.toml=x", "node_modules/"},
       {"src/lib.rs"},
       ".|npm run build|npm run build|node",
       ""},
      {"pnpm vite without a build script",
       {"package.json={}", "pnpm-lock.yaml=x", "vite.config.mjs=x", "node_modules/"},
       {"src/a.ts"},
       ".|pnpm exec vite build|vite build|vite",
       ".|pnpm exec vite preview|vite preview|vite"},
      {"yarn vite with build and dev scripts",
       {R"(package.json={"scripts":{"build":"vite build","dev":"vite","preview":" "}})", "yarn.lock=x",
        "vite.config.js=x", "node_modules/"},
       {"index.html"},
       ".|yarn run build|yarn run build|vite",
       ".|yarn run dev|vite preview|vite"},
      {"next with blank dev and no preview",
       {R"(package.json={"scripts":{"dev":"  "}})", "next.config.js=x", "node_modules/"},
       {"pages/index.tsx"},
       ".|npx next build|next build|next",
       ".|npx next start|next start|next"},
      {"preview script wins over dev",
       {R"(package.json={"scripts":{"preview":"vite preview","dev":"vite"}})", "vite.config.ts=x", "next.config.js=x",
        "node_modules/"},
       {"src/a.ts"},
       ".|npx vite build|vite build|vite",
       ".|npm run preview|vite preview|vite"},
      {"python", {"svc/pyproject.toml=x"}, {"svc/app/main.py"}, "svc|python3 -m compileall -q .|python compileall|python",
       ""},
      {"unreadable package.json", {"package.json={not json", "vite.config.ts=x", "node_modules/"}, {"a.ts"}, "", ""},
      {"absolute path reaches the root", {"go.mod=x"}, {"/somewhere/else/x.go"}, ".|go build ./...|go build|go", ""},
      {"a package inside node_modules is its own project",
       {"package.json={\"scripts\":{\"build\":\"b\"}}", "node_modules/pkg/package.json={\"name\":\"p\"}"},
       {"node_modules/pkg/index.js"},
       "",
       ""},
      {"a folder above the root is never probed", {"go.mod=x"}, {"../outside/main.go"}, ".|go build ./...|go build|go",
       ""},
      {"no changed paths", {"Cargo.toml=x"}, {}, "", ""},
  };
  // Each row gets its own temporary folder, so no manifest or node_modules from one case can sway
  // the next.
  for (const ProfileCase& c : cases) {
    support::TempDir dir("vv-profiles");
    // The workspace sits one level inside the temporary folder. That leaves room for a sibling
    // "outside" project, which the "../outside/main.go" row points at, without writing beyond the
    // temporary folder.
    const fs::path root = dir.path() / "ws";
    fs::create_directories(root);
    make_tree(root, c.tree);
    // Something above the root that must never be picked.
    make_tree(dir.path(), {"outside/go.mod=x"});
    const auto build = resolve_build_profile(root, c.changed);
    EXPECT_EQ(describe(build), c.build) << c.name;
    // Path equality compares the parts as written, so root / "." would not equal root. A cwd of
    // "." is therefore mapped to root itself before the comparison.
    if (build) EXPECT_EQ(build->dir, build->cwd == "." ? root : root / build->cwd) << c.name;
    EXPECT_EQ(describe(resolve_render_profile(root, c.changed)), c.render) << c.name;
  }
}

// Covers the small helpers around the resolvers: collecting changed paths from receipts, finding
// the address of a running server, and the path arithmetic.
TEST(BuildProfiles, ChangedPathsAndReadyAddresses) {
  // Backslashes become slashes and outer blanks go. " src/app.tsx " then differs from
  // "SRC/App.tsx" only in case, so it counts as a duplicate and the first spelling is kept. Blank,
  // numeric and missing paths are skipped without an error.
  const std::vector<Json> receipts = {Json{{"path", "SRC\\App.tsx"}}, Json{{"path", " src/app.tsx "}},
                                      Json{{"path", "  "}},           Json{{"path", 3}},
                                      Json{{"other", "x"}},           Json{{"path", "lib/a.rs"}}};
  EXPECT_EQ(mutation_paths(receipts), (std::vector<std::string>{"SRC/App.tsx", "lib/a.rs"}));

  // The status is matched without regard to case, and the blank first address is passed over for
  // the next one, which comes back trimmed.
  const Json ready{{"terminalStatus", "Ready_Background"}, {"detectedUrls", {"  ", " http://127.0.0.1:5173/ "}}};
  const Json done{{"terminalStatus", "completed"}, {"detectedUrls", {"http://127.0.0.1:1/"}}};
  // A terminalStatus that is present but not text does not fall back to status, so "running" is
  // ignored here. In by_status the key is absent, and there status does decide.
  const Json not_text{{"terminalStatus", 1}, {"status", "running"}, {"detectedUrls", {"http://127.0.0.1:2/"}}};
  const Json by_status{{"status", "running"}, {"detectedUrls", {"http://127.0.0.1:3/"}}};
  // The finished result also carries an address, but its status rules it out, so the search goes
  // on to the ready one.
  EXPECT_EQ(ready_url_from_results({done, ready}), "http://127.0.0.1:5173/");
  EXPECT_EQ(ready_url_from_results({done, not_text}), "");
  EXPECT_EQ(ready_url_from_results({by_status}), "http://127.0.0.1:3/");

  struct PathCase {
    const char* path;
    const char* folder;
    bool under;
  };
  // The match must end at a folder boundary: "apps/webby/x" begins with the text "apps/web" yet
  // lies outside it. A folder counts as under itself, the empty folder holds everything, and case
  // matters, unlike in the duplicate check of mutation_paths.
  for (const PathCase& c : {PathCase{"apps/web/x", "apps/web", true}, PathCase{"apps/webby/x", "apps/web", false},
                            PathCase{"apps/web", "apps/web", true}, PathCase{"x", "", true},
                            PathCase{"Apps/web/x", "apps/web", false}}) {
    EXPECT_EQ(path_under_dir(c.path, c.folder), c.under) << c.path << " in " << c.folder;
  }
  // Empty segments do not count, so a doubled slash adds no depth.
  EXPECT_EQ(depth("a//b"), 2u);
  EXPECT_EQ(depth(""), 0u);
  // Separators are normalised and the leading one is dropped, giving a relative folder.
  EXPECT_EQ(parent_dir("\\a\\b\\c.txt"), "a/b");
}

TEST(VerificationCommands, ThePassRule) {
  struct Case {
    const char* status;
    std::optional<std::int32_t> exit;
    bool passed;
  };
  // A check passes when its status is "completed", ignoring case and outer blanks, and its exit
  // code is zero or absent. An exit code of 0 cannot rescue another status.
  for (const Case& c : {Case{" Completed ", std::nullopt, true}, Case{"completed", 0, true},
                        Case{"completed", 1, false}, Case{"failed", 0, false}, Case{"ready_background", 0, false},
                        Case{"blocked_for_input", std::nullopt, false}, Case{"completed", -1, false}}) {
    ::terminal::boundary::TerminalBoundary boundary;
    boundary.status = c.status;
    boundary.exit_code = c.exit;
    EXPECT_EQ(boundary_passed(boundary), c.passed) << c.status;
  }
}

TEST(VerificationCommands, TheDetailKeepsTheTailWholeCharactersAndAtMost2402Bytes) {
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  const std::string kept = truncate_detail(hundred);
  EXPECT_TRUE(kept.starts_with("line 53\n")) << kept.substr(0, 20);
  EXPECT_TRUE(kept.ends_with("line 100"));
  std::string crlf = hundred;
  // After the insert, the carriage return is at this position and the newline one further on.
  // Stepping by 2 passes both; a smaller step would find the same newline again and never finish.
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
  EXPECT_EQ(truncate_detail(crlf), kept);

  // Exactly 2400 bytes still fit and come back unmarked. At 5000 bytes the last 2398 are kept
  // behind an ellipsis (three bytes in UTF-8) and a newline, which makes 2402 in all.
  EXPECT_EQ(truncate_detail(std::string(2400, 'a')), std::string(2400, 'a'));
  EXPECT_EQ(truncate_detail("  \n\t "), "");
  EXPECT_EQ(truncate_detail(std::string(5000, 'b')), "\u2026\n" + std::string(2398, 'b'));

  // A cut that would fall inside a character moves past it.
  std::string wide;
  while (wide.size() < 5000) wide += "\xC3\xA9";  // é, two bytes
  const std::string cut = truncate_detail(wide);
  EXPECT_LE(cut.size(), 2402u);
  const std::string body = cut.substr(std::string("\u2026\n").size());
  // Every character here is two bytes long, so an odd length or a first byte other than 0xC3 would
  // show a split character. The cast below matters because a signed char would hold 0xC3 as a
  // negative number.
  EXPECT_EQ(body.size() % 2, 0u);
  EXPECT_EQ(static_cast<unsigned char>(body[0]), 0xC3);
}

}  // namespace
}  // namespace host_chat_turn::automatic_verification
