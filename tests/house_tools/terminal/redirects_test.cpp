/*
 * Tests the decisions made about a terminal command before it is spawned, and the parsing of the
 * packet that describes how a command ended. The redirect functions look at the command's form
 * first and then at manifests on disk, and answer with run as asked, run in another folder, a
 * rewritten command, or a refusal with a diagnosis. Commands outside the recognised forms pass
 * through untouched. Most cases build a throwaway Tree of files, so the expected paths are derived
 * from its root.
 */
#include <gtest/gtest.h>

#include <random>
#include <variant>

#include "house_tools/terminal/boundary_parse.hpp"
#include "house_tools/terminal/redirects.hpp"
#include "house_tools/terminal/terminal_tool_fixture.hpp"

namespace house_tools::terminal {
namespace {

using terminal_tool_test::Tree;
namespace stdfs = std::filesystem;

// A pager would wait for keys that nobody presses, so --no-pager is put in front of the
// subcommands that page. A rewritten command is also trimmed, but one left alone keeps its outer
// spaces. Commands that already turn paging off, or that put an option such as -C before the
// subcommand, are not touched.
TEST(TerminalCommandFixup, OnlyPagingGitReadCommandsAreRewritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"git log --oneline", "git --no-pager log --oneline"},
      {"  git diff  ", "git --no-pager diff"},
      {"git shortlog -sn", "git --no-pager shortlog -sn"},
      {"git status", "git status"},
      {"git --no-pager log", "git --no-pager log"},
      {"git log -P", "git log -P"},
      {"git -C sub log", "git -C sub log"},
      {"gitk", "gitk"},
      {"  git status  ", "  git status  "},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(deterministic_command_fixup(command), expected) << command;
}

TEST(TerminalCargoRedirect, CommandsOutsideTheNarrowFormRunAsAsked) {
  Tree tree;
  // Two crates below the root would bring a refusal if the command were recognised. Getting
  // RunAsAsked therefore shows that its form was rejected before the folders mattered.
  tree.file("crates/core/Cargo.toml");
  tree.file("crates/cli/Cargo.toml");
  for (const char* command : {"cargo test | tail", "cargo test; echo done", "cargo install ripgrep",
                              "cargo test --manifest-path=a/Cargo.toml", "cargo test --manifest-path a/Cargo.toml",
                              "cargo", "ls -la", "RUST_LOG=debug"}) {
    EXPECT_EQ(resolve_cargo_redirect(command, tree.root(), tree.root()), ManifestRedirect{RunAsAsked{}}) << command;
  }
}

TEST(TerminalCargoRedirect, FindsTheCrateAboveOrTheOnlyOneBelow) {
  Tree tree;
  // With a single crate in the tree the target is unambiguous, so the answer is a folder to run in
  // and not a question back to the model.
  tree.file("crates/core/Cargo.toml");
  tree.folder("crates/core/src/bin");
  // The crate above the folder: cargo finds it by itself.
  EXPECT_EQ(resolve_cargo_redirect("cargo test", tree.root() / "crates/core/src/bin", tree.root()),
            ManifestRedirect{RunAsAsked{}});
  const ManifestRedirect moved = RunInFolder{(tree.root() / "crates/core").string()};
  // A toolchain selector such as +nightly and leading environment assignments are looked past when
  // the subcommand is read.
  EXPECT_EQ(resolve_cargo_redirect("cargo build", tree.root(), tree.root()), moved);
  EXPECT_EQ(resolve_cargo_redirect("cargo +nightly build", tree.root(), tree.root()), moved);
  EXPECT_EQ(resolve_cargo_redirect("RUST_LOG=debug cargo test", tree.root(), tree.root()), moved);
}

// A manifest is found up to three folders below the root: a/b/c is reached, a/b/c/d is not.
// Folders named target or node_modules and those starting with a dot are not entered. A manifest
// out of the scan's reach counts as none.
TEST(TerminalCargoRedirect, ScanDepthAndSkippedFolders) {
  struct Case {
    std::string manifest;
    bool found;
  };
  const std::vector<Case> cases = {
      {"a/b/c/Cargo.toml", true},           {"a/b/c/d/Cargo.toml", false}, {"target/x/Cargo.toml", false},
      {"node_modules/x/Cargo.toml", false}, {".hidden/Cargo.toml", false},
  };
  for (const auto& c : cases) {
    // A new tree for each case, so a manifest from an earlier one cannot be found by a later one.
    Tree tree;
    tree.file(c.manifest);
    const auto answer = resolve_cargo_redirect("cargo test", tree.root(), tree.root());
    if (c.found) {
      EXPECT_TRUE(std::holds_alternative<RunInFolder>(answer)) << c.manifest;
    } else {
      ASSERT_TRUE(std::holds_alternative<Refuse>(answer)) << c.manifest;
      EXPECT_EQ(std::get<Refuse>(answer).diagnosis,
                "No Cargo.toml exists anywhere in this workspace — there is no Rust crate to build or test. This is "
                "not a working-directory problem.");
      // There is no folder to suggest, so the hint stays empty.
      EXPECT_EQ(std::get<Refuse>(answer).hint, "");
    }
  }
}

TEST(TerminalCargoRedirect, SymlinkedFoldersAreNotScanned) {
  Tree outside;
  outside.file("crate/Cargo.toml");
  Tree tree;
  // The link leads to a folder with a manifest. If the scan followed it, the answer would be
  // RunInFolder and not Refuse.
  stdfs::create_directory_symlink(outside.root() / "crate", tree.root() / "linked");
  const auto answer = resolve_cargo_redirect("cargo test", tree.root(), tree.root());
  EXPECT_TRUE(std::holds_alternative<Refuse>(answer));
}

TEST(TerminalCargoRedirect, TenCratesListEightAndCountTheRest) {
  Tree tree;
  // Each crate is one level down, well within the scan depth, so all ten are counted although only
  // eight are named.
  for (int i = 0; i < 10; ++i) tree.file("c" + std::to_string(i) + "/Cargo.toml");
  const auto answer = resolve_cargo_redirect("cargo test", tree.root(), tree.root());
  ASSERT_TRUE(std::holds_alternative<Refuse>(answer));
  const auto& refuse = std::get<Refuse>(answer);
  std::string list;
  // The crates are expected in name order, c0 to c7, so the listing must not depend on the order
  // in which the file system returns them.
  for (int i = 0; i < 8; ++i) list += "\n- " + (tree.root() / ("c" + std::to_string(i))).string();
  EXPECT_EQ(refuse.diagnosis, "No Cargo.toml at or above " + tree.text() +
                                  ". This workspace has 10 Rust crates — cargo discovers manifests by walking up "
                                  "only, so it cannot see these from the spawn folder:" +
                                  list + "\n… and 2 more");
  EXPECT_EQ(refuse.hint,
            "cd into one of the crate folders above (cwd persists across calls), or prefix on the same call: `cd "
            "<crate-dir> && cargo test`.");

  // Exactly eight crates fill the list, so there must be no closing line that counts zero more.
  Tree eight;
  for (int i = 0; i < 8; ++i) eight.file("c" + std::to_string(i) + "/Cargo.toml");
  const auto listed = resolve_cargo_redirect("cargo test", eight.root(), eight.root());
  ASSERT_TRUE(std::holds_alternative<Refuse>(listed));
  EXPECT_EQ(std::get<Refuse>(listed).diagnosis.find("more"), std::string::npos);
}

TEST(TerminalNodeRedirect, AcceptedFormsAndFolderFlags) {
  Tree tree;
  // One project below the root means that a recognised command is moved there, so both loops below
  // tell recognised from unrecognised forms.
  tree.file("web/package.json", "{}");
  const ManifestRedirect moved = RunInFolder{(tree.root() / "web").string()};
  for (const char* command : {"npm run build", "npm test", "pnpm run dev", "yarn test", "bun run build"}) {
    EXPECT_EQ(resolve_node_manifest_redirect(command, tree.root(), tree.root()), moved) << command;
  }
  // These either choose their own folder (--prefix, -C), chain a second command, or are not a run
  // or test form that is accepted: yarn dev lacks run, and bun test is not on the list.
  for (const char* command : {"npm install", "npm run build --prefix web", "npm run build --prefix=web", "yarn dev",
                              "bun test", "pnpm -C web run build", "npm run build && echo ok"}) {
    EXPECT_EQ(resolve_node_manifest_redirect(command, tree.root(), tree.root()), ManifestRedirect{RunAsAsked{}})
        << command;
  }
}

TEST(TerminalNodeRedirect, APackageJsonAboveTheRootIsNotUsed) {
  Tree tree;
  tree.file("package.json", "{}");
  // The root passed below is this empty folder. The package.json next to it is one level higher,
  // so the upward search has to stop at the root, not at the top of the disk.
  const stdfs::path root = tree.folder("workspace");
  const auto answer = resolve_node_manifest_redirect("npm test", root, root);
  ASSERT_TRUE(std::holds_alternative<Refuse>(answer));
  EXPECT_EQ(std::get<Refuse>(answer).diagnosis,
            "No package.json exists anywhere in this workspace — there is no Node project to build or test. This is "
            "not a working-directory problem.");
}

TEST(TerminalNodeRedirect, SeveralProjectsAreListed) {
  Tree tree;
  // Two candidates are as ambiguous as ten: nothing is chosen, and both folders are listed.
  tree.file("a/package.json", "{}");
  tree.file("b/package.json", "{}");
  const auto answer = resolve_node_manifest_redirect("npm run build", tree.root(), tree.root());
  ASSERT_TRUE(std::holds_alternative<Refuse>(answer));
  EXPECT_EQ(std::get<Refuse>(answer).diagnosis,
            "No package.json at or above " + tree.text() +
                ". This workspace has 2 Node project folders — npm/pnpm/yarn/bun discover manifests by walking up "
                "only, so they cannot see these from the spawn folder:\n- " +
                (tree.root() / "a").string() + "\n- " + (tree.root() / "b").string());
}

TEST(TerminalVerifyRedirect, TypeCheckTargets) {
  Tree tree;
  // The typecheck script is blank and is skipped, so type-check is the next name to be used. The
  // yarn.lock beside it selects yarn as the runner.
  tree.file("app/package.json", R"({"scripts":{"typecheck":"  ","type-check":"tsc --noEmit"}})");
  tree.file("app/yarn.lock");
  tree.file("lib/package.json", R"({"scripts":{"typecheck":"tsc"}})");
  tree.file("lib/pnpm-lock.yaml");
  tree.file("local/tsconfig.json", "{}");
  // Its presence is what matters: the local compiler is preferred to fetching one through npx.
  tree.file("local/node_modules/.bin/tsc");
  // Neither a script nor an installed compiler, so the fallback names the package: npx -p
  // typescript tsc. A plain npx tsc without a local install would fetch the package called tsc,
  // which is not the compiler.
  tree.file("bare/tsconfig.json", "{}");
  struct Case {
    std::string command;
    std::string folder;
    VerifyRedirect expected;
  };
  const auto at = [&](const char* folder) { return (tree.root() / folder).string(); };
  // A package script replaces the whole command, while the tsc forms keep the caller's arguments,
  // such as -p tsconfig.app.json. A leading cd is dropped and the folder passed in is used: cd web
  // from bare still runs in bare. A command that already names its package, or uses -- before tsc,
  // runs as asked.
  const std::vector<Case> cases = {
      {"npx tsc --noEmit", "lib", RedirectRedo{"pnpm run typecheck", at("lib")}},
      {"npx tsc --noEmit", "app", RedirectRedo{"yarn run type-check", at("app")}},
      {"npx tsc --noEmit -p tsconfig.app.json", "local",
       RedirectRedo{"./node_modules/.bin/tsc --noEmit -p tsconfig.app.json", at("local")}},
      {"npx -y tsc --noEmit -p tsconfig.app.json", "bare",
       RedirectRedo{"npx -p typescript tsc --noEmit -p tsconfig.app.json", at("bare")}},
      {"cd web && npx tsc --noEmit", "bare", RedirectRedo{"npx -p typescript tsc --noEmit", at("bare")}},
      {"npx -p typescript tsc", "bare", RunAsAsked{}},
      {"npx --package=typescript tsc", "bare", RunAsAsked{}},
      {"npx -- tsc", "bare", RunAsAsked{}},
      {"npm test", "bare", RunAsAsked{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_verify_redirect(c.command, tree.root() / c.folder, tree.root()), c.expected) << c.command;
  }
}

TEST(TerminalVerifyRedirect, NoTargetInsideTheRootIsRefusedEvenWithOneAbove) {
  // Both kinds of target exist here, but above the root. The search from workspace/src may look in
  // src and workspace only, so it must come back empty.
  Tree tree;
  tree.file("tsconfig.json", "{}");
  tree.file("package.json", R"({"scripts":{"typecheck":"tsc"}})");
  const stdfs::path root = tree.folder("workspace");
  const stdfs::path cwd = tree.folder("workspace/src");
  const auto answer = resolve_verify_redirect("npx tsc --noEmit", cwd, root);
  // The diagnosis names the folder where the search began, not the root.
  const VerifyRedirect expected = Refuse{
      "No TypeScript type-check target found. There is no `tsconfig.json` and no "
      "`typecheck`/`type-check`/`check` script in `package.json` at or above " +
          cwd.string() + ".",
      ""};
  EXPECT_EQ(answer, expected);
}

TEST(TerminalMissingTestPath, OnlyOneLiteralMissingPathIsReported) {
  Tree tree;
  tree.file("tests/real.test.js");
  // The path is reported twice, as typed and joined to the folder, so a message can show where it
  // was looked for.
  EXPECT_EQ(resolve_missing_test_path("node --test tests/missing.test.js", tree.root()),
            (MissingTestPath{"tests/missing.test.js", (tree.root() / "tests/missing.test.js").string()}));
  // No report when the answer is not certain: no path, several paths, a glob that may still be
  // expanded, a file that exists, or a node call without --test.
  for (const char* command : {"node --test", "node --test a.js b.js", "node --test tests/*.test.js",
                              "node --test tests/real.test.js", "node tests/missing.test.js"}) {
    EXPECT_EQ(resolve_missing_test_path(command, tree.root()), std::nullopt) << command;
  }
}

TEST(TerminalSyntheticBoundary, NeverRanAndSerialisesEmpty) {
  // Stands for a command that was refused before any process existed, so exitCode and pid must be
  // null. A zero exit code would read as success.
  const auto boundary = synthetic_no_verify_target_boundary("npm test", "/w");
  const auto json = ::terminal::boundary::to_json(boundary);
  EXPECT_EQ(json["status"], "cannot_complete");
  EXPECT_EQ(json["reason"], "no_verify_target");
  EXPECT_EQ(json["intent"], "verify_project");
  EXPECT_EQ(json["sessionId"], "");
  EXPECT_TRUE(json["exitCode"].is_null());
  EXPECT_TRUE(json["pid"].is_null());
  EXPECT_EQ(json["stdinPolicy"], "closed");
  EXPECT_EQ(json["spawnModality"], "pipe_finite");
  // The other refusals differ in their reason, which tells the reader of the packet what stopped
  // the command.
  EXPECT_EQ(synthetic_unresolved_cd_boundary("ls", "/w").reason, "unresolved_cd_prefix");
  EXPECT_EQ(synthetic_no_cargo_manifest_boundary("cargo test", "/w").reason, "no_cargo_manifest");
  EXPECT_EQ(synthetic_no_node_manifest_boundary("npm test", "/w").reason, "no_node_manifest");
  EXPECT_EQ(synthetic_missing_test_path_boundary("node --test x", "/w").reason, "missing_test_path");
}

// Fields of the wrong type or missing fall back to empty values, so one odd field does not lose
// the packet. Only text that is not JSON and a packet without a boundary key are errors.
TEST(TerminalBoundaryParse, LenientFieldsAndTheTwoErrors) {
  auto empty = parse_boundary(R"({"boundary":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, "");
  EXPECT_EQ(empty->stdin_policy, "");
  EXPECT_FALSE(empty->exit_code);
  EXPECT_FALSE(empty->pid);

  struct Case {
    std::string boundary;
    std::optional<std::int32_t> exit_code;
    std::optional<std::uint32_t> pid;
  };
  // Numbers must be JSON integers: 1.0 and "1" give no value. An exit code is cut to its low 32
  // bits, so 4294967297, which is 2^32 + 1, becomes 1. A negative pid is dropped instead of
  // wrapping.
  const std::vector<Case> numbers = {
      {R"({"exitCode":-1,"pid":0})", -1, 0u},
      {R"({"exitCode":1.0,"pid":-5})", std::nullopt, std::nullopt},
      {R"({"exitCode":4294967297})", 1, std::nullopt},
      {R"({"exitCode":"1","pid":"2"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : numbers) {
    auto parsed = parse_boundary(R"({"boundary":)" + c.boundary + "}");
    ASSERT_TRUE(parsed) << c.boundary;
    EXPECT_EQ(parsed->exit_code, c.exit_code) << c.boundary;
    EXPECT_EQ(parsed->pid, c.pid) << c.boundary;
  }

  auto lists = parse_boundary(
      R"({"boundary":{"status":7,"detectedUrls":["http://127.0.0.1:5173/",3,null],"runAppBuildErrors":[)"
      R"({"path":"  src/a.ts ","line":12},{"path":"b.ts","line":0},{"path":" ","line":3},{"kind":"tsc","path":"c.ts","line":2}]}})");
  ASSERT_TRUE(lists);
  EXPECT_EQ(lists->status, "");
  EXPECT_EQ(lists->detected_urls, std::vector<std::string>{"http://127.0.0.1:5173/"});
  ASSERT_EQ(lists->run_app_build_errors.size(), 2u);
  EXPECT_EQ(lists->run_app_build_errors[0], (::terminal::markers::RunAppBuildError{"parse_error", "src/a.ts", 12}));
  EXPECT_EQ(lists->run_app_build_errors[1], (::terminal::markers::RunAppBuildError{"tsc", "c.ts", 2}));

  auto broken = parse_boundary("{not json");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("terminal packet parse: "));
  EXPECT_EQ(parse_boundary(R"({"text":"x"})").error(), "terminal packet missing boundary");
  // Valid JSON that is not an object has no boundary key either, so it gets the same error as an
  // object without one.
  EXPECT_EQ(parse_boundary("[1]").error(), "terminal packet missing boundary");
  // The key is there, so null is accepted and read like an empty boundary.
  EXPECT_TRUE(parse_boundary(R"({"boundary":null})"));
}

TEST(TerminalBoundaryParse, RoundTripsAndSurvivesMangledPackets) {
  TerminalBoundary boundary;
  boundary.status = "failed";
  boundary.reason = "process_exited";
  boundary.command = "make";
  boundary.cwd = "/w";
  boundary.session_id = "desktoppty_1";
  boundary.intent = "verify_project";
  boundary.exit_code = -2;
  boundary.detected_urls = {"http://127.0.0.1:3000/"};
  // The quotes and the non-ASCII letter make the round trip depend on correct escaping and UTF-8.
  boundary.recent_output = "main.c:2: error: \"x\" é";
  boundary.run_app_build_status = "failed";
  boundary.run_app_build_errors = {{"gcc", "main.c", 2}};
  boundary.pid = 77;
  const std::string packet = ::terminal::boundary::packet_json(boundary);
  auto parsed = parse_boundary(packet);
  ASSERT_TRUE(parsed) << parsed.error();
  // Compared as JSON, so the check covers what is written to the packet.
  EXPECT_EQ(::terminal::boundary::to_json(*parsed), ::terminal::boundary::to_json(boundary));

  // The fixed seed makes each run replay the same damage, so a failure can be repeated.
  std::mt19937 random(20261217);
  for (int round = 0; round < 2000; ++round) {
    std::string mangled = packet;
    const int edits = 1 + static_cast<int>(random() % 4);
    // Erasing may empty the text, and the modulo below would then divide by zero, so the loop
    // stops first.
    for (int i = 0; i < edits && !mangled.empty(); ++i) {
      const std::size_t at = random() % mangled.size();
      switch (random() % 3) {
        // Up to eight bytes; erase stops at the end of the string when fewer are left.
        case 0: mangled.erase(at, 1 + random() % 8); break;
        // The literal has 13 characters, mostly JSON syntax. Index 13 is its terminating NUL, so
        // NUL bytes are inserted as well.
        case 1: mangled.insert(at, 1, "{}[]\",:0-.e\"x"[random() % 14]); break;
        // Any byte value may be written, including ones that break the UTF-8.
        default: mangled[at] = static_cast<char>(random() % 256); break;
      }
    }
    auto result = parse_boundary(mangled);
    if (!result) {
      EXPECT_TRUE(result.error().starts_with("terminal packet parse: ") ||
                  result.error() == "terminal packet missing boundary")
          << result.error();
      continue;
    }
    // Damage can leave a packet that still parses. Its build errors must then keep the same rule
    // as before: a nonzero line and a path.
    for (const auto& error : result->run_app_build_errors) {
      EXPECT_NE(error.line, 0u);
      EXPECT_FALSE(error.path.empty());
    }
  }
}

}  // namespace
}  // namespace house_tools::terminal
