/*
 * Folds the messages of a live feed into two text heads, tool calls merged by id and a queue of
 * all else, and hands them on in passes. StreamHeads::apply and apply_tool_piece change that
 * state, advance_reveal moves on how much text may be shown and marks the calls that went quiet,
 * and take_pass then drains what is due, so a tick advances first and takes second.
 * CardPaints::compose_into turns a pass into outgoing messages and remembers what each card last
 * showed. Both sides start over with a new attempt: the folded state when the message arrives, the
 * painted state when the pass carrying it is composed.
 */
#include "turn_bus/feed_lane/stream_heads.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/text/text.hpp"

namespace turn_bus::feed_lane {

namespace {

using platform::Json;

const Json* delta_of(const Json& message) { return platform::find_member(message, "delta"); }

// A missing key, a value that is not a string and a blank string all give an empty view. The view
// points into `object`, so it must not outlive it.
std::string_view trimmed_view_at(const Json& object, std::string_view key) {
  const Json* found = platform::find_member(object, key);
  if (found == nullptr || !found->is_string()) return {};
  return platform::text::trim(found->get_ref<const std::string&>());
}

// Copies, for ids that are still needed after their message has been moved away.
std::string trimmed_string_at(const Json& object, std::string_view key) {
  return std::string(trimmed_view_at(object, key));
}

bool on_char_boundary(const std::string& text, std::size_t byte) {
  return byte <= text.size() && platform::text::char_boundary_at_or_before(text, byte) == byte;
}

// Sets object[key] to its string value followed by `piece` when `piece` is a
// string (a missing or non-string value counts as ""); else to `piece`.
void append_text_field(Json& object, const std::string& key, const Json& piece) {
  if (!piece.is_string()) {
    object[key] = piece;
    return;
  }
  // Appended in place: copying the text so far for every piece made a long
  // call's stream quadratic.
  Json& field = object[key];
  // object[key] inserts null for a missing key, and get_ref below needs a string to be there.
  if (!field.is_string()) field = std::string();
  field.get_ref<std::string&>() += piece.get_ref<const std::string&>();
}

}  // namespace

// ---- GrowingCharCount -----------------------------------------------------

std::size_t GrowingCharCount::extend(std::string_view text) {
  // Only a shorter text is noticed as a new one. A replacement of equal or greater length looks
  // like growth, so the caller must clear the count first, as ingest does.
  if (text.size() < size_) clear();
  std::size_t pos = settled_bytes_;
  std::size_t count = settled_chars_;
  cut_tail_ = false;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      ++count;
      continue;
    }
    const platform::text::Utf8Step step = platform::text::utf8_step(text, pos);
    if (step.kind == platform::text::Utf8Step::Kind::incomplete) {
      cut_tail_ = true;  // counted as one, but the next bytes may complete it
      break;
    }
    pos += step.length;
    ++count;
  }
  // The settled values stop before a cut-off character, so the next call scans it again. For "a"
  // plus the first byte of a two-byte character this settles 1 byte and returns 2; once the second
  // byte comes, the scan resumes at byte 1, settles 3 bytes and returns 2 again.
  settled_bytes_ = pos;
  settled_chars_ = count;
  size_ = text.size();
  return count + (cut_tail_ ? 1 : 0);
}

// ---- ChatterReveal --------------------------------------------------------

std::size_t ChatterReveal::revealed_end() const {
  // The cursor is a character boundary of the text as it stands, as long as
  // it lies in the settled part and the text was not replaced (ingest then
  // moves it back to the start). A reveal that went back starts over.
  RevealCursor cursor = reveal_cursor;
  if (cursor.chars > revealed || cursor.bytes > counter.settled_bytes() || cursor.bytes > text.size()) {
    cursor = RevealCursor{};
  }
  // Walks only the characters beyond the cursor: with 10 revealed and the cursor at 6 characters
  // and 8 bytes, it takes 4 characters from byte 8 on.
  const std::string_view rest = platform::text::take_chars(std::string_view(text).substr(cursor.bytes),
                                                           revealed - cursor.chars);
  const std::size_t end = cursor.bytes + rest.size();
  // An end inside a cut-off last character is returned but not remembered, because later bytes may
  // move that boundary.
  if (end <= counter.settled_bytes()) {
    reveal_cursor = RevealCursor{cursor.chars + platform::text::count_chars(rest), end};
  }
  return end;
}

