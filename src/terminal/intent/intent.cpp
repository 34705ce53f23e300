/*
 * Classifies a shell command by its text in two passes. A strict parse looks for a known package
 * script in the first pipeline stage, and when it finds none, lower-cased substring tables decide
 * instead. The intent, the short form and the finite-build check all start from that parse.
 * Separately, a quote-aware splitter cuts a command line into steps, so that an install followed
 * by a server can be told from a plain install. Many results are views into the caller's text,
 * which must outlive them.
 */
#include "terminal/intent/intent.hpp"

#include <array>
#include <utility>
#include <vector>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "terminal/shaping/words.hpp"

namespace terminal::intent {
namespace {

using platform::text::ascii_lower;

struct KnownScript {
  std::string_view name;
  bool starts_app;
};

// Closed list: a script name missing here makes the strict parse give up, and the marker tables
// below then judge the whole command. The flag separates scripts that start an app from those that
// end by themselves.
constexpr std::array<KnownScript, 13> KNOWN_SCRIPTS{{
    {"dev", true},     {"serve", true},     {"start", true},      {"watch", true},      {"preview", true},
    {"storybook", true}, {"build", false},  {"check", false},     {"lint", false},      {"test", false},
    {"typecheck", false}, {"type-check", false}, {"deploy", false},
}};

// These tables are searched as plain substrings of lower-cased text, so each entry must be lower
// case itself, as in "tsc --noemit". An entry with capitals would never match.
constexpr std::array<std::string_view, 32> VERIFY_MARKERS{
    "npm run build", "npm run test",  "npm run lint",  "npm run typecheck", "npm run type-check",
    "pnpm run build", "pnpm run test", "pnpm run lint", "pnpm run typecheck", "pnpm build",
    "pnpm test",     "pnpm lint",     "yarn build",    "yarn test",         "yarn lint",
    "bun run build", "bun run test",  "bun run lint",  "tsc --noemit",      "tsc -b",
    "tsc --build",   "npx tsc",       "vite build",    "next build",        "astro build",
    "eslint",        "pytest",        "go test",       "cargo test",        "cargo build",
    "cargo check",   "deno check"};

constexpr std::array<std::string_view, 9> INSTALL_MARKERS{
    "npm install", "npm ci",      "pnpm install",     "yarn install",  "bun install",
    "pip install", "pip3 install", "composer install", "bundle install"};

constexpr std::array<std::string_view, 12> DEPLOY_MARKERS{
    "firebase deploy", "vercel deploy",  "netlify deploy", "wrangler deploy",
    "gcloud deploy",   "gcloud run deploy", "npm run deploy", "pnpm deploy",
    "pnpm run deploy", "yarn deploy",    "yarn run deploy", "bun run deploy"};

constexpr std::array<std::string_view, 8> DEV_SERVER_MARKERS{
    "npm run dev", "pnpm dev", "pnpm run dev", "yarn dev", "yarn run dev", "bun dev", "bun run dev", "next dev"};

// Programs that start a program of the project's, which may serve for good.
constexpr std::array<std::string_view, 11> PROGRAM_RUNNERS{
    "node", "nodemon", "ruby", "php", "java", "flask", "uvicorn", "gunicorn", "hypercorn", "streamlit", "rails"};
// Tools whose "run" verb starts a program of the project's.
constexpr std::array<std::string_view, 4> RUN_VERB_TOOLS{"go", "cargo", "deno", "dotnet"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& markers) {
  for (std::string_view marker : markers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// With `include_scripts` false, " run preview" and " run start" no longer count, because a project
// may define those scripts as anything. `npm run start` is then not long-running, while `next
// start` still is.
bool long_running_lowered(std::string_view lowered, bool include_scripts) {
  if (contains_any(lowered, DEV_SERVER_MARKERS)) return true;
  if (is_vite_dev_server(lowered)) return true;
  if (contains(lowered, "python3 -m http.server") || contains(lowered, "python -m http.server") ||
      contains(lowered, "docker compose up")) {
    return true;
  }
  if (include_scripts && (contains(lowered, " run preview") || contains(lowered, " run start"))) return true;
  return contains(lowered, "next start");
}

// The step's program: its first word after environment assignments (and an
// "env" with its options), by its last path component, lower-cased.
std::pair<std::string, std::vector<std::string_view>> step_program(std::string_view step) {
  // The returned arguments are slices of `step`; only the program name is an owned copy.
  std::vector<std::string_view> words = shaping::split_white_space(step);
  std::size_t at = 0;
  while (at < words.size() && contains(words[at], "=") && !words[at].starts_with('-')) ++at;
  if (at < words.size() && words[at] == "env") {
    ++at;
    while (at < words.size() && (words[at].starts_with('-') || contains(words[at], "="))) ++at;
  }
  // A step made of assignments alone, such as `A=1`, has no program and gives an empty name, which
  // the caller tests for.
  if (at >= words.size()) return {};
  std::string program = ascii_lower(command_basename(words[at]));
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  return {std::move(program), std::move(words)};
}

// A step that starts something that may run for good.
bool starts_program(std::string_view step) {
  // The classifier decides first, and only a step it leaves as a plain terminal command has its
  // program looked up. `npm run dev` is settled here, while `node server.js` goes on to the runner
  // list.
  const std::string intent = terminal_intent(step);
  if (intent == RUN_APP) return true;
  // Builds, tests, installs and deploys end by themselves.
  if (intent != TERMINAL_COMMAND) return false;
  const auto [program, args] = step_program(step);
  if (program.empty()) return false;
  // A prefix test, so versioned names such as `python3.11` match too.
  if (program.starts_with("python")) return true;
  for (std::string_view runner : PROGRAM_RUNNERS) {
    if (program == runner) return true;
  }
  for (std::string_view tool : RUN_VERB_TOOLS) {
    // The verb has to be the first argument: `go run main.go` counts, `go version` does not.
    if (program == tool && !args.empty() && args.front() == "run") return true;
  }
  return false;
}

}  // namespace

std::string_view command_basename(std::string_view token) {
  // A token without a separator is returned whole, and one that ends in a separator gives an empty
  // name, so callers must cope with an empty result.
  const std::size_t cut = token.find_last_of("/\\");
  return cut == std::string_view::npos ? token : token.substr(cut + 1);
}

// Drops leading `cd` steps one at a time, then cuts at the first single pipe. `cd web && npm test
// | tee log` becomes `npm test | tee log` and then `npm test`. A `cd` with no "&&" after it is
// kept as the command itself.
std::string_view first_pipeline_stage(std::string_view command) {
  std::string_view text = platform::text::trim(command);
  while (!text.empty()) {
    const bool cd_step = text.size() >= 3 && (text[0] == 'c' || text[0] == 'C') && (text[1] == 'd' || text[1] == 'D') &&
                         (text[2] == ' ' || text[2] == '\t');
    const std::size_t joint = text.find("&&");
    if (!cd_step || joint == std::string_view::npos) break;
    text = platform::text::trim(text.substr(joint + 2));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '|') continue;
    // Only a lone pipe ends the stage. In `a || b` the first bar is skipped for the one after it
    // and the second for the one before it; the bar of `>|` belongs to a redirection.
    const bool next_pipe = i + 1 < text.size() && text[i + 1] == '|';
    const bool after_pipe_or_clobber = i > 0 && (text[i - 1] == '|' || text[i - 1] == '>');
    if (next_pipe || after_pipe_or_clobber) continue;
    return platform::text::trim(text.substr(0, i));
  }
  return text;
}

namespace {

std::optional<PackageScript> package_script_if_known(std::string manager, std::string script, bool run_form) {
  // An option where the script name should be, as in `npm --version`, means that no script is
  // named.
  if (script.empty() || script.starts_with('-')) return std::nullopt;
  for (const KnownScript& known : KNOWN_SCRIPTS) {
    if (known.name == script) return PackageScript{std::move(manager), std::move(script), run_form, known.starts_app};
  }
  return std::nullopt;
}

}  // namespace

// Returns a value only when the first stage names a recognised script or build; nullopt means "not
// recognised", and callers then fall back to looser text tests. The tokens are read left to right
// by `at`, with a check that one is left before each read.
std::optional<PackageScript> package_script_from_command(std::string_view command) {
  const std::string_view stage = first_pipeline_stage(command);
  // Command substitution can put any words into the line, so the text alone does not tell what
  // would run.
  if (stage.empty() || contains(stage, "`") || contains(stage, "$(")) return std::nullopt;

  std::vector<std::string_view> tokens;
  for (std::string_view token : shaping::split_white_space(stage)) {
    // Redirections are dropped so that they cannot take an argument's place: in `npm 2>err.log run
    // build` the first argument is still `run`.
    if (token.starts_with("2>") || token.starts_with("1>")) continue;
    tokens.push_back(token);
  }
  std::size_t at = 0;
  const auto left = [&] { return tokens.size() - at; };
  if (left() == 0) return std::nullopt;
  while (left() > 0 && contains(tokens[at], "=") && !tokens[at].starts_with('-')) ++at;
  if (left() == 0) return std::nullopt;
  if (tokens[at] == "env") {
    ++at;
    while (left() > 0 && (tokens[at].starts_with('-') || contains(tokens[at], "="))) ++at;
    if (left() == 0) return std::nullopt;
  }
  if (platform::text::ascii_eq_ignore_case(command_basename(tokens[at]), "corepack")) {
    ++at;
    if (left() == 0) return std::nullopt;
  }
  std::string program = ascii_lower(command_basename(tokens[at]));
  if (program.empty()) return std::nullopt;
  ++at;
  // npx only launches the next word, so that word becomes the program: `npx tsc -b` is read as
  // `tsc` with the argument `-b`.
  if (program == "npx") {
    if (left() == 0) return std::nullopt;
    program = ascii_lower(command_basename(tokens[at]));
    ++at;
  }
  const std::vector<std::string_view> args(tokens.begin() + static_cast<std::ptrdiff_t>(at), tokens.end());
  const auto first_is = [&](std::string_view word) {
    return !args.empty() && platform::text::ascii_eq_ignore_case(args[0], word);
  };

  // Only the type-check and build-mode flags are recognised here. A bare `npx tsc` gives nullopt,
  // yet terminal_intent still finds "npx tsc" among its verify markers.
  if (program == "tsc") {
    for (std::string_view arg : args) {
      const std::string lowered = ascii_lower(arg);
      if (lowered == "--noemit" || lowered == "-b" || lowered == "--build") {
        return PackageScript{"tsc", "typecheck", false, false};
      }
    }
    return std::nullopt;
  }
  if (program == "vite" || program == "next" || program == "astro") {
    if (first_is("build")) return PackageScript{program, "build", false, false};
    return std::nullopt;
  }
  if (program == "bun" && first_is("build")) return PackageScript{"bun", "build", false, false};
  if (program == "npm" || program == "bun" || program == "pnpm" || program == "yarn") {
    std::string script;
    bool run_form = false;
    // `npm run dev` yields the script `dev` with `run_form` set, and `npm test` yields `test`
    // without it. `npm run` alone leaves the script empty, which the lookup rejects, as it does
    // `install`, a word that is not in the table.
    if (!args.empty() && (args[0] == "run" || args[0] == "run-script")) {
      run_form = true;
      if (args.size() > 1) script = std::string(args[1]);
    } else if (!args.empty()) {
      script = std::string(args[0]);
    }
    return package_script_if_known(std::move(program), ascii_lower(script), run_form);
  }
  if (program == "deno") {
    if (args.size() >= 2 && args[0] == "task") return package_script_if_known("deno", ascii_lower(args[1]), true);
    return std::nullopt;
  }
  return std::nullopt;
}

// A parsed script settles the intent; otherwise the first table that matches wins. The "deploy"
// test has to precede the `starts_app` choice, because deploy has that flag false and would pass
// for a verify script.
std::string terminal_intent(std::string_view command) {
  if (auto script = package_script_from_command(command)) {
    if (script->script == "deploy") return std::string(DEPLOY_APP);
    return std::string(script->starts_app ? RUN_APP : VERIFY_PROJECT);
  }
  const std::string lowered = ascii_lower(command);
  // The order decides mixed commands. `npm install && npm run build` parses to the unknown script
  // `install`, then matches a verify marker before the install table is reached. `npm install &&
  // npm run dev` matches the install table before the server test, so it is classed as
  // prepare_project.
  if (contains_any(lowered, VERIFY_MARKERS)) return std::string(VERIFY_PROJECT);
  if (contains_any(lowered, INSTALL_MARKERS)) return std::string(PREPARE_PROJECT);
  if (long_running_lowered(lowered, true)) return std::string(RUN_APP);
  if (contains_any(lowered, DEPLOY_MARKERS)) return std::string(DEPLOY_APP);
  return std::string(TERMINAL_COMMAND);
}

bool is_vite_dev_server(std::string_view lowered) {
  // The spaces around " vite " keep it from matching inside longer words or paths. Building with
  // vite and scaffolding a project both name it without serving, so they are ruled out afterwards.
  const bool names_vite = contains(lowered, "npx vite") || contains(lowered, "npm exec vite") || contains(lowered, " vite ");
  return names_vite && !contains(lowered, "vite build") && !contains(lowered, "create vite");
}

bool likely_long_running_command(std::string_view command) { return long_running_lowered(ascii_lower(command), true); }

bool is_unambiguous_live_server(std::string_view command) {
  return long_running_lowered(ascii_lower(command), false);
}

bool finite_verify_intent(std::string_view intent) {
  return intent == VERIFY_PROJECT || intent == PREPARE_PROJECT || intent == QUALITY_GATE ||
         intent == PREPARE_AND_VERIFY_PROJECT;
}

bool command_is_finite_build(std::string_view command) {
  // Once a script is parsed, its name alone decides: `npm run build` is true, but `tsc --build` is
  // false because it is recorded as `typecheck`. The text test is reached only when no script was
  // recognised.
  if (auto script = package_script_from_command(command)) return script->script == "build" && !script->starts_app;
  return contains(ascii_lower(command), "cargo build");
}

// Options, assignments and later stages disappear from a recognised script: `CI=1 pnpm run build
// --force` becomes `pnpm run build`. Every recognised tsc form is shown as the same text.
std::string terminal_sought(std::string_view command) {
  if (auto script = package_script_from_command(command)) {
    if (script->manager == "tsc") return "tsc --noEmit";
    if (script->run_form) return script->manager + " run " + script->script;
    return script->manager + " " + script->script;
  }
  const std::string_view stage = first_pipeline_stage(command);
  // The stage is empty for input such as `cd web &&`, where nothing follows the dropped step; the
  // whole trimmed command is then returned instead.
  if (!stage.empty()) return std::string(stage);
  return std::string(platform::text::trim(command));
}

std::vector<std::string_view> command_steps(std::string_view command) {
  std::vector<std::string_view> steps;
  const auto add = [&](std::size_t from, std::size_t to) {
    const std::string_view step = platform::text::trim(command.substr(from, to - from));
    if (!step.empty()) steps.push_back(step);
  };
  bool in_single = false;
  bool in_double = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    // Tested before the backslash, since a backslash inside single quotes is an ordinary character
    // and must not hide the closing quote.
    if (in_single) {
      in_single = c != '\'';
      continue;
    }
    if (c == '\\') {
      // Skips the escaped character, so `echo a\;b` stays one step and an escaped double quote
      // does not toggle the quoting.
      ++i;
      continue;
    }
    if (c == '"') {
      in_double = !in_double;
      continue;
    }
    // Comes before the single-quote test, so the apostrophe in "don't" opens no quote while inside
    // double quotes.
    if (in_double) continue;
    if (c == '\'') {
      in_single = true;
      continue;
    }
    const bool doubled = i + 1 < command.size() && command[i + 1] == c;
    // "2>&1", "<&3" and "&>" redirect; they end no step.
    const bool redirect = c == '&' && !doubled &&
                          ((i > 0 && (command[i - 1] == '>' || command[i - 1] == '<')) ||
                           (i + 1 < command.size() && command[i + 1] == '>'));
    if (redirect) continue;
    // A single pipe is absent here on purpose: a pipeline stays one step. `a && b; c &` gives `a`,
    // `b` and `c`; the second "&" is skipped below so that it does not begin the next step.
    if (c == ';' || c == '\n' || c == '&' || (c == '|' && doubled)) {
      add(start, i);
      if ((c == '&' || c == '|') && doubled) ++i;
      start = i + 1;
    }
  }
  add(start, command.size());
  return steps;
}

// Works step by step because terminal_intent, given the whole line, would report the install and
// hide the server. Order matters: in `npm install && npm run dev` the first step sets the flag and
// the second returns true, while a server started before the install does not count.
bool installs_then_serves(std::string_view command) {
  bool installed = false;
  for (std::string_view step : command_steps(command)) {
    if (contains_any(ascii_lower(step), INSTALL_MARKERS)) {
      installed = true;
    } else if (installed && starts_program(step)) {
      return true;
    }
  }
  return false;
}

}  // namespace terminal::intent
