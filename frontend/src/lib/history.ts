// Sealed turns come back from the workspace brain after a restart; they are
// shown with the same entries as a live turn. The thread document is read
// leniently: a field of an unexpected shape is skipped, never fatal.

import { isObject, text, type Json, type JsonObject } from "./bridge";
import { isStopWord } from "./person_words";
import { readUsage } from "./usage";
import { cardDetail, NO_OUTCOME, sealStatus, STOPPED_TEXT, summaryForPerson, type ChatLog, type FeedEntry, type ToolCard, type TurnView } from "./feed";

function messageText(value: Json | undefined): string {
  if (typeof value === "string") return value;
  if (isObject(value)) return text(value.content) || text(value.text);
  return "";
}

function callCard(event: JsonObject, id: string): ToolCard {
  const name = text(event.name);
  return { kind: "tool", key: `tool:${id}`, id, name, label: name, status: "done", wireKind: "", args: event.args ?? null, files: [], detail: "", wake: 0, ...NO_OUTCOME };
}

// A tool result settles the card of its call (or stands alone when the call
// was not stored).
function settleCard(card: ToolCard, event: JsonObject): ToolCard {
  const status = text(event.status).trim();
  const observation = isObject(event.observation) ? event.observation : {};
  const label = text(observation.label) || text(event.label);
  return {
    ...card,
    name: card.name || text(event.name),
    label: label || card.label,
    // A call the person's Stop (or the program's closing) cut short is
    // stopped, whichever word its tool stored it with.
    status: isStopWord(text(event.error)) && status !== "done" ? "stopped" : status === "error" || status === "stopped" ? status : text(event.error) ? "error" : "done",
    wireKind: text(observation.wireKind) || card.wireKind,
    // As the live feed shows it: the summary, else a terminal card's command
    // or the call's search.
    detail: summaryForPerson(text(observation.summary)) || text(event.error) || cardDetail({ ...event, args: event.args ?? card.args }) || card.detail,
    result: text(event.result) || card.result,
    error: text(event.error) || card.error,
    observation: isObject(event.observation) ? event.observation : card.observation,
  };
}

function entriesOf(events: Json[]): FeedEntry[] {
  const entries: FeedEntry[] = [];
  events.forEach((raw, index) => {
    if (!isObject(raw)) return;
    const type = text(raw.type);
    const callId = text(raw.toolCallId) || text(raw.id) || `event-${index}`;
    if (type === "tool_call") {
      entries.push(callCard(raw, callId));
      return;
    }
    if (type === "tool_result") {
      const at = entries.findIndex((entry) => entry.kind === "tool" && entry.id === callId);
      const card = at >= 0 ? (entries[at] as ToolCard) : callCard(raw, callId);
      const settled = settleCard(card, raw);
      if (at >= 0) entries[at] = settled;
      else entries.push(settled);
      return;
    }
    const role = text(raw.role);
    const content = messageText(raw.content);
    if (role === "assistant" && content) entries.push({ kind: "assistant", key: `assistant:${index}`, text: content, closed: true });
    else if (role === "reasoning" && content) entries.push({ kind: "reasoning", key: `reasoning:${index}`, text: content, closed: true });
    const error = text(raw.error).trim();
    if (error && role !== "user") entries.push({ kind: "error", key: `error:${index}`, text: error });
  });
  return entries;
}

// A stored turn carries the status it ended with ("cancelled", "failed",
// "turn_complete"), or "running" while it runs: the native side reads a
// turn whose program has gone as failed, and marks one another instance of
// the program runs ("runsElsewhere"), and whether that one cannot be told
// still running ("ownerUnknown"). A turn stored without a status is
// failed when its events end in an error.
export function turnFromRecord(record: JsonObject): TurnView {
  const entries = entriesOf(Array.isArray(record.rawEvents) ? record.rawEvents : []);
  const word = text(record.status).trim();
  const stored: TurnView["status"] = word === "running" ? "running" : sealStatus(word);
  const error = text(record.error).trim();
  const failedInEvents = entries[entries.length - 1]?.kind === "error";
  let status: TurnView["status"] = stored;
  if (stored === "cancelled") {
    entries.push({ kind: "notice", key: "seal:stopped", text: error || STOPPED_TEXT });
  } else if (stored === "failed" || failedInEvents) {
    status = "failed";
    if (error && !entries.some((entry) => entry.kind === "error" && entry.text === error)) {
      entries.push({ kind: "error", key: "seal:error", text: error });
    }
  }
  const turn: TurnView = {
    turnId: text(record.id),
    userText: messageText(record.userMessage),
    status,
    model: text(record.model),
    entries,
  };
  if (status === "running") {
    if (record.runsElsewhere !== true) return turn;
    return record.ownerUnknown === true ? { ...turn, elsewhere: true, ownerUnknown: true } : { ...turn, elsewhere: true };
  }
  const usage = readUsage(record.tokenUsage);
  return usage ? { ...turn, usage } : turn;
}

