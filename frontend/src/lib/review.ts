// Diff review and undo: reading the review command's plain-text report, the
// files the agent changed in a chat, and the mutation records that let an
// agent's edit be undone later (the journal only holds what the window
// records).

import { isObject, text, type Json, type JsonObject } from "./bridge";
import { pathOnDisk, placeOfPath } from "./desktop_paths";
import { wholeFileOps } from "./diff";
import type { ChatLog } from "./feed";
import type { BoundFolder } from "./lanes";
import { keyOf } from "./tree";

export type ReviewLine = { sign: " " | "-" | "+"; text: string };
// `sizes`: a file that held no text before (a picture, another encoding, a
// large image), told by its sizes in bytes before and now, with no lines.
export type ReviewFile = { path: string; added: number; removed: number; lines: ReviewLine[] | null; sizes?: { before: number; now: number } };

const SUMMARY = /^- (\/.*) modified \+(\d+) -(\d+)$/;
const BINARY_SUMMARY = /^- (\/.*) binary (\d+) -> (\d+) bytes$/;

// The report: a title, one summary line per changed file, and (when files
// were asked for) a fenced diff under a "### path" heading for each.
export function parseReview(report: string): ReviewFile[] {
  const files: ReviewFile[] = [];
  const lines = report.split("\n");
  let i = 0;
  for (; i < lines.length; i++) {
    const match = SUMMARY.exec(lines[i] ?? "");
    if (match) files.push({ path: match[1]!, added: Number(match[2]), removed: Number(match[3]), lines: null });
    const binary = match ? null : BINARY_SUMMARY.exec(lines[i] ?? "");
    if (binary) files.push({ path: binary[1]!, added: 0, removed: 0, lines: null, sizes: { before: Number(binary[2]), now: Number(binary[3]) } });
  }
  for (i = 0; i < lines.length; i++) {
    const line = lines[i] ?? "";
    if (!line.startsWith("### ")) continue;
    const path = line.slice(4);
    if (lines[i + 1] !== "```diff") continue;
    const body: ReviewLine[] = [];
    let j = i + 2;
    // The two header lines name the file again.
    if (lines[j]?.startsWith("--- a")) j++;
    if (lines[j]?.startsWith("+++ b")) j++;
    for (; j < lines.length && lines[j] !== "```"; j++) {
      const raw = lines[j] ?? "";
      const sign = raw[0] === "-" || raw[0] === "+" ? raw[0] : " ";
      body.push({ sign, text: raw.slice(1) });
    }
    // The file's final line break reads as one empty line after the last;
    // it is not a line of the file.
    const last = body[body.length - 1];
    if (last && last.sign === " " && last.text === "") body.pop();
    const file = files.find((f) => f.path === path);
    if (file) file.lines = body;
    i = j;
  }
  return files;
}

// A file of a folder attached to the chat: cards name it by its absolute
// path; its folder's journal and the file commands know it by its key under
// that folder.
export type AttachedPlace = { folder: string; key: string; writable: boolean };

function folderForm(folder: string): string {
  return folder.trim().replace(/\\/g, "/").replace(/\/+$/, "");
}

// The attached folder that holds a path a card names, or null when the path
// is the workspace's. The deepest bound folder holds it and the workspace
// wins a tie, as the agent's tools decide where a path falls.
export function attachedPlace(root: string, attached: readonly BoundFolder[], path: string): AttachedPlace | null {
  const absolute = keyOf(path);
  const holds = (folder: string) => folder !== "" && (absolute === folder || absolute.startsWith(`${folder}/`));
  const base = folderForm(root);
  let best: AttachedPlace | null = null;
  let deepest = holds(base) ? base.length : -1;
  for (const entry of attached) {
    const folder = folderForm(entry.folder);
    if (!holds(folder) || folder.length <= deepest || absolute === folder) continue;
    deepest = folder.length;
    best = { folder: entry.folder, key: keyOf(absolute.slice(folder.length)), writable: entry.writable };
  }
  return best;
}

// How the review names a changed file, and its whole path on disk for the
// hover: a workspace file by its key, an attached folder's file as its cards
// name it, under that folder's name (its absolute path, cut to fit a narrow
// panel, would never show the file's own name).
export function reviewName(root: string, attached: readonly BoundFolder[], path: string): { shown: string; whole: string } {
  if (!attachedPlace(root, attached, path)) return { shown: path, whole: pathOnDisk(root, path) };
  const place = placeOfPath(root, attached.map((f) => f.folder), path);
  return { shown: place.shown, whole: place.onDisk };
}

// The path cards name for a file of an attached folder.
export function attachedPath(folder: string, key: string): string {
  return keyOf(`${folderForm(folder)}/${key}`);
}

// A review entry for a file whose text before the window's first change is
// known here (an attached folder's, which the native review does not see);
// null when the file holds that text again.
export function reviewOf(path: string, before: string, now: string, withLines: boolean): ReviewFile | null {
  const ops = wholeFileOps(before.replace(/\r\n/g, "\n"), now.replace(/\r\n/g, "\n"));
  const added = ops.filter((op) => op.sign === "+").length;
  const removed = ops.filter((op) => op.sign === "-").length;
  if (added === 0 && removed === 0) return null;
  return { path, added, removed, lines: withLines ? ops : null };
}

