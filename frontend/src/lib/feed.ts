// What one chat shows, as a pure fold of the turn bus's feed items and
// notifies. Every function returns a new value and leaves its input alone, so
// the view can compare by reference and a test can replay a stream.

import { firstText, isObject, text, type Json, type JsonObject } from "./bridge";
import { withoutCodeMarks } from "./person_words";
import { mcpCardDetail } from "./mcp";
import { readUsage, type Usage } from "./usage";

export type TextSegment = {
  kind: "assistant" | "reasoning";
  key: string;
  text: string;
  // The lane has said no more text comes for this segment.
  closed: boolean;
};

export type ToolStatus = "running" | "done" | "error" | "stopped" | "abandoned";

export type ToolCard = {
  kind: "tool";
  key: string;
  id: string;
  name: string;
  label: string;
  status: ToolStatus;
  wireKind: string;
  args: Json;
  files: string[];
  detail: string;
  // The wake whose answer named the call.
  wake: number;
  // What the finished call gave back: its result text, its error and its
  // typed observation (what it found, read, ran or changed).
  result: string;
  error: string;
  observation: Json;
};

export type Notice = { kind: "error" | "notice"; key: string; text: string };

export type FeedEntry = TextSegment | ToolCard | Notice;

export type TurnStatus = "running" | "complete" | "failed" | "cancelled";

export type TurnView = {
  turnId: string;
  userText: string;
  status: TurnStatus;
  model: string;
  entries: FeedEntry[];
  // Tokens and cost of the whole turn, once it has ended.
  usage?: Usage;
  // Another instance of the program runs this turn: this window can only
  // say so, and reads the chat again until the turn has ended there.
  elsewhere?: boolean;
  // Whether that instance still runs cannot be told from here (it ran in a
  // sandbox with processes of its own): the person may take the chat back.
  ownerUnknown?: boolean;
};

export type ChatLog = {
  threadId: string;
  turns: TurnView[];
};

export function emptyLog(threadId: string): ChatLog {
  return { threadId, turns: [] };
}

export function itemThreadId(item: JsonObject): string {
  return firstText(item, ["threadId", "thread_id", "chatId", "chat_id"]);
}

function itemTurnId(item: JsonObject): string {
  return firstText(item, ["turnId", "turn_id"]);
}

// The turn a feed item or notify belongs to; a turn this window has not seen
// begin (its context notify was missed) is opened on the first item.
function withTurn(log: ChatLog, turnId: string, change: (turn: TurnView) => TurnView): ChatLog {
  const index = log.turns.findIndex((turn) => turn.turnId === turnId);
  if (index < 0) {
    const fresh: TurnView = { turnId, userText: "", status: "running", model: "", entries: [] };
    return { ...log, turns: [...log.turns, change(fresh)] };
  }
  const turns = log.turns.slice();
  turns[index] = change(turns[index]!);
  return { ...log, turns };
}

export function startTurn(log: ChatLog, turnId: string, userText: string): ChatLog {
  return withTurn(log, turnId, (turn) => ({ ...turn, userText: userText || turn.userText, status: "running" }));
}

function upsertEntry(
  turn: TurnView,
  key: string,
  make: (previous: FeedEntry | undefined) => FeedEntry,
  placeBefore: (entry: FeedEntry) => boolean = () => false,
): TurnView {
  const index = turn.entries.findIndex((entry) => entry.key === key);
  const entries = turn.entries.slice();
  if (index >= 0) {
    entries[index] = make(entries[index]);
  } else {
    const before = entries.findIndex(placeBefore);
    entries.splice(before < 0 ? entries.length : before, 0, make(undefined));
  }
  return { ...turn, entries };
}

function wakeOf(item: JsonObject): number {
  return typeof item.wakeIndex === "number" ? item.wakeIndex : 0;
}

// Within one wake the model's words come before its tool calls, but the lane
// reveals words at a reading pace and paints cards at once: a wake's text
// that starts showing after its cards still goes above them (and its
// reasoning above its answer).
function laterInWake(kind: "assistant" | "reasoning", wake: number): (entry: FeedEntry) => boolean {
  return (entry) =>
    (entry.kind === "tool" && entry.wake === wake) || (kind === "reasoning" && entry.kind === "assistant" && entry.key.endsWith(`:${wake}`));
}

// One text segment per wake: wakes 0 and 1 share a live id, and a retried
// attempt must be able to drop its own wake's text without touching the
// text of an earlier wake.
function textKey(kind: "assistant" | "reasoning", item: JsonObject): string {
  const wake = wakeOf(item);
  if (kind === "assistant") {
    const live = text(item.assistantLiveId).trim();
    return `assistant:${live}:${wake}`;
  }
  return `reasoning:${wake}`;
}

