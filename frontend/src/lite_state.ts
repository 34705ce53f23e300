// Tavrin Lite takeovers in this window: handing a chat to Tavrin Lite,
// following the takeover (registry updates, wakes, pause, resume and the
// end), interjecting, changing the briefing, and reading the handback
// receipt once it is done. Views read the signals; every change is made here.

import { computed, signal } from "@preact/signals";
import { errorText, invoke, isObject, listen, type Json } from "./lib/bridge";
import {
  isSettled,
  liteFinishedOf,
  liteInterjectRequest,
  liteJobsOf,
  liteStartRequest,
  rememberJobs,
  takeoverForThread,
  withInterjection,
  type Interjection,
  type LiteFinished,
  type LiteJob,
} from "./lib/lite";
import { resumeRequest } from "./lib/jobs";
import { mcpPayloads } from "./lib/mcp";
import { startJobs } from "./jobs_state";
import { mcpServers } from "./mcp_state";
import { currentThread, settings, workspaceRoot } from "./state";

// The Lite takeovers of the registry now.
export const liteLive = signal<LiteJob[]>([]);
// Every Lite takeover seen in this window, by id, as last seen.
export const liteKnown = signal<Record<string, LiteJob>>({});
// The takeover started or ended last on each chat.
export const liteByThread = signal<Record<string, string>>({});
// Each takeover's latest finished, paused or resumed event.
export const liteEnds = signal<Record<string, LiteFinished>>({});
// Interjections by takeover, in the order the user sent them.
export const interjections = signal<Record<string, Interjection[]>>({});
// The handback receipt's text by takeover ("" until read).
export const receiptTexts = signal<Record<string, { text: string; error: string }>>({});
export const liteError = signal<string>("");
export const liteBusy = signal<boolean>(false);

// The takeover the open chat shows, and whether it still drives the chat.
export const currentTakeover = computed(() => takeoverForThread(currentThread.value, liteLive.value, liteByThread.value));
export const takeoverLive = computed(() => {
  const id = currentTakeover.value;
  return !!id && liteLive.value.some((job) => job.id === id) && !isSettled(liteEnds.value[id]);
});

function takeSnapshot(payload: Json): void {
  const live = liteJobsOf(payload);
  liteLive.value = live;
  liteKnown.value = rememberJobs(liteKnown.value, live);
  let byThread = liteByThread.value;
  for (const job of live) {
    if (job.threadId && byThread[job.threadId] !== job.id) byThread = { ...byThread, [job.threadId]: job.id };
  }
  liteByThread.value = byThread;
}

function takeFinished(payload: Json): void {
  const finished = liteFinishedOf(payload);
  if (!finished) return;
  liteEnds.value = { ...liteEnds.value, [finished.jobId]: finished };
  if (finished.threadId) liteByThread.value = { ...liteByThread.value, [finished.threadId]: finished.jobId };
  if (isSettled(finished)) void loadReceipt(finished.jobId);
}

function takeInterjection(payload: Json): void {
  if (!isObject(payload) || typeof payload.jobId !== "string") return;
  const jobId = payload.jobId;
  interjections.value = { ...interjections.value, [jobId]: withInterjection(interjections.value[jobId] ?? [], payload) };
}

async function refreshLite(): Promise<void> {
  try {
    takeSnapshot(await invoke<Json>("virelo_tavrin_snapshot"));
  } catch {
    // The view keeps what it last saw.
  }
}

// Reads the handback receipt the coding agent wrote in the takeover's folder.
export async function loadReceipt(jobId: string): Promise<void> {
  const job = liteKnown.value[jobId];
  const folder = job?.projectFolder || liteEnds.value[jobId]?.projectFolder || "";
  if (!job?.receiptPath || !folder) return;
  try {
    const content = await invoke<Json>("virelo_read_file", { path: job.receiptPath, workspaceRootPath: folder });
    receiptTexts.value = { ...receiptTexts.value, [jobId]: { text: typeof content === "string" ? content : "", error: "" } };
  } catch (error) {
    receiptTexts.value = { ...receiptTexts.value, [jobId]: { text: "", error: errorText(error) } };
  }
}

// Hands the open chat to Tavrin Lite; `trigger` is what the user asks for.
export async function startTakeover(trigger: string): Promise<boolean> {
  const servers = mcpPayloads(mcpServers.value);
  const built = liteStartRequest(
    settings.value,
    currentThread.value,
    workspaceRoot.value,
    trigger,
    servers.length ? { mcpServers: servers } : undefined,
  );
  if ("problem" in built) {
    liteError.value = built.problem;
    return false;
  }
  liteError.value = "";
  liteBusy.value = true;
  try {
    const reply = await invoke<Json>("virelo_tavrin_lite_start", built);
    if (isObject(reply) && typeof reply.jobId === "string") {
      const threadId = typeof reply.threadId === "string" ? reply.threadId : currentThread.value;
      liteByThread.value = { ...liteByThread.value, [threadId]: reply.jobId };
    }
    await refreshLite();
    return true;
  } catch (error) {
    liteError.value = errorText(error);
    return false;
  } finally {
    liteBusy.value = false;
  }
}

// The user's message to the proxy while it drives the chat; `now` also
// stops the coding turn running at this moment.
export async function interject(jobId: string, note: string, now: boolean): Promise<boolean> {
  const built = liteInterjectRequest(settings.value, jobId, note, now);
  if ("problem" in built) {
    liteError.value = built.problem;
    return false;
  }
  liteError.value = "";
  try {
    await invoke<Json>("virelo_tavrin_lite_interject", built);
    return true;
  } catch (error) {
    liteError.value = errorText(error);
    return false;
  }
}

export async function setBriefing(jobId: string, briefing: string): Promise<boolean> {
  liteError.value = "";
  try {
    await invoke<Json>("virelo_tavrin_lite_set_briefing", { request: { jobId, briefing } });
    await refreshLite();
    return true;
  } catch (error) {
    liteError.value = errorText(error);
    return false;
  }
}

// Pause, resume and cancel are the job commands every Tavrin job answers.
export async function stopTakeover(jobId: string): Promise<void> {
  liteError.value = "";
  try {
    await invoke<Json>("virelo_tavrin_cancel_job", { request: { jobId } });
    await refreshLite();
  } catch (error) {
    liteError.value = errorText(error);
  }
}

// The person's pause: the takeover parks where it stands (the command answers
// once it has) until it is resumed or stopped.
export async function pauseTakeover(jobId: string): Promise<void> {
  liteError.value = "";
  try {
    await invoke<Json>("virelo_tavrin_pause_job", { request: { jobId } });
    await refreshLite();
  } catch (error) {
    liteError.value = errorText(error);
  }
}

// A takeover parked by the person or by provider failures goes on in place, on the model
// chosen in Settings.
export async function resumeTakeover(jobId: string): Promise<void> {
  const folder = liteKnown.value[jobId]?.projectFolder || liteEnds.value[jobId]?.projectFolder || "";
  const built = resumeRequest(settings.value, jobId, folder);
  if ("problem" in built) {
    liteError.value = built.problem;
    return;
  }
  liteError.value = "";
  try {
    await invoke<Json>("virelo_tavrin_resume_job", built);
    await refreshLite();
  } catch (error) {
    liteError.value = errorText(error);
  }
}

let started = false;

export function startLite(): void {
  if (started) return;
  started = true;
  // The wakes of every job arrive through the jobs panel's state.
  startJobs();
  listen("virelo://tavrin-changed", takeSnapshot);
  listen("virelo://tavrin-lite-finished", takeFinished);
  listen("virelo://tavrin-lite-interject", takeInterjection);
  void refreshLite();
}
