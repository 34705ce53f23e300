#include "code_index/store/build.hpp"

#include "platform/text/name_escape.hpp"
#include "workspace_files/watcher/running_builds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <system_error>

#include "code_index/concern/file_changes.hpp"
#include "code_index/concern/tables.hpp"
#include "code_index/concern/token_postings.hpp"
#include "code_index/store/database.hpp"
#include "code_index/store/file_rules.hpp"
#include "code_index/store/index_file.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json.hpp"
#include "platform/sqlite/transaction.hpp"
#include "workspace_files/ignore/ignore_filter.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/tree/folder_walk.hpp"
#include "workspace_files/watcher/index_locks.hpp"

namespace code_index::store {

namespace {

namespace stdfs = std::filesystem;
using platform::sqlite::to_result;

// Names are kept as the disk has them (bytes that are not UTF-8, a
// backslash): a key must lead back to its file. They are escaped where shown.
std::string relative_text(const stdfs::path& root, const stdfs::path& path) {
  std::string text = path.lexically_relative(root).string();
  if (text == ".") return {};
  return text;
}

// How many folders `relative` names below the root ("" is the root's 0).
std::size_t folder_depth(std::string_view relative) {
  return relative.empty() ? 0 : static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

// The index's side of the workspace's one folder walk: every regular file
// the ignore rules and the index's own rules let through, as its path. A
// folder past the depth limit is left as the file tree leaves it, unread, so
// the index holds no file the tree cannot show.
class IndexableFiles final : public workspace_files::tree::FolderVisitor {
 public:
  IndexableFiles(workspace_files::ignore::WorkspaceIgnoreFilter& filter, const stdfs::path& start,
                 std::string_view start_relative, std::vector<std::string>& files,
                 std::vector<workspace_files::tree::FolderNotRead>* not_read,
                 std::vector<DiskStamp>* stamps = nullptr)
      : filter_(filter), start_(start), start_relative_(start_relative), files_(files), not_read_(not_read),
        stamps_(stamps), base_(start.native()) {
    if (base_.empty() || base_.back() != '/') base_ += '/';
  }

  platform::Result<bool> entry(const workspace_files::tree::WalkEntry& entry) override {
    const bool is_dir = entry.listed.is_dir;
    if (filter_.is_ignored(entry.relative, is_dir)) return false;
    if (is_dir) return true;
    const std::string_view name = entry.listed.name;
    if (is_non_chat_visible_generated_text_path(name) || is_known_binary_extension(name)) return false;
    const std::string_view below = below_start(entry.relative);
    std::string path;
    path.reserve(base_.size() + below.size());
    path += base_;
    path += below;
    files_.push_back(std::move(path));
    if (stamps_ != nullptr) {
      struct stat st {};
      const std::string file(name);
      stamps_->push_back(::fstatat(entry.folder, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                             ? DiskStamp{static_cast<std::int64_t>(st.st_size), platform::fs::modified_ns_of(st)}
                             : DiskStamp{});
    }
    return false;
  }

  void enter(std::string_view relative) override {
    filter_.enter_dir(start_ / below_start(relative), relative);
    entered_at_.push_back(files_.size());
  }

  // What a folder gave before it went, or before its listing failed, is not
  // what it holds: its files are left to the next build.
  void leave(std::string_view relative, bool gone) override {
    filter_.leave_dir(relative);
    if (gone && !entered_at_.empty()) {
      files_.resize(entered_at_.back());
      if (stamps_ != nullptr) stamps_->resize(entered_at_.back());
    }
    if (!entered_at_.empty()) entered_at_.pop_back();
  }

  void not_read(std::string_view relative, std::string_view reason) override {
    if (not_read_ == nullptr) return;
    not_read_->push_back({"/" + std::string(relative), std::string(reason)});
  }

 private:
  std::string_view below_start(std::string_view relative) const {
    if (start_relative_.empty()) return relative;
    return relative.substr(std::min(relative.size(), start_relative_.size() + 1));
  }

  workspace_files::ignore::WorkspaceIgnoreFilter& filter_;
  const stdfs::path& start_;
  std::string_view start_relative_;
  std::vector<std::string>& files_;
  std::vector<workspace_files::tree::FolderNotRead>* not_read_;
  std::vector<DiskStamp>* stamps_;
  std::vector<std::size_t> entered_at_;  // files_.size() as each folder on the way was entered
  std::string base_;
};

template <class... Args>
platform::Result<void> run(platform::sqlite::StatementCache& db, const char* sql, const Args&... args) {
  auto statement = db.get(sql);
  if (!statement) return platform::fail(statement.error().message);
  if (auto bound = (*statement)->bind_all(args...); !bound) return platform::fail(bound.error().message);
  return to_result((*statement)->for_each_row([](const platform::sqlite::Statement&) {}));
}

platform::Result<bool> index_is_empty(platform::sqlite::Connection& connection) {
  for (const char* sql : {"SELECT 1 FROM workspace_source_files LIMIT 1", "SELECT 1 FROM workspace_file_token_lists LIMIT 1",
                          "SELECT 1 FROM workspace_file_concern LIMIT 1", "SELECT 1 FROM workspace_token_df LIMIT 1",
                          "SELECT 1 FROM workspace_file_imports LIMIT 1"}) {
    auto statement = to_result(connection.prepare(sql));
    if (!statement) return platform::fail(statement.error());
    auto row = to_result(statement->step());
    if (!row) return platform::fail(row.error());
    if (*row) return false;
  }
  return true;
}

}  // namespace

platform::Result<void> collect_indexable_files(const stdfs::path& root, const stdfs::path& start,
                                               std::vector<std::string>& files,
                                               std::vector<workspace_files::tree::FolderNotRead>* not_read) {
  workspace_files::ignore::WorkspaceIgnoreFilter filter(root);
  const std::string start_relative = relative_text(root, start);
  const std::size_t depth = folder_depth(start_relative);
  if (depth > workspace_files::paths::MAX_FOLDER_DEPTH) return {};
  // The start is opened as named, a link to it followed as a listing of it
  // always did; nothing below it is reached through a link.
  platform::process::UniqueFd folder(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    // Gone, or no folder now: nothing to index below it.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return platform::fail(platform::fs::os_text(errno));
  }
  IndexableFiles visitor(filter, start, start_relative, files, not_read);
  VV_TRY(workspace_files::tree::walk_folder_tree(std::move(folder), start_relative, visitor));
  // Component by component: the separator orders before every other byte.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
      return rank(x) < rank(y);
    });
  });
  return {};
}

