// The jobs panel's state and its conversation with the native side: the
// registry snapshot, each job's wakes and live feed as its events arrive,
// the receipts of settled jobs, and the start of a new job in this window's
// workspace. Views read the signals; every change to them is made here.

import { signal } from "@preact/signals";
import { errorText, invoke, listen, type Json } from "./lib/bridge";
import {
  EMPTY_FEED,
  jobsOf,
  receiptOf,
  receiptWakes,
  resumeRequest,
  startRequest,
  wakeOf,
  withFeed,
  withWake,
  type Feed,
  type JobView,
  type Receipt,
  type Wake,
} from "./lib/jobs";
import { isObject } from "./lib/bridge";
import { prepActivityOf, type PrepActivity } from "./lib/prep_activity";
import { settings, workspaceRoot } from "./state";

export const jobs = signal<JobView[]>([]);
export const wakesByJob = signal<Record<string, Wake[]>>({});
export const feedByJob = signal<Record<string, Feed>>({});
export const receipts = signal<Record<string, Receipt>>({});
// The job the panel follows: the one started here last, or the one chosen.
export const followedJob = signal<string>("");
export const jobsError = signal<string>("");
export const starting = signal<boolean>(false);
// Each job's latest preparation step (research or scaffold install).
export const prepByJob = signal<Record<string, PrepActivity>>({});

function takePrepActivity(payload: Json): void {
  const activity = prepActivityOf(payload);
  if (activity) prepByJob.value = { ...prepByJob.value, [activity.jobId]: activity };
}

function takeWake(payload: Json): void {
  const wake = wakeOf(payload);
  if (!wake) return;
  const current = wakesByJob.value[wake.jobId] ?? [];
  wakesByJob.value = { ...wakesByJob.value, [wake.jobId]: withWake(current, wake) };
}

function takeFeed(payload: Json): void {
  if (!isObject(payload) || typeof payload.jobId !== "string") return;
  const jobId = payload.jobId;
  feedByJob.value = { ...feedByJob.value, [jobId]: withFeed(feedByJob.value[jobId] ?? EMPTY_FEED, payload) };
}

function takeReceipt(payload: Json): void {
  const found = receiptOf(payload);
  if (!found) return;
  // A cancelled fight's receipt does not say it was a Designer's, and a
  // job's receipt as it arrives does not name its Chat B; the registry's
  // last look at the job does, and the card (and the chat list) go on
  // saying so once the registry has let the job go.
  const last = jobs.value.find((j) => j.id === found.jobId);
  const receipt = {
    ...found,
    kind: found.kind || (last?.kind ?? ""),
    threadIdB: found.threadIdB ?? last?.threadIdB,
  };
  receipts.value = { ...receipts.value, [receipt.jobId]: receipt };
  // The receipt carries the whole wake ledger; it replaces what arrived live.
  const carried = receiptWakes(payload);
  if (carried) wakesByJob.value = { ...wakesByJob.value, [receipt.jobId]: carried };
}

// The ended jobs of the workspace that earlier runs of the program kept,
// with their wakes; a receipt this page already holds is newer and stays.
export async function loadPastJobs(projectFolder: string): Promise<void> {
  if (!projectFolder) return;
  try {
    const kept = await invoke<Json>("virelo_tavrin_past_jobs", { request: { projectFolder } });
    const nextReceipts = { ...receipts.value };
    const nextWakes = { ...wakesByJob.value };
    for (const payload of Array.isArray(kept) ? kept : []) {
      const receipt = receiptOf(payload);
      if (!receipt || nextReceipts[receipt.jobId]) continue;
      nextReceipts[receipt.jobId] = receipt;
      // A job kept without its wakes has no count of them, not an empty one.
      const carried = receiptWakes(payload);
      if (carried && !nextWakes[receipt.jobId]) nextWakes[receipt.jobId] = carried;
    }
    receipts.value = nextReceipts;
    wakesByJob.value = nextWakes;
  } catch (error) {
    jobsError.value = errorText(error);
  }
}

export async function refreshJobs(): Promise<void> {
  try {
    jobs.value = jobsOf(await invoke<Json>("virelo_tavrin_snapshot"));
  } catch {
    // The panel keeps what it last saw.
  }
}

// A job's wake ledger, for a job that was running before this page loaded.
export async function loadWakes(jobId: string): Promise<void> {
  try {
    const ledger = await invoke<Json>("virelo_tavrin_job_wakes", { request: { jobId } });
    if (!isObject(ledger) || !Array.isArray(ledger.wakes)) return;
    let list: Wake[] = [];
    for (const raw of ledger.wakes) {
      const wake = wakeOf(raw);
      if (wake) list = withWake(list, wake);
    }
    wakesByJob.value = { ...wakesByJob.value, [jobId]: list };
  } catch (error) {
    jobsError.value = errorText(error);
  }
}

export async function startJob(outcomeIntent: string, notes: string): Promise<boolean> {
  const built = startRequest(settings.value, workspaceRoot.value, outcomeIntent, notes);
  if ("problem" in built) {
    jobsError.value = built.problem;
    return false;
  }
  jobsError.value = "";
  starting.value = true;
  try {
    const reply = await invoke<Json>("virelo_tavrin_start", built);
    if (isObject(reply) && typeof reply.jobId === "string") followedJob.value = reply.jobId;
    await refreshJobs();
    return true;
  } catch (error) {
    jobsError.value = errorText(error);
    return false;
  } finally {
    starting.value = false;
  }
}

// Resumes a sealed job under its own id; its old receipt gives way to the
// running job.
export async function resumeJob(jobId: string, projectFolder: string): Promise<boolean> {
  const built = resumeRequest(settings.value, jobId, projectFolder);
  if ("problem" in built) {
    jobsError.value = built.problem;
    return false;
  }
  jobsError.value = "";
  try {
    await invoke<Json>("virelo_tavrin_resume_job", built);
    const { [jobId]: _settled, ...rest } = receipts.value;
    receipts.value = rest;
    followedJob.value = jobId;
    await refreshJobs();
    return true;
  } catch (error) {
    jobsError.value = errorText(error);
    return false;
  }
}

// Pauses a running job; the command answers once the job has parked. A job
// that does not park in time is cancelled instead and the error says so.
export async function pauseJob(jobId: string): Promise<void> {
  jobsError.value = "";
  try {
    await invoke<Json>("virelo_tavrin_pause_job", { request: { jobId } });
    await refreshJobs();
  } catch (error) {
    jobsError.value = errorText(error);
  }
}

export async function cancelJob(jobId: string): Promise<void> {
  jobsError.value = "";
  try {
    await invoke<Json>("virelo_tavrin_cancel_job", { request: { jobId } });
    await refreshJobs();
  } catch (error) {
    jobsError.value = errorText(error);
  }
}

let started = false;

export function startJobs(): void {
  if (started) return;
  started = true;
  listen("virelo://tavrin-changed", (payload) => (jobs.value = jobsOf(payload)));
  listen("virelo://tavrin-wake", takeWake);
  listen("virelo://tavrin-feed", takeFeed);
  listen("virelo://tavrin-finished", takeReceipt);
  listen("virelo://tavrin-paused", takeReceipt);
  // A Designer's fight ends on its own event; the panel lists it as it lists
  // an ended job.
  listen("virelo://designer-finished", takeReceipt);
  listen("virelo://host-turn-notify", takePrepActivity);
  void refreshJobs();
}
