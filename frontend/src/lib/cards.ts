// What a finished tool card shows under its title: the files a search found
// or a read read (and the ones it could not find), a terminal run's command,
// exit code and output, an edit's diff, a workspace research's questions,
// files and brief, a web research's lookups, the pages it read and its brief,
// and for a failed call why it failed.
// The same card reads the same from the live feed and from the stored
// history after a restart, though the history keeps less (no file texts).

import { isObject, text, type Json, type JsonObject } from "./bridge";
import { isStopWord, mcpFailureForPerson, stopForPerson, refusalForPerson, snippetResultForPerson } from "./person_words";
import { diffOfHunks, editDiffs, fileDiff, parseHunks, type FileDiff } from "./diff";
import { analysisFacts, isAnalysisCard } from "./maker";

// A file a read named but did not load, over the body limit, with its size.
export type TooLarge = { path: string; bytes: number };
// A file a read could not open, with the system's words for why.
export type Unread = { path: string; error: string };

export type CardResult = {
  found: string[];
  missing: string[];
  // A read: the files too large to load, the ones the system refused to
  // open, the ones that failed otherwise, and the line that counts them all
  // (empty when the read had none of these, and the summary says it all).
  tooLarge: TooLarge[];
  denied: string[];
  unread: Unread[];
  readLine: string;
  command: string;
  exitCode: string;
  output: string;
  diffs: FileDiff[];
  why: string;
  // A stopped call's status words, with who stopped it ("stopped by you").
  stoppedBy: string;
  // Workspace research: the questions asked and the brief (Markdown), or
  // in `output` the evidence when no brief came back.
  questions: string[];
  brief: string;
  browser: BrowserFacts | null;
  // Web research: the pages it read (or could not read).
  pages: WebPage[];
  // Workspace analysis: the per-file reports that came back.
  reports: number | null;
  // A command or an MCP tool changes files behind the window's record of
  // changes; the card says so instead of leaving them silently out of Review.
  unrecorded: string;
};

export const UNRECORDED_CHANGES_TEXT = "Files changed by this are not listed in Review and cannot be undone there.";

export type WebPage = {
  title: string;
  url: string;
  ok: boolean;
  error: string;
};

function webPages(observation: JsonObject): WebPage[] {
  const list = observation.pages;
  if (!Array.isArray(list)) return [];
  const out: WebPage[] = [];
  for (const entry of list) {
    if (!isObject(entry)) continue;
    const url = text(entry.url).trim();
    if (!url) continue;
    out.push({ title: text(entry.title).trim(), url, ok: entry.ok === true, error: text(entry.error) });
  }
  return out;
}

// The lookups of a web research: the settled card's "queries", else the
// running card's jobs, else the arguments ("query" first, then "queries").
function webLookups(observation: JsonObject, args: JsonObject): string[] {
  const out: string[] = [];
  const add = (value: unknown) => {
    if (typeof value !== "string") return;
    const chip = questionChip(value);
    if (chip && !out.some((known) => known.toLowerCase() === chip.toLowerCase())) out.push(chip);
  };
  const each = (value: unknown, pick: (entry: unknown) => unknown = (entry) => entry) => {
    if (Array.isArray(value)) for (const entry of value) add(pick(entry));
  };
  each(observation.queries);
  if (out.length === 0) each(observation.jobs, (job) => (isObject(job) ? job.question : undefined));
  if (out.length === 0) {
    add(args.query);
    each(args.queries);
  }
  return out;
}

// What an agent browser card shows: the action, the page it ended on and
// the screenshot it took, if any (the file is removed when it expires).
export type BrowserFacts = {
  action: string;
  title: string;
  url: string;
  screenshot: string;
  expiresAtMs: number;
  audit: LayoutAuditFacts | null;
};

// A layout audit of the page: its character map, its design findings in
// the order they were found, and the controls' legend.
export type AuditFinding = { kind: string; id: string; text: string };
export type LayoutAuditFacts = {
  summary: string;
  controls: number;
  emptyPercent: string;
  map: string;
  findings: AuditFinding[];
  legend: string[];
};

function auditFromObservation(value: unknown): LayoutAuditFacts | null {
  if (!isObject(value)) return null;
  const findings: AuditFinding[] = [];
  if (Array.isArray(value.receipts)) {
    for (const r of value.receipts) {
      if (isObject(r)) findings.push({ kind: text(r.kind), id: text(r.id), text: text(r.text) });
    }
  }
  const legend = Array.isArray(value.legend) ? value.legend.filter((l): l is string => typeof l === "string") : [];
  return {
    summary: text(value.summary),
    controls: typeof value.controls === "number" ? value.controls : 0,
    emptyPercent: text(value.emptyPercent),
    map: text(value.map),
    findings,
    legend,
  };
}

