#pragma once

// The classifier of `terminal_intent` behind the interface that libraries
// below the terminal ask through (the tool cards' intent, the output-cap
// rule). Stateless; one shared instance serves every caller and thread.

#include <memory>
#include <string>
#include <string_view>

#include "workspace_files/leading_cd/terminal_intent_source.hpp"

namespace terminal::intent {

class ClassifiedIntents final : public workspace_files::leading_cd::TerminalIntentSource {
 public:
  std::string terminal_intent(std::string_view command) const override;
};

std::shared_ptr<const workspace_files::leading_cd::TerminalIntentSource> classified_intents();

}  // namespace terminal::intent
