// Which folders the native side said it cannot watch whole, and which of
// those the person has put the notice away for.

import { signal } from "@preact/signals";
import { listen, type Json } from "./lib/bridge";
import { folderKey, limitedFolderKey, WORKSPACE_WATCH_LIMIT_EVENT } from "./lib/watch_limit";

// Kept from the moment the event arrives: it may come before the window has
// taken the folder as its own.
export const watchLimitTold = signal<ReadonlySet<string>>(new Set());
// Put away once for a folder, the notice stays away for it.
export const watchLimitDismissed = signal<ReadonlySet<string>>(new Set());

// Each telling is numbered, so that an opening of a folder can tell the
// watcher it replaced from the one it started.
let heard = 0;
const heardAt = new Map<string, number>();

export function noteWatchLimit(payload: Json): void {
  const key = limitedFolderKey(payload);
  if (!key) return;
  heard += 1;
  heardAt.set(key, heard);
  if (!watchLimitTold.value.has(key)) watchLimitTold.value = new Set([...watchLimitTold.value, key]);
}

export function listenForWatchLimit(): void {
  listen(WORKSPACE_WATCH_LIMIT_EVENT, noteWatchLimit);
}

export function dismissWatchLimit(folder: string): void {
  watchLimitDismissed.value = new Set([...watchLimitDismissed.value, folderKey(folder)]);
}

// Taken just before the window asks to open a folder.
export function watchLimitMark(): number {
  return heard;
}

// The window now works in `folder` with a watcher of its own, started after
// `mark` was taken: what an earlier watcher told of it no longer holds. The
// new watcher tells again if the limit still cuts it short (its word may
// have come before the open's answer, and stays); otherwise the folder is
// watched whole and the notice goes. A notice put away was about the old
// watcher.
export function startedWatching(folder: string, mark: number): void {
  const key = folderKey(folder);
  const dismissed = new Set(watchLimitDismissed.value);
  if (dismissed.delete(key)) watchLimitDismissed.value = dismissed;
  const at = heardAt.get(key);
  if (at === undefined || at > mark) return;
  heardAt.delete(key);
  const told = new Set(watchLimitTold.value);
  told.delete(key);
  watchLimitTold.value = told;
}
