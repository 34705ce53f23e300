#include "code_index/concern/file_tables.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "code_index/concern/file_changes.hpp"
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
  std::shared_ptr<FileTables> tables;
  // The log's latest generation in the state the tables show; none when the
  // file kept no log then.
  std::optional<std::int64_t> generation;
};

class Entries {
 public:
  static constexpr std::size_t KEPT = 4;

  platform::Result<std::shared_ptr<Entry>> acquire(const std::filesystem::path& database) {
    const std::string key = database.string();
    struct stat now {};
    if (::stat(key.c_str(), &now) != 0) return platform::fail("cannot examine " + key);
    {
      // By the file itself, however its path is spelt: a caller may name it
      // as the engine does (resolved) or as the cache folder does.
      std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (now.st_dev == it->second->device && now.st_ino == it->second->inode) {
          kept_.splice(kept_.begin(), kept_, it);
          return it->second;
        }
      }
      // A file moved aside or replaced since is a different index.
      std::erase_if(kept_, [&](const auto& kept) { return kept.first == key; });
    }
    auto connection = to_result(platform::sqlite::Connection::open(database));
    if (!connection) return platform::fail(connection.error());
    // No map of the file: once any other connection commits (every write
    // the index takes is on one of its own), SQLite drops a connection's
    // whole map along with its pages, and the next read after a write paid
    // for unmapping and faulting it in again more than the page reads a map
    // spares.
    (void)connection->execute("PRAGMA mmap_size = 0");
    // As every writer of the index commits: it is a cache (see open_database).
    (void)connection->execute("PRAGMA synchronous=NORMAL");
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
  auto statement = to_result(connection.kept_query("PRAGMA data_version"));
  if (!statement) return platform::fail(statement.error());
  auto row = to_result((*statement)->step());
  if (!row) return platform::fail(row.error());
  if (!*row) return platform::fail(std::string("PRAGMA data_version returned no row"));
  return to_result((*statement)->column_int64(0));
}

// Room for rows written after a whole read: the map's keys view the paths
// in place, so a move of the vector makes it again.
constexpr std::size_t ROOM_PERCENT = 12;

// Past this many changed paths, reading every row costs no more than
// patching each in.
constexpr std::size_t MAX_PATCHED_PATHS = 64;

void index_concern_paths(FileTables& tables) {
  tables.concern_by_path.clear();
  tables.concern_by_path.reserve(tables.concern_files.capacity());
  for (std::size_t i = 0; i < tables.concern_files.size(); ++i) tables.concern_by_path.emplace(tables.concern_files[i].path, i);
}

void index_concern_ids(FileTables& tables) {
  tables.concern_by_id.clear();
  tables.concern_by_id.reserve(tables.concern_files.capacity());
  for (std::size_t i = 0; i < tables.concern_files.size(); ++i) {
    tables.concern_by_id.emplace(tables.concern_files[i].id, static_cast<std::uint32_t>(i));
  }
}

void index_source_name(FileTables& tables, std::uint32_t position) {
  std::string name = lowered_name_of(tables.sources[position].path);
  std::string stem(name_stem(name));
  tables.sources_by_stem[std::move(stem)].push_back(position);
  tables.sources_by_name[std::move(name)].push_back(position);
}

