#pragma once

// How every CURRENT VERSIONS reader looks at a block. Blocks come from many
// producers in slightly different spellings, so each field is taken from the
// first present of its aliases (a later alias is consulted only when the
// earlier key is missing, not when it has the wrong type), and line numbers
// accept any JSON number.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace tavrin::current_versions {

// Trimmed, backslashes as "/", leading "/" removed, then one "/" in front;
// empty when nothing is left ("no path").
std::string clean_line(std::string_view path);

const platform::Json* first_present(const platform::Json& value, std::initializer_list<std::string_view> keys);

// Any JSON number as a signed 64-bit integer: truncated toward zero,
// saturating, NaN as 0. Not a number: none.
std::optional<std::int64_t> line_number_of(const platform::Json* value);
std::optional<std::int64_t> line_number(const platform::Json& block, std::string_view key);

// The clean form of the block's path; empty when it has none.
// "path", else "sourceFile", else "sourceFilePath", as it stands; none
// unless a string.
std::optional<std::string> block_raw_path(const platform::Json& block);
std::string block_clean_path(const platform::Json& block);
bool block_is_complete(const platform::Json& block);
// "content" (alias "text") with CRLF as LF; empty when not a string.
std::string block_content(const platform::Json& block);
std::optional<std::int64_t> block_total_lines(const platform::Json& block);
// The trimmed "contentFingerprint" (alias "content_fingerprint"); none when
// blank or not a string.
std::optional<std::string> block_fingerprint(const platform::Json& block);

// Order by "start": blocks without a start number first, then ascending.
bool unnumbered_starts_first(const platform::Json* a, const platform::Json* b);

// Lines end at "\n"; a final line end opens no further line; "" has 0.
std::int64_t count_text_lines(std::string_view text);

}  // namespace tavrin::current_versions
