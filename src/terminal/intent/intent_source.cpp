/*
 * Adapts the free classifier function to the workspace_files interface; the shared instance is
 * built on the first call and returned by later ones.
 */
#include "terminal/intent/intent_source.hpp"

#include "terminal/intent/intent.hpp"

namespace terminal::intent {

std::string ClassifiedIntents::terminal_intent(std::string_view command) const {
  return intent::terminal_intent(command);
}

std::shared_ptr<const workspace_files::leading_cd::TerminalIntentSource> classified_intents() {
  static const auto SHARED = std::make_shared<const ClassifiedIntents>();
  return SHARED;
}

}  // namespace terminal::intent
