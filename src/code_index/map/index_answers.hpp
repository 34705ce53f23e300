#pragma once

// The code index's answers that a workspace map prints (the likely-relevant
// files of a salience text, the largest code files), kept between mints.
// A turn mints the map before every wake with, most of the time, the same
// two texts; while neither the index file nor the folder changed, the index
// answers as it did. The index is a SQLite file in write-ahead-log mode, so
// every write changes the size or time of the file or of its log; the
// folder's watcher stamp (workspace_files/tree/generations.hpp) covers the
// re-indexing that follows a change on disk. Without a watcher nothing is
// kept.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code_index/ranking/shortlist_types.hpp"
#include "platform/runtime/guarded.hpp"
#include "workspace_files/tree/largest_code_files.hpp"

namespace code_index::map {

struct IndexAnswerKey {
  std::uint64_t tree_stamp = 0;
  // Size and modification time (ns) of the index file and of its log.
  std::int64_t file_time = 0;
  std::uint64_t file_size = 0;
  std::int64_t log_time = 0;
  std::uint64_t log_size = 0;
  friend bool operator==(const IndexAnswerKey&, const IndexAnswerKey&) = default;
};

// None when the folder has no watcher or the index file cannot be looked at.
std::optional<IndexAnswerKey> index_answer_key(const std::filesystem::path& index_file,
                                               std::optional<std::uint64_t> tree_stamp);

class IndexAnswerCache {
 public:
  static constexpr std::size_t TEXTS_KEPT = 32;

  ranking::ConcernShortlist likely_relevant(const std::filesystem::path& index_file, std::string_view text,
                                            const std::optional<IndexAnswerKey>& key,
                                            const std::function<ranking::ConcernShortlist()>& ask);
  std::vector<workspace_files::tree::LargestCodeFile> largest(
      const std::filesystem::path& index_file, const std::optional<IndexAnswerKey>& key,
      const std::function<std::vector<workspace_files::tree::LargestCodeFile>()>& ask);

  // How many times the index was asked, for tests that kept answers are used.
  std::uint64_t asked() const;

 private:
  template <class Answer>
  using Kept = std::map<std::pair<std::string, std::string>, std::pair<IndexAnswerKey, Answer>>;
  struct Tables {
    Kept<ranking::ConcernShortlist> shortlists;
    Kept<std::vector<workspace_files::tree::LargestCodeFile>> largest;
    std::uint64_t asked = 0;
  };
  template <class Answer>
  Answer answer(Kept<Answer> Tables::*table, std::pair<std::string, std::string> slot,
                const std::optional<IndexAnswerKey>& key, const std::function<Answer()>& ask);
  mutable platform::runtime::Guarded<Tables> tables_;
};

// The process's one cache, used by every mint.
IndexAnswerCache& index_answer_cache();

}  // namespace code_index::map
