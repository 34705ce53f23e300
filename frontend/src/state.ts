// The window's state and its conversations with the native side. Views read
// the signals; everything that changes them lives here.

import { batch, computed, signal } from "@preact/signals";
import { errorText, firstText, invoke, isObject, listen, text, type Json, type JsonObject } from "./lib/bridge";
import { applyFeedItem, applyKill, applyPrepActivity, applySeal, emptyLog, failStart, heldByResume, itemThreadId, liveTurn, readResumed, resumeTurn, startTurn, type ChatLog, type TurnView } from "./lib/feed";
import { currentTexts } from "./lib/diff";
import { readRecent, rememberModel, RECENT_MODELS_KEY } from "./lib/models";
import { logFromThread, mergeStored } from "./lib/history";
import {
  ACTION_ASK,
  ACTION_FILE_EDIT_APPROVAL,
  ACTION_GATE_SETTLED,
  addRequest,
  checkAsk,
  plainReply,
  readRequest,
  settleRequest,
  settleTurnRequests,
  type PendingRequest,
  type RequestState,
} from "./lib/requests";
import { isRunnable, loadSettings, overlay, saveSettings, type Settings } from "./lib/settings";
import { mcpPayloads } from "./lib/mcp";
import { mcpServers } from "./mcp_state";
import { designerJobIdOf } from "./lib/designer";
import { firstTurns, readThreadList, turnsThrough, type ThreadSummary } from "./lib/chats";
import { noteDesignerStart } from "./designer_state";
import { clipboardPaths } from "./lib/desktop_paths";
import { lostFolder, WORKSPACE_ROOT_GONE_EVENT } from "./lib/workspace_gone";
import { folderKey } from "./lib/watch_limit";
import { listenForWatchLimit, startedWatching, watchLimitMark } from "./watch_limit_state";

export type Screen = "chat" | "settings" | "help";
export type { ThreadSummary } from "./lib/chats";
export type ModelChoice = { value: string; label: string };

const storage = typeof localStorage === "undefined" ? undefined : localStorage;

export const settings = signal<Settings>(loadSettings(storage));
export const screen = signal<Screen>(isRunnable(settings.value) ? "chat" : "settings");
export const workspaceRoot = signal<string>("");
// The window's folder once it was deleted or moved away; "" while it is there.
export const vanishedRoot = signal<string>("");
export const recentWorkspaces = signal<string[]>([]);
export const threads = signal<ThreadSummary[]>([]);
export const currentThread = signal<string>("");
export const logs = signal<ReadonlyMap<string, ChatLog>>(new Map());
export const requests = signal<RequestState>(new Map());
export const banner = signal<string>("");
export const busy = signal<string>("");
export const models = signal<ModelChoice[]>([]);
export const attachedPaths = signal<string[]>([]);
// The message being written, kept outside the composer: Settings or Help
// (a failed turn's or a banner's "Open Settings" among the ways there)
// takes the chat off the screen, and coming back must find it as typed.
// It is also kept in the page's session storage, which lives outside the
// page's own process: a page loaded again after its process stopped finds it.
const DRAFT_KEY = "vudovoveviz.composerDraft";
const session = typeof sessionStorage === "undefined" ? undefined : sessionStorage;
export const composerDraft = signal<string>(session?.getItem(DRAFT_KEY) ?? "");
composerDraft.subscribe((draft) => {
  try {
    if (draft) session?.setItem(DRAFT_KEY, draft);
    else session?.removeItem(DRAFT_KEY);
  } catch {
    // A draft too large for the storage is kept in the page only.
  }
});
// The files as each approval showed them, by call id: the edit card diffs
// against them once the call has run.
// Models used lately, for the composer's switcher.
export const recentModels = signal<string[]>(readRecent(storage?.getItem(RECENT_MODELS_KEY)));

// The composer's switcher: the same provider, another model.
export async function switchModel(model: string): Promise<void> {
  if (!model.trim() || model === settings.value.model) return;
  await applySettings({ ...settings.value, model: model.trim() });
}

