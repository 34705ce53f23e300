#include "code_index/concern/file_tables.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>

#include "code_index/concern/tokenizer.hpp"
#include "platform/sqlite/transaction.hpp"
#include "platform/text/text.hpp"

namespace code_index::concern {

namespace {

using platform::sqlite::Statement;
using platform::sqlite::to_result;

// The last part of the path, lower-cased, as path_parts would give it.
std::string lowered_name_of(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  std::size_t start = path.find_last_of("/\\", end == 0 ? 0 : end - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  if (start >= end) return {};
  return platform::text::ascii_lower(path.substr(start, end - start));
}

// One index file's kept connection and what was read through it. The
// connection holds the file open, so the (device, inode) pair names this
// file and no other as long as the entry lives.
struct Entry {
  Entry(platform::sqlite::Connection opened, struct stat identity)
      : connection(std::move(opened)), device(identity.st_dev), inode(identity.st_ino) {}
  std::mutex mutex;
  platform::sqlite::Connection connection;
  dev_t device;
  ino_t inode;
  std::optional<std::int64_t> data_version;
  std::shared_ptr<const FileTables> tables;
};

class Entries {
 public:
  static constexpr std::size_t KEPT = 4;

  platform::Result<std::shared_ptr<Entry>> acquire(const std::filesystem::path& database) {
    const std::string key = database.string();
    struct stat now {};
    if (::stat(key.c_str(), &now) != 0) return platform::fail("cannot examine " + key);
    {
      std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first != key) continue;
        if (now.st_dev == it->second->device && now.st_ino == it->second->inode) {
          kept_.splice(kept_.begin(), kept_, it);
          return it->second;
        }
        kept_.erase(it);
        break;
      }
    }
    auto connection = to_result(platform::sqlite::Connection::open(database));
    if (!connection) return platform::fail(connection.error());
    // Postings lie all over the file; reading them through a map of it
    // spares a system call and a copy for every page.
    (void)connection->execute("PRAGMA mmap_size = 268435456");
    struct stat opened {};
    if (::stat(key.c_str(), &opened) != 0) return platform::fail("cannot examine " + key);
    auto entry = std::make_shared<Entry>(std::move(*connection), opened);
    std::lock_guard lock(mutex_);
    kept_.emplace_front(key, entry);
    if (kept_.size() > KEPT) kept_.pop_back();
    return entry;
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<Entry>>> kept_;
};

Entries& entries() {
  static Entries kept;
  return kept;
}

platform::Result<std::int64_t> data_version(platform::sqlite::Connection& connection) {
  auto statement = to_result(connection.prepare("PRAGMA data_version"));
  if (!statement) return platform::fail(statement.error());
  auto row = to_result(statement->step());
  if (!row) return platform::fail(row.error());
  if (!*row) return platform::fail(std::string("PRAGMA data_version returned no row"));
  return to_result(statement->column_int64(0));
}

}  // namespace

std::shared_ptr<const Postings> PostingCache::find(std::string_view token) const {
  std::lock_guard lock(mutex_);
  auto found = kept_.find(std::string(token));
  if (found == kept_.end()) return nullptr;
  recent_.splice(recent_.begin(), recent_, found->second.recent);
  return found->second.postings;
}

void PostingCache::keep(std::string token, std::shared_ptr<const Postings> postings) const {
  if (!postings || postings->size() > MAX_POSTINGS) return;
  std::lock_guard lock(mutex_);
  if (kept_.contains(token)) return;
  held_ += postings->size();
  recent_.push_front(token);
  kept_.emplace(std::move(token), Kept{std::move(postings), recent_.begin()});
  while (held_ > MAX_POSTINGS && !recent_.empty()) {
    auto oldest = kept_.find(recent_.back());
    held_ -= oldest->second.postings->size();
    kept_.erase(oldest);
    recent_.pop_back();
  }
}

std::unique_ptr<QuerySums> QuerySumsPool::take(std::size_t rows) const {
  std::unique_ptr<QuerySums> sums;
  {
    std::lock_guard lock(mutex_);
    sums = std::move(kept_);
  }
  if (!sums) sums = std::make_unique<QuerySums>();
  if (sums->score.size() != rows) {
    sums->score.assign(rows, 0);
    sums->posted.assign(rows, 0);
  }
  return sums;
}

void QuerySumsPool::give_back(std::unique_ptr<QuerySums> sums) const {
  if (!sums) return;
  for (std::uint32_t row : sums->files) {
    sums->score[row] = 0;
    sums->posted[row] = 0;
  }
  sums->files.clear();
  std::lock_guard lock(mutex_);
  kept_ = std::move(sums);
}

platform::Result<std::shared_ptr<const FileTables>> read_file_tables(platform::sqlite::Connection& connection) {
  auto tables = std::make_shared<FileTables>();
  {
    auto statement =
        to_result(connection.prepare("SELECT file_path, token_count, line_count FROM workspace_file_concern"));
    if (!statement) return platform::fail(statement.error());
    VV_TRY(to_result(statement->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
      auto path = row.column_text(0);
      if (!path) return std::unexpected(std::move(path.error()));
      auto tokens_count = row.column_int64(1);
      if (!tokens_count) return std::unexpected(std::move(tokens_count.error()));
      auto lines = row.column_int64(2);
      if (!lines) return std::unexpected(std::move(lines.error()));
      tables->concern_files.push_back({std::move(*path), *tokens_count, *lines});
      return {};
    })));
  }
  // Views into the finished vector, which is never resized again.
  tables->concern_by_path.reserve(tables->concern_files.size());
  for (std::size_t i = 0; i < tables->concern_files.size(); ++i) {
    tables->total_tokens += tables->concern_files[i].token_count;
    tables->concern_by_path.emplace(tables->concern_files[i].path, i);
  }
  {
    // A build writes the rows in path order, so the sort is usually a
    // check; rows re-indexed since then move to the end.
    const auto& files = tables->concern_files;
    std::vector<std::uint32_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    const auto by_path = [&](std::uint32_t a, std::uint32_t b) { return files[a].path < files[b].path; };
    if (!std::is_sorted(order.begin(), order.end(), by_path)) std::sort(order.begin(), order.end(), by_path);
    tables->path_rank.resize(files.size());
    for (std::size_t place = 0; place < order.size(); ++place) tables->path_rank[order[place]] = static_cast<std::uint32_t>(place);
  }
  if (auto statement = connection.prepare("SELECT path, line_count FROM workspace_source_files")) {
    for (;;) {
      auto row = statement->step();
      if (!row || !*row) break;
      auto path = statement->column_text(0);
      auto lines = statement->column_int64(1);
      if (!path || !lines) continue;
      tables->sources.push_back({std::move(*path), *lines});
    }
  }
  for (std::size_t i = 0; i < tables->sources.size(); ++i) {
    std::string name = lowered_name_of(tables->sources[i].path);
    std::string stem(name_stem(name));
    tables->sources_by_stem[std::move(stem)].push_back(static_cast<std::uint32_t>(i));
    tables->sources_by_name[std::move(name)].push_back(static_cast<std::uint32_t>(i));
  }
  return std::shared_ptr<const FileTables>(std::move(tables));
}

platform::Result<void> with_file_tables(
    const std::filesystem::path& database,
    const std::function<platform::Result<void>(platform::sqlite::Connection&,
                                               const std::shared_ptr<const FileTables>&)>& work) {
  auto entry = VV_TRY(entries().acquire(database));
  std::lock_guard lock(entry->mutex);
  auto transaction = VV_TRY(to_result(
      platform::sqlite::Transaction::begin(entry->connection, platform::sqlite::TransactionMode::Deferred)));
  // The first read fixes the transaction's view; data_version then tells
  // whether any other connection committed since the tables were read.
  VV_TRY(to_result(entry->connection.execute("SELECT 1 FROM sqlite_master LIMIT 1")));
  auto version = data_version(entry->connection);
  if (!version) {
    entry->tables.reset();
    return platform::fail(version.error());
  }
  if (!entry->tables || entry->data_version != *version) {
    entry->tables.reset();
    auto tables = read_file_tables(entry->connection);
    if (!tables) return platform::fail(tables.error());
    entry->tables = std::move(*tables);
    entry->data_version = *version;
  }
  VV_TRY(work(entry->connection, entry->tables));
  return to_result(transaction.commit());
}

}  // namespace code_index::concern