const AUDIT_HEADER = /^(.*) {2}(\d+x\d+) {2}empty=(\d+)% {2}controls=(\d+)$/;
const FINDING_LINE = /^ {2}\[([a-z]+)\] (\S+) +(.*)$/;

// The stored history keeps only the text the model read; the card reads
// the same findings back from it.
export function auditFromText(result: string): LayoutAuditFacts | null {
  const start = result.indexOf("━━━ LAYOUT AUDIT ━━━\n");
  if (start < 0) return null;
  const lines = result.slice(start).split("\n");
  const header = AUDIT_HEADER.exec(lines[1] ?? "");
  if (!header) return null;
  const map = lines.filter((l) => l.startsWith("|") && l.endsWith("|")).map((l) => l.slice(1, -1));
  const receiptsAt = lines.indexOf("RECEIPTS");
  const legendAt = lines.indexOf("LEGEND");
  const findings: AuditFinding[] = [];
  if (receiptsAt >= 0) {
    for (const line of lines.slice(receiptsAt + 1, legendAt >= 0 ? legendAt : undefined)) {
      const m = FINDING_LINE.exec(line);
      if (m) findings.push({ kind: m[1]!, id: m[2]!, text: m[3]! });
    }
  }
  const legend = legendAt >= 0 ? lines.slice(legendAt + 1).filter((l) => l.startsWith("  e")) : [];
  return { summary: header[2]!, controls: Number(header[4]), emptyPercent: header[3]!, map: map.join("\n"), findings, legend };
}

function browserFacts(card: CardFacts, observation: JsonObject, args: JsonObject): BrowserFacts {
  const expires = observation.screenshotExpiresAtMs;
  const action = text(observation.action) || text(args.action).trim() || card.name.replace(/^browser[._]/, "");
  let audit = auditFromObservation(observation.layoutAudit);
  if (!audit && action === "layout_audit" && card.status === "done") audit = auditFromText(card.result);
  return {
    action,
    title: text(observation.title),
    url: text(observation.url) || text(args.url).trim(),
    screenshot: text(observation.screenshotWorkspacePath) || text(observation.screenshotPath),
    expiresAtMs: typeof expires === "number" ? expires : 0,
    audit,
  };
}

// The tool's own path keys start at the workspace root ("/src/a.ts").
function shownPath(path: string): string {
  return path.trim().replace(/^\/+/, "");
}

function pushPath(list: string[], value: unknown): void {
  const path = typeof value === "string" ? shownPath(value) : isObject(value) ? shownPath(text(value.path)) : "";
  if (path && !list.includes(path)) list.push(path);
}

function pathsOf(observation: JsonObject): string[] {
  const out: string[] = [];
  for (const key of ["paths", "blocks", "files"]) {
    const list = observation[key];
    if (Array.isArray(list)) for (const entry of list) pushPath(out, entry);
  }
  return out;
}

// The receipt's "recent_output:" fence, as the terminal tool writes its result.
function receiptOutput(result: string): string {
  const at = result.indexOf("recent_output:\n```");
  if (at < 0) return "";
  const open = result.indexOf("\n", at + "recent_output:\n".length);
  if (open < 0) return "";
  const close = result.lastIndexOf("\n```");
  return close > open ? result.slice(open + 1, close) : result.slice(open + 1);
}

function receiptField(result: string, field: string): string {
  for (const line of result.split("\n")) {
    if (line.startsWith(`${field}: `)) return line.slice(field.length + 2).trim();
  }
  return "";
}

// Each file the edit changed. A result stored before writes recorded their
// diff has only the call's texts ("old_content"/"new_content"), with the file
// as the approval showed it standing in for an old text the tool did not keep.
function changeDiffs(observation: JsonObject, before: Map<string, string>): FileDiff[] {
  const changes = Array.isArray(observation.completed_changes) ? observation.completed_changes : [];
  // The file's diff on disk, where the write recorded it (live and in the
  // history alike): one diff a file, with the file's own line numbers.
  const onDisk = new Map<string, FileDiff>();
  for (const change of changes) {
    if (!isObject(change) || typeof change.disk_diff !== "string") continue;
    const path = shownPath(text(change.path));
    onDisk.set(path, diffOfHunks(path, parseHunks(change.disk_diff)));
  }
  if (onDisk.size > 0) return [...onDisk.values()];
  const out: FileDiff[] = [];
  for (const change of changes) {
    if (!isObject(change) || typeof change.new_content !== "string") return [];
    const path = shownPath(text(change.path));
    const old = before.get(path) ?? text(change.old_content);
    out.push(fileDiff(path, old, change.new_content));
  }
  return out;
}

// "FILE INSPECTED: <path>" opens each file's part of a read's result; a part
// that says "No such file exists." is a path the read could not find.
// A miss's words in the result text: no such file, or a pipe, socket or
// device, which the model is told is no file either.
const MISS_WORDS = ["No such file exists.", "Not a regular file (a pipe, socket or device); it is not read."];