export const approvalTexts = signal<ReadonlyMap<string, Map<string, string>>>(new Map());

export const currentLog = computed(() => logs.value.get(currentThread.value) ?? emptyLog(currentThread.value));
export const running = computed(() => liveTurn(currentLog.value));
// Every open request is shown wherever the reader is: a turn is waiting on it.
export const currentRequests = computed(() => [...requests.value.values()]);

function knownThread(id: string): boolean {
  return logs.value.has(id) || threads.value.some((t) => t.id === id) || id === currentThread.value;
}

function updateLog(threadId: string, change: (log: ChatLog) => ChatLog): void {
  const next = new Map(logs.value);
  next.set(threadId, change(next.get(threadId) ?? emptyLog(threadId)));
  logs.value = next;
}

function report(error: unknown): void {
  banner.value = errorText(error);
}

export function basename(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || trimmed;
}

// ---- settings -------------------------------------------------------------

// The provider seat follows the settings, so turns started elsewhere (the
// local peer, the gateway) use the same model.
async function seatProvider(current: Settings): Promise<void> {
  const llm = overlay(current);
  await invoke("virelo_host_provider_set", llm ? { llm } : {});
}

// Running turns pick the switches up on their next wake.
async function seatTools(current: Settings): Promise<void> {
  await invoke("virelo_house_tool_seating_set", { request: { ...current.tools } });
}

export async function applySettings(next: Settings): Promise<void> {
  settings.value = next;
  saveSettings(storage, next);
  recentModels.value = rememberModel(recentModels.value, next.model);
  storage?.setItem(RECENT_MODELS_KEY, JSON.stringify(recentModels.value));
  try {
    await Promise.all([seatProvider(next), seatTools(next)]);
    banner.value = "";
  } catch (error) {
    report(error);
  }
}

export async function loadModels(candidate: Settings): Promise<void> {
  busy.value = "Loading models…";
  try {
    // OpenRouter is named, not addressed: the native side knows where its
    // catalogue lives (the same base its chat calls use).
    const args: JsonObject = { provider: candidate.provider };
    if (candidate.provider === "openai_compatible" && candidate.endpoint.trim()) args.endpoint = candidate.endpoint.trim();
    if (candidate.apiKey) args.apiKey = candidate.apiKey;
    const rows = await invoke<Json>("virelo_openai_compatible_models", args);
    const list: ModelChoice[] = [];
    for (const row of Array.isArray(rows) ? rows : []) {
      if (!isObject(row)) continue;
      const value = text(row.value);
      if (value) list.push({ value, label: text(row.label) || value });
    }
    models.value = list;
    const noAddress = candidate.provider === "openai_compatible" && !candidate.endpoint.trim();
    banner.value = list.length ? "" : noAddress ? "Enter the endpoint address first, then load its models." : "The endpoint lists no models.";
  } catch (error) {
    models.value = [];
    report(error);
  } finally {
    busy.value = "";
  }
}

// ---- workspace ------------------------------------------------------------

async function announceReady(): Promise<void> {
  await invoke("virelo_host_turn_ready", { request: { ready: true, workspaceRoot: workspaceRoot.value } });
}

export async function refreshRecent(): Promise<void> {
  try {
    const rows = await invoke<Json>("virelo_list_recent_workspaces");
    const paths: string[] = [];
    for (const row of Array.isArray(rows) ? rows : []) {
      const path = typeof row === "string" ? row : isObject(row) ? text(row.path) || text(row.rootPath) : "";
      if (path && !paths.includes(path)) paths.push(path);
    }
    recentWorkspaces.value = paths;
  } catch (error) {
    report(error);
  }
}

export async function refreshThreads(): Promise<void> {
  if (!workspaceRoot.value) return;
  try {
    threads.value = readThreadList(await invoke<Json>("virelo_desktop_brain_load_index"));
  } catch (error) {
    report(error);
  }
}

