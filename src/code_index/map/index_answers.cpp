/*
 * Reuses an answer while the index file, its log and the folder's stamp look the same as when it
 * was stored. The caller passes a key and a callback; an entry with an equal key is returned from
 * the shared tables, otherwise the callback runs and its result replaces what older keys left.
 * Without a key the callback runs each time and nothing is stored.
 */
#include "code_index/map/index_answers.hpp"

#include <sys/stat.h>

#include "platform/fs/fs.hpp"

namespace code_index::map {

namespace stdfs = std::filesystem;

namespace {

bool stat_of(const stdfs::path& file, std::int64_t& time, std::uint64_t& size) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  time = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

}  // namespace

std::optional<IndexAnswerKey> index_answer_key(const stdfs::path& index_file, std::optional<std::uint64_t> tree_stamp) {
  if (!tree_stamp) return std::nullopt;
  IndexAnswerKey key;
  key.tree_stamp = *tree_stamp;
  if (!stat_of(index_file, key.file_time, key.file_size)) return std::nullopt;
  stdfs::path log = index_file;
  // Appends to the file name itself, where "/" would add a component: "index.db" becomes
  // "index.db-wal".
  log += "-wal";
  // No log (checkpointed and closed): both stay 0.
  (void)stat_of(log, key.log_time, key.log_size);
  return key;
}

template <class Answer>
Answer IndexAnswerCache::answer(Kept<Answer> Tables::*table, std::pair<std::string, std::string> slot,
                                const std::optional<IndexAnswerKey>& key, const std::function<Answer()>& ask) {
  if (key) {
    auto tables = tables_.lock();
    if (tables) {
      auto& kept = (**tables).*table;
      auto found = kept.find(slot);
      if (found != kept.end() && found->second.first == *key) return found->second.second;
    }
  }
  // Runs with the lock released, so a slow query does not hold up other callers. Two that miss
  // together may both ask, and the later store wins.
  Answer answer = ask();
  auto tables = tables_.lock();
  // Failing to get the tables costs only the reuse; the fresh answer is still returned.
  if (!tables) return answer;
  ++(*tables)->asked;
  if (!key) return answer;
  auto& kept = (**tables).*table;
  // Answers of an older index are of no more use.
  std::erase_if(kept, [&](const auto& entry) { return entry.first.first == slot.first && !(entry.second.first == *key); });
  // The limit counts one table's entries across all index files. A table still at 32 after the
  // stale ones go is emptied whole, then takes the new answer.
  if (kept.size() >= TEXTS_KEPT) kept.clear();
  kept.insert_or_assign(std::move(slot), std::make_pair(*key, answer));
  return answer;
}

ranking::ConcernShortlist IndexAnswerCache::likely_relevant(const stdfs::path& index_file, std::string_view text,
                                                            const std::optional<IndexAnswerKey>& key,
                                                            const std::function<ranking::ConcernShortlist()>& ask) {
  return answer(&Tables::shortlists, {platform::fs::path_to_text_lossy(index_file), std::string(text)}, key, ask);
}

std::vector<workspace_files::tree::LargestCodeFile> IndexAnswerCache::largest(
    const stdfs::path& index_file, const std::optional<IndexAnswerKey>& key,
    const std::function<std::vector<workspace_files::tree::LargestCodeFile>()>& ask) {
  // This answer depends on no text, so each index file has a single slot.
  return answer(&Tables::largest, {platform::fs::path_to_text_lossy(index_file), std::string()}, key, ask);
}

std::uint64_t IndexAnswerCache::asked() const {
  auto tables = tables_.lock();
  return tables ? (*tables)->asked : 0;
}

IndexAnswerCache& index_answer_cache() {
  // Never destroyed: a mint on the blocking pool may still run at exit.
  static auto* const CACHE = new IndexAnswerCache();
  return *CACHE;
}

}  // namespace code_index::map
