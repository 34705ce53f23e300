#include "workspace_files/writes/write_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

#include "workspace_files/attribution/edit_attribution.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/watcher/index_locks.hpp"
#include "workspace_files/watcher/watcher.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/writes/read_text.hpp"
#include "workspace_files/writes/write_texts.hpp"
#include "platform/fs/fs.hpp"
#include "platform/fs/temp_names.hpp"
#include "platform/ids/ids.hpp"

namespace workspace_files::writes {

namespace stdfs = std::filesystem;

namespace {

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

platform::OrderedJson to_json(const WriteFileResult& result) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["diffStats"] = to_json(result.diff_stats);
  out["beforeContent"] = result.before_content;
  out["existed"] = result.existed;
  out["bytesWritten"] = result.bytes_written;
  return out;
}

platform::Result<void> replace_file_contents(const stdfs::path& target, std::string_view content) {
  // A new file gets the usual 0666 less the umask from open() itself (the
  // umask is never changed, other threads may be creating files); an
  // existing one keeps its own bits.
  std::optional<mode_t> keep_mode;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return platform::fail(platform::fs::os_text(EISDIR));
    keep_mode = existing.st_mode & 07777;
  }
  const stdfs::path folder = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
  const stdfs::path temp = folder / platform::fs::workspace_temp_name(target.filename().native());
  int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep_mode ? 0600 : 0666);
  if (raw < 0) return platform::fail(platform::fs::os_text(errno));
  FdCloser fd(raw);
  auto fail_and_remove = [&](int code) -> platform::Result<void> {
    ::close(fd.release());
    ::unlink(temp.c_str());
    return platform::fail(platform::fs::os_text(code));
  };
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(raw, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_remove(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (keep_mode && ::fchmod(raw, *keep_mode) != 0) return fail_and_remove(errno);
  if (::fsync(raw) != 0) return fail_and_remove(errno);
  if (::close(fd.release()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return platform::fail(platform::fs::os_text(code));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return platform::fail(platform::fs::os_text(code));
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

platform::Result<WriteFileResult> write_workspace_file_at(const WriteServices& services, const stdfs::path& root,
                                                          const stdfs::path& target, std::string_view path,
                                                          std::string_view content,
                                                          const std::optional<std::string>& source,
                                                          const std::optional<std::string_view>& unchanged_since) {
  // A pipe, socket or device is not ours to replace, and reading what is
  // there first could wait for good on a pipe with no writer.
  if (platform::fs::is_special_file(target)) {
    return platform::fail(platform::fs::not_regular_file_text(stdfs::path(std::string(path))));
  }
  std::optional<stdfs::path> database;
  if (services.code_index != nullptr) {
    auto found = services.code_index->database_path(root);
    if (!found) return platform::fail(found.error());
    database = std::move(*found);
  }

  std::error_code error;
  const bool existed = stdfs::exists(target, error);
  if (unchanged_since) {
    auto now = platform::fs::read_file(target);
    if (!now || *now != *unchanged_since) {
      return platform::fail(paths::fill_placeholders(CHANGED_SINCE_READ_TEXT, {std::string(path)}));
    }
  }
  auto before = read_workspace_text(target);
  std::string before_text = before ? std::move(*before) : std::string();

  if (target.has_parent_path()) {
    stdfs::create_directories(target.parent_path(), error);
    if (error) return platform::fail(error.message());
  }
  // Through a final link to the file it names (the resolver has already held
  // that file inside the folder), so the link itself stays a link.
  stdfs::path destination = target;
  if (stdfs::is_symlink(stdfs::symlink_status(target, error))) {
    auto canonical = platform::fs::canonicalize_existing_prefix(target);
    if (!canonical) return platform::fail(canonical.error());
    destination = *canonical;
  }
  if (auto written = replace_file_contents(destination, content); !written) return platform::fail(written.error());

  WriteFileResult result;
  result.diff_stats = diff_stats(before_text, content);
  result.before_content = std::move(before_text);
  result.existed = existed;
  result.bytes_written = content.size();

  bool by_agent = false;
  if (source) {
    if (auto editor = attribution::edit_who_from_source(*source)) {
      attribution::record_edit(root, path, *editor);
      by_agent = *editor == attribution::EditWho::Agent;
    }
  }
  if (!existed) tree::bump_workspace_tree_generation(root);

  if (services.code_index != nullptr && database) {
    auto indexed = watcher::with_desktop_block_index_lock(root, [&]() {
      return services.code_index->index_workspace_path_inner(root, *database, path, true);
    });
    if (!indexed) std::cerr << WRITE_REINDEX_FAILED << path << ": " << indexed.error() << std::endl;
  }

  const std::string key = attribution::path_key(root, path);
  if (by_agent && services.events != nullptr && key != "/") {
    auto payload = watcher::desktop_fs_change_payload(
        paths::workspace_identity_path(root), existed ? "change" : "add", key, std::nullopt,
        std::nullopt);
    payload["source"] = "bot";
    payload["diffStats"] = to_json(result.diff_stats);
    payload["beforeContent"] = result.before_content;
    payload["content"] = std::string(content);
    (void)services.events->emit(watcher::DESKTOP_FS_CHANGE_EVENT, platform::Json(payload));
  }
  return result;
}

namespace {

// The agent edits the files a person reviews: every window open on the folder
// keeps the content the file had before its first change, as the window's
// own writes do. A poisoned registry only costs the review its record.
void remember_for_windows_on(const app_shell::AppHandle& app, const stdfs::path& root, const stdfs::path& target) {
  auto registry = app.get<app_shell::AppRegistry>();
  if (!registry) return;
  auto windows = registry->windows.lock();
  if (!windows) return;
  for (auto& [label, entry] : **windows) {
    if (!entry.workspace_root || !paths::folders_equivalent(*entry.workspace_root, root)) continue;
    // The review's key names the file the write reaches, whatever form the
    // model's path took (relative, absolute under the folder, with "./").
    std::error_code top_error;
    std::error_code file_error;
    const stdfs::path top = stdfs::weakly_canonical(*entry.workspace_root, top_error);
    const stdfs::path file = stdfs::weakly_canonical(target, file_error);
    if (top_error || file_error) continue;
    const stdfs::path relative = file.lexically_relative(top);
    if (relative.empty() || *relative.begin() == "..") continue;
    remember_original_content(entry, platform::fs::path_to_text_lossy(relative), target);
  }
}

}  // namespace

platform::Result<WriteFileResult> write_workspace_file_for_thread(
    const AgentWriteServices& services, std::optional<std::string_view> thread_id, std::string_view path,
    std::string_view content, const std::optional<std::string>& source,
    const std::optional<std::string_view>& unchanged_since) {
  auto resolved = paths::resolve_tool_path(services.lanes, services.brain, thread_id, std::nullopt, path, true);
  if (!resolved) return platform::fail(resolved.error());
  if (auto refusal = policy::refuse_agent_write(services.brain, resolved->root, path)) {
    return platform::fail(*refusal);
  }
  if (services.write.events != nullptr) {
    remember_for_windows_on(*services.write.events, resolved->root, resolved->resolved);
  }
  return write_workspace_file_at(services.write, resolved->root, resolved->resolved, path, content, source,
                                 unchanged_since);
}

void remember_original_content(app_shell::WindowWorkspaceState& entry, std::string_view path,
                               const stdfs::path& target) {
  auto relative = paths::jailed_relative_path(path);
  if (!relative) return;
  const std::string key =
      "/" + paths::forward_slashes(platform::fs::path_to_text_lossy(relative->lexically_normal()));
  if (entry.pre_change_contents.contains(key)) return;
  auto text = read_workspace_text(target);
  entry.pre_change_contents.emplace(key, text ? std::move(*text) : std::string());
}

}  // namespace workspace_files::writes