// `sealedTurn`: the read follows that turn's seal; while its record is not
// yet written (a huge answer's store may finish after the seal) the turn
// stays as the feed drew it.
async function loadThread(threadId: string, sealedTurn = ""): Promise<void> {
  try {
    const stored = logFromThread(threadId, await invoke<Json>("virelo_desktop_brain_load_thread", { threadId }));
    const sealed = stored.turns.find((turn) => turn.turnId === sealedTurn);
    if (sealedTurn && (!sealed || sealed.status === "running")) return;
    updateLog(threadId, (log) => mergeStored(stored, log, (id) => drawnHere.has(id)));
  } catch (error) {
    report(error);
  }
}

// Opens in flight: their own desk events are echoes, not moves to follow.
let opening = 0;

export async function openWorkspace(folder: string, deskChatId = ""): Promise<void> {
  const path = folder.trim();
  if (!path) return;
  busy.value = "Opening workspace…";
  opening += 1;
  const before = workspaceRoot.value;
  const mark = watchLimitMark();
  try {
    const request: JsonObject = { folder: path };
    if (deskChatId) request.deskChatId = deskChatId;
    const outcome = await invoke<Json>("virelo_desk_open_folder", { request });
    const root = isObject(outcome) ? text(outcome.folder) || path : path;
    const desk = isObject(outcome) ? text(outcome.deskChatId) : "";
    batch(() => {
      workspaceRoot.value = root;
      vanishedRoot.value = "";
      if (desk) currentThread.value = desk;
      screen.value = screen.value === "help" ? "chat" : screen.value;
      banner.value = "";
      // A folder the window was not in gets a new watcher.
      if (folderKey(root) !== folderKey(before)) startedWatching(root, mark);
    });
    storage?.setItem("vudovoveviz.lastWorkspace", root);
    await invoke("virelo_set_window_title", { title: `${basename(root)} — VudovoVeviz` }).catch(() => undefined);
    await Promise.all([
      announceReady(),
      invoke("virelo_remember_workspace", { path: root }).then(refreshRecent, report),
      refreshThreads(),
      desk ? loadThread(desk) : Promise.resolve(),
    ]);
  } catch (error) {
    report(error);
  } finally {
    opening -= 1;
    busy.value = "";
  }
}

// Back to the start screen: the native side stops what the folder started
// (its watcher, its terminals) and the window forgets the folder's chats.
export async function closeWorkspace(): Promise<void> {
  try {
    await invoke("virelo_close_workspace");
  } catch (error) {
    report(error);
    return;
  }
  batch(() => {
    workspaceRoot.value = "";
    vanishedRoot.value = "";
    currentThread.value = "";
    threads.value = [];
    banner.value = "";
  });
  storage?.removeItem("vudovoveviz.lastWorkspace");
  await invoke("virelo_set_window_title", { title: "VudovoVeviz" }).catch(() => undefined);
  await announceReady().catch(report);
}

// The vanished folder again if it came back; otherwise the person chooses one.
export async function reopenVanished(): Promise<void> {
  const folder = vanishedRoot.value;
  if (!folder) return;
  await closeWorkspace();
  if (workspaceRoot.value) return;
  await openWorkspace(folder);
  if (workspaceRoot.value) return;
  banner.value = "";
  await pickWorkspace();
}

function receiveRootGone(payload: Json): void {
  const folder = lostFolder(payload, workspaceRoot.value);
  if (!folder || vanishedRoot.value === folder) return;
  batch(() => {
    vanishedRoot.value = folder;
    // What failed because the folder went says nothing the notice does not.
    banner.value = "";
  });
}

export async function pickWorkspace(): Promise<void> {
  try {
    const picked = await invoke<Json>("virelo_pick_folder_path");
    if (typeof picked === "string" && picked) await openWorkspace(picked);
  } catch (error) {
    report(error);
  }
}

