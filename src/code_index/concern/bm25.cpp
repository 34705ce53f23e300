#include "code_index/concern/bm25.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "code_index/concern/tables.hpp"
#include "code_index/concern/tokenizer.hpp"
#include "platform/text/text.hpp"

namespace code_index::concern {

namespace {

using platform::sqlite::Statement;
using platform::sqlite::to_result;

constexpr double K1_PLUS_ONE = 2.2;
constexpr double K1 = 1.2;
constexpr double B = 0.75;
constexpr double ONE_MINUS_B = 0.25;
constexpr std::size_t MIN_HINT_BYTES = 2;
constexpr std::size_t MAX_HINT_BYTES = 255;
// The share of a full term that the longer compounds a query's compound
// begins are worth: a file that spells the asked name itself (most often
// where it is defined) keeps the lead over files that only spell longer
// names built on it, which still rank where no file spells the name.
constexpr double EXTENSION_WEIGHT = 0.5;
// How much two sums of the same parts, taken in different orders, may
// differ, as a share of either: far more than their rounding can make.
constexpr double SUM_SLACK = 1e-9;
// A word's rows are looked up file by file for the files already in, rather
// than read whole, while they are fewer than a share of its rows: a lookup
// costs about as much as this many rows of a whole read.
constexpr std::size_t LOOKUPS_PER_ROW_PASS = 16;
constexpr std::size_t STYLE_SHEETS_SUMMED_WHOLE = 512;

// BM25's three factors, shared by both scorers so that they give the same
// score bit for bit: a token's idf, a file's length term, and one term.
double idf_of(double files, double df) { return std::log(((files - df) + 0.5) / (df + 0.5) + 1); }
double length_term(std::int64_t token_count, double average) {
  double dl = static_cast<double>(token_count);
  if (dl < 1) dl = 1;
  return (((dl / average) * B) + ONE_MINUS_B) * K1;
}
double term_score(double tf, double length, double idf) { return ((tf * K1_PLUS_ONE) / (length + tf)) * idf; }

std::optional<std::uint64_t> positive(std::int64_t value) {
  if (value <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// The words of the text between runs of Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    std::size_t space = rest.size() - platform::text::trim_start(rest).size();
    if (space > 0) {
      // trim_start eats the whole run; a word ends where it begins.
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += space;
      continue;
    }
    if (start == std::string_view::npos) start = i;
    i += platform::text::utf8_step(text, i).length;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// The last of path_parts(path), without splitting the whole path: this runs
// for every indexed file on every query that has a hint.
std::string last_part(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  std::size_t start = path.find_last_of("/\\", end == 0 ? 0 : end - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  if (start >= end) return {};
  return platform::text::ascii_lower(path.substr(start, end - start));
}

std::string_view strip_both(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// A concern row's BM25 score, by its position in FileTables::concern_files.
struct Scored {
  double score;
  std::uint32_t file;
};

// `has_score(i)`: whether concern row i has a BM25 score; files it names
// are not pinned, as before the list was cut.
void prepend_path_identity(std::string_view query, const FileTables& tables,
                           const std::function<bool(std::size_t)>& has_score, std::vector<LikelyRelevantFile>& ranked) {
  auto hints = path_identity_hints(query);
  if (hints.empty()) return;
  auto forms = hint_identity_forms(hints);
  std::unordered_set<std::string_view> taken;
  const auto is_taken = [&](std::string_view path) {
    if (taken.contains(path)) return true;
    auto found = tables.concern_by_path.find(path);
    return found != tables.concern_by_path.end() && has_score(found->second);
  };

  std::vector<LikelyRelevantFile> pinned;
  if (tables.sources.empty()) {
    // No source rows to name files by: the concern rows stand in.
    for (const auto& file : tables.concern_files) {
      std::string name = last_part(file.path);
      std::string_view stem = name_stem(name);
      bool matched = std::any_of(forms.begin(), forms.end(), [&](const PathIdentityForms& form) {
        return (!form.stem.empty() && form.stem == stem) || form.name == name;
      });
      if (!matched || is_taken(file.path)) continue;
      taken.insert(file.path);
      pinned.push_back({file.path, positive(file.line_count), PINNED_SCORE});
    }
  } else {
    // The files a form names, in table order.
    std::vector<std::uint32_t> named;
    const auto add = [&](const auto& by, const std::string& key) {
      auto found = by.find(key);
      if (found != by.end()) named.insert(named.end(), found->second.begin(), found->second.end());
    };
    for (const auto& form : forms) {
      if (!form.stem.empty()) add(tables.sources_by_stem, form.stem);
      add(tables.sources_by_name, form.name);
    }
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    for (std::uint32_t position : named) {
      const SourceFile& source = tables.sources[position];
      if (is_taken(source.path)) continue;
      taken.insert(source.path);
      pinned.push_back({source.path, positive(source.line_count), PINNED_SCORE});
    }
  }
  if (pinned.empty()) return;
  pinned.insert(pinned.end(), std::make_move_iterator(ranked.begin()), std::make_move_iterator(ranked.end()));
  ranked = std::move(pinned);
}

// Each token row's file (its place in the concern table) and count, for
// rows of files the tables hold and with a count at all.
template <class Take>
platform::Result<void> for_each_file_tf(Statement& statement, const FileTables& tables, Take&& take) {
  return to_result(statement.for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto id = row.column_int64(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto tf = row.column_int64(1);
    if (!tf) return std::unexpected(std::move(tf.error()));
    if (*tf <= 0) return {};
    auto file = tables.concern_by_id.find(*id);
    if (file == tables.concern_by_id.end()) return {};
    take(static_cast<std::uint32_t>(file->second), *tf);
    return {};
  }));
}

// The postings of the longer compounds a query's compound begins, as
// "unit_5_alpha" and "unit_5_beta" for "unit_5" (a name asked by its leading
// pieces): each file with one term over all their counts, as if they were one
// token whose df is the number of those files, weighed EXTENSION_WEIGHT: a
// term of its own beside the compound's.
platform::Result<std::shared_ptr<Postings>> read_extension_postings(platform::sqlite::Connection& connection,
                                                                   const FileTables& tables, const std::string& token,
                                                                   double n, double average) {
  // "`" is the byte after "_": the range holds every token that begins with
  // the compound and a "_".
  auto statement = to_result(connection.kept_query(
      "SELECT file_id, tf FROM workspace_token_files WHERE token >= ?1 || '_' AND token < ?1 || '`'", token));
  if (!statement) return platform::fail(statement.error());
  std::unordered_map<std::uint32_t, std::int64_t> tf_of;
  std::vector<std::uint32_t> order;
  VV_TRY(for_each_file_tf(**statement, tables, [&](std::uint32_t file, std::int64_t tf) {
    auto [at, added] = tf_of.try_emplace(file, 0);
    if (added) order.push_back(at->first);
    at->second += tf;
  }));
  const double idf = idf_of(n, static_cast<double>(order.size()));
  auto read = std::make_shared<Postings>();
  read->reserve(order.size());
  for (std::uint32_t file : order) {
    const double length = length_term(tables.concern_files[file].token_count, average);
    read->push_back({file, EXTENSION_WEIGHT * term_score(static_cast<double>(tf_of[file]), length, idf)});
  }
  return read;
}

// The query's distinct tokens in byte order, each with how often the query
// gives it.
struct QueryTokens {
  std::vector<std::string> text;
  std::vector<std::size_t> count;
};

QueryTokens query_tokens(std::string_view query) {
  auto all = tokenize(query);
  std::sort(all.begin(), all.end());
  QueryTokens out;
  for (auto& token : all) {
    if (!out.text.empty() && out.text.back() == token) {
      ++out.count.back();
      continue;
    }
    out.text.push_back(std::move(token));
    out.count.push_back(1);
  }
  return out;
}

// Which tokens count only in the files that spell a compound they are
// pieces of: the pieces of a compound that some file holds, as many times as
// the compound gave them. A name asked for is found by its compound; its
// pieces, each common on its own, elsewhere would only put the files that
// repeat one of the words ahead of the file that defines the name, while in
// a file that spells the name they tell how much of it is about the name.
// A piece the query also gives on its own counts everywhere. For each
// token, the compounds whose files it counts in (none: it counts in all).
std::vector<std::vector<std::size_t>> covering_compounds(const QueryTokens& tokens,
                                         const std::vector<std::shared_ptr<const Postings>>& exact,
                                         const std::vector<std::shared_ptr<const Postings>>& extended) {
  std::vector<std::size_t> left = tokens.count;
  std::vector<std::vector<std::size_t>> covering(tokens.text.size());
  std::vector<std::vector<std::size_t>> by(tokens.text.size());
  for (std::size_t i = 0; i < tokens.text.size(); ++i) {
    if (!extended[i] || (exact[i]->empty() && extended[i]->empty())) continue;
    std::string_view rest = tokens.text[i];
    while (!rest.empty()) {
      const std::size_t cut = std::min(rest.find('_'), rest.size());
      const std::string_view piece = rest.substr(0, cut);
      rest.remove_prefix(std::min(rest.size(), cut + 1));
      auto at = std::lower_bound(tokens.text.begin(), tokens.text.end(), piece);
      if (at == tokens.text.end() || *at != piece) continue;
      const auto j = static_cast<std::size_t>(at - tokens.text.begin());
      left[j] -= std::min(left[j], tokens.count[i]);
      by[j].push_back(i);
      if (left[j] == 0) covering[j] = by[j];
    }
  }
  return covering;
}

// The files that hold one of the compounds or their extensions, in the
// order they first come.
std::vector<std::uint32_t> files_spelling(const std::vector<std::size_t>& compounds,
                                          const std::vector<std::shared_ptr<const Postings>>& exact,
                                          const std::vector<std::shared_ptr<const Postings>>& extended) {
  std::unordered_set<std::uint32_t> seen;
  std::vector<std::uint32_t> files;
  for (std::size_t c : compounds) {
    for (const auto* list : {exact[c].get(), extended[c].get()}) {
      if (list == nullptr) continue;
      for (const Posting& posting : *list) {
        if (seen.insert(posting.file).second) files.push_back(posting.file);
      }
    }
  }
  return files;
}

// A piece's postings in the files that hold one of its covering compounds
// or their extensions.
std::shared_ptr<const Postings> in_files_spelling(const Postings& piece, const std::vector<std::size_t>& compounds,
                                                  const std::vector<std::shared_ptr<const Postings>>& exact,
                                                  const std::vector<std::shared_ptr<const Postings>>& extended) {
  const std::vector<std::uint32_t> files = files_spelling(compounds, exact, extended);
  const std::unordered_set<std::uint32_t> spelling(files.begin(), files.end());
  auto kept = std::make_shared<Postings>();
  for (const Posting& posting : piece) {
    if (spelling.contains(posting.file)) kept->push_back(posting);
  }
  return kept;
}

// The postings of one plain token, read from its rows.
platform::Result<std::shared_ptr<Postings>> read_token_postings(std::optional<platform::sqlite::KeptStatement>& statement,
                                                               platform::sqlite::Connection& connection,
                                                               const FileTables& tables, const std::string& token,
                                                               double idf, double average) {
  if (!statement) {
    auto prepared = to_result(connection.kept_query("SELECT file_id, tf FROM workspace_token_files WHERE token = ?1"));
    if (!prepared) return platform::fail(prepared.error());
    statement.emplace(std::move(*prepared));
  }
  auto read = std::make_shared<Postings>();
  (*statement)->reset();
  if (auto bound = (*statement)->bind(1, token); !bound) return platform::fail(bound.error().message);
  VV_TRY(for_each_file_tf(**statement, tables, [&](std::uint32_t file, std::int64_t tf) {
    const double length = length_term(tables.concern_files[file].token_count, average);
    read->push_back({file, term_score(static_cast<double>(tf), length, idf)});
  }));
  return read;
}

// A token's own postings: the kept ones, or read from its rows and kept.
platform::Result<std::shared_ptr<const Postings>> exact_postings(std::optional<platform::sqlite::KeptStatement>& statement,
                                                                platform::sqlite::Connection& connection,
                                                                const FileTables& tables, const std::string& token,
                                                                double idf, double average) {
  if (auto kept = tables.postings.find(token)) return kept;
  std::shared_ptr<const Postings> read = VV_TRY(read_token_postings(statement, connection, tables, token, idf, average));
  tables.postings.keep(token, read);
  return read;
}

// A compound's extensions, kept the same way. "*" is in no token, so they
// keep a key of their own.
platform::Result<std::shared_ptr<const Postings>> extension_postings(platform::sqlite::Connection& connection,
                                                                    const FileTables& tables, const std::string& token,
                                                                    double n, double average) {
  std::string key = token + "*";
  if (auto kept = tables.postings.find(key)) return kept;
  std::shared_ptr<const Postings> read = VV_TRY(read_extension_postings(connection, tables, token, n, average));
  tables.postings.keep(std::move(key), read);
  return read;
}

// Each token's df as the table gives it (0 for one it does not hold).
std::vector<double> token_dfs(platform::sqlite::Connection& connection, const std::vector<std::string>& tokens) {
  std::vector<double> df(tokens.size(), 0);
  if (auto kept = connection.kept_query("SELECT df FROM workspace_token_df WHERE token = ?1")) {
    platform::sqlite::Statement& statement = **kept;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      statement.reset();
      if (!statement.bind(1, tokens[i])) continue;
      auto row = statement.step();
      if (!row || !*row) continue;
      if (auto value = statement.column_int64(0)) df[i] = static_cast<double>(*value);
    }
  }
  return df;
}

double average_length_of(const FileTables& tables) {
  double average = static_cast<double>(tables.total_tokens) / static_cast<double>(tables.concern_files.size());
  return average < 1 ? 1 : average;
}

// BM25 over the postings of the query's tokens alone, added into `sums`:
// only files that hold one of them are looked at. A file's score adds its
// terms in the order of the tokens, so that a list cut to its best files and
// the whole list give the same score bit for bit.
platform::Result<void> add_postings(platform::sqlite::Connection& connection, const FileTables& tables,
                                    const QueryTokens& query, QuerySums& sums) {
  const auto& tokens = query.text;
  const auto& files = tables.concern_files;
  const double n = static_cast<double>(files.size());
  const double average = average_length_of(tables);

  const std::vector<double> df = token_dfs(connection, tokens);

  // Each token's own postings, and a compound's extensions (none for a
  // plain token).
  std::vector<std::shared_ptr<const Postings>> exact(tokens.size());
  std::vector<std::shared_ptr<const Postings>> extended(tokens.size());
  std::optional<platform::sqlite::KeptStatement> statement;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    exact[i] = VV_TRY(exact_postings(statement, connection, tables, tokens[i], idf_of(n, df[i]), average));
    if (is_compound_token(tokens[i])) extended[i] = VV_TRY(extension_postings(connection, tables, tokens[i], n, average));
  }

  const std::vector<std::vector<std::size_t>> covering = covering_compounds(query, exact, extended);
  const auto add = [&](const Postings& postings) {
    for (const Posting& posting : postings) {
      if (!sums.posted[posting.file]) {
        sums.posted[posting.file] = 1;
        sums.files.push_back(posting.file);
      }
      sums.score[posting.file] += posting.score;
    }
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    add(covering[i].empty() ? *exact[i] : *in_files_spelling(*exact[i], covering[i], exact, extended));
    if (extended[i]) add(*extended[i]);
  }
  return {};
}

// A file's score from the words a ranking left unread, added in their
// order: for a file no read word brought in, its whole score.
platform::Result<double> unread_score(platform::sqlite::Connection& connection, const FileTables& tables,
                                      const std::vector<UnreadTerm>& unread, double average, std::uint32_t file) {
  if (unread.empty()) return 0.0;
  auto kept =
      to_result(connection.kept_query("SELECT tf FROM workspace_token_files WHERE token = ?1 AND file_id = ?2"));
  if (!kept) return platform::fail(kept.error());
  platform::sqlite::Statement* statement = &**kept;
  const ConcernFile& row = tables.concern_files[file];
  const double length = length_term(row.token_count, average);
  double score = 0;
  for (const UnreadTerm& term : unread) {
    statement->reset();
    if (auto bound = statement->bind(1, term.token); !bound) return platform::fail(bound.error().message);
    if (auto bound = statement->bind(2, row.id); !bound) return platform::fail(bound.error().message);
    auto step = to_result(statement->step());
    if (!step) return platform::fail(step.error());
    if (!*step) continue;
    auto tf = to_result(statement->column_int64(0));
    if (!tf) return platform::fail(tf.error());
    if (*tf > 0) score += term_score(static_cast<double>(*tf), length, term.idf);
  }
  return score;
}

// One term of the scores: a token's postings, or its extensions'.
struct TermList {
  std::size_t token = 0;
  bool extension = false;
  // More than any file's part of this term can be: a term's part is below
  // (k1 + 1) idf whatever the file.
  double bound = 0;
  // A token in more than COMMON_TERM_SHARE of the files.
  bool common = false;
  std::shared_ptr<const Postings> postings;
};

// The sums of add_postings, exact for every file they hold, when only the
// best `keep` files of each kind are asked for. The terms are read in the
// order of their bound, largest first; once the bounds of the terms left
// add up to less than every kind's last kept file has already, a file
// those terms alone would bring in cannot be kept, and their rows are read
// only for the files already in. Those are then summed again in the order
// of the tokens, so that each score is the whole ranking's bit for bit.
// A common term is never read whole: it is summed for the files the other
// terms bring in, and brings in none of its own.
platform::Result<void> add_postings_kept(platform::sqlite::Connection& connection, const FileTables& tables,
                                         const QueryTokens& query, KindKeep keep, QuerySums& sums,
                                         RankedFiles& out) {
  const auto& tokens = query.text;
  const auto& files = tables.concern_files;
  const double n = static_cast<double>(files.size());
  const double average = average_length_of(tables);
  const std::vector<double> df = token_dfs(connection, tokens);

  std::vector<std::shared_ptr<const Postings>> exact(tokens.size());
  std::vector<std::shared_ptr<const Postings>> extended(tokens.size());
  std::optional<platform::sqlite::KeptStatement> statement;
  const auto read_exact = [&](std::size_t i) -> platform::Result<void> {
    if (!exact[i]) exact[i] = VV_TRY(exact_postings(statement, connection, tables, tokens[i], idf_of(n, df[i]), average));
    return {};
  };
  // A compound's own rows and its extensions decide which pieces count
  // only in its files, so both are read first.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!is_compound_token(tokens[i])) continue;
    VV_TRY(read_exact(i));
    extended[i] = VV_TRY(extension_postings(connection, tables, tokens[i], n, average));
  }
  const std::vector<std::vector<std::size_t>> covering = covering_compounds(query, exact, extended);
  std::optional<platform::sqlite::KeptStatement> kept_lookup;
  platform::sqlite::Statement* lookup = nullptr;
  // One token's part of the given files' scores, from its rows looked up
  // file by file.
  const auto look_up = [&](std::size_t i, const std::vector<std::uint32_t>& in, Postings& part) -> platform::Result<void> {
    const double idf = idf_of(n, df[i]);
    if (!lookup) {
      auto prepared =
          to_result(connection.kept_query("SELECT tf FROM workspace_token_files WHERE token = ?1 AND file_id = ?2"));
      if (!prepared) return platform::fail(prepared.error());
      lookup = &*kept_lookup.emplace(std::move(*prepared));
    }
    for (std::uint32_t file : in) {
      lookup->reset();
      if (auto bound = lookup->bind(1, tokens[i]); !bound) return platform::fail(bound.error().message);
      if (auto bound = lookup->bind(2, files[file].id); !bound) return platform::fail(bound.error().message);
      auto step = to_result(lookup->step());
      if (!step) return platform::fail(step.error());
      if (!*step) continue;
      auto tf = to_result(lookup->column_int64(0));
      if (!tf) return platform::fail(tf.error());
      if (*tf <= 0) continue;
      part.push_back({file, term_score(static_cast<double>(*tf), length_term(files[file].token_count, average), idf)});
    }
    return {};
  };
  const auto piece_in_files_spelling = [&](std::size_t i) -> platform::Result<std::shared_ptr<const Postings>> {
    if (!exact[i]) exact[i] = tables.postings.find(tokens[i]);
    if (!exact[i]) {
      const std::vector<std::uint32_t> in = files_spelling(covering[i], exact, extended);
      if (in.size() * LOOKUPS_PER_ROW_PASS < static_cast<std::size_t>(df[i])) {
        auto part = std::make_shared<Postings>();
        VV_TRY(look_up(i, in, *part));
        return std::shared_ptr<const Postings>(std::move(part));
      }
      VV_TRY(read_exact(i));
    }
    return in_files_spelling(*exact[i], covering[i], exact, extended);
  };

  constexpr double UNBOUNDED = std::numeric_limits<double>::infinity();
  std::vector<TermList> terms;  // in the order a score adds them
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!covering[i].empty()) {
      // Its files are the compounds' few, already read: it is always
      // summed, so that no file outside them is ever given its part, and
      // its rows are looked up for those files rather than read whole
      // (a piece such as "get" is in nearly every file).
      terms.push_back({i, false, UNBOUNDED, false, VV_TRY(piece_in_files_spelling(i))});
      continue;
    }
    const bool common = df[i] > COMMON_TERM_SHARE * n && df[i] > static_cast<double>(keep.common_rows);
    terms.push_back({i, false, K1_PLUS_ONE * idf_of(n, df[i]), common, exact[i]});
    // The extensions are read already, and a file's score from them is
    // found only in what they gave: they are summed whole.
    if (extended[i]) terms.push_back({i, true, UNBOUNDED, false, extended[i]});
  }
  // Largest bound first; the common terms last whatever their bound, as
  // they are never read whole.
  std::vector<std::size_t> by_bound(terms.size());
  for (std::size_t i = 0; i < by_bound.size(); ++i) by_bound[i] = i;
  std::stable_sort(by_bound.begin(), by_bound.end(), [&](std::size_t a, std::size_t b) {
    if (terms[a].common != terms[b].common) return terms[b].common;
    return terms[a].bound > terms[b].bound;
  });
  // rest[p]: the bounds of the terms from by_bound[p] on, added.
  std::vector<double> rest(terms.size() + 1, 0);
  for (std::size_t p = terms.size(); p-- > 0;) rest[p] = rest[p + 1] + terms[by_bound[p]].bound;

