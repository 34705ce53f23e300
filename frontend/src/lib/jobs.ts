// Tavrin jobs as the jobs panel shows them: the registry snapshot, each
// job's wakes as they arrive (a wake first reported while running is later
// reported again with its result, under the same wake id), the live feed and
// the receipt of a settled job. Pure functions; the panel's state holds the
// signals.

import { isObject, type Json, type JsonObject } from "./bridge";
import { toolNameForPerson } from "./person_words";
import type { Settings } from "./settings";

export interface JobView {
  id: string;
  status: string;
  outcomeIntent: string;
  summary: string;
  projectFolder: string;
  kind: string;
  threadId?: string;
  threadIdB?: string;
  rounds: number;
  startedAtMs: number;
}

export interface Wake {
  wakeId: string;
  jobId: string;
  actor: string;
  result: string;
  resultSummary: string;
  decisionAction?: string;
  error?: string;
  totalTokens: number;
  // The dispatch-join gate's verdict on the proposed next step.
  gate?: GateVerdict;
  // A coding wake's chat and the turn it sent there.
  codingThreadId?: string;
  turnId?: string;
}

export interface GateVerdict {
  stillValid: boolean;
  blockers: string[];
}

// The gate's answer as the runner uses it: a verdict left out means the
// proposal does not hold; blockers are trimmed and blank ones dropped.
function gateVerdictOf(output: Json | undefined): GateVerdict | undefined {
  if (!isObject(output)) return undefined;
  const blockers = Array.isArray(output.mustResolveFirst) ? output.mustResolveFirst : [];
  return {
    stillValid: output.lookaheadStillValid === true,
    blockers: blockers.filter((b): b is string => typeof b === "string").map((b) => b.trim()).filter((b) => b !== ""),
  };
}

export interface Receipt {
  jobId: string;
  // "design" for a Designer's fight; "full" or "" for an orchestrator job.
  kind: string;
  status: string;
  summary: string;
  projectFolder: string;
  pauseReason?: string;
  hasSeal: boolean;
  rounds: number;
  blocker?: string;
  threadId?: string;
  // Kept with the receipt of an ended job, which the registry no longer lists.
  threadIdB?: string;
  outcomeIntent: string;
  // When a kept receipt's job ended; none on one that just arrived.
  endedAtMs?: number;
  wakeCount: number;
  totalTokens: number;
  filesChanged: number;
  addedLines: number;
  removedLines: number;
}

function text(value: Json | undefined): string {
  return typeof value === "string" ? value : "";
}
function optionalText(value: Json | undefined): string | undefined {
  return typeof value === "string" && value.trim() ? value : undefined;
}
function count(value: Json | undefined): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function jobsOf(snapshot: Json): JobView[] {
  if (!isObject(snapshot) || !Array.isArray(snapshot.jobs)) return [];
  return snapshot.jobs.filter(isObject).map((job) => ({
    id: text(job.id),
    status: text(job.status),
    outcomeIntent: text(job.outcomeIntent),
    summary: text(job.summary),
    projectFolder: text(job.projectFolder),
    kind: text(job.kind),
    threadId: optionalText(job.threadId),
    threadIdB: optionalText(job.threadIdB),
    rounds: count(job.rounds),
    startedAtMs: count(job.startedAtMs),
  }));
}

export function wakeOf(payload: Json): Wake | undefined {
  if (!isObject(payload) || typeof payload.wakeId !== "string" || typeof payload.jobId !== "string") return undefined;
  const usage = isObject(payload.usage) ? payload.usage : {};
  return {
    wakeId: payload.wakeId,
    jobId: payload.jobId,
    actor: text(payload.actor),
    result: text(payload.result),
    resultSummary: text(payload.resultSummary),
    decisionAction: optionalText(payload.decisionAction),
    error: optionalText(payload.error),
    totalTokens: count(usage.totalTokens),
    gate: payload.actor === "dispatch_join" ? gateVerdictOf(payload.structuredOutput) : undefined,
    codingThreadId: optionalText(payload.codingThreadId),
    turnId: optionalText(payload.turnId),
  };
}