export async function createWorkspace(name: string): Promise<void> {
  if (!name.trim()) return;
  try {
    const created = await invoke<Json>("virelo_create_workspace", { name: name.trim() });
    const path = typeof created === "string" ? created : isObject(created) ? text(created.path) || text(created.rootPath) : "";
    if (path) await openWorkspace(path);
  } catch (error) {
    report(error);
  }
}

// Selecting a chat makes it the window's desk chat, where turns run.
export async function selectThread(threadId: string): Promise<void> {
  if (!threadId || threadId === currentThread.value) return;
  if (workspaceRoot.value) await openWorkspace(workspaceRoot.value, threadId);
  else currentThread.value = threadId;
}

export async function newChat(): Promise<void> {
  if (!workspaceRoot.value) return;
  try {
    const thread = await invoke<Json>("virelo_desktop_brain_create_thread", { args: { folder: workspaceRoot.value, title: "New Chat" } });
    const id = isObject(thread) ? text(thread.id) : "";
    await refreshThreads();
    if (id) await selectThread(id);
  } catch (error) {
    report(error);
  }
}

// ---- a chat's name, place and history -----------------------------------

export async function renameThread(threadId: string, title: string): Promise<void> {
  const name = title.trim();
  if (!name) return;
  try {
    await invoke("virelo_desktop_brain_update_thread_meta", { args: { thread: { id: threadId, title: name } } });
    await refreshThreads();
  } catch (error) {
    report(error);
  }
}

// The window keeps a chat to write in: when the shown one goes away (deleted
// or archived), the newest other active chat takes its place, or a new one.
async function leaveThread(threadId: string): Promise<void> {
  if (threadId !== currentThread.value) return;
  const next = threads.value.find((t) => t.id !== threadId && !t.archived);
  if (next) await selectThread(next.id);
  else await newChat();
}

export async function setThreadArchived(threadId: string, archived: boolean): Promise<void> {
  try {
    const command = archived ? "virelo_desktop_brain_archive_thread" : "virelo_desktop_brain_unarchive_thread";
    await invoke(command, { threadId, updatedAt: new Date().toISOString() });
    await refreshThreads();
    if (archived) await leaveThread(threadId);
  } catch (error) {
    report(error);
  }
}

export async function deleteThread(threadId: string): Promise<void> {
  try {
    await invoke("virelo_desktop_brain_delete_threads", { args: { threadIds: [threadId] } });
    await refreshThreads();
    await leaveThread(threadId);
    const next = new Map(logs.value);
    next.delete(threadId);
    logs.value = next;
  } catch (error) {
    report(error);
  }
}

// The chat as stored, shown in place of what the window drew.
function showStored(threadId: string, thread: Json): void {
  updateLog(threadId, () => logFromThread(threadId, thread));
}

// The chat goes back to how it stood once `turnId` had ended: the turns
// after it are removed for good.
export async function rewindTo(threadId: string, turnId: string): Promise<void> {
  if (running.value) return;
  try {
    const stored = await invoke<Json>("virelo_desktop_brain_load_thread", { threadId });
    const kept = turnsThrough(stored, turnId);
    if (!kept) {
      banner.value = "That message is no longer in the chat.";
      return;
    }
    showStored(threadId, await invoke<Json>("virelo_desktop_brain_truncate_thread", { args: { threadId, turns: kept } }));
    await refreshThreads();
  } catch (error) {
    report(error);
    // Refused while a turn of the chat runs (in another window, perhaps):
    // the chat is shown as it stands, that turn included.
    await loadThread(threadId);
  }
}

// The chat is taken back from a turn whose program cannot be told still
// running: the turn is closed as failed and the chat can be written in.
export async function takeBackTurn(threadId: string, turnId: string): Promise<void> {
  try {
    await invoke("virelo_desktop_brain_take_back_turn", { threadId, turnId });
  } catch (error) {
    report(error);
  }
  await loadThread(threadId);
}