// Sets both the revealed count and the emitted offset to the end, so later bodies carry only what
// follows the seed. No template is set here, so nothing is emitted before the first ingest.
void ChatterReveal::seed(std::string seed) {
  text = std::move(seed);
  counter.clear();
  reveal_cursor = RevealCursor{};
  chars = counter.extend(text);
  revealed = chars;
  emitted = text.size();
}

// Stops at `chars`, so callers may pass a step larger than the backlog.
void ChatterReveal::reveal_more(std::size_t step) { revealed = std::min(chars, revealed + step); }

// Rounds up so that the last pass has no remainder. A backlog of 10 over 4 passes shows 3, 3, 2
// and 2 when each pass asks with one pass fewer; 0 or 1 passes take everything.
std::size_t ChatterReveal::share_within(std::size_t passes) const {
  const std::size_t rest = backlog();
  if (passes <= 1) return rest;
  return (rest + passes - 1) / passes;
}

// A fragment is appended, while other content is taken as the whole text so far. If that begins
// with the held text the reveal carries on, otherwise the head starts over. Content that is
// missing or not a string counts as empty, so without the fragment flag it empties a head that
// held text.
void ChatterReveal::ingest(Json message) {
  std::string content;
  bool append = false;
  if (auto delta = message.find("delta"); delta != message.end() && delta->is_object()) {
    if (auto found = delta->find("content"); found != delta->end() && found->is_string()) {
      content = found->get<std::string>();
    }
    if (auto fragment = delta->find("fragment"); fragment != delta->end() && fragment->is_boolean()) {
      append = fragment->get<bool>();
    }
    // The message is kept as the template for later bodies, and take_emit_body writes the content
    // anew each time, so the text is not held twice.
    delta->erase("content");
  }
  if (append) {
    text += content;
  } else if (!text.empty() && !std::string_view(content).starts_with(text)) {
    text = std::move(content);
    // Nothing the window holds is valid any more: the new text is revealed from its start, and
    // `reset` makes the next body replace instead of append.
    revealed = 0;
    emitted = 0;
    reset = true;
    // The new text may be longer than the old one, which extend would take for growth.
    counter.clear();
    reveal_cursor = RevealCursor{};
  } else {
    // The old text is a prefix of the new one, so its count carries on.
    text = std::move(content);
  }
  chars = counter.extend(text);
  revealed = std::min(revealed, chars);
  // Text emitted while its last character was cut off can leave the offset inside that character
  // once the rest arrives. With 2 bytes emitted, the second being the first half of a two-byte
  // character, byte 2 is no boundary after the next push, so the head is sent again whole.
  if (!on_char_boundary(text, emitted)) {
    emitted = 0;
    reset = true;
  }
  template_message = std::move(message);
}

bool ChatterReveal::needs_emit() const {
  if (!template_message || (text.empty() && revealed == 0)) return false;
  // Compares the present state with what the last body said. complete() can only be true once
  // ingest is closed, so an open head is checked just for a completeness that was announced
  // earlier and must be taken back.
  return reset || revealed_end() != emitted || ingest_closed != last_closed ||
         (ingest_closed && complete() != last_complete) || (!ingest_closed && last_complete);
}

bool ChatterReveal::is_dirty() const { return has_unrevealed(); }