function applyText(turn: TurnView, kind: "assistant" | "reasoning", item: JsonObject, delta: JsonObject): TurnView {
  const key = textKey(kind, item);
  const content = text(delta.content);
  const append = delta.fragment === true;
  // Revealed text may still be coming after the lane closed ingestion.
  const closed = delta.revealComplete === true || (delta.reveal !== true && delta.ingestClosed === true);
  const known = turn.entries.some((entry) => entry.key === key);
  if (!known && content === "" && !closed) return turn;
  return upsertEntry(
    turn,
    key,
    (previous) => {
      const before = previous && previous.kind === kind ? previous.text : "";
      return { kind, key, text: append ? before + content : content, closed };
    },
    laterInWake(kind, wakeOf(item)),
  );
}

function toolStatus(value: unknown, fallback: ToolStatus): ToolStatus {
  const status = text(value).trim();
  if (status === "running" || status === "done" || status === "error" || status === "stopped") return status;
  return fallback;
}

function filePaths(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const paths: string[] = [];
  for (const entry of value) {
    const path = typeof entry === "string" ? entry : isObject(entry) ? text(entry.path) : "";
    if (path && !paths.includes(path)) paths.push(path);
  }
  return paths;
}

// The read tool's summary is written for the model and names tools by their
// inner names; the card says what happened in plain words instead.
const READ_DONE = /^deduzuzu inspected (\d+) (files?)(?:; (\d+) (paths?) returned 0)?\.$/;
const READ_NOTHING = /^workspace\.read_files: (\d+) (paths?) \u2014 (.+)$/;

export function summaryForPerson(summary: string): string {
  const done = READ_DONE.exec(summary);
  if (done) return `Read ${done[1]} ${done[2]}${done[3] ? `; ${done[3]} ${done[4]} not found` : ""}.`;
  const nothing = READ_NOTHING.exec(summary);
  if (nothing) return `Read nothing from ${nothing[1]} ${nothing[2]}: ${withoutCodeMarks(nothing[3]!)}`;
  return withoutCodeMarks(summary);
}

// A short line under the card's title: the command of a terminal card, the
// search of a query card, the summary of a finished tool. A card read back
// from the brain after a restart reads the same way.
export function cardDetail(face: JsonObject): string {
  const observation = isObject(face.observation) ? face.observation : {};
  if (text(face.wireKind) === "mcp" || text(observation.kind) === "mcp.call") {
    return mcpCardDetail(isObject(face.args) ? face.args : {}, observation, text(face.result) || text(face.error));
  }
  const summary = summaryForPerson(text(observation.summary) || text(face.summary));
  if (summary) return summary;
  const command = text(observation.command);
  if (command) return `$ ${command}`;
  const args = isObject(face.args) ? face.args : {};
  for (const key of ["query", "queries", "path", "paths", "url", "question"]) {
    const value = args[key];
    if (typeof value === "string" && value) return value;
    if (Array.isArray(value) && value.length) {
      return value.map((v) => (typeof v === "string" ? v : isObject(v) ? text(v.query) || text(v.path) : "")).filter(Boolean).join(", ");
    }
  }
  return "";
}

export const NO_OUTCOME = { result: "", error: "", observation: null } as const;

function mergeCard(previous: FeedEntry | undefined, id: string, face: JsonObject, fallback: ToolStatus, wake: number): ToolCard {
  const before: ToolCard =
    previous && previous.kind === "tool"
      ? previous
      : { kind: "tool", key: `tool:${id}`, id, name: "", label: "", status: "running", wireKind: "", args: null, files: [], detail: "", wake, ...NO_OUTCOME };
  const files = filePaths(face.files);
  const observation = isObject(face.observation) ? face.observation : {};
  const flight = isObject(observation.mutationFlight) ? observation.mutationFlight : {};
  const flightFiles = filePaths(flight.files);
  return {
    ...before,
    name: text(face.name).trim() || before.name,
    label: text(face.label).trim() || before.label,
    status: toolStatus(face.status, before.status === "running" ? fallback : before.status),
    wireKind: text(face.wireKind) || before.wireKind,
    args: "args" in face ? (face.args ?? null) : before.args,
    files: files.length ? files : flightFiles.length ? flightFiles : before.files,
    detail: cardDetail(face) || before.detail,
    result: text(face.result) || before.result,
    error: text(face.error) || before.error,
    observation: isObject(face.observation) ? face.observation : before.observation,
  };
}

