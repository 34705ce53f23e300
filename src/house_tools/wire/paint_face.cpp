#include "house_tools/wire/paint_face.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "house_tools/wire/catalogue.hpp"
#include "house_tools/wire/mutation_flight.hpp"
#include "llm/stream_reader.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/join.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::wire {

namespace {

using platform::Json;

constexpr std::array<std::string_view, 9> PAINT_BODY_FIELDS = {
    "content",      "old_text",         "new_text",         "old_string",           "new_string",
    "replacement",  "file_content",     "replacement_text", "exact_text_to_replace"};

bool is_paint_body_field(std::string_view key) {
  return std::find(PAINT_BODY_FIELDS.begin(), PAINT_BODY_FIELDS.end(), key) != PAINT_BODY_FIELDS.end();
}

std::string trimmed_string(const Json& object, std::string_view key) {
  auto value = platform::get_string(object, key);
  return value ? std::string(platform::text::trim(*value)) : std::string();
}

// value[outer][inner], when both are objects' members. Looked up by key:
// a JSON pointer parses its text on every call, and cards are asked for
// their identity at every paint.
const Json* member_at(const Json& value, std::string_view outer, std::string_view inner) {
  const Json* found = platform::find_member(value, outer);
  return found != nullptr ? platform::find_member(*found, inner) : nullptr;
}

std::string raw_string_at(const Json& value, std::string_view outer, std::string_view inner) {
  const Json* found = member_at(value, outer, inner);
  return found != nullptr && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<std::string> research_questions(const Json& arguments) {
  std::vector<std::string> raw;
  if (auto question = platform::get_string(arguments, "question")) raw.push_back(*question);
  if (auto query = platform::get_string(arguments, "query")) raw.push_back(*query);
  for (std::string_view key : {"queries", "codebase_understanding_queries"}) {
    const Json* list = platform::find_member(arguments, key);
    if (list == nullptr || !list->is_array()) continue;
    for (const auto& item : *list) {
      if (item.is_string()) raw.push_back(item.get<std::string>());
    }
  }
  std::vector<std::string> questions;
  PathSeen folded;
  for (const auto& text : raw) {
    const std::string_view trimmed = platform::text::trim(text);
    if (trimmed.empty()) continue;
    if (!folded.insert(platform::text::ascii_lower(trimmed)).second) continue;
    questions.emplace_back(trimmed);
  }
  return questions;
}

Json research_observation(std::string_view card_id, ToolKind kind, const std::vector<std::string>& questions) {
  Json jobs = Json::array();
  Json progress = Json::array();
  for (std::size_t i = 0; i < questions.size(); ++i) {
    jobs.push_back(Json{{"id", std::string(card_id) + ":" + std::to_string(i)},
                        {"question", questions[i]},
                        {"query", questions[i]},
                        {"status", "running"}});
    progress.push_back(Json{{"query", questions[i]}, {"status", "running"}});
  }
  std::uint64_t budget = 0;
  std::string hint;
  std::string_view name = "research_codebase";
  if (kind == ToolKind::WebResearch) {
    budget = 60;
    hint = "Waiting up to 60s";
    name = "research_web";
  } else if (kind == ToolKind::QuorvexAnalyze) {
    budget = 240;
    hint = "Waiting up to " + std::to_string(budget / 60) + ":" + (budget % 60 < 10 ? "0" : "") +
           std::to_string(budget % 60);
    name = "quorvex_analyze";
  }
  return Json{{"kind", name},
              {"jobs", std::move(jobs)},
              {"progress", std::move(progress)},
              {"waitBudgetSeconds", budget},
              {"waitHint", hint}};
}

// The card shows a head of each text of the arguments, and of all of them
// together: a model may stream megabytes into one path, command or
// question, or a list of hundreds of thousands, and every paint would send
// them again, once for each place the card shows them.
constexpr std::size_t FACE_TEXT_BYTES = 16 * 1024;
constexpr std::size_t FACE_TEXTS_BYTES = 32 * 1024;
// The most items of one list the card shows.
constexpr std::size_t FACE_LIST_ITEMS = 256;

// Room above a head for the mark a cut text ends with, so a text already cut
// is left as it is.
constexpr std::size_t FACE_TEXT_MARK_ROOM = 256;

// Marks a text the card shows only a head of, when the call was not cut.
constexpr std::string_view FACE_TEXT_RUNS_ON = "\u2026";

struct TextCut {
  std::string_view mark;
  std::size_t left = FACE_TEXTS_BYTES;  // of the texts' budget
};

void cut_texts(Json& value, TextCut& cut) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const std::size_t head = std::min(FACE_TEXT_BYTES, cut.left);
    if (text.size() <= head + FACE_TEXT_MARK_ROOM) {
      cut.left -= std::min(cut.left, text.size());
      return;
    }
    std::size_t at = head;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    std::string shown = text.substr(0, at);
    shown += cut.mark;
    value = std::move(shown);
    cut.left -= head;
    return;
  }
  if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    std::size_t kept = 0;
    // Items past the texts' budget are left out, not shown as marks.
    while (kept < items.size() && kept < FACE_LIST_ITEMS && (cut.left > 0 || !items[kept].is_string())) {
      cut_texts(items[kept++], cut);
    }
    items.resize(kept);
  } else if (value.is_object()) {
    for (auto& [key, member] : value.get_ref<Json::object_t&>()) cut_texts(member, cut);
  }
}

