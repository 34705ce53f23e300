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

function receive(payload: Json): void {
  const key = limitedFolderKey(payload);
  if (!key || watchLimitTold.value.has(key)) return;
  watchLimitTold.value = new Set([...watchLimitTold.value, key]);
}

export function listenForWatchLimit(): void {
  listen(WORKSPACE_WATCH_LIMIT_EVENT, receive);
}

export function dismissWatchLimit(folder: string): void {
  watchLimitDismissed.value = new Set([...watchLimitDismissed.value, folderKey(folder)]);
}
