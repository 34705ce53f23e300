#include "code_index/concern/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_set>

#include "platform/text/text.hpp"

namespace code_index::concern {

namespace {

constexpr std::array<std::string_view, 86> STOPWORDS = {
    "a",      "an",    "the",   "and",    "or",    "to",        "of",     "in",    "on",    "for",   "with",
    "is",     "are",   "be",    "as",     "at",    "by",        "from",   "that",  "this",  "it",    "its",
    "into",   "than",  "then",  "when",   "what",  "which",     "who",    "how",   "do",    "does",  "did",
    "can",    "will",  "would", "should", "could", "may",       "might",  "not",   "no",    "yes",   "if",
    "else",   "so",    "but",   "also",   "just",  "only",      "all",    "any",   "each",  "add",   "make",
    "use",    "using", "used",  "please", "need",  "needs",     "want",   "file",  "files", "code",  "new",
    "via",    "per",   "up",    "out",    "our",   "your",      "their",  "there", "here",  "have",  "has",
    "had",    "been",  "was",   "were",   "string", "true",     "false",  "null",  "undefined"};

constexpr std::array<std::string_view, 36> EXTENSION_WORDS = {
    "cjs", "css", "cts",  "gif",  "go",  "htm", "html", "jpeg", "jpg",  "js",    "json", "jsonc",
    "jsx", "less", "lock", "map", "md",  "mdx", "mjs",  "mts",  "png",  "py",    "rb",   "rs",
    "sass", "scss", "svg", "svelte", "toml", "ts", "tsx", "txt", "vue", "webp", "yaml", "yml"};

constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_word_byte(char c) { return is_lower(c) || is_upper(c) || (c >= '0' && c <= '9') || c == '_'; }

// A camelCase cut before run[i]: lower to upper, or before the last capital
// of an acronym that a word follows.
bool case_cut_before(std::string_view run, std::size_t i) {
  const char before = run[i - 1];
  const char c = run[i];
  if (is_lower(before) && is_upper(c)) return true;
  return is_upper(before) && is_upper(c) && i + 1 < run.size() && is_lower(run[i + 1]);
}

constexpr char ascii_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// is_word_byte for each byte value: the scan for runs asks it of every byte
// of every file.
constexpr std::array<bool, 256> WORD_BYTES = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = is_word_byte(static_cast<char>(c));
  return table;
}();

// The stopwords and extension words in one table asked once per piece: a
// piece's first eight bytes read as a number, so a look costs a multiply and
// a compare or two rather than two string hashes. Every such word is at most
// nine bytes.
class LeftOutWords {
 public:
  LeftOutWords() {
    for (auto list : {std::span<const std::string_view>(STOPWORDS), std::span<const std::string_view>(EXTENSION_WORDS)}) {
      for (std::string_view word : list) {
        std::size_t at = slot_of(packed(word), word.size());
        while (!words_[at].empty()) at = (at + 1) % SLOTS;
        words_[at] = word;
      }
    }
  }

  bool contains(std::string_view word) const {
    if (word.size() > MAX_BYTES) return false;
    for (std::size_t at = slot_of(packed(word), word.size()); !words_[at].empty(); at = (at + 1) % SLOTS) {
      if (words_[at] == word) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t SLOTS = 512;
  static constexpr std::size_t MAX_BYTES = 9;

  static std::uint64_t packed(std::string_view word) {
    std::uint64_t out = 0;
    std::memcpy(&out, word.data(), std::min<std::size_t>(word.size(), sizeof out));
    return out;
  }
  static std::size_t slot_of(std::uint64_t packed, std::size_t size) {
    return static_cast<std::size_t>(((packed + size) * 0x9E3779B97F4A7C15ULL) >> 55) % SLOTS;
  }

  std::array<std::string_view, SLOTS> words_{};
};

const LeftOutWords& left_out_words() {
  static const LeftOutWords WORDS;
  return WORDS;
}

// Cuts identifiers into tokens for one sink, with its buffers kept from one
// identifier to the next, so that a token costs no allocation of its own.
class IdentifierCutter {
 public:
  explicit IdentifierCutter(TokenSink& sink) : sink_(sink) {}

  // One identifier: a run of word bytes, lowercased with a "_" put at each
  // camelCase change, is a token (its compound, the same text for httpFetch
  // and http_fetch): a search for a name then finds the files that spell it
  // ahead of those that only share its words, whatever their case
  // convention. The pieces of a camelCase name, cut at "_" and at its
  // changes, are tokens too, as a question names them as words; a name cut
  // only by "_" gives no pieces, which spares the index a row for each of
  // them in every file.
  void cut(std::string_view run) {
    // Both kinds of change end at a capital past the first byte; most names
    // have none, and are lowered in one pass.
    whole_.resize(run.size());
    bool later_capital = false;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const char c = run[i];
      later_capital |= i > 0 && is_upper(c);
      whole_[i] = ascii_lower(c);
    }
    bool case_cut = false;
    for (std::size_t i = 1; later_capital && i < run.size() && !case_cut; ++i) case_cut = case_cut_before(run, i);
    if (!case_cut) {
      offer(whole_);
      return;
    }
    whole_.clear();
    std::size_t piece_start = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const char c = run[i];
      if (c == '_') {
        offer(std::string_view(whole_).substr(piece_start));
        whole_.push_back('_');
        piece_start = whole_.size();
        continue;
      }
      if (whole_.size() > piece_start && case_cut_before(run, i)) {
        offer(std::string_view(whole_).substr(piece_start));
        whole_.push_back('_');
        piece_start = whole_.size();
      }
      whole_.push_back(ascii_lower(c));
    }
    offer(std::string_view(whole_).substr(piece_start));
    sink_.take(whole_);
  }

