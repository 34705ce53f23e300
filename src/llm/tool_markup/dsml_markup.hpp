#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "llm/tool_markup/markup_range.hpp"

namespace llm::tool_markup {

// The first DSML tag at or after `from` whose text holds "dsml" and the
// element name (any letter case), and a '/' exactly when `closing`. An
// opening "invoke" tag must also carry "name=".
std::optional<MarkupRange> find_dsml_tag(std::string_view text, std::string_view element,
                                         bool closing, std::size_t from = 0);

// The first '<' whose next 48 characters, blanks dropped, name DSML markup.
std::optional<std::size_t> find_dsml_start(std::string_view text);

// Deletes complete wrapper blocks, then complete invoke blocks, each search
// restarting at the start of the text; true when anything went. `dangling`
// is set when an opening tag was found with no closing tag after it.
bool delete_dsml_blocks(std::string& text, bool& dangling);

// Cuts the text at leftover DSML markup and at a half-written DSML tag at
// the very end; true when it cut.
bool cut_dsml_leftovers(std::string& text);

// Removes complete DSML blocks, then everything from any leftover DSML
// markup on, then a half-written DSML tag at the very end.
std::string strip_dsml_tool_grammar(std::string_view text);

}  // namespace llm::tool_markup
