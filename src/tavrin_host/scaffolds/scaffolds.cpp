/*
 * Puts a starter web project into a chat's workspace: the two Vite kinds are written from texts
 * held here, while the Next kind runs create-next-app in a terminal. install_framework_scaffold
 * trims the request, checks the thread and picks the branch. Both branches first refuse a root
 * whose package.json holds text, and report success only after reading back what was produced.
 * They read through read_workspace_file, which answers empty text for a missing file, so the
 * checks treat missing and blank files alike. The builders of paths, file texts and the command
 * touch no disk.
 */
#include "tavrin_host/scaffolds/scaffolds.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "chat_lanes/chat_lane_host.hpp"
#include "code_index/tools/run_tool.hpp"
#include "house_tools/terminal/runner.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "tavrin_host/prep_research/prep_research.hpp"
#include "tavrin_host/workspace_tools/workspace_tools.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_files/paths/jailed_read.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/writes/write_path.hpp"

namespace tavrin_host::scaffolds {

using platform::Json;

namespace {

using workspace_files::paths::fill_placeholders;

// Kinds are compared with lower-case names, so they must pass through here first: " Vite-JSX "
// becomes "vite-jsx".
std::string folded_kind(std::string_view kind) { return platform::text::ascii_lower(platform::text::trim(kind)); }

// For refusal messages: a blank kind is shown as "none" in quotes instead of an empty pair of
// quotes.
std::string quoted_kind(std::string_view folded) {
  return "\"" + std::string(folded.empty() ? "none" : folded) + "\"";
}

// Keys in ascending byte order, two blanks per level, one line break after.
std::string pretty(const Json& value) { return value.dump(2) + "\n"; }

// Written out as both vite.config.js and vite.config.ts, so it must stay valid in either language.
constexpr std::string_view VITE_CONFIG =
    "import { defineConfig } from 'vite';\nimport react from '@vitejs/plugin-react';\n\nexport default "
    "defineConfig({\n  plugins: [react()],\n});\n";
constexpr std::string_view MAIN_JSX =
    "import { StrictMode } from 'react';\nimport { createRoot } from 'react-dom/client';\nimport App from "
    "'./App.jsx';\nimport './index.css';\n\ncreateRoot(document.getElementById('root')).render(\n  <StrictMode>\n  "
    "  <App />\n  </StrictMode>,\n);\n";
// Differs from MAIN_JSX in the App import and in the "!" after getElementById, which the strict
// compiler option needs because that call may return null.
constexpr std::string_view MAIN_TSX =
    "import { StrictMode } from 'react';\nimport { createRoot } from 'react-dom/client';\nimport App from "
    "'./App.tsx';\nimport './index.css';\n\ncreateRoot(document.getElementById('root')!).render(\n  <StrictMode>\n "
    "   <App />\n  </StrictMode>,\n);\n";
// Has no type annotations, so the same text serves as App.jsx and App.tsx.
constexpr std::string_view APP_COMPONENT = "export default function App() {\n  return <main>App</main>;\n}\n";
constexpr std::string_view INDEX_CSS =
    "*,\n*::before,\n*::after {\n  box-sizing: border-box;\n}\n\nbody {\n  margin: 0;\n  min-height: 100vh;\n  "
    "font-family: system-ui, sans-serif;\n}\n";
constexpr std::string_view GITIGNORE = "node_modules\ndist\ndist-ssr\n*.local\n.DS_Store\n";
// Brings in Vite's client types, which declare style sheet imports such as './index.css' for the
// type check.
constexpr std::string_view VITE_ENV = "/// <reference types=\"vite/client\" />\n";

// The "root" id must match the one MAIN_JSX and MAIN_TSX look up, or React has nowhere to render.
// The script path starts with a slash because Vite resolves it against the project folder, so it
// does not carry the scaffold's root.
std::string index_html(std::string_view module_script) {
  return "<!doctype html>\n"
         "<html lang=\"en\">\n"
         "  <head>\n"
         "    <meta charset=\"UTF-8\" />\n"
         "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
         "    <title>App</title>\n"
         "  </head>\n"
         "  <body>\n"
         "    <div id=\"root\"></div>\n"
         "    <script type=\"module\" src=\"" +
         std::string(module_script) +
         "\"></script>\n"
         "  </body>\n"
         "</html>\n";
}

Json manifest(bool typescript) {
  Json out = Json::object();
  out["name"] = "app";
  out["private"] = true;
  out["version"] = "0.0.0";
  // Makes Node read .js files as ES modules, which the import lines of vite.config.js rely on.
  out["type"] = "module";
  // Vite strips types without checking them, so the TypeScript build runs tsc first and a type
  // error stops it before Vite starts.
  out["scripts"] = Json{{"dev", "vite"}, {"build", typescript ? "tsc -b && vite build" : "vite build"},
                        {"preview", "vite preview"}};
  out["dependencies"] = Json{{"react", "^19.0.0"}, {"react-dom", "^19.0.0"}};
  if (typescript) {
    out["devDependencies"] = Json{{"@types/react", "^19.0.0"},
                                  {"@types/react-dom", "^19.0.0"},
                                  {"@vitejs/plugin-react", "^4.3.4"},
                                  {"typescript", "~5.7.0"},
                                  {"vite", "^6.0.0"}};
  } else {
    out["devDependencies"] = Json{{"@vitejs/plugin-react", "^4.3.4"}, {"vite", "^6.0.0"}};
  }
  return out;
}

// With `app` true these are the options for the browser code in src, with DOM types and JSX; with
// false, those for vite.config.ts, which runs in Node and gets neither.
Json compiler_options(bool app) {
  Json out = Json::object();
  // The two projects keep separate build info files, since tsc -b would otherwise have both write
  // their incremental state to one place.
  out["tsBuildInfoFile"] =
      app ? "./node_modules/.tmp/tsconfig.app.tsbuildinfo" : "./node_modules/.tmp/tsconfig.node.tsbuildinfo";
  out["target"] = app ? "ES2022" : "ES2023";
  if (app) out["useDefineForClassFields"] = true;
  out["lib"] = app ? Json::array({"ES2022", "DOM", "DOM.Iterable"}) : Json::array({"ES2023"});
  out["module"] = "ESNext";
  out["skipLibCheck"] = true;
  out["moduleResolution"] = "bundler";
  // main.tsx imports './App.tsx' with its extension and needs this. tsc accepts it only beside an
  // option such as noEmit below, so the two belong together.
  out["allowImportingTsExtensions"] = true;
  out["isolatedModules"] = true;
  out["moduleDetection"] = "force";
  out["noEmit"] = true;
  if (app) out["jsx"] = "react-jsx";
  for (const char* flag : {"strict", "noUnusedLocals", "noUnusedParameters", "noFallthroughCasesInSwitch",
                           "noUncheckedSideEffectImports"}) {
    out[flag] = true;
  }
  return out;
}

// The result may be null, so each caller checks it before reaching for the supervisor.
std::shared_ptr<chat_lanes::ChatLaneHost> lane_host(const app_shell::AppHandle& app) {
  return app.get<chat_lanes::ChatLaneHost>();
}

}  // namespace

// Gives a path with forward slashes and a single slash at the join: "web\" and "/src/App.jsx" give
// "web/src/App.jsx". A root that is blank, "." or only slashes gives the bare name.
std::string join_root(std::string_view root, std::string_view name) {
  std::string base(platform::text::trim(root));
  std::replace(base.begin(), base.end(), '\\', '/');
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Tested after the trailing slashes are gone, so "./" counts as the workspace folder just as "."
  // does.
  if (base == ".") base.clear();
  while (name.starts_with('/')) name.remove_prefix(1);
  if (base.empty()) return std::string(name);
  return base + "/" + std::string(name);
}

// The root goes into the paths only; the file texts are the same whatever the root is.
std::vector<BakedFile> vite_jsx_files(std::string_view root) {
  return {
      {join_root(root, "package.json"), pretty(manifest(false))},
      {join_root(root, "vite.config.js"), std::string(VITE_CONFIG)},
      {join_root(root, "index.html"), index_html("/src/main.jsx")},
      {join_root(root, "src/main.jsx"), std::string(MAIN_JSX)},
      {join_root(root, "src/App.jsx"), std::string(APP_COMPONENT)},
      {join_root(root, "src/index.css"), std::string(INDEX_CSS)},
      {join_root(root, ".gitignore"), std::string(GITIGNORE)},
  };
}

std::vector<BakedFile> vite_tsx_files(std::string_view root) {
  // Compiles nothing itself: the empty file list and the two references make tsc -b build the app
  // and node projects.
  const Json tsconfig{{"files", Json::array()},
                      {"references", Json::array({Json{{"path", "./tsconfig.app.json"}},
                                                  Json{{"path", "./tsconfig.node.json"}}})}};
  const Json app_config{{"compilerOptions", compiler_options(true)}, {"include", Json::array({"src"})}};
  const Json node_config{{"compilerOptions", compiler_options(false)}, {"include", Json::array({"vite.config.ts"})}};
  return {
      {join_root(root, "package.json"), pretty(manifest(true))},
      {join_root(root, "vite.config.ts"), std::string(VITE_CONFIG)},
      {join_root(root, "tsconfig.json"), pretty(tsconfig)},
      {join_root(root, "tsconfig.app.json"), pretty(app_config)},
      {join_root(root, "tsconfig.node.json"), pretty(node_config)},
      {join_root(root, "index.html"), index_html("/src/main.tsx")},
      {join_root(root, "src/main.tsx"), std::string(MAIN_TSX)},
      {join_root(root, "src/App.tsx"), std::string(APP_COMPONENT)},
      {join_root(root, "src/index.css"), std::string(INDEX_CSS)},
      {join_root(root, "src/vite-env.d.ts"), std::string(VITE_ENV)},
      {join_root(root, ".gitignore"), std::string(GITIGNORE)},
  };
}

// "next" is refused here too, because its files come from the generator and not from texts held in
// this program.
platform::Result<std::vector<BakedFile>> baked_framework_files(std::string_view kind, std::string_view root) {
  const std::string folded = folded_kind(kind);
  if (folded == "vite-jsx") return vite_jsx_files(root);
  if (folded == "vite-tsx") return vite_tsx_files(root);
  return platform::fail("Architecture only bakes vite-jsx and vite-tsx scaffolds (got " + quoted_kind(folded) +
                        ").");
}

// Builds one shell line with the root as the generator's target folder. The first --yes answers
// npx's question about fetching the package, the last one the generator's own questions, so the
// command does not wait for input.
std::string next_framework_install_command(std::string_view root_text) {
  std::string_view trimmed = platform::text::trim(root_text);
  // A blank root becomes ".", the folder the terminal starts in.
  std::string root = trimmed.empty() ? std::string(".") : std::string(trimmed);
  std::string quoted;
  for (const char c : root) {
    if (c == '\'') {
      // Inside single quotes a POSIX shell has no escape, so a quote closes the string, adds an
      // escaped quote and opens it again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  // One pinned release, never a moving tag: the generator that runs is the
  // one that was chosen, and npm writes the project's lockfile.
  return "npx --yes create-next-app@" + std::string(CREATE_NEXT_APP_VERSION) + " '" + quoted +
         "' --ts --eslint --tailwind --app --src-dir --import-alias \"@/*\" --use-npm --disable-git "
         "--no-agents-md --yes";
}

// The status must say completed, and an exit code can then only veto it. "Completed" with no code
// or with 0 passes; "completed" with 1 and "failed" with 0 do not.
bool terminal_completed(const ::terminal::boundary::TerminalBoundary& boundary) {
  if (platform::text::ascii_lower(platform::text::trim(boundary.status)) != "completed") return false;
  return !boundary.exit_code || *boundary.exit_code == 0;
}

// Resolves the path as the chat's tools do and reads it inside the jail found for it. A missing
// file is empty text and not an error, which the callers use to see whether a place is free. Bytes
// that are not valid UTF-8 are an error.
platform::Result<std::string> read_workspace_file(const app_shell::AppHandle& app, std::string_view thread_id,
                                                  std::string_view path) {
  const auto lanes = lane_host(app);
  if (!lanes) return platform::fail(std::string(workspace_tools::NO_LANE_HOST_TEXT));
  const auto place =
      VV_TRY(workspace_files::paths::resolve_tool_path(*lanes->supervisor(), code_index::tools::brain_data_folders(),
                                                       thread_id, std::nullopt, path, false));
  std::error_code error;
  // With the error code passed in, a failed lookup does not throw. Only a file that is not there
  // returns early; other trouble is left for the read below to report.
  const auto status = std::filesystem::status(place.resolved, error);
  if (status.type() == std::filesystem::file_type::not_found) return std::string();
  auto text = VV_TRY(workspace_files::paths::read_inside_jail(place.jail, place.resolved));
  if (!platform::text::is_valid_utf8(text)) {
    return platform::fail(std::make_error_code(std::errc::illegal_byte_sequence).message());
  }
  return text;
}

namespace {

// Refuses when root/package.json holds any text.
platform::Result<void> assert_no_package_json(const app_shell::AppHandle& app, std::string_view thread_id,
                                              std::string_view root, std::string_view kind) {
  const std::string path = join_root(root, "package.json");
  const std::string text = VV_TRY(read_workspace_file(app, thread_id, path));
  // A package.json of blanks alone counts as absent and does not block the scaffold.
  if (!platform::text::trim(text).empty()) return platform::fail(fill_placeholders(REFUSE_EXISTING_TEXT, {kind, root, path}));
  return {};
}

// Writes the kind's files through the chat's write path and reads each back.
platform::Result<std::string> bake_vite_scaffold(const app_shell::AppHandle& app, std::string_view thread_id,
                                                 std::string_view kind, std::string_view root) {
  VV_TRY(assert_no_package_json(app, thread_id, root, kind));
  const std::vector<BakedFile> files = VV_TRY(baked_framework_files(kind, root));
  // Every file is looked at before the first write, so a refused bake
  // leaves the folder as it was.
  for (const auto& file : files) {
    const std::string existing = VV_TRY(read_workspace_file(app, thread_id, file.path));
    if (!platform::text::trim(existing).empty()) {
      return platform::fail(fill_placeholders(REFUSE_EXISTING_TEXT, {kind, root, file.path}));
    }
  }
  const auto lanes = lane_host(app);
  if (!lanes) return platform::fail(std::string(workspace_tools::NO_LANE_HOST_TEXT));
  const workspace_files::writes::AgentWriteServices services{*lanes->supervisor(),
                                                             code_index::tools::brain_data_folders(),
                                                             {nullptr, &app}};
  // The first failed write ends the bake and leaves the files already written, so a second bake
  // into the same root is then refused by the check above.
  for (const auto& file : files) {
    VV_TRY(workspace_files::writes::write_workspace_file_for_thread(services, thread_id, file.path, file.content,
                                                                    std::string("bot")));
  }
  // The count is 7 for vite-jsx and 11 for vite-tsx; each path is added once its file has been
  // confirmed.
  std::string summary = fill_placeholders(BAKED_TEXT, {kind, root, std::to_string(files.size())});
  for (const auto& file : files) {
    const std::string back = VV_TRY(read_workspace_file(app, thread_id, file.path));
    // Must come before the comparison: a blank file also differs from its content and would be
    // reported as a mismatch. The comparison itself is exact, so even changed line endings fail
    // the bake.
    if (platform::text::trim(back).empty()) return platform::fail(fill_placeholders(BAKE_EMPTY_TEXT, {file.path}));
    if (back != file.content) return platform::fail(fill_placeholders(BAKE_MISMATCH_TEXT, {file.path}));
    summary += "\n- " + file.path;
  }
  return summary;
}

// Runs create-next-app in the window's terminal with the chat's main folder
// as working folder. A fired `cancel` stops the command.
platform::Result<std::string> install_next_scaffold(const app_shell::AppHandle& app, std::string_view thread_id,
                                                    std::string_view root, const std::optional<std::string>& window,
                                                    platform::runtime::CancellationToken cancel = {}) {
  // Done before a terminal is looked for, so an existing project is refused for that reason even
  // where no terminal can be had.
  VV_TRY(assert_no_package_json(app, thread_id, root, "next"));
  // npm goes quiet for long stretches while it fetches; the install is given
  // its whole time limit before a quiet spell may end it.
  house_tools::terminal::RunnerTimings timings;
  timings.finite_run_limit = std::chrono::milliseconds(NEXT_INSTALL_TIMEOUT_MS);
  auto runner =
      house_tools::terminal::NativeTerminalCoreRunner::from_app(app, window, thread_id, std::move(cancel), timings);
  if (!runner) return platform::fail(std::string(NEXT_NEEDS_TERMINAL_TEXT));
  const auto lanes = lane_host(app);
  if (!lanes) return platform::fail(std::string(workspace_tools::NO_LANE_HOST_TEXT));
  // A relative root in the command counts from the terminal's working folder, so starting
  // elsewhere would put the project where the package.json check below does not look.
  const auto main_folder = VV_TRY(workspace_files::paths::lane_main_folder(*lanes->supervisor(), thread_id));

  ::terminal::session::StartOptions options;
  // The same limit as finite_run_limit above; change the two together, or the shorter one may end
  // the install early.
  options.timeout_ms = NEXT_INSTALL_TIMEOUT_MS;
  options.stdin_policy = false;
  options.long_running = false;
  options.spawn_modality = false;
  const auto outcome = VV_TRY(runner->run_with_options(next_framework_install_command(root),
                                                       platform::text::decode_utf8_lossy(main_folder.string()),
                                                       options));
  const auto& boundary = outcome.boundary;
  const std::string package = join_root(root, "package.json");
  // A view into the text held by outcome, so the returns below copy it into a string.
  const std::string_view output = platform::text::trim(boundary.recent_output);
  // A completed command is not enough: package.json must also hold text. The answer is then the
  // command's output, or a fixed text when it printed nothing.
  if (terminal_completed(boundary)) {
    const std::string text = VV_TRY(read_workspace_file(app, thread_id, package));
    if (platform::text::trim(text).empty()) return platform::fail(fill_placeholders(NEXT_PACKAGE_MISSING_TEXT, {package}));
    if (!output.empty()) return std::string(output);
    return fill_placeholders(NEXT_COMPLETE_TEXT, {root});
  }
  // The command's output is preferred as the error since it tells more than a status. Status and
  // exit code, written as "Some(1)" or "None", are given only when nothing was printed.
  if (!output.empty()) return platform::fail(std::string(output));
  const std::string exit =
      boundary.exit_code ? "Some(" + std::to_string(*boundary.exit_code) + ")" : std::string("None");
  return platform::fail(fill_placeholders(NEXT_INCOMPLETE_TEXT, {boundary.status, exit}));
}

}  // namespace

platform::Result<std::string> install_framework_scaffold(const app_shell::AppHandle& app, std::string_view thread_text,
                                                         std::string_view framework, std::string_view root_text,
                                                         const std::optional<std::string>& window,
                                                         platform::runtime::CancellationToken cancel) {
  const std::string thread_id(platform::text::trim(thread_text));
  if (thread_id.empty()) return platform::fail(std::string(SCAFFOLD_NEEDS_THREAD_TEXT));
  // Called for its check alone: the bindings are not kept, and a failure ends the call before the
  // kind is looked at.
  VV_TRY(prep_research::bindings_for(app, thread_id));
  const std::string kind = folded_kind(framework);
  const std::string_view trimmed_root = platform::text::trim(root_text);
  // Messages show "." for a blank root, while join_root still turns it into bare file names.
  const std::string root = trimmed_root.empty() ? std::string(".") : std::string(trimmed_root);
  if (kind == "next") return install_next_scaffold(app, thread_id, root, window, std::move(cancel));
  // The bake runs no command, so it takes neither the window nor the cancel token, and a fired
  // token does not stop it.
  if (kind == "vite-jsx" || kind == "vite-tsx") return bake_vite_scaffold(app, thread_id, kind, root);
  return platform::fail("Architecture only scaffolds vite-jsx, vite-tsx, or next (got " + quoted_kind(kind) + ").");
}

}  // namespace tavrin_host::scaffolds
