// The window's view of its chats as the chat-lane commands and events
// describe it: the layout, the split-view columns and which of them has the
// focus, the seated side chats, and the chats generating a turn anywhere.

import { isObject, text, type Json } from "./bridge";

export type Layout = "classic" | "columns";
export type LaneView = { layout: Layout; columns: string[]; desk: string; seatedSide: string[] };
export const CLASSIC_VIEW: LaneView = { layout: "classic", columns: [], desk: "", seatedSide: [] };

function ids(value: Json | undefined): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v.trim() !== "") : [];
}

// Both the command replies (a lane snapshot, its desk nested under "desk")
// and the window-view event (its desk as "deskChatId") fit here.
export function readView(value: Json): LaneView {
  if (!isObject(value)) return CLASSIC_VIEW;
  const desk = isObject(value.desk) ? text(value.desk.deskChatId) : text(value.deskChatId);
  const layout: Layout = value.layout === "columns" ? "columns" : "classic";
  return { layout, columns: layout === "columns" ? ids(value.columns) : [], desk, seatedSide: ids(value.seatedSide) };
}

// The focused column is the desk chat when it is a column, else the first.
export function focusedColumn(view: LaneView): string {
  if (view.columns.length === 0) return "";
  return view.columns.includes(view.desk) ? view.desk : view.columns[0]!;
}

export const MAX_COLUMNS = 3;

export function canAddColumn(view: LaneView): boolean {
  return view.layout === "columns" && view.columns.length < MAX_COLUMNS;
}

// The chats with a running turn, from a snapshot's "generating" lanes or the
// generating-changed event's "chatIds".
export function readGenerating(value: Json): string[] {
  if (!isObject(value)) return Array.isArray(value) ? lanesOf(value) : [];
  if (Array.isArray(value.chatIds)) return ids(value.chatIds);
  return lanesOf(value.generating);
}

// The running chats shown, and which change of them they reflect: the
// generating-changed event and the lane snapshot both number the change
// their list was read at ("generatingSeq"). Either may reach the page after
// a newer one (a snapshot asked for before a turn began, answered after the
// event that announced it), so a list older than the one shown is dropped.
export type RunningChats = { ids: string[]; seq: number };
export const NO_RUNNING_CHATS: RunningChats = { ids: [], seq: 0 };

export function takeGenerating(shown: RunningChats, value: Json): RunningChats {
  const seq = isObject(value) && typeof value.generatingSeq === "number" ? value.generatingSeq : null;
  if (seq !== null && seq < shown.seq) return shown;
  return { ids: readGenerating(value), seq: seq ?? shown.seq };
}

function lanesOf(value: Json | undefined): string[] {
  const out: string[] = [];
  for (const lane of Array.isArray(value) ? value : []) {
    const id = isObject(lane) ? text(lane.chatId) : typeof lane === "string" ? lane.replace(/^chat:/, "") : "";
    if (id && !out.includes(id)) out.push(id);
  }
  return out;
}

// The chats bound to a folder, from a snapshot; null when the value carries
// no bindings (the window-view event).
export function boundChats(value: Json): string[] | null {
  if (!isObject(value) || !Array.isArray(value.bindings)) return null;
  return value.bindings.filter(isObject).map((b) => text(b.chatId)).filter(Boolean);
}

// The main folder a chat is bound to, from a snapshot's bindings; empty when
// the chat is bound to none.
export function boundFolder(snapshot: Json, chatId: string): string {
  const bindings = isObject(snapshot) && Array.isArray(snapshot.bindings) ? snapshot.bindings : [];
  for (const binding of bindings) {
    if (isObject(binding) && text(binding.chatId) === chatId && isObject(binding.main)) return text(binding.main.folder);
  }
  return "";
}

// The folders a chat is bound to: its main folder (writable) and the ones
// attached to it, each writable or read-only.
export type BoundFolder = { folder: string; writable: boolean };
export type ChatFolders = { main: BoundFolder | null; attached: BoundFolder[] };

function readBoundFolder(value: Json | undefined): BoundFolder | null {
  if (!isObject(value) || typeof value.folder !== "string" || !value.folder) return null;
  return { folder: value.folder, writable: value.isWritable === true };
}

export function readChatFolders(value: Json): ChatFolders {
  if (!isObject(value)) return { main: null, attached: [] };
  const attached = (Array.isArray(value.attached) ? value.attached : []).map(readBoundFolder).filter((f): f is BoundFolder => f !== null);
  return { main: readBoundFolder(value.main), attached };
}
