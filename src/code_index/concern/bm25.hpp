#pragma once

// Okapi BM25 over the token tables (k1 1.2, b 0.75), where a compound token
// of the query (an identifier's pieces joined by "_") also matches the longer
// compounds it begins, at a piece boundary (one more term for all of them),
// and the pieces of a compound that some file holds count only in the files
// that hold it or a longer compound it begins; with path identity
// hints: every qualifying word of the query is also taken as a file name or
// stem, and indexed files it names that BM25 did not rank are pinned in
// front with the largest finite score.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "code_index/concern/file_tables.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"

namespace code_index::concern {

inline constexpr double PINNED_SCORE = std::numeric_limits<double>::max();
inline constexpr std::size_t MAX_PATH_HINTS = 64;
inline constexpr double COMMON_TERM_SHARE = 0.9;
// A common word's rows are read whole up to this many: below it they cost
// less than a ranking's other work, and the ranking stays whole.
inline constexpr std::size_t MOST_ROWS_OF_A_COMMON_WORD = 10000;

struct LikelyRelevantFile {
  std::string path;
  std::optional<std::uint64_t> line_count;  // absent when 0 or less
  double score = 0;
  // "path", "lineCount" (null when absent), "score" (null when not finite).
  platform::OrderedJson serialize() const;
  friend bool operator==(const LikelyRelevantFile&, const LikelyRelevantFile&) = default;
};


struct PathIdentityForms {
  std::string name;
  std::string stem;
};

struct ConnectedHit {
  double max_seed_score = 0;
  std::uint64_t seed_count = 0;
  std::uint8_t weight = 0;
};
using ConnectedMap = std::map<std::string, ConnectedHit>;

// A word of the query whose rows a ranking left unread: it weighs too
// little to lift a file that holds no other word into the files kept.
struct UnreadTerm {
  std::string token;
  double idf = 0;
};

struct RankedFiles {
  std::shared_ptr<const FileTables> tables;
  std::vector<LikelyRelevantFile> ranked;  // pins first, then BM25
  // For a ranking cut by kind: each concern row's score where it was
  // summed (0 elsewhere), the words left unread, in the order a score adds
  // them, and the average file length, for bm25_file_score.
  std::vector<double> scores;
  std::vector<UnreadTerm> unread;
  double average_length = 1;
  // Every concern row, table order.
  const std::vector<ConcernFile>& concern_files() const { return tables->concern_files; }
};

// With `keep`, the BM25 part holds only its best `keep` files (a caller
// that shows no more is spared making the rest); the pins are those of the
// whole list.
platform::Result<RankedFiles> bm25_rank_files(platform::sqlite::Connection& connection, std::string_view query,
                                              std::optional<std::size_t> keep = std::nullopt);
// The best files of each kind, as a shortlist shows them: `code` files that
// are not style sheets and `style` style sheets, with the scores and order
// the whole ranking gives them. The words whose rows cannot change which
// files those are are not read, except for the files that another word
// already brought in. A word in more than COMMON_TERM_SHARE of the files,
// and in more than `common_rows` (its idf is then below ln(10/9), a
// hundredth of a name's), is never read whole: it adds its part to the
// files the other words bring in, and a file that holds no other word of
// the query is left out, so a message of such words alone ranks no file
// (pins aside). The pieces of an asked name that some file spells count
// only in the files that spell it, and are looked up for those files.
struct KindKeep {
  std::size_t code = 0;
  std::size_t style = 0;
  std::size_t common_rows = MOST_ROWS_OF_A_COMMON_WORD;
};
platform::Result<RankedFiles> bm25_rank_files(platform::sqlite::Connection& connection, std::string_view query,
                                              KindKeep keep);
// A file's score as the whole ranking gives it (0 when it holds no word of
// the query), read through `connection` for the words `ranked` left unread.
platform::Result<double> bm25_file_score(platform::sqlite::Connection& connection, const RankedFiles& ranked,
                                         std::string_view path);
// The same for the index file at `database`, read through the kept
// connection; a connection of its own is opened only when that one cannot
// read the file's tables.
platform::Result<RankedFiles> bm25_rank_index_file(const std::filesystem::path& database, std::string_view query,
                                                   std::optional<std::size_t> keep = std::nullopt);

// Lowercased words of the query (quotes, backticks and leading "/" removed),
// at most 64, distinct, 2 to 255 bytes, no stopword or extension word.
std::vector<std::string> path_identity_hints(std::string_view query);
// In this header for its test of the forms a hint is known by.
std::vector<PathIdentityForms> hint_identity_forms(const std::vector<std::string>& hints);

// Counts that a seed reached `path` by being imported by it (weight 1);
// seeds themselves are never bumped.
void bump_connected(ConnectedMap& connected, const std::string& path, const std::set<std::string>& seeds,
                    double seed_score, std::uint8_t weight = 1);

}  // namespace code_index::concern
