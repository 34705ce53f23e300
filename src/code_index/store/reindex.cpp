#include "code_index/store/reindex.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <variant>
#include <system_error>
#include <vector>

#include "code_index/concern/file_tables.hpp"
#include "code_index/concern/tables.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "code_index/store/file_rules.hpp"
#include "code_index/store/index_file.hpp"
#include "code_index/store/input_paths.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "workspace_files/tree/folder_walk.hpp"
#include "platform/sqlite/transaction.hpp"
#include "workspace_files/ignore/ignore_filter.hpp"
#include "workspace_files/paths/texts.hpp"

namespace code_index::store {

namespace {

namespace stdfs = std::filesystem;
using platform::sqlite::to_result;

platform::Result<void> delete_key(platform::sqlite::StatementCache& db, const std::string& key) {
  VV_TRY(concern::unmint_file_concern(db, key));
  auto statement = db.get("DELETE FROM workspace_source_files WHERE path = ?1");
  if (!statement) return platform::fail(statement.error().message);
  if (auto bound = (*statement)->bind_all(key); !bound) return platform::fail(bound.error().message);
  return to_result((*statement)->for_each_row([](const platform::sqlite::Statement&) {}));
}

// Opens, begins a deferred transaction, runs the schema step and `work`, and
// commits; any failure rolls everything back.
template <class T, class Work>
platform::Result<T> in_transaction(const stdfs::path& database, Work&& work) {
  auto connection = VV_TRY(open_database(database));
  auto transaction = VV_TRY(to_result(
      platform::sqlite::Transaction::begin(connection, platform::sqlite::TransactionMode::Deferred)));
  VV_TRY(ensure_schema_once(connection));
  platform::Result<T> result = [&]() -> platform::Result<T> {
    platform::sqlite::StatementCache db(connection);
    return work(db);
  }();
  if (!result) return result;
  VV_TRY(to_result(transaction.commit()));
  return result;
}

// The same on the connection the rankings read through, when it can take
// the write lock at once; none when it cannot, and nothing was run.
template <class T, class Work>
platform::Result<std::optional<T>> in_kept_transaction(const stdfs::path& database, Work&& work) {
  std::optional<T> out;
  const bool ran = VV_TRY(concern::write_on_kept_connection(
      database, [&](platform::sqlite::Connection& connection) -> platform::Result<void> {
        VV_TRY(ensure_schema_once(connection));
        platform::sqlite::StatementCache db(connection);
        out = VV_TRY(work(db));
        return {};
      }));
  if (!ran) return std::optional<T>{};
  return out;
}

// Single changes keep an index up to date; they never start one. An index
// made of the files written so far would hold a few files and look like a
// workspace with nothing else in it, so a missing index is left for the full
// build, which takes every file in.
bool index_file_exists(const stdfs::path& database) {
  std::error_code error;
  return stdfs::exists(database, error);
}

// Inside the caller's transaction: the rows of the key and of every key below
// it, matched exactly (case-sensitive; "_" and "%" match only themselves),
// plus a row stored under the path's host-absolute form.
platform::Result<void> remove_indexed_path(platform::sqlite::StatementCache& db, const stdfs::path& root,
                                           std::string_view path) {
  const std::string key = normalize_workspace_path(path);
  std::string prefix = key;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  prefix.push_back('/');

  // The keys below the path are the range from "key/" up to "key0" ("0"
  // follows "/"), which the path's own index answers at once; a LIKE would
  // scan every row, once for each of a burst's thousands of removals. The
  // exact test decides.
  std::string past_prefix = prefix;
  past_prefix.back() = static_cast<char>('/' + 1);
  std::vector<std::string> selected;
  {
    auto statement = db.get("SELECT path FROM workspace_source_files WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    if (!statement) return platform::fail(statement.error().message);
    if (auto bound = (*statement)->bind_all(key, prefix, past_prefix); !bound) {
      return platform::fail(bound.error().message);
    }
    VV_TRY(to_result((*statement)->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
      auto stored = row.column_text(0);
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (*stored == key || stored->starts_with(prefix)) selected.push_back(std::move(*stored));
      return {};
    })));
  }
  for (const auto& stored : selected) VV_TRY(delete_key(db, stored));

