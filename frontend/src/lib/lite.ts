// Tavrin Lite takeovers as a chat shows them: the takeover's record in the
// registry snapshot (who is acting now, rounds, briefing, receipt path),
// its finished, paused and resumed events, the user's interjections with
// the proxy's replies, and the requests of the start, interject and
// briefing commands. Pure functions; lite_state.ts holds the signals.

import { isObject, type Json, type JsonObject } from "./bridge";
import type { Wake } from "./jobs";
import type { Settings } from "./settings";

export interface LiteUsage {
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
  cachedTokens: number;
  wakeCount: number;
  cost: number;
}

export const NO_USAGE: LiteUsage = {
  promptTokens: 0,
  completionTokens: 0,
  totalTokens: 0,
  cachedTokens: 0,
  wakeCount: 0,
  cost: 0,
};

export interface LiteJob {
  id: string;
  status: string;
  threadId: string;
  projectFolder: string;
  outcomeIntent: string;
  briefing: string;
  handbackTrigger: string;
  receiptPath: string;
  liveActor: string;
  summary: string;
  pauseReason: string;
  rounds: number;
  usage: LiteUsage;
}

// "virelo://tavrin-lite-finished": a settle, or a pause or resume on the way.
export interface LiteFinished {
  jobId: string;
  status: string;
  summary: string;
  threadId: string;
  outcomeIntent: string;
  projectFolder: string;
  rounds: number;
  usage: LiteUsage;
  blocker: string;
  pauseReason: string;
}

// One interjection: the user's note, then the proxy's spoken reply.
export interface Interjection {
  turnId: string;
  jobId: string;
  note: string;
  speech: string;
  now: boolean;
  replied: boolean;
}

function text(value: Json | undefined): string {
  return typeof value === "string" ? value : "";
}
function count(value: Json | undefined): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
}

export function usageOf(value: Json | undefined): LiteUsage {
  if (!isObject(value)) return { ...NO_USAGE };
  return {
    promptTokens: count(value.promptTokens),
    completionTokens: count(value.completionTokens),
    totalTokens: count(value.totalTokens),
    cachedTokens: count(value.cachedTokens),
    wakeCount: count(value.wakeCount),
    cost: count(value.cost),
  };
}

// The Lite takeovers of a registry snapshot.
export function liteJobsOf(snapshot: Json): LiteJob[] {
  if (!isObject(snapshot) || !Array.isArray(snapshot.jobs)) return [];
  return snapshot.jobs
    .filter(isObject)
    .filter((job) => text(job.kind).trim() === "lite" && text(job.id) !== "")
    .map((job) => ({
      id: text(job.id),
      status: text(job.status),
      threadId: text(job.threadId).trim(),
      projectFolder: text(job.projectFolder),
      outcomeIntent: text(job.outcomeIntent),
      briefing: text(job.briefing),
      handbackTrigger: text(job.handbackTrigger),
      receiptPath: text(job.receiptPath),
      liveActor: text(job.liveActor),
      summary: text(job.summary),
      pauseReason: text(job.pauseReason),
      rounds: count(job.rounds),
      usage: usageOf(job.usage),
    }));
}

export function liteFinishedOf(payload: Json): LiteFinished | undefined {
  if (!isObject(payload) || payload.kind !== "codingTavrinLiteFinished" || typeof payload.jobId !== "string") {
    return undefined;
  }
  return {
    jobId: payload.jobId,
    status: text(payload.status),
    summary: text(payload.summary),
    threadId: text(payload.threadId).trim(),
    outcomeIntent: text(payload.outcomeIntent),
    projectFolder: text(payload.projectFolder),
    rounds: count(payload.rounds),
    usage: usageOf(payload.usage),
    blocker: text(payload.blocker),
    pauseReason: text(payload.pauseReason),
  };
}

// A pause and a resume travel on the finished event too; only these end it.
export function isSettled(finished: LiteFinished | undefined): boolean {
  return !!finished && finished.status !== "paused" && finished.status !== "resumed";
}

// Jobs remembered by id: a job that left the registry (settled) keeps its
// last record, so its receipt path and thread stay known.
export function rememberJobs(known: Record<string, LiteJob>, snapshot: LiteJob[]): Record<string, LiteJob> {
  const next = { ...known };
  for (const job of snapshot) next[job.id] = job;
  return next;
}

const LIVE = new Set(["running", "paused", "cancelling"]);

// The takeover a chat shows: the live one on the chat, else the one that
// started or ended on it last in this window.
export function takeoverForThread(threadId: string, live: LiteJob[], lastByThread: Record<string, string>): string {
  if (!threadId) return "";
  const running = live.find((job) => job.threadId === threadId && LIVE.has(job.status));
  if (running) return running.id;
  return lastByThread[threadId] ?? "";
}

export function withInterjection(list: Interjection[], payload: Json): Interjection[] {
  if (!isObject(payload) || typeof payload.turnId !== "string" || !payload.turnId) return list;
  const phase = text(payload.phase);
  if (phase !== "user" && phase !== "reply") return list;
  const at = list.findIndex((item) => item.turnId === payload.turnId);
  const base: Interjection =
    at >= 0
      ? list[at]!
      : { turnId: payload.turnId, jobId: text(payload.jobId), note: text(payload.note), speech: "", now: payload.now === true, replied: false };
  const item: Interjection = phase === "reply" ? { ...base, speech: text(payload.speech), replied: true } : base;
  if (at < 0) return [...list, item];
  const next = list.slice();
  next[at] = item;
  return next;
}

