#include "desktop/audio.hpp"

namespace desktop {

platform::Result<void> NativeAudioRegistry::start_recording(std::string_view, std::string, std::string,
                                                            std::optional<std::string>) {
  // The key and the rest are dropped here, unused: nothing is kept or sent.
  return platform::fail(std::string(NOT_AVAILABLE_TEXT));
}

}  // namespace desktop
