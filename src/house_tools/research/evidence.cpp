/*
 * Fits text gathered for a question into a byte budget, keeping the parts that share words with
 * the question. Sections are added first and drop files already shown, then rendering shares the
 * budget among the remaining file bodies. Each body over its share is split into lines, scored
 * against the search terms and rebuilt as windows of whole context with gap notes between them. A
 * last cut, at a character boundary and with a note when there is room, bounds whatever the
 * estimates let through.
 */
#include "house_tools/research/evidence.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include "platform/text/ascii.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::research {

namespace {

constexpr std::size_t MIN_TERM_BYTES = 3;
// Words nearly every question has; looking for them would excerpt any file.
constexpr std::array<std::string_view, 24> COMMON_WORDS = {
    "the",  "and",   "for",  "how",  "what", "where", "does",  "this",  "that", "with",  "from",   "are",
    "which", "when", "who", "why",  "into", "there", "about", "can",   "its",  "not",   "have",  "should"};
constexpr std::string_view CUT_LINE_MARK = " \u2026";
// A gap line reads "[lines 12-40 of 2400 left out]"; numbers of up to ten
// digits each keep it within this.
constexpr std::size_t GAP_LINE_BYTES = 56;

// Underscores and digits count, so an identifier such as run_tool stays one term; bytes outside
// ASCII act as separators.
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Offsets into the body rather than a copy; the size leaves out the newline.
struct Line {
  std::size_t begin = 0;
  std::size_t size = 0;
};

// A final newline adds no empty line, while blank lines inside count: "a\n\nb" gives sizes 1, 0
// and 1.
std::vector<Line> split_lines(std::string_view body) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < body.size()) {
    const std::size_t end = std::min(body.find('\n', begin), body.size());
    lines.push_back(Line{begin, end - begin});
    begin = end + 1;
  }
  return lines;
}

// Upper bound on what append_line writes, newline included. The two must change together, since
// pick_lines budgets with this one.
std::size_t shown_bytes(const Line& line) {
  if (line.size <= EXCERPT_LINE_BYTES) return line.size + 1;
  return EXCERPT_LINE_BYTES + CUT_LINE_MARK.size() + 1;
}

void append_line(std::string& out, std::string_view body, const Line& line) {
  const std::string_view text = body.substr(line.begin, line.size);
  if (text.size() <= EXCERPT_LINE_BYTES) {
    out += text;
  } else {
    out += text.substr(0, platform::text::char_boundary_at_or_before(text, EXCERPT_LINE_BYTES));
    out += CUT_LINE_MARK;
  }
  out += '\n';
}

void append_gap(std::string& out, std::size_t first, std::size_t last, std::size_t total) {
  out += first == last ? "[line " + std::to_string(first + 1)
                       : "[lines " + std::to_string(first + 1) + "-" + std::to_string(last + 1);
  out += " of " + std::to_string(total) + " left out]\n";
}

// Which lines an excerpt shows: the windows around the lines with the most
// distinct terms first, as long as each whole window fits.
std::vector<bool> pick_lines(std::string_view body, const std::vector<Line>& lines,
                             const std::vector<std::string>& terms, std::size_t budget) {
  std::vector<std::pair<std::size_t, std::size_t>> hits;  // (distinct terms, line)
  for (std::size_t i = 0; i < lines.size() && !terms.empty(); ++i) {
    // Terms are already lowercase, so only the line needs folding. They match as substrings:
    // "tool" also hits "toolbox".
    const std::string lowered = platform::text::ascii_lower(body.substr(lines[i].begin, lines[i].size));
    const auto score = static_cast<std::size_t>(std::count_if(
        terms.begin(), terms.end(), [&](const std::string& term) { return lowered.find(term) != std::string::npos; }));
    if (score > 0) hits.emplace_back(score, i);
  }
  // The stable sort keeps equal scores in file order.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  std::vector<bool> picked(lines.size(), false);
  std::size_t used = 0;
  for (const auto& [score, line] : hits) {
    if (used + GAP_LINE_BYTES >= budget) break;
    // Taking the smaller value first keeps the unsigned subtraction from wrapping near the top of
    // the body.
    const std::size_t first = line - std::min(line, EXCERPT_CONTEXT_LINES);
    const std::size_t last = std::min(lines.size() - 1, line + EXCERPT_CONTEXT_LINES);
    std::size_t added = GAP_LINE_BYTES;
    for (std::size_t i = first; i <= last; ++i) {
      // Lines an earlier window already picked cost nothing again, so overlapping windows merge.
      if (!picked[i]) added += shown_bytes(lines[i]);
    }
    // Skips just this window; a lower-scoring one with shorter or already picked lines may still
    // fit.
    if (used + added > budget) continue;
    for (std::size_t i = first; i <= last; ++i) picked[i] = true;
    used += added;
  }
  // With no terms, no hits or no window that fits, shows the opening lines and keeps room for one
  // gap line after them.
  if (used == 0) {
    for (std::size_t i = 0; i < lines.size() && used + shown_bytes(lines[i]) + GAP_LINE_BYTES <= budget; ++i) {
      picked[i] = true;
      used += shown_bytes(lines[i]);
    }
  }
  return picked;
}