  const std::shared_ptr<const StyleSheets> sheets = tables.style_sheets.of(files);
  const std::vector<std::uint32_t>& style_sheets = sheets->rows;
  const std::vector<std::uint8_t>& is_style = sheets->is_style;
  const std::size_t style_files = style_sheets.size();
  // Most folders hold a few style sheets and most words are in none of
  // them: the few are all summed from the start, so that they never keep a
  // common word's rows from being cut.
  const bool all_common = std::all_of(terms.begin(), terms.end(), [](const TermList& term) { return term.common; });
  if (style_files <= STYLE_SHEETS_SUMMED_WHOLE && !all_common) {
    for (std::uint32_t file : style_sheets) {
      sums.posted[file] = 1;
      sums.files.push_back(file);
    }
  }
  const auto post = [&](const Postings& postings) {
    for (const Posting& posting : postings) {
      if (!sums.posted[posting.file]) {
        sums.posted[posting.file] = 1;
        sums.files.push_back(posting.file);
      }
      sums.score[posting.file] += posting.score;
    }
  };
  // Whether no file outside the sums can reach a kind's kept files with
  // at most `left` more.
  const auto settled = [&](double left) {
    if (!std::isfinite(left)) return false;
    std::vector<double> code;
    std::vector<double> style;
    for (std::uint32_t file : sums.files) {
      (is_style[file] ? style : code).push_back(sums.score[file]);
    }
    const auto last_kept = [](std::vector<double>& scores, std::size_t wanted, std::size_t of_kind) {
      if (wanted == 0 || scores.size() >= of_kind) return UNBOUNDED;
      if (scores.size() < wanted) return 0.0;
      std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(wanted - 1), scores.end(),
                       std::greater<>());
      return scores[wanted - 1];
    };
    const double code_last = last_kept(code, keep.code, files.size() - style_files);
    const double style_last = last_kept(style, keep.style, style_files);
    // The slack keeps a sum taken in another order, a few units of the last
    // place apart, from deciding a tie.
    return std::min(code_last, style_last) > left * (1 + SUM_SLACK);
  };

  std::size_t read = 0;
  for (; read < by_bound.size(); ++read) {
    if (terms[by_bound[read]].common) break;
    if (read > 0 && settled(rest[read])) break;
    TermList& term = terms[by_bound[read]];
    if (!term.postings) {
      VV_TRY(read_exact(term.token));
      term.postings = exact[term.token];
    }
    post(*term.postings);
  }

  // The parts of the terms left for the files already in.
  std::vector<Postings> parts(terms.size());
  for (std::size_t p = read; p < by_bound.size(); ++p) {
    TermList& term = terms[by_bound[p]];
    const std::size_t i = term.token;
    const double idf = idf_of(n, df[i]);
    out.unread.push_back({tokens[i], idf});
    Postings& part = parts[by_bound[p]];
    if (!term.postings) term.postings = tables.postings.find(tokens[i]);
    if (!term.postings && sums.files.size() * LOOKUPS_PER_ROW_PASS < static_cast<std::size_t>(df[i])) {
      VV_TRY(look_up(i, sums.files, part));
      continue;
    }
    if (!term.postings) {
      VV_TRY(read_exact(i));
      term.postings = exact[i];
    }
    for (const Posting& posting : *term.postings) {
      if (sums.posted[posting.file]) part.push_back(posting);
    }
  }
  // The unread terms were pushed in bound order; a score adds them in the
  // order of the terms.
  std::vector<std::size_t> unread_terms(by_bound.begin() + static_cast<std::ptrdiff_t>(read), by_bound.end());
  std::vector<UnreadTerm> unread = std::move(out.unread);
  std::vector<std::size_t> unread_order(unread.size());
  for (std::size_t k = 0; k < unread_order.size(); ++k) unread_order[k] = k;
  std::sort(unread_order.begin(), unread_order.end(),
            [&](std::size_t a, std::size_t b) { return unread_terms[a] < unread_terms[b]; });
  out.unread.clear();
  for (std::size_t k : unread_order) out.unread.push_back(std::move(unread[k]));

  out.average_length = average;
  // Two parts add up to the same in either order: only a file with three
  // or more, met in another order, needs its sum taken again.
  const bool in_order = std::is_sorted(by_bound.begin(), by_bound.end());
  if (read == terms.size() && (terms.size() <= 2 || in_order)) return {};
  for (std::uint32_t file : sums.files) sums.score[file] = 0;
  std::vector<std::uint8_t> whole(terms.size(), 0);
  for (std::size_t p = 0; p < read; ++p) whole[by_bound[p]] = 1;
  for (std::size_t t = 0; t < terms.size(); ++t) post(whole[t] ? *terms[t].postings : parts[t]);
  out.average_length = average;
  return {};
}

