#pragma once

// The "Terminal Command Receipt": the short, line-oriented text that closes a
// terminal command in the model's context, rendered from a boundary record.

#include <cstddef>
#include <string>
#include <string_view>

#include "terminal/boundary/boundary.hpp"

namespace terminal::receipt {

// Whole output is shown only up to this many characters; longer output is
// left out, never cut.
inline constexpr std::size_t RECENT_OUTPUT_MAX_CHARS = 32999;
inline constexpr std::size_t VERIFY_ERROR_LINES = 60;
inline constexpr std::size_t TAIL_LINES = 20;
inline constexpr std::size_t LISTED_BUILD_ERRORS = 4;

// `emitted` is what the caller asked to run; a "ran:" line shows the record's
// command when the two differ.
std::string mint_terminal_receipt_text_with_emitted(const boundary::TerminalBoundary& record,
                                                    std::string_view emitted);

}  // namespace terminal::receipt