// The chat as stored, read again while the window shows it. A turn this
// window draws from its feed stays as drawn while it runs (here or in the
// record), so a read never takes its words or cards away; every other turn
// is shown as stored, what another window wrote included. Turns the record
// does not hold yet (one just started, one refused at its start) stay.
export function mergeStored(stored: ChatLog, shown: ChatLog, drawnHere: (turnId: string) => boolean): ChatLog {
  const shownById = new Map(shown.turns.map((turn) => [turn.turnId, turn]));
  const turns = stored.turns.map((kept) => {
    const drawn = shownById.get(kept.turnId);
    if (!drawn || !drawnHere(kept.turnId)) return kept;
    return drawn.status === "running" || kept.status === "running" ? drawn : kept;
  });
  const held = new Set(stored.turns.map((turn) => turn.turnId));
  return { threadId: stored.threadId, turns: [...turns, ...shown.turns.filter((turn) => !held.has(turn.turnId))] };
}

export function logFromThread(threadId: string, thread: Json): ChatLog {
  if (!isObject(thread) || !Array.isArray(thread.turns)) return { threadId, turns: [] };
  const turns = thread.turns.filter(isObject).map(turnFromRecord);
  return readUndoNotes(thread).reduce(placeUndoNote, { threadId, turns });
}

// An undo of a chat's edit is kept in that chat's own metadata, so the line
// saying so comes back under the turn that made the edit after a restart.
export const UNDO_NOTES_KEY = "undoNotes";
export type UndoNote = { mutationId: string; turnId: string; text: string };

export function readUndoNotes(thread: Json): UndoNote[] {
  const metadata = isObject(thread) && isObject(thread.metadata) ? thread.metadata : {};
  const list = metadata[UNDO_NOTES_KEY];
  const notes: UndoNote[] = [];
  for (const entry of Array.isArray(list) ? list : []) {
    if (!isObject(entry) || !text(entry.mutationId) || !text(entry.text)) continue;
    notes.push({ mutationId: text(entry.mutationId), turnId: text(entry.turnId), text: text(entry.text) });
  }
  return notes;
}

// The stored list with one more note; the metadata merge replaces the whole
// key, so the earlier notes travel with it.
export function withUndoNote(thread: Json, note: UndoNote): UndoNote[] {
  return [...readUndoNotes(thread).filter((kept) => kept.mutationId !== note.mutationId), note];
}

// The note goes under the turn that made the edit; an edit whose turn is
// not (or no longer) in the chat has its note under the chat's last turn.
export function placeUndoNote(log: ChatLog, note: UndoNote): ChatLog {
  const key = `undo:${note.mutationId}`;
  if (log.turns.some((turn) => turn.entries.some((entry) => entry.key === key))) return log;
  let at = log.turns.findIndex((turn) => turn.turnId === note.turnId);
  if (at < 0) at = log.turns.length - 1;
  if (at < 0) return log;
  const turns = log.turns.map((turn, i) =>
    i === at ? { ...turn, entries: [...turn.entries, { kind: "notice" as const, key, text: note.text }] } : turn,
  );
  return { ...log, turns };
}

// A chat's stored turns joined with the turns this window drew live. A turn
// the window drew from its first event on stays as drawn. One the window met
// only partway (it learned of the chat after the turn began, as with a turn
// started from a terminal) lacks its prompt and its first entries: once it
// has ended the stored turn stands in for it, and while it runs it takes the
// stored prompt.
export function joinStoredAndLive(stored: ChatLog, live: TurnView[]): ChatLog {
  const storedById = new Map(stored.turns.map((turn) => [turn.turnId, turn]));
  const joined: TurnView[] = [];
  for (const turn of live) {
    const kept = storedById.get(turn.turnId);
    if (!kept || turn.userText) {
      joined.push(turn);
    } else if (turn.status === "running") {
      joined.push({ ...turn, userText: kept.userText });
    } else {
      joined.push(kept);
    }
  }
  const shown = new Set(joined.map((turn) => turn.turnId));
  return { threadId: stored.threadId, turns: [...stored.turns.filter((turn) => !shown.has(turn.turnId)), ...joined] };
}
