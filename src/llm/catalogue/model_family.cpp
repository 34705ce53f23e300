/*
 * Sorts model ids into families by their text alone. Each test normalizes the id itself, so a
 * caller may pass it raw, and then looks for a vendor prefix, a family word, or either of the two.
 * The tests are separate answers, not one choice: "deepseek/r1-distill-llama-70b" passes both the
 * deepseek and the llama test.
 */
#include "llm/catalogue/model_family.hpp"

#include "platform/text/text.hpp"

namespace llm::catalogue {

namespace {

bool has(std::string_view text, std::string_view part) {
  return !text.empty() && text.find(part) != std::string_view::npos;
}

bool starts(std::string_view text, std::string_view prefix) {
  return !text.empty() && text.starts_with(prefix);
}

}  // namespace

std::string normalize_model_id(std::string_view model) {
  return platform::text::ascii_lower(platform::text::trim(model));
}

bool is_anthropic_openrouter_model(std::string_view model) {
  const std::string id = normalize_model_id(model);
  return starts(id, "anthropic/") || has(id, "claude");
}

bool is_deepseek_openrouter_model(std::string_view model) {
  return has(normalize_model_id(model), "deepseek");
}

bool is_qwen_openrouter_model(std::string_view model) {
  const std::string id = normalize_model_id(model);
  return starts(id, "alibaba/") || has(id, "qwen");
}

bool is_muse_openrouter_model(std::string_view model) {
  const std::string id = normalize_model_id(model);
  return starts(id, "meta/muse") || has(id, "muse-");
}

bool is_llama_openrouter_model(std::string_view model) {
  // Asked first because the patterns overlap: "meta-llama/muse-1" has the prefix tested below but
  // also holds "muse-", and it must count as muse only.
  if (is_muse_openrouter_model(model)) return false;
  const std::string id = normalize_model_id(model);
  return starts(id, "meta-llama/") || has(id, "/llama") || has(id, "llama-") || has(id, "llama_");
}

bool is_openai_openrouter_model(std::string_view model) {
  return starts(normalize_model_id(model), "openai/");
}

}  // namespace llm::catalogue
