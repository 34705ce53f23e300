#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace llm::tool_markup {

// A found tag or element: from its '<' to just after its last '>', as byte
// offsets into the text that was searched.
struct MarkupRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const MarkupRange&) const = default;
};

// Models sometimes emit NUL characters inside markup; speech never keeps them.
std::string remove_nul_characters(std::string_view text);

}  // namespace llm::tool_markup
