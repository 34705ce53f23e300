#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/tool_markup/markup_range.hpp"

namespace llm::tool_markup {

// The first complete element "<name ...>...</name...>" at or after `from`,
// matched on the lower-cased text. The patterns are prefixes, so "tool_call"
// also finds "<tool_calls>".
// One step of find_all_xml_named_blocks, in this header for its test of `from`.
std::optional<MarkupRange> find_xml_named_block(std::string_view text, std::string_view name,
                                                std::size_t from = 0);

std::vector<MarkupRange> find_all_xml_named_blocks(std::string_view text, std::string_view name);

// Deletes every complete "tool_call" element, then every "arg_key", then
// every "arg_value", each search restarting at the start of the text; true
// when anything went. `dangling` is set when a search met an opening pattern
// whose element was not complete.
bool delete_xml_blocks(std::string& text, bool& dangling);

// The first "<tool_call", "<arg_key" or "<arg_value" tag, opening or closing.
std::optional<std::size_t> find_xml_tool_transport_start(std::string_view text);

}  // namespace llm::tool_markup