platform::Result<std::shared_ptr<FileTables>> read_tables(platform::sqlite::Connection& connection) {
  auto tables = std::make_shared<FileTables>();
  {
    auto statement =
        to_result(connection.prepare("SELECT rowid, file_path, token_count, line_count FROM workspace_file_concern"));
    if (!statement) return platform::fail(statement.error());
    VV_TRY(to_result(statement->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
      auto id = row.column_int64(0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto path = row.column_text(1);
      if (!path) return std::unexpected(std::move(path.error()));
      auto tokens_count = row.column_int64(2);
      if (!tokens_count) return std::unexpected(std::move(tokens_count.error()));
      auto lines = row.column_int64(3);
      if (!lines) return std::unexpected(std::move(lines.error()));
      tables->concern_files.push_back({*id, std::move(*path), *tokens_count, *lines});
      return {};
    })));
  }
  auto& files = tables->concern_files;
  files.reserve(files.size() + files.size() * ROOM_PERCENT / 100 + 16);
  index_concern_paths(*tables);
  index_concern_ids(*tables);
  for (const ConcernFile& file : files) tables->total_tokens += file.token_count;
  {
    // A build writes the rows in path order, so the sort is usually a
    // check; rows re-indexed since then move to the end.
    auto& order = tables->path_order;
    order.resize(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    const auto by_path = [&](std::uint32_t a, std::uint32_t b) { return files[a].path < files[b].path; };
    if (!std::is_sorted(order.begin(), order.end(), by_path)) std::sort(order.begin(), order.end(), by_path);
    tables->path_rank.resize(files.size());
    for (std::size_t place = 0; place < order.size(); ++place) tables->path_rank[order[place]] = static_cast<std::uint32_t>(place);
  }
  if (auto statement = connection.prepare("SELECT rowid, path, line_count FROM workspace_source_files")) {
    for (;;) {
      auto row = statement->step();
      if (!row || !*row) break;
      auto rowid = statement->column_int64(0);
      auto path = statement->column_text(1);
      auto lines = statement->column_int64(2);
      if (!rowid || !path || !lines) continue;
      tables->sources.push_back({std::move(*path), *lines});
      tables->source_rowids.push_back(*rowid);
    }
  }
  // Made once at their size: grown a row at a time, the two maps of a large
  // folder's names rehash over and over.
  const std::size_t room = tables->sources.size() + tables->sources.size() * ROOM_PERCENT / 100 + 16;
  tables->sources_by_name.reserve(room);
  tables->sources_by_stem.reserve(room);
  for (std::size_t i = 0; i < tables->sources.size(); ++i) index_source_name(*tables, static_cast<std::uint32_t>(i));
  return tables;
}

struct ConcernRow {
  std::int64_t id = 0;
  std::int64_t token_count = 0;
  std::int64_t line_count = 0;
};
struct SourceRow {
  std::int64_t rowid = 0;
  std::int64_t line_count = 0;
};

// The row of `path` that `statement` selects, its first `N` columns read as
// integers.
template <std::size_t N>
platform::Result<std::optional<std::array<std::int64_t, N>>> row_of(Statement& statement, const std::string& path) {
  statement.reset();
  VV_TRY(to_result(statement.bind(1, path)));
  auto found = VV_TRY(to_result(statement.step()));
  if (!found) return std::optional<std::array<std::int64_t, N>>{};
  std::array<std::int64_t, N> columns{};
  for (std::size_t i = 0; i < N; ++i) columns[i] = VV_TRY(to_result(statement.column_int64(static_cast<int>(i))));
  return std::optional<std::array<std::int64_t, N>>(columns);
}

// The last row takes the removed one's place, so that no other row moves.
void remove_concern(FileTables& tables, std::size_t position) {
  auto& files = tables.concern_files;
  const std::uint32_t rank = tables.path_rank[position];
  tables.total_tokens -= files[position].token_count;
  tables.concern_by_path.erase(files[position].path);
  tables.path_order.erase(tables.path_order.begin() + rank);
  for (std::uint32_t& later : tables.path_rank) {
    if (later > rank) --later;
  }
  const std::size_t last = files.size() - 1;
  if (position != last) {
    tables.concern_by_path.erase(files[last].path);
    files[position] = std::move(files[last]);
    tables.path_rank[position] = tables.path_rank[last];
    tables.path_order[tables.path_rank[position]] = static_cast<std::uint32_t>(position);
    tables.concern_by_path.emplace(files[position].path, position);
    tables.concern_by_id[files[position].id] = static_cast<std::uint32_t>(position);
  }
  files.pop_back();
  tables.path_rank.pop_back();
}

