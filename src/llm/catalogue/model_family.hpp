#pragma once

#include <string>
#include <string_view>

namespace llm::catalogue {

// Each test trims the id and folds A-Z before matching; an empty id matches none.
std::string normalize_model_id(std::string_view model);

bool is_anthropic_openrouter_model(std::string_view model);
bool is_deepseek_openrouter_model(std::string_view model);
bool is_qwen_openrouter_model(std::string_view model);
bool is_llama_openrouter_model(std::string_view model);
bool is_muse_openrouter_model(std::string_view model);
bool is_openai_openrouter_model(std::string_view model);

}  // namespace llm::catalogue
