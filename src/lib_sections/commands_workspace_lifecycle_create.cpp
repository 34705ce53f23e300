/*
 * Creates a new project folder on disk and makes it a git repository with one commit. The command
 * cleans the requested name, lets the user choose a parent folder, and hands both to the creation
 * step, which writes a README and runs git through a shared helper. Each step starts only if the
 * one before it succeeded, and the first error text becomes the command's reply.
 */
#include "lib_sections/commands_workspace_lifecycle_create.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib_sections/canonical_workspace_path.hpp"
#include "lib_sections/command_params.hpp"
#include "lib_sections/commands_workspace_lifecycle.hpp"
#include "lib_sections/workspace_name.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace lib_sections {

namespace {

namespace stdfs = std::filesystem;

std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

platform::Result<void> run_workspace_setup_command(const stdfs::path& folder, const std::string& program,
                                                   const std::vector<std::string>& arguments) {
  platform::process::Command command(program);
  command.args(arguments).current_dir(folder);
  auto ran = platform::process::run(command);
  if (!ran) return platform::fail(ran.error());
  if (ran->status.success()) return {};
  // Error output is preferred as the explanation; standard output is used only when that is blank.
  std::string detail(platform::text::trim(platform::text::decode_utf8_lossy(ran->err)));
  if (detail.empty()) detail = std::string(platform::text::trim(platform::text::decode_utf8_lossy(ran->out)));
  std::string message = program;
  for (const auto& argument : arguments) message += " " + argument;
  message += " failed. " + detail;
  // The final trim matters when the program printed nothing: "git init failed. " becomes "git init
  // failed."
  return platform::fail(std::string(platform::text::trim(message)));
}

platform::Result<stdfs::path> create_workspace_folder(const stdfs::path& parent, const std::string& folder_name) {
  const stdfs::path target = parent / folder_name;
  std::error_code error;
  // A check that itself errors returns false and falls through, leaving the verdict to the mkdir
  // below.
  if (stdfs::exists(target, error)) return platform::fail(std::string(WORKSPACE_EXISTS_TEXT));
  // Creates missing parents only. The last component is left to mkdir, which, unlike this call,
  // reports a folder that already exists as an error.
  stdfs::create_directories(parent, error);
  if (error) return platform::fail(error_string(error));
  // The folder is created here or not at all: if something appeared there
  // since the check above, this fails instead of writing into it.
  if (::mkdir(target.c_str(), 0777) != 0) {
    if (errno == EEXIST) return platform::fail(std::string(WORKSPACE_EXISTS_TEXT));
    return platform::fail(os_error_text(errno));
  }
  // The README gives the first commit something to contain; git refuses an ordinary commit with
  // nothing staged.
  if (auto written = platform::fs::write_file_atomic(target / "README.md", "# " + folder_name + "\n"); !written) {
    return platform::fail(written.error());
  }
  // The order is fixed: a repository must exist before a file can be staged, and the file must be
  // staged before the commit. The -c options set the identity for that one commit, so it works
  // without a configured git user and changes no git settings.
  const std::vector<std::vector<std::string>> steps = {
      {"init"},
      {"add", "README.md"},
      {"-c", "user.name=VudovoVeviz", "-c", "user.email=" + std::string(WORKSPACE_COMMIT_EMAIL), "commit", "-m",
       "Initial commit"},
  };
  for (const auto& step : steps) {
    if (auto ran = run_workspace_setup_command(target, "git", step); !ran) return platform::fail(ran.error());
  }
  // Resolved last, because the folder has to exist before its canonical path can be found.
  return canonical_workspace_path::canonical_workspace_path(target);
}

platform::Result<void> register_create_workspace_command(CommandTable& table, FolderPicker pick) {
  return table.add(make_command(
      "virelo_create_workspace", CommandMode::Task,
      [pick = std::move(pick)](const CommandContext& context,
                               std::string name) -> platform::Result<platform::OrderedJson> {
        // The name is checked before the chooser opens, so the user is not asked for a location
        // for a name that will be refused.
        auto folder_name = sanitize_workspace_name(name);
        if (!folder_name) return platform::fail(folder_name.error());
        auto chosen = pick(context.app, context.window_label, CREATE_WORKSPACE_CHOOSER_TITLE);
        if (!chosen) return platform::fail(chosen.error());
        // Two layers: a failed result is a chooser error, while a successful but empty one means
        // the user cancelled.
        if (!*chosen) return platform::fail(std::string(WORKSPACE_LOCATION_CANCELLED_TEXT));
        auto created = create_workspace_folder(stdfs::path(**chosen), *folder_name);
        if (!created) return platform::fail(created.error());
        // Reported as inactive because the folder is only created here; no window is bound to it.
        return to_json(WorkspaceState{false, platform::fs::path_to_text_lossy(*created)});
      },
      required<std::string>("name")));
}

}  // namespace lib_sections