// The arguments as the card shows them: bodies as their sizes, the texts as
// heads, ending in the cut's note where the stream cut the call.
Json shown_paint_args(const Json& arguments, std::string_view cut_note) {
  static_assert(FACE_TEXT_RUNS_ON.size() <= FACE_TEXT_MARK_ROOM);
  Json shown = strip_paint_body_fields(arguments);
  TextCut cut{.mark = cut_note.empty() ? FACE_TEXT_RUNS_ON : cut_note};
  cut_texts(shown, cut);
  return shown;
}

}  // namespace

bool is_sak_transport(std::string_view name) {
  return name.size() == 14 && platform::text::ascii_eq_ignore_case(name, "swissarmyknife");
}

std::optional<std::string> catalog_house(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  if (trimmed.empty()) return std::nullopt;
  std::string candidate = transport_to_house(trimmed).value_or(std::string(trimmed));
  if (candidate.empty() || is_sak_transport(candidate)) return std::nullopt;
  const std::string_view again = platform::text::trim(candidate);
  if (lookup(again) != nullptr || transport_to_house(again).has_value()) return candidate;
  return std::nullopt;
}

Json unwrap_tool_args(Json arguments) {
  for (std::string_view key : {"arguments", "input"}) {
    if (!arguments.is_object()) break;
    auto inner = arguments.find(key);
    if (inner != arguments.end() && inner->is_object()) return std::move(*inner);
  }
  if (!arguments.is_object()) return Json::object();
  Json out = std::move(arguments);
  for (std::string_view key : {"action", "toolName", "tool", "name", "arguments", "input"}) out.erase(std::string(key));
  return out;
}

Json unit_args_for_house(std::string_view house, Json arguments) {
  const DesktopAgentToolDef* row = resolve_row(house);
  if (row == nullptr || row->kind != ToolKind::Mcp) return unwrap_tool_args(std::move(arguments));
  Json out = Json::object();
  for (std::string_view key : {"server", "serverName", "tool"}) {
    std::string value = trimmed_string(arguments, key);
    if (!value.empty()) out[std::string(key)] = std::move(value);
  }
  return out;
}

Json strip_paint_body_fields(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(strip_paint_body_fields(item));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [key, member] : value.items()) {
    if (is_paint_body_field(key)) {
      if (member.is_string()) out[key + "Chars"] = member.get_ref<const std::string&>().size();
      continue;
    }
    out[key] = strip_paint_body_fields(member);
  }
  return out;
}

