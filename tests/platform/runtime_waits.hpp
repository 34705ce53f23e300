#pragma once

#include <chrono>

namespace runtime_test {

// Bounds a wait that should end early; it never elapses when the code is right.
inline constexpr std::chrono::seconds NEVER{10};

}  // namespace runtime_test