// A new chat that holds this chat's history up to and including `turnId`,
// opened in its place; the original stays as it is.
export async function forkFrom(threadId: string, turnId: string): Promise<void> {
  if (!workspaceRoot.value) return;
  try {
    const through = turnsThrough(await invoke<Json>("virelo_desktop_brain_load_thread", { threadId }), turnId);
    if (!through) {
      banner.value = "That message is no longer in the chat.";
      return;
    }
    const fork = await invoke<Json>("virelo_desktop_brain_create_thread", { args: { folder: workspaceRoot.value, forkFromThreadId: threadId } });
    const forkId = isObject(fork) ? text(fork.id) : "";
    const kept = firstTurns(fork, through.length);
    if (!forkId || !kept) throw new Error("The fork came back without the chat's messages.");
    showStored(forkId, await invoke<Json>("virelo_desktop_brain_truncate_thread", { args: { threadId: forkId, turns: kept } }));
    await refreshThreads();
    await selectThread(forkId);
  } catch (error) {
    report(error);
  }
}

// ---- turns ----------------------------------------------------------------

function newTurnId(): string {
  return `turn_${crypto.randomUUID()}`;
}

export async function sendMessage(message: string): Promise<boolean> {
  const body = message.trim();
  const threadId = currentThread.value;
  if (!body || !threadId || running.value) return false;
  const turnId = newTurnId();
  const request: JsonObject = { threadId, text: body, mode: "human", turnId };
  if (workspaceRoot.value) request.workspaceRoot = workspaceRoot.value;
  const llm = overlay(settings.value);
  if (llm) request.llm = llm;
  const paths = attachedPaths.value.map((p) => p.trim()).filter(Boolean);
  if (paths.length) request.attachedPaths = paths;
  const servers = mcpPayloads(mcpServers.value);
  if (servers.length) request.wakeToolPrefs = { mcpServers: servers };
  drawnFromStart.add(turnId);
  drawnHere.add(turnId);
  updateLog(threadId, (log) => startTurn(log, turnId, body));
  attachedPaths.value = [];
  try {
    const reply = await invoke<Json>("virelo_host_chat_turn_start", { request });
    // "@designer <brief>" ran no turn: the Designer took the chat over, and
    // its card follows the fight from here.
    const designerJob = designerJobIdOf(reply);
    if (designerJob) {
      updateLog(threadId, (log) => applySeal(log, { turnId, status: "complete" }));
      noteDesignerStart(isObject(reply) ? text(reply.threadId) || threadId : threadId, designerJob, body.replace(/^\s*@designer\s+/, ""));
    }
    // The start may move the message to the window's desk chat.
    const resolved = isObject(reply) ? text(reply.threadId) : "";
    if (resolved && resolved !== threadId) {
      batch(() => {
        const moved = logs.value.get(threadId)?.turns.find((t) => t.turnId === turnId);
        updateLog(threadId, (log) => ({ ...log, turns: log.turns.filter((t) => t.turnId !== turnId) }));
        if (moved) updateLog(resolved, (log) => ({ ...log, turns: [...log.turns, moved] }));
        currentThread.value = resolved;
      });
    }
  } catch (error) {
    updateLog(threadId, (log) => failStart(log, turnId, body, errorText(error)));
  }
  return true;
}

// A failed turn's message, sent again as a new turn.
export async function retryTurn(turn: TurnView): Promise<boolean> {
  return sendMessage(turn.userText);
}

export async function stopTurn(): Promise<void> {
  const turn = running.value;
  // Another instance's turn is stopped in its own window.
  if (!turn || turn.elsewhere) return;
  try {
    const stopped = await invoke<Json>("virelo_host_chat_turn_stop", { request: { threadId: currentThread.value, turnId: turn.turnId } });
    if (stopped === false) {
      // Nothing runs natively for it (it never started or already ended).
      updateLog(currentThread.value, (log) => applySeal(log, { turnId: turn.turnId, status: "cancelled" }));
    }
  } catch (error) {
    report(error);
  }
}

