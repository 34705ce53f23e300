// Sealed turns come back from the workspace brain after a restart; they are
// shown with the same entries as a live turn. The thread document is read
// leniently: a field of an unexpected shape is skipped, never fatal.

import { isObject, text, type Json, type JsonObject } from "./bridge";
import { sealStatus, type ChatLog, type FeedEntry, type TurnView } from "./feed";

function messageText(value: Json | undefined): string {
  if (typeof value === "string") return value;
  if (isObject(value)) return text(value.content) || text(value.text);
  return "";
}

function eventEntry(event: JsonObject, index: number): FeedEntry | undefined {
  const role = text(event.role);
  const name = text(event.name);
  const id = text(event.id) || text(event.toolCallId) || `event-${index}`;
  if (name || text(event.type) === "tool") {
    const status = text(event.status).trim();
    const observation = isObject(event.observation) ? event.observation : {};
    return {
      kind: "tool",
      key: `tool:${id}`,
      id,
      name,
      label: text(event.label) || text(event.summary) || name,
      status: status === "error" || status === "stopped" ? status : "done",
      wireKind: text(event.wireKind),
      args: event.args ?? null,
      files: [],
      detail: text(observation.summary) || text(event.summary),
    };
  }
  const content = messageText(event.content);
  if (role === "assistant" && content) return { kind: "assistant", key: `assistant:${index}`, text: content, closed: true };
  if (role === "reasoning" && content) return { kind: "reasoning", key: `reasoning:${index}`, text: content, closed: true };
  return undefined;
}

export function turnFromRecord(record: JsonObject): TurnView {
  const events = Array.isArray(record.rawEvents) ? record.rawEvents : [];
  const entries: FeedEntry[] = [];
  events.forEach((event, index) => {
    const entry = isObject(event) ? eventEntry(event, index) : undefined;
    if (entry) entries.push(entry);
  });
  const answer = messageText(record.result) || messageText(record.assistant);
  if (answer && !entries.some((entry) => entry.kind === "assistant")) {
    entries.push({ kind: "assistant", key: "assistant:result", text: answer, closed: true });
  }
  const error = text(record.error).trim();
  const status = sealStatus(text(record.status));
  if (error && status !== "complete") entries.push({ kind: "error", key: "seal:error", text: error });
  return {
    turnId: text(record.id),
    userText: messageText(record.userMessage),
    status,
    model: text(record.model),
    entries,
  };
}

export function logFromThread(threadId: string, thread: Json): ChatLog {
  if (!isObject(thread) || !Array.isArray(thread.turns)) return { threadId, turns: [] };
  const turns = thread.turns.filter(isObject).map(turnFromRecord);
  return { threadId, turns };
}
