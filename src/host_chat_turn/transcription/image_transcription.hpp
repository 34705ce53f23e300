#pragma once

// Images for a model that cannot see them: a vision model describes them
// once, before the turn context is minted, and the description goes into
// the user's text under a fixed heading; the images themselves are then not
// sent. Transcription never fails the turn: without a usable key, or when
// both transcription models fail, the text says the images could not be
// transcribed. Each model call has its own time limit, so a hanging provider
// cannot hold the turn.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "turn_bus/records/turn_request_records.hpp"

namespace host_chat_turn::transcription {

using turn_bus::records::HostTurnLlmOverlay;

inline constexpr std::string_view TRANSCRIPTION_MODELS[] = {"deepseek/deepseek-v4-flash-vision-exp",
                                                            "google/gemini-3.8-flash"};
inline constexpr std::string_view TRANSCRIPTION_PROMPT =
    "Transcribe and describe the attached image(s) for a coding agent that cannot see pixels.\n"
    "For each image, cover:\n"
    "1) what the image is (screenshot, UI, diagram, photo, document, etc.)\n"
    "2) visible text/code verbatim when readable\n"
    "3) layout and important UI structure\n"
    "4) anything relevant to debugging or implementing the user request\n"
    "Be concise and factual. Do not invent text that is not visible.\n"
    "If multiple images are attached, label each by its provided name.";
inline constexpr std::string_view TRANSCRIPTION_NOTE =
    "[image transcription \xE2\x80\x94 media was transcribed for a non-vision model]\n\n"
    "# Attached Image Transcription\n\n";
inline constexpr std::string_view UNAVAILABLE_NOTE_HEAD =
    "[image transcription unavailable \xE2\x80\x94 media could not be transcribed for a non-vision model]\n\n"
    "# Attached Image Transcription Unavailable\n\n"
    "status: unavailable\n"
    "reason: transcription_failed\n"
    "image_count: ";
inline constexpr std::string_view UNAVAILABLE_NOTE_TAIL =
    "\nThe user attached image(s), but transcription failed. Proceed from the user text and attachment names only.";
inline constexpr std::uint32_t TRANSCRIPTION_MAX_TOKENS = 1'200;
inline constexpr double TRANSCRIPTION_TEMPERATURE = 0.1;
// Per model call, retries included.
inline constexpr std::chrono::milliseconds TRANSCRIPTION_CALL_TIME_LIMIT{60'000};
inline constexpr std::string_view TRANSCRIPTION_LABEL = "virelo-image-transcription";

// Whether the model of the overlay takes images. A non-blank endpoint (an
// OpenAI-compatible server or the hosted proxy) is trusted to, whatever key
// pays; otherwise only an OpenRouter model of the vision list, paid by the
// user's own key or an OpenRouter key.
bool model_supports_vision(const std::optional<HostTurnLlmOverlay>& overlay);
// The key that pays for a transcription; "" when there is none.
std::string transcription_or_key(const std::optional<HostTurnLlmOverlay>& overlay);
std::string merge_image_transcription_result(std::string_view base, const std::optional<std::string>& transcription,
                                             std::size_t image_count);

struct TranscriptionInput {
  std::optional<HostTurnLlmOverlay> overlay;
  std::vector<llm::ImagePart> images;
  // The message's model content when it has one, else its text.
  std::string base_text;
  std::chrono::milliseconds call_time_limit = TRANSCRIPTION_CALL_TIME_LIMIT;
};

struct TranscriptionOutcome {
  // Replaces the user's text for the rest of the turn; the images are dropped.
  std::string text;
  // What the calls cost, for the turn's usage.
  llm::LlmUsage usage;
};

// None when there are no images or the model sees them: the images go to
// the model as they are.
std::optional<TranscriptionOutcome> transcribe_images_for_turn(const TranscriptionInput& input,
                                                              const platform::runtime::CancellationToken& turn_cancel);

}  // namespace host_chat_turn::transcription
