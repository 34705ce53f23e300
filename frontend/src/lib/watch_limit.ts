// The system ran out of inotify watches while following the window's
// folder: changes in the folders past the limit are not reported, so the
// file panel may not show them until their folder is listed again. The
// native side says so once per watcher, naming the root; the window tells
// the person once, in plain words, with the way to raise the limit.

import { isObject, text, type Json } from "./bridge";

export const WORKSPACE_WATCH_LIMIT_EVENT = "virelo://workspace-watch-limit";

export const WATCH_LIMIT_SENTENCE = "Part of this folder is not watched for changes: the system's limit on watched folders is reached.";

export const WATCH_LIMIT_ADVICE =
  "New and changed files in some folders show only once their folder is opened again. To raise the limit, run " +
  "“sudo sysctl fs.inotify.max_user_watches=524288” (add the line fs.inotify.max_user_watches=524288 to " +
  "/etc/sysctl.conf to keep it), then press Reopen, which closes this folder (ending its terminals) and opens it again.";

// The notice's button that acts on that last step.
export const WATCH_LIMIT_REOPEN_LABEL = "Reopen";

// The form two spellings of one folder share.
export function folderKey(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

// The folder the event names, as a key; "" when it names none.
export function limitedFolderKey(payload: Json): string {
  if (!isObject(payload)) return "";
  const folder = text(payload.rootPath).trim();
  return folder ? folderKey(folder) : "";
}

// Whether the window working in `windowRoot` shows the notice: its folder
// was named, and the person has not put the notice away.
export function showsWatchLimit(windowRoot: string, told: ReadonlySet<string>, dismissed: ReadonlySet<string>): boolean {
  if (!windowRoot) return false;
  const key = folderKey(windowRoot);
  return told.has(key) && !dismissed.has(key);
}