export async function pasteClipboardPaths(): Promise<void> {
  try {
    const list = clipboardPaths(await invoke<Json>("virelo_clipboard_fs_paths"));
    if (list.length === 0) banner.value = "The clipboard holds no file paths.";
    attachedPaths.value = [...new Set([...attachedPaths.value, ...list])];
  } catch (error) {
    report(error);
  }
}

// ---- requests from the turn bus ------------------------------------------

export async function answerRequest(request: PendingRequest, payload: JsonObject): Promise<void> {
  requests.value = settleRequest(requests.value, request.requestId);
  try {
    await invoke("virelo_host_turn_reply", { request: { requestId: request.requestId, payload } });
  } catch (error) {
    report(error);
  }
}

function receiveRequest(payload: Json): void {
  const request = readRequest(payload);
  if (!request) return;
  seenWhileResuming?.add(request.requestId);
  // The bus sends a request to the one window it resolved for the chat, and
  // the turn waits on it: a request is never dropped here, even for a chat
  // this window has not loaded.
  if (request.action === ACTION_ASK) {
    const checked = checkAsk(request);
    if ("reply" in checked) {
      void answerRequest(request, checked.reply);
      return;
    }
  }
  if (request.action === ACTION_FILE_EDIT_APPROVAL) {
    const toolId = text(request.body.toolId).trim();
    const texts = currentTexts(request.body.currentFiles);
    if (toolId && texts.size) approvalTexts.value = new Map(approvalTexts.value).set(toolId, texts);
  }
  if (request.action === ACTION_ASK || request.action === ACTION_FILE_EDIT_APPROVAL) {
    requests.value = addRequest(requests.value, request);
    return;
  }
  void answerRequest(request, plainReply(request, currentThread.value));
}

// The turns this page has seen from their beginning; any other one it
// shows was joined part way.
const drawnFromStart = new Set<string>();
// The turns this page draws from their feed: from their beginning, or from
// the read-back of their feed so far.
const drawnHere = new Set<string>();

function receiveNotify(payload: Json): void {
  if (!isObject(payload)) return;
  const action = text(payload.action);
  const body = isObject(payload.body) ? payload.body : {};
  if (action === ACTION_GATE_SETTLED) {
    seenWhileResuming?.add(text(body.requestId).trim());
    requests.value = settleRequest(requests.value, text(body.requestId));
    return;
  }
  const threadId = itemThreadId(body);
  if (action === "seal_host_turn") {
    sealedWhileResuming?.add(text(body.turnId).trim());
    requests.value = settleTurnRequests(requests.value, threadId, text(body.turnId));
  }
  // A turn may start in a chat this window has not listed yet (one a
  // terminal's oneshot opened in this folder): its events are drawn from the
  // start, and the chat list is read again so it shows.
  const ownFolder = !!workspaceRoot.value && text(body.workspaceRoot).trim() === workspaceRoot.value;
  if (!threadId || !(knownThread(threadId) || (ownFolder && action === "host_turn_context"))) return;
  if (!knownThread(threadId)) void refreshThreads();
  if (action === "host_turn_context") {
    const turnId = text(body.turnId).trim();
    if (turnId) {
      drawnFromStart.add(turnId);
      drawnHere.add(turnId);
      updateLog(threadId, (log) => startTurn(log, turnId, text(body.text)));
      // What another window wrote in the chat meanwhile comes in with the
      // record, before this turn's answer.
      void loadThread(threadId);
    }
  } else if (action === "prep_activity") {
    updateLog(threadId, (log) => applyPrepActivity(log, body));
  } else if (action === "seal_host_turn") {
    // A turn this page joined part way (a page loaded again while it ran)
    // lacks what came before; the chat's record has it whole once sealed.
    const turnId = text(body.turnId).trim();
    updateLog(threadId, (log) => applySeal(log, body));
    void refreshThreads();
    if (turnId && !drawnFromStart.has(turnId)) void loadThread(threadId, turnId);
  }
}