// The scored files in rank order; with `keep`, only the best `keep` of them,
// picked in one pass with no list of them all.
std::vector<Scored> best_scored(const QuerySums& sums, const std::vector<std::uint32_t>& candidates,
                                const std::vector<std::uint32_t>& path_rank, std::optional<std::size_t> keep) {
  // Scores and paths order every pair (paths are distinct), so the order
  // the postings came in does not show.
  const auto before = [&](const Scored& a, const Scored& b) {
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    return path_rank[a.file] < path_rank[b.file];
  };
  std::vector<Scored> best;
  if (keep) best.reserve(std::min(*keep, candidates.size()));
  for (std::uint32_t file : candidates) {
    const Scored hit{sums.score[file], file};
    if (!(hit.score > 0)) continue;
    if (!keep || best.size() < *keep) {
      best.push_back(hit);
      if (keep) std::push_heap(best.begin(), best.end(), before);
    } else if (!best.empty() && before(hit, best.front())) {
      // The heap's first is the worst kept: the new one takes its place.
      std::pop_heap(best.begin(), best.end(), before);
      best.back() = hit;
      std::push_heap(best.begin(), best.end(), before);
    }
  }
  std::sort(best.begin(), best.end(), before);
  return best;
}

platform::Result<void> rank_with(platform::sqlite::Connection& connection,
                                 const std::shared_ptr<const FileTables>& tables, std::string_view query,
                                 const QueryTokens& tokens, std::optional<std::size_t> keep,
                                 std::optional<KindKeep> kinds, RankedFiles& out) {
  out.tables = tables;
  const auto& files = tables->concern_files;
  std::unique_ptr<QuerySums> sums = tables->query_sums.take(files.size());
  if (!files.empty() && !tokens.text.empty()) {
    std::vector<Scored> best;
    if (kinds) {
      VV_TRY(add_postings_kept(connection, *tables, tokens, *kinds, *sums, out));
      std::vector<std::uint32_t> code;
      std::vector<std::uint32_t> style;
      const std::shared_ptr<const StyleSheets> sheets = tables->style_sheets.of(files);
      for (std::uint32_t file : sums->files) (sheets->is_style[file] ? style : code).push_back(file);
      best = best_scored(*sums, code, tables->path_rank, kinds->code);
      std::vector<Scored> best_style = best_scored(*sums, style, tables->path_rank, kinds->style);
      const auto& rank = tables->path_rank;
      std::vector<Scored> merged;
      merged.reserve(best.size() + best_style.size());
      std::merge(best.begin(), best.end(), best_style.begin(), best_style.end(), std::back_inserter(merged),
                 [&](const Scored& a, const Scored& b) {
                   if (a.score != b.score) return a.score > b.score;
                   return rank[a.file] < rank[b.file];
                 });
      best = std::move(merged);
      out.scores = sums->score;
    } else {
      VV_TRY(add_postings(connection, *tables, tokens, *sums));
      best = best_scored(*sums, sums->files, tables->path_rank, keep);
    }
    out.ranked.reserve(best.size());
    for (const Scored& hit : best) {
      out.ranked.push_back({files[hit.file].path, positive(files[hit.file].line_count), hit.score});
    }
  }
  prepend_path_identity(
      query, *tables,
      [&](std::size_t file) {
        if (sums->posted[file] != 0 && sums->score[file] > 0) return true;
        if (out.unread.empty() || sums->posted[file] != 0) return false;
        auto score = unread_score(connection, *tables, out.unread, out.average_length, static_cast<std::uint32_t>(file));
        return score && *score > 0;
      },
      out.ranked);
  tables->query_sums.give_back(std::move(sums));
  return {};
}