function applyCard(turn: TurnView, face: JsonObject, fallback: ToolStatus, wake: number): TurnView {
  const id = text(face.id).trim();
  if (!id) return turn;
  // A card that was closed stays closed: a late repaint of its running face
  // must not reopen it.
  return upsertEntry(turn, `tool:${id}`, (previous) => {
    const closed = previous && previous.kind === "tool" && previous.status !== "running";
    if (closed && toolStatus(face.status, "running") === "running") return previous;
    return mergeCard(previous, id, face, fallback, wake);
  });
}

function applyToolCallDelta(turn: TurnView, delta: JsonObject, wake: number): TurnView {
  const id = text(delta.id).trim();
  if (!id) return turn;
  const face: JsonObject = { id, name: delta.name ?? "", status: "running" };
  return applyCard(turn, face, "running", wake);
}

function abandon(turn: TurnView, ids: unknown): TurnView {
  if (!Array.isArray(ids)) return turn;
  const dropped = new Set(ids.filter((id): id is string => typeof id === "string").map((id) => id.trim()));
  return {
    ...turn,
    entries: turn.entries.map((entry) =>
      entry.kind === "tool" && dropped.has(entry.id) && entry.status === "running" ? { ...entry, status: "abandoned" } : entry,
    ),
  };
}

// A wake's model call that failed is tried again after a wait; the row
// that says so lasts until the next attempt starts or the turn ends.
function retryKey(wake: number): string {
  return `retry:${wake}`;
}

function isRetryRow(entry: FeedEntry): boolean {
  return entry.kind === "notice" && entry.key.startsWith("retry:");
}

export function retryWaitLine(waitMs: number, providerAsked: boolean): string {
  const seconds = Math.ceil(Math.max(waitMs, 0) / 100) / 10;
  return providerAsked
    ? `The provider asked to wait: retrying in ${seconds} s.`
    : `The model call failed: retrying in ${seconds} s.`;
}

function applyRetryWait(turn: TurnView, delta: JsonObject, wake: number): TurnView {
  const waitMs = typeof delta.waitMs === "number" ? delta.waitMs : 0;
  const line = retryWaitLine(waitMs, delta.providerAsked === true);
  return upsertEntry(turn, retryKey(wake), () => ({ kind: "notice", key: retryKey(wake), text: line }));
}

// A new attempt of a wake streams its answer again from the start; the
// text of earlier wakes stays.
function restartAttempt(turn: TurnView, item: JsonObject, keepReasoning: boolean): TurnView {
  const wake = wakeOf(item);
  const reasoning = textKey("reasoning", item);
  return {
    ...turn,
    entries: turn.entries.filter(
      (entry) =>
        !(entry.kind === "assistant" && entry.key.endsWith(`:${wake}`)) &&
        (keepReasoning || entry.key !== reasoning) &&
        entry.key !== retryKey(wake),
    ),
  };
}

// One "virelo://host-turn-feed" payload for this chat.
export function applyFeedItem(log: ChatLog, item: Json): ChatLog {
  if (!isObject(item) || !isObject(item.delta)) return log;
  const delta = item.delta;
  const turnId = itemTurnId(item);
  if (!turnId) return log;
  const kind = text(delta.kind);
  const wake = wakeOf(item);
  return withTurn(log, turnId, (turn) => {
    switch (kind) {
      case "assistant":
      case "reasoning":
        return applyText(turn, kind, item, delta);
      case "quality_gate_release":
        return applyText(turn, "assistant", { ...item, assistantLiveId: "quality_gate" }, { content: delta.content ?? "", ingestClosed: true });
      case "attempt_start":
        return restartAttempt(turn, item, delta.continueReasoning === true);
      case "retry_wait":
        return applyRetryWait(turn, delta, wake);
      case "tool_call_delta":
        return applyToolCallDelta(turn, delta, wake);
      case "paint_face":
        return isObject(delta.face) ? applyCard(turn, delta.face, "running", wake) : turn;
      case "tool_results": {
        let next = turn;
        for (const event of Array.isArray(delta.events) ? delta.events : []) {
          if (isObject(event)) next = applyCard(next, event, "done", wake);
        }
        return next;
      }
      case "abandon_running_paints":
        return abandon(turn, delta.ids);
      case "minted_request":
        return { ...turn, model: text(delta.model) || turn.model };
      default:
        return turn;
    }
  });
}