function receiveFeed(payload: Json): void {
  if (!isObject(payload)) return;
  if (resumeWaiting) {
    resumeWaiting.push(payload);
    return;
  }
  if (heldByResume(payload, resumedThrough)) return;
  const threadId = itemThreadId(payload);
  if (!threadId || !knownThread(threadId)) return;
  // A turn this item opens is drawn here from now on, joined part way; one
  // the page shows from the chat's record is drawn from its feed so far
  // instead (followRunning), which holds this item too.
  const turnId = firstText(payload, ["turnId", "turn_id"]);
  if (turnId && !logs.value.get(threadId)?.turns.some((turn) => turn.turnId === turnId)) drawnHere.add(turnId);
  updateLog(threadId, (log) => applyFeedItem(log, payload));
}

function receiveKill(payload: Json): void {
  if (!isObject(payload)) return;
  for (const id of Array.isArray(payload.chatIds) ? payload.chatIds : []) {
    if (typeof id === "string" && logs.value.has(id)) updateLog(id, (log) => applyKill(log, payload));
  }
}

function receiveBrainNotify(payload: Json): void {
  if (!isObject(payload)) return;
  const folder = text(payload.folder);
  if (!folder || folder === workspaceRoot.value) void refreshThreads();
}

// The window's desk moved (a chat was promoted, unseated or opened for a
// folder elsewhere): the window follows it, title included.
function receiveDeskChange(payload: Json): void {
  if (!isObject(payload)) return;
  const desk = text(payload.deskChatId);
  const folder = text(payload.folder);
  if (!desk || desk === currentThread.value || running.value || opening > 0) return;
  if (folder && folder !== workspaceRoot.value) {
    void openWorkspace(folder, desk);
    return;
  }
  currentThread.value = desk;
  void loadThread(desk);
}

// A chat was bound to a folder: the chat list of that folder may have grown.
function receiveBinding(payload: Json): void {
  if (isObject(payload) && text(payload.folder) === workspaceRoot.value) void refreshThreads();
}

// ---- a page loaded while turns run ---------------------------------------

// Until the page has read back what it missed, live feed items wait here
// and requests seen or settled are noted; then the items the read did not
// hold follow it, in the order they came.
let resumeWaiting: JsonObject[] | undefined;
let seenWhileResuming: Set<string> | undefined;
// A turn sealed meanwhile is not drawn as running again: its seal reads it
// back whole from the chat's record.
let sealedWhileResuming: Set<string> | undefined;
// For each turn the read drew, the last feed number it held.
const resumedThrough = new Map<string, number>();

// The running turns are drawn from their feed so far (this page may have
// been loaded while they ran: its web process stopped and it came back),
// and the requests still waiting for this window are shown again.
// From the page's start: the live items that come while the folder opens
// would otherwise draw a running turn's later words without its earlier ones.
function holdLiveUntilResumed(): void {
  resumeWaiting = [];
  seenWhileResuming = new Set<string>();
  sealedWhileResuming = new Set<string>();
}

// `only`: the turns to draw; every running turn when not given.
async function resumeRunning(only?: ReadonlySet<string>): Promise<void> {
  const seen = seenWhileResuming ?? new Set<string>();
  const sealed = sealedWhileResuming ?? new Set<string>();
  try {
    const resumed = readResumed(await invoke<Json>("virelo_host_turn_resume"));
    batch(() => {
      for (const turn of resumed.turns) {
        if (only && !only.has(turn.turnId)) continue;
        resumedThrough.set(turn.turnId, resumed.feedSeq);
        if (!knownThread(turn.threadId) || sealed.has(turn.turnId)) continue;
        drawnHere.add(turn.turnId);
        // Held whole from its start, the turn needs no reading back at its
        // seal; a cut one does.
        if (!turn.cut) drawnFromStart.add(turn.turnId);
        updateLog(turn.threadId, (log) => resumeTurn(log, turn));
      }
    });
    for (const payload of resumed.requests) {
      const request = readRequest(payload);
      if (request && !seen.has(request.requestId) && !requests.value.has(request.requestId)) receiveRequest(payload);
    }
  } catch (error) {
    report(error);
  } finally {
    const waiting = resumeWaiting ?? [];
    resumeWaiting = undefined;
    seenWhileResuming = undefined;
    sealedWhileResuming = undefined;
    for (const payload of waiting) receiveFeed(payload);
  }
}

