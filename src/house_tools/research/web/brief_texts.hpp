#pragma once

// The two layouts of a web research brief: the summary's answer with the
// sources it did not already cite, and the fallback when there is no summary
// (the page texts read, else the search result cards). Both are pure.

#include <string>
#include <vector>

#include "browser/session/op_result.hpp"
#include "house_tools/research/web/results_page.hpp"
#include "platform/json_record/json_record.hpp"

namespace house_tools::research::web {

inline constexpr std::string_view NO_BRIEF_TEXT = "No brief returned.";
inline constexpr std::string_view NO_PAGE_TEXT = "No page text returned from browser deepen.";
// At most this many sources are listed under a brief.
inline constexpr std::size_t MAX_LISTED_SOURCES = 8;

struct SummarySource {
  std::string title;
  std::string url;
  static const platform::json_record::RecordReader<SummarySource>& json_reader();
};

struct SummaryJson {
  std::string brief;
  std::vector<SummarySource> sources;
  static const platform::json_record::RecordReader<SummaryJson>& json_reader();
};

// "# Web Research: {label}", the trimmed brief (or NO_BRIEF_TEXT) and, when
// any source is not yet cited in the brief, "## Sources" with up to eight
// numbered "[title](url)" lines.
std::string format_brief(const std::vector<std::string>& lookups, std::string_view brief,
                         const std::vector<SummarySource>& sources);

// The fallback: every read page with text ("## n. title", "URL: ", text), or
// when none, NO_PAGE_TEXT and each bag's result cards.
std::string format_deepened_brief(const std::vector<std::string>& lookups,
                                  const std::vector<browser::DeepenPageResult>& pages,
                                  const std::vector<DuckDuckGoBag>& bags);

}  // namespace house_tools::research::web