void add_concern(FileTables& tables, const std::string& path, const ConcernRow& row) {
  auto& files = tables.concern_files;
  const auto place = std::lower_bound(tables.path_order.begin(), tables.path_order.end(), path,
                                      [&](std::uint32_t held, const std::string& wanted) { return files[held].path < wanted; });
  const auto rank = static_cast<std::uint32_t>(place - tables.path_order.begin());
  for (std::uint32_t& later : tables.path_rank) {
    if (later >= rank) ++later;
  }
  const auto position = static_cast<std::uint32_t>(files.size());
  tables.path_order.insert(place, position);
  tables.path_rank.push_back(rank);
  const bool moves = files.size() == files.capacity();
  files.push_back({row.id, path, row.token_count, row.line_count});
  tables.total_tokens += row.token_count;
  if (moves) {
    index_concern_paths(tables);
  } else {
    tables.concern_by_path.emplace(files.back().path, position);
  }
}

// Drops the sources at `gone` (ascending positions) and renumbers the rest,
// keeping their order.
void remove_sources(FileTables& tables, const std::vector<std::uint32_t>& gone) {
  constexpr std::uint32_t DROPPED = UINT32_MAX;
  std::vector<std::uint32_t> renumbered(tables.sources.size());
  std::size_t next_gone = 0;
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < tables.sources.size(); ++i) {
    if (next_gone < gone.size() && gone[next_gone] == i) {
      renumbered[i] = DROPPED;
      ++next_gone;
      continue;
    }
    renumbered[i] = kept;
    if (kept != i) {
      tables.sources[kept] = std::move(tables.sources[i]);
      tables.source_rowids[kept] = tables.source_rowids[i];
    }
    ++kept;
  }
  tables.sources.resize(kept);
  tables.source_rowids.resize(kept);
  for (auto* by : {&tables.sources_by_name, &tables.sources_by_stem}) {
    for (auto it = by->begin(); it != by->end();) {
      auto& positions = it->second;
      std::size_t out = 0;
      for (std::uint32_t position : positions) {
        if (renumbered[position] != DROPPED) positions[out++] = renumbered[position];
      }
      positions.resize(out);
      it = positions.empty() ? by->erase(it) : std::next(it);
    }
  }
}

