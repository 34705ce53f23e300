/*
 * Builds the messages, tool schema and forced tool choice of one side call, reads the tool call
 * that comes back, and turns the answer into a system message for the coding agent. The mode flag
 * file_tree_mode must be the same for mise_messages and mise_tools, because prompt and schema both
 * depend on it. A reply goes through parse_mise_tool_args first; its loose fields are then meant
 * for parse_mise_ui_work and normalize_files_to_load, whose results fit MiseAnswer. Nothing here
 * keeps state between calls, and running the call is left to the caller.
 */
#include "host_chat_turn/side_calls/mise_agent/mise_request.hpp"

#include <algorithm>

#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::side_calls::mise_agent {

namespace {

using platform::text::is_blank;
using platform::text::trim;

constexpr std::string_view PROMPT_OPENING =
    "A new user message just arrived from the user for the coding agent. Before the coding agent wakes, answer "
    "these questions about the user's intent.";
// A prompt holds either this sentence or the next one, chosen by file_tree_mode, so the model
// hears of a file tree only in the mode where mise_messages may attach one.
constexpr std::string_view PROMPT_SEES_MESSAGE =
    "You only see the last assistant message (if any) and this user message.";
constexpr std::string_view PROMPT_SEES_TREE =
    "You see the last assistant message (if any), this user message, and the current workspace file tree.";
constexpr std::string_view PROMPT_NOT_A_JOB = "Not every message is a job. If nothing visual is in play, say so.";
constexpr std::string_view PROMPT_OUTCOME =
    "1. What does the user expect to see happen during this turn? Describe the outcome, not the steps. A question "
    "or non-build turn is a valid outcome.";
constexpr std::string_view PROMPT_UI =
    "2. Is there UI work involved that must match EXISTING styles, NEW STYLES, BOTH, or is UI work NOT "
    "APPLICABLE? NOT APPLICABLE is correct when this is not visual work \u2014 let it pass through.";
// Asked only in file-tree mode, the same condition under which mise_tools adds the "files_to_load"
// property; the two have to change together.
constexpr std::string_view PROMPT_FILES =
    "3. Propose the file paths we need to look at to deliver the outcome. Leave blank if none.";
// The tool name is spelled out inside this text, so a change of MISE_TOOL_NAME has to be repeated
// here by hand.
constexpr std::string_view PROMPT_CLOSING = "No commentary. Call agent_mise_en_place.";

// As wake traces write a message: its role and text, and its tool calls and
// call id when it has them.
Json message_for_trace(const ChatMessage& message) {
  Json entry{{"content", message.content}, {"role", message.role}};
  // Both tool fields are left out when unset rather than written as null, so a plain message has
  // just "content" and "role".
  if (message.tool_calls) {
    Json calls = Json::array();
    for (const llm::ToolCall& call : *message.tool_calls) calls.push_back(call.to_json_value());
    entry["tool_calls"] = std::move(calls);
  }
  if (message.tool_call_id) entry["tool_call_id"] = *message.tool_call_id;
  return entry;
}

// The request as the trace records it (not the body that is posted).
Json mise_request_body(std::string_view model, const std::vector<ChatMessage>& messages, const Json& tools) {
  Json entries = Json::array();
  for (const ChatMessage& message : messages) entries.push_back(message_for_trace(message));
  return Json{{"messages", std::move(entries)},
              {"model", std::string(model)},
              {"tool_choice", mise_tool_choice()},
              {"tools", tools}};
}

// The part that failed and sealed traces have in common. "endedAt" is taken while this runs, so a
// trace has to be built after the call has ended, with started_at noted before it began.
Json trace_head(std::string_view model, const std::vector<ChatMessage>& messages, const Json& tools,
                std::string_view started_at) {
  Json trace = Json::object();
  trace["actor"] = std::string(MISE_ACTOR);
  trace["sideCall"] = true;
  trace["sideCallTitle"] = std::string(MISE_TRACE_TITLE);
  trace["sideCallSchemaName"] = std::string(MISE_TOOL_NAME);
  trace["mode"] = std::string(STRUCTURED_SIDE_CALL_MODE);
  trace["iteration"] = 0;
  trace["messageCount"] = messages.size();
  trace["startedAt"] = std::string(started_at);
  trace["createdAt"] = std::string(started_at);
  trace["endedAt"] = trace_time_now();
  trace["requestBody"] = mise_request_body(model, messages, tools);
  return trace;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage, which a
// namespace-scope const would otherwise lack. The text reaches the coding agent word for word
// through mint_user_expects_content, so an edit here changes what the model reads.
const std::string_view DESIGN_STANCE = R"STANCE(# Design Stance

Before any mutation that touches the UI, challenge your plan against these five.

Treat the viewer as stateless — a human glancing at the screen with no memory of how they arrived, no knowledge of your product's conventions, no patience. They do not read your code, your plan or your last message; they see pixels and words, once. Whatever they cannot grasp from that glance does not exist for them. Intuitive means legible to a stateless glance.

Answer each one specifically, for THIS screen, not in the abstract. A generic answer is no answer.

### 1. The glance identity
In the first glance, what does a viewer with no memory understand this screen is, and what did they come here to do? Which single element carries that understanding? If you cannot name it, the screen has no identity yet. A title that merely repeats the navigation is not an identity; the purpose must be visible, not implied.

### 2. The eye order
Where does the eye land first, where second, and where never? Does that order match the order in which the viewer needs to understand things? Size, weight, contrast and position decide it, not your intent. Trace the path a stranger's eye would take and check that each stop earns its place. Equal weight aims the eye at nothing — refuse it.

### 3. The disclosure cut
What must be clear right now, and what can wait until the viewer asks for it? Every control, option and detail shown at once competes with the one thing that matters. Defaults should carry the common case so that the rare case stays one deliberate step away. Show what teaches; hide what waits.

### 4. The premium signal
Which single polish makes this screen read as cared for rather than decorated? One deliberate detail beats ten effects. Look at spacing, alignment, type and the feel of each surface before you add anything new. Premium is materiality, rhythm, and restraint — not gradients, glow, or motion for its own sake.

### 5. The word test
Read every word on the screen as someone new to the product would. Does each label say what happens, in the viewer's language? Would a stranger know what to press next? Labels are not structure — they are voice. All-caps tax-form labels, jargon and internal names fail the test.

---

Before you place a single element, run the five. If a specific answer to any one wouldn't change what you place, you're performing the question, not holding it.)STANCE";

// Reads the model's free text leniently: " New-Styles " is trimmed and lower-cased to
// "new-styles", then becomes "new_styles" and gives New. Each space or hyphen is replaced on its
// own, so two spaces between the words give two underscores and no match. Unknown or empty text
// ends as NotApplicable, which keeps the design stance out of the message.
MiseUiWork parse_mise_ui_work(std::string_view text) {
  std::string key = platform::text::ascii_lower(trim(text));
  std::replace(key.begin(), key.end(), ' ', '_');
  std::replace(key.begin(), key.end(), '-', '_');
  if (key == "existing" || key == "existing_styles") return MiseUiWork::Existing;
  if (key == "new" || key == "new_styles") return MiseUiWork::New;
  if (key == "both") return MiseUiWork::Both;
  return MiseUiWork::NotApplicable;
}

namespace {

// "existing", "new", "both", "not_applicable".
std::string_view mise_ui_work_label(MiseUiWork work) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when one is added. The labels equal the schema's enum in mise_tools, and parse_mise_ui_work
  // maps each of them back to the same value.
  switch (work) {
    case MiseUiWork::Existing:
      return "existing";
    case MiseUiWork::New:
      return "new";
    case MiseUiWork::Both:
      return "both";
    case MiseUiWork::NotApplicable:
      break;
  }
  return "not_applicable";
}

}  // namespace

