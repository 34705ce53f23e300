/*
 * Builds the single user message that asks for a first-open tour, makes the model call and turns
 * the answer into text for other stages. The intent, the required truths and the tropes flow
 * through vision_user_block into vision_messages, and run_mockup_vision sends the result. A
 * successful reply is cut down to its trimmed body by MockupVisionArtifacts, which can be written
 * as JSON or rendered under a heading. Nothing is kept between calls.
 */
#include "tavrin_mise/mockup_vision/mockup_vision.hpp"

#include "platform/text/trim.hpp"

namespace tavrin_mise::mockup_vision {

namespace {

std::string trimmed_text(std::string_view text) { return std::string(platform::text::trim(text)); }

}  // namespace

// All three headings are written even when their input is blank or empty, so the prompt has the
// same shape on each call.
std::string vision_user_block(std::string_view intent, const std::vector<std::string>& what_must_be_true,
                              const std::vector<world_recon::DesignTropeEntry>& tropes) {
  std::string out(VISION_INSTRUCTION);
  out += "\n\nOUTCOME INTENT:\n";
  out += trimmed_text(intent);
  out += "\n\nWHAT MUST BE TRUE:";
  for (const std::string& entry : what_must_be_true) {
    const std::string line = trimmed_text(entry);
    if (line.empty()) continue;
    out += "\n- ";
    out += line;
  }
  out += "\n\nTROPES TO AVOID:";
  for (std::size_t index = 0; index < tropes.size(); ++index) {
    const std::string trope = trimmed_text(tropes[index].trope);
    if (trope.empty()) continue;
    out += '\n';
    // The number is the entry's position in the input, not a count of printed lines: with a blank
    // second entry of three, the list reads 1. and 3.
    out += std::to_string(index + 1);
    out += ". ";
    out += trope;
    const std::string why = trimmed_text(tropes[index].why_bad);
    if (!why.empty()) {
      out += " \xE2\x80\x94 ";
      out += why;
    }
  }
  return out;
}

MockupVisionArtifacts MockupVisionArtifacts::from(const llm::ProseOut& reply) {
  return MockupVisionArtifacts{trimmed_text(reply.body)};
}

platform::OrderedJson MockupVisionArtifacts::to_ordered_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["body"] = body;
  return out;
}

std::string render_mockup_vision(const MockupVisionArtifacts& artifact) {
  // Trimmed again because body is a public field that can be filled without going through from().
  const std::string body = trimmed_text(artifact.body);
  if (body.empty()) return {};
  return std::string(FIRST_OPEN_HEADING) + "\n" + body;
}

std::vector<::llm::ChatMessage> vision_messages(std::string_view intent,
                                                const std::vector<std::string>& what_must_be_true,
                                                const std::vector<world_recon::DesignTropeEntry>& tropes) {
  return {::llm::ChatMessage::user(vision_user_block(intent, what_must_be_true, tropes))};
}

platform::Result<::llm::StructuredCompletion<llm::ProseOut>> run_mockup_vision(
    const llm::CallSettings& settings, std::string_view intent, const std::vector<std::string>& what_must_be_true,
    const std::vector<world_recon::DesignTropeEntry>& tropes, const platform::runtime::CancellationToken& cancel) {
  const auto messages = vision_messages(intent, what_must_be_true, tropes);
  auto completion = llm::structured_completion<llm::ProseOut>(settings, MOCKUP_VISION_SCHEMA_NAME, messages,
                                                              MOCKUP_VISION_SCHEMA_NAME, llm::prose_schema(), cancel,
                                                              MOCKUP_VISION_TEMPERATURE);
  // Only a failed call is an error here; a reply with a blank body is returned as a success, so
  // the caller has to check for it.
  if (!completion) return platform::fail(std::string(MOCKUP_VISION_ERROR_PREFIX) + completion.error());
  return completion;
}

}  // namespace tavrin_mise::mockup_vision
