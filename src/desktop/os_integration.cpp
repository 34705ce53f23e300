#include "desktop/os_integration.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "app_shell/command_params.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace desktop {

namespace {

namespace process = platform::process;
namespace stdfs = std::filesystem;

bool probe(process::Command command) {
  command.stdout_to(process::OutputMode::Null).stderr_to(process::OutputMode::Null);
  auto ran = process::run(command);
  return ran && ran->status.success();
}

platform::Result<void> launch(const process::Command& command) {
  auto launched = process::launch_detached(command);
  if (!launched) return platform::fail(launched.error());
  return {};
}

// A path as a program's argument: absolute, so a name such as "-rf" or
// "--help" is never read as an option.
std::string as_argument(const stdfs::path& path) {
  std::error_code error;
  stdfs::path absolute = stdfs::absolute(path, error);
  return error ? (stdfs::current_path(error) / path).string() : absolute.string();
}

bool has_allowed_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = platform::text::ascii_lower(url.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

struct TerminalRow {
  const char* program;
  std::vector<std::string> folder_args;  // "{}" stands for the folder
  std::vector<std::string> shell_prefix;
  bool folder_as_cwd = false;
};

const std::vector<TerminalRow>& terminal_table() {
  static const std::vector<TerminalRow> rows = {
      {"gnome-terminal", {"--working-directory", "{}"}, {"--", "bash", "-lc"}},
      {"konsole", {"--workdir", "{}"}, {"-e", "bash", "-lc"}},
      {"xfce4-terminal", {"--working-directory", "{}"}, {"--", "bash", "-lc"}},
      {"mate-terminal", {"--working-directory", "{}"}, {"--", "bash", "-lc"}},
      {"tilix", {"--working-directory", "{}"}, {"--", "bash", "-lc"}},
      {"alacritty", {"--working-directory", "{}"}, {"-e", "bash", "-lc"}},
      {"kitty", {"--directory", "{}"}, {"bash", "-lc"}},
      {"x-terminal-emulator", {}, {"bash", "-lc"}, true},
  };
  return rows;
}

platform::Result<stdfs::path> existing_filesystem_path(std::string_view text);
bool command_exists(const std::string& program);

platform::Result<void> open_path_in_terminal(const std::string& path_text, const std::optional<std::string>& command) {
  auto path = existing_filesystem_path(path_text);
  if (!path) return platform::fail(path.error());
  std::error_code error;
  stdfs::path folder;
  if (stdfs::is_directory(*path, error)) {
    folder = *path;
  } else if (auto parent = path->parent_path(); !parent.empty() && stdfs::exists(parent, error)) {
    folder = parent;
  } else {
    return platform::fail(std::string(NO_TERMINAL_DIRECTORY_PREFIX) + std::string(platform::text::trim(path_text)));
  }

  std::optional<std::string> shell_command;
  if (command && !platform::text::is_blank(*command)) {
    shell_command = std::string(platform::text::trim(*command)) + "; exec bash";
  }

  if (const char* terminal = std::getenv("TERMINAL")) {
    std::string program(platform::text::trim(terminal));
    if (!program.empty() && command_exists(program)) {
      process::Command run(program);
      run.current_dir(as_argument(folder));
      if (shell_command) run.args({"bash", "-lc", *shell_command});
      return launch(run);
    }
  }
  for (const auto& row : terminal_table()) {
    if (!command_exists(row.program)) continue;
    process::Command run(row.program);
    for (const auto& arg : row.folder_args) run.arg(arg == "{}" ? as_argument(folder) : arg);
    if (row.folder_as_cwd) run.current_dir(as_argument(folder));
    if (shell_command) {
      run.args(row.shell_prefix);
      run.arg(*shell_command);
    }
    return launch(run);
  }
  return platform::fail(std::string(NO_TERMINAL_TEXT));
}

std::optional<PreferredEditor> preferred_editor_by_id(std::string_view id);
std::optional<PreferredEditor> detect_preferred_editor();

platform::Result<PreferredEditor> open_path_in_editor(const std::string& path_text,
                                                      const std::optional<std::string>& editor_id) {
  std::optional<PreferredEditor> editor;
  if (editor_id && !editor_id->empty()) {
    editor = preferred_editor_by_id(*editor_id);
    if (!editor) {
      return platform::fail(std::string(UNKNOWN_EDITOR_PREFIX) + platform::text::quote_prefix(*editor_id));
    }
  } else {
    editor = detect_preferred_editor();
    if (!editor) return platform::fail(std::string(NO_EDITOR_TEXT));
  }
  auto path = existing_filesystem_path(path_text);
  if (!path) return platform::fail(path.error());
  if (!command_exists(editor->id)) return platform::fail(editor->label + std::string(EDITOR_NOT_ON_PATH_SUFFIX));
  if (auto launched = launch(process::Command(editor->id).arg(as_argument(*path))); !launched) {
    return platform::fail(launched.error());
  }
  return *editor;
}

// The name is the shell's first positional parameter, never part of the
// script, so it is looked up literally and nothing in it runs.
bool shell_knows_command(const std::string& name) {
  return probe(process::Command("sh").args({"-c", "command -v -- \"$1\"", "sh", name}));
}

}  // namespace

platform::OrderedJson to_json(const PreferredEditor& editor) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["id"] = editor.id;
  out["label"] = editor.label;
  out["appName"] = editor.app_name;
  return out;
}

