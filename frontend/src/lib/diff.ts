// The change an approval card or an edit card shows: the file as it is
// against the file as the call would leave it, as hunks of a unified diff with
// a few lines of context and the line numbers of both sides. The request
// carries the files' current texts ("currentFiles"); without one, only the
// call's own texts can be shown, numbered from 1. Nothing here reads files.

import { isObject, text, type Json } from "./bridge";

export type DiffLine = { sign: " " | "-" | "+"; text: string; oldNo?: number; newNo?: number };
export type Hunk = { oldStart: number; oldCount: number; newStart: number; newCount: number; lines: DiffLine[] };
export type FileDiff = { path: string; hunks: Hunk[]; added: number; removed: number; note?: string };

export const CONTEXT_LINES = 3;
// Past this many cells the middle of a change is shown as all removed, then
// all added, in place of a line-by-line match.
const MATCH_BUDGET = 4_000_000;

const OLD_KEYS = ["old_text", "old_string", "exact_text_to_replace"];
const NEW_KEYS = ["new_text", "new_string", "replacement", "replacement_text", "content"];

function splitLines(body: string): string[] {
  if (body === "") return [];
  const lines = body.split("\n");
  // A final line break ends the last line; it does not start an empty one.
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

export type Op = { sign: " " | "-" | "+"; text: string };

// Longest common subsequence of the lines between the common head and tail.
function matchMiddle(a: string[], b: string[]): Op[] {
  const n = a.length;
  const m = b.length;
  if (n === 0) return b.map((t) => ({ sign: "+", text: t }));
  if (m === 0) return a.map((t) => ({ sign: "-", text: t }));
  if (n * m > MATCH_BUDGET) return [...a.map((t) => ({ sign: "-" as const, text: t })), ...b.map((t) => ({ sign: "+" as const, text: t }))];
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] = a[i] === b[j] ? table[(i + 1) * width + j + 1]! + 1 : Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
    }
  }
  const ops: Op[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      ops.push({ sign: " ", text: a[i]! });
      i++;
      j++;
    } else if (table[(i + 1) * width + j]! >= table[i * width + j + 1]!) {
      ops.push({ sign: "-", text: a[i++]! });
    } else {
      ops.push({ sign: "+", text: b[j++]! });
    }
  }
  while (i < n) ops.push({ sign: "-", text: a[i++]! });
  while (j < m) ops.push({ sign: "+", text: b[j++]! });
  return ops;
}

