/*
 * Strips a whole reply in two passes, DSML first and XML on what is left, then cuts at any XML
 * tool tag still there. The tidy here depends on the XML pass alone, as the DSML pass does its
 * own.
 */
#include "llm/tool_markup/speech_strip.hpp"

#include "llm/tool_markup/dsml_markup.hpp"
#include "llm/tool_markup/markup_range.hpp"
#include "llm/tool_markup/splice_holes.hpp"
#include "llm/tool_markup/xml_markup.hpp"

namespace llm::tool_markup {

std::string strip_tool_transport_speech(std::string_view input) {
  std::string text = remove_nul_characters(strip_dsml_tool_grammar(input));
  if (text.empty()) return text;

  bool dangling = false;
  const bool deleted = delete_xml_blocks(text, dangling);
  if (const auto start = find_xml_tool_transport_start(text)) {
    text.resize(*start);
    return close_splice_holes(text);
  }
  return deleted ? close_splice_holes(text) : text;
}

}  // namespace llm::tool_markup
