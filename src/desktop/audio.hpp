#pragma once

// Native audio recording. This platform records nothing: start, chunk and
// stop answer with one fixed refusal, and abort simply acknowledges.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace desktop {

inline constexpr std::string_view NOT_AVAILABLE_TEXT = "Native desktop audio is not available on this platform.";

// Application state registered at start-up; it holds no sessions here.
class NativeAudioRegistry {
 public:
  platform::Result<void> start_recording(std::string_view window_label, std::string api_key, std::string model,
                                         std::optional<std::string> endpoint);
};

}  // namespace desktop
