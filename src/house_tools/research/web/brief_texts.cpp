/*
 * Lays out the Markdown text of a web research result and declares how the summary's JSON is read.
 * format_brief starts from a written brief and adds sources it does not mention;
 * format_deepened_brief starts from page texts and falls back to search hits only when no page has
 * text. Both collect lines, join them with line feeds and trim the whole, so the blank line that
 * closes a section does not trail at the end of the text.
 */
#include "house_tools/research/web/brief_texts.hpp"

#include "platform/text/ascii.hpp"
#include "platform/text/join.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::research::web {

namespace record = platform::json_record;
using platform::text::is_blank;
using platform::text::trim;

// The reader is built on the first call and kept for the program's life, so the returned reference
// stays valid.
const record::RecordReader<SummarySource>& SummarySource::json_reader() {
  static const auto reader = record::RecordReader<SummarySource>("SummarySource")
                                 .optional("title", &SummarySource::title)
                                 .optional("url", &SummarySource::url);
  return reader;
}

const record::RecordReader<SummaryJson>& SummaryJson::json_reader() {
  static const auto reader = record::RecordReader<SummaryJson>("SummaryJson")
                                 .optional("brief", &SummaryJson::brief)
                                 .optional("sources", &SummaryJson::sources);
  return reader;
}

namespace {

// "public web" for no lookups, the lookup itself for one, "{n} lookups" for more.
std::string lookup_label(const std::vector<std::string>& lookups) {
  if (lookups.empty()) return "public web";
  if (lookups.size() == 1) return lookups.front();
  return std::to_string(lookups.size()) + " lookups";
}

}  // namespace

std::string format_brief(const std::vector<std::string>& lookups, std::string_view brief,
                         const std::vector<SummarySource>& sources) {
  std::string body(trim(brief));
  if (body.empty()) body = std::string(NO_BRIEF_TEXT);
  std::vector<std::string> lines{"# Web Research: " + lookup_label(lookups), "", body};
  // Lowered once here, since the citation test below ignores ASCII case and runs for one source
  // after another.
  const std::string folded_body = platform::text::ascii_lower(body);
  std::vector<const SummarySource*> listed;
  for (const SummarySource& source : sources) {
    // The limit counts listed sources, not ones looked at: of 10 sources with 3 already cited and
    // none blank, 7 are listed.
    if (listed.size() == MAX_LISTED_SOURCES) break;
    if (is_blank(source.url)) continue;
    // A source the brief already cites is not listed again.
    if (folded_body.find(platform::text::ascii_lower(source.url)) != std::string::npos) continue;
    listed.push_back(&source);
  }
  if (!listed.empty()) {
    lines.emplace_back();
    lines.emplace_back("## Sources");
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const std::string url(trim(listed[i]->url));
      const std::string title = is_blank(listed[i]->title) ? url : std::string(trim(listed[i]->title));
      lines.push_back(std::to_string(i + 1) + ". [" + title + "](" + url + ")");
    }
  }
  return std::string(trim(platform::text::join(lines, "\n")));
}

std::string format_deepened_brief(const std::vector<std::string>& lookups,
                                  const std::vector<browser::DeepenPageResult>& pages,
                                  const std::vector<DuckDuckGoBag>& bags) {
  std::vector<std::string> lines{"# Web Research: " + lookup_label(lookups), ""};
  std::size_t number = 0;
  for (const browser::DeepenPageResult& page : pages) {
    // Skipped pages take no number: if the second of three pages failed, the headings still run 1,
    // 2.
    if (!page.ok || is_blank(page.text)) continue;
    ++number;
    lines.push_back("## " + std::to_string(number) + ". " + (is_blank(page.title) ? page.url : page.title));
    lines.push_back("URL: " + page.url);
    lines.emplace_back();
    lines.push_back(page.text);
    lines.emplace_back();
  }
  // number doubles as the count of pages shown, so zero means that none had text.
  if (number == 0) {
    lines.emplace_back(NO_PAGE_TEXT);
    lines.emplace_back();
    for (const DuckDuckGoBag& bag : bags) {
      lines.push_back("## SERP: " + bag.query);
      for (const DuckDuckGoHit& hit : bag.results) {
        lines.push_back("- [" + (is_blank(hit.title) ? hit.url : hit.title) + "](" + hit.url + ")");
        // The two leading spaces keep the snippet inside the list item above it in Markdown.
        if (!is_blank(hit.snippet)) lines.push_back("  " + hit.snippet);
      }
      lines.emplace_back();
    }
  }
  return std::string(trim(platform::text::join(lines, "\n")));
}

}  // namespace house_tools::research::web
