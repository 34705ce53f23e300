#pragma once

// Tells a failure that a pause can wait out (credits ran out, the provider
// timed out or broke off) from one that ends the job. The provider client's
// error codes are tested first, then lower-cased phrases; a recoverable
// failure seals the job with the reason, so that the user can resume it.

#include <optional>
#include <string_view>

#include "tavrin/seals/seal.hpp"

namespace tavrin::outcomes {

// Tokens, Provider, or none when a pause would not help. Accepts any text.
std::optional<seals::PauseReason> soft_fail_pause_reason(std::string_view error);

}  // namespace tavrin::outcomes
