/*
 * Keeps the turns of a job's coding conversation and the side facts that came with the latest
 * replies, and turns both into JSON and back. A single reply goes through
 * absorb_turn_side_channels, where a deposit that is not an object wipes the stored one; a
 * parallel round merges its entries first and ignores such deposits. Both routes append turns,
 * replace the verification receipts and clear the round flags. Slot texts are normalized when a
 * turn is stored and again on lookup, so stray case or spaces don't matter.
 */
#include "tavrin/session/session.hpp"

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/current_versions/render.hpp"

namespace tavrin::session {

using platform::Json;
using platform::OrderedJson;

namespace {

// The slot rule of the two lookups: B exactly for "b", A for every other text.
bool names_slot_b(std::string_view slot) { return platform::text::ascii_lower(platform::text::trim(slot)) == "b"; }

// The two JSON types are bridged through text: the value is dumped and parsed again, so the key
// order is the one the dump wrote.
OrderedJson ordered_value(const Json& value) { return OrderedJson::parse(platform::dump_compact(value)); }

// A deposit that yields no text gives an empty string, so the text of an earlier deposit can't
// outlive it.
std::string minted_or_empty(const Json& deposit) {
  return current_versions::mint_current_versions_from_deposit(deposit).value_or(std::string());
}

// How many leading values an array form of the session must hold.
constexpr std::size_t SESSION_ARRAY_MIN_VALUES = 4;
// Must equal the number of fields chained in record_reader; here it only feeds the error text for
// a short array.
constexpr std::size_t SESSION_FIELD_COUNT = 12;

// The slot as a turn records it: trimmed, A-Z lowered; none when blank.
std::optional<std::string> normalize_turn_slot(const std::optional<std::string>& slot) {
  // No slot and a blank one both end as none, while any other text is kept: " B " is stored as
  // "b", and "x" stays "x" although the lookups treat it as slot A.
  if (!slot) return std::nullopt;
  std::string_view rest = platform::text::trim(*slot);
  if (rest.empty()) return std::nullopt;
  return platform::text::ascii_lower(rest);
}

}  // namespace

std::string_view coding_agent_name(const std::optional<std::string_view>& slot) {
  return slot && names_slot_b(*slot) ? CODING_AGENT_B : CODING_AGENT_A;
}

OrderedJson TavrinTurn::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["role"] = role;
  out["content"] = content;
  if (slot) out["slot"] = *slot;
  return out;
}

const platform::json_record::RecordReader<TavrinTurn>& TavrinTurn::json_reader() {
  static const auto reader = platform::json_record::RecordReader<TavrinTurn>("TavrinTurn")
                                 .required("role", &TavrinTurn::role)
                                 .required("content", &TavrinTurn::content)
                                 .optional("slot", &TavrinTurn::slot);
  return reader;
}

void TavrinSession::push_user_slot(std::string_view message, const std::optional<std::string>& slot) {
  turns.push_back(TavrinTurn{std::string(ROLE_USER), std::string(message), normalize_turn_slot(slot)});
}

// Clears what belongs to one round only. The quality gate's run count and the chassis flag are
// left as they are.
void TavrinSession::reset_round_flags() {
  verification_close_challenge_issued = false;
  quality_gate_redirect_issued = false;
  quality_gate_iteration_focus.clear();
}

// A deposit outranks the plain text: when one is given, current_versions is ignored, even if the
// deposit isn't an object. With text alone, the stored deposit stays and only the text changes;
// with neither, both stay from before.
void TavrinSession::absorb_turn_side_channels(TurnReceipt receipt, std::optional<std::string> current_versions,
                                              std::optional<Json> deposit) {
  if (deposit) {
    if (deposit->is_object()) {
      latest_current_versions_content = minted_or_empty(*deposit);
      current_versions_deposit = std::move(*deposit);
    } else {
      // Anything but an object is no deposit: the coding side has none now.
      current_versions_deposit.reset();
      latest_current_versions_content.clear();
    }
  } else if (current_versions) {
    latest_current_versions_content = std::move(*current_versions);
  }
  // Copied, not moved, because the whole receipt is stored below and must still hold its list.
  latest_verification_receipts = receipt.verification_receipts;
  reset_round_flags();
  latest_turn_receipt = std::move(receipt);
}

void TavrinSession::record_agent_turn_slot(std::string reply, TurnReceipt receipt,
                                           std::optional<std::string> current_versions, std::optional<Json> deposit,
                                           const std::optional<std::string>& slot) {
  turns.push_back(TavrinTurn{std::string(ROLE_ASSISTANT), std::move(reply), normalize_turn_slot(slot)});
  absorb_turn_side_channels(std::move(receipt), std::move(current_versions), std::move(deposit));
}