// The wakes a receipt carries, in the order the ledger holds them; none at
// all (undefined) when it carries no list, as a kept job too large to list
// them whole does, so that nothing is counted from wakes the page never saw.
export function receiptWakes(payload: Json): Wake[] | undefined {
  if (!isObject(payload) || !Array.isArray(payload.wakes)) return undefined;
  let list: Wake[] = [];
  for (const raw of payload.wakes) {
    const wake = wakeOf(raw);
    if (wake) list = withWake(list, wake);
  }
  return list;
}

// A coding wake records one turn the job sent to one of its chats, however
// it ended: a turn cut off by a cancel may end before its id is known, and
// was sent all the same.
function sentCodingTurn(wake: Wake): boolean {
  return wake.actor === "coding" && wake.result !== "running";
}

// The turns the job sent to its coding chats, parallel ones each counted.
// The orchestrator's round counter counts its own wakes instead.
export function codingTurns(wakes: Wake[]): number {
  return wakes.filter(sentCodingTurn).length;
}

// Whether the job sent any turn to this chat.
export function chatUsed(wakes: Wake[], threadId: string): boolean {
  return wakes.some((wake) => sentCodingTurn(wake) && wake.codingThreadId === threadId);
}

// A wake reported again replaces its first report in place.
export function withWake(wakes: Wake[], wake: Wake): Wake[] {
  const at = wakes.findIndex((w) => w.wakeId === wake.wakeId);
  if (at < 0) return [...wakes, wake];
  const next = wakes.slice();
  next[at] = wake;
  return next;
}

const RECEIPT_KINDS = new Set(["codingTavrinFinished", "codingTavrinPaused", "codingDesignerFinished"]);

// A settled job's receipt, or the receipt of a job the user paused in place
// (it stays in the registry, parked, until it is resumed), or the end of a
// Designer's fight (a refused start has no job and is no receipt).
export function receiptOf(payload: Json): Receipt | undefined {
  if (!isObject(payload) || typeof payload.jobId !== "string") return undefined;
  if (typeof payload.kind !== "string" || !RECEIPT_KINDS.has(payload.kind)) return undefined;
  const usage = isObject(payload.usage) ? payload.usage : {};
  const pulse = isObject(payload.diskPulse) ? payload.diskPulse : {};
  return {
    jobId: payload.jobId,
    kind: text(payload.jobKind),
    status: text(payload.status),
    summary: text(payload.summary),
    projectFolder: text(payload.projectFolder),
    pauseReason: optionalText(payload.pauseReason),
    hasSeal: payload.hasSeal === true,
    rounds: count(payload.rounds),
    blocker: optionalText(payload.blocker),
    threadId: optionalText(payload.threadId),
    threadIdB: optionalText(payload.threadIdB),
    outcomeIntent: text(payload.outcomeIntent),
    endedAtMs: typeof payload.endedAtMs === "number" && Number.isFinite(payload.endedAtMs) ? payload.endedAtMs : undefined,
    wakeCount: count(usage.wakeCount),
    totalTokens: count(usage.totalTokens),
    filesChanged: count(pulse.files),
    addedLines: count(pulse.addedLines),
    removedLines: count(pulse.removedLines),
  };
}

// Who a wake is, in the words of the person watching the job. The
// preparation's many small steps read as what each one works out.
const ACTOR_WORDS: Record<string, string> = {
  tavrin: "Orchestrator",
  lite_proxy: "Orchestrator",
  lite_intent: "Working out the aim",
  lite_handback: "Checking the hand-back",
  lite_interject: "Answering your note",
  coding: "Coding agent",
  recon: "Looking over the project",
  world_recon: "Looking over the project",
  world_recon_outcome_truth: "Working out what done looks like",
  world_recon_blocking_unknowns: "Listing what is still unknown",
  world_recon_world_io: "Working out what goes in and out",
  world_recon_design_tropes: "Choosing a look",
  polish_invert: "Picturing what would make it feel unfinished",
  visual_surfaces_name: "Naming the screens",
  visual_surfaces: "Sketching the screens",
  stake_impossibility: "Checking what cannot be done",
  stake_assumptions: "Checking the assumptions",
  ux_anti_pattern: "Listing what to avoid",
  ux_vision: "Picturing the finished thing",
  ux_nouns_verbs: "Naming its things and actions",
  func_bank: "Listing what it must do",
  noun_extract: "Naming its things",
  verb_extract: "Naming its actions",
  noun_classify: "Sorting its things",
  verb_classify: "Sorting its actions",
  funnel_complete: "Preparation",
  funnel_skipped: "Preparation",
  mise_en_place_complete: "Preparation",
  file_list: "Listing the files",
  prep_research: "Researching",
  blocking_decide: "Deciding whether anything blocks the job",
  decided_schema: "Settling the plan",
  prep_foundation: "Laying the groundwork",
  dispatch_join: "Checking the coding round",
  quality_gate_functional: "Checking that it works",
  quality_gate_ux: "Checking how it feels to use",
  quality_gate_proposals: "Collecting improvements",
  quality_gate_judge: "Judging the result",
};