  // The runs depend on ASCII bytes only, so a byte scan gives the same cuts
  // as a scan over characters.
  void cut_text(std::string_view text) {
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
      while (i < size && !WORD_BYTES[static_cast<unsigned char>(text[i])]) ++i;
      const std::size_t start = i;
      while (i < size && WORD_BYTES[static_cast<unsigned char>(text[i])]) ++i;
      if (i > start) cut(text.substr(start, i - start));
    }
  }

 private:
  void offer(std::string_view piece) {
    if (piece.size() >= 2 && !left_out_words().contains(piece)) sink_.take(piece);
  }

  TokenSink& sink_;
  std::string whole_;
};

class VectorSink final : public TokenSink {
 public:
  explicit VectorSink(std::vector<std::string>& out) : out_(out) {}
  void take(std::string_view token) override { out_.emplace_back(token); }

 private:
  std::vector<std::string>& out_;
};

}  // namespace

// Asked for every run of every indexed file.
bool is_stopword(std::string_view lowered) {
  static const std::unordered_set<std::string_view> WORDS(STOPWORDS.begin(), STOPWORDS.end());
  return lowered.size() <= 9 && WORDS.contains(lowered);
}

bool is_extension_word(std::string_view lowered) {
  static const std::unordered_set<std::string_view> WORDS(EXTENSION_WORDS.begin(), EXTENSION_WORDS.end());
  return lowered.size() <= 6 && WORDS.contains(lowered);
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> out;
  VectorSink sink(out);
  IdentifierCutter(sink).cut_text(text);
  return out;
}

bool is_compound_token(std::string_view token) { return token.find('_') != std::string_view::npos; }

std::vector<std::string> path_parts(std::string_view path) {
  std::vector<std::string> parts;
  std::string piece;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!piece.empty()) parts.push_back(platform::text::ascii_lower(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) parts.push_back(platform::text::ascii_lower(piece));
  return parts;
}

std::string_view name_stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string basename_stem(std::string_view path) {
  auto parts = path_parts(path);
  if (parts.empty()) return {};
  return std::string(name_stem(parts.back()));
}

bool is_style_path(std::string_view path) {
  std::string lowered = platform::text::ascii_lower(path);
  std::replace(lowered.begin(), lowered.end(), '\\', '/');
  auto dot = lowered.rfind('.');
  std::string_view ext = dot == std::string::npos ? std::string_view(lowered) : std::string_view(lowered).substr(dot + 1);
  return ext == "css" || ext == "scss" || ext == "sass" || ext == "less";
}

void document_tokens_into(std::string_view path_key, std::string_view prompt_path, std::string_view text,
                          TokenSink& sink) {
  std::string token_path(platform::text::is_blank(prompt_path) ? path_key : prompt_path);
  std::replace(token_path.begin(), token_path.end(), '\\', '/');
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= token_path.size();) {
    auto slash = token_path.find('/', start);
    if (slash == std::string::npos) slash = token_path.size();
    if (slash > start) parts.push_back(std::string_view(token_path).substr(start, slash - start));
    start = slash + 1;
  }

  if (!parts.empty()) {
    const std::vector<std::string> stem_tokens = tokenize(name_stem(parts.back()));
    for (int round = 0; round < 3; ++round) {
      for (const auto& token : stem_tokens) sink.take(token);
    }
  }
  for (auto part : parts) {
    for (const auto& token : tokenize(name_stem(part))) {
      sink.take(token);
      sink.take(token);
    }
  }
  IdentifierCutter(sink).cut_text(text);
}

std::vector<std::string> document_tokens(std::string_view path_key, std::string_view prompt_path,
                                         std::string_view text) {
  std::vector<std::string> out;
  VectorSink sink(out);
  document_tokens_into(path_key, prompt_path, text, sink);
  return out;
}

}  // namespace code_index::concern