// The file behind the connection's main database; empty for one in memory.
std::string main_file(platform::sqlite::Connection& connection) {
  auto statement = connection.kept_query("SELECT file FROM pragma_database_list WHERE name = 'main'");
  if (!statement) return {};
  auto row = (*statement)->step();
  if (!row || !*row) return {};
  auto file = (*statement)->column_optional_text(0);
  return file && *file ? **file : std::string();
}

}  // namespace

platform::OrderedJson LikelyRelevantFile::serialize() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["path"] = path;
  out["lineCount"] = line_count ? platform::OrderedJson(*line_count) : platform::OrderedJson(nullptr);
  out["score"] = std::isfinite(score) ? platform::OrderedJson(score) : platform::OrderedJson(nullptr);
  return out;
}

platform::Result<RankedFiles> bm25_rank_files(platform::sqlite::Connection& connection, std::string_view query,
                                              std::optional<std::size_t> keep) {
  VV_TRY(ensure_concern_tables(connection));
  const QueryTokens tokens = query_tokens(query);

  RankedFiles out;
  // A caller inside its own transaction may hold writes no other connection
  // sees: its connection is read from, whole.
  const std::string file = connection.in_transaction() ? std::string() : main_file(connection);
  if (!file.empty()) {
    auto ranked = with_file_tables(file, [&](platform::sqlite::Connection& kept,
                                             const std::shared_ptr<const FileTables>& tables) {
      return rank_with(kept, tables, query, tokens, keep, std::nullopt, out);
    });
    if (ranked) return out;
    out = RankedFiles{};
  }
  auto tables = VV_TRY(read_file_tables(connection));
  VV_TRY(rank_with(connection, tables, query, tokens, keep, std::nullopt, out));
  return out;
}