// What the orchestrator decided, as a person would say it.
const DECISION_WORDS: Record<string, string> = {
  message: "sent the coding agent its next step",
  parallel_message: "sent both coding chats their next steps",
  done: "decided the job is finished",
  blocked: "decided the job is blocked",
};

// A preparation step's marker line ("secondBank=Off; wrote <path>") is a
// note to the program; the person is told the step finished.
const MARKER_SUMMARY = /^secondBank=|; wrote \//;

// How a wake ended: "ok" only says its model call answered, so a finished
// wake says what it came to instead.
const RESULT_WORDS: Record<string, string> = { ok: "done", failed: "failed", cancelled: "stopped", running: "thinking…" };

const SUMMARY_LIMIT = 140;

function firstLine(words: string): string {
  const line = words.trim().split("\n")[0]!.trim();
  return line.length > SUMMARY_LIMIT ? `${line.slice(0, SUMMARY_LIMIT - 1)}…` : line;
}

// One line per wake: who woke, how it ended (and why, when it failed) and
// what it decided or came to.
export function wakeLine(wake: Wake): string {
  const who = ACTOR_WORDS[wake.actor] ?? wake.actor.replace(/_/g, " ");
  if (wake.gate) {
    // The gate's line goes on to say what its verdict came to.
    const outcome = wake.error ? `${wake.result}: ${wake.error}` : wake.result;
    const verdict = wake.gate.stillValid ? "next step holds" : "next step dropped";
    const first = wake.gate.blockers.length > 0 ? `; fix first: ${wake.gate.blockers.join("; ")}` : "";
    return `Dispatch-join gate: ${outcome} → ${verdict}${first}`;
  }
  const ended = RESULT_WORDS[wake.result] ?? wake.result;
  const outcome = wake.error ? `${ended}: ${firstLine(wake.error)}` : ended;
  const decision = wake.decisionAction ? DECISION_WORDS[wake.decisionAction] ?? wake.decisionAction.replace(/_/g, " ") : "";
  const decided = decision ? `, ${decision}` : "";
  // A step whose answer is a structured record (JSON) says only that it is
  // done: the record's field names are the orchestrator's, not the person's.
  const summary = wake.resultSummary.trim();
  const readable = summary && !summary.startsWith("{") && !summary.startsWith("[") && !MARKER_SUMMARY.test(summary);
  const cameTo = !wake.error && wake.result === "ok" && readable ? ` — ${firstLine(summary)}` : "";
  return `${who}: ${outcome}${decided}${cameTo}`;
}

// A job that failed while reading its aim from the chat reports the failed
// structured answer in the orchestrator's own field names; the person is
// told what that means instead.
const AIM_FIELDS = /\b(mint|intent[ _]?mint|outcome_intent|handback_trigger|receipt_must_contain)\b/i;
export const AIM_FAILED_TEXT = "The orchestrator could not work out from the chat what the job should deliver and when to hand back.";

function summaryWords(receipt: Receipt): string {
  if (receipt.status !== "done" && AIM_FIELDS.test(receipt.summary)) return AIM_FAILED_TEXT;
  return receipt.summary;
}

