#pragma once

// Model settings of a job: the override a brief may carry, the settings the
// coding backend runs its coding turns with, and the orchestrator's own
// model. All are plain values built in memory; only the override is read
// from JSON (inside the brief).

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace tavrin::brief {

inline constexpr std::string_view PROVIDER_OPENAI_COMPATIBLE = "openai_compatible";
inline constexpr std::string_view PROVIDER_OPENROUTER = "openrouter";

// The brief's model override as it arrives; every key may be left out or null.
struct OptionalLlmOverlay {
  std::optional<std::string> provider;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::optional<std::string> endpoint;
  std::optional<std::string> byok_key;

  static const platform::json_record::RecordReader<OptionalLlmOverlay>& json_reader();
  bool operator==(const OptionalLlmOverlay&) const = default;
};

// What the coding backend runs the job's coding turns with. Never serialised.
struct BackendModelConfig {
  std::string provider;  // PROVIDER_OPENAI_COMPATIBLE or PROVIDER_OPENROUTER
  std::string api_key;
  std::string model;
  // Trimmed; only with PROVIDER_OPENAI_COMPATIBLE.
  std::optional<std::string> endpoint;
  // OpenRouter provider preferences ({"ignore": ["coreweave"]}) when set.
  std::optional<platform::Json> openrouter_provider;
  std::string byok_key;

  bool operator==(const BackendModelConfig&) const = default;
};

// The override's settings for the coding backend; none when it names no key,
// model, endpoint or provider (a user's own key alone is not a setting).
std::optional<BackendModelConfig> backend_model_config_from_overlay(const OptionalLlmOverlay& overlay);

inline constexpr std::string_view DRIVER_SOURCE_TAG = "virelo_tavrin";
inline constexpr std::string_view DRIVER_PURPOSE_TAG = "coding_tavrin_decision";

inline constexpr std::string_view NO_MODEL_TEXT = "Tavrin requires a selected model.";
inline constexpr std::string_view NO_OPENROUTER_KEY_TEXT = "Tavrin requires an OpenRouter API key.";

// The orchestrator's own model settings.
struct DriverLlm {
  std::string api_key;
  std::string model;
  std::string byok_key;
  std::string source_tag;
  std::string purpose_tag;
  std::optional<std::string> endpoint;
  std::string_view app_referer;
  std::string_view app_title;

  // The driver of a desktop job: key, model and endpoint as given, the fixed
  // tags, the product's address and title.
  static DriverLlm virelo_host(std::string api_key, std::string model, std::optional<std::string> endpoint);
  // The driver with the user's own key, trimmed (blank gives empty).
  DriverLlm with_byok_key(std::string_view key) &&;
  // A model is always needed; a key unless a custom endpoint is set.
  platform::Result<void> ensure_runnable() const;
  BackendModelConfig backend_model_config() const;

  bool operator==(const DriverLlm&) const = default;
};

}  // namespace tavrin::brief