function missesInReceipt(result: string): string[] {
  const out: string[] = [];
  let current = "";
  for (const line of result.split("\n")) {
    if (line.startsWith("FILE INSPECTED: ")) current = line.slice("FILE INSPECTED: ".length).trim();
    else if (MISS_WORDS.includes(line.trim()) && current) pushPath(out, current);
  }
  return out;
}

function failureWords(result: string, error: string, observation: JsonObject): string {
  const reasons: string[] = [];
  const add = (words: string) => {
    const trimmed = words.trim();
    if (trimmed && !reasons.includes(trimmed)) reasons.push(trimmed);
  };
  add(mcpFailureForPerson(refusalForPerson(error)));
  for (const failure of Array.isArray(observation.apply_failures) ? observation.apply_failures : []) {
    if (isObject(failure)) add(text(failure.message));
  }
  if (reasons.length === 0) add(mcpFailureForPerson(refusalForPerson(result || text(observation.summary))));
  return reasons.join("\n");
}

// A question as a chip shows it: white space runs collapsed, long ones cut.
const QUESTION_CHARS = 96;
function questionChip(value: string): string {
  const flat = value.replace(/\s+/g, " ").trim();
  const chars = Array.from(flat);
  return chars.length > QUESTION_CHARS ? `${chars.slice(0, QUESTION_CHARS - 3).join("")}…` : flat;
}

// The questions the call was asked: the settled card's "query" (several are
// joined by a blank line), else the running card's jobs, else the arguments.
function researchQuestions(observation: JsonObject, args: JsonObject): string[] {
  const out: string[] = [];
  const add = (value: unknown) => {
    if (typeof value !== "string") return;
    for (const part of value.split("\n\n")) {
      const chip = questionChip(part);
      if (chip && !out.includes(chip)) out.push(chip);
    }
  };
  add(observation.query);
  if (out.length === 0 && Array.isArray(observation.jobs)) {
    for (const job of observation.jobs) if (isObject(job)) add(job.question);
  }
  if (out.length === 0) {
    add(args.question);
    add(args.query);
  }
  return out;
}

export type CardFacts = {
  name: string;
  wireKind: string;
  status: string;
  args: Json;
  result: string;
  error: string;
  observation: Json;
};

export function cardResult(card: CardFacts, before: Map<string, string> = new Map()): CardResult {
  const observation = isObject(card.observation) ? card.observation : {};
  const args = isObject(card.args) ? card.args : {};
  const out: CardResult = {
    found: [],
    missing: [],
    tooLarge: [],
    denied: [],
    unread: [],
    readLine: "",
    command: "",
    exitCode: "",
    output: "",
    diffs: [],
    why: "",
    stoppedBy: "",
    questions: [],
    brief: "",
    browser: null,
    pages: [],
    reports: null,
    unrecorded: "",
  };
  // A call the person stopped is not a failure, whatever word it ended with.
  if (card.status === "error" && !isStopWord(card.error)) out.why = failureWords(card.result, card.error, observation);
  if (card.status === "stopped" || (card.status === "error" && isStopWord(card.error))) {
    out.stoppedBy = stopForPerson(card.error);
  }
  const terminal = card.wireKind === "terminal" || card.name === "terminal_run";
  const mcp = card.wireKind === "mcp" || observation.kind === "mcp.call";
  if (card.status !== "running" && (terminal || mcp)) out.unrecorded = UNRECORDED_CHANGES_TEXT;

  if (card.wireKind === "browser" || card.name.startsWith("browser_")) {
    out.browser = browserFacts(card, observation, args);
    return out;
  }
  if (terminal) {
    out.command = text(observation.command) || text(args.command).trim();
    // A stopped command's exit code is the stop's own signal (143 for our
    // SIGTERM, as turns stored before said), not a failure of the command.
    const stopped =
      card.status === "stopped" || (card.status === "error" && isStopWord(card.error)) || receiptField(card.result, "status") === "stopped";
    out.exitCode = stopped ? "" : receiptField(card.result, "exit_code");
    out.output = receiptOutput(card.result) || text(observation.stdout);
    return out;
  }
  if (card.wireKind === "mutation" || card.name.startsWith("files_")) {
    if (card.status !== "done") return out;
    out.diffs = changeDiffs(observation, before);
    if (out.diffs.length === 0) out.diffs = editDiffs(card.args, before);
    return out;
  }
  if (card.wireKind === "workspace_research" || card.name === "research_codebase") {
    out.questions = researchQuestions(observation, args);
    out.found = pathsOf(observation);
    // Evidence that no brief condensed is shown as it came, not read as Markdown.
    if (card.status === "done") out[observation.source === "workspace_evidence" ? "output" : "brief"] = card.result.trim();
    return out;
  }
  if (card.wireKind === "research" || card.name === "research_web") {
    out.questions = webLookups(observation, args);
    out.pages = webPages(observation);
    if (card.status === "done") out.brief = card.result.trim();
    return out;
  }
  if (isAnalysisCard(card)) {
    if (card.status !== "done") return out;
    const facts = analysisFacts(observation, card.result);
    out.found = [facts.overviewPath, facts.indexPath].filter((path) => path !== "");
    out.reports = facts.reports;
    out.brief = facts.overview;
    return out;
  }
  // The person's answer, and what the snippet library gave, read as the model got them.
  if (card.wireKind === "ask" || card.wireKind === "snippet") {
    if (card.status === "done") out.output = card.wireKind === "snippet" ? snippetResultForPerson(card.result) : card.result;
    return out;
  }
  out.found = pathsOf(observation);
  const misses = observation.missPaths;
  if (Array.isArray(misses)) for (const miss of misses) pushPath(out.missing, miss);
  // The history keeps no list of misses; the result text names them.
  for (const miss of missesInReceipt(card.result)) pushPath(out.missing, miss);
  const leftOut = readProblems(out, observation, card.result);
  const notRead = new Set([...out.missing, ...out.tooLarge.map((f) => f.path), ...out.denied, ...out.unread.map((f) => f.path)]);
  out.found = out.found.filter((path) => !notRead.has(path));
  if (leftOut) out.readLine = readLine(out);
  return out;
}