namespace {

// Whether a text the card shows of the arguments ends in the stream's cut
// note: the face that says a call was cut differs from the one before it
// even where its names, paths and questions are the same (a command).
bool shows_cut_note(const Json& value) {
  if (value.is_string()) {
    return platform::text::trim(value.get_ref<const std::string&>())
        .ends_with(platform::text::trim(llm::TOOL_ARGUMENTS_CUT_NOTE));
  }
  if (value.is_array() || value.is_object()) {
    for (const auto& member : value) {
      if (shows_cut_note(member)) return true;
    }
  }
  return false;
}

}  // namespace

std::string paint_face_identity(const Json& face) {
  std::vector<std::string> paths;
  if (const Json* flight = member_at(face, "observation", "mutationFlight")) paths = collect_paths(*flight);
  if (const Json* files = platform::find_member(face, "files");
      paths.empty() && files != nullptr && files->is_array() && !files->empty()) {
    paths = collect_paths(Json{{"files", *files}});  // only a list with entries holds paths
  }
  if (paths.empty()) {
    if (const Json* args = platform::find_member(face, "args")) paths = collect_paths(*args);
  }
  std::vector<std::string> questions;
  if (const Json* jobs = member_at(face, "observation", "jobs"); jobs != nullptr && jobs->is_array()) {
    for (const auto& job : *jobs) {
      const Json* value = platform::find_member(job, "question");
      if (value == nullptr) value = platform::find_member(job, "query");
      if (value != nullptr && value->is_string()) questions.push_back(value->get<std::string>());
    }
  }
  std::string identity = trimmed_string(face, "name");
  identity += '\x1E';
  identity += trimmed_string(face, "label");
  identity += '\x1E';
  identity += platform::text::join(paths, "\x1F");
  identity += '\x1E';
  identity += platform::text::join(questions, "\x1F");
  identity += '\x1E';
  identity += platform::text::join({raw_string_at(face, "observation", "serverName"),
                                    raw_string_at(face, "observation", "server"), raw_string_at(face, "observation", "tool")},
                                   "\x1F");
  if (const Json* args = platform::find_member(face, "args"); args != nullptr && shows_cut_note(*args)) {
    identity += "\x1E" "cut";
  }
  return identity;
}

Json fold_mutation_paint_face(std::optional<std::string>& slot, Json face) {
  const std::string name = trimmed_string(face, "name");
  const std::string house = transport_to_house(name).value_or(name);
  const std::string id = trimmed_string(face, "id");
  if (is_file_mutation_tool(house) && !id.empty()) {
    slot = id;
  } else {
    slot.reset();
  }
  return face;
}