const MUTATION_TOOLS = /^files_|write_file|make_edits|create_new|insert/;

// Paths the agent changed in this chat, from its finished mutation cards.
export function agentEditedPaths(log: ChatLog): Set<string> {
  const out = new Set<string>();
  for (const turn of log.turns) {
    for (const entry of turn.entries) {
      if (entry.kind !== "tool" || entry.status !== "done") continue;
      if (entry.wireKind !== "mutation" && !MUTATION_TOOLS.test(entry.name)) continue;
      for (const file of entry.files) out.add(keyOf(file));
      // The card names the files as the program wrote them. A path the model
      // wrote with a backslash (a folder written Windows' way, a printed
      // escape, a backslash of the name) only the program could read: its
      // card names that file.
      const modelPath = (path: string) => {
        if (path && !path.includes("\\")) out.add(keyOf(path));
      };
      if (isObject(entry.args)) {
        modelPath(text(entry.args.path));
        for (const edit of Array.isArray(entry.args.edits) ? entry.args.edits : []) {
          if (isObject(edit)) modelPath(text(edit.path));
        }
      }
    }
  }
  return out;
}

// The review compares what this window wrote (the assistant's approved
// edits, the person's saves, deletes and moves) with the disk; files that
// commands or MCP tools changed on their own never pass through it.
export const REVIEW_SCOPE_TEXT =
  "Lists the files changed through this window since it opened: the assistant's edits and your own. Files changed by terminal commands or MCP tools are not listed.";

// `beforeKept`: the file held no text before the change; the native side
// kept a copy of its bytes under this name, and Undo writes that back.
export type MutationFile = { path: string; operation: string; beforeContent: string; afterContent: string; beforeKept?: string };
export type Mutation = { id: string; threadId: string; turnId: string; toolName: string; files: MutationFile[] };

// The record of an agent's write that the window saw as a change event.
export function agentMutation(id: string, threadId: string, turnId: string, path: string, existed: boolean, before: string, after: string, beforeKept = ""): JsonObject {
  const file: JsonObject = { path: keyOf(path), operation: existed ? "modify" : "create", beforeContent: before, afterContent: after };
  if (beforeKept) file.beforeKept = beforeKept;
  const record: JsonObject = {
    id,
    toolName: "agent_edit",
    status: "applied",
    files: [file],
  };
  if (threadId) record.threadId = threadId;
  if (turnId) record.turnId = turnId;
  return record;
}

export function readMutation(value: Json): Mutation | null {
  if (!isObject(value) || !text(value.id)) return null;
  const files: MutationFile[] = [];
  for (const file of Array.isArray(value.files) ? value.files : []) {
    if (!isObject(file) || !text(file.path)) continue;
    files.push({
      path: keyOf(text(file.path)),
      operation: text(file.operation),
      beforeContent: text(file.beforeContent),
      afterContent: text(file.afterContent),
      ...(text(file.beforeKept) ? { beforeKept: text(file.beforeKept) } : {}),
    });
  }
  return { id: text(value.id), threadId: text(value.threadId), turnId: text(value.turnId), toolName: text(value.toolName), files };
}

// The journal keeps a path with its backslashes read as slashes; a file of a
// mutation is matched to the path Review and the cards name that way.
export function journalPath(path: string): string {
  return keyOf(path.replace(/\\/g, "/"));
}

// The journal keeps file texts with CR LF as LF; a file on disk is the
// change's result when it reads the same that way.
export function sameText(onDisk: string, recorded: string): boolean {
  return onDisk.replace(/\r\n/g, "\n") === recorded.replace(/\r\n/g, "\n");
}

export function changedSinceText(path: string): string {
  return `${path} has changed since that change was made, so Undo left it as it is.`;
}

// What undoing one file of a mutation does to it: a file the change created
// goes away, any other gets its earlier text back.
export function undoStep(file: MutationFile): { kind: "delete" } | { kind: "write"; content: string } | { kind: "restore"; kept: string } {
  if (file.beforeKept) return { kind: "restore", kept: file.beforeKept };
  if (file.operation === "create" && file.beforeContent === "") return { kind: "delete" };
  return { kind: "write", content: file.beforeContent };
}

// The undo is itself a mutation, with the contents swapped, that names the
// change it rolled back.
export function undoMutation(id: string, undone: Mutation, file: MutationFile): JsonObject {
  return {
    id,
    toolName: "workspace_undo",
    status: "applied",
    ...(undone.threadId ? { threadId: undone.threadId } : {}),
    ...(undone.turnId ? { turnId: undone.turnId } : {}),
    summary: { rolledBackMutationId: undone.id },
    files: [{ path: file.path, operation: "undo", beforeContent: file.afterContent, afterContent: file.beforeContent }],
  };
}
