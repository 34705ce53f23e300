// Command intents, package scripts, sought forms and the server predicates.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/intent/intent.hpp"

namespace {

using namespace terminal::intent;

// One command with both expected results. An empty script means no package script was parsed,
// which does not settle the intent: "NPM RUN DEV" has no script and still counts as run_app.
struct ScriptCase {
  std::string command;
  std::optional<PackageScript> script;
  std::string intent;
};

// Both functions read the same raw text, so each row also shows where they part: "npm install &&
// npm run dev" yields no script, but its intent is prepare_project.
TEST(TerminalIntent, PackageScriptsAndIntentsFollowTheCommandText) {
  // In the expected scripts the first flag is true where the name follows run, run-script or task,
  // and the second is true for dev and start. So "npm start" gives false, true and "npm run build"
  // gives true, false.
  const ScriptCase cases[] = {
      {"PORT=3000 npm run dev -- --host", PackageScript{"npm", "dev", true, true}, "run_app"},
      {"env -i FOO=1 pnpm test", PackageScript{"pnpm", "test", false, false}, "verify_project"},
      {"/usr/local/bin/corepack pnpm run build", PackageScript{"pnpm", "build", true, false}, "verify_project"},
      {"npx tsc --noEmit", PackageScript{"tsc", "typecheck", false, false}, "verify_project"},
      {"tsc", std::nullopt, "terminal_command"},
      {"npm test 2>&1 | tail -50", PackageScript{"npm", "test", false, false}, "verify_project"},
      {"npm run", std::nullopt, "terminal_command"},
      {"npm --prefix web dev", std::nullopt, "terminal_command"},
      {"yarn", std::nullopt, "terminal_command"},
      {"NPM RUN DEV", std::nullopt, "run_app"},
      {"echo `npm run dev`", std::nullopt, "run_app"},
      {"x=$(npm run build)", std::nullopt, "verify_project"},
      {"npm run deploy", PackageScript{"npm", "deploy", true, false}, "deploy_app"},
      {"firebase deploy --only hosting", std::nullopt, "deploy_app"},
      {"npm run build && firebase deploy", PackageScript{"npm", "build", true, false}, "verify_project"},
      {"npm install && npm run dev", std::nullopt, "prepare_project"},
      {"cd a && cd b && npm start", PackageScript{"npm", "start", false, true}, "run_app"},
      {"cd a; npm start", std::nullopt, "terminal_command"},
      {"deno task dev", PackageScript{"deno", "dev", true, true}, "run_app"},
      {"npx vite build", PackageScript{"vite", "build", false, false}, "verify_project"},
      {"bun build ./index.ts", PackageScript{"bun", "build", false, false}, "verify_project"},
      {"yarn run-script Lint", PackageScript{"yarn", "lint", true, false}, "verify_project"},
      {"npm run -x", std::nullopt, "terminal_command"},
      {"python3 -m http.server 0 --bind 127.0.0.1", std::nullopt, "run_app"},
      {"cargo build --release", std::nullopt, "verify_project"},
      {"pip install -r requirements.txt", std::nullopt, "prepare_project"},
      {"ls -la", std::nullopt, "terminal_command"},
      {"", std::nullopt, "terminal_command"},
      {"   ", std::nullopt, "terminal_command"},
  };
  for (const auto& c : cases) {
    // Adds the command to a failure of either expectation below; the trace ends with each pass of
    // the loop.
    SCOPED_TRACE(c.command);
    // An empty optional equals only another empty one, so these rows fail if any script is found.
    // The script name comes back in lower case: "yarn run-script Lint" gives "lint".
    EXPECT_EQ(package_script_from_command(c.command), c.script);
    EXPECT_EQ(terminal_intent(c.command), c.intent);
  }
}

// Only cd steps joined by && are dropped. With "cd a; npm start" the whole text stays, which is
// why the table above expects no script for that command.
TEST(TerminalIntent, FirstStageDropsLeadingCdStepsAndSplitsAtThePlainPipe) {
  // A single | ends the stage, while || and >| do not. "cmd >| file | wc" is therefore cut at its
  // second bar, and "| lonely" leaves an empty stage because nothing stands before the pipe.
  const std::pair<std::string, std::string> cases[] = {
      {"cd web && npm run dev | tee log", "npm run dev"},
      {"make || true", "make || true"},
      {"cmd >| file | wc", "cmd >| file"},
      {"| lonely", ""},
      {"cd a && cd b && npm start", "npm start"},
      {"cd a; npm start", "cd a; npm start"},
      {"  ", ""},
  };
  for (const auto& [command, stage] : cases) EXPECT_EQ(first_pipeline_stage(command), stage) << command;
}

// Different spellings of one command must reduce to the same text: npx is dropped, "deno task"
// becomes "deno run", and what follows -- in "npm test -- --run" goes. A tool's own flag such as
// --noEmit stays.
TEST(TerminalIntent, SoughtFormsAreCanonical) {
  const std::pair<std::string, std::string> cases[] = {
      {"npx tsc --noEmit", "tsc --noEmit"},
      {"deno task dev", "deno run dev"},
      {"npx vite build", "vite build"},
      {"npm test -- --run", "npm test"},
      {"cd web && git status | head", "git status"},
      {"", ""},
  };
  for (const auto& [command, sought] : cases) EXPECT_EQ(terminal_sought(command), sought) << command;
}

TEST(TerminalIntent, ServerAndBuildPredicates) {
  // A bare vite is not enough here, although "npx vite --port 3000" is; the build and create forms
  // must not match either.
  EXPECT_FALSE(is_vite_dev_server("vite"));
  EXPECT_FALSE(is_vite_dev_server("npx vite build"));
  EXPECT_FALSE(is_vite_dev_server("npm create vite my-app"));
  EXPECT_TRUE(is_vite_dev_server("npx vite --port 3000"));
  // The same command passes the loose predicate and fails the strict one below, so the two cannot
  // replace each other.
  EXPECT_TRUE(likely_long_running_command("npm run start"));
  EXPECT_FALSE(is_unambiguous_live_server("npm run start"));
  EXPECT_TRUE(is_unambiguous_live_server("docker compose up -d"));
  EXPECT_TRUE(command_is_finite_build("npm run build"));
  EXPECT_FALSE(command_is_finite_build("npm run dev"));
  EXPECT_TRUE(command_is_finite_build("cargo build --release"));
  for (std::string_view intent : {"verify_project", "prepare_project", "quality_gate", "prepare_and_verify_project"}) {
    EXPECT_TRUE(finite_verify_intent(intent)) << intent;
  }
  EXPECT_FALSE(finite_verify_intent("run_app"));
  // The C++ literal holds single backslashes, and they count as path separators.
  EXPECT_EQ(command_basename("C:\\tools\\npm"), "npm");
}

// Steps come back trimmed, and empty ones are dropped, so " ;; " yields none.
TEST(TerminalIntent, StepsSplitAtChainsOutsideQuotes) {
  // Splits happen at &&, ||, ;, a lone & and a newline. The ampersands in 2>&1 and &> belong to
  // redirections, a single | keeps its pipeline in one step, and quoted or backslash-escaped
  // separators are plain text.
  const std::pair<std::string, std::vector<std::string_view>> cases[] = {
      {"npm install && npm run dev", {"npm install", "npm run dev"}},
      {"a; b || c & d\ne", {"a", "b", "c", "d", "e"}},
      {"npm ci 2>&1 | tee log && node server.js &> out", {"npm ci 2>&1 | tee log", "node server.js &> out"}},
      {"echo 'a && b'; echo \"c; d\" && echo e\\;f", {"echo 'a && b'", "echo \"c; d\"", "echo e\\;f"}},
      {" ;; ", {}},
  };
  // Views compare by their characters, so it does not matter that the expected ones point at
  // literals.
  for (const auto& [command, steps] : cases) EXPECT_EQ(command_steps(command), steps) << command;
}

TEST(TerminalIntent, AnInstallThenAServerIsToldFromAnInstallThenAFiniteStep) {
  // The server need not follow the install directly: "npm install && npm run build && node
  // dist/server.js" is true with a finite step between. Order decides, so the same kinds of step
  // with the server first give false.
  const std::pair<std::string, bool> cases[] = {
      {"npm install && npm run dev", true},
      {"pip install -r requirements.txt && python app.py", true},
      {"cd web && npm ci && PORT=4000 npm start", true},
      {"pip3 install flask; flask run --port 5000", true},
      {"bundle install && rails server", true},
      {"npm install && npm run build && node dist/server.js", true},
      {"go mod download && pip install x && go run .", true},
      // Nothing after the install, or only steps that end by themselves.
      {"npm install", false},
      {"npm install && npm run build", false},
      {"pip install -r requirements.txt && python -m pytest", false},
      {"npm ci && npm test && echo ok", false},
      {"pip install x && cargo build", false},
      // A server started before any install is an app start of its own.
      {"node server.js && npm install", false},
      {"echo 'npm install && npm run dev'", false},
  };
  for (const auto& [command, serves] : cases) EXPECT_EQ(installs_then_serves(command), serves) << command;
}

}  // namespace
