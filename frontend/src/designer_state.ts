// The Designer takeovers this window follows, one per chat: started from the
// composer, followed through their events, stopped from their card.

import { signal } from "@preact/signals";
import { errorText, invoke, isObject, listen, text, type Json } from "./lib/bridge";
import { jobsOf } from "./lib/jobs";
import {
  designerCancelled,
  designersFromJobs,
  designerFinished,
  designerOfStartedEvent,
  designerStarted,
  designerWake,
  type DesignerView,
} from "./lib/designer";

export const designers = signal<Readonly<Record<string, DesignerView>>>({});
export const designerError = signal<string>("");

function put(threadId: string, view: DesignerView | undefined): void {
  if (!view || designers.value[threadId] === view) return;
  designers.value = { ...designers.value, [threadId]: view };
}

// The start's reply names the job before (or after) its started event.
export function noteDesignerStart(threadId: string, jobId: string, brief: string): void {
  const current = designers.value[threadId];
  if (current && current.jobId === jobId) return;
  put(threadId, designerStarted(jobId, threadId, brief));
}

function forEachFollowed(change: (view: DesignerView) => DesignerView | undefined): void {
  for (const [threadId, view] of Object.entries(designers.value)) put(threadId, change(view));
}

export async function stopDesigner(view: DesignerView): Promise<void> {
  try {
    await invoke("virelo_tavrin_cancel_job", { request: { jobId: view.jobId } });
    designerError.value = "";
  } catch (error) {
    designerError.value = errorText(error);
  }
}

// A reloaded page keeps the cards of the Designers still at work: the
// registry lists them, and their ledgers give the steps so far.
async function takeRegistry(payload: Json): Promise<void> {
  const running = jobsOf(payload).filter(
    (job) => job.kind === "design" && job.status === "running" && job.threadId && designers.value[job.threadId]?.jobId !== job.id,
  );
  if (running.length === 0) return;
  const ledgers: Record<string, Json[]> = {};
  for (const job of running) {
    try {
      const ledger = await invoke<Json>("virelo_tavrin_job_wakes", { request: { jobId: job.id } });
      if (isObject(ledger) && Array.isArray(ledger.wakes)) ledgers[job.id] = ledger.wakes;
    } catch {
      // The card comes back without its earlier steps; later ones arrive live.
    }
  }
  designers.value = designersFromJobs(designers.value, running, ledgers);
}

export function startDesignerEvents(): void {
  listen("virelo://tavrin-changed", (payload: Json) => void takeRegistry(payload));
  void invoke<Json>("virelo_tavrin_snapshot").then(takeRegistry, () => undefined);
  listen("virelo://designer-started", (payload: Json) => {
    const view = designerOfStartedEvent(payload);
    if (!view) return;
    const current = designers.value[view.threadId];
    if (current && current.jobId === view.jobId) put(view.threadId, { ...current, brief: current.brief || view.brief });
    else put(view.threadId, view);
  });
  listen("virelo://designer-finished", (payload: Json) => {
    if (!isObject(payload)) return;
    const threadId = text(payload.threadId);
    if (threadId) put(threadId, designerFinished(designers.value[threadId], payload));
  });
  listen("virelo://tavrin-wake", (payload: Json) => forEachFollowed((view) => designerWake(view, payload)));
  listen("virelo://tavrin-finished", (payload: Json) => forEachFollowed((view) => designerCancelled(view, payload)));
}