namespace {

// Answers whether any file was pruned.
platform::Result<bool> prune_to_manifest(platform::sqlite::StatementCache& db,
                                         const std::vector<std::string_view>& manifest,
                                         concern::DfBatch* batch) {
  // The keys searched in order rather than put in a set: a node each cost
  // several times as much for a folder of many files. They come in the
  // walk's order, mostly sorted already, and then need no sorted copy.
  std::vector<std::string_view> sorted;
  if (!std::is_sorted(manifest.begin(), manifest.end())) {
    sorted = manifest;
    std::sort(sorted.begin(), sorted.end());
  }
  const std::vector<std::string_view>& keep = sorted.empty() ? manifest : sorted;
  std::vector<std::string> stored;
  {
    auto statement = to_result(db.connection().prepare("SELECT path FROM workspace_source_files"));
    if (!statement) return platform::fail(statement.error());
    VV_TRY(to_result(statement->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
      auto path = row.column_text(0);
      if (!path) return std::unexpected(std::move(path.error()));
      if (!std::binary_search(keep.begin(), keep.end(), std::string_view(*path))) stored.push_back(std::move(*path));
      return {};
    })));
  }
  for (const auto& path : stored) {
    VV_TRY(concern::unmint_file_rows(db, path, batch));
    VV_TRY(run(db, "DELETE FROM workspace_source_files WHERE path = ?1", path));
  }
  return !stored.empty();
}

platform::Result<void> write_index_generation_ready(platform::sqlite::Connection& connection, const stdfs::path& root,
                                                    const std::vector<std::string_view>& manifest) {
  std::string manifest_text;
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    if (i > 0) manifest_text.push_back('\n');
    manifest_text += manifest[i];
  }
  const std::string manifest_hash = stable_hash(manifest_text);
  const std::string root_path = canonical_workspace_root(root);
  const std::string generation_id =
      stable_hash(root_path + "\n" + manifest_hash + "\n" + std::to_string(manifest.size()));
  platform::OrderedJson record = platform::OrderedJson::object();
  record["generationId"] = generation_id;
  record["indexedFileCount"] = manifest.size();
  record["manifestHash"] = manifest_hash;
  record["rootPath"] = root_path;
  record["schemaVersion"] = SCHEMA_VERSION;
  record["source"] = INDEX_SOURCE;
  record["status"] = "ready";
  record["tokenizer"] = TOKENIZER_GENERATION;
  record["tokenRows"] = TOKEN_ROWS_LAYOUT;
  return to_result(connection.execute(
      "INSERT OR REPLACE INTO workspace_meta (key, value_json, updated_at) VALUES (?1, ?2, datetime('now'))",
      GENERATION_KEY, platform::dump_compact(record)));
}

