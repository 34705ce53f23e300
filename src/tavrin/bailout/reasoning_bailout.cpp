/*
 * Condenses an overlong stretch of reasoning through one structured model call and words the user
 * message that carries the result back. run_reasoning_bailout wraps bailout_call, which checks its
 * inputs, builds the messages and schema, and sends the request under a deadline kept by a second
 * thread. The answer is decoded by BailoutJson's reader, whose two keys have to match those of the
 * schema. Failures are folded into an empty optional, so a caller learns that there is no answer
 * but not why. bailout_rewake_user_message is a separate step that takes the two texts of a
 * successful answer.
 */
#include "tavrin/bailout/reasoning_bailout.hpp"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "platform/text/trim.hpp"

namespace tavrin::bailout {

// The closing line spells out the value of BAILOUT_SCHEMA_NAME, and the two headings correspond to
// the schema's keys, so renaming either means changing this text as well.
const std::string_view BAILOUT_CONDENSER_PROMPT =
    "You are a reasoning bailout condenser.\n"
    "\n"
    "A coding agent has been reasoning for too long and is trapped in a loop. You are given everything it reasoned "
    "so far. Your job is to distill it into action so the agent can snap out of it and move.\n"
    "\n"
    "Extract:\n"
    "1. DECISIONS \u2014 the concrete conclusions the reasoning reached. What did it figure out? What did it settle "
    "on? Only what is actually decided, not open questions.\n"
    "2. NEXT_MOVE \u2014 the minimum mutation(s) that move this forward regardless of what comes after. Tool calls "
    "this wake. Not a plan. Not a list of later steps.\n"
    "\n"
    "Be terse. The agent is stuck; it needs clarity, not more words.\n"
    "\n"
    "No commentary. Call tavrin_reasoning_bailout.";

const std::string_view BAILOUT_NUDGE_TEXT =
    "You were spinning out vs taking action. You have enough to act. Act on the minimum mutation(s) that moves "
    "this forward regardless of what comes after by calling the tool(s) now. You can re-assess where you stand in "
    "the subsequent turn.";

const platform::json_record::RecordReader<BailoutJson>& BailoutJson::json_reader() {
  // Built once on the first call, which C++ makes thread-safe for a local static, so the returned
  // reference stays valid for later callers.
  static const auto reader = platform::json_record::RecordReader<BailoutJson>("BailoutJson")
                                 .required("decisions", &BailoutJson::decisions)
                                 .required("next_move", &BailoutJson::next_move);
  return reader;
}

platform::Result<BailoutJson> read_bailout_json(std::string_view text) {
  return BailoutJson::json_reader().read_text(text);
}

platform::Result<BailoutJson> read_bailout_json(const platform::Json& value) {
  return BailoutJson::json_reader().read_value(value);
}

platform::Json bailout_response_schema() {
  // Stricter than the reader: the schema forbids additional keys, while json_reader ignores them
  // if they come anyway.
  return platform::Json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", platform::Json::array({"decisions", "next_move"})},
      {"properties",
       {{"decisions",
         {{"type", "string"},
          {"description", "The concrete conclusions the reasoning reached. What was figured out or settled on."}}},
        {"next_move",
         {{"type", "string"},
          {"description",
           "The minimum mutation(s) that move this forward regardless of what comes after. Tool calls this wake. "
           "Not a plan."}}}}},
  };
}

namespace {

using platform::runtime::CancellationToken;

// Runs `call` under a child of `cancel` that a watcher cancels when the
// deadline passes; the watcher is joined before returning, so no request of
// the call outlives it.
template <class Call>
auto bailout_with_deadline(const CancellationToken& cancel, std::chrono::milliseconds timeout, Call&& call)
    -> decltype(call(cancel)) {
  // The deadline cancels this child and not the caller's token, so running out of time here does
  // not cancel the caller's other work.
  const CancellationToken child = cancel.child();
  const CancellationToken finished;
  // wait_for returns true once `finished` is cancelled and false when the timeout passes first;
  // only the second case cancels the request. The lambda holds references to locals, which is
  // sound because the thread is joined before they go.
  std::thread watcher([&] {
    if (!finished.wait_for(timeout)) child.cancel();
  });
  // A destructor does the joining so that it also happens when `call` throws; destroying a
  // std::thread that is still joinable would end the program. It is declared after `watcher` and
  // so is destroyed before it.
  struct Join {
    const CancellationToken& finished;
    std::thread& watcher;
    ~Join() {
      // This has to come before the join: otherwise a call that answers in one second would still
      // wait for the rest of the timeout.
      finished.cancel();
      watcher.join();
    }
  } join{finished, watcher};
  return call(child);
}

std::optional<BailoutPair> bailout_call(std::string_view reasoning, const brief::DriverLlm& driver,
                                        std::string_view coding_thread_id, const CancellationToken& cancel,
                                        const BailoutTuning& tuning) {
  // An already cancelled caller costs neither a thread nor a request.
  if (cancel.is_cancelled()) return std::nullopt;
  if (platform::text::is_blank(driver.api_key) || platform::text::is_blank(driver.model)) return std::nullopt;
  const std::vector<llm::ChatMessage> messages{
      llm::ChatMessage::bare("system", std::string(BAILOUT_CONDENSER_PROMPT)),
      llm::ChatMessage::bare("user", std::string(reasoning))};
  const platform::Json schema = bailout_response_schema();
  const llm::OptionalEndpoint endpoint =
      driver.endpoint ? llm::OptionalEndpoint(std::string_view(*driver.endpoint)) : std::nullopt;
  auto outcome = bailout_with_deadline(cancel, tuning.timeout, [&](const CancellationToken& child) {
    return llm::structured_completion_at<BailoutJson>(driver.api_key, driver.model, messages, BAILOUT_SCHEMA_NAME,
                                                      schema, 0.0, coding_thread_id, driver.app_referer, endpoint,
                                                      child, tuning.completion);
  });
  if (!outcome) return std::nullopt;
  BailoutPair pair{std::string(platform::text::trim(outcome->value.decisions)),
                   std::string(platform::text::trim(outcome->value.next_move))};
  // One filled field is enough. Decisions of "  " with a next move of " edit a.cpp " give the pair
  // "" and "edit a.cpp"; only two empty fields count as no answer.
  if (pair.decisions.empty() && pair.next_move.empty()) return std::nullopt;
  return pair;
}

}  // namespace

std::optional<BailoutPair> run_reasoning_bailout(std::string_view reasoning, const brief::DriverLlm& driver,
                                                 std::string_view coding_thread_id,
                                                 const platform::runtime::CancellationToken& cancel,
                                                 const BailoutTuning& tuning) {
  // Covers failures thrown rather than returned, such as the std::system_error of a thread that
  // cannot be started. Anything not derived from std::exception still passes through.
  try {
    return bailout_call(reasoning, driver, coding_thread_id, cancel, tuning);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string bailout_rewake_user_message(std::string_view decisions, std::string_view next_move) {
  // The texts are inserted as they are, with both headings written even for an empty one: an empty
  // next move leaves "NEXT MOVE:" followed by blank lines and then the nudge.
  std::string out = "Your reasoning was halted at the bailout threshold. Here is what you concluded:\n\nDECISIONS:\n";
  out += decisions;
  out += "\n\nNEXT MOVE:\n";
  out += next_move;
  out += "\n\n";
  out += BAILOUT_NUDGE_TEXT;
  return out;
}

}  // namespace tavrin::bailout