// ---- turns the chat's record shows running --------------------------------

// How often the shown chat is read again while its record shows a turn
// running that this page does not draw from its feed.
export const FOLLOW_MS = 1000;
let followTimer: ReturnType<typeof setTimeout> | undefined;
const askedResume = new Set<string>();

// A running turn of the shown chat that this page does not draw: one this
// program runs but the page met only in the record (a terminal's oneshot in
// a chat the page did not know yet) is drawn from its feed so far; one that
// another instance of the program runs, or whose end is not in the record
// yet, is followed by reading the chat again until the record says it has
// ended. One timer, for the shown chat only; it ends when nothing is left to
// follow.
// A turn whose program cannot be told still running is not followed: the
// chat would be read again every second for as long as the window is open;
// the person may take it back instead (takeBackTurn).
function followRunning(log: ChatLog): void {
  const unfollowed = log.turns.filter(
    (turn) => turn.status === "running" && !drawnHere.has(turn.turnId) && !turn.ownerUnknown,
  );
  const ours = unfollowed.filter((turn) => !turn.elsewhere && !askedResume.has(turn.turnId));
  if (ours.length > 0 && !resumeWaiting) {
    for (const turn of ours) askedResume.add(turn.turnId);
    holdLiveUntilResumed();
    void resumeRunning(new Set(ours.map((turn) => turn.turnId)));
  }
  if (unfollowed.length === 0) {
    clearTimeout(followTimer);
    followTimer = undefined;
    return;
  }
  if (followTimer !== undefined) return;
  const threadId = log.threadId;
  followTimer = setTimeout(() => {
    followTimer = undefined;
    if (threadId !== currentThread.value) return followRunning(currentLog.value);
    void loadThread(threadId).finally(() => followRunning(currentLog.value));
  }, FOLLOW_MS);
}

export async function start(): Promise<void> {
  holdLiveUntilResumed();
  listen(WORKSPACE_ROOT_GONE_EVENT, receiveRootGone);
  listenForWatchLimit();
  listen("virelo://host-turn-request", receiveRequest);
  listen("virelo://host-turn-notify", receiveNotify);
  listen("virelo://host-turn-feed", receiveFeed);
  listen("virelo://host-turn-kill", receiveKill);
  listen("virelo://desktop-brain-notify", receiveBrainNotify);
  listen("virelo://chat-lane-binding-changed", receiveBinding);
  listen("virelo://chat-lane-desk-changed", receiveDeskChange);
  listen("virelo://open-api-keys", () => (screen.value = "settings"));
  listen("virelo://open-help-docs", () => (screen.value = "help"));
  addEventListener("pagehide", () => {
    void invoke("virelo_host_turn_ready", { request: { ready: false, workspaceRoot: "" } }).catch(() => undefined);
  });

  invoke<Json>("virelo_desktop_platform").then(
    (value) => {
      document.body.dataset.platformState = "ok";
      document.body.dataset.platform = typeof value === "string" ? value : "";
    },
    (error) => {
      document.body.dataset.platformState = "error";
      report(error);
    },
  );
  if (isRunnable(settings.value)) await seatProvider(settings.value).catch(report);
  await seatTools(settings.value).catch(report);
  await announceReady().catch(report);
  await refreshRecent();
  const last = storage?.getItem("vudovoveviz.lastWorkspace") ?? "";
  if (last && recentWorkspaces.value.includes(last)) await openWorkspace(last);
  // Once the folder's chats are known, so that their turns can be drawn.
  await resumeRunning();
  currentLog.subscribe(followRunning);
}
