// Sealed turns come back from the workspace brain after a restart; they are
// shown with the same entries as a live turn. The thread document is read
// leniently: a field of an unexpected shape is skipped, never fatal.

import { isObject, text, type Json, type JsonObject } from "./bridge";
import type { ChatLog, FeedEntry, ToolCard, TurnView } from "./feed";

function messageText(value: Json | undefined): string {
  if (typeof value === "string") return value;
  if (isObject(value)) return text(value.content) || text(value.text);
  return "";
}

function callCard(event: JsonObject, id: string): ToolCard {
  const name = text(event.name);
  return { kind: "tool", key: `tool:${id}`, id, name, label: name, status: "done", wireKind: "", args: event.args ?? null, files: [], detail: "" };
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
    status: status === "error" || status === "stopped" ? status : text(event.error) ? "error" : "done",
    wireKind: text(observation.wireKind) || card.wireKind,
    detail: text(observation.summary) || text(event.error) || card.detail,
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

// Stored turns carry no status of their own: a turn is shown as sealed, and
// as failed when its events end in an error.
export function turnFromRecord(record: JsonObject): TurnView {
  const entries = entriesOf(Array.isArray(record.rawEvents) ? record.rawEvents : []);
  const last = entries[entries.length - 1];
  return {
    turnId: text(record.id),
    userText: messageText(record.userMessage),
    status: last?.kind === "error" ? "failed" : "complete",
    model: text(record.model),
    entries,
  };
}

export function logFromThread(threadId: string, thread: Json): ChatLog {
  if (!isObject(thread) || !Array.isArray(thread.turns)) return { threadId, turns: [] };
  const turns = thread.turns.filter(isObject).map(turnFromRecord);
  return { threadId, turns };
}
