#include "platform/regex/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cstdint>
#include <utility>

#include "platform/text/utf8.hpp"

namespace platform::regex {

namespace detail {

struct CompiledPattern {
  // Accepts any subject: invalid UTF-8 is a barrier no match crosses. Its
  // JIT code does this at no extra cost.
  pcre2_code* tolerant = nullptr;
  // Only when JIT is unavailable for this pattern. The interpreter runs the
  // tolerant code by re-checking the subject from the start offset on every
  // call, which makes find_all quadratic; this strict code instead runs on
  // subjects checked once up front.
  pcre2_code* strict = nullptr;
  std::size_t capture_count = 0;
  std::vector<std::pair<std::string, std::size_t>> names;

  CompiledPattern() = default;
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;
  ~CompiledPattern() {
    pcre2_code_free(tolerant);
    pcre2_code_free(strict);
  }

  std::optional<std::size_t> index_of(std::string_view name) const {
    for (const auto& [group_name, index] : names) {
      if (group_name == name) return index;
    }
    return std::nullopt;
  }
};

}  // namespace detail

namespace {

using detail::CompiledPattern;

// Grown on demand up to the maximum; beyond it a JIT search fails the same
// way as one that runs out of its match budget. The maximum matches the
// interpreter's heap budget so both engines accept the same subjects (a
// long quoted string needs a frame per character).
constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = std::size_t(REGEX_HEAP_LIMIT_KIB) * 1024;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (length < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer),
                     static_cast<std::size_t>(length));
}

// The match context and JIT stack belong to the searching thread, so a
// shared Regex needs no lock; limits are the same for every pattern.
class ThreadMatchState {
 public:
  ThreadMatchState()
      : context_(pcre2_match_context_create(nullptr)),
        jit_stack_(pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX,
                                          nullptr)) {
    if (context_ == nullptr) return;
    pcre2_set_match_limit(context_, REGEX_MATCH_LIMIT);
    pcre2_set_heap_limit(context_, REGEX_HEAP_LIMIT_KIB);
    if (jit_stack_ != nullptr) {
      pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;
  ~ThreadMatchState() {
    pcre2_match_context_free(context_);
    pcre2_jit_stack_free(jit_stack_);
  }

  pcre2_match_context* context() const { return context_; }

 private:
  pcre2_match_context* context_;
  pcre2_jit_stack* jit_stack_;
};

pcre2_match_context* thread_match_context() {
  thread_local ThreadMatchState state;
  return state.context();
}

class MatchData {
 public:
  explicit MatchData(const CompiledPattern& pattern)
      : data_(pcre2_match_data_create_from_pattern(pattern.tolerant, nullptr)) {}
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  ~MatchData() { pcre2_match_data_free(data_); }

  pcre2_match_data* get() const { return data_; }

 private:
  pcre2_match_data* data_;
};

uint32_t compile_flags(const RegexOptions& options) {
  // \C is refused: it matches a single byte and can leave a match inside a
  // character.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
  if (options.case_insensitive) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotall) flags |= PCRE2_DOTALL;
  if (options.extended) flags |= PCRE2_EXTENDED;
  return flags;
}

std::vector<std::pair<std::string, std::size_t>> read_names(pcre2_code* code) {
  uint32_t count = 0;
  uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  std::vector<std::pair<std::string, std::size_t>> names;
  for (uint32_t i = 0; i < count; ++i) {
    PCRE2_SPTR entry = table + std::size_t(i) * entry_size;
    std::size_t index = (std::size_t(entry[0]) << 8) | entry[1];
    names.emplace_back(reinterpret_cast<const char*>(entry + 2), index);
  }
  return names;
}

// The code to run over one subject, with the match flags it needs.
struct Engine {
  const pcre2_code* code;
  uint32_t flags;
};

Engine engine_for(const CompiledPattern& pattern, std::string_view subject) {
  if (pattern.strict != nullptr && text::is_valid_utf8(subject)) {
    return {pattern.strict, PCRE2_NO_UTF_CHECK};
  }
  return {pattern.tolerant, 0};
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A start offset inside a character moves on to the next character, so the
// strict code never starts mid-character.
std::size_t start_of_next_char(std::string_view subject, std::size_t pos) {
  while (pos < subject.size() && is_continuation(subject[pos])) ++pos;
  return pos;
}

// One search: how many leading groups (the whole match included) the match
// covers, 0 when nothing matches, an error when the search could not finish
// (budget exhausted and the like).
Result<std::size_t> run_search(const Engine& engine, const MatchData& data,
                               std::string_view subject, std::size_t start,
                               uint32_t flags) {
  // An empty string_view may carry a null pointer, which PCRE2 refuses.
  const char* bytes = subject.data() != nullptr ? subject.data() : "";
  int rc = pcre2_match(engine.code, reinterpret_cast<PCRE2_SPTR>(bytes),
                       subject.size(), start, flags | engine.flags, data.get(),
                       thread_match_context());
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  if (rc < 0) return fail("regular expression search failed: " + pcre2_message(rc));
  return static_cast<std::size_t>(rc);
}

std::vector<std::optional<RegexSpan>> read_groups(const MatchData& data,
                                                  std::size_t capture_count,
                                                  std::size_t covered) {
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  std::vector<std::optional<RegexSpan>> groups(capture_count + 1);
  for (std::size_t i = 0; i <= capture_count && i < covered; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    groups[i] = RegexSpan{ovector[2 * i], ovector[2 * i + 1]};
  }
  return groups;
}

}  // namespace