function lineOps(before: string[], after: string[]): Op[] {
  let head = 0;
  while (head < before.length && head < after.length && before[head] === after[head]) head++;
  let tail = 0;
  while (tail < before.length - head && tail < after.length - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
  const same = (t: string): Op => ({ sign: " ", text: t });
  return [
    ...before.slice(0, head).map(same),
    ...matchMiddle(before.slice(head, before.length - tail), after.slice(head, after.length - tail)),
    ...before.slice(before.length - tail).map(same),
  ];
}

// Every line of `before` against `after`, kept, removed or added, in order.
export function wholeFileOps(before: string, after: string): Op[] {
  return lineOps(splitLines(before), splitLines(after));
}

// Hunks of `before` against `after` with `context` unchanged lines around
// each change; changes closer than twice the context share a hunk.
export function lineDiff(before: string, after: string, context = CONTEXT_LINES): Hunk[] {
  return hunksOf(lineOps(splitLines(before), splitLines(after)), context);
}

// Hunks of a whole-file sequence of kept, removed and added lines, numbered
// on both sides from the file's first line.
export function hunksOf(ops: readonly Op[], context = CONTEXT_LINES): Hunk[] {
  const numbered: DiffLine[] = [];
  let oldNo = 1;
  let newNo = 1;
  for (const op of ops) {
    if (op.sign === " ") numbered.push({ ...op, oldNo: oldNo++, newNo: newNo++ });
    else if (op.sign === "-") numbered.push({ ...op, oldNo: oldNo++ });
    else numbered.push({ ...op, newNo: newNo++ });
  }
  const hunks: Hunk[] = [];
  let index = 0;
  while (index < numbered.length) {
    const change = numbered.findIndex((line, at) => at >= index && line.sign !== " ");
    if (change < 0) break;
    const start = Math.max(index, change - context);
    let end = change;
    // Extend while the next change is within reach of this one's context.
    for (;;) {
      let next = end + 1;
      while (next < numbered.length && numbered[next]!.sign !== " ") next++;
      end = next - 1;
      let gap = next;
      while (gap < numbered.length && numbered[gap]!.sign === " ") gap++;
      if (gap < numbered.length && gap - next <= 2 * context) {
        end = gap;
        continue;
      }
      break;
    }
    const stop = Math.min(numbered.length, end + 1 + context);
    const lines = numbered.slice(start, stop);
    const firstOld = lines.find((l) => l.oldNo !== undefined)?.oldNo;
    const firstNew = lines.find((l) => l.newNo !== undefined)?.newNo;
    const oldCount = lines.filter((l) => l.sign !== "+").length;
    const newCount = lines.filter((l) => l.sign !== "-").length;
    hunks.push({
      oldStart: firstOld ?? (lines[0]?.newNo ?? 1) - 1,
      oldCount,
      newStart: firstNew ?? (lines[0]?.oldNo ?? 1) - 1,
      newCount,
      lines,
    });
    index = stop;
  }
  return hunks;
}

const HUNK_HEAD = /^@@ -(\d+),(\d+) \+(\d+),(\d+) @@$/;

// Hunks as the native side writes a file's diff on disk: "@@ -a,b +c,d @@"
// heads, then each line with its sign. A line before the first head, or of
// another shape, is skipped.
export function parseHunks(body: string): Hunk[] {
  const hunks: Hunk[] = [];
  let current: Hunk | undefined;
  let oldNo = 0;
  let newNo = 0;
  for (const raw of body.split("\n")) {
    const head = HUNK_HEAD.exec(raw);
    if (head) {
      current = { oldStart: Number(head[1]), oldCount: Number(head[2]), newStart: Number(head[3]), newCount: Number(head[4]), lines: [] };
      hunks.push(current);
      oldNo = current.oldStart;
      newNo = current.newStart;
      continue;
    }
    if (!current) continue;
    const sign = raw[0];
    const rest = raw.slice(1);
    if (sign === " ") current.lines.push({ sign, text: rest, oldNo: oldNo++, newNo: newNo++ });
    else if (sign === "-") current.lines.push({ sign, text: rest, oldNo: oldNo++ });
    else if (sign === "+") current.lines.push({ sign, text: rest, newNo: newNo++ });
  }
  return hunks;
}

export function diffOfHunks(path: string, hunks: Hunk[], note?: string): FileDiff {
  let added = 0;
  let removed = 0;
  for (const hunk of hunks) {
    for (const line of hunk.lines) {
      if (line.sign === "+") added++;
      else if (line.sign === "-") removed++;
    }
  }
  return note ? { path, hunks, added, removed, note } : { path, hunks, added, removed };
}

export function fileDiff(path: string, before: string, after: string, note?: string): FileDiff {
  return diffOfHunks(path, lineDiff(before, after), note);
}

function firstOf(object: { [key: string]: Json }, keys: string[]): string | undefined {
  for (const key of keys) if (typeof object[key] === "string") return object[key] as string;
  return undefined;
}

// The files' texts as the approval request carries them, by path.
export function currentTexts(value: Json | undefined): Map<string, string> {
  const out = new Map<string, string>();
  for (const entry of Array.isArray(value) ? value : []) {
    if (isObject(entry) && typeof entry.path === "string" && typeof entry.text === "string") out.set(entry.path.trim(), entry.text);
  }
  return out;
}

const NO_ANCHOR_NOTE = "The text to replace was not found in the file as it is now; the call's own texts are shown.";

// One diff per file the call changes. A whole-file write is shown against
// the file's text; a replacement is applied to the text first (its first
// match, as the edit tools do), so its lines carry the file's numbers.
export function editDiffs(args: Json, current: Map<string, string> = new Map()): FileDiff[] {
  if (!isObject(args)) return [];
  const defaultPath = text(args.path).trim();
  const edits = Array.isArray(args.edits) ? args.edits : [args];
  const working = new Map(current);
  const originals = new Map(current);
  const order: string[] = [];
  const loose: FileDiff[] = [];
  for (const edit of edits) {
    if (!isObject(edit)) continue;
    const path = text(edit.path).trim() || defaultPath;
    const oldText = firstOf(edit, OLD_KEYS);
    const newText = firstOf(edit, NEW_KEYS);
    if (oldText === undefined && newText === undefined) continue;
    const now = working.get(path);
    if (oldText === undefined && "content" in edit) {
      // A whole file: what is there now (nothing for a new file) against the content.
      if (!order.includes(path)) order.push(path);
      if (!originals.has(path)) originals.set(path, now ?? "");
      working.set(path, newText ?? "");
      continue;
    }
    if (now !== undefined && oldText !== undefined && oldText !== "" && now.includes(oldText)) {
      if (!order.includes(path)) order.push(path);
      const at = now.indexOf(oldText);
      working.set(path, now.slice(0, at) + (newText ?? "") + now.slice(at + oldText.length));
      continue;
    }
    loose.push(fileDiff(path, oldText ?? "", newText ?? "", now === undefined ? undefined : NO_ANCHOR_NOTE));
  }
  return [...order.map((path) => fileDiff(path, originals.get(path) ?? "", working.get(path) ?? "")), ...loose];
}

// "@@ -1,6 +1,1 @@", as a unified diff heads a hunk.
export function hunkHeader(hunk: Hunk): string {
  return `@@ -${hunk.oldStart},${hunk.oldCount} +${hunk.newStart},${hunk.newCount} @@`;
}
