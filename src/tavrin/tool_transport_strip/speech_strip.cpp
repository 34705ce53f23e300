/*
 * Removes tool-call markup from speech in stages: DSML grammar and NULs, then XML blocks, then an
 * unfinished XML tail.
 */
#include "tavrin/tool_transport_strip/speech_strip.hpp"

#include "tavrin/tool_transport_strip/dsml_markup.hpp"
#include "tavrin/tool_transport_strip/markup_range.hpp"
#include "tavrin/tool_transport_strip/splice_holes.hpp"
#include "tavrin/tool_transport_strip/xml_markup.hpp"

namespace tavrin::tool_transport_strip {

std::string strip_tool_transport_speech(std::string_view input) {
  std::string text = remove_nul_characters(strip_dsml_tool_grammar(input));
  if (text.empty()) return text;

  bool dangling = false;
  const bool deleted = delete_xml_blocks(text, dangling);
  if (const auto start = find_xml_tool_transport_start(text)) {
    // Everything from this start onward goes, including any plain words after it.
    text.resize(*start);
    return close_splice_holes(text);
  }
  return deleted ? close_splice_holes(text) : text;
}

}  // namespace tavrin::tool_transport_strip