std::optional<RegexSpan> RegexMatch::group_span(std::size_t index) const {
  if (index >= groups_.size()) return std::nullopt;
  return groups_[index];
}

std::optional<std::string_view> RegexMatch::group(std::size_t index) const {
  std::optional<RegexSpan> span = group_span(index);
  if (!span) return std::nullopt;
  return group_text(*span);
}

std::optional<RegexSpan> RegexMatch::group_span(std::string_view name) const {
  std::optional<std::size_t> index = pattern_->index_of(name);
  if (!index) return std::nullopt;
  return group_span(*index);
}

std::optional<std::string_view> RegexMatch::group(std::string_view name) const {
  std::optional<RegexSpan> span = group_span(name);
  if (!span) return std::nullopt;
  return group_text(*span);
}

namespace {

Result<pcre2_code*> compile_code(std::string_view pattern, uint32_t flags) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const char* bytes = pattern.data() != nullptr ? pattern.data() : "";
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(bytes), pattern.size(), flags,
                    &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    return fail("invalid regular expression at offset " +
                std::to_string(error_offset) + ": " + pcre2_message(error_code));
  }
  return code;
}

}  // namespace

Result<Regex> Regex::build(std::string_view pattern, Options options,
                           bool use_jit) {
  uint32_t flags = compile_flags(options);
  Result<pcre2_code*> tolerant =
      compile_code(pattern, flags | PCRE2_MATCH_INVALID_UTF);
  if (!tolerant) return fail(tolerant.error());
  auto compiled = std::make_shared<CompiledPattern>();
  compiled->tolerant = *tolerant;
  // Without JIT (no executable memory, a pattern too complex for it) the
  // interpreter runs the same pattern, only slower.
  bool jitted =
      use_jit && pcre2_jit_compile(compiled->tolerant, PCRE2_JIT_COMPLETE) == 0;
  if (!jitted) {
    Result<pcre2_code*> strict = compile_code(pattern, flags);
    if (!strict) return fail(strict.error());
    compiled->strict = *strict;
  }
  uint32_t captures = 0;
  pcre2_pattern_info(compiled->tolerant, PCRE2_INFO_CAPTURECOUNT, &captures);
  compiled->capture_count = captures;
  compiled->names = read_names(compiled->tolerant);
  return Regex(std::move(compiled));
}

Result<Regex> Regex::compile(std::string_view pattern, Options options) {
  return build(pattern, options, true);
}

Result<Regex> detail::compile_for_interpreter(std::string_view pattern,
                                              RegexOptions options) {
  return Regex::build(pattern, options, false);
}

std::size_t Regex::group_count() const { return pattern_->capture_count; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  return pattern_->index_of(name);
}


std::optional<RegexMatch> Regex::find(std::string_view subject,
                                      std::size_t start) const {
  Result<std::optional<RegexMatch>> found = try_find(subject, start);
  if (!found) return std::nullopt;
  return std::move(*found);
}

bool Regex::is_match(std::string_view subject) const {
  return find(subject).has_value();
}

Result<std::optional<RegexMatch>> Regex::try_find(std::string_view subject,
                                                  std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  MatchData data(*pattern_);
  Result<std::size_t> covered =
      run_search(engine_for(*pattern_, subject), data, subject,
                 start_of_next_char(subject, start), 0);
  if (!covered) return fail(covered.error());
  if (*covered == 0) return std::nullopt;
  RegexMatch match;
  match.subject_ = subject;
  match.groups_ = read_groups(data, pattern_->capture_count, *covered);
  match.pattern_ = pattern_;
  return match;
}

template <class Visit>
void Regex::for_each_match(std::string_view subject, Visit&& visit) const {
  MatchData data(*pattern_);
  Engine engine = engine_for(*pattern_, subject);
  std::size_t pos = 0;
  bool after_empty = false;
  while (pos <= subject.size()) {
    // Right after an empty match no empty match may follow at the same
    // place. Leaving the search unanchored finds the same next match as
    // retrying there and then stepping one character on, and keeps every
    // search on the JIT code, which refuses a match-time PCRE2_ANCHORED.
    uint32_t flags = after_empty ? PCRE2_NOTEMPTY_ATSTART : 0;
    Result<std::size_t> covered = run_search(engine, data, subject, pos, flags);
    if (!covered || *covered == 0) return;
    RegexMatch match;
    match.subject_ = subject;
    match.groups_ = read_groups(data, pattern_->capture_count, *covered);
    match.pattern_ = pattern_;
    RegexSpan span = match.span();
    visit(std::move(match));
    pos = span.end;
    after_empty = span.start == span.end;
  }
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  for_each_match(subject,
                 [&](RegexMatch match) { matches.push_back(std::move(match)); });
  return matches;
}

std::vector<std::string_view> Regex::split(std::string_view subject) const {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  for_each_match(subject, [&](const RegexMatch& match) {
    RegexSpan span = match.span();
    pieces.push_back(subject.substr(piece_start, span.start - piece_start));
    piece_start = span.end;
  });
  pieces.push_back(subject.substr(piece_start));
  return pieces;
}

std::string Regex::replace_all(std::string_view subject,
                               const Replacer& replacer) const {
  std::string out;
  std::size_t copied = 0;
  for_each_match(subject, [&](const RegexMatch& match) {
    RegexSpan span = match.span();
    out.append(subject.substr(copied, span.start - copied));
    out.append(replacer(match));
    copied = span.end;
  });
  out.append(subject.substr(copied));
  return out;
}

}  // namespace platform::regex