namespace {

// Whether `which` finds `program` on the application's own PATH. A probe that
// cannot even start counts as "not installed".
bool command_exists(const std::string& program) { return probe(process::Command("which").arg(program)); }

const std::vector<PreferredEditor>& preferred_editor_candidates() {
  static const std::vector<PreferredEditor> candidates = {
      {"cursor", "Cursor", "Cursor"},
      {"code", "VS Code", "Visual Studio Code"},
      {"code-insiders", "VS Code Insiders", "Visual Studio Code - Insiders"},
      {"zed", "Zed", "Zed"},
      {"windsurf", "Windsurf", "Windsurf"},
      {"sublime", "Sublime Text", "Sublime Text"},
  };
  return candidates;
}

std::optional<PreferredEditor> detect_preferred_editor() {
  for (const auto& candidate : preferred_editor_candidates()) {
    if (command_exists(candidate.id)) return candidate;
  }
  return std::nullopt;
}

std::optional<PreferredEditor> preferred_editor_by_id(std::string_view id) {
  for (const auto& candidate : preferred_editor_candidates()) {
    if (candidate.id == id) return candidate;
  }
  return std::nullopt;
}

// The trimmed path when something exists there (links followed). Programs
// receive it in absolute form, so that none can read it as an option.
platform::Result<stdfs::path> existing_filesystem_path(std::string_view text) {
  std::string trimmed(platform::text::trim(text));
  if (trimmed.empty()) return platform::fail(std::string(PATH_EMPTY_TEXT));
  std::error_code error;
  if (!stdfs::exists(stdfs::path(trimmed), error)) {
    return platform::fail(std::string(PATH_NOT_FOUND_PREFIX) + platform::text::quote_prefix(trimmed));
  }
  return stdfs::path(trimmed);
}

// "file://" and the path, every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri_for_path(const stdfs::path& path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '/';
    if (keep) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(HEX[c >> 4]);
      uri.push_back(HEX[c & 15]);
    }
  }
  return uri;
}

}  // namespace

platform::Result<void> reveal_path_in_file_manager(std::string_view text) {
  auto path = existing_filesystem_path(text);
  if (!path) return platform::fail(path.error());
  if (probe(process::Command("dbus-send")
                .args({"--session", "--dest=org.freedesktop.FileManager1", "--type=method_call",
                       "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                       "array:string:" + file_uri_for_path(as_argument(*path)), "string:"}))) {
    return {};
  }
  std::error_code error;
  stdfs::path folder = stdfs::is_directory(*path, error) ? *path : path->parent_path();
  if (folder.empty()) folder = *path;
  return launch(process::Command("xdg-open").arg(as_argument(folder)));
}

platform::Result<void> register_os_integration_commands(app_shell::CommandTable& table) {
  std::vector<app_shell::CommandEntry> entries;
  entries.push_back(app_shell::make_command("virelo_desktop_platform", app_shell::CommandMode::Inline,
                                 [](const app_shell::CommandContext&) -> platform::Result<std::string> {
                                   return std::string("linux");
                                 }));
  entries.push_back(app_shell::make_command(
      "virelo_open_external_url", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext&, std::string url) -> platform::Result<void> {
        if (!has_allowed_scheme(url)) return platform::fail(std::string(URL_SCHEME_REFUSED_TEXT));
        return launch(process::Command("xdg-open").arg(url));
      },
      app_shell::required<std::string>("url")));
  entries.push_back(app_shell::make_command(
      "virelo_reveal_in_file_manager", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext&, std::string path) { return reveal_path_in_file_manager(path); },
      app_shell::required<std::string>("path")));
  entries.push_back(app_shell::make_command(
      "virelo_open_path_in_terminal", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext&, std::string path, std::optional<std::string> command) {
        return open_path_in_terminal(path, command);
      },
      app_shell::required<std::string>("path"), app_shell::optional<std::string>("command")));
  entries.push_back(app_shell::make_command(
      "virelo_open_path_with_system", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext&, std::string path) -> platform::Result<void> {
        auto existing = existing_filesystem_path(path);
        if (!existing) return platform::fail(existing.error());
        return launch(process::Command("xdg-open").arg(as_argument(*existing)));
      },
      app_shell::required<std::string>("path")));
  entries.push_back(app_shell::make_command("virelo_detect_preferred_editor", app_shell::CommandMode::Inline,
                                 [](const app_shell::CommandContext&) -> platform::Result<platform::OrderedJson> {
                                   auto editor = detect_preferred_editor();
                                   if (!editor) return platform::OrderedJson(nullptr);
                                   return to_json(*editor);
                                 }));
  entries.push_back(app_shell::make_command(
      "virelo_open_path_in_editor", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext&, std::string path,
         std::optional<std::string> editor_id) -> platform::Result<platform::OrderedJson> {
        auto editor = open_path_in_editor(path, editor_id);
        if (!editor) return platform::fail(editor.error());
        return to_json(*editor);
      },
      app_shell::required<std::string>("path"), app_shell::optional<std::string>("editorId")));
  entries.push_back(app_shell::make_command("virelo_open_microphone_settings", app_shell::CommandMode::Inline,
                                 [](const app_shell::CommandContext&) -> platform::Result<void> { return {}; }));
  entries.push_back(app_shell::make_command(
      "virelo_command_exists", app_shell::CommandMode::TaskPool,
      [](const app_shell::CommandContext&, std::string cmd) -> platform::Result<bool> {
        return shell_knows_command(cmd);
      },
      app_shell::required<std::string>("cmd")));
  for (auto& entry : entries) {
    VV_TRY(table.add(std::move(entry)));
  }
  return {};
}

}  // namespace desktop
