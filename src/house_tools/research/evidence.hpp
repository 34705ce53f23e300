#pragma once

// The evidence of one research question, laid out within a byte budget.
//
// The code index hands back whole file bodies (up to 2 MiB each), and both
// the brief side call and the agent's later wakes pay for every byte: a
// provider may refuse an oversized prompt outright, and a tool result rides
// every wake after it. So a body that does not fit its share of the budget
// is shown as excerpts around the lines that name the question's words, a
// body is shown once however many tool runs brought it, and the whole text
// is cut to the budget with a note saying so.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace house_tools::research {

// What the brief side call is shown of the gathered evidence.
inline constexpr std::size_t BRIEF_EVIDENCE_BUDGET_BYTES = 64 * 1024;
// The tool result when no brief came back: the evidence, cut much shorter,
// since the agent can read any file it names itself.
inline constexpr std::size_t FALLBACK_RESULT_BUDGET_BYTES = 8 * 1024;
// The tool result of a brief; a brief is asked to nominate paths with a
// summary, so only a runaway reply comes near it.
inline constexpr std::size_t BRIEF_RESULT_BUDGET_BYTES = 16 * 1024;

// Lines shown on each side of a line that names a search word.
inline constexpr std::size_t EXCERPT_CONTEXT_LINES = 6;
// A longer line (minified code, data) is shown cut to this many bytes.
inline constexpr std::size_t EXCERPT_LINE_BYTES = 400;

// The words an excerpt looks for: ASCII-lowered runs of letters, digits and
// "_" of three bytes or more from each text, common question words left out,
// each once.
std::vector<std::string> search_terms(const std::vector<std::string_view>& texts);

// `body` when it fits `budget`; else the lines around its hits (the lines
// with the most distinct terms first), in file order, each gap marked with
// the line numbers it leaves out; without a hit, the head of the body.
// In this header for its table of cases.
std::string excerpt_body(std::string_view body, const std::vector<std::string>& terms, std::size_t budget);

// `text` when it fits `budget`; else its head, never splitting a character,
// and a last line saying how many bytes were cut, all within `budget`.
std::string cut_to_budget(std::string text, std::size_t budget);

struct FileBody {
  std::string path;
  std::string content;
};

// One tool run's part of the evidence: its heading, the tool's own text,
// the bodies that came with it and the line feeds that close the section.
struct EvidenceSection {
  std::string heading;
  std::string text;
  std::vector<FileBody> bodies;
  std::string closing;
};

class Evidence {
 public:
  explicit Evidence(std::vector<std::string> terms) : terms_(std::move(terms)) {}

  // Adds a section, keeping only the bodies of paths no earlier section or
  // body already showed.
  void add(EvidenceSection section);
  bool empty() const { return sections_.empty(); }

  // "{heading}\n\n{text}", then "\n\n## {path}\n{body}" for each body, then
  // the closing, for every section in order. The bodies share what the
  // fixed texts leave of `budget`: a body smaller than its even share is
  // shown whole and leaves the rest to the others, a larger one is
  // excerpted to its share. The whole is cut to `budget`.
  std::string render(std::size_t budget) const;

 private:
  std::vector<std::string> terms_;
  std::vector<EvidenceSection> sections_;
  std::vector<std::string> shown_paths_;
};

}  // namespace house_tools::research
