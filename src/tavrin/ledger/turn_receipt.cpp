/*
 * Writes a turn receipt in two JSON forms and reads it back, together with the usage record inside
 * it. The two writers differ in key order but follow the same rules for nulls and left-out keys,
 * so a new field has to be added to both and to json_reader under one key. Values held as plain
 * Json are carried into the ordered form by way of text.
 */
#include "tavrin/ledger/turn_receipt.hpp"

namespace tavrin::ledger {

using platform::Json;
using platform::OrderedJson;

namespace {

// Starting from an array makes an empty vector come out as [] and not as null. The elements keep
// their order.
OrderedJson ordered_list(const std::vector<Json>& values) {
  OrderedJson out = OrderedJson::array();
  for (const auto& value : values) out.push_back(OrderedJson::parse(platform::dump_compact(value)));
  return out;
}

// The text is dumped from a Json whose keys are already in byte order, so nested objects keep that
// order even inside the ordered form; only the receipt's own members follow the declared order.
OrderedJson ordered_copy(const Json& value) { return OrderedJson::parse(platform::dump_compact(value)); }

// {"promptTokens", ...} with its keys in byte order, for in-memory values.
Json usage_to_json_value(const LlmUsage& usage) {
  // All five keys are written even at zero, although the reader accepts a record without the last
  // two.
  return Json{{"promptTokens", usage.prompt_tokens},
              {"completionTokens", usage.completion_tokens},
              {"totalTokens", usage.total_tokens},
              {"cachedTokens", usage.cached_tokens},
              {"cost", usage.cost}};
}

}  // namespace

OrderedJson TurnReceipt::to_json() const {
  OrderedJson out = OrderedJson::object();
  // A default-constructed value is JSON null, so the key is present even without a revision.
  out["workspaceRevision"] = workspace_revision ? OrderedJson(*workspace_revision) : OrderedJson();
  out["mutationReceipts"] = ordered_list(mutation_receipts);
  out["verificationReceipts"] = ordered_list(verification_receipts);
  out["activeResources"] = ordered_list(active_resources);
  out["blockedHumanInput"] = blocked_human_input ? ordered_copy(*blocked_human_input) : OrderedJson();
  out["outstandingApprovals"] = ordered_list(outstanding_approvals);
  if (usage) out["usage"] = usage->to_json();
  // Only true is written; leaving the key out stands for false, which is also the member's
  // default.
  if (step_budget_exhausted) out["stepBudgetExhausted"] = true;
  return out;
}

Json TurnReceipt::to_json_value() const {
  Json out = Json::object();
  out["workspaceRevision"] = workspace_revision ? Json(*workspace_revision) : Json();
  // The vector converts straight to an array here, with no detour through text, as source and
  // target are the same JSON type.
  out["mutationReceipts"] = mutation_receipts;
  out["verificationReceipts"] = verification_receipts;
  out["activeResources"] = active_resources;
  out["blockedHumanInput"] = blocked_human_input.value_or(Json());
  out["outstandingApprovals"] = outstanding_approvals;
  if (usage) out["usage"] = usage_to_json_value(*usage);
  if (step_budget_exhausted) out["stepBudgetExhausted"] = true;
  return out;
}

const platform::json_record::RecordReader<TurnReceipt>& TurnReceipt::json_reader() {
  // Built once, on the first call, and shared afterwards, so the returned reference stays valid.
  // Each key is optional, which fits the writers: they leave out usage and the budget flag in some
  // receipts.
  static const auto reader = platform::json_record::RecordReader<TurnReceipt>("TurnReceipt")
                                 .optional("workspaceRevision", &TurnReceipt::workspace_revision)
                                 .optional("mutationReceipts", &TurnReceipt::mutation_receipts)
                                 .optional("verificationReceipts", &TurnReceipt::verification_receipts)
                                 .optional("activeResources", &TurnReceipt::active_resources)
                                 .optional("blockedHumanInput", &TurnReceipt::blocked_human_input)
                                 .optional("outstandingApprovals", &TurnReceipt::outstanding_approvals)
                                 .optional("usage", &TurnReceipt::usage)
                                 .optional("stepBudgetExhausted", &TurnReceipt::step_budget_exhausted);
  return reader;
}

}  // namespace tavrin::ledger

namespace platform::json_record {

// This specialisation is what lets a record with an LlmUsage member, such as the receipt above,
// list it like a plain field. A usage object that is present but lacks one of the three required
// counts is an error, whereas a receipt without usage is accepted.
Result<llm::usage::LlmUsage> ValueReader<llm::usage::LlmUsage>::read(const Node& node, const Context& context) {
  using llm::usage::LlmUsage;
  static const auto reader = RecordReader<LlmUsage>("LlmUsage")
                                 .required("promptTokens", &LlmUsage::prompt_tokens)
                                 .required("completionTokens", &LlmUsage::completion_tokens)
                                 .required("totalTokens", &LlmUsage::total_tokens)
                                 .optional("cachedTokens", &LlmUsage::cached_tokens)
                                 .optional("cost", &LlmUsage::cost);
  return reader.read_node(node, context);
}

}  // namespace platform::json_record
