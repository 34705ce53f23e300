#pragma once

// The web research summary: one schema-forced side call that condenses the
// read pages (and, where a page failed, the result cards) into a short brief
// with sources, laid out by format_brief. It leaves one trace in the ledger
// once it was asked (none for a blank model) and the usage of a success.

#include <string>
#include <vector>

#include "browser/session/op_result.hpp"
#include "house_tools/research/codebase.hpp"
#include "house_tools/research/web/brief_texts.hpp"
#include "house_tools/research/web/results_page.hpp"

namespace house_tools::research::web {

inline constexpr std::string_view SUMMARY_SCHEMA_NAME = "web_research_summary";
inline constexpr std::string_view SUMMARY_TRACE_TITLE = "WEB RESEARCH SUMMARY";

// In this header for its test, which checks the request carries it.
platform::Json summary_schema();
// In this header for its test, which checks the request carries it.
std::string summary_system_prompt();
// The lookups, the pages document and the result cards document.
// In this header for its tests of the message's exact text.
std::string summary_user_message(const std::vector<std::string>& lookups, const std::vector<DuckDuckGoBag>& bags,
                                 const std::vector<browser::DeepenPageResult>& pages);

platform::Result<std::string> summarize(const std::vector<std::string>& lookups,
                                        const std::vector<DuckDuckGoBag>& bags,
                                        const std::vector<browser::DeepenPageResult>& pages, const ResearchTools& tools,
                                        const ResearchLlm& llm, const platform::runtime::CancellationToken& cancel,
                                        side_calls::SideCallLedger& ledger);

}  // namespace house_tools::research::web
