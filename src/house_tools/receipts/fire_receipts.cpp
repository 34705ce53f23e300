/*
 * Builds receipts for the calls of a finished round from the couriers in its execute JSON.
 * mint_fire_receipts_by_transport drives the work: it settles the transport id, has
 * mint_fire_receipt choose a receipt by error state and wireKind, and folds it into the map entry
 * of that id with merge_fire_receipt. remint_fire_receipt is the later step that fits a stored
 * receipt to a live call through the wire catalogue. Blank arguments, "{}" and a filled object are
 * three distinct states during a merge, and keep_live_arguments shields a live call's own
 * arguments from being rewritten.
 */
#include "house_tools/receipts/fire_receipts.hpp"

#include <algorithm>
#include <array>

#include "house_tools/receipts/collapse_mint.hpp"
#include "house_tools/receipts/readers.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "platform/text/text.hpp"

namespace house_tools::receipts {
namespace {

using platform::Json;

std::string or_default(const std::string& name, std::string_view fallback) {
  return name.empty() ? std::string(fallback) : name;
}

// The courier's "queries" with a distinct "query" put first.
std::vector<std::string> query_list(const Json& courier) {
  std::vector<std::string> list = string_list(courier, "queries");
  std::string query = str_field(courier, "query");
  // A query that is already listed keeps its place: "a" with queries b, a stays b, a, while "c"
  // gives c, b, a.
  if (!query.empty() && std::ranges::find(list, query) == list.end()) list.insert(list.begin(), std::move(query));
  return list;
}

// The sanitized command wins over the raw one, and "sought" is derived from whichever was chosen,
// so both fields describe the same text. Without a command the object stays empty.
std::string terminal_arguments(const Json& courier, const ReceiptFamilies& families) {
  std::string command = str_field(courier, "sanitizedCommand");
  if (command.empty()) command = str_field(courier, "command");
  Json out = Json::object();
  if (!command.empty()) {
    out["command"] = command;
    std::string sought = families.terminal_sought(command);
    if (!sought.empty()) out["sought"] = std::move(sought);
  }
  return json_arg_object(out);
}

// Accepts the emitted arguments as an object or as JSON text of one. Everything else, including
// text that does not parse, becomes an empty object, so callers can look up keys without checking
// the type first.
Json emitted_object(const Json& courier) {
  const Json* emitted = platform::find_member(courier, "emittedArguments");
  if (emitted == nullptr) return Json::object();
  if (emitted->is_object() && !emitted->empty()) return *emitted;
  if (emitted->is_string()) {
    auto parsed = platform::parse_json(platform::text::trim(emitted->get_ref<const std::string&>()));
    if (parsed && parsed->is_object() && !parsed->empty()) return std::move(*parsed);
  }
  return Json::object();
}

// Changes whose field is missing or empty are passed over, so the value may come from a later
// change than the first. Empty when no change has one.
std::string first_change_field(const Json& courier, std::string_view key) {
  for (const Json& change : array_field(courier, "completedChanges")) {
    std::string value = str_field(change, key);
    if (!value.empty()) return value;
  }
  return {};
}

// Copies the value with its own type and does not test it for emptiness, unlike the str_field
// reads in mutation_arguments, which drop empty strings.
void copy_if_present(Json& out, const Json& args, std::string_view key) {
  if (const Json* value = platform::find_member(args, key)) out[std::string(key)] = *value;
}

// Writes one of two shapes into out: a coerced "edits" list, or a single edit with its path, texts
// and identity fields. An "edits" value that cannot be coerced falls back to the single shape. The
// note on earlier file reads is added to both.
void make_edits_rule(Json& out, const std::string& name, const Json& args, const Json& courier) {
  std::optional<std::vector<Json>> edits;
  if (const Json* raw = platform::find_member(args, "edits")) edits = coerce_edits_list(*raw);
  if (edits) {
    out["edits"] = *edits;
  } else {
    insert_mutation_path(out, args, courier);
    copy_if_present(out, args, "exact_text_to_replace");
    copy_if_present(out, args, "replacement_text");
    insert_mutation_call_identity_fields(out, name, args);
  }
  insert_previous_file_reads_no_longer_needed(out, args);
}

std::string mutation_arguments(const std::string& name, const Json& courier) {
  const Json args = emitted_object(courier);
  Json out = Json::object();
  if (name == "files_create_new") {
    std::string path = str_field(args, "path");
    if (path.empty()) path = first_change_field(courier, "path");
    if (!path.empty()) out["path"] = path;
    // The model's own path and content come first; the completed changes fill in just what the
    // emitted arguments lack.
    std::string content = str_field(args, "content");
    if (content.empty()) content = first_change_field(courier, "new_content");
    if (!content.empty()) out["content"] = content;
  } else if (name == "files_make_edits") {
    make_edits_rule(out, name, args, courier);
  } else if (name == "files_prepend_or_append_to_exact_match_text") {
    insert_mutation_path(out, args, courier);
    copy_if_present(out, args, "exact_text");
    copy_if_present(out, args, "text");
    insert_mutation_call_identity_fields(out, name, args);
  } else {
    // For other names the shape is judged by the keys. A path with "text" counts as an edit even
    // when that text is empty, because contains tests the key alone; a path with "content" does
    // not and keeps those two fields.
    const bool edit_shaped =
        args.contains("edits") ||
        (!str_field(args, "path").empty() &&
         std::ranges::any_of(std::array<std::string_view, 4>{"exact_text_to_replace", "replacement_text", "exact_text",
                                                             "text"},
                             [&](std::string_view key) { return args.contains(key); }));
    if (edit_shaped) {
      make_edits_rule(out, name, args, courier);
    } else {
      for (std::string_view key : {"path", "content"}) {
        std::string value = str_field(args, key);
        if (!value.empty()) out[std::string(key)] = std::move(value);
      }
    }
  }
  return json_arg_object(out);
}

// Recognises the default-constructed entry that map[key] creates. A receipt holding "{}" is not
// empty in this sense.
bool is_empty_receipt(const ToolFireReceipt& receipt) {
  return receipt.name.empty() && platform::text::trim(receipt.arguments).empty();
}

std::string house_or_self(std::string_view name) {
  return wire::transport_to_house(name).value_or(std::string(name));
}

// Folds from into a held object without dropping held values. Differing strings become a pair:
// command "a" and command "b" give ["a","b"]. Where the types differ, or are neither strings nor
// arrays, the held value stays.
void merge_argument_objects(Json& into, const Json& from) {
  for (const auto& [key, value] : from.items()) {  // nlohmann keeps keys sorted
    auto held = into.find(key);
    if (held == into.end()) {
      into[key] = value;
    } else if (held->is_string() && value.is_string()) {
      const auto& incoming = value.get_ref<const std::string&>();
      if (*held != value && !incoming.empty()) *held = Json::array({*held, value});
    } else if (held->is_array() && value.is_array()) {
      for (const Json& element : value) {
        // Elements already held are skipped and new ones go to the end, so [1,2] with [2,3] gives
        // [1,2,3].
        if (std::ranges::find(*held, element) == held->end()) held->push_back(element);
      }
    }
  }
}

}  // namespace

// The order of the checks matters: a loaded skill, a duplicate redirect and an error are settled
// before the kind is looked at, so a failed call gets the same treatment whatever its kind.
std::optional<ToolFireReceipt> mint_fire_receipt(const Json& courier, const ReceiptFamilies& families) {
  const std::string name = str_field(courier, "name");
  const std::string kind = str_field(courier, "wireKind");
  const std::string error = str_field(courier, "error");
  if (kind == "skill" && error.empty() && !str_field(courier, "skill").empty()) return std::nullopt;
  // Tested ahead of the error so that a redirected call shows its emitted arguments even if it
  // also carries an error text. The name gets no fallback here; remint_fire_receipt can still use
  // the live name.
  if (str_field(courier, "code") == DUPLICATE_REDIRECT_CODE) {
    const Json* emitted = platform::find_member(courier, "emittedArguments");
    return ToolFireReceipt{name, json_arg_object(emitted && emitted->is_object() ? *emitted : Json::object()), false};
  }
  if (!error.empty()) return ToolFireReceipt{or_default(name, "reject"), "", true};

  if (kind == "ask") return families.mint_ask_confirmation_fire(courier, name);
  if (kind == "mcp") return families.mint_mcp_confirmation_fire(courier, name);
  if (kind == "snippet") return families.mint_snippet_confirmation_fire(courier, name);
  if (kind == "whiteboard") return families.mint_whiteboard_confirmation_fire(courier, name);
  if (kind == "reject") return ToolFireReceipt{or_default(name, "reject"), "{}", false};
  if (is_quorvex_wire_kind(kind)) return ToolFireReceipt{or_default(name, "quorvex_analyze"), "{}", false};
  if (kind == "browser") return ToolFireReceipt{or_default(name, "browser_inspect_page"), "", true};
  if (kind == "skill") return ToolFireReceipt{or_default(name, "skill_use"), "{}", false};
  if (kind == "inspect") {
    // The paths are recorded, but the keep flag makes remint_fire_receipt return this receipt
    // untouched, so the live call shows what the model sent.
    const Json args = {{"paths", string_list(courier, "inspectPaths")}};
    return ToolFireReceipt{or_default(name, "workspace_read_files"), json_arg_object(args), true};
  }
  if (kind == "query") {
    const std::vector<std::string> queries = query_list(courier);
    // One query, or none, is written as a "query" string and two or more as a "queries" list. The
    // research kinds below write a list for every count.
    const Json args = queries.size() >= 2 ? Json{{"queries", queries}}
                                          : Json{{"query", queries.empty() ? std::string() : queries.front()}};
    return ToolFireReceipt{or_default(name, "workspace_query"), json_arg_object(args), true};
  }
  if (kind == "workspace_research") {
    const Json args = {{"codebase_understanding_queries", query_list(courier)}};
    return ToolFireReceipt{or_default(name, "research_codebase"), json_arg_object(args), false};
  }
  if (kind == "research") {
    const Json args = {{"queries", query_list(courier)}};
    return ToolFireReceipt{or_default(name, "research_web"), json_arg_object(args), false};
  }
  if (kind == "terminal") {
    return ToolFireReceipt{or_default(name, "terminal_run"), terminal_arguments(courier, families), false};
  }
  if (kind == "terminal_control") {
    const std::string verb = str_field(courier, "terminalVerb");
    // With verb "stop" and no name this gives terminal_stop with {"verb":"stop"}.
    const std::string fallback = verb.empty() ? "terminal_control" : "terminal_" + verb;
    return ToolFireReceipt{or_default(name, fallback), verb.empty() ? "{}" : json_arg_object(Json{{"verb", verb}}),
                           false};
  }
  if (kind == "mutation") {
    // The defaulted name is passed on, so a mutation without a name is shaped by the
    // files_make_edits rule.
    const std::string house = or_default(name, "files_make_edits");
    return ToolFireReceipt{house, mutation_arguments(house, courier), false};
  }
  return ToolFireReceipt{or_default(name, kind), "{}", false};
}

void merge_fire_receipt(ToolFireReceipt& entry, ToolFireReceipt&& incoming) {
  if (is_empty_receipt(entry)) {
    entry = std::move(incoming);
    return;
  }
  const std::string entry_name(platform::text::trim(entry.name));
  const std::string incoming_name(platform::text::trim(incoming.name));
  // Two names agree when they map to the same house tool. A receipt for a different tool is
  // dropped whole; a blank name on either side skips this test.
  if (!entry_name.empty() && !incoming_name.empty() && entry_name != incoming_name &&
      house_or_self(entry_name) != house_or_self(incoming_name)) {
    return;
  }
  // Such a receipt has no arguments worth writing, so the entry keeps its own. Past this point the
  // incoming arguments count, and the entry stops deferring to the live ones.
  if (incoming.keep_live_arguments) return;
  entry.keep_live_arguments = false;
  const std::string_view ea = platform::text::trim(entry.arguments);
  const std::string_view na = platform::text::trim(incoming.arguments);
  if (na.empty()) {
    // the entry's arguments stay
  } else if (na == "{}") {
    // An empty object fills a blank text but does not replace arguments already held. The views
    // point into the receipts' strings, hence the std::string copy before entry.arguments is
    // overwritten.
    entry.arguments = ea.empty() ? "{}" : std::string(ea);
  } else if (ea.empty() || ea == "{}") {
    entry.arguments = std::string(na);
  } else {
    auto held = platform::parse_json(ea);
    auto added = platform::parse_json(na);
    // The held text is checked first, so when neither side is a JSON object the incoming text is
    // taken.
    if (!held || !held->is_object()) {
      entry.arguments = std::string(na);
    } else if (!added || !added->is_object()) {
      entry.arguments = std::string(ea);
    } else {
      merge_argument_objects(*held, *added);
      entry.arguments = platform::dump_compact(*held);
    }
  }
  if (entry.name.empty()) entry.name = std::move(incoming.name);
}

FireReceiptMap mint_fire_receipts_by_transport(const Json& execute, const ReceiptFamilies& families) {
  FireReceiptMap map;
  const Json* results = platform::find_member(execute, "results");
  if (results == nullptr || !results->is_array()) return map;
  for (const Json& courier : *results) {
    std::string key = str_field(courier, "transportToolCallId");
    if (key.empty()) {
      // Without a transport id the key is derived from the expanded call's id; a courier with
      // neither cannot be matched to a call and is skipped.
      const std::string id = str_field(courier, "id");
      if (id.empty()) continue;
      key = transport_id_from_expanded_tool_id(id);
    }
    auto receipt = mint_fire_receipt(courier, families);
    // Checked before map[key] is touched, so a loaded skill leaves no entry behind.
    if (!receipt) continue;
    merge_fire_receipt(map[key], std::move(*receipt));
  }
  return map;
}

// The trimmed name must resolve to a catalogue entry. Arguments that are not an object, or are
// empty, become "{}".
std::optional<ToolFireReceipt> taught_fire_from_live_action(std::string_view name, const Json& arguments) {
  const std::string trimmed(platform::text::trim(name));
  if (trimmed.empty()) return std::nullopt;
  const std::string house = wire::transport_to_house(trimmed).value_or(trimmed);
  if (house.empty() || wire::lookup(house) == nullptr) return std::nullopt;
  const std::string args = arguments.is_object() && !arguments.empty() ? json_arg_object(arguments) : "{}";
  return ToolFireReceipt{house, args, false};
}

// The receipt's own name is tried before the live name. If neither is a house tool, the receipt
// goes back with its argument text as it was, even where that text did not parse.
ToolFireReceipt remint_fire_receipt(const ToolFireReceipt& receipt, std::string_view live_name) {
  if (receipt.keep_live_arguments) return receipt;
  Json args = Json::object();
  if (auto parsed = platform::parse_json(platform::text::trim(receipt.arguments)); parsed && parsed->is_object()) {
    args = std::move(*parsed);
  }
  if (auto taught = taught_fire_from_live_action(receipt.name, args)) return *taught;
  if (auto taught = taught_fire_from_live_action(live_name, args)) return *taught;
  ToolFireReceipt copy = receipt;
  copy.keep_live_arguments = false;
  return copy;
}

}  // namespace house_tools::receipts