// Returns the next body for the window and records it as sent. A final take reveals all text first
// and gives a body even when nothing changed, as long as a message was ever ingested.
std::optional<Json> ChatterReveal::take_emit_body(bool final) {
  if (!template_message) return std::nullopt;
  if (final) revealed = chars;
  const std::size_t end = revealed_end();
  const bool is_complete = complete();
  std::string piece;
  bool fragment = false;
  // The window can append only if what it holds is still a prefix of the revealed text. With 5
  // bytes emitted and the end at 9, the piece is bytes 5 to 9 as a fragment; after a reset it is
  // bytes 0 to 9, not a fragment.
  if (!reset && emitted <= end && on_char_boundary(text, emitted)) {
    if (!final && emitted == end && ingest_closed == last_closed && is_complete == last_complete) {
      return std::nullopt;
    }
    piece = text.substr(emitted, end - emitted);
    fragment = true;
  } else {
    piece = text.substr(0, end);
  }
  // A copy, since the template serves later bodies too.
  Json message = *template_message;
  Json& delta = message["delta"];
  delta["content"] = std::move(piece);
  delta["fragment"] = fragment;
  delta["reveal"] = true;
  delta["ingestClosed"] = ingest_closed;
  delta["revealComplete"] = is_complete;
  // These four record what the window now holds, and needs_emit measures the next change against
  // them.
  emitted = end;
  reset = false;
  last_closed = ingest_closed;
  last_complete = is_complete;
  return message;
}

// ---- StreamHeads ----------------------------------------------------------

void StreamHeads::seed_reasoning(const std::string& seed) {
  // Passing an empty seed on would wipe the text the head already holds.
  if (seed.empty()) return;
  reasoning_.seed(seed);
}

bool StreamHeads::apply(Json message) {
  // A view into the message: only read before the message is handed on.
  std::string_view kind;
  bool continue_reasoning = false;
  if (const Json* delta = delta_of(message); delta != nullptr && delta->is_object()) {
    if (auto found = delta->find("kind"); found != delta->end() && found->is_string()) {
      kind = found->get_ref<const std::string&>();
    }
    if (auto found = delta->find("continueReasoning"); found != delta->end() && found->is_boolean()) {
      continue_reasoning = found->get<bool>();
    }
  }
  // A message without a string kind has an empty one here and so ends in the passthrough queue,
  // like any unknown kind.
  if (kind == "reasoning") {
    reasoning_.ingest(std::move(message));
  } else if (kind == "assistant") {
    assistant_.ingest(std::move(message));
  } else if (kind == "attempt_start") {
    start_attempt(message, continue_reasoning);
  } else if (kind == "tool_call_delta") {
    // Only this branch can answer false; the other kinds ask for a send before the next tick.
    return fold_tool_delta(std::move(message));
  } else {
    passthrough_.push_back(std::move(message));
  }
  return true;
}

// Drops what the last attempt left unsent, passthrough included. When reasoning continues, its
// head keeps its text and offsets, so the new attempt adds to it. A second start before the next
// pass replaces the first, as one pass carries at most one.
void StreamHeads::start_attempt(const Json& message, bool continue_reasoning) {
  if (!continue_reasoning) reasoning_ = ChatterReveal{};
  assistant_ = ChatterReveal{};
  // `changed` points into the nodes of `by_id`, so the two must be dropped together.
  tools_ = CoalescedTools{};
  passthrough_.clear();
  // The painting side abandons the cards it painted when it takes this.
  pending_attempt_start_ = message;
}

namespace {

// Measures the same text that fold_tool_delta appends to. If both keys hold strings, only
// "arguments" counts.
std::size_t argument_bytes(const Json& message) {
  const Json* delta = delta_of(message);
  if (delta == nullptr || !delta->is_object()) return 0;
  for (const char* key : {"arguments", "args"}) {
    if (auto found = delta->find(key); found != delta->end() && found->is_string()) {
      return found->get_ref<const std::string&>().size();
    }
  }
  // A size of 0 always meets the growth rule in take_calls, so a call without string arguments is
  // not held back.
  return 0;
}

}  // namespace

// The `changed` flag says whether the call is in the list, which keeps it there once. `reshaped`
// sticks until the call is handed out, so a later piece of plain text cannot hide an earlier
// change of name or index.
void StreamHeads::mark_changed(CoalescedCall& call, bool reshaped) {
  if (!call.changed) tools_.changed.push_back(&call);
  call.changed = true;
  call.fed = true;
  call.settled = false;
  call.reshaped = call.reshaped || reshaped;
}