// The folders the build could not read, kept beside its generation record;
// a build that read every folder removes an older list.
platform::Result<void> write_folders_not_read(platform::sqlite::Connection& connection,
                                              const std::vector<workspace_files::tree::FolderNotRead>& not_read) {
  if (not_read.empty()) {
    return to_result(connection.execute("DELETE FROM workspace_meta WHERE key = ?1", FOLDERS_NOT_READ_KEY));
  }
  platform::Json folders = platform::Json::array();
  for (std::size_t at = 0; at < not_read.size() && at < FOLDERS_NOT_READ_KEPT; ++at) {
    // Kept as the tree prints names: a newline or a byte that is not UTF-8
    // reaches the Index panel in the spelling the tree shows.
    folders.push_back(
        platform::Json{{"path", platform::text::escape_name(not_read[at].path)}, {"reason", not_read[at].reason}});
  }
  const platform::Json record{{"folders", std::move(folders)}, {"total", not_read.size()}};
  return to_result(connection.execute(
      "INSERT OR REPLACE INTO workspace_meta (key, value_json, updated_at) VALUES (?1, ?2, datetime('now'))",
      FOLDERS_NOT_READ_KEY, platform::dump_compact(record)));
}

// Files read, hashed and tokenised on helper threads ahead of the one thread
// that writes them, handed over in the list's order. At most `WINDOW` files
// wait prepared at a time, so memory stays bounded whatever the tree's size.
class FilePreparer {
 public:
  FilePreparer(const IndexRoot& root, int root_folder, const std::vector<std::string>& files)
      : root_(root), root_folder_(root_folder), files_(files) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min<std::size_t>({MAX_HELPERS, cores > 1 ? cores - 1 : 1, files.size()});
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        helpers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: fewer helpers, or the writer prepares
      }
    }
  }
  ~FilePreparer() { stop(); }
  FilePreparer(const FilePreparer&) = delete;
  FilePreparer& operator=(const FilePreparer&) = delete;

  // The prepared file `index`; called for 0, 1, 2... in turn.
  PreparedFile take(std::size_t index) {
    if (helpers_.empty()) return prepare_new_file(root_, root_folder_, files_[index]);
    std::unique_lock lock(mutex_);
    auto& slot = slots_[index % WINDOW];
    if (!slot) {
      writer_waiting_ = true;
      ready_.wait(lock, [&] { return slot.has_value(); });
      writer_waiting_ = false;
    }
    PreparedFile file = std::move(*slot);
    slot.reset();
    taken_ = index + 1;
    // Idle helpers are woken once half the window is free rather than for
    // every file taken: a wake-up costs more than preparing a small file.
    const bool wake = idle_helpers_ > 0 && next_ < files_.size() && next_ - taken_ <= WINDOW / 2;
    lock.unlock();
    if (wake) room_.notify_all();
    return file;
  }

 private:
  static constexpr std::size_t WINDOW = 64;
  static constexpr std::size_t MAX_HELPERS = 3;

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
  }

  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        ++idle_helpers_;
        room_.wait(lock, [&] { return stopping_ || next_ >= files_.size() || next_ < taken_ + WINDOW; });
        --idle_helpers_;
        if (stopping_ || next_ >= files_.size()) return;
        index = next_++;
      }
      PreparedFile file = prepare_new_file(root_, root_folder_, files_[index]);
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        slots_[index % WINDOW] = std::move(file);
        wake = writer_waiting_;
      }
      if (wake) ready_.notify_one();
    }
  }

  const IndexRoot& root_;
  const int root_folder_;
  const std::vector<std::string>& files_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::array<std::optional<PreparedFile>, WINDOW> slots_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  std::size_t idle_helpers_ = 0;
  bool writer_waiting_ = false;
  bool stopping_ = false;
  // Last, so that they are joined before the state they use goes.
  std::vector<std::jthread> helpers_;
};

// The one number a statement such as a pragma or a count gives.
platform::Result<std::int64_t> single_number(platform::sqlite::Connection& connection, const char* sql) {
  auto statement = to_result(connection.prepare(sql));
  if (!statement) return platform::fail(statement.error());
  auto row = to_result(statement->step());
  if (!row) return platform::fail(row.error());
  if (!*row) return std::int64_t{0};
  return to_result(statement->column_int64(0));
}

// The hashes of a set of keys in one open-addressed table: whether a key
// may be among them, a "yes" to be made sure of against the keys themselves
// (a key met twice, or now and then two keys of one 32-bit hash).
class KeyHashes {
 public:
  explicit KeyHashes(std::size_t expected) {
    std::size_t slots = 16;
    while (slots < expected * 2) slots *= 2;
    slots_.assign(slots, 0);
  }