// How a job ended, in a word a person would use.
const RECEIPT_STATUS_WORDS: Record<string, string> = {
  done: "Done",
  blocked: "Blocked",
  paused: "Paused",
  cancelled: "Cancelled",
  failed: "Failed",
  interrupted: "Interrupted",
};

// "Task Ready to Begin" is the orchestrator's name for a step, left as the
// summary of a job that ended between steps; it says nothing to a person.
const STEP_NAME_SUMMARY = /^task ready to begin\.?$/i;

// How a job or a takeover ended and what it came to, in one sentence.
export function endingLine(status: string, summary: string): string {
  const word = RECEIPT_STATUS_WORDS[status] ?? status;
  const said = summary.trim();
  return said && !STEP_NAME_SUMMARY.test(said) ? `${word}: ${said}` : `${word}.`;
}

// An orchestrator job's coding turns are counted from its wakes, when the
// page has them; without them no count is claimed.
export function receiptLine(receipt: Receipt, wakes?: Wake[]): string {
  const said = endingLine(receipt.status, summaryWords(receipt));
  // A Designer's fight does not count the files its coding turns change.
  if (receipt.kind === "design") {
    return `${said} ${receipt.rounds === 1 ? "1 coding round" : `${receipt.rounds} coding rounds`}.`;
  }
  const sent = wakes ? codingTurns(wakes) : undefined;
  const turns = sent === undefined ? "" : sent === 1 ? "1 coding turn, " : `${sent} coding turns, `;
  const files = receipt.filesChanged === 1 ? "1 file changed" : `${receipt.filesChanged} files changed`;
  const counted = (n: number) => (n === 1 ? "1 line" : `${n} lines`);
  const lines = receipt.addedLines || receipt.removedLines ? `, ${counted(receipt.addedLines)} added and ${receipt.removedLines} removed` : "";
  return `${said} ${turns}${files}${lines}.`;
}

// Chat B is opened for every job, and many never send it a turn: the card
// of an ended job says so, or the person finds it blank with no word of
// why. (While a job goes on it may still need it.) A Chat B the person has
// since written in is no longer empty, whatever the job's wakes say.
export function chatBNote(
  receipt: Receipt | undefined,
  wakes: Wake[] | undefined,
  threadIdB = receipt?.threadIdB,
  turnsInChatB = 0,
): string | undefined {
  if (!receipt || !ENDED_STATUSES.has(receipt.status) || receipt.kind === "design") return undefined;
  if (!threadIdB || !wakes || chatUsed(wakes, threadIdB) || turnsInChatB > 0) return undefined;
  return "Chat B is empty: this job never needed its second chat.";
}

// The same note in the chat itself, however the chat was opened (the chat
// list's "Job chats" with the Jobs panel closed included).
export function emptyJobChatNote(
  threadId: string,
  jobs: JobView[],
  receipts: Record<string, Receipt>,
  wakesByJob: Record<string, Wake[]>,
): string | undefined {
  if (!threadId) return undefined;
  for (const receipt of Object.values(receipts)) {
    const threadIdB = jobs.find((job) => job.id === receipt.jobId)?.threadIdB ?? receipt.threadIdB;
    if (threadIdB === threadId) return chatBNote(receipt, wakesByJob[receipt.jobId], threadIdB);
  }
  return undefined;
}

// The start command's request: the window's workspace is the project folder,
// the orchestrator runs on the model of the settings.
export function startRequest(
  settings: Settings,
  projectFolder: string,
  outcomeIntent: string,
  notes: string,
): { request: JsonObject } | { problem: string } {
  if (!projectFolder.trim()) return { problem: "Open a workspace folder first: the job works in it." };
  if (!outcomeIntent.trim()) return { problem: "Say what the job should deliver." };
  if (!settings.model.trim()) return { problem: "Choose a model in Settings first." };
  if (settings.provider === "openai_compatible" && !settings.endpoint.trim()) {
    return { problem: "Enter the endpoint address in Settings first." };
  }
  if (settings.provider !== "openai_compatible" && !settings.apiKey.trim()) {
    return { problem: "Save an API key in Settings first." };
  }
  const request: JsonObject = {
    projectFolder,
    outcomeIntent: outcomeIntent.trim(),
    apiKey: settings.apiKey,
    model: settings.model.trim(),
    provider: settings.provider,
  };
  if (notes.trim()) request.notesForCodingAgentSupervisor = notes.trim();
  if (settings.provider === "openai_compatible") request.endpoint = settings.endpoint.trim();
  return { request };
}