const platform::json_record::RecordReader<MiseJson>& MiseJson::json_reader() {
  // The static is built on the first call and shared afterwards; the language makes that
  // initialisation thread-safe. The keys are registered as optional although the schema requires
  // them, since a model's reply need not follow the schema. An empty ui_work later reads as
  // NotApplicable.
  static const auto reader = platform::json_record::RecordReader<MiseJson>("MiseJson")
                                 .optional("user_expects", &MiseJson::user_expects)
                                 .optional("ui_work", &MiseJson::ui_work)
                                 .optional("files_to_load", &MiseJson::files_to_load);
  return reader;
}

std::string MiseAnswer::mint_user_expects_content() const {
  const std::string_view expects = trim(user_expects);
  // A blank expectation becomes "User expects: (none)", so the text is never blank. That matters
  // because insert_mise_crumbs skips blank texts, and an answer without an expectation would
  // otherwise lose its seat and its design stance.
  std::string text = "User expects: " + std::string(expects.empty() ? "(none)" : expects);
  if (ui_work != MiseUiWork::NotApplicable) {
    text += "\n\n---\n\n";
    text += DESIGN_STANCE;
  }
  return text;
}

Json MiseAnswer::to_feed_json() const {
  // Here user_expects goes out as stored, without the trimming and the "(none)" that the agent's
  // message gets.
  return Json{{"files_to_load", files_to_load},
              {"ui_work", std::string(mise_ui_work_label(ui_work))},
              {"user_expects", user_expects}};
}