  bool may_hold(std::string_view key) const {
    const std::uint32_t hash = hash_of(key);
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      if (slots_[at] == 0) return false;
      if (slots_[at] == hash) return true;
    }
  }

  void add(std::string_view key) {
    if ((held_ + 1) * 2 > slots_.size()) grow();
    place(hash_of(key));
    ++held_;
  }

 private:
  // 0 marks a free slot, so no key hashes to it.
  static std::uint32_t hash_of(std::string_view key) {
    const std::size_t full = std::hash<std::string_view>{}(key);
    const auto hash = static_cast<std::uint32_t>(full ^ (full >> 32));
    return hash == 0 ? 1 : hash;
  }
  std::size_t mask() const { return slots_.size() - 1; }
  void place(std::uint32_t hash) {
    std::size_t at = hash & mask();
    while (slots_[at] != 0 && slots_[at] != hash) at = (at + 1) & mask();
    slots_[at] = hash;
  }
  void grow() {
    std::vector<std::uint32_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (const std::uint32_t hash : old) {
      if (hash != 0) place(hash);
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t held_ = 0;
};

// Writes every file's rows through `connection`, in one transaction, and
// marks the generation ready. A `fresh_file` no reader has open yet logs no
// changed files: its readers read every row. With `from_empty` every row the
// file held is removed first, in the same transaction, so the files are
// written as into a new file while readers keep the index as it was.
platform::Result<void> fill_index(platform::sqlite::Connection& connection, const stdfs::path& root,
                                  const IndexRoot& index_root, std::vector<std::string>& files,
                                  const std::vector<workspace_files::tree::FolderNotRead>& not_read,
                                  const BuildProgress& progress, std::size_t posting_bytes, bool fresh_file,
                                  bool from_empty = false) {
  // The rows go in in key order, which leaves each page behind once written,
  // so a small page cache does.
  VV_TRY(to_result(connection.execute("PRAGMA cache_size = -1024")));
  auto transaction = VV_TRY(to_result(
      platform::sqlite::Transaction::begin(connection, platform::sqlite::TransactionMode::Deferred)));
  VV_TRY(ensure_schema(connection));
  if (from_empty) {
    // The log of changed files names every path removed and written, so a
    // reader holding the tables reads them again whole.
    for (const char* sql : {"DELETE FROM workspace_token_files", "DELETE FROM workspace_file_token_lists",
                            "DELETE FROM workspace_token_df", "DELETE FROM workspace_file_imports",
                            "DELETE FROM workspace_file_concern", "DELETE FROM workspace_source_files"}) {
      VV_TRY(to_result(connection.execute(sql)));
    }
  }
  // Into empty tables no file has rows to look for or replace, and the
  // token rows are gathered as files are written and written after them,
  // in token order.
  const bool empty = VV_TRY(index_is_empty(connection));
  if (fresh_file) VV_TRY(concern::drop_file_change_triggers(connection));
  std::sort(files.begin(), files.end());
  // The keys written, in order. Most are the end of their file's path and
  // are views of it; another (a name its key spells otherwise) is kept in
  // `other_keys`. A text apiece cost as much again as the paths.
  std::vector<std::string_view> manifest;
  manifest.reserve(files.size());
  std::deque<std::string> other_keys;
  const auto remember = [&](std::size_t i, std::string key) {
    const std::string_view file = files[i];
    if (file.size() > key.size() && file.ends_with(key)) {
      manifest.push_back(file.substr(file.size() - key.size()));
    } else {
      other_keys.push_back(std::move(key));
      manifest.push_back(other_keys.back());
    }
  };
  bool df_from_rows = false;
  {
    platform::sqlite::StatementCache db(connection);
    concern::DfBatch batch = empty ? concern::DfBatch::counted_from_rows() : concern::DfBatch();
    // The keys met so far: in the manifest or, for a file not written, in
    // `unwritten`. They come in the walk's order, sorted, and while they do
    // a key met twice is the last one met; should one come out of order,
    // `met` knows them all by hash from then on. A set of copies, or of
    // views, cost as much again as the manifest for a folder of many files.
    std::vector<std::string> unwritten;
    std::optional<KeyHashes> met;
    std::string last_key;
    const auto met_anywhere = [&](const std::string& key) {
      return std::find(manifest.begin(), manifest.end(), key) != manifest.end() ||
             std::find(unwritten.begin(), unwritten.end(), key) != unwritten.end();
    };
    const auto already_met = [&](const std::string& key) {
      if (met) return met->may_hold(key) && met_anywhere(key);
      if (key > last_key) return false;
      return key == last_key || met_anywhere(key);
    };
    const auto note_met = [&](const std::string& key) {
      if (!met && key > last_key) {
        last_key = key;
        return;
      }
      if (!met) {
        met.emplace(files.size());
        for (const std::string_view earlier : manifest) met->add(earlier);
        for (const std::string& earlier : unwritten) met->add(earlier);
      }
      met->add(key);
    };
    // Into empty tables, files are read and tokenised ahead on helper
    // threads while this one writes.
    // The root's folder is opened once and each file below it, rather than
    // every file's path resolved again from the top.
    platform::process::UniqueFd root_folder;
    std::optional<FilePreparer> preparer;
    std::optional<concern::TokenPostingRuns> runs;
    if (empty) {
      runs.emplace(posting_bytes);
      root_folder = VV_TRY(platform::fs::open_folder_without_links(index_root.canonical, {}, false));
      preparer.emplace(index_root, root_folder.get(), files);
    }
    const std::string build_key = workspace_files::watcher::desktop_block_index_lock_key(root);
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::expected<FileIndexOutcome, FileIndexError> outcome;
      if (preparer) {
        PreparedFile prepared = preparer->take(i);
        // Two files that come to one key (an unusual name) replace each
        // other as they always did; the counts made as they were prepared
        // then no longer match the rows.
        if (prepared.key && already_met(*prepared.key)) {
          df_from_rows = true;
          runs->abandon();
          outcome = index_one_file_in(db, index_root, files[i], &batch);
        } else {
          outcome = write_new_file(db, prepared, &batch, runs->abandoned() ? nullptr : &*runs);
          if (prepared.key) {
            if (outcome && outcome->key && *outcome->key == *prepared.key) {
              note_met(*outcome->key);
              remember(i, std::move(*outcome->key));
              outcome->key.reset();
            } else {
              note_met(*prepared.key);
              unwritten.push_back(*prepared.key);
            }
          }
        }
      } else {
        outcome = index_one_file_in(db, index_root, files[i], &batch);
      }
      if (outcome) {
        if (outcome->key) remember(i, std::move(*outcome->key));
      } else if (!outcome.error().file_system) {
        return platform::fail(std::move(outcome.error().text));
      }
      // A file that vanished or cannot be read since the walk is left out of
      // this build (and so pruned) rather than failing the whole workspace.
      if (progress) progress(i + 1, files.size());
      // A folder closed under its build: the rows so far roll back.
      if (workspace_files::watcher::running_build_stop_requested(build_key)) {
        return platform::fail(std::string(workspace_files::watcher::INDEX_BUILD_STOPPED_TEXT));
      }
    }
    const bool pruned = VV_TRY(prune_to_manifest(db, manifest, &batch));
    if (runs) {
      // Rows removed by a prune, like those a file written over replaced,
      // are still among the gathered ones.
      if (pruned) runs->abandon();
      VV_TRY(runs->finish(db));
      if (runs->abandoned()) {
        VV_TRY(concern::copy_token_rows_in_token_order(connection));
        df_from_rows = true;
      }
    }
    VV_TRY(batch.flush(db));
  }
  if (empty && df_from_rows) VV_TRY(concern::count_df_from_token_rows(connection));
  if (fresh_file) VV_TRY(concern::ensure_file_change_log(connection));
  VV_TRY(write_index_generation_ready(connection, root, manifest));
  VV_TRY(write_folders_not_read(connection, not_read));
  VV_TRY(to_result(transaction.commit()));
  // The walk's count takes in files the index then leaves out (text with a
  // NUL byte, a file gone since the walk); the last report tells what the
  // index holds, as the Index panel and the chat's "ready" line then do.
  if (progress && !files.empty()) {
    const auto held = static_cast<std::size_t>(
        VV_TRY(single_number(connection, "SELECT COUNT(*) FROM workspace_source_files")));
    if (held != files.size()) progress(held, held);
  }
  return {};
}