Json mint_one_paint_face(std::string_view card_id, std::string_view transport_name, std::string_view house_name,
                         const Json& given_arguments, const std::optional<Json>& stream_index,
                         std::uint64_t streamed_bytes, const TerminalIntents* intents, std::string_view cut_note) {
  // Everything the card shows of the arguments comes from this one copy.
  const Json arguments = shown_paint_args(given_arguments, cut_note);
  const DesktopAgentToolDef* row = resolve_row(house_name);
  const ToolKind kind = row != nullptr ? row->kind : ToolKind::Unresolved;
  const std::string_view resolved = row != nullptr ? row->name : house_name;
  const std::string_view wire_kind = card_wire_kind(kind);
  const bool mutation = kind == ToolKind::FileMutation || is_file_mutation_tool(house_name);
  const bool create = resolved == "files_create_new";

  Json metadata = Json::object();
  auto& meta = metadata.get_ref<Json::object_t&>();
  meta.emplace("transportProviderToolCallId", card_id);
  meta.emplace("providerToolCallId", card_id);
  meta.emplace("wireKind", wire_kind);
  if (transport_name != house_name) {
    meta.emplace("transportToolName", transport_name);
    meta.emplace("streamedSemanticToolStart", true);
  } else {
    meta.emplace("streamedToolStart", true);
  }
  if (stream_index) meta.emplace("streamIndex", *stream_index);

  Json files = Json::array();
  std::optional<Json> observation;
  std::string label;
  if (mutation) {
    const std::vector<std::string> paths = collect_paths(arguments);
    const std::uint64_t targets = std::max<std::uint64_t>(paths.size(), 1);
    Json flight = mint_mutation_flight(card_id, create ? targets : 0, create ? 0 : targets, paths, "running", 0,
                                       static_cast<std::int64_t>(std::min<std::uint64_t>(streamed_bytes, INT64_MAX)));
    metadata["microMutation"] = true;
    metadata["workspaceRuntime"] = true;
    metadata["plannedMutationFlow"] = resolved == "files_make_edits";
    metadata["uiInvocationId"] = "mutation-invocation-" + std::string(card_id);
    metadata["mutationFlightId"] = card_id;
    files = flight["files"];
    label = flight["createCount"].get<std::uint64_t>() > 0 && flight["editCount"].get<std::uint64_t>() == 0
                ? "Creating"
                : "Applying changes";
    observation = Json{{"mutationFlight", std::move(flight)}};
  } else if (kind == ToolKind::WebResearch || kind == ToolKind::CodebaseResearch ||
             kind == ToolKind::QuorvexAnalyze) {
    const std::vector<std::string> questions = research_questions(arguments);
    label = running_label(kind, kind == ToolKind::QuorvexAnalyze ? 0 : questions.size());
    observation = research_observation(card_id, kind, questions);
  } else {
    label = running_label(kind, 0);
    if (kind == ToolKind::TerminalRun) {
      const std::string command = trimmed_string(arguments, "command");
      const std::string intent = !command.empty() && intents != nullptr ? intents->terminal_intent(command) : "";
      observation = Json{{"command", command}, {"terminalIntent", intent}, {"terminalStatus", "running"}};
    } else if (kind == ToolKind::Mcp) {
      const std::string tool = trimmed_string(arguments, "tool");
      observation = Json{{"server", trimmed_string(arguments, "server")},
                         {"serverName", trimmed_string(arguments, "serverName")},
                         {"tool", tool},
                         {"mcpMode", tool.empty() || platform::text::ascii_eq_ignore_case(tool, "discover")
                                         ? "discover"
                                         : "call"}};
    }
  }

  // Members placed straight in the object: a braced list builds and copies
  // a temporary pair array per member, and a streamed reply can have a card
  // per call to mint.
  Json face = Json::object();
  auto& members = face.get_ref<Json::object_t&>();
  members.emplace("id", card_id);
  members.emplace("type", "tool");
  members.emplace("kind", "tool");
  members.emplace("wireKind", wire_kind);
  members.emplace("role", "assistant");
  members.emplace("name", house_name);
  members.emplace("status", "running");
  members.emplace("args", arguments);
  members.emplace("label", std::move(label));
  members.emplace("files", std::move(files));
  members.emplace("announce", true);
  members.emplace("metadata", std::move(metadata));
  if (observation) members.emplace("observation", std::move(*observation));
  return face;
}

std::vector<Json> paint_faces_for_expanded_calls(const std::vector<ExpandedToolCall>& calls,
                                                 const TerminalIntents* intents) {
  std::vector<Json> faces;
  for (const auto& call : calls) {
    const std::string_view id = platform::text::trim(call.id);
    if (id.empty()) continue;
    auto house = catalog_house(call.name);
    if (!house) continue;
    const std::string_view name = platform::text::trim(call.name);
    faces.push_back(mint_one_paint_face(id, name, *house, unit_args_for_house(*house, call.arguments), std::nullopt, 0,
                                        intents));
  }
  return faces;
}

}  // namespace house_tools::wire
