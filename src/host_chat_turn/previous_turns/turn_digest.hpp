#pragma once

// What one stored turn gives a later turn, rendered from the turn once: the
// parts of the recall of earlier turns, the flags that decide whether the
// turn is recalled at all, and what it left for the turn after it. A long
// chat's turns are kept in this form between turns, so a turn unchanged
// since the last one is neither read nor rendered again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "workspace_brain/journal/mutation_journal.hpp"

namespace host_chat_turn::previous_turns {

// What the chat's previous turn left: its last visible assistant text, or
// that it was interrupted.
struct PriorTurnFacts {
  std::string turn_id;
  // When it began, as stored; "" when not known.
  std::string started_at;
  std::string assistant_reply;
  bool interrupted = false;
};

struct RecallPart {
  std::string text;
  std::uint64_t chars = 0;  // code points
};

struct TurnDigest {
  // The id as stored (compared as is with the running turn's) and trimmed.
  std::optional<std::string> id;
  std::string trimmed_id;
  bool completed = false;  // "completedAt" is a string
  bool orchestrated = false;
  bool lite_interject = false;
  // "[USER]" and "[AssistantToUser]", each only when it has text.
  std::vector<RecallPart> parts;
  // "[Edited]", shown only for the most recent completed turns.
  std::optional<RecallPart> edits;
  PriorTurnFacts facts;
};

TurnDigest digest_turn(const platform::Json& turn);

// A chat's turns in order, as a turn starts from them, and the files of
// those turns whose change the person undid since (from the mutation
// journal, which keeps what was undone).
struct StoredThread {
  std::vector<std::shared_ptr<const TurnDigest>> turns;
  std::vector<workspace_brain::journal::UndoneChange> undone;
};

// True when a change of the chat was undone at or after `since` (a stored
// time): the model has not been told of it by any request of a turn that
// began before. A time that cannot be read counts as after.
bool undone_since(const std::vector<workspace_brain::journal::UndoneChange>& undone, std::string_view since);

StoredThread digest_thread(const platform::Json& thread);

// The facts of the last turn with an id before `current_turn_id` (every turn
// when it is not among them); empty facts when there is none.
PriorTurnFacts prior_turn_facts(const StoredThread& thread, std::string_view current_turn_id);

}  // namespace host_chat_turn::previous_turns