// The index may grow only into the free space above INDEX_FREE_SPACE_RESERVE
// on its disk: a build that took the last bytes left every later turn of
// every chat unable to be stored. Each page the build adds is written
// `copies` times before it is done (once into the log, once into the file,
// for an index that keeps a log). A disk that cannot be asked is not capped.
platform::Result<void> cap_growth_at_free_space(platform::sqlite::Connection& connection, const stdfs::path& folder,
                                                std::int64_t copies) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return {};
  const auto free_bytes = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
  const std::uintmax_t room = free_bytes > INDEX_FREE_SPACE_RESERVE ? free_bytes - INDEX_FREE_SPACE_RESERVE : 0;
  const std::int64_t page_size = VV_TRY(single_number(connection, "PRAGMA page_size"));
  const std::int64_t pages = VV_TRY(single_number(connection, "PRAGMA page_count"));
  if (page_size <= 0) return {};
  const auto more = static_cast<std::int64_t>(room / static_cast<std::uintmax_t>(page_size * copies));
  // The engine reads 0 as a question, not a limit; one page is as good as none.
  const std::int64_t limit = std::max<std::int64_t>(1, pages + more);
  return to_result(connection.execute("PRAGMA max_page_count = " + std::to_string(limit)));
}

// The engine's text for a write refused by a full disk or by the cap above.
bool is_disk_full_text(std::string_view text) {
  return text.find("database or disk is full") != std::string_view::npos;
}

