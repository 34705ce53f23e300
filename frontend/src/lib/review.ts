// Diff review and undo: reading the review command's plain-text report, the
// files the agent changed in a chat, and the mutation records that let an
// agent's edit be undone later (the journal only holds what the window
// records).

import { isObject, text, type Json, type JsonObject } from "./bridge";
import type { ChatLog } from "./feed";
import { keyOf } from "./tree";

export type ReviewLine = { sign: " " | "-" | "+"; text: string };
export type ReviewFile = { path: string; added: number; removed: number; lines: ReviewLine[] | null };

const SUMMARY = /^- (\/.*) modified \+(\d+) -(\d+)$/;

// The report: a title, one summary line per changed file, and (when files
// were asked for) a fenced diff under a "### path" heading for each.
export function parseReview(report: string): ReviewFile[] {
  const files: ReviewFile[] = [];
  const lines = report.split("\n");
  let i = 0;
  for (; i < lines.length; i++) {
    const match = SUMMARY.exec(lines[i] ?? "");
    if (match) files.push({ path: match[1]!, added: Number(match[2]), removed: Number(match[3]), lines: null });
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

const MUTATION_TOOLS = /^files_|write_file|make_edits|create_new|insert/;

// Paths the agent changed in this chat, from its finished mutation cards.
export function agentEditedPaths(log: ChatLog): Set<string> {
  const out = new Set<string>();
  for (const turn of log.turns) {
    for (const entry of turn.entries) {
      if (entry.kind !== "tool" || entry.status !== "done") continue;
      if (entry.wireKind !== "mutation" && !MUTATION_TOOLS.test(entry.name)) continue;
      for (const file of entry.files) out.add(keyOf(file));
      if (isObject(entry.args)) {
        const path = text(entry.args.path);
        if (path) out.add(keyOf(path));
        for (const edit of Array.isArray(entry.args.edits) ? entry.args.edits : []) {
          if (isObject(edit) && text(edit.path)) out.add(keyOf(text(edit.path)));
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

export type MutationFile = { path: string; operation: string; beforeContent: string; afterContent: string };
export type Mutation = { id: string; threadId: string; turnId: string; toolName: string; files: MutationFile[] };

// The record of an agent's write that the window saw as a change event.
export function agentMutation(id: string, threadId: string, turnId: string, path: string, existed: boolean, before: string, after: string): JsonObject {
  const record: JsonObject = {
    id,
    toolName: "agent_edit",
    status: "applied",
    files: [{ path: keyOf(path), operation: existed ? "modify" : "create", beforeContent: before, afterContent: after }],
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
    });
  }
  return { id: text(value.id), threadId: text(value.threadId), turnId: text(value.turnId), toolName: text(value.toolName), files };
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
export function undoStep(file: MutationFile): { kind: "delete" } | { kind: "write"; content: string } {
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