void MiseTurnState::inject_into_messages(std::vector<ChatMessage>& open_tail, std::uint32_t wake_count,
                                         bool include_content) const {
  // Wake counts 0 and 1 take the early seat, 2 and above the late one.
  const llm::WorldSeat seat = wake_count < 2 ? llm::WorldSeat::PreparationCrumbA : llm::WorldSeat::PreparationCrumbB;
  // Empty text is how the message is withdrawn: insert_mise_crumbs still clears both seats but
  // then has nothing to add. Calling this again for a later wake therefore replaces the message
  // instead of piling up copies.
  const std::string text = include_content ? answer.mint_user_expects_content() : std::string();
  insert_mise_crumbs(open_tail, text, "", seat);
}

// Describes the single tool whose arguments MiseJson reads, so property names here and keys in
// json_reader must stay the same.
Json mise_tools(bool file_tree_mode) {
  Json properties{
      {"user_expects",
       {{"type", "string"},
        {"description",
         "What the user expects this turn \u2014 not the steps. A question or non-build turn is valid."}}},
      {"ui_work",
       {{"type", "string"},
        {"enum", Json::array({"existing", "new", "both", "not_applicable"})},
        {"description",
         "existing: match the surrounding visual language. new: a visual world that does not exist yet. both: "
         "inherit what exists and invent only the gap. not_applicable: no visual layer \u2014 pass through."}}},
  };
  // Properties and required names grow together: without file-tree mode "files_to_load" is in
  // neither, and "additionalProperties" false then rules it out of the arguments.
  Json required = Json::array({"user_expects", "ui_work"});
  if (file_tree_mode) {
    properties["files_to_load"] = Json{{"type", "array"},
                                       {"items", {{"type", "string"}}},
                                       {"description", "File paths to look at to deliver the outcome. Empty if none."}};
    required.push_back("files_to_load");
  }
  Json parameters{{"type", "object"},
                  {"additionalProperties", false},
                  {"required", std::move(required)},
                  {"properties", std::move(properties)}};
  Json function{{"name", std::string(MISE_TOOL_NAME)},
                {"description", "Record the user's outcome intent for this turn."},
                {"parameters", std::move(parameters)}};
  return Json::array({Json{{"type", "function"}, {"function", std::move(function)}}});
}

Json mise_tool_choice() {
  // Naming the function, rather than leaving the choice open, asks the provider to make the model
  // answer through this tool; parse_mise_tool_args still handles a reply that has no call.
  return Json{{"type", "function"}, {"function", {{"name", std::string(MISE_TOOL_NAME)}}}};
}

std::string mise_system_prompt(bool file_tree_mode) {
  std::string prompt;
  // Puts a newline before each text except the first. A bare newline appended between two calls
  // therefore shows as one blank line, which sets the numbered questions apart from the opening
  // and the closing.
  const auto line = [&prompt](std::string_view text) {
    if (!prompt.empty()) prompt += '\n';
    prompt += text;
  };
  line(PROMPT_OPENING);
  line(file_tree_mode ? PROMPT_SEES_TREE : PROMPT_SEES_MESSAGE);
  line(PROMPT_NOT_A_JOB);
  prompt += '\n';
  line(PROMPT_OUTCOME);
  line(PROMPT_UI);
  if (file_tree_mode) line(PROMPT_FILES);
  prompt += '\n';
  line(PROMPT_CLOSING);
  return prompt;
}

// The order is fixed: instructions, then the file tree if wanted and found, then the latest
// assistant text if there is one, then the new user message.
std::vector<ChatMessage> mise_messages(const SideCallContext& context, std::string_view user_text,
                                       bool file_tree_mode) {
  std::vector<ChatMessage> messages;
  messages.push_back(ChatMessage::bare("system", mise_system_prompt(file_tree_mode)));
  if (file_tree_mode) {
    // Three sources are tried in order, and the first that is not blank wins: the map text with
    // attached paths, the newest message on the WorkspaceMap seat, the plain map text. The view
    // only points into the context's own strings; the text is copied when the message is built.
    std::string_view tree = trim(context.workspace_map_text_with_attached);
    if (tree.empty()) {
      for (auto it = context.messages.rbegin(); it != context.messages.rend(); ++it) {
        if (it->seat == llm::WorldSeat::WorkspaceMap && !is_blank(it->content)) {
          tree = trim(it->content);
          break;
        }
      }
    }
    if (tree.empty()) tree = trim(context.workspace_map_text);
    if (!tree.empty()) messages.push_back(ChatMessage::bare("system", std::string(tree)));
  }
  for (auto it = context.messages.rbegin(); it != context.messages.rend(); ++it) {
    // Assistant messages with blank content, such as ones that carry only tool calls, are passed
    // over, so the model gets the latest one with words in it.
    if (it->role == "assistant" && !is_blank(it->content)) {
      messages.push_back(ChatMessage::bare("assistant", std::string(trim(it->content))));
      break;
    }
  }
  // The user's text goes in untrimmed and even when blank, so the request always ends with a user
  // message.
  messages.push_back(ChatMessage::bare("user", std::string(user_text)));
  return messages;
}