// Where the source row of `path` is held, found among those of its name.
std::optional<std::uint32_t> source_position(const FileTables& tables, const std::string& path) {
  auto named = tables.sources_by_name.find(lowered_name_of(path));
  if (named == tables.sources_by_name.end()) return std::nullopt;
  for (std::uint32_t position : named->second) {
    if (tables.sources[position].path == path) return position;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const StyleSheets> StyleSheetCache::of(const std::vector<ConcernFile>& files) const {
  std::lock_guard lock(mutex_);
  if (kept_ && kept_->is_style.size() == files.size()) return kept_;
  auto found = std::make_shared<StyleSheets>();
  found->is_style.resize(files.size(), 0);
  for (std::uint32_t row = 0; row < files.size(); ++row) {
    if (!is_style_path(files[row].path)) continue;
    found->rows.push_back(row);
    found->is_style[row] = 1;
  }
  kept_ = found;
  return found;
}

void StyleSheetCache::clear() const {
  std::lock_guard lock(mutex_);
  kept_.reset();
}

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

void PostingCache::clear() const {
  std::lock_guard lock(mutex_);
  kept_.clear();
  recent_.clear();
  held_ = 0;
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
  return std::shared_ptr<const FileTables>(VV_TRY(read_tables(connection)));
}

namespace {

// Brings `tables` up to date with the rows of `paths` as `connection` reads
// them, so that they equal the tables read whole (but for the order of
// concern rows). False when they cannot be (a source row placed before rows
// already held); `tables` are then to be read again.
platform::Result<bool> patch_file_tables(platform::sqlite::Connection& connection, FileTables& tables,
                                         const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  auto kept_concern_query = VV_TRY(to_result(
      connection.kept_query("SELECT rowid, token_count, line_count FROM workspace_file_concern WHERE file_path = ?1")));
  Statement& concern_query = *kept_concern_query;
  std::optional<platform::sqlite::KeptStatement> kept_source_query;
  Statement* source_query = nullptr;
  if (auto prepared = connection.kept_query("SELECT rowid, line_count FROM workspace_source_files WHERE path = ?1")) {
    source_query = &*kept_source_query.emplace(std::move(*prepared));
  }
  std::vector<std::uint32_t> gone_sources;
  std::vector<std::pair<SourceRow, const std::string*>> new_sources;
  // The rowids the changed rows had and have. A rowid freed by one changed
  // row may be taken by another, so the look-up by rowid is set for them
  // once all are in; a row that did not change shares a rowid with none.
  std::vector<std::int64_t> touched_ids;
  for (const std::string& path : paths) {
    std::optional<ConcernRow> concern;
    if (auto columns = VV_TRY(row_of<3>(concern_query, path))) concern = ConcernRow{(*columns)[0], (*columns)[1], (*columns)[2]};
    auto held = tables.concern_by_path.find(path);
    if (held != tables.concern_by_path.end()) touched_ids.push_back(tables.concern_files[held->second].id);
    if (concern) touched_ids.push_back(concern->id);
    if (held != tables.concern_by_path.end()) {
      if (concern) {
        ConcernFile& file = tables.concern_files[held->second];
        // A row removed and written again since has a rowid of its own.
        file.id = concern->id;
        tables.total_tokens += concern->token_count - file.token_count;
        file.token_count = concern->token_count;
        file.line_count = concern->line_count;
      } else {
        remove_concern(tables, held->second);
      }
    } else if (concern) {
      add_concern(tables, path, *concern);
    }

    std::optional<SourceRow> source;
    if (source_query) {
      if (auto columns = VV_TRY(row_of<2>(*source_query, path))) source = SourceRow{(*columns)[0], (*columns)[1]};
    }
    const std::optional<std::uint32_t> at = source_position(tables, path);
    if (at && source && tables.source_rowids[*at] == source->rowid) {
      tables.sources[*at].line_count = source->line_count;
      continue;
    }
    // A row written anew has a rowid past every other, so it goes last.
    if (at) gone_sources.push_back(*at);
    if (source) new_sources.emplace_back(*source, &path);
  }
  for (std::int64_t id : touched_ids) tables.concern_by_id.erase(id);
  for (const std::string& path : paths) {
    auto held = tables.concern_by_path.find(path);
    if (held != tables.concern_by_path.end()) {
      tables.concern_by_id[tables.concern_files[held->second].id] = static_cast<std::uint32_t>(held->second);
    }
  }
  if (!gone_sources.empty()) {
    std::sort(gone_sources.begin(), gone_sources.end());
    remove_sources(tables, gone_sources);
  }
  std::sort(new_sources.begin(), new_sources.end(),
            [](const auto& a, const auto& b) { return a.first.rowid < b.first.rowid; });
  for (const auto& [row, path] : new_sources) {
    if (!tables.source_rowids.empty() && row.rowid <= tables.source_rowids.back()) return false;
    tables.sources.push_back({*path, row.line_count});
    tables.source_rowids.push_back(row.rowid);
    index_source_name(tables, static_cast<std::uint32_t>(tables.sources.size() - 1));
  }
  // Every term kept depends on the number of files and their mean length.
  tables.postings.clear();
  tables.style_sheets.clear();
  // Without source rows, ranking names files from the concern rows in
  // table order, which only a whole read gives.
  return !(tables.sources.empty() && !tables.concern_files.empty());
}

// The read transaction of one query on a kept connection. Its BEGIN and
// COMMIT are kept statements: every query runs them, and parsing them again
// each time is a cost the query pays for nothing. Rolled back when it goes
// uncommitted, as platform::sqlite::Transaction is.
class KeptReadTransaction {
 public:
  static platform::Result<KeptReadTransaction> begin(platform::sqlite::Connection& connection) {
    {
      auto begun = VV_TRY(to_result(connection.kept_query("BEGIN DEFERRED")));
      VV_TRY(to_result(begun->step()));
    }
    return KeptReadTransaction(connection);
  }
  KeptReadTransaction(KeptReadTransaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  KeptReadTransaction& operator=(KeptReadTransaction&&) = delete;
  ~KeptReadTransaction() {
    if (connection_ && connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
  }

  platform::Result<void> commit() {
    auto committed = VV_TRY(to_result(connection_->kept_query("COMMIT")));
    VV_TRY(to_result(committed->step()));
    connection_ = nullptr;
    return {};
  }

 private:
  explicit KeptReadTransaction(platform::sqlite::Connection& connection) : connection_(&connection) {}
  platform::sqlite::Connection* connection_;
};

// The entry's tables in the state its connection's transaction reads.
// Patched in place only while nothing else holds them: a caller may still
// be reading the tables of its last query.
platform::Result<void> bring_up_to_date(Entry& entry) {
  if (entry.tables && entry.generation && entry.tables.use_count() == 1) {
    auto changes = file_changes_since(entry.connection, *entry.generation, MAX_PATCHED_PATHS);
    if (changes && *changes) {
      auto patched = patch_file_tables(entry.connection, *entry.tables, (*changes)->paths);
      if (patched && *patched) {
        entry.generation = (*changes)->latest;
        return {};
      }
    }
  }
  entry.tables.reset();
  entry.generation = VV_TRY(latest_file_change(entry.connection));
  entry.tables = VV_TRY(read_tables(entry.connection));
  return {};
}

}  // namespace

platform::Result<void> with_kept_connection(
    const std::filesystem::path& database,
    const std::function<platform::Result<void>(platform::sqlite::Connection&)>& work) {
  auto entry = VV_TRY(entries().acquire(database));
  std::lock_guard lock(entry->mutex);
  return work(entry->connection);
}

platform::Result<bool> write_on_kept_connection(
    const std::filesystem::path& database,
    const std::function<platform::Result<void>(platform::sqlite::Connection&)>& work) {
  auto entry = VV_TRY(entries().acquire(database));
  std::lock_guard lock(entry->mutex);
  auto& connection = entry->connection;
  if (connection.in_transaction()) return false;
  // The write lock is taken at once or not at all: waiting for it here would
  // keep every reading tool call waiting on this connection as well.
  connection.set_busy_timeout(std::chrono::milliseconds(0));
  auto transaction = platform::sqlite::Transaction::begin(connection, platform::sqlite::TransactionMode::Immediate);
  connection.set_busy_timeout(platform::sqlite::BUSY_TIMEOUT_MS);
  if (!transaction) return false;
  // The connection's own commits leave data_version where it was: the
  // tables are brought up to date from the log on their next read, whether
  // this write lands or is rolled back.
  entry->data_version.reset();
  VV_TRY(work(connection));
  VV_TRY(to_result(transaction->commit()));
  return true;
}

platform::Result<void> with_file_tables(
    const std::filesystem::path& database,
    const std::function<platform::Result<void>(platform::sqlite::Connection&,
                                               const std::shared_ptr<const FileTables>&)>& work) {
  auto entry = VV_TRY(entries().acquire(database));
  std::lock_guard lock(entry->mutex);
  auto transaction = VV_TRY(KeptReadTransaction::begin(entry->connection));
  // The first read fixes the transaction's view; data_version then tells
  // whether any other connection committed since the tables were read.
  {
    auto first_read = VV_TRY(to_result(entry->connection.kept_query("SELECT 1 FROM sqlite_master LIMIT 1")));
    VV_TRY(to_result(first_read->step()));
  }
  auto version = data_version(entry->connection);
  if (!version) {
    entry->tables.reset();
    return platform::fail(version.error());
  }
  if (!entry->tables || entry->data_version != *version) {
    VV_TRY(bring_up_to_date(*entry));
    entry->data_version = *version;
  }
  VV_TRY(work(entry->connection, entry->tables));
  return transaction.commit();
}

}  // namespace code_index::concern
