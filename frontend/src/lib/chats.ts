// The chat list and the cuts made to a chat's history, read leniently from
// the workspace brain's documents.

import { isObject, text, type Json } from "./bridge";

export type ThreadSummary = { id: string; title: string; updatedAt: string; archived: boolean; turns: number };

// The folder's chats, newest activity first.
export function readThreadList(state: Json): ThreadSummary[] {
  const list: ThreadSummary[] = [];
  const rows = isObject(state) && Array.isArray(state.threads) ? state.threads : [];
  for (const row of rows) {
    if (!isObject(row)) continue;
    const id = text(row.id);
    if (!id) continue;
    const turns = typeof row.turnCount === "number" ? row.turnCount : 0;
    list.push({ id, title: text(row.title) || "New Chat", updatedAt: text(row.updatedAt), archived: text(row.status) === "archived", turns });
  }
  list.sort((a, b) => b.updatedAt.localeCompare(a.updatedAt));
  return list;
}

// The stored turns up to and including `turnId`, as the native cut wants
// them kept; null when the chat holds no such turn (it was cut meanwhile).
export function turnsThrough(thread: Json, turnId: string): Json[] | null {
  const turns = isObject(thread) && Array.isArray(thread.turns) ? thread.turns : [];
  const at = turns.findIndex((turn) => isObject(turn) && text(turn.id) === turnId);
  return at < 0 ? null : turns.slice(0, at + 1);
}

// A fork's first `count` turns: its turns carry fresh ids in the source's
// order, so a place in the source is a count in the fork.
export function firstTurns(thread: Json, count: number): Json[] | null {
  const turns = isObject(thread) && Array.isArray(thread.turns) ? thread.turns : [];
  return turns.length < count ? null : turns.slice(0, count);
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// When a chat was last active, as the list shows it beside the title.
export function lastActivity(updatedAt: string, now: number): string {
  const at = Date.parse(updatedAt);
  if (!updatedAt || Number.isNaN(at)) return "";
  const ago = Math.max(0, now - at);
  if (ago < MINUTE) return "just now";
  if (ago < HOUR) return `${Math.floor(ago / MINUTE)} min ago`;
  if (ago < DAY) return `${Math.floor(ago / HOUR)} h ago`;
  if (ago < 2 * DAY) return "yesterday";
  if (ago < 7 * DAY) return `${Math.floor(ago / DAY)} days ago`;
  return new Date(at).toISOString().slice(0, 10);
}

// What deleting a chat takes with it, said before it goes.
export function deleteWarning(thread: ThreadSummary): string {
  const turns = thread.turns === 1 ? "its 1 message" : `its ${thread.turns} messages`;
  return `Delete “${thread.title}” with ${turns} and their tool results? This cannot be undone.`;
}

// Asked before a rewind: how many of the chat's messages after this one go
// with their answers, which nothing brings back.
export function rewindWarning(later: number): string {
  const what = later === 1 ? "The 1 later message and its answer go" : `The ${later} later messages and their answers go`;
  return `Rewind to here? ${what} from this chat. This cannot be undone.`;
}