Json CallFields::message() && {
  // The envelope is copied while the strings are moved out below. A null or non-object envelope
  // gives a message that has only the delta.
  Json out = envelope && envelope->is_object() ? *envelope : Json::object();
  Json delta = Json::object();
  auto& members = delta.get_ref<Json::object_t&>();
  members.emplace("kind", "tool_call_delta");
  members.emplace("id", std::move(id));
  members.emplace("name", std::move(name));
  members.emplace("arguments", std::move(arguments));
  members.emplace("index", index);
  // Replaces a delta that the envelope may already carry.
  out.get_ref<Json::object_t&>().insert_or_assign("delta", std::move(delta));
  return out;
}

CoalescedCall& StreamHeads::open_call(std::string_view id, CoalescedCall call) {
  call.position = tools_.order.size();
  // The id is copied before the call moves on, as it may be a view into the message that the call
  // now owns.
  tools_.order.emplace_back(id);
  auto placed = tools_.by_id.emplace(tools_.order.back(), std::move(call));
  // Marked only once it is in the map, because the list keeps the address of the node. Counting as
  // reshaped, the first paint does not wait for the growth rule.
  mark_changed(placed.first->second, true);
  return placed.first->second;
}

bool StreamHeads::apply_tool_piece(const ToolCallPiece& piece) {
  // Tool calls close the answer text of the attempt.
  assistant_.ingest_closed = true;
  const std::string_view id = platform::text::trim(piece.id);
  if (id.empty()) return false;
  auto stored = tools_.by_id.find(id);
  if (stored == tools_.by_id.end()) {
    CoalescedCall call;
    // The fields keep the id as it came, while the map key is the trimmed one; paint trims it
    // again.
    call.fields = CallFields{piece.envelope, std::string(piece.id), std::string(piece.name),
                             std::string(piece.arguments), piece.index};
    open_call(id, std::move(call));
    // Opening a call adds exactly one to the list, so the multiple is met once on the way up: the
    // 64th waiting call answers true, the 65th false, the 128th true again if none were taken in
    // between.
    return tools_.changed.size() % CARD_WAKE_BATCH == 0;
  }
  CoalescedCall& call = stored->second;
  if (!call.fields) {
    // A call that came as messages goes on as one.
    return fold_tool_delta(CallFields{nullptr, std::string(piece.id), std::string(piece.name),
                                      std::string(piece.arguments), piece.index}
                               .message());
  }
  // As fold_tool_delta folds a message's delta into the held one.
  CallFields& held = *call.fields;
  bool reshaped = false;
  // A blank name leaves the known one in place. Names replace each other, whereas arguments add
  // up.
  if (const std::string_view name = platform::text::trim(piece.name); !name.empty() && held.name != name) {
    held.name = name;
    reshaped = true;
  }
  const bool grew = !piece.arguments.empty();
  held.arguments += piece.arguments;
  if (held.index != piece.index) {
    held.index = piece.index;
    reshaped = true;
  }
  // A piece that brings nothing new does not mark the call, so it cannot keep a quiet call from
  // settling.
  if (grew || reshaped) mark_changed(call, reshaped);
  return false;
}

