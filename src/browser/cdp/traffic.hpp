#pragma once

// How many DevTools messages this process has sent, for benchmarks that show
// a path makes no browser traffic.

#include <cstdint>

namespace browser::cdp {

std::uint64_t devtools_messages_sent();

}  // namespace browser::cdp
