/*
 * Builds the JSON function descriptions offered to the Designer's model, and pulls the plain texts
 * out of a message list. It keeps no state; both tools go through one helper, so they share the
 * same envelope.
 */
#include "tavrin_host/designer/tools.hpp"

namespace tavrin_host::designer {

using platform::Json;

namespace {

Json designer_string_property(std::string_view description) {
  return Json{{"type", "string"}, {"description", std::string(description)}};
}

// The `required` list and the `properties` object come in separately and nothing compares them, so
// a property renamed in one must be renamed in the other.
Json designer_function_tool(std::string_view name, std::string_view description, Json properties,
                            std::vector<std::string> required) {
  Json parameters{{"type", "object"},
                  {"additionalProperties", false},
                  {"required", std::move(required)},
                  {"properties", std::move(properties)}};
  return Json{{"type", "function"},
              {"function",
               {{"name", std::string(name)},
                {"description", std::string(description)},
                {"parameters", std::move(parameters)}}}};
}

}  // namespace

std::vector<Json> designer_challenge_tools() {
  std::vector<Json> tools;
  tools.push_back(designer_function_tool(
      CHALLENGE_TOOL,
      "Issue the design challenge to the Coder. Returns findings, proposed stance, and what must change.",
      Json{{"findings", designer_string_property("Concrete drifts found against the live surface, one per line.")},
           {"proposed_stance", designer_string_property("The stance this surface should hold.")},
           {"must_change", designer_string_property("The specific changes the Coder must make.")}},
      {"findings", "proposed_stance", "must_change"}));
  tools.push_back(designer_function_tool(
      SIGN_OFF_TOOL,
      "Sign off: the checks pass against the live surface and the design system MD is coherent. Ends the fight.",
      Json{{"summary", designer_string_property("One-sentence summary of the delivered design system.")}},
      {"summary"}));
  return tools;
}

// The result can be shorter than the input, so its positions do not match message positions.
// Contents "a", null and "" give two texts, "a" and "": an empty string is kept, a null is
// skipped.
std::vector<std::string> transcript_texts(const Json& messages) {
  std::vector<std::string> texts;
  if (!messages.is_array()) return texts;
  for (const Json& message : messages) {
    if (!message.is_object()) continue;
    auto content = message.find("content");
    if (content != message.end() && content->is_string()) texts.push_back(content->get<std::string>());
  }
  return texts;
}

}  // namespace tavrin_host::designer