bool StreamHeads::fold_tool_delta(Json message) {
  // Tool calls close the answer text of the attempt.
  assistant_.ingest_closed = true;
  const Json* delta = delta_of(message);
  const std::string_view id = delta != nullptr ? trimmed_view_at(*delta, "id") : std::string_view();
  if (id.empty()) return false;
  auto stored = tools_.by_id.find(id);
  if (stored == tools_.by_id.end()) {
    CoalescedCall call;
    call.message = std::move(message);
    open_call(id, std::move(call));
    return tools_.changed.size() % CARD_WAKE_BATCH == 0;
  }
  CoalescedCall& call = stored->second;
  if (call.fields) {
    // A call folded from pieces goes on as a message.
    call.message = std::move(*call.fields).message();
    // Fields that are set stand for the message, so leaving the emptied ones would hand out a call
    // without its text.
    call.fields.reset();
  }
  Json* stored_delta = call.message.is_object() ? &call.message["delta"] : nullptr;
  if (delta == nullptr || stored_delta == nullptr || !stored_delta->is_object()) {
    // There is no object delta to fold into, so the new message takes the place of the held one
    // whole.
    call.message = std::move(message);
    mark_changed(call, true);
    return false;
  }
  if (!delta->is_object()) return false;
  bool reshaped = false;
  bool grew = false;
  if (const std::string_view name = trimmed_view_at(*delta, "name"); !name.empty()) {
    Json& held = (*stored_delta)["name"];
    if (!held.is_string() || held.get_ref<const std::string&>() != name) {
      held = std::string(name);
      reshaped = true;
    }
  }
  for (const char* key : {"arguments", "args"}) {
    auto piece = delta->find(key);
    if (piece == delta->end()) continue;
    auto held = stored_delta->find(key);
    // Text after text, or the first text under this key, is growth. If either side is some other
    // kind of value, the piece replaces what was held and counts as a reshape, which is painted
    // without waiting for the growth rule.
    const bool appends = piece->is_string() && (held == stored_delta->end() || held->is_string());
    // An empty piece would otherwise create the key and mark the call as changed.
    if (appends && piece->get_ref<const std::string&>().empty()) continue;
    append_text_field(*stored_delta, key, *piece);
    grew = grew || appends;
    reshaped = reshaped || !appends;
  }
  if (auto index = delta->find("index"); index != delta->end()) {
    Json& held = (*stored_delta)["index"];
    if (held != *index) {
      held = *index;
      reshaped = true;
    }
  }
  if (grew || reshaped) mark_changed(call, reshaped);
  return false;
}

// Calls held back by the growth rule stay in the list and so keep the ticks coming until they
// settle. is_dirty covers text still to be revealed, needs_emit what is revealed or closed but not
// yet sent.
bool StreamHeads::wants_tick() const {
  return pending_attempt_start_ || !tools_.changed.empty() || !passthrough_.empty() || reasoning_.is_dirty() ||
         assistant_.is_dirty() || reasoning_.needs_emit() || assistant_.needs_emit();
}

void StreamHeads::advance(std::chrono::steady_clock::duration elapsed, double reasoning_factor,
                          double assistant_factor,
                          const std::function<std::size_t(const ChatterReveal&)>& least_step) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  for (auto [head, factor] : {std::pair{&reasoning_, reasoning_factor}, std::pair{&assistant_, assistant_factor}}) {
    if (!head->has_unrevealed()) continue;
    const double backlog = static_cast<double>(head->backlog());
    // The pace rises from about 420 characters a second to 1,400 at a backlog of 64, times the
    // factor. A backlog of 32 at factor 1 gives 910 a second, which is 14 characters in 16 ms
    // after rounding down.
    const double rate = (std::min(1.0, backlog / 64.0) * 980.0 + 420.0) * factor;
    const double raw = std::floor(seconds * rate);
    std::size_t step = std::max(raw > 0 ? static_cast<std::size_t>(raw) : 0, least_step(*head));
    // A pass shorter than a tick may round down to nothing and then leaves the head alone; from a
    // full tick on, at least one character shows, so a head with a backlog always moves.
    if (elapsed < TICK_PERIOD) {
      if (step == 0) continue;
    } else {
      step = std::max<std::size_t>(step, 1);
    }
    head->reveal_more(step);
  }
}

void StreamHeads::advance_reveal(std::chrono::steady_clock::duration elapsed) {
  // The catch-up share counts at most one tick: text that reached the lane
  // during a quiet spell has not waited that long, and the paced reveal
  // already gives the spell its larger step.
  const auto counted = std::min<std::chrono::steady_clock::duration>(elapsed, TICK_PERIOD);
  // A full tick gives 16/96, a sixth of the backlog. With 6,100 characters waiting that is 1,016
  // in one tick, where the paced reveal alone would show 22 at factor 1.
  const double share = std::chrono::duration<double>(counted) / BACKLOG_CATCH_UP;
  advance(elapsed, 0.78, 1.0, [share](const ChatterReveal& head) {
    return static_cast<std::size_t>(std::floor(static_cast<double>(head.backlog()) * share));
  });
  // A call that got nothing more in a whole tick is shown as it stands.
  for (CoalescedCall* call : tools_.changed) {
    // `fed` is read before it is cleared, so a call settles on the second advance after its last
    // piece: the first clears the flag, the next finds it still clear.
    if (!call->fed) call->settled = true;
    call->fed = false;
  }
}

