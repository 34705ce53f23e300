// The Designer's takeover of a chat as the window follows it: started by a
// message "@designer <brief>", its rounds as the wake ledger reports them
// (its own wakes come as actor "lite_proxy", the coding turns it drives as
// "coding"), and its end with the design system it reached. Pure functions;
// designer_state.ts holds the signals.

import { isObject, text, type Json } from "./bridge";

export type DesignerStatus = "running" | "done" | "blocked" | "failed" | "cancelled";

export type DesignerStep = {
  wakeId: string;
  who: "designer" | "coder";
  state: "running" | "ok" | "failed" | "cancelled";
  // What the step came to: the challenge, the sign-off, the Coder's reply
  // or the error.
  text: string;
};

export type DesignerView = {
  // Empty for a start that was refused before a job existed.
  jobId: string;
  threadId: string;
  brief: string;
  status: DesignerStatus;
  summary: string;
  rounds: number;
  designSystemMd: string;
  steps: DesignerStep[];
};

// The composer's text is routed to the Designer: the tag, white space, then
// a brief. The tag alone is an ordinary message.
export function isDesignerMessage(message: string): boolean {
  return /^\s*@designer\s+\S/.test(message);
}

export function designerJobIdOf(reply: Json): string {
  return isObject(reply) ? text(reply.designerJobId).trim() : "";
}

export function designerStarted(jobId: string, threadId: string, brief: string): DesignerView {
  return { jobId, threadId, brief, status: "running", summary: "", rounds: 0, designSystemMd: "", steps: [] };
}

// "virelo://designer-started".
export function designerOfStartedEvent(payload: Json): DesignerView | undefined {
  if (!isObject(payload) || payload.kind !== "codingDesignerStarted") return undefined;
  const jobId = text(payload.jobId);
  const threadId = text(payload.threadId);
  if (!jobId || !threadId) return undefined;
  return designerStarted(jobId, threadId, text(payload.briefing));
}

const ENDINGS: readonly DesignerStatus[] = ["done", "blocked", "failed", "cancelled"];

// "virelo://designer-finished": the end of the chat's Designer, or of a start
// that was refused (no job id). An end for another job than the one the
// chat shows is ignored.
export function designerFinished(current: DesignerView | undefined, payload: Json): DesignerView | undefined {
  if (!isObject(payload) || payload.kind !== "codingDesignerFinished") return current;
  const threadId = text(payload.threadId);
  const jobId = typeof payload.jobId === "string" ? payload.jobId : "";
  if (!threadId) return current;
  if (current && jobId && current.jobId && current.jobId !== jobId) return current;
  // A refused start leaves a fight that is still running on the chat alone
  // (the refusal is that very fight), and replaces an ended one.
  if (!jobId && current?.status === "running") return current;
  const status = ENDINGS.find((s) => s === text(payload.status)) ?? "failed";
  const base = current && jobId && current.jobId === jobId ? current : designerStarted(jobId, threadId, "");
  return {
    ...base,
    jobId: jobId || base.jobId,
    status,
    summary: text(payload.summary),
    rounds: typeof payload.rounds === "number" ? payload.rounds : base.rounds,
    designSystemMd: text(payload.designSystemMd),
    steps: base.steps.map((step) => (step.state === "running" ? { ...step, state: "cancelled" } : step)),
  };
}

