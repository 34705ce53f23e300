#include "host_chat_turn/transcription/image_transcription.hpp"

#include <array>
#include <utility>

#include "host_chat_turn/side_calls/deadline_call.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "llm/service_endpoints.hpp"
#include "llm/structured_completion.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::transcription {

namespace {

constexpr std::array<std::string_view, 51> VISION_MODELS = {
    "anthropic/claude-haiku-4.5",
    "anthropic/claude-sonnet-5.5",
    "anthropic/claude-sonnet-4.6",
    "anthropic/claude-fable-5",
    "anthropic/claude-fable-5.1",
    "anthropic/claude-opus-5.5",
    "anthropic/claude-opus-4.8",
    "anthropic/claude-opus-4.7",
    "deepseek/deepseek-v4-flash-vision-exp",
    "deepseek/deepseek-v4.1-flash",
    "google/gemma-4-31b-it:free",
    "google/gemma-4-31b-it",
    "google/gemini-3.8-flash",
    "google/gemini-3.1-pro-preview",
    "meta/muse-spark-1.3",
    "meta/muse-spark-1.3-contributor",
    "mistralai/mistral-large-2512",
    "mistralai/ministral-14b-2512",
    "mistralai/mistral-medium-3-5",
    "minimax/minimax-m3",
    "moonshotai/kimi-k3",
    "moonshotai/kimi-k2.7-code",
    "moonshotai/kimi-k2.6",
    "nvidia/nemotron-3-nano-omni-30b-a3b-reasoning:free",
    "openai/gpt-6-astra",
    "openai/gpt-6.1-sol",
    "openai/gpt-6-sol",
    "openai/gpt-6-luna",
    "openai/gpt-5.6-luna",
    "openai/gpt-5.6-terra",
    "openai/gpt-5.6-sol",
    "openai/gpt-5.5",
    "openai/gpt-5.4-pro",
    "openai/gpt-5.4",
    "openai/gpt-5.4-mini",
    "openai/gpt-5.4-nano",
    "qwen/qwen3.5-9b",
    "qwen/qwen3.6-plus",
    "qwen/qwen3.6-35b-a3b",
    "qwen/qwen3.6-27b",
    "qwen/qwen3.7-flash",
    "qwen/qwen3.7-plus",
    "qwen/qwen3.8-flash",
    "qwen/qwen3.8-max-0902",
    "qwen/qwen3.8-27b",
    "thinkingmachines/inkling-small",
    "xiaomi/mimo-v2.5",
    "x-ai/grok-4.5",
    "x-ai/grok-4.6",
    "x-ai/grok-4.7",
    "z-ai/glm-5.3-flash",
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> VISION_ALIASES = {{
    {"qwen/qwen3.8-max", "qwen/qwen3.8-max-0902"},
    {"stealth/ox-alpha", "z-ai/glm-5.3-flash"},
    {"anthropic/claude-opus-5", "anthropic/claude-opus-5.5"},
    {"anthropic/claude-sonnet-5", "anthropic/claude-sonnet-5.5"},
    {"google/gemini-3.5-flash-lite", "google/gemini-3.8-flash"},
    {"google/gemini-3.6-flash", "google/gemini-3.8-flash"},
    {"google/gemini-3.7-flash", "google/gemini-3.8-flash"},
    {"meta/muse-spark-1.2", "meta/muse-spark-1.3"},
    {"meta/muse-spark-1.2-contributor", "meta/muse-spark-1.3-contributor"},
}};

std::string_view trimmed_overlay_field(const std::optional<std::string>& value) {
  return value ? platform::text::trim(*value) : std::string_view();
}

bool is_openrouter_overlay(const HostTurnLlmOverlay& overlay) {
  return platform::text::ascii_eq_ignore_case(trimmed_overlay_field(overlay.provider), "openrouter");
}

std::string_view vision_lookup_id(std::string_view model) {
  for (const auto& [requested, looked_up] : VISION_ALIASES) {
    if (model == requested) return looked_up;
  }
  return model;
}

}  // namespace

bool model_supports_vision(const std::optional<HostTurnLlmOverlay>& overlay) {
  if (!overlay) return false;
  // An endpoint of its own decides before the key rule: a local server or
  // the hosted proxy is paid without an OpenRouter key.
  if (!trimmed_overlay_field(overlay->endpoint).empty()) return true;
  const bool paid_by_openrouter_key =
      is_openrouter_overlay(*overlay) && !trimmed_overlay_field(overlay->api_key).empty();
  if (trimmed_overlay_field(overlay->byok_key).empty() && !paid_by_openrouter_key) return false;
  const std::string_view model = vision_lookup_id(trimmed_overlay_field(overlay->model));
  for (std::string_view id : VISION_MODELS) {
    if (platform::text::ascii_eq_ignore_case(model, id)) return true;
  }
  return false;
}

std::string transcription_or_key(const std::optional<HostTurnLlmOverlay>& overlay) {
  if (!overlay) return {};
  if (const std::string_view own = trimmed_overlay_field(overlay->byok_key); !own.empty()) return std::string(own);
  if (is_openrouter_overlay(*overlay)) return std::string(trimmed_overlay_field(overlay->api_key));
  return {};
}

std::string merge_image_transcription_result(std::string_view base, const std::optional<std::string>& transcription,
                                             std::size_t image_count) {
  std::optional<std::string> note;
  if (transcription) {
    const std::string_view text = platform::text::trim(*transcription);
    if (!text.empty()) note = std::string(TRANSCRIPTION_NOTE) + std::string(text);
  } else {
    note = std::string(UNAVAILABLE_NOTE_HEAD) + std::to_string(image_count) + std::string(UNAVAILABLE_NOTE_TAIL);
  }
  const std::string_view trimmed_base = platform::text::trim(base);
  if (!note) return std::string(trimmed_base);
  if (trimmed_base.empty()) return *note;
  return std::string(trimmed_base) + "\n\n" + *note;
}

std::optional<TranscriptionOutcome> transcribe_images_for_turn(const TranscriptionInput& input,
                                                              const platform::runtime::CancellationToken& turn_cancel) {
  if (input.images.empty() || model_supports_vision(input.overlay)) return std::nullopt;
  TranscriptionOutcome outcome;
  std::optional<std::string> transcription;
  const std::string key = transcription_or_key(input.overlay);
  if (!key.empty()) {
    const std::vector<llm::ChatMessage> messages = {
        llm::ChatMessage::user(std::string(TRANSCRIPTION_PROMPT)).with_image_parts(input.images)};
    const std::string site_address = llm::current_endpoints().site_address;
    for (std::string_view model : TRANSCRIPTION_MODELS) {
      if (turn_cancel.is_cancelled()) break;
      auto call = side_calls::call_with_deadline(
          turn_cancel, input.call_time_limit, [&](const platform::runtime::CancellationToken& token) {
            return llm::text_completion_at(key, model, messages, TRANSCRIPTION_TEMPERATURE, TRANSCRIPTION_LABEL,
                                           site_address, std::nullopt, token, TRANSCRIPTION_MAX_TOKENS);
          });
      // A stop by the user ends the attempts; a call past its limit only
      // moves on to the next model.
      if (turn_cancel.is_cancelled()) break;
      if (!call.result) continue;
      side_calls::add_usage(outcome.usage, call.result->usage);
      const std::string_view text = platform::text::trim(call.result->text);
      if (!text.empty()) {
        transcription = std::string(text);
        break;
      }
    }
  }
  outcome.text = merge_image_transcription_result(input.base_text, transcription, input.images.size());
  return outcome;
}

}  // namespace host_chat_turn::transcription