platform::Result<void> with_disk_full_said(platform::Result<void> built) {
  if (!built && is_disk_full_text(built.error())) {
    return platform::fail(std::string(INDEX_DISK_FULL_TEXT) + " (" + built.error() + ")");
  }
  return built;
}

void remove_with_logs(const stdfs::path& path) {
  std::error_code error;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) stdfs::remove(stdfs::path(path.native() + suffix), error);
}

// Pages four times the engine's default: rows written in key order split a
// full page a quarter as often, which takes about a third off the time a
// build spends writing its token rows. Queries and one-file re-indexing cost
// what they did, and an index written on smaller pages reads as ever.
constexpr std::string_view FRESH_PAGE_SIZE_SQL = "PRAGMA page_size = 16384";

// With no index yet, the build writes a file of its own beside it, with
// neither journal nor flushes, and renames it into place once complete: a
// crash leaves only that file, which the next build starts over. Readers
// never see a half-built index.
platform::Result<void> build_fresh_file(const stdfs::path& root, const stdfs::path& database,
                                        const IndexRoot& index_root, std::vector<std::string>& files,
                                        const std::vector<workspace_files::tree::FolderNotRead>& not_read,
                                        const BuildProgress& progress, std::size_t posting_bytes) {
  if (database.has_parent_path()) {
    std::error_code error;
    stdfs::create_directories(database.parent_path(), error);
    if (error) return platform::fail(error.message());
  }
  const stdfs::path building = workspace_blocks_cache_companion(database);
  remove_with_logs(building);
  auto filled = [&]() -> platform::Result<void> {
    auto connection = VV_TRY(to_result(platform::sqlite::Connection::open(building)));
    // Before the first table: the page size is fixed once the file has one.
    VV_TRY(to_result(connection.execute(FRESH_PAGE_SIZE_SQL)));
    VV_TRY(to_result(connection.execute("PRAGMA journal_mode = OFF")));
    VV_TRY(to_result(connection.execute("PRAGMA synchronous = OFF")));
    VV_TRY(cap_growth_at_free_space(connection, database.parent_path(), 1));
    VV_TRY(fill_index(connection, root, index_root, files, not_read, progress, posting_bytes, true));
    return to_result(connection.execute("PRAGMA journal_mode = WAL"));
  }();
  // A build that stopped part-way (most often on a full disk) leaves nothing
  // behind to hold the space it took.
  if (!filled) {
    remove_with_logs(building);
    return filled;
  }
  std::error_code error;
  // Journal files of an index removed before are not this file's.
  for (const char* suffix : {"-wal", "-shm"}) {
    stdfs::remove(stdfs::path(database.native() + suffix), error);
  }
  stdfs::rename(building, database, error);
  if (error) {
    remove_with_logs(building);
    return platform::fail(error.message());
  }
  return {};
}

}  // namespace