std::vector<std::variant<Json, CallFields>> StreamHeads::take_calls(bool all_changed) {
  std::vector<std::variant<Json, CallFields>> out;
  // The list is in the order the calls were marked, but cards are painted in the order the calls
  // were opened.
  std::sort(tools_.changed.begin(), tools_.changed.end(),
            [](const CoalescedCall* a, const CoalescedCall* b) { return a->position < b->position; });
  out.reserve(tools_.changed.size());
  std::vector<CoalescedCall*> waiting;
  for (CoalescedCall* call : tools_.changed) {
    const std::size_t bytes = call->fields ? call->fields->arguments.size() : argument_bytes(call->message);
    // After a paint at 400 bytes the call is due at 500, since 100 * 4 reaches 400, while 499
    // still waits. The first test covers arguments replaced by shorter ones, where the unsigned
    // subtraction would wrap.
    const bool grew_enough =
        bytes < call->painted_bytes || (bytes - call->painted_bytes) * CARD_REPAINT_GROWTH_DIVISOR >= call->painted_bytes;
    if (!all_changed && !call->reshaped && !call->settled && !grew_enough) {
      waiting.push_back(call);
      continue;
    }
    if (call->fields) {
      // Copied, because the stored call goes on collecting arguments.
      out.emplace_back(*call->fields);
    } else {
      out.emplace_back(call->message);
    }
    call->painted_bytes = bytes;
    call->changed = false;
    call->reshaped = false;
    call->settled = false;
  }
  // The calls held back keep their `changed` flag, which matches their staying in the list.
  tools_.changed = std::move(waiting);
  return out;
}

TakenPass StreamHeads::take_pass(Take take) {
  TakenPass pass;
  // Taken out by every kind of pass, so the start of an attempt is announced once and together
  // with the first cards that follow it.
  pass.attempt_start = std::exchange(pending_attempt_start_, std::nullopt);
  // A take of cards leaves text and passthrough messages where they are, for a later pass to send.
  if (take != Take::cards) {
    const bool final = take == Take::flush;
    if (auto body = reasoning_.take_emit_body(final)) pass.text_bodies.push_back(std::move(*body));
    if (auto body = assistant_.take_emit_body(final)) pass.text_bodies.push_back(std::move(*body));
  }
  // Only a progressive pass applies the growth rule; the other two hand out every changed call.
  pass.calls = take_calls(take != Take::progressive);
  if (take != Take::cards) {
    pass.passthrough.assign(std::make_move_iterator(passthrough_.begin()), std::make_move_iterator(passthrough_.end()));
    passthrough_.clear();
  }
  return pass;
}

// ---- CardPaints -----------------------------------------------------------

namespace {

// Hands `sink` a text body as events of at most WINDOW_EVENT_TEXT_BYTES of text.
void emit_text_body(Json&& body, const CardPaints::Sink& sink) {
  Json* delta = body.contains("delta") ? &body["delta"] : nullptr;
  Json* content = delta != nullptr && delta->contains("content") ? &(*delta)["content"] : nullptr;
  if (content == nullptr || !content->is_string() || content->get_ref<const std::string&>().size() <= WINDOW_EVENT_TEXT_BYTES) {
    sink(std::move(body));
    return;
  }
  // Moved out of the body, so the copies made for each part do not carry the whole text along.
  const std::string text = std::move(content->get_ref<std::string&>());
  const Json complete = delta->value("revealComplete", Json(false));
  std::size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    // The loop below steps back while the cut would fall on a UTF-8 continuation byte. It keeps at
    // least one byte per part, so even malformed text moves forward.
    std::size_t end = std::min(text.size(), at + WINDOW_EVENT_TEXT_BYTES);
    while (end > at + 1 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    Json part = body;
    Json& part_delta = part["delta"];
    part_delta["content"] = text.substr(at, end - at);
    // The first part keeps the flag of the body, so a head sent whole still replaces what the
    // window shows before the rest is appended.
    if (!first) part_delta["fragment"] = true;
    part_delta["revealComplete"] = end == text.size() ? complete : Json(false);
    sink(std::move(part));
    first = false;
    at = end;
  }
}

}  // namespace