platform::Result<RankedFiles> bm25_rank_files(platform::sqlite::Connection& connection, std::string_view query,
                                              KindKeep keep) {
  VV_TRY(ensure_concern_tables(connection));
  const QueryTokens tokens = query_tokens(query);
  RankedFiles out;
  const std::string file = connection.in_transaction() ? std::string() : main_file(connection);
  if (!file.empty()) {
    auto ranked = with_file_tables(file, [&](platform::sqlite::Connection& kept,
                                             const std::shared_ptr<const FileTables>& tables) {
      return rank_with(kept, tables, query, tokens, std::nullopt, keep, out);
    });
    if (ranked) return out;
    out = RankedFiles{};
  }
  auto tables = VV_TRY(read_file_tables(connection));
  VV_TRY(rank_with(connection, tables, query, tokens, std::nullopt, keep, out));
  return out;
}

platform::Result<double> bm25_file_score(platform::sqlite::Connection& connection, const RankedFiles& ranked,
                                         std::string_view path) {
  if (!ranked.tables) return 0.0;
  auto found = ranked.tables->concern_by_path.find(path);
  if (found == ranked.tables->concern_by_path.end()) return 0.0;
  const auto file = static_cast<std::uint32_t>(found->second);
  if (ranked.scores.empty()) {
    for (const auto& hit : ranked.ranked) {
      if (hit.path == path && hit.score != PINNED_SCORE) return hit.score;
    }
    return 0.0;
  }
  if (ranked.scores[file] > 0) return ranked.scores[file];
  return unread_score(connection, *ranked.tables, ranked.unread, ranked.average_length, file);
}