function callArguments(call: Json): Record<string, Json> {
  if (!isObject(call) || !isObject(call.function)) return {};
  const raw = call.function.arguments;
  if (typeof raw !== "string") return isObject(raw) ? raw : {};
  try {
    const parsed: unknown = JSON.parse(raw);
    return isObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function callName(call: Json): string {
  return isObject(call) && isObject(call.function) ? text(call.function.name).trim() : "";
}

// What a finished Designer wake decided, in the words the window shows.
function designerWakeText(payload: Record<string, Json>): string {
  const calls = Array.isArray(payload.toolCalls) ? payload.toolCalls : [];
  const signOff = calls.filter((c) => callName(c) === "mark_design_signed_off").pop();
  if (signOff) return `Signed off: ${text(callArguments(signOff).summary).trim()}`.trim();
  const challenge = calls.filter((c) => callName(c) === "issue_design_challenge").pop();
  if (challenge) {
    const mustChange = text(callArguments(challenge).must_change).trim();
    return mustChange ? `Challenge: ${mustChange}` : "No challenge.";
  }
  return "No challenge and no sign-off.";
}

function stepState(result: string): DesignerStep["state"] {
  if (result === "running" || result === "failed" || result === "cancelled") return result;
  return "ok";
}

// "virelo://tavrin-wake" for the chat's Designer job; a wake reported again
// replaces its first report in place.
export function designerWake(current: DesignerView | undefined, payload: Json): DesignerView | undefined {
  if (!current || !isObject(payload) || text(payload.jobId) !== current.jobId || !current.jobId) return current;
  const wakeId = text(payload.wakeId);
  const actor = text(payload.actor);
  if (!wakeId || (actor !== "lite_proxy" && actor !== "coding")) return current;
  const state = stepState(text(payload.result));
  const error = text(payload.error).trim();
  let shown: string;
  if (state === "running") shown = actor === "coding" ? "Coding…" : "Looking at the surface…";
  else if (error && state !== "ok") shown = error;
  else if (actor === "coding") shown = text(payload.resultSummary).trim();
  else shown = designerWakeText(payload);
  const step: DesignerStep = { wakeId, who: actor === "coding" ? "coder" : "designer", state, text: shown };
  const at = current.steps.findIndex((s) => s.wakeId === wakeId);
  const steps = current.steps.slice();
  if (at < 0) steps.push(step);
  else steps[at] = step;
  const rounds = steps.filter((s) => s.who === "coder" && s.state !== "running").length;
  return { ...current, steps, rounds: Math.max(current.rounds, rounds) };
}

// The Designer cards a page that loaded after the fight began puts back: one
// per chat whose running Designer job the registry lists and the page does
// not follow yet, its steps from the job's wake ledger. Unchanged when there
// is nothing to add.
export function designersFromJobs(
  current: Readonly<Record<string, DesignerView>>,
  jobs: readonly { id: string; kind: string; status: string; threadId?: string; outcomeIntent: string }[],
  ledgers: Readonly<Record<string, readonly Json[]>> = {},
): Readonly<Record<string, DesignerView>> {
  let next = current;
  for (const job of jobs) {
    if (job.kind !== "design" || job.status !== "running" || !job.threadId) continue;
    if (current[job.threadId]?.jobId === job.id) continue;
    let view: DesignerView = designerStarted(job.id, job.threadId, job.outcomeIntent);
    for (const wake of ledgers[job.id] ?? []) view = designerWake(view, wake) ?? view;
    next = { ...next, [job.threadId]: view };
  }
  return next;
}

// A job ended by the registry's own cancel ("virelo://tavrin-finished").
export function designerCancelled(current: DesignerView | undefined, payload: Json): DesignerView | undefined {
  if (!current || current.status !== "running" || !isObject(payload)) return current;
  if (text(payload.jobId) !== current.jobId || text(payload.status) !== "cancelled") return current;
  return designerFinished(current, {
    kind: "codingDesignerFinished",
    jobId: current.jobId,
    threadId: current.threadId,
    status: "cancelled",
    summary: "Designer stopped by user.",
    rounds: current.rounds,
    designSystemMd: current.designSystemMd,
  });
}

// The coding turn a challenge started is reported only once it has ended;
// until then the card says that the Coder is at work.
export function designerPending(view: DesignerView): string {
  const last = view.steps[view.steps.length - 1];
  if (view.status !== "running" || !last || last.who !== "designer" || last.state !== "ok") return "";
  return last.text.startsWith("Challenge: ") ? "The Coder is answering the challenge in this chat…" : "";
}

export function designerHeadline(view: DesignerView): string {
  switch (view.status) {
    case "running":
      return `The Designer has taken over this chat (round ${view.rounds + 1}).`;
    case "done":
      return "The Designer signed off.";
    case "blocked":
      return "The Designer gave up.";
    case "cancelled":
      return "The Designer was stopped.";
    default:
      return "The Designer failed.";
  }
}
