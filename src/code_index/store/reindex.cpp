#include "code_index/store/reindex.hpp"

#include <algorithm>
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
#include "platform/fs/fs.hpp"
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

  // LIKE narrows the rows (its wildcards escaped); the exact, case-sensitive
  // test decides, since LIKE folds ASCII case.
  std::vector<std::string> selected;
  {
    auto statement = to_result(db.connection().query(
        "SELECT path FROM workspace_source_files WHERE path = ?1 OR path LIKE ?2 ESCAPE '\\'", key,
        escape_like(prefix) + "%"));
    if (!statement) return platform::fail(statement.error());
    VV_TRY(to_result(statement->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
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

}  // namespace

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
      if (key != "/" && filter.is_ignored(key, is_dir)) return remove();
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
