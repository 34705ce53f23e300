// The window's folder was deleted or moved away under it: the native side
// says so once, naming the root it lost. Only the window working in that
// folder takes it as its own.

import { isObject, text, type Json } from "./bridge";

export const WORKSPACE_ROOT_GONE_EVENT = "virelo://workspace-root-gone";

function folderKey(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

// The folder this window lost, or "" when the event is about another one.
export function lostFolder(payload: Json, windowRoot: string): string {
  if (!isObject(payload) || !windowRoot) return "";
  const gone = text(payload.rootPath).trim();
  return gone && folderKey(gone) === folderKey(windowRoot) ? windowRoot : "";
}

export function goneSentence(folder: string): string {
  return `The folder ${folder} was moved away or deleted.`;
}
