#include "chat_lanes/native_audio/native_audio.hpp"

namespace native_audio {

platform::Result<void> NativeAudioRegistry::start_recording(std::string_view, std::string, std::string,
                                                            std::optional<std::string>) {
  // The key and the rest are dropped here, unused: nothing is kept or sent.
  return platform::fail(std::string(NOT_AVAILABLE_TEXT));
}

}  // namespace native_audio