  if (auto resolved = normalize_workspace_input_path(root, key)) {
    std::string host = canonical_workspace_root(root) + "/" + resolved->substr(std::min(resolved->find_first_not_of('/'), resolved->size()));
    if (host != key) VV_TRY(delete_key(db, host));
  }
  return {};
}

constexpr int BATCH_CACHE_KIB = 32 * 1024;

// Whether a failure is the system refusing the path for its rights: a
// build passes such a file or folder over, so it has no rows, and trying
// again changes nothing until the rights change, which is a change of its own.
bool is_refused(std::string_view error) {
  return error.find(platform::fs::os_text(EACCES)) != std::string_view::npos ||
         error.find(platform::fs::os_text(EPERM)) != std::string_view::npos;
}

// What one batch of paths shares: the root resolved and its folder held
// open, one ignore filter (the root's own ignore files), one transaction.
struct PathBatch {
  IndexRoot root;
  platform::process::UniqueFd folder;
  workspace_files::ignore::WorkspaceIgnoreFilter filter;
  // A checkout's thousands of files share their common tokens: each
  // token's file count is updated once per batch, not once per file.
  concern::DfBatch df;
};

enum class SeenAs { gone, file, folder, neither };

// What sits at `relative` (plain names below the root), looked at from its
// own folder, which is reached without following any link. A path through a
// folder link, or a link itself, is not the workspace's (a build walks no
// link), so it is seen as gone.
struct Seen {
  SeenAs kind = SeenAs::gone;
  platform::process::UniqueFd parent;  // open when the path is there
  std::string name;
};

platform::Result<Seen> look_beneath(const PathBatch& batch, std::string_view relative) {
  Seen seen;
  const auto slash = relative.rfind('/');
  seen.name = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  int parent = batch.folder.get();
  if (slash != std::string_view::npos) {
    const std::string_view above = relative.substr(0, slash);
    auto opened = platform::fs::open_beneath(batch.folder.get(), std::string(above), O_PATH | O_DIRECTORY);
    if (!opened) {
      if (platform::fs::is_escape_refusal(opened.error()) || opened.error() == platform::fs::os_text(ENOENT)) {
        return seen;
      }
      return platform::fail(std::move(opened.error()));
    }
    seen.parent = std::move(*opened);
    parent = seen.parent.get();
  }
  struct stat st {};
  if (::fstatat(parent, seen.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return seen;
    return platform::fail(platform::fs::os_text(errno));
  }
  seen.kind = S_ISDIR(st.st_mode) ? SeenAs::folder : S_ISREG(st.st_mode) ? SeenAs::file : SeenAs::neither;
  if (!seen.parent) {
    seen.parent = platform::process::UniqueFd(::fcntl(batch.folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!seen.parent) return platform::fail(platform::fs::os_text(errno));
  }
  return seen;
}

// Every indexable file below a folder of the batch, each opened from the
// folder that lists it: no link is followed and no whole path resolved.
// A file that vanished or cannot be read is passed over, as a build passes
// it over; a database failure ends the walk.
class FolderSync final : public workspace_files::tree::FolderVisitor {
 public:
  FolderSync(platform::sqlite::StatementCache& db, PathBatch& batch) : db_(db), batch_(batch) {}

  platform::Result<bool> entry(const workspace_files::tree::WalkEntry& entry) override {
    const bool is_dir = entry.listed.is_dir;
    if (batch_.filter.is_ignored(entry.relative, is_dir)) return false;
    if (is_dir) return true;
    const std::string_view name = entry.listed.name;
    if (is_non_chat_visible_generated_text_path(name) || is_known_binary_extension(name)) return false;
    const std::string key = "/" + std::string(entry.relative);
    auto outcome = index_file_beneath(db_, batch_.root, entry.folder, std::string(name), key, &batch_.df);
    if (!outcome && !outcome.error().file_system) return platform::fail(std::move(outcome.error().text));
    if (!outcome && is_refused(outcome.error().text)) VV_TRY(remove_indexed_path(db_, batch_.root.root, key));
    return false;
  }

  void enter(std::string_view relative) override {
    batch_.filter.enter_dir(batch_.root.root / std::string(relative), relative);
  }
  void leave(std::string_view relative, bool) override { batch_.filter.leave_dir(relative); }

  // A folder below that cannot be read holds nothing a build would take.
  void not_read(std::string_view relative, std::string_view) override {
    if (failed_) return;
    if (auto removed = remove_indexed_path(db_, batch_.root.root, "/" + std::string(relative)); !removed) {
      failed_ = std::move(removed);
    }
  }

  platform::Result<void> outcome() { return failed_ ? std::move(*failed_) : platform::Result<void>{}; }

 private:
  std::optional<platform::Result<void>> failed_;
  platform::sqlite::StatementCache& db_;
  PathBatch& batch_;
};

// One path of a batch brought up to date, as index_workspace_path_inner
// does it with the ignore rules applied. A path that is gone, ignored, past
// the depth limit, reached through a link or never indexable loses its rows
// and those below it, whatever the change said. The answer's `file_failed`
// says the path's file could not be read; its rows are then left alone.
struct PathOutcome {
  bool file_failed = false;
  std::string error;
};

platform::Result<PathOutcome> sync_path(platform::sqlite::StatementCache& db, PathBatch& batch,
                                        std::string_view relative) {
  // The names as the disk has them, as a build keys them: bytes that are
  // not UTF-8 and backslashes are part of a name, not to be read as text.
  const std::size_t start = std::min(relative.find_first_not_of('/'), relative.size());
  const std::string key = "/" + std::string(relative.substr(start));
  if (key == "/") return PathOutcome{};
  const std::string_view below = std::string_view(key).substr(1);
  auto remove = [&]() -> platform::Result<PathOutcome> {
    VV_TRY(remove_indexed_path(db, batch.root.root, key));
    return PathOutcome{};
  };
  auto seen = look_beneath(batch, below);
  if (!seen && is_refused(seen.error())) return remove();
  if (!seen) return PathOutcome{true, std::move(seen.error())};
  const bool is_dir = seen->kind == SeenAs::folder;
  if (seen->kind == SeenAs::gone || seen->kind == SeenAs::neither) return remove();
  if (workspace_files::ignore::is_ignored_on_the_way(batch.filter, below, is_dir)) return remove();
  if (is_non_chat_visible_generated_text_path(key) || is_known_binary_extension(key)) return remove();
  const std::size_t names = static_cast<std::size_t>(std::count(key.begin(), key.end(), '/'));
  if ((is_dir ? names : names - 1) > workspace_files::paths::MAX_FOLDER_DEPTH) return remove();
  if (is_dir) {
    platform::process::UniqueFd folder(
        ::openat(seen->parent.get(), seen->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return remove();
      if (errno == EACCES || errno == EPERM) return remove();
      return PathOutcome{true, platform::fs::os_text(errno)};
    }
    FolderSync visitor(db, batch);
    auto walked = workspace_files::tree::walk_folder_tree(std::move(folder), below, visitor);
    VV_TRY(visitor.outcome());
    if (!walked && is_refused(walked.error())) return remove();
    VV_TRY(std::move(walked));
    return PathOutcome{};
  }
  auto indexed = index_file_beneath(db, batch.root, seen->parent.get(), seen->name, key, &batch.df);
  if (!indexed) {
    if (!indexed.error().file_system) return platform::fail(std::move(indexed.error().text));
    // Gone or swapped for a link since the look: not the workspace's now.
    if (indexed.error().text == platform::fs::os_text(ENOENT) ||
        platform::fs::is_escape_refusal(indexed.error().text)) {
      return remove();
    }
    if (is_refused(indexed.error().text)) return remove();
    return PathOutcome{true, std::move(indexed.error().text)};
  }
  if (!indexed->key) return remove();
  return PathOutcome{};
}

}  // namespace

platform::Result<std::vector<PathFailure>> sync_workspace_paths(const stdfs::path& root, const stdfs::path& database,
                                                                std::span<const std::string> paths) {
  std::vector<PathFailure> failures;
  if (paths.empty() || !index_file_exists(database)) return failures;
  auto index_root = VV_TRY(IndexRoot::resolve(root));
  auto folder = VV_TRY(platform::fs::open_folder_without_links(index_root.canonical, {}, false));
  PathBatch batch{std::move(index_root), std::move(folder), workspace_files::ignore::WorkspaceIgnoreFilter(root), {}};
  using Answer = std::vector<PathFailure>;
  // Each path comes to the same rows in any order, and in key order the
  // rows of neighbouring files sit on neighbouring pages.
  std::vector<std::size_t> order(paths.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return paths[a] < paths[b]; });
  const auto change = [&](platform::sqlite::StatementCache& db) -> platform::Result<Answer> {
    Answer failed;
    VV_TRY(concern::ensure_concern_tables(db.connection()));
    if (paths.size() > KEPT_CONNECTION_PATHS) {
      // Room for the pages a checkout's files touch in the token tables, so
      // that each is read and written once in the transaction.
      VV_TRY(to_result(db.connection().execute("PRAGMA cache_size = -" + std::to_string(BATCH_CACHE_KIB))));
    }
    for (const std::size_t i : order) {
      auto outcome = VV_TRY(sync_path(db, batch, paths[i]));
      if (outcome.file_failed) failed.push_back(PathFailure{i, std::move(outcome.error)});
    }
    VV_TRY(batch.df.flush(db));
    return failed;
  };
  // A few files, the changes of a save, are written through the connection
  // the next query reads through, as one file's change is; a larger batch
  // on a connection of its own, so that readers go on meanwhile.
  if (paths.size() <= KEPT_CONNECTION_PATHS) {
    if (auto written = VV_TRY(in_kept_transaction<Answer>(database, change))) return std::move(*written);
  }
  return in_transaction<Answer>(database, change);
}


platform::Result<bool> rebuild_if_cheaper(const stdfs::path& root, const stdfs::path& database,
                                          std::span<const std::string> paths, std::size_t least_paths) {
  if (paths.size() < least_paths || !index_file_exists(database)) return false;
  if (!VV_TRY(workspace_index_shape_current(root, database))) return false;
  // What the batch would write is the text of the files it names that are
  // there now; a path that is gone costs a look-up, not a write. A path the
  // look cannot reach whole (past PATH_MAX) counts for nothing here.
  platform::process::UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;
  std::uint64_t changed = 0;
  for (const auto& path : paths) {
    struct stat st {};
    if (::fstatat(folder.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      changed += std::min(static_cast<std::uint64_t>(st.st_size), MAX_TEXT_BYTES);
    }
  }
  if (changed == 0) return false;
  std::uint64_t held = 0;
  {
    auto connection = VV_TRY(open_database(database));
    auto statement = VV_TRY(to_result(connection.query(
        "SELECT COALESCE(SUM(MIN(byte_count, ?1)), 0) FROM workspace_source_files",
        static_cast<std::int64_t>(MAX_TEXT_BYTES))));
    if (VV_TRY(to_result(statement.step()))) held = static_cast<std::uint64_t>(VV_TRY(to_result(statement.column_int64(0))));
  }
  if (changed * REBUILD_COST_RATIO < held) return false;
  VV_TRY(rebuild_workspace_index_in_place(root, database));
  return true;
}

platform::Result<std::optional<std::string>> index_workspace_path_inner(const stdfs::path& root,
                                                                        const stdfs::path& database,
                                                                        std::string_view path, bool skip_ignore) {
  const std::string key = VV_TRY(normalize_workspace_input_path(root, path));
  if (!index_file_exists(database)) return std::optional<std::string>{};
  const stdfs::path absolute = absolute_for_key(root, key);
  using Answer = std::optional<std::string>;
  const auto change = [&](platform::sqlite::StatementCache& db) -> platform::Result<Answer> {
    auto remove = [&]() -> platform::Result<Answer> {
      VV_TRY(remove_indexed_path(db, root, key));
      return Answer{};
    };
    std::error_code error;
    const auto status = stdfs::status(absolute, error);
    const bool is_dir = !error && stdfs::is_directory(status);
    if (!skip_ignore) {
      workspace_files::ignore::WorkspaceIgnoreFilter filter(root);
      if (key != "/" && workspace_files::ignore::is_ignored_on_the_way(filter, key, is_dir)) return remove();
    }
    if (is_non_chat_visible_generated_text_path(key) || is_known_binary_extension(key)) return remove();
    // Below a folder past the depth limit the tree shows nothing, and so the
    // index holds nothing.
    const std::size_t names = key == "/" ? 0 : static_cast<std::size_t>(std::count(key.begin(), key.end(), '/'));
    if ((is_dir || names == 0 ? names : names - 1) > workspace_files::paths::MAX_FOLDER_DEPTH) return remove();
    if (is_dir) {
      // A folder reached through a link that leads out of the workspace is
      // neither walked nor kept.
      auto index_root = VV_TRY(IndexRoot::resolve(root));
      auto real = stdfs::canonical(absolute, error);
      if (error || !is_under(index_root.canonical, real)) return remove();
      std::vector<std::string> files;
      VV_TRY(collect_indexable_files(root, absolute, files));
      VV_TRY(concern::ensure_concern_tables(db.connection()));
      for (const auto& file : files) {
        auto outcome = index_one_file_in(db, index_root, file);
        if (!outcome) return platform::fail(std::move(outcome.error().text));
      }
      return Answer{};
    }
    if (!error && stdfs::is_regular_file(status)) {
      auto indexed = VV_TRY(index_one_file(db, root, absolute));
      if (!indexed) return remove();
      return indexed;
    }
    return remove();
  };
  // One file, the change an edit or a save makes, is written through the
  // connection the next query reads through, so that query finds the pages
  // and tables it read before still its own. A folder, which may take many
  // files and long, is written on a connection of its own: the readers go on
  // meanwhile.
  std::error_code error;
  if (stdfs::is_regular_file(absolute, error)) {
    if (auto written = VV_TRY(in_kept_transaction<Answer>(database, change))) return std::move(*written);
  }
  return in_transaction<Answer>(database, change);
}

platform::Result<void> remove_workspace_path(const stdfs::path& root, const stdfs::path& database,
                                             std::string_view path) {
  const std::string key = VV_TRY(normalize_workspace_input_path(root, path));
  if (!index_file_exists(database)) return {};
  auto done = in_transaction<std::monostate>(
      database, [&](platform::sqlite::StatementCache& db) -> platform::Result<std::monostate> {
        VV_TRY(remove_indexed_path(db, root, key));
        return std::monostate{};
      });
  if (!done) return platform::fail(std::move(done.error()));
  return {};
}

}  // namespace code_index::store
