#pragma once

// Reading what the page script returned into a layout snapshot. Accepts a
// whole DevTools evaluation reply, its result, an object holding `value`,
// the snapshot object itself, or a JSON text of it; anything else is an
// error text, never a partial snapshot.

#include <string_view>

#include "layout_audit/snapshot/records.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace layout_audit::collect {

inline constexpr std::string_view OBJECT_ERROR_PREFIX = "layout snapshot object: ";
inline constexpr std::string_view TEXT_ERROR_PREFIX = "layout snapshot JSON: ";
inline constexpr std::string_view NEITHER_TEXT = "layout snapshot: evaluate returned neither object nor JSON string";

platform::Result<snapshot::LayoutSnapshot> parse_snapshot(const platform::Json& value);

}  // namespace layout_audit::collect