const ACTOR_WORDS: Record<string, string> = {
  lite_intent: "Minting the outcome intent",
  lite_proxy: "Tavrin Lite is deciding the next message",
  lite_handback: "Checking the handback",
  coding: "The coding agent is working",
  designer: "The Designer is reviewing",
};

export function actorLine(actor: string): string {
  const trimmed = actor.trim();
  if (!trimmed) return "";
  return ACTOR_WORDS[trimmed] ?? trimmed.replace(/_/g, " ");
}

const WAKE_NAMES: Record<string, string> = {
  lite_intent: "Intent mint",
  lite_proxy: "Tavrin Lite",
  lite_handback: "Handback check",
  lite_interject: "Reply to you",
  coding: "Coding agent",
};

// One line per wake of a takeover: who woke and how it ended.
export function liteWakeLine(wake: Wake): string {
  const who = WAKE_NAMES[wake.actor] ?? wake.actor.replace(/_/g, " ");
  if (wake.result === "running") return `${who}: working…`;
  const outcome = wake.error ? `${wake.result}: ${wake.error}` : wake.result;
  // The mint and the cold check summarise as JSON records: their words
  // show elsewhere (the intent; the handback summary).
  const speaks = wake.actor === "lite_proxy" || wake.actor === "coding" || wake.actor === "lite_interject";
  const first = wake.resultSummary.trim().split("\n")[0];
  const said = speaks && wake.result === "ok" && first ? ` — ${first}` : "";
  return `${who}: ${outcome}${said}`;
}

// What the takeover box says of the handback receipt. While the job runs
// the receipt is still to be written; a job that ended without handing back
// never wrote one, which is no failure to read it.
export type ReceiptWords = { pathLine: string; note: string };

export function receiptWords(
  receiptPath: string,
  status: string,
  settled: boolean,
  receipt: { text: string; error: string } | undefined,
): ReceiptWords {
  if (!receiptPath) return { pathLine: "", note: "" };
  if (!settled) return { pathLine: `The handback receipt will be written to ${receiptPath}.`, note: "" };
  if (receipt?.text) return { pathLine: `Handback receipt: ${receiptPath}`, note: "" };
  if (status !== "done") return { pathLine: "", note: "The job ended before it handed back, so it wrote no receipt." };
  if (receipt?.error) return { pathLine: `Handback receipt: ${receiptPath}`, note: `The receipt could not be read: ${receipt.error}` };
  return { pathLine: `Handback receipt: ${receiptPath}`, note: "" };
}

export function liteUsageLine(usage: LiteUsage): string {
  const wakes = usage.wakeCount === 1 ? "1 wake" : `${usage.wakeCount} wakes`;
  const cost = usage.cost > 0 ? ` · $${usage.cost.toFixed(4)}` : "";
  return `${wakes} · ${usage.totalTokens} tokens${cost}`;
}

export function roundsLine(rounds: number): string {
  return rounds === 1 ? "1 round" : `${rounds} rounds`;
}

function credentials(settings: Settings): { fields: JsonObject } | { problem: string } {
  if (!settings.model.trim()) return { problem: "Choose a model in Settings first." };
  if (settings.provider === "openai_compatible" && !settings.endpoint.trim()) {
    return { problem: "Enter the endpoint address in Settings first." };
  }
  if (settings.provider !== "openai_compatible" && !settings.apiKey.trim()) {
    return { problem: "Save an API key in Settings first." };
  }
  const fields: JsonObject = { apiKey: settings.apiKey, model: settings.model.trim(), provider: settings.provider };
  if (settings.provider === "openai_compatible") fields.endpoint = settings.endpoint.trim();
  return { fields };
}

// The start of a takeover of this chat: the composer's text is what the
// user asks for (it may be empty), the chat's model settings drive it.
export function liteStartRequest(
  settings: Settings,
  threadId: string,
  workspaceRoot: string,
  trigger: string,
  wakeToolPrefs?: Json,
): { request: JsonObject } | { problem: string } {
  if (!threadId.trim()) return { problem: "Open a chat first: Takeover drives an existing chat." };
  const built = credentials(settings);
  if ("problem" in built) return built;
  const request: JsonObject = { threadId, triggerQuery: trigger.trim(), ...built.fields };
  if (workspaceRoot.trim()) request.workspaceRoot = workspaceRoot;
  if (wakeToolPrefs !== undefined) request.wakeToolPrefs = wakeToolPrefs;
  return { request };
}

export function liteInterjectRequest(
  settings: Settings,
  jobId: string,
  note: string,
  now: boolean,
): { request: JsonObject } | { problem: string } {
  if (!note.trim()) return { problem: "Write what Tavrin Lite should hear." };
  const built = credentials(settings);
  if ("problem" in built) return built;
  return { request: { jobId, text: note.trim(), now, ...built.fields } };
}

// The takeover box's buttons: a running takeover can be paused or stopped, a
// paused one resumed or stopped; a settled one offers none.
export function takeoverActions(live: boolean, status: string): { pause: boolean; resume: boolean; stop: boolean } {
  const running = live && status === "running";
  const paused = live && status === "paused";
  return { pause: running, resume: paused, stop: running || paused };
}