platform::Result<void> run_full_build(const stdfs::path& root, const stdfs::path& database,
                                      const BuildProgress& progress, std::size_t posting_bytes) {
  std::vector<std::string> files;
  std::vector<workspace_files::tree::FolderNotRead> not_read;
  VV_TRY(collect_indexable_files(root, root, files, &not_read));
  // In path order, not the listing's, so the same folders read the same.
  std::sort(not_read.begin(), not_read.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  if (progress) progress(0, files.size());
  auto index_root = VV_TRY(IndexRoot::resolve(root));
  std::error_code error;
  if (!stdfs::exists(database, error) && !error) {
    return with_disk_full_said(build_fresh_file(root, database, index_root, files, not_read, progress, posting_bytes));
  }
  auto connection = VV_TRY(open_database(database));
  // The index is a cache that a lost build only makes again, so its build
  // waits for no disk flush.
  VV_TRY(to_result(connection.execute("PRAGMA synchronous = OFF")));
  VV_TRY(cap_growth_at_free_space(connection, database.parent_path(), 2));
  auto filled = fill_index(connection, root, index_root, files, not_read, progress, posting_bytes, false);
  // The log keeps the pages of a build rolled back until it is emptied.
  if (!filled) (void)connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  return with_disk_full_said(std::move(filled));
}

namespace {

// The roots being built again in place, by lock key, with how many marks
// each has.
struct Rebuilds {
  std::mutex mutex;
  std::map<std::string, int> running;
};

Rebuilds& rebuilds() {
  static Rebuilds instance;
  return instance;
}

}  // namespace

IndexRebuildMark::IndexRebuildMark(const stdfs::path& root)
    : key_(workspace_files::watcher::desktop_block_index_lock_key(root)) {
  std::lock_guard lock(rebuilds().mutex);
  ++rebuilds().running[key_];
}

IndexRebuildMark::~IndexRebuildMark() {
  std::lock_guard lock(rebuilds().mutex);
  if (--rebuilds().running[key_] <= 0) rebuilds().running.erase(key_);
}

bool index_rebuild_running(const stdfs::path& root) {
  const std::string key = workspace_files::watcher::desktop_block_index_lock_key(root);
  std::lock_guard lock(rebuilds().mutex);
  return rebuilds().running.contains(key);
}

platform::Result<void> rebuild_workspace_index_in_place(const stdfs::path& root, const stdfs::path& database) {
  const IndexRebuildMark mark(root);
  std::vector<std::string> files;
  // The folders it cannot read are kept as a full build keeps them, so the
  // Index panel still names them after a checkout.
  std::vector<workspace_files::tree::FolderNotRead> not_read;
  VV_TRY(collect_indexable_files(root, root, files, &not_read));
  std::sort(not_read.begin(), not_read.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  auto index_root = VV_TRY(IndexRoot::resolve(root));
  auto connection = VV_TRY(open_database(database));
  VV_TRY(to_result(connection.execute("PRAGMA synchronous = OFF")));
  // The old rows stay in the file until the transaction ends, beside the new.
  VV_TRY(cap_growth_at_free_space(connection, database.parent_path(), 2));
  auto filled = fill_index(connection, root, index_root, files, not_read, {}, concern::TokenPostingRuns::BYTES, false, true);
  if (!filled) (void)connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  return with_disk_full_said(std::move(filled));
}

namespace {

// A build others can see running, and how far it has come.
platform::Result<void> run_watched_build(const stdfs::path& root, const stdfs::path& database,
                                         const BuildProgress& progress) {
  workspace_files::watcher::RunningBuild running(root);
  auto built = run_full_build(root, database, [&](std::size_t current, std::size_t total) {
    running.step(current, total);
    if (progress) progress(current, total);
  });
  if (built) running.succeeded();
  return built;
}

}  // namespace

platform::Result<void> build_workspace_index(const stdfs::path& root, const stdfs::path& database,
                                             const BuildProgress& progress) {
  return workspace_files::watcher::with_desktop_block_index_lock(root, [&]() -> platform::Result<void> {
    VV_TRY(remove_incompatible_workspace_blocks_cache(root, database));
    return run_watched_build(root, database, progress);
  });
}

platform::Result<void> ensure_workspace_index_ready(const stdfs::path& root, const stdfs::path& database,
                                                    const BuildProgress& progress) {
  const auto is_current = [&] {
    std::error_code error;
    if (!stdfs::exists(database, error)) return false;
    auto current = workspace_index_shape_current_for_reads(root, database);
    return current && *current;
  };
  // A current index is read as it stands, without waiting for the lock: a
  // writer holding it (the watcher building a checkout's files again) keeps
  // what is committed whole until it commits, so every query meanwhile
  // answers from the index as it was.
  if (is_current()) return {};
  return workspace_files::watcher::with_desktop_block_index_lock(root, [&]() -> platform::Result<void> {
    if (is_current()) return {};
    VV_TRY(remove_workspace_blocks_cache(database));
    VV_TRY(remove_incompatible_workspace_blocks_cache(root, database));
    return run_watched_build(root, database, progress);
  });
}

platform::Result<std::size_t> indexed_file_count(const stdfs::path& database) {
  std::error_code error;
  if (!stdfs::exists(database, error)) return std::size_t{0};
  auto connection = VV_TRY(open_database(database));
  auto statement = VV_TRY(to_result(connection.prepare("SELECT COUNT(*) FROM workspace_source_files")));
  auto row = VV_TRY(to_result(statement.step()));
  if (!row) return std::size_t{0};
  return static_cast<std::size_t>(VV_TRY(to_result(statement.column_int64(0))));
}

platform::Result<std::optional<std::vector<IndexDifference>>> index_differences_from_disk(
    const stdfs::path& root, const stdfs::path& database) {
  using Answer = std::optional<std::vector<IndexDifference>>;
  std::error_code error;
  if (!stdfs::exists(database, error)) return Answer{};
  if (!VV_TRY(workspace_index_shape_current(root, database))) return Answer{};
  std::vector<std::string> files;
  std::vector<DiskStamp> stamps;
  std::vector<workspace_files::tree::FolderNotRead> not_read;
  {
    workspace_files::ignore::WorkspaceIgnoreFilter filter(root);
    platform::process::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return platform::fail(platform::fs::os_text(errno));
    IndexableFiles visitor(filter, root, {}, files, &not_read, &stamps);
    VV_TRY(workspace_files::tree::walk_folder_tree(std::move(folder), {}, visitor));
  }
  std::sort(not_read.begin(), not_read.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  std::string base = root.native();
  if (base.empty() || base.back() != '/') base += '/';

  auto connection = VV_TRY(open_database(database));
  std::unordered_map<std::string, DiskStamp> rows;
  {
    auto transaction = VV_TRY(to_result(
        platform::sqlite::Transaction::begin(connection, platform::sqlite::TransactionMode::Deferred)));
    VV_TRY(ensure_schema_once(connection));
    auto statement = VV_TRY(
        to_result(connection.prepare("SELECT path, disk_size, disk_modified_ns FROM workspace_source_files")));
    VV_TRY(to_result(statement.for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
      auto path = row.column_text(0);
      if (!path) return std::unexpected(std::move(path.error()));
      auto size = row.column_int64(1);
      if (!size) return std::unexpected(std::move(size.error()));
      auto modified = row.column_int64(2);
      if (!modified) return std::unexpected(std::move(modified.error()));
      rows.emplace(std::move(*path), DiskStamp{*size, *modified});
      return {};
    })));
    // The folders passed over are named as a build names them.
    const auto stored = VV_TRY(folders_not_read(database));
    const bool same_not_read =
        stored.total == not_read.size() &&
        std::equal(stored.shown.begin(), stored.shown.end(), not_read.begin(),
                   not_read.begin() + static_cast<std::ptrdiff_t>(std::min(not_read.size(), FOLDERS_NOT_READ_KEPT)),
                   [](const auto& a, const auto& b) { return a.path == b.path && a.reason == b.reason; });
    if (!same_not_read) VV_TRY(write_folders_not_read(connection, not_read));
    VV_TRY(to_result(transaction.commit()));
  }
  std::vector<IndexDifference> differences;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string relative = files[i].substr(std::min(base.size(), files[i].size()));
    const auto row = rows.find("/" + relative);
    const bool current = row != rows.end() && row->second.size >= 0 && row->second == stamps[i];
    if (row != rows.end()) rows.erase(row);
    if (!current) differences.push_back({std::move(relative), false});
  }
  for (auto& [key, stamp] : rows) {
    (void)stamp;
    differences.push_back({key.substr(std::min<std::size_t>(1, key.size())), true});
  }
  return Answer{std::move(differences)};
}