// The same spelling of a path whichever tool handed it back.
std::string path_key(std::string_view path) {
  // Makes "./src\a.cpp" and "src/a.cpp" equal. Backslashes are turned first so that a leading ".\"
  // is stripped too; letter case is kept.
  std::string key(platform::text::trim(path));
  std::replace(key.begin(), key.end(), '\\', '/');
  while (key.starts_with("./")) key.erase(0, 2);
  while (key.starts_with('/')) key.erase(0, 1);
  return key;
}

}  // namespace

// Gives distinct lowercase terms in order of first appearance: "How does run_tool work?" yields
// run_tool and work.
std::vector<std::string> search_terms(const std::vector<std::string_view>& texts) {
  std::vector<std::string> terms;
  for (const std::string_view text : texts) {
    std::size_t at = 0;
    while (at < text.size()) {
      while (at < text.size() && !is_word_byte(text[at])) ++at;
      const std::size_t begin = at;
      while (at < text.size() && is_word_byte(text[at])) ++at;
      if (at - begin < MIN_TERM_BYTES) continue;
      std::string term = platform::text::ascii_lower(text.substr(begin, at - begin));
      if (std::find(COMMON_WORDS.begin(), COMMON_WORDS.end(), term) != COMMON_WORDS.end()) continue;
      if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
    }
  }
  return terms;
}

std::string excerpt_body(std::string_view body, const std::vector<std::string>& terms, std::size_t budget) {
  if (body.size() <= budget) return std::string(body);
  const std::vector<Line> lines = split_lines(body);
  const std::vector<bool> picked = pick_lines(body, lines, terms, budget);
  std::string out;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (picked[i]) {
      append_line(out, body, lines[i]);
      ++i;
      continue;
    }
    const std::size_t first = i;
    while (i < lines.size() && !picked[i]) ++i;
    append_gap(out, first, i - 1, lines.size());
  }
  if (!out.empty()) out.pop_back();
  // Windows can leave one more gap than they were charged for, one before the first and one after
  // the last, so the result is still cut.
  return cut_to_budget(std::move(out), budget);
}

std::string cut_to_budget(std::string text, std::size_t budget) {
  if (text.size() <= budget) return text;
  const std::string total = std::to_string(text.size());
  const std::string_view head = "\n[cut to fit: ";
  const std::string_view tail = " bytes shown]";
  // The 4 is " of ". The kept count never has more digits than the total, so reserving the total's
  // width twice is enough. For 5000 ASCII bytes and a budget of 1000 the note reserves 39, 961
  // bytes are kept and the result is 999 long.
  const std::size_t note_bytes = head.size() + total.size() + 4 + total.size() + tail.size();
  // No room for text beside the note, so the text is cut without one.
  if (budget <= note_bytes) {
    text.resize(platform::text::char_boundary_at_or_before(text, budget));
    return text;
  }
  const std::size_t kept = platform::text::char_boundary_at_or_before(text, budget - note_bytes);
  text.resize(kept);
  text += head;
  text += std::to_string(kept) + " of " + total;
  text += tail;
  return text;
}

void Evidence::add(EvidenceSection section) {
  // The predicate records each new key as it goes, so repeats are dropped within one section as
  // well as across sections; the first body added wins. The section itself stays even if it loses
  // all its bodies.
  std::erase_if(section.bodies, [this](const FileBody& body) {
    std::string key = path_key(body.path);
    if (std::find(shown_paths_.begin(), shown_paths_.end(), key) != shown_paths_.end()) return true;
    shown_paths_.push_back(std::move(key));
    return false;
  });
  sections_.push_back(std::move(section));
}

std::string Evidence::render(std::size_t budget) const {
  std::size_t fixed = 0;
  std::vector<const FileBody*> bodies;
  for (const EvidenceSection& section : sections_) {
    fixed += section.heading.size() + 2 + section.text.size() + section.closing.size();
    for (const FileBody& body : section.bodies) {
      fixed += 4 + body.path.size() + 1;
      bodies.push_back(&body);
    }
  }

  // The smallest bodies are served first, so that what a small one does not
  // need goes to the larger ones after it.
  std::vector<std::size_t> order(bodies.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return bodies[a]->content.size() < bodies[b]->content.size(); });
  std::vector<std::string> shown(bodies.size());
  // Headings and texts are paid for first; when they use up the budget, every body gets a share of
  // zero.
  std::size_t remaining = budget > fixed ? budget - fixed : 0;
  std::size_t left = bodies.size();
  for (const std::size_t index : order) {
    // With 900 bytes left for bodies of 100, 500 and 2000, the first share is 300 and 100 is used;
    // the other two then get at least 400 each.
    const std::size_t share = remaining / left--;
    shown[index] = excerpt_body(bodies[index]->content, terms_, share);
    remaining -= std::min(remaining, shown[index].size());
  }

  std::string out;
  // Walks the bodies in the order they were collected above, not in the order they were served, so
  // each excerpt lands under its own path.
  std::size_t next = 0;
  for (const EvidenceSection& section : sections_) {
    out += section.heading + "\n\n" + section.text;
    for (const FileBody& body : section.bodies) out += "\n\n## " + body.path + "\n" + shown[next++];
    out += section.closing;
  }
  return cut_to_budget(std::move(out), budget);
}

}  // namespace house_tools::research
