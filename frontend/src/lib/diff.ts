// The edit an approval card shows: the old and new text pairs that the
// request (or the live card of the same call) carries, as removed and added
// lines. Nothing here reads files.

import { isObject, text, type Json } from "./bridge";

export type DiffLine = { sign: "-" | "+"; text: string };
export type FileDiff = { path: string; lines: DiffLine[] };

const OLD_KEYS = ["old_text", "old_string", "exact_text_to_replace"];
const NEW_KEYS = ["new_text", "new_string", "replacement", "replacement_text", "content"];

function firstOf(object: { [key: string]: Json }, keys: string[]): string | undefined {
  for (const key of keys) if (typeof object[key] === "string") return object[key] as string;
  return undefined;
}

function linesOf(sign: "-" | "+", body: string): DiffLine[] {
  return body === "" ? [] : body.split("\n").map((line) => ({ sign, text: line }));
}

export function editDiffs(args: Json): FileDiff[] {
  if (!isObject(args)) return [];
  const defaultPath = text(args.path);
  const edits = Array.isArray(args.edits) ? args.edits : [args];
  const out: FileDiff[] = [];
  for (const edit of edits) {
    if (!isObject(edit)) continue;
    const before = firstOf(edit, OLD_KEYS);
    const after = firstOf(edit, NEW_KEYS);
    if (before === undefined && after === undefined) continue;
    out.push({ path: text(edit.path) || defaultPath, lines: [...linesOf("-", before ?? ""), ...linesOf("+", after ?? "")] });
  }
  return out;
}