function closeEntries(turn: TurnView, cardStatus: ToolStatus): FeedEntry[] {
  return turn.entries.filter((entry) => !isRetryRow(entry)).map((entry) => {
    if (entry.kind === "assistant" || entry.kind === "reasoning") return entry.closed ? entry : { ...entry, closed: true };
    if (entry.kind === "tool" && entry.status === "running") return { ...entry, status: cardStatus };
    return entry;
  });
}

// ---- automatic checks ------------------------------------------------------

// An orchestrated turn that changed files builds the project and checks its
// preview page before it seals. Each check gets one row in the turn: its
// progress comes as "prep_activity" notices, its outcome in the seal's
// verification records, which settle the row.
const CHECKS: Record<string, { name: string; record: string }> = {
  build_check: { name: "Build check", record: "automatic_build_check" },
  render_check: { name: "Render check", record: "automatic_render_check" },
};

function checkKey(kind: string): string {
  return `check:${kind}`;
}

function checkRow(kind: string, line: string): Notice {
  return { kind: "notice", key: checkKey(kind), text: line };
}

// The folder's first index build, which a turn waits for before it maps the
// folder: one line of the turn that follows the build as it goes.
const INDEX_BUILD_KIND = "index_build";

function count(value: Json | undefined): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0;
}

export function indexBuildLine(phase: string, current: number, total: number): string {
  if (phase === "done") return `The code index is ready (${total} ${total === 1 ? "file" : "files"}).`;
  if (phase === "error") return "The code index could not be built; the answer goes on without it.";
  if (total === 0) return "Building the code index: finding files…";
  return `Building the code index: ${Math.min(current, total)} of ${total} files…`;
}

// "prep_activity" {kind, phase, threadId}: carries no turn id; it belongs to
// the chat's running turn.
export function applyPrepActivity(log: ChatLog, body: Json): ChatLog {
  if (!isObject(body)) return log;
  const kind = text(body.kind).trim();
  if (kind === INDEX_BUILD_KIND) {
    const live = liveTurn(log);
    const phase = text(body.phase).trim();
    if (!live || (phase !== "running" && phase !== "done" && phase !== "error")) return log;
    const line = indexBuildLine(phase, count(body.current), count(body.total));
    return withTurn(log, live.turnId, (turn) => upsertEntry(turn, checkKey(kind), () => checkRow(kind, line)));
  }
  const check = CHECKS[kind];
  const live = liveTurn(log);
  if (!check || !live) return log;
  const phase = text(body.phase).trim();
  const line =
    phase === "running" ? `${check.name} running…` : phase === "done" ? `${check.name} passed.` : phase === "error" ? `${check.name} failed.` : "";
  if (!line) return log;
  return withTurn(log, live.turnId, (turn) => upsertEntry(turn, checkKey(kind), () => checkRow(kind, line)));
}

const CHECK_DETAIL_LIMIT = 240;

// A record's outcome in one line: passed, or failed with the first line of
// what went wrong (a compiler's error, the page's first exception).
function checkOutcome(name: string, record: JsonObject): string {
  if (text(record.status).trim() === "passed") return `${name} passed.`;
  const detail = (text(record.detail).trim() || text(record.summary).trim()).split("\n")[0]!.trim();
  if (!detail) return `${name} failed.`;
  const cut = detail.length > CHECK_DETAIL_LIMIT ? `${detail.slice(0, CHECK_DETAIL_LIMIT)}…` : detail;
  return `${name} failed: ${cut}`;
}

function settleChecks(turn: TurnView, receipt: Json): TurnView {
  const records = isObject(receipt) && Array.isArray(receipt.verificationReceipts) ? receipt.verificationReceipts : [];
  let next = turn;
  for (const record of records) {
    if (!isObject(record)) continue;
    const kind = Object.keys(CHECKS).find((key) => CHECKS[key]!.record === text(record.kind).trim());
    if (!kind) continue;
    next = upsertEntry(next, checkKey(kind), () => checkRow(kind, checkOutcome(CHECKS[kind]!.name, record)));
  }
  return next;
}

export function sealStatus(status: string): TurnStatus {
  const word = status.trim();
  if (word === "cancelled") return "cancelled";
  if (word === "failed") return "failed";
  return "complete";
}

export const STOPPED_TEXT = "Stopped by you.";
const SEAL_ERROR_KEY = "seal:error";

