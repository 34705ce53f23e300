#pragma once

// The page script of the layout audit: one self-calling arrow function that
// measures the rendered page and returns the layout snapshot object. The
// browser evaluates it by value in the chat's working tab and hands the
// result to `audit_json`. It changes nothing on the page but focus, which it
// moves through at most 16 controls without scrolling and then gives back.
// Its caps: 360 nodes, 16 focus probes, texts of 90 and families and class
// names of 80 UTF-16 units.

#include <cstddef>
#include <string_view>

namespace layout_audit::collect {

extern const std::string_view PAGE_SCRIPT;

inline constexpr std::size_t PAGE_SCRIPT_NODE_CAP = 360;

}  // namespace layout_audit::collect