platform::Result<FoldersNotRead> folders_not_read(const stdfs::path& database) {
  std::error_code error;
  FoldersNotRead out;
  if (!stdfs::exists(database, error)) return out;
  auto connection = VV_TRY(open_read_database(database));
  auto statement = VV_TRY(to_result(
      connection.query("SELECT value_json FROM workspace_meta WHERE key = ?1 LIMIT 1", FOLDERS_NOT_READ_KEY)));
  if (!VV_TRY(to_result(statement.step()))) return out;
  auto text = statement.column_text(0);
  if (!text) return out;
  const auto record = platform::Json::parse(*text, nullptr, false);
  if (!record.is_object()) return out;
  if (const auto folders = record.find("folders"); folders != record.end() && folders->is_array()) {
    for (const auto& folder : *folders) {
      if (!folder.is_object() || !folder.contains("path") || !folder["path"].is_string()) continue;
      out.shown.push_back({folder["path"].get<std::string>(),
                           folder.contains("reason") && folder["reason"].is_string() ? folder["reason"].get<std::string>()
                                                                                      : std::string()});
    }
  }
  const auto total = record.find("total");
  out.total = total != record.end() && total->is_number_unsigned() ? total->get<std::size_t>() : out.shown.size();
  return out;
}

}  // namespace code_index::store