Json failed_mise_trace(std::string_view model, const std::vector<ChatMessage>& messages, const Json& tools,
                       std::string_view started_at, std::string_view error) {
  Json trace = trace_head(model, messages, tools, started_at);
  // The error stands both inside "response" and at the top level; a sealed trace has no "error"
  // key, which tells the two kinds apart.
  trace["response"] = Json{{"content", ""}, {"error", std::string(error)}, {"model", std::string(model)}};
  trace["content"] = "";
  trace["error"] = std::string(error);
  return trace;
}

Json sealed_mise_trace(std::string_view model, const std::vector<ChatMessage>& messages, const Json& tools,
                       std::string_view started_at, std::string_view arguments, const LlmUsage& usage) {
  Json trace = trace_head(model, messages, tools, started_at);
  // The call is rebuilt from its arguments rather than copied, so it shows MISE_TOOL_NAME even
  // when parse_mise_tool_args settled for a call with another name, and it carries no call id.
  Json call{{"function", {{"arguments", std::string(arguments)}, {"name", std::string(MISE_TOOL_NAME)}}},
            {"type", "function"}};
  trace["response"] = Json{{"content", ""},
                           {"model", std::string(model)},
                           {"tool_calls", Json::array({std::move(call)})},
                           {"usage", llm_usage_value(usage)}};
  trace["content"] = std::string(arguments);
  return trace;
}

platform::Result<std::pair<std::string, MiseJson>> parse_mise_tool_args(const std::vector<llm::ToolCall>& calls) {
  if (calls.empty()) return platform::fail(std::string(NO_TOOL_CALL_TEXT));
  const auto named = std::find_if(calls.begin(), calls.end(),
                                  [](const llm::ToolCall& call) { return call.function.name == MISE_TOOL_NAME; });
  // A call with the expected name wins wherever it stands in the list. Without one the first call
  // is read anyway, so a misnamed call with readable arguments still yields an answer.
  const llm::ToolCall& call = named != calls.end() ? *named : calls.front();
  const std::string arguments(trim(call.function.arguments));
  if (arguments.empty()) return platform::fail(std::string(EMPTY_ARGUMENTS_TEXT));
  auto record = MiseJson::json_reader().read_text(arguments);
  if (!record) return platform::fail(std::string(ARGUMENTS_PARSE_FAILED_PREFIX) + record.error());
  // The text is handed back beside the record because sealed_mise_trace records the arguments as
  // text, not as parsed fields.
  return std::pair<std::string, MiseJson>(arguments, std::move(*record));
}

std::vector<std::string> normalize_files_to_load(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    std::string clean(trim(path));
    if (clean.empty()) continue;
    // Slashes are unified before the duplicate check, so "src\a.cpp" and " src/a.cpp " end up as
    // one entry. The comparison is exact, so "SRC/a.cpp" would stay as a second one. First
    // occurrences keep their order.
    std::replace(clean.begin(), clean.end(), '\\', '/');
    if (std::find(out.begin(), out.end(), clean) == out.end()) out.push_back(std::move(clean));
  }
  return out;
}

void insert_mise_crumbs(std::vector<ChatMessage>& messages, std::string_view first, std::string_view second,
                        llm::WorldSeat seat) {
  // Both seats are cleared whatever the target seat is, so moving from the early to the late one
  // leaves no old copy behind. The erased messages' strings die here, so first and second must not
  // be views into them.
  std::erase_if(messages, [](const ChatMessage& message) {
    return message.seat == llm::WorldSeat::PreparationCrumbA || message.seat == llm::WorldSeat::PreparationCrumbB;
  });
  // New messages go to the end of the list, first before second, and share the same seat, by which
  // the next call finds and removes them.
  for (std::string_view text : {first, second}) {
    if (is_blank(text)) continue;
    ChatMessage message = ChatMessage::bare("system", std::string(trim(text)));
    message.seat = seat;
    messages.push_back(std::move(message));
  }
}

}  // namespace host_chat_turn::side_calls::mise_agent
