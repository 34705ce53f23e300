/*
 * Asks the model to name the screens of a product and turns its answer into a clean list, JSON and
 * prompt text. name_user_block and name_schema shape the request that run_visual_surfaces_name
 * sends, and the record readers describe the reply's fields. The call returns the entries
 * uncleaned; named_from_wake is the step that trims them and rejects a list without names. The
 * cleaned entries can then be stored through VisualSurfacesArtifacts or rendered as a bullet list.
 */
#include "tavrin_mise/visual_surfaces/visual_surfaces.hpp"

#include "platform/text/trim.hpp"

namespace tavrin_mise::visual_surfaces {

using platform::Json;
using platform::json_record::RecordReader;

namespace {

std::string trim_copy(std::string_view text) { return std::string(platform::text::trim(text)); }

}  // namespace

const RecordReader<VisualSurfaceName>& VisualSurfaceName::json_reader() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; C++ makes this first initialisation safe between threads.
  static const auto reader = RecordReader<VisualSurfaceName>("VisualSurfaceName")
                                 .required("name", &VisualSurfaceName::name)
                                 .optional("responsibilities", &VisualSurfaceName::responsibilities)
                                 .alias("role");
  return reader;
}

platform::OrderedJson VisualSurfaceName::to_ordered_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["name"] = name;
  // Leaving the key out still reads back to an equal record, because the reader treats it as
  // optional and the field starts empty.
  if (!responsibilities.empty()) out["responsibilities"] = responsibilities;
  return out;
}

Json VisualSurfaceName::to_json() const {
  Json out{{"name", name}};
  if (!responsibilities.empty()) out["responsibilities"] = responsibilities;
  return out;
}

const RecordReader<VisualSurfacesNameOut>& VisualSurfacesNameOut::json_reader() {
  // A reply without the list is readable and leaves surfaces empty; named_from_wake later turns
  // that into an error.
  static const auto reader = RecordReader<VisualSurfacesNameOut>("VisualSurfacesNameOut")
                                 .optional("surfaces", &VisualSurfacesNameOut::surfaces);
  return reader;
}

Json VisualSurfacesNameOut::to_json() const {
  Json list = Json::array();
  for (const VisualSurfaceName& surface : surfaces) list.push_back(surface.to_json());
  return Json{{"surfaces", std::move(list)}};
}

platform::OrderedJson VisualSurfacesArtifacts::to_ordered_json() const {
  platform::OrderedJson list = platform::OrderedJson::array();
  for (const VisualSurfaceName& surface : named) list.push_back(surface.to_ordered_json());
  platform::OrderedJson out = platform::OrderedJson::object();
  out["named"] = std::move(list);
  return out;
}

// The intent and the mockup text are trimmed, and blank truths are skipped so that no bare bullet
// appears. The headings stay even when nothing follows them.
std::string name_user_block(std::string_view intent, const std::vector<std::string>& what_must_be_true,
                            std::string_view mock_text) {
  std::string out(NAME_INSTRUCTION_1);
  out += "\n\n";
  out += NAME_INSTRUCTION_2;
  out += "\n\nOUTCOME INTENT:\n";
  out += trim_copy(intent);
  out += "\n\nMOCKUP VISION:\n";
  out += trim_copy(mock_text);
  out += "\n\nWHAT MUST BE TRUE:";
  for (const std::string& entry : what_must_be_true) {
    const std::string line = trim_copy(entry);
    if (line.empty()) continue;
    out += "\n- ";
    out += line;
  }
  return out;
}

// The schema asks for more than the readers insist on: both item fields are required and at least
// one surface must be present, while the reader demands only a name. A name made of spaces still
// fits the schema, which is why the entries are filtered afterwards.
Json name_schema() {
  const Json item{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"name", "responsibilities"})},
      {"properties",
       {{"name", {{"type", "string"}}},
        {"responsibilities",
         {{"type", "string"}, {"description", "What from the mockup vision this surface is responsible for"}}}}}};
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", Json::array({"surfaces"})},
              {"properties", {{"surfaces", {{"type", "array"}, {"minItems", 1}, {"items", item}}}}}};
}

// Order and repeats are preserved. For example, " Home ", "  " and "Home" give two entries, both
// named "Home".
std::vector<VisualSurfaceName> collect_names(std::vector<VisualSurfaceName> surfaces) {
  std::vector<VisualSurfaceName> out;
  for (VisualSurfaceName& surface : surfaces) {
    std::string name = trim_copy(surface.name);
    // Responsibilities alone do not save an entry; without a name it is dropped whole.
    if (name.empty()) continue;
    out.push_back(VisualSurfaceName{std::move(name), trim_copy(surface.responsibilities)});
  }
  return out;
}

platform::Result<std::vector<VisualSurfaceName>> named_from_wake(std::vector<VisualSurfaceName> surfaces) {
  std::vector<VisualSurfaceName> named = collect_names(std::move(surfaces));
  // Checked after cleaning, so a list holding only blank names fails in the same way as an empty
  // one.
  if (named.empty()) return platform::fail(std::string(EMPTY_LIST_TEXT));
  return named;
}

// Trims for itself, so it also accepts entries that never went through collect_names.
std::string render_visual_surfaces(const std::vector<VisualSurfaceName>& surfaces) {
  std::string lines;
  for (const VisualSurfaceName& surface : surfaces) {
    const std::string name = trim_copy(surface.name);
    if (name.empty()) continue;
    // The line feed comes before each bullet, so the heading needs none of its own and the text
    // ends without one.
    lines += "\n- ";
    lines += name;
    const std::string duty = trim_copy(surface.responsibilities);
    if (!duty.empty()) {
      lines += " \xE2\x80\x94 ";
      lines += duty;
    }
  }
  // Nothing was added when no entry had a name, and the heading is then left out too, so callers
  // can test the result for emptiness.
  if (lines.empty()) return {};
  return std::string(SURFACES_HEADING) + lines;
}

std::vector<::llm::ChatMessage> name_messages(std::string_view intent,
                                              const std::vector<std::string>& what_must_be_true,
                                              std::string_view mock_text) {
  return {::llm::ChatMessage::user(name_user_block(intent, what_must_be_true, mock_text))};
}

platform::Result<::llm::StructuredCompletion<VisualSurfacesNameOut>> run_visual_surfaces_name(
    const llm::CallSettings& settings, std::string_view intent, const std::vector<std::string>& what_must_be_true,
    std::string_view mock_text, const platform::runtime::CancellationToken& cancel) {
  const auto messages = name_messages(intent, what_must_be_true, mock_text);
  auto completion = llm::structured_completion<VisualSurfacesNameOut>(
      settings, VISUAL_SURFACES_SCHEMA_NAME, messages, VISUAL_SURFACES_SCHEMA_NAME, name_schema(), cancel,
      VISUAL_SURFACES_TEMPERATURE);
  // The prefix tells which call failed once the error text is passed on. It also means that a
  // plain "stopped" from the call no longer equals that word exactly.
  if (!completion) return platform::fail(std::string(VISUAL_SURFACES_ERROR_PREFIX) + completion.error());
  return completion;
}

}  // namespace tavrin_mise::visual_surfaces