void CardPaints::compose_into(TakenPass pass, const Sink& sink) {
  if (pass.attempt_start) {
    std::vector<std::string> abandoned = std::exchange(running_paint_ids_, {});
    // The open mutation card may not be among the running ids, so it is added here. This has to
    // look at the running set before that is cleared.
    if (auto open = std::exchange(open_mutation_card_, std::nullopt)) {
      std::string id(platform::text::trim(*open));
      if (!id.empty() && !running_paint_set_.contains(id)) abandoned.push_back(std::move(id));
    }
    running_paint_set_.clear();
    // Forgetting the identities lets a card of the new attempt show even if it equals one from the
    // last.
    painted_.clear();
    if (!abandoned.empty()) {
      // A copy of the start message with another delta; the original follows it, so the window
      // drops the old cards first.
      Json abandon = *pass.attempt_start;
      abandon["delta"] = Json{{"kind", "abandon_running_paints"}, {"ids", abandoned}};
      sink(std::move(abandon));
    }
    sink(std::move(*pass.attempt_start));
  }
  for (auto& body : pass.text_bodies) emit_text_body(std::move(body), sink);
  for (auto& call : pass.calls) paint(std::move(call), sink);
  for (auto& item : pass.passthrough) sink(std::move(item));
}

std::vector<Json> CardPaints::compose(TakenPass pass) {
  std::vector<Json> batch;
  compose_into(std::move(pass), [&batch](Json&& message) { batch.push_back(std::move(message)); });
  return batch;
}

// Has the painter turn one call into messages and sends those whose card changed. Without a
// painter the call is dropped.
void CardPaints::paint(std::variant<Json, CallFields> call, const Sink& sink) {
  if (!painter_) return;
  std::string id;
  std::vector<Json> messages;
  if (auto* fields = std::get_if<CallFields>(&call)) {
    // Read before the call is moved to the painter, as the key for messages whose face has no id.
    id = platform::text::trim(fields->id);
    messages = painter_->attach_call_faces(std::move(*fields));
  } else {
    Json& message = std::get<Json>(call);
    const Json* call_delta = delta_of(message);
    if (call_delta != nullptr) id = trimmed_string_at(*call_delta, "id");
    messages = painter_->attach_paint_faces(std::move(message));
  }
  for (auto& message : messages) {
    Json* face = nullptr;
    if (message.is_object()) {
      if (auto delta = message.find("delta"); delta != message.end() && delta->is_object()) {
        if (auto found = delta->find("face"); found != delta->end()) face = &*found;
      }
    }
    std::string key = face != nullptr ? trimmed_string_at(*face, "id") : std::string();
    if (key.empty()) key = id;
    std::string identity = face != nullptr ? painter_->paint_face_identity(*face) : std::string();
    auto [painted, first_paint] = painted_.try_emplace(std::move(key));
    // A first paint is sent even with an empty identity. A message without a face therefore goes
    // out once per key and is then held back until the next attempt. Skipping here also leaves the
    // open mutation card untouched.
    if (!first_paint && painted->second == identity) continue;
    painted->second = std::move(identity);
    if (face != nullptr) {
      *face = painter_->fold_mutation_paint_face(open_mutation_card_, std::move(*face));
      // Read again after the fold, which may return a face with another id; the running list must
      // name the card as it was sent.
      std::string shown = trimmed_string_at(*face, "id");
      // The set lets an id into the list only once, so the list stays in the order the cards first
      // appeared.
      if (!shown.empty() && running_paint_set_.insert(shown).second) running_paint_ids_.push_back(std::move(shown));
    }
    sink(std::move(message));
  }
}

}  // namespace turn_bus::feed_lane