function sameFolder(a: string, b: string): boolean {
  const norm = (path: string) => path.trim().replace(/\\/g, "/").replace(/\/+$/, "");
  return norm(a) === norm(b);
}

// The jobs of this window's workspace, running ones first as the snapshot lists them.
// Lite takeovers are followed in their chat's takeover box instead; a
// Designer's fight is listed too, so that it can be found and stopped from
// here whichever chat it took over.
export function jobsInWorkspace(jobs: JobView[], root: string): JobView[] {
  return jobs.filter((job) => job.kind !== "lite" && sameFolder(job.projectFolder, root));
}

// A paused job leaves the registry once it has settled; its receipt keeps
// its id here, in its workspace, for as long as its seal lets it resume.
export function resumableReceipts(receipts: Record<string, Receipt>, root: string): Receipt[] {
  return Object.values(receipts).filter((r) => r.status === "paused" && r.hasSeal && sameFolder(r.projectFolder, root));
}

const ENDED_STATUSES = new Set(["done", "blocked", "failed", "cancelled"]);

// The jobs of the workspace that have ended, newest first: the registry
// forgets a job once it settles, so its receipt is what lists it, this run
// or a run before (a receipt that just arrived is the newest).
export function endedReceipts(receipts: Record<string, Receipt>, root: string): Receipt[] {
  const when = (r: Receipt) => r.endedAtMs ?? Number.POSITIVE_INFINITY;
  return Object.values(receipts)
    .filter((r) => ENDED_STATUSES.has(r.status) && sameFolder(r.projectFolder, root))
    .sort((a, b) => when(b) - when(a));
}

// Which stop buttons a job's card offers: a running job can be paused or
// cancelled; a paused one is resumed, from its sealed receipt or, after a
// reload lost the receipt, from the registry's paused record, or cancelled
// for good, whether the person parked it in place or the program paused it
// with its seal. A job an earlier run of the program left unfinished
// ("interrupted") has nothing running to pause: it is resumed from its seal
// or cancelled for good.
export function stopActions(
  job: JobView | undefined,
  receipt: Receipt | undefined,
): { pause: boolean; cancel: boolean; resume: boolean } {
  const running = !receipt && job?.status === "running";
  // A Designer's fight has no point where it could park.
  const pausable = running && job?.kind !== "design";
  const interrupted = !receipt && job?.status === "interrupted";
  const resume = receipt ? receipt.status === "paused" && receipt.hasSeal : job?.status === "paused" || interrupted;
  const parked = job?.status === "paused" && (!receipt || receipt.status === "paused");
  const sealedPause = job?.status !== "running" && receipt?.status === "paused" && receipt.hasSeal;
  return { pause: pausable, cancel: running || interrupted || parked || sealedPause, resume };
}

export interface JobChat {
  threadId: string;
  slot: "A" | "B";
  jobId: string;
  intent: string;
}

// The coding chats of the workspace's jobs, live jobs first, then ended ones
// newest first. The chat list leaves a job's chats out of its own list, yet
// a person who typed in one must find it again.
export function jobChats(jobs: JobView[], receipts: Record<string, Receipt>, root: string): JobChat[] {
  const chats: JobChat[] = [];
  const seen = new Set<string>();
  const add = (jobId: string, intent: string, threadId: string | undefined, slot: "A" | "B") => {
    if (!threadId || seen.has(threadId)) return;
    seen.add(threadId);
    chats.push({ threadId, slot, jobId, intent });
  };
  const owned = (kind: string) => kind !== "lite" && kind !== "design";
  for (const job of jobsInWorkspace(jobs, root).filter((j) => owned(j.kind))) {
    const receipt = receipts[job.id];
    add(job.id, job.outcomeIntent || receipt?.outcomeIntent || "", job.threadId ?? receipt?.threadId, "A");
    add(job.id, job.outcomeIntent || receipt?.outcomeIntent || "", job.threadIdB ?? receipt?.threadIdB, "B");
  }
  const kept = [...resumableReceipts(receipts, root), ...endedReceipts(receipts, root)].filter((r) => owned(r.kind));
  for (const receipt of kept) {
    add(receipt.jobId, receipt.outcomeIntent, receipt.threadId, "A");
    add(receipt.jobId, receipt.outcomeIntent, receipt.threadIdB, "B");
  }
  return chats;
}