// Gathers the side facts of the whole round before touching the stored ones. With no entries, the
// verification receipts and round flags are still cleared, while the latest turn receipt stays.
void TavrinSession::record_parallel_agent_turns(std::vector<ParallelAgentTurn> entries) {
  std::optional<Json> deposit;
  std::optional<std::string> text;
  std::vector<Json> verification;
  std::optional<TurnReceipt> last_receipt;
  for (auto& entry : entries) {
    turns.push_back(TavrinTurn{std::string(ROLE_ASSISTANT), std::move(entry.reply),
                               normalize_turn_slot(std::optional<std::string>(entry.slot))});
    // Later agents win; a non-object deposit or a blank text says nothing
    // about what the other agent of the round reported.
    if (entry.deposit && entry.deposit->is_object()) deposit = std::move(entry.deposit);
    if (entry.current_versions && !platform::text::is_blank(*entry.current_versions)) {
      text = std::move(entry.current_versions);
    }
    // Receipts add up across the agents: two from the first and one from the second give three, in
    // entry order. They are copied before the receipt is moved below.
    verification.insert(verification.end(), entry.receipt.verification_receipts.begin(),
                        entry.receipt.verification_receipts.end());
    last_receipt = std::move(entry.receipt);
  }
  // A deposit beats a text even when the text came from a later entry: if the first agent deposits
  // an object and the second sends only text, the text minted from the deposit is kept.
  if (deposit) {
    latest_current_versions_content = minted_or_empty(*deposit);
    current_versions_deposit = std::move(deposit);
  } else if (text) {
    latest_current_versions_content = std::move(*text);
  }
  latest_verification_receipts = std::move(verification);
  reset_round_flags();
  if (last_receipt) latest_turn_receipt = std::move(last_receipt);
}

std::optional<std::string> TavrinSession::thread_for_slot(std::string_view slot) const {
  // Slot B without a thread gives none; it doesn't fall back to slot A's thread.
  const auto& thread = names_slot_b(slot) ? coding_thread_id_b : coding_thread_id;
  if (!thread || platform::text::is_blank(*thread)) return std::nullopt;
  return std::string(platform::text::trim(*thread));
}

bool TavrinSession::absorb_current_versions_facts(const std::vector<Json>& blocks,
                                                  const std::optional<std::vector<std::string>>& paths,
                                                  bool cleared) {
  auto text = current_versions::absorb_window_cv_facts(current_versions_deposit, blocks, paths, cleared);
  if (!text) return false;
  latest_current_versions_content = std::move(*text);
  return true;
}

OrderedJson TavrinSession::to_json() const {
  OrderedJson out = OrderedJson::object();
  OrderedJson turn_list = OrderedJson::array();
  for (const auto& turn : turns) turn_list.push_back(turn.to_json());
  out["turns"] = std::move(turn_list);
  out["codingThreadId"] = coding_thread_id ? OrderedJson(*coding_thread_id) : OrderedJson();
  if (coding_thread_id_b) out["codingThreadIdB"] = *coding_thread_id_b;
  out["latestTurnReceipt"] = latest_turn_receipt ? latest_turn_receipt->to_json() : OrderedJson();
  if (current_versions_deposit) out["currentVersionsDeposit"] = ordered_value(*current_versions_deposit);
  out["latestCurrentVersionsContent"] = latest_current_versions_content;
  OrderedJson receipts = OrderedJson::array();
  for (const auto& receipt : latest_verification_receipts) receipts.push_back(ordered_value(receipt));
  out["latestVerificationReceipts"] = std::move(receipts);
  out["verificationCloseChallengeIssued"] = verification_close_challenge_issued;
  out["qualityGateIterationFocus"] = quality_gate_iteration_focus;
  out["qualityGateRedirectIssued"] = quality_gate_redirect_issued;
  out["qualityGateRunCount"] = quality_gate_run_count;
  out["uiChassisDispatched"] = ui_chassis_dispatched;
  return out;
}

const platform::json_record::RecordReader<TavrinSession>& TavrinSession::record_reader() {
  using S = TavrinSession;
  // Only turns is required, so an object that lacks the other keys still reads. The order of the
  // chain matters too: an array form is matched by position, and its first four values, up to
  // latestTurnReceipt, are the ones SESSION_ARRAY_MIN_VALUES asks for.
  static const auto reader =
      platform::json_record::RecordReader<S>("TavrinSession")
          .required("turns", &S::turns)
          .optional("codingThreadId", &S::coding_thread_id)
          .optional("codingThreadIdB", &S::coding_thread_id_b)
          .optional("latestTurnReceipt", &S::latest_turn_receipt)
          .optional("currentVersionsDeposit", &S::current_versions_deposit)
          .optional("latestCurrentVersionsContent", &S::latest_current_versions_content)
          .optional("latestVerificationReceipts", &S::latest_verification_receipts)
          .optional("verificationCloseChallengeIssued", &S::verification_close_challenge_issued)
          .optional("qualityGateIterationFocus", &S::quality_gate_iteration_focus)
          .optional("qualityGateRedirectIssued", &S::quality_gate_redirect_issued)
          .optional("qualityGateRunCount", &S::quality_gate_run_count)
          .optional("uiChassisDispatched", &S::ui_chassis_dispatched);
  return reader;
}

}  // namespace tavrin::session

namespace platform::json_record {

Result<tavrin::session::TavrinSession> ValueReader<tavrin::session::TavrinSession>::read(const Node& node,
                                                                                         const Context& context) {
  using tavrin::session::SESSION_ARRAY_MIN_VALUES;
  // Checked before the record reader sees the node: an array of three values is refused with a
  // length error placed at its end, one of four passes on. Objects skip this check.
  if (node.kind == Node::Kind::array && node.items.size() < SESSION_ARRAY_MIN_VALUES) {
    return fail(context.at(
        texts::invalid_length(node.items.size(),
                              texts::expected_struct_elements("TavrinSession", tavrin::session::SESSION_FIELD_COUNT)),
        node.end));
  }
  return tavrin::session::TavrinSession::record_reader().read_node(node, context);
}

}  // namespace platform::json_record