// "seal_host_turn": the turn ended; its error, when any, is shown as sent.
// A turn whose store failed after its seal went is sealed again, as failed:
// that seal's error takes the place of the first one's.
export function applySeal(log: ChatLog, body: Json): ChatLog {
  if (!isObject(body)) return log;
  const turnId = itemTurnId(body);
  if (!turnId) return log;
  const status = sealStatus(text(body.status));
  const error = text(body.error).trim();
  return withTurn(log, turnId, (unsettled) => {
    const turn = settleChecks(unsettled, body.turnReceipt ?? null);
    let entries = closeEntries(turn, status === "complete" ? "done" : "stopped");
    if (status === "failed" && error) {
      entries = [...entries.filter((entry) => entry.key !== SEAL_ERROR_KEY), { kind: "error", key: SEAL_ERROR_KEY, text: error }];
    }
    if (status === "cancelled") entries = [...entries, { kind: "notice", key: "seal:stopped", text: error || STOPPED_TEXT }];
    const usage = readUsage(body.aggregateUsage) ?? turn.usage;
    const model = isObject(body.llm) ? text(body.llm.model) || turn.model : turn.model;
    return usage ? { ...turn, status, entries, usage, model } : { ...turn, status, entries, model };
  });
}

// "virelo://host-turn-kill" for this chat: the turn is stopping; the seal
// that follows settles it, but the window stops showing it as live at once.
export function applyKill(log: ChatLog, payload: Json): ChatLog {
  if (!isObject(payload)) return log;
  const chats = Array.isArray(payload.chatIds) ? payload.chatIds : [];
  if (!chats.includes(log.threadId)) return log;
  const turnId = firstText(payload, ["turnId", "turn_id"]);
  const turns = log.turns.map((turn) =>
    turn.status === "running" && (!turnId || turn.turnId === turnId)
      ? { ...turn, status: "cancelled" as const, entries: closeEntries(turn, "stopped") }
      : turn,
  );
  return { ...log, turns };
}

// A start that the native side refused never becomes a turn there; the window
// keeps the message and shows the refusal under it.
export function failStart(log: ChatLog, turnId: string, userText: string, error: string): ChatLog {
  return withTurn(log, turnId, (turn) => ({
    ...turn,
    userText: userText || turn.userText,
    status: "failed",
    entries: [...turn.entries, { kind: "error", key: "start:error", text: error }],
  }));
}

export function liveTurn(log: ChatLog): TurnView | undefined {
  return log.turns.find((turn) => turn.status === "running");
}

// ---- a page loaded while turns run ----------------------------------------

// What "virelo_host_turn_resume" read back: each running turn's feed so far
// and the requests still open for the window. The feed items the desktop
// kept are numbered ("feedSeq"); the read holds every one up to `feedSeq`.
export type ResumedTurn = { threadId: string; turnId: string; cut: boolean; items: Json[] };
export type Resumed = { feedSeq: number; turns: ResumedTurn[]; requests: Json[] };

export function readResumed(value: Json): Resumed {
  const read: Resumed = { feedSeq: 0, turns: [], requests: [] };
  if (!isObject(value)) return read;
  if (typeof value.feedSeq === "number") read.feedSeq = value.feedSeq;
  for (const turn of Array.isArray(value.turns) ? value.turns : []) {
    if (!isObject(turn)) continue;
    const turnId = text(turn.turnId).trim();
    const threadId = text(turn.threadId).trim();
    if (!turnId || !threadId) continue;
    read.turns.push({ threadId, turnId, cut: turn.cut === true, items: Array.isArray(turn.items) ? turn.items : [] });
  }
  if (Array.isArray(value.requests)) read.requests = value.requests;
  return read;
}

export const RESUMED_CUT_TEXT = "This answer was too long to keep whole while it runs: its earlier part shows once it has ended.";

// The turn drawn again from its feed so far, in place of what the page had
// drawn of it (the chat's record of a running turn, or live items that came
// before the read): the feed covers the turn from its start, unless it was
// cut, which the turn then says.
export function resumeTurn(log: ChatLog, turn: ResumedTurn): ChatLog {
  const start = withTurn(log, turn.turnId, (view) => ({
    ...view,
    status: "running",
    entries: turn.cut ? [{ kind: "notice", key: "resume:cut", text: RESUMED_CUT_TEXT }] : [],
  }));
  return turn.items.reduce<ChatLog>(applyFeedItem, start);
}

// Whether a live feed item is one a read-back already held: its number is
// at most what the read held for its turn.
export function heldByResume(item: JsonObject, through: ReadonlyMap<string, number>): boolean {
  const seq = item.feedSeq;
  const held = through.get(itemTurnId(item));
  return typeof seq === "number" && held !== undefined && seq <= held;
}