// A job's coding chats stay its own while it runs or is parked: a turn the
// person started there would cut the job's turn off. Takeovers (Lite, the
// Designer) drive their chat through their own box and are not meant here.
export function jobDrivingChat(jobs: JobView[], threadId: string): JobView | undefined {
  if (!threadId) return undefined;
  return jobs.find(
    (job) =>
      job.kind !== "lite" &&
      job.kind !== "design" &&
      (job.status === "running" || job.status === "paused") &&
      (job.threadId === threadId || job.threadIdB === threadId),
  );
}

export const JOB_CHAT_RUNNING_LINE = "A job drives this chat. Stop pauses the job; resume or cancel it from the Jobs panel.";
export const JOB_CHAT_PAUSED_LINE = "A job drives this chat and is paused. Resume or cancel it from the Jobs panel.";
export const JOB_CHAT_REFUSED = "This chat is driven by a job; pause the job to type here.";

// What the chat says of the job that drives it, and whether a typed message
// is refused (while the job runs) or may go out (once it is paused).
export function jobChatNotice(job: JobView | undefined): { line: string; refuse?: string } | undefined {
  if (!job) return undefined;
  if (job.status === "running") return { line: JOB_CHAT_RUNNING_LINE, refuse: JOB_CHAT_REFUSED };
  return { line: JOB_CHAT_PAUSED_LINE };
}

// The resume command's request for a sealed job, on the settings' model.
export function resumeRequest(settings: Settings, jobId: string, projectFolder: string): { request: JsonObject } | { problem: string } {
  const built = startRequest(settings, projectFolder, "resume", "");
  if ("problem" in built) return built;
  const { outcomeIntent: _ignored, ...rest } = built.request;
  return { request: { ...rest, jobId } };
}

// The orchestrator's live stream of a job: what it is saying now and the
// tools it has started, most recent last.
export interface Feed {
  text: string;
  tools: string[];
  // The call id of each tool in `tools`, where the start carried one.
  toolCallIds: string[];
}
export const EMPTY_FEED: Feed = { text: "", tools: [], toolCallIds: [] };
// Only the latest tools are worth a line each.
export const FEED_TOOLS_KEPT = 8;

// The orchestrator's tools in the words the tool cards use for the same
// work; its own tools, which no card shows, in words of their own.
const FEED_TOOL_WORDS: Record<string, string> = {
  files_to_pass_coding_agent_this_turn: "Passing files to the coding agent",
  inspect_file: "Inspecting",
  search_repo: "Searching",
  research_codebase: "Workspace research",
  "research.codebase": "Workspace research",
  mark_outcome_as_fully_delivered: "Closing the job as delivered",
  blocked: "Declaring the job blocked",
};

export function feedToolWords(name: string): string {
  return FEED_TOOL_WORDS[name.trim()] ?? toolNameForPerson(name);
}

export function withFeed(feed: Feed, item: Json): Feed {
  if (!isObject(item)) return feed;
  if (item.phase === "assistant") {
    const fragment = text(item.contentFragment);
    if (item.contentReplace === true) return { ...feed, text: fragment };
    return fragment ? { ...feed, text: feed.text + fragment } : feed;
  }
  if (item.phase === "tool_start" && typeof item.toolName === "string" && item.toolName) {
    // A call is announced as it streams in and again as it runs: one line.
    const id = text(item.toolCallId);
    if (id && feed.toolCallIds.includes(id)) return feed;
    return {
      ...feed,
      tools: [...feed.tools, item.toolName].slice(-FEED_TOOLS_KEPT),
      toolCallIds: [...feed.toolCallIds, id].slice(-FEED_TOOLS_KEPT),
    };
  }
  return feed;
}