// What a read could not show: from the live observation, and from the result
// text, which the history keeps ("FILE PRESENT: ..." for a file too large to
// load, "FILE NOT READ: ..." for one that could not be opened). Whether there
// was any.
function readProblems(out: CardResult, observation: JsonObject, result: string): boolean {
  let any = false;
  const addLarge = (path: string, bytes: number) => {
    const shown = shownPath(path);
    if (!shown || !Number.isFinite(bytes) || bytes <= 0) return;
    any = true;
    if (!out.tooLarge.some((f) => f.path === shown)) out.tooLarge.push({ path: shown, bytes });
  };
  const addUnread = (path: string, error: string, reason: string) => {
    const shown = shownPath(path);
    if (!shown) return;
    any = true;
    if (reason === "not_found") pushPath(out.missing, shown);
    else if (reason === "denied") pushPath(out.denied, shown);
    else if (!out.unread.some((f) => f.path === shown)) out.unread.push({ path: shown, error: error.trim() });
  };
  const inspections = Array.isArray(observation.inspections) ? observation.inspections : [];
  for (const entry of inspections) {
    if (!isObject(entry) || text(entry.status) !== "ok" || entry.found !== true) continue;
    if (typeof entry.byte_count === "number") addLarge(text(entry.path), entry.byte_count);
  }
  const unread = Array.isArray(observation.unreadPaths) ? observation.unreadPaths : [];
  for (const entry of unread) {
    if (isObject(entry)) addUnread(text(entry.path), text(entry.error), text(entry.reason));
  }
  const lines = result.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (line.startsWith("FILE PRESENT: ")) {
      const size = /^(\d+) bytes\./.exec(lines[i + 1] ?? "");
      if (size) addLarge(line.slice("FILE PRESENT: ".length), Number(size[1]));
    } else if (line.startsWith("FILE NOT READ: ") && unread.length === 0) {
      const error = (lines[i + 2] ?? "").trim();
      addUnread(line.slice("FILE NOT READ: ".length), error, unreadReason(error));
    }
  }
  return any;
}

// The system's words for a refused open, and the file policy's for a hidden
// file, as the native side classes them.
function unreadReason(error: string): string {
  if (error === "Permission denied" || error === "Operation not permitted") return "denied";
  if (error === "File not found.") return "not_found";
  return "failed";
}

function counted(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

// "Read 1 file; 1 too large; 1 denied; 1 path not found."
function readLine(out: CardResult): string {
  const parts = [`Read ${counted(out.found.length, "file", "files")}`];
  if (out.tooLarge.length) parts.push(`${out.tooLarge.length} too large`);
  if (out.denied.length) parts.push(`${out.denied.length} denied`);
  if (out.unread.length) parts.push(`${out.unread.length} not read`);
  if (out.missing.length) parts.push(`${counted(out.missing.length, "path", "paths")} not found`);
  return `${parts.join("; ")}.`;
}

// A size as a person reads it: "3,000,000 bytes" is "2.9 MiB".
export function sizeForPerson(bytes: number): string {
  const units = ["KiB", "MiB", "GiB", "TiB"];
  if (bytes < 1024) return counted(bytes, "byte", "bytes");
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value >= 100 ? Math.round(value) : value.toFixed(1)} ${units[unit]}`;
}