platform::Result<RankedFiles> bm25_rank_index_file(const std::filesystem::path& database, std::string_view query,
                                                   std::optional<std::size_t> keep) {
  const QueryTokens tokens = query_tokens(query);
  RankedFiles out;
  auto ranked = with_file_tables(database, [&](platform::sqlite::Connection& kept,
                                               const std::shared_ptr<const FileTables>& tables) {
    return rank_with(kept, tables, query, tokens, keep, std::nullopt, out);
  });
  if (ranked) return out;
  auto connection = VV_TRY(platform::sqlite::to_result(platform::sqlite::Connection::open(database)));
  return bm25_rank_files(connection, query, keep);
}

std::vector<std::string> path_identity_hints(std::string_view query) {
  std::vector<std::string> hints;
  for (std::string_view word : words(query)) {
    if (hints.size() >= MAX_PATH_HINTS) break;
    word = platform::text::trim(word);
    word = strip_both(word, '`');
    word = strip_both(word, '"');
    word = strip_both(word, '\'');
    while (!word.empty() && word.front() == '/') word.remove_prefix(1);
    word = platform::text::trim(word);
    if (word.empty()) continue;
    std::string hint = platform::text::ascii_lower(word);
    if (hint.size() < MIN_HINT_BYTES || hint.size() > MAX_HINT_BYTES) continue;
    if (is_stopword(hint) || is_extension_word(hint)) continue;
    if (std::find(hints.begin(), hints.end(), hint) != hints.end()) continue;
    hints.push_back(std::move(hint));
  }
  return hints;
}

std::vector<PathIdentityForms> hint_identity_forms(const std::vector<std::string>& hints) {
  std::vector<PathIdentityForms> forms;
  forms.reserve(hints.size());
  for (const auto& hint : hints) {
    auto slash = hint.rfind('/');
    forms.push_back({slash == std::string::npos ? hint : hint.substr(slash + 1), basename_stem(hint)});
  }
  return forms;
}

void bump_connected(ConnectedMap& connected, const std::string& path, const std::set<std::string>& seeds,
                    double seed_score, std::uint8_t weight) {
  if (seeds.contains(path)) return;
  auto& hit = connected[path];
  if (seed_score > hit.max_seed_score) hit.max_seed_score = seed_score;
  hit.seed_count += 1;
  if (weight > hit.weight) hit.weight = weight;
}

}  // namespace code_index::concern
