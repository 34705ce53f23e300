/*
 * Asks for a parent folder, creates a named project folder in it and turns that folder into a git
 * repository with one commit. The command handler checks the typed name before it opens the
 * chooser, then hands both to create_workspace_folder, which makes the folder, writes the README
 * and runs the git steps one after another. The first failure ends the run, and its text becomes
 * the command's error.
 */
#include "workspace_windows/lifecycle/create_workspace.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "workspace_files/paths/canonical.hpp"
#include "app_shell/command_params.hpp"
#include "workspace_windows/lifecycle/open_windows.hpp"
#include "workspace_files/paths/workspace_name.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace workspace_windows::lifecycle {

namespace {

namespace stdfs = std::filesystem;

// errno values belong to the generic category.
std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

platform::Result<void> run_workspace_setup_command(const stdfs::path& folder, const std::string& program,
                                                   const std::vector<std::string>& arguments) {
  platform::process::Command command(program);
  command.args(arguments).current_dir(folder);
  auto ran = platform::process::run(command);
  if (!ran) return platform::fail(ran.error());
  if (ran->status.success()) return {};
  // Standard error is preferred. A program that explains itself only on standard output, as git
  // does with "nothing to commit", still yields a detail through the second read.
  std::string detail(platform::text::trim(platform::text::decode_utf8_lossy(ran->err)));
  if (detail.empty()) detail = std::string(platform::text::trim(platform::text::decode_utf8_lossy(ran->out)));
  std::string message = program;
  for (const auto& argument : arguments) message += " " + argument;
  // The arguments "add" and "README.md" with the detail "fatal: x" give "git add README.md failed.
  // fatal: x". With no detail, the trim below drops the trailing space.
  message += " failed. " + detail;
  return platform::fail(std::string(platform::text::trim(message)));
}

platform::Result<stdfs::path> create_workspace_folder(const stdfs::path& parent, const std::string& folder_name) {
  const stdfs::path target = parent / folder_name;
  std::error_code error;
  // An early answer, before the parent is created. A query that fails counts as "not there" and
  // leaves the decision to mkdir.
  if (stdfs::exists(target, error)) return platform::fail(std::string(WORKSPACE_EXISTS_TEXT));
  stdfs::create_directories(parent, error);
  if (error) return platform::fail(platform::error_string(error));
  // The folder is created here or not at all: if something appeared there
  // since the check above, this fails instead of writing into it.
  if (::mkdir(target.c_str(), 0777) != 0) {
    if (errno == EEXIST) return platform::fail(std::string(WORKSPACE_EXISTS_TEXT));
    return platform::fail(os_error_text(errno));
  }
  if (auto written = platform::fs::write_file_atomic(target / "README.md", "# " + folder_name + "\n"); !written) {
    return platform::fail(written.error());
  }
  // The order matters: the commit needs the repository from init and the README in the index. The
  // -c options set the author for this one command, so the commit does not depend on a git
  // identity configured on the machine.
  const std::vector<std::vector<std::string>> steps = {
      {"init"},
      {"add", "README.md"},
      {"-c", "user.name=VudovoVeviz", "-c", "user.email=" + std::string(WORKSPACE_COMMIT_EMAIL), "commit", "-m",
       "Initial commit"},
  };
  for (const auto& step : steps) {
    VV_TRY(run_workspace_setup_command(target, "git", step));
  }
  return workspace_files::paths::canonical_workspace_path(target);
}

platform::Result<void> register_create_workspace_command(app_shell::CommandTable& table, FolderPicker pick) {
  return table.add(app_shell::make_command(
      "virelo_create_workspace", app_shell::CommandMode::Task,
      [pick = std::move(pick)](const app_shell::CommandContext& context,
                               std::string name) -> platform::Result<platform::OrderedJson> {
        auto folder_name = workspace_files::paths::sanitize_workspace_name(name);
        if (!folder_name) return platform::fail(folder_name.error());
        auto chosen = pick(context.app, context.window_label, CREATE_WORKSPACE_CHOOSER_TITLE);
        if (!chosen) return platform::fail(chosen.error());
        // An empty optional is the user's cancel, kept apart from a chooser error.
        if (!*chosen) return platform::fail(std::string(WORKSPACE_LOCATION_CANCELLED_TEXT));
        auto created = create_workspace_folder(stdfs::path(**chosen), *folder_name);
        if (!created) return platform::fail(created.error());
        return to_json(workspace_files::watcher::WorkspaceState{false, platform::fs::path_to_text_lossy(*created)});
      },
      app_shell::required<std::string>("name")));
}

}  // namespace workspace_windows::lifecycle
