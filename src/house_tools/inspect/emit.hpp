#pragma once

// How a file body is shown to the model, and how an edit written against
// what was shown finds its way back onto the real file. Giant base64 payloads
// (after a ";base64," data-URI prefix, or a line of nothing but base64) are
// folded into the marker "[giant base64]" and lines past 2000 characters are
// cut; the byte map ties every shown byte to the source byte it came from, so
// an exact text that carries markers still names one exact source range.
// Pure text functions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace house_tools::inspect {

inline constexpr std::string_view GIANT_BASE64_MARKER = "[giant base64]";
inline constexpr std::size_t GIANT_PAYLOAD_MIN = 256;
inline constexpr std::size_t EMIT_LINE_MAX_CHARS = 2000;
inline constexpr std::string_view MORE_MARKERS_THAN_PAYLOADS_TEXT =
    "replacement_text has more [giant base64] markers than the matched span.";

struct EmitProjection {
  std::string text;
  // One entry per byte of `text` plus the source length; never decreasing.
  std::vector<std::size_t> source_offsets;
  // The source range each marker stands for, ordered by start.
  std::vector<std::pair<std::size_t, std::size_t>> elided;
};

EmitProjection project_inspect_emit(std::string_view source);

// A source range (end exclusive) and what to put in its place.
struct ExtrapolatedSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement;
  bool operator==(const ExtrapolatedSpan&) const = default;
};

// None: the exact text holds no marker, match it against the source itself.
// Otherwise one span per occurrence of the exact text in the shown text (the
// list may be empty), or the marker-count error text.
std::optional<platform::Result<std::vector<ExtrapolatedSpan>>> extrapolate_inspect_elision(
    std::string_view source, std::string_view exact, std::string_view replacement);

}  // namespace house_tools::inspect
