// The workspace panels' state and their conversations with the native side:
// the file tree, diff review and undo, terminal sessions, snippets, the code
// index, split view and the running turns. Views read the signals; every
// change to them is made here.

import { batch, computed, effect, signal } from "@preact/signals";
import { errorText, invoke, isObject, listen, text, type Json, type JsonObject } from "../../lib/bridge";
import { joinStoredAndLive, logFromThread, placeUndoNote, UNDO_NOTES_KEY, withUndoNote, type UndoNote } from "../../lib/history";
import { boundChats, boundFolder, CLASSIC_VIEW, focusedColumn, NO_RUNNING_CHATS, readView, takeGenerating, type LaneView } from "../../lib/lanes";
import { agentEditedPaths, agentMutation, attachedPath, attachedPlace, changedSinceText, journalPath, parseReview, reviewOf, readMutation, sameText, undoMutation, undoStep, type MutationFile, type ReviewFile } from "../../lib/review";
import { applyEvent, applyList, applyPacket, inputQueue, isLive, markGone, markMine, NOT_FOUND_TEXT, readScreenSlice, type ScreenSlice, type Sessions } from "../../lib/terminal";
import { applyChange, depthLimitOf, EMPTY_POLICY, findNode, foldersToRelist, generationStep, keyOf, notReadOf, readChange, readLevel, readPolicy, withLevel, withNotRead, withoutReadAgain, withRelistedLevel, cyclePolicy, type AiFilePolicy, type FsChange, type NotRead, type TreeLevel, type TreeNode } from "../../lib/tree";
import { chatFolders } from "../../chat_folders";
import { banner, currentLog, currentThread, logs, openWorkspace, screen, selectThread, threads, vanishedRoot, workspaceRoot } from "../../state";

export type DockTab = "files" | "review" | "terminal" | "snippets" | "index" | "running" | "jobs";
export const DOCK_TABS: { id: DockTab; label: string; key: string }[] = [
  { id: "files", label: "Files", key: "1" },
  { id: "review", label: "Review", key: "2" },
  { id: "terminal", label: "Terminal", key: "3" },
  { id: "snippets", label: "Snippets", key: "4" },
  { id: "index", label: "Index", key: "5" },
  { id: "running", label: "Running", key: "6" },
  { id: "jobs", label: "Jobs", key: "7" },
];

export const dockTab = signal<DockTab | "">("");

function report(error: unknown): void {
  banner.value = errorText(error);
}

const storage = typeof localStorage === "undefined" ? undefined : localStorage;

function root(): string {
  return workspaceRoot.value;
}

function sameFolder(a: string, b: string): boolean {
  const trim = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");
  return trim(a) === trim(b);
}

function newId(prefix: string): string {
  return `${prefix}_${crypto.randomUUID()}`;
}

// ---- file tree -------------------------------------------------------------

export const tree = signal<TreeNode[]>([]);
export const treeOpen = signal<ReadonlySet<string>>(new Set());
export const treeGeneration = signal(0);
export const policy = signal<AiFilePolicy>(EMPTY_POLICY);
export type OpenedFile = { path: string; content: string; error: string };
export const openedFile = signal<OpenedFile | null>(null);
// Paths the agent wrote while a turn of a chat ran, by chat.
const agentWrites = signal<ReadonlyMap<string, ReadonlySet<string>>>(new Map());

// The files the current chat's turns changed, as its cards and live writes tell.
const agentCandidates = computed(() => {
  const paths = new Set(agentEditedPaths(currentLog.value));
  for (const path of agentWrites.value.get(currentThread.value) ?? []) paths.add(path);
  return paths;
});

// Of those, the ones whose newest recorded change is this chat's and is
// still what the file holds, with that change's id. Read from the mutation
// journal and the disk, never from what this page remembers, so an undone
// change stays undone after a restart and a file changed since is not
// offered for an undo that would overwrite the newer text.
const standing = signal<{ threadId: string; changes: ReadonlyMap<string, string> }>({ threadId: "", changes: new Map() });

export const agentChanged = computed(() => {
  const { threadId, changes } = standing.value;
  const paths = new Set<string>();
  if (threadId !== currentThread.value) return paths;
  for (const path of agentCandidates.value) if (changes.has(path)) paths.add(path);
  return paths;
});

// The id of the current chat's change that an Undo of this file reverses.
export function standingChange(path: string): string {
  return standing.value.threadId === currentThread.value ? (standing.value.changes.get(path) ?? "") : "";
}

let treeRoot = "";

// The depth past which the window's folder is not read, once a listed folder
// is past it: the panel says why such a folder shows nothing, once.
export const treeDepthLimit = signal<{ root: string; limit: number } | null>(null);

// The folders of the window's folder that could not be read, and the ignore
// files that could not be read, as the listings met them: the panel names
// each once, with the reason.
export const treeNotRead = signal<{ root: string; folders: NotRead[]; ignoreFiles: NotRead[] }>({ root: "", folders: [], ignoreFiles: [] });

// After a listing of `folder` from its start (`toEnd`: to its end): the
// folders it met that could not be read join the list, and those it now
// reads, or no longer holds, leave it. The ignore files are counted afresh
// with each listing of the root from its start.
function noteNotRead(workspace: string, folder: string, listed: TreeNode[], toEnd: boolean, ignoreFiles: NotRead[]): void {
  const known = treeNotRead.value.root === workspace ? treeNotRead.value : { root: workspace, folders: [], ignoreFiles: [] };
  const folders = withNotRead(withoutReadAgain(known.folders, folder, listed, toEnd), notReadOf(listed));
  const ignored = withNotRead(folder === "/" ? [] : known.ignoreFiles, ignoreFiles);
  const sameIgnored = ignored.length === known.ignoreFiles.length && ignored.every((f, i) => f.path === known.ignoreFiles[i]!.path);
  if (folders !== known.folders || !sameIgnored || known !== treeNotRead.value) {
    treeNotRead.value = { root: workspace, folders, ignoreFiles: sameIgnored ? known.ignoreFiles : ignored };
  }
}

// Folders whose listing goes on, by path ("/" the root): where the next page starts.
export const treeMore = signal<ReadonlyMap<string, number>>(new Map());

// Changes heard while a listing is on its way: the listing may have read the
// disk before them, so they are applied again on top of it.
const heardDuringListing = new Set<FsChange[]>();

// Bumped when the window's folder changes or goes, so a listing asked for
// the tree before then does not land in the new one.
let treeEpoch = 0;

// What the panel keeps of each folder it listed. `wanted`: the pages the
// person asked for, the first and one for each "more" (all of them once a
// folder shown in pages was listed to its end); `shown`: the pages it shows;
// `again`: to be listed from its start before anything else, as far as
// `wanted` reaches when that listing gets there, so a "more" pressed while it
// runs is listed with it. One listing of a folder runs at a time and each
// lands before the next starts, so no answer read before a change or a page
// lands over a later one.
type FolderPages = {
  wanted: number;
  shown: number;
  again: boolean;
  // The next listing from the start keeps what the folder's closed folders
  // were listed to (a change among its entries), or lets them go (the tree
  // read again, where only the open folders are listed again).
  keepClosed: boolean;
  paged: boolean;
  running: Promise<void> | null;
  // Told when a listing from the start that began after they asked has landed.
  waiting: (() => void)[];
};
const folderPages = new Map<string, FolderPages>();

function pagesOf(folder: string): FolderPages {
  let pages = folderPages.get(folder);
  if (!pages) {
    pages = { wanted: 1, shown: 0, again: false, keepClosed: true, paged: false, running: null, waiting: [] };
    folderPages.set(folder, pages);
  }
  return pages;
}

// The folders below `folder` (and it) forget how far they were listed.
function forgetPages(folder: string): void {
  const below = (path: string) => path === folder || path.startsWith(folder + "/");
  for (const path of [...folderPages.keys()]) if (below(path)) folderPages.delete(path);
  if ([...treeMore.value.keys()].some(below)) treeMore.value = new Map([...treeMore.value].filter(([path]) => !below(path)));
}

function forgetAllPages(): void {
  treeEpoch++;
  for (const pages of folderPages.values()) for (const told of pages.waiting.splice(0)) told();
  folderPages.clear();
}

function pagedFolders(): Set<string> {
  return new Set([...folderPages].filter(([, pages]) => pages.paged).map(([path]) => path));
}

function listable(node: TreeNode | null): boolean {
  return node?.kind === "directory" && node.depthLimit === undefined && node.notRead === undefined;
}

function setMore(folder: string, next: number | null): void {
  if (next === null && !treeMore.value.has(folder)) return;
  const more = new Map(treeMore.value);
  if (next === null) more.delete(folder);
  else more.set(folder, next);
  treeMore.value = more;
}

// Whether a listing of `folder` may still land: the same workspace and
// tree, the folder still known by the same record, still there and readable.
function stillWanted(folder: string, pages: FolderPages, workspace: string, epoch: number): boolean {
  if (workspace !== root() || epoch !== treeEpoch || folderPages.get(folder) !== pages) return false;
  return folder === "/" || listable(findNode(tree.value, folder));
}

async function listPage(folder: string, offset: number): Promise<TreeLevel> {
  return readLevel(await invoke<Json>("virelo_file_tree_level", offset ? { path: folder, offset } : { path: folder }));
}

// `folder` listed from its start, page after page until it has the pages
// wanted, and put in place of what the tree shows of it; its open folders
// that show nothing (made readable again, say) are listed in turn.
async function listFromStart(folder: string, pages: FolderPages, keepClosed: boolean): Promise<boolean> {
  const workspace = root();
  const epoch = treeEpoch;
  const heard: FsChange[] = [];
  heardDuringListing.add(heard);
  try {
    const children: TreeNode[] = [];
    let ignoreNotRead: NotRead[] = [];
    let at = 0;
    let got = 0;
    let next: number | null;
    for (;;) {
      const level = await listPage(folder, at);
      if (!stillWanted(folder, pages, workspace, epoch)) return false;
      children.push(...level.children);
      if (got === 0) ignoreNotRead = level.ignoreNotRead ?? [];
      got++;
      next = level.nextOffset;
      // Never a page that starts where the last one did: a listing that
      // answers so would be asked for ever.
      if (next === null || next <= at || got >= pages.wanted) break;
      at = next;
    }
    const open = treeOpen.value;
    batch(() => {
      const placed = withRelistedLevel(tree.value, folder, children, (path) => keepClosed || open.has(path));
      tree.value = heard.reduce(applyChange, placed);
      setMore(folder, next);
      pages.shown = got;
      pages.paged = got > 1 || next !== null;
      if (next === null && got > 1) pages.wanted = Infinity;
      noteLimit(workspace, children);
      noteNotRead(workspace, folder, children, next === null, ignoreNotRead);
    });
    const shown = folder === "/" ? tree.value : (findNode(tree.value, folder)?.children ?? []);
    for (const node of shown) {
      // One that is being listed for the first time lands as it is.
      if (node.kind !== "directory" || node.children || folderPages.get(node.path)?.running) continue;
      if (folderPages.has(node.path)) forgetPages(node.path);
      if (open.has(node.path) && listable(node)) void listAgain(node.path);
    }
    return true;
  } finally {
    heardDuringListing.delete(heard);
  }
}

// The page of `folder` at `offset`, added after what it shows.
async function listNextPage(folder: string, pages: FolderPages, offset: number): Promise<boolean> {
  const workspace = root();
  const epoch = treeEpoch;
  const heard: FsChange[] = [];
  heardDuringListing.add(heard);
  try {
    const level = await listPage(folder, offset);
    if (!stillWanted(folder, pages, workspace, epoch)) return false;
    batch(() => {
      tree.value = heard.reduce(applyChange, withLevel(tree.value, folder, level.children, true));
      setMore(folder, level.nextOffset !== null && level.nextOffset > offset ? level.nextOffset : null);
      pages.shown++;
      pages.paged = true;
      if (level.nextOffset === null) pages.wanted = Infinity;
      noteLimit(workspace, level.children);
      const known = treeNotRead.value.root === workspace ? treeNotRead.value : { root: workspace, folders: [], ignoreFiles: [] };
      const folders = withNotRead(known.folders, notReadOf(level.children));
      if (folders !== known.folders || known !== treeNotRead.value) treeNotRead.value = { ...known, folders };
    });
    return true;
  } finally {
    heardDuringListing.delete(heard);
  }
}

function noteLimit(workspace: string, children: TreeNode[]): void {
  const limit = depthLimitOf(children);
  if (limit !== null && treeDepthLimit.value?.root !== workspace) treeDepthLimit.value = { root: workspace, limit };
}

// Runs `folder`'s listings one after another until it shows what is
// wanted, or a listing could not land (the folder went or is not read).
function pump(folder: string, pages: FolderPages): Promise<void> {
  if (pages.running) return pages.running;
  const epoch = treeEpoch;
  const running = (async () => {
    try {
      while (epoch === treeEpoch && folderPages.get(folder) === pages) {
        if (pages.again) {
          pages.again = false;
          const keepClosed = pages.keepClosed;
          pages.keepClosed = true;
          const waiting = pages.waiting.splice(0);
          try {
            if (!(await listFromStart(folder, pages, keepClosed))) break;
          } finally {
            for (const told of waiting) told();
          }
        } else if (pages.shown < pages.wanted && treeMore.value.has(folder)) {
          if (!(await listNextPage(folder, pages, treeMore.value.get(folder)!))) break;
        } else {
          break;
        }
      }
    } catch (error) {
      report(error);
    } finally {
      pages.running = null;
      for (const told of pages.waiting.splice(0)) told();
    }
  })();
  pages.running = running;
  return running;
}

// `folder` listed from its start once the listing under way, if any, has
// landed; settles when such a listing has landed (or could not be made).
function listAgain(folder: string, keepClosed = true): Promise<void> {
  const pages = pagesOf(folder);
  pages.again = true;
  if (!keepClosed) pages.keepClosed = false;
  const landed = new Promise<void>((told) => pages.waiting.push(told));
  void pump(folder, pages);
  return landed;
}

// The tree read again where it stands: the root, then each open folder after
// the one above it, each listed to the pages it showed and put in place when
// its listing has landed, so no open folder shows nothing meanwhile and the
// rows, the one with the keyboard among them, stay where they were. Closed
// folders let go of what they were listed to and are listed when opened.
export async function loadTree(): Promise<void> {
  const folder = root();
  if (!folder || vanishedRoot.value) return;
  const epoch = treeEpoch;
  try {
    // The generation is read before the listings: anything that changes
    // after it moves the generation past what the panel records here.
    const generation = await invoke<Json>("virelo_workspace_tree_generation");
    if (folder !== root() || epoch !== treeEpoch) return;
    await listAgain("/", false);
    const open = [...treeOpen.value].sort((a, b) => a.split("/").length - b.split("/").length);
    for (const path of open) {
      if (folder !== root() || epoch !== treeEpoch) return;
      // As a click on it would not, a folder not read is not asked for again.
      if (listable(findNode(tree.value, path))) await listAgain(path, false);
    }
    if (typeof generation === "number" && epoch === treeEpoch) treeGeneration.value = generation;
  } catch (error) {
    report(error);
  }
}

// The next page of a folder that goes on: one more page wanted, listed after
// the listing under way, or with it when that one lists from the start.
export async function loadMore(folder: string): Promise<void> {
  const pages = folderPages.get(folder);
  if (!pages || (!treeMore.value.has(folder) && !pages.running)) return;
  pages.wanted = Math.max(pages.wanted, pages.shown) + 1;
  // A folder waiting to be listed again is listed first: the offset it
  // holds may no longer be where its next page starts.
  if (relistPending.delete(folder)) pages.again = true;
  await pump(folder, pages);
}

// Change events heard since the generation was last read.
let heardEvents = false;

// A generation the tree has not seen: when no event told of the change (a
// burst the panel missed, a file made by the program's own command), the tree
// is fetched again; the open folders and the opened file stay.
let checking = false;

async function checkGeneration(): Promise<void> {
  if (!root() || vanishedRoot.value || checking) return;
  checking = true;
  try {
    const heard = heardEvents;
    heardEvents = false;
    const now = await invoke<Json>("virelo_workspace_tree_generation");
    if (typeof now !== "number") return;
    const step = generationStep(treeGeneration.value, now, heard);
    if (step === "adopt") treeGeneration.value = now;
    else if (step === "refetch") await loadTree();
  } catch {
    // A window whose root is being replaced answers with an error for a moment.
  } finally {
    checking = false;
  }
}

function policyKey(folder: string): string {
  return `vudovoveviz.aiFilePolicy:${folder}`;
}

async function sendPolicy(folder: string, next: AiFilePolicy): Promise<void> {
  await invoke("virelo_set_ai_file_policy", { workspaceRootPath: folder, policy: next });
}

export async function togglePolicy(path: string): Promise<void> {
  const folder = root();
  if (!folder) return;
  const next = cyclePolicy(policy.value, path);
  policy.value = next;
  storage?.setItem(policyKey(folder), JSON.stringify(next));
  await sendPolicy(folder, next).catch(report);
}

function loadPolicy(folder: string): void {
  let stored: unknown = null;
  try {
    stored = JSON.parse(storage?.getItem(policyKey(folder)) ?? "null");
  } catch {
    stored = null;
  }
  policy.value = readPolicy(stored);
  // The native side reads the policy from its file; the window's marks are
  // the source, so they are sent whenever the workspace opens.
  if (stored) void sendPolicy(folder, policy.value).catch(report);
}

export function toggleFolder(path: string): void {
  const next = new Set(treeOpen.value);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  treeOpen.value = next;
  const node = next.has(path) ? findNode(tree.value, path) : null;
  // A folder past the depth limit, or one that could not be read, is never
  // listed: the panel has said why.
  if (node && listable(node) && !node.children) void listAgain(path);
}

let fileAsked = 0;

export async function openFile(path: string): Promise<void> {
  const folder = root();
  if (!folder) return;
  // The file opened last is the one shown, whichever read answers last.
  const asked = ++fileAsked;
  let opened: OpenedFile;
  try {
    const content = await invoke<Json>("virelo_read_file", { path: path.replace(/^\/+/, ""), workspaceRootPath: folder });
    opened = { path, content: typeof content === "string" ? content : "", error: "" };
  } catch (error) {
    opened = { path, content: "", error: errorText(error) };
  }
  if (asked === fileAsked) openedFile.value = opened;
}

function runningTurn(): { threadId: string; turnId: string } {
  const order = [currentThread.value, ...logs.value.keys()];
  for (const threadId of order) {
    const log = logs.value.get(threadId);
    const turn = log?.turns.find((t) => t.status === "running");
    if (turn) return { threadId, turnId: turn.turnId };
  }
  return { threadId: "", turnId: "" };
}

// The agent's writes reach every window as change events with the content
// before and after. The window that shows the running turn records each as a
// mutation so it can be undone later; the others leave it, or the journal
// would hold the same change twice and one undo would not undo it.
async function recordAgentWrite(path: string, existed: boolean, before: string, after: string, beforeKept = ""): Promise<void> {
  const folder = root();
  const { threadId, turnId } = runningTurn();
  if (!threadId) return;
  const next = new Map(agentWrites.value);
  next.set(threadId, new Set([...(next.get(threadId) ?? []), path]));
  agentWrites.value = next;
  const mutation = agentMutation(newId("mutation"), threadId, turnId, path, existed, before, after, beforeKept);
  await invoke("virelo_record_workspace_mutation", { folder, args: { mutation } }).catch(report);
  await refreshStanding([keyOf(path)]);
}

// Files of the chat's writable attached folders that the agent changed while
// this window was open, by the path the cards name, with their text before
// the first change: the native review knows only the workspace's files, so
// these are compared with the disk here, the same way.
const attachedBefore = new Map<string, { folder: string; key: string; before: string }>();

// Where Review and Undo find a file a card or the review names. Its changes
// are in the workspace's journal, beside the chat's history, under the path
// the cards name (so the chat's next request can name what was undone); the
// file commands reach it as `key` under `folder`, the workspace or the
// attached folder that holds it. A read-only attached folder has nothing to
// undo.
type FilePlace = { shown: string; folder: string; key: string; writable: boolean };

function placeOf(path: string): FilePlace {
  const shown = keyOf(path);
  const known = attachedBefore.get(shown);
  if (known) return { shown, folder: known.folder, key: known.key, writable: true };
  const attached = attachedPlace(root(), chatFolders.value.attached, shown);
  return attached ? { shown, ...attached } : { shown, folder: root(), key: shown, writable: true };
}

// An agent's write under a writable folder attached to the shown chat.
function receiveAttachedChange(change: FsChange): void {
  const bound = chatFolders.value.attached.find((f) => f.writable && sameFolder(f.folder, change.rootPath));
  if (!bound || change.source !== "bot" || change.content === null) return;
  const path = attachedPath(bound.folder, change.path);
  const existed = change.action !== "add";
  if (!attachedBefore.has(path)) attachedBefore.set(path, { folder: bound.folder, key: change.path, before: existed ? (change.beforeContent ?? "") : "" });
  void recordAgentWrite(path, existed, change.beforeContent ?? "", change.content, change.beforeKept).then(() => {
    if (dockTab.value === "review") void loadReview();
  });
}

// Folders to list again after a "change" that leaves them in doubt, a
// moment later so that a burst of changes lists each once.
const RELIST_AFTER_MS = 50;
const relistPending = new Set<string>();
let relistTimer: ReturnType<typeof setTimeout> | null = null;

function relistSoon(folder: string): void {
  relistPending.add(folder);
  if (relistTimer !== null) return;
  const workspace = root();
  relistTimer = setTimeout(() => {
    relistTimer = null;
    const folders = [...relistPending];
    relistPending.clear();
    if (workspace !== root()) return;
    for (const path of folders) void listAgain(path);
  }, RELIST_AFTER_MS);
}

// A batch of more changes than are told one by one (a checkout, a build's
// burst) comes as one "refresh": what the panel shows is read again.
function receiveRefresh(rootPath: string): void {
  const folder = root();
  if (!folder || folder !== treeRoot || !sameFolder(rootPath, folder)) return;
  void loadTree();
  if (dockTab.value === "review") void loadReview();
  if (agentCandidates.value.size > 0) void refreshStanding([...agentCandidates.value]);
  const opened = openedFile.value;
  if (opened) void openFile(opened.path);
}

function receiveFsChange(payload: Json): void {
  if (isObject(payload) && payload.action === "refresh") {
    receiveRefresh(text(payload.rootPath));
    return;
  }
  const change = readChange(payload);
  const folder = root();
  if (!change || !folder) return;
  if (change.rootPath && !sameFolder(change.rootPath, folder)) {
    receiveAttachedChange(change);
    return;
  }
  if (folder !== treeRoot) return;
  heardEvents = true;
  for (const heard of heardDuringListing) heard.push(change);
  tree.value = applyChange(tree.value, change);
  for (const doubtful of foldersToRelist(tree.value, change, pagedFolders())) relistSoon(doubtful);
  if (change.source === "bot" && change.content !== null) {
    const existed = change.action !== "add";
    void recordAgentWrite(change.path, existed, change.beforeContent ?? "", change.content, change.beforeKept).then(() => {
      if (dockTab.value === "review") void loadReview();
    });
  } else {
    if (dockTab.value === "review") void loadReview();
    // A file that changed on disk may no longer hold the chat's change.
    if (agentCandidates.value.has(change.path)) void refreshStanding([change.path]);
  }
  if (openedFile.value?.path === change.path) void openFile(change.path);
}

// ---- diff review and undo -------------------------------------------------

export const reviewFiles = signal<ReviewFile[]>([]);
export const reviewShown = signal<string>("");
export const reviewBusy = signal(false);

// Reviews asked for one after another may answer out of order; only the
// newest one is shown.
let reviewAsked = 0;

export async function loadReview(): Promise<void> {
  if (!root()) return;
  const asked = ++reviewAsked;
  reviewBusy.value = true;
  try {
    const report = await invoke<Json>("virelo_review_workspace_diffs", { args: {} });
    const files = [...parseReview(text(report)), ...(await attachedReview(false))];
    const shown = reviewShown.value;
    const detailed = shown && files.some((f) => f.path === shown) ? await reviewDetail(shown) : null;
    if (asked !== reviewAsked) return;
    reviewFiles.value = files.map((f) => (detailed && f.path === shown ? { ...f, lines: detailed.lines } : f));
  } catch (error) {
    report(error);
  } finally {
    if (asked === reviewAsked) reviewBusy.value = false;
  }
}

// The attached folders' files this window saw the agent change, each against
// its text before the first change (one file's only, when `only` names it).
async function attachedReview(withLines: boolean, only = ""): Promise<ReviewFile[]> {
  const files: ReviewFile[] = [];
  for (const [path, file] of [...attachedBefore].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    if (only && path !== only) continue;
    let now = "";
    try {
      const content = await invoke<Json>("virelo_read_file", { path: file.key.slice(1), workspaceRootPath: file.folder });
      now = typeof content === "string" ? content : "";
    } catch {
      // A file that is gone reads as empty, as in the workspace's review.
    }
    const entry = reviewOf(path, file.before, now, withLines);
    if (entry) files.push(entry);
  }
  return files;
}

async function reviewDetail(path: string): Promise<ReviewFile | null> {
  if (attachedBefore.has(path)) return (await attachedReview(true, path))[0] ?? null;
  const report = await invoke<Json>("virelo_review_workspace_diffs", { args: { path } });
  return parseReview(text(report)).find((f) => f.path === path) ?? null;
}

export async function showDiff(path: string): Promise<void> {
  const key = keyOf(path);
  dockTab.value = "review";
  reviewShown.value = key;
  try {
    if (!reviewFiles.value.some((f) => f.path === key)) await loadReview();
    const detail = await reviewDetail(key);
    reviewFiles.value = reviewFiles.value.map((f) => (f.path === key && detail ? { ...f, lines: detail.lines } : f));
  } catch (error) {
    report(error);
  }
}

// The undo is told in the chat whose edit it undid, under the turn that made
// it, and kept in that chat's metadata so it is still there after a restart.
// A change no chat made (the person's own, seen on disk) has no chat to tell.
async function noteUndoInChat(undone: { id: string; threadId: string; turnId: string }, words: string): Promise<void> {
  if (!undone.threadId) return;
  const note: UndoNote = { mutationId: undone.id, turnId: undone.turnId, text: words };
  const log = logs.value.get(undone.threadId);
  if (log) {
    const next = new Map(logs.value);
    next.set(undone.threadId, placeUndoNote(log, note));
    logs.value = next;
  }
  const thread = await invoke<Json>("virelo_desktop_brain_load_thread", { threadId: undone.threadId });
  await invoke("virelo_desktop_brain_update_thread_meta", {
    args: { thread: { id: undone.threadId, metadata: { [UNDO_NOTES_KEY]: withUndoNote(thread, note) } } },
  });
}

// The file's text when it holds what the change left in it (line ends as
// the journal keeps them); null when it holds anything else or cannot be read.
async function resultOnDisk(place: FilePlace, file: MutationFile): Promise<string | null> {
  try {
    const content = await invoke<Json>("virelo_read_file", { path: place.key.slice(1), workspaceRootPath: place.folder });
    return typeof content === "string" && sameText(content, file.afterContent) ? content : null;
  } catch {
    return null;
  }
}

// The newest change of each file that an undo would reverse, when it is the
// chat's own and its result is still on disk.
async function standingOf(folder: string, threadId: string, place: FilePlace): Promise<string> {
  const latest = readMutation(await invoke<Json>("virelo_get_latest_workspace_mutation", { folder, path: place.shown }));
  const file = latest?.files.find((f) => f.path === journalPath(place.shown));
  if (!latest || !file || latest.threadId !== threadId) return "";
  return (await resultOnDisk(place, file)) !== null ? latest.id : "";
}

// Answers asked for one file may come back out of order; only the newest counts.
const standingAsked = new Map<string, number>();
let standingAsks = 0;

async function refreshStanding(paths: Iterable<string>): Promise<void> {
  const folder = root();
  const threadId = currentThread.value;
  if (!folder || !threadId) return;
  await Promise.all(
    [...paths].map(async (key) => {
      const asked = ++standingAsks;
      standingAsked.set(key, asked);
      let id = "";
      const place = placeOf(key);
      try {
        id = place.writable ? await standingOf(folder, threadId, place) : "";
      } catch {
        id = "";
      }
      if (standingAsked.get(key) !== asked || folder !== root() || threadId !== currentThread.value) return;
      const base = standing.value.threadId === threadId ? standing.value.changes : new Map<string, string>();
      const changes = new Map(base);
      if (id) changes.set(key, id);
      else changes.delete(key);
      standing.value = { threadId, changes };
    }),
  );
}

// Undoes run one at a time: each reads the journal and the disk the one
// before it left, and each chat note is written onto the notes the one
// before it stored (two undos pressed together kept only one note).
let undoing: Promise<unknown> = Promise.resolve();

// Undoes the newest recorded change of one file: its earlier text goes back
// on disk (or the file goes, when the change created it), the undo is
// recorded, and the undone change is marked rolled back. `changeId`, when
// given, is the change the person was offered to undo: if another took its
// place meanwhile, nothing is written. Nothing is written either when the
// file no longer holds what the change left, since the undo would overwrite
// text the person has not seen in the review.
export function undoLatest(path: string, changeId = ""): Promise<boolean> {
  const run = undoing.then(() => undoOnce(path, changeId));
  undoing = run.catch(() => false);
  return run;
}

async function undoOnce(path: string, changeId: string): Promise<boolean> {
  // The journal is the workspace's, under the path cards name (`shown`);
  // the file is `key` under `place.folder` (see placeOf).
  const folder = root();
  const place = placeOf(path);
  const { shown, key } = place;
  if (!folder) return false;
  const inWorkspace = place.folder === folder;
  try {
    const latest = place.writable ? readMutation(await invoke<Json>("virelo_get_latest_workspace_mutation", { folder, path: shown })) : null;
    const file = latest?.files.find((f) => f.path === journalPath(shown));
    if (!latest || !file) {
      banner.value = `No recorded change of ${shown} to undo.`;
      await refreshStanding([shown]);
      return false;
    }
    const seen = changeId && latest.id !== changeId ? null : await resultOnDisk(place, file);
    if (seen === null) {
      banner.value = changedSinceText(shown);
      // A change no event told of (an attached folder is not watched) shows
      // in the review as the file now is.
      if (dockTab.value === "review") void loadReview();
      await refreshStanding([shown]);
      return false;
    }
    const step = undoStep(file);
    const relative = key.slice(1);
    // The native side writes only while the file still holds the text read
    // here, under the file's lock: a write by anyone else since is kept, and
    // its refusal is the same banner.
    try {
      if (step.kind === "delete") await invoke("virelo_delete_file", { path: relative, workspaceRootPath: place.folder, expectedContent: seen });
      else if (step.kind === "restore") await invoke("virelo_write_file", { path: relative, content: "", keptOriginal: step.kept, source: "human", workspaceRootPath: place.folder, expectedContent: seen });
      else await invoke("virelo_write_file", { path: relative, content: step.content, source: "human", workspaceRootPath: place.folder, expectedContent: seen });
    } catch (error) {
      report(error);
      await refreshStanding([shown]);
      return false;
    }
    const undoId = newId("mutation");
    await invoke("virelo_record_workspace_mutation", { folder, args: { mutation: undoMutation(undoId, latest, file) } });
    await invoke("virelo_mark_workspace_mutation_rolled_back", { folder, args: { mutationId: latest.id, rollbackMutationId: undoId } });
    if (latest.threadId) {
      const writes = new Map(agentWrites.value);
      const rest = new Set(writes.get(latest.threadId) ?? []);
      rest.delete(shown);
      writes.set(latest.threadId, rest);
      agentWrites.value = writes;
    }
    // The file is back either way; a chat that cannot keep the note only
    // loses the line, so that failure is told but is not the undo's.
    await noteUndoInChat(latest, `Undid the change to ${shown}.`).catch(report);
    if (step.kind === "delete" && inWorkspace) tree.value = applyChange(tree.value, { rootPath: folder, action: "unlink", path: key, oldPath: "/", source: "desktop", beforeContent: null, content: null });
    await Promise.all([loadReview(), checkGeneration(), refreshStanding([shown])]);
    if (inWorkspace && openedFile.value?.path === key) await openFile(key);
    return true;
  } catch (error) {
    report(error);
    return false;
  }
}

// ---- terminal --------------------------------------------------------------

export const sessions = signal<Sessions>(new Map());
export const shownSession = signal<string>("");

// One look at the sessions at a time: a slow answer never piles up more
// reads behind it on the native side.
let refreshing = false;

export async function refreshSessions(): Promise<void> {
  if (refreshing) return;
  refreshing = true;
  try {
    // The answer is folded into the sessions as they are when it comes, not
    // as they were when it was asked for: a session started meanwhile keeps
    // what its start recorded.
    const asked = new Set(sessions.value.keys());
    const faces = await invoke<Json>("virelo_list_terminal_sessions");
    sessions.value = applyList(sessions.value, faces, asked);
    // Only sessions listed as live are read: a read that finds a session
    // finished takes it out of the window, and its final packet comes with
    // the completion event anyway.
    const live = [...sessions.value.values()].filter((session) => isLive(session.status));
    await Promise.all(live.map((session) => readSession(session.id)));
  } catch {
    // The list is asked again on the next tick.
  } finally {
    refreshing = false;
  }
}

async function readSession(id: string): Promise<void> {
  try {
    const packet = await invoke<Json>("virelo_read_terminal_session", { sessionId: id });
    sessions.value = applyPacket(sessions.value, id, packet);
  } catch (error) {
    if (errorText(error) === NOT_FOUND_TEXT) sessions.value = markGone(sessions.value, id);
  }
}

export async function startOwnTerminal(): Promise<void> {
  const folder = root();
  if (!folder) {
    banner.value = "Open a workspace folder before starting a terminal.";
    return;
  }
  const command = "bash -i";
  try {
    const ack = await invoke<Json>("virelo_execute_command", {
      command,
      workspaceRootPath: folder,
      options: { longRunning: true, spawnModality: "pty_server", stdinPolicy: "open" },
    });
    const id = isObject(ack) ? text(ack.sessionId) : "";
    if (!id) return;
    sessions.value = markMine(sessions.value, id, command);
    shownSession.value = id;
  } catch (error) {
    report(error);
  }
}

export async function sendInput(id: string, input: string): Promise<void> {
  try {
    const packet = await invoke<Json>("virelo_send_terminal_input", { sessionId: id, input });
    sessions.value = applyPacket(sessions.value, id, packet);
  } catch (error) {
    if (errorText(error) === NOT_FOUND_TEXT) sessions.value = markGone(sessions.value, id);
    else report(error);
  }
}

// Keys typed into the terminal screen, one queue a session.
const keyQueues = new Map<string, (text: string) => Promise<void>>();

export function typeKeys(id: string, keys: string): Promise<void> {
  let queue = keyQueues.get(id);
  if (!queue) {
    queue = inputQueue((text) => sendInput(id, text));
    keyQueues.set(id, queue);
  }
  return queue(keys);
}

// A shell of the person's own draws for the screen it is shown on.
export async function resizeScreen(id: string, rows: number, columns: number): Promise<void> {
  await invoke("virelo_resize_terminal", { sessionId: id, rows, columns }).catch(() => undefined);
}

// The session's bytes as its program wrote them, from `offset` on; none once
// the session is gone.
export async function readScreen(id: string, offset: number): Promise<ScreenSlice | null> {
  try {
    return readScreenSlice(await invoke<Json>("virelo_read_terminal_screen", { sessionId: id, offset }));
  } catch {
    return null;
  }
}

export async function stopSession(id: string): Promise<void> {
  try {
    const packet = await invoke<Json>("virelo_stop_terminal_session", { sessionId: id });
    sessions.value = applyPacket(sessions.value, id, packet);
  } catch (error) {
    if (errorText(error) === NOT_FOUND_TEXT) sessions.value = markGone(sessions.value, id);
    else report(error);
  }
}

// ---- snippets --------------------------------------------------------------

export type Snippet = { id: string; content: string; note: string; creator: string; agentVisible: boolean };
export const snippets = signal<Snippet[]>([]);
export const snippetQuery = signal("");
// Searches answer in any order (commands run on a pool): only the newest
// one asked may fill the list, even when an older one asked the same words
// before a save and answers after it.
let snippetSearches = 0;

export async function searchSnippets(query = snippetQuery.value): Promise<void> {
  snippetQuery.value = query;
  const asked = ++snippetSearches;
  try {
    const rows = await invoke<Json>("virelo_search_snippets", { query, limit: 50 });
    const list: Snippet[] = [];
    for (const row of Array.isArray(rows) ? rows : []) {
      if (isObject(row) && text(row.id)) list.push({ id: text(row.id), content: text(row.content), note: text(row.note), creator: text(row.creator), agentVisible: row.agentVisible !== false });
    }
    if (asked === snippetSearches) snippets.value = list;
  } catch (error) {
    report(error);
  }
}

export async function stashSnippet(content: string, note: string): Promise<boolean> {
  if (!content.trim()) return false;
  try {
    const input: JsonObject = { content };
    if (note.trim()) input.note = note.trim();
    if (currentThread.value) input.conversationId = currentThread.value;
    await invoke("virelo_stash_snippet", { input });
    await searchSnippets();
    return true;
  } catch (error) {
    report(error);
    return false;
  }
}

async function changeSnippet(command: string, args: JsonObject): Promise<boolean> {
  try {
    await invoke(command, args);
    await searchSnippets();
    return true;
  } catch (error) {
    report(error);
    return false;
  }
}

// Deleting takes the snippet out of the library for the person and the
// agent alike (it is archived, never shown again).
export const deleteSnippet = (id: string) => changeSnippet("virelo_set_snippet_archived", { id, archived: true });

export const editSnippet = (id: string, content: string, note: string) =>
  content.trim() ? changeSnippet("virelo_update_snippet_text", { id, content, note: note.trim() }) : Promise.resolve(false);

// A hidden snippet stays in the person's list; the agent's snippet search
// and reads no longer find it.
export const setSnippetHidden = (id: string, hidden: boolean) => changeSnippet("virelo_set_snippet_agent_visible", { id, agentVisible: !hidden });

// The composer keeps its draft itself; the snippet goes in at the caret the
// way typed text would, so the composer sees an ordinary input.
export function insertIntoComposer(content: string): boolean {
  const field = typeof document === "undefined" ? null : (document.getElementById("composer") as HTMLTextAreaElement | null);
  if (!field || field.disabled) {
    banner.value = "Open a chat to insert a snippet into its message.";
    return false;
  }
  screen.value = "chat";
  field.focus();
  field.setRangeText(content, field.selectionStart, field.selectionEnd, "end");
  field.dispatchEvent(new Event("input", { bubbles: true }));
  return true;
}

// ---- code index ------------------------------------------------------------

export const indexProgress = signal<{ current: number; total: number } | null>(null);
export const indexState = signal<"idle" | "building" | "done" | "failed">("idle");
// The folders the index's build could not read, and how many in all.
export const indexNotRead = signal<{ folders: NotRead[]; total: number }>({ folders: [], total: 0 });

function takeIndexNotRead(reply: Json): void {
  const folders: NotRead[] = [];
  let total = 0;
  if (isObject(reply) && Array.isArray(reply.notRead)) {
    for (const item of reply.notRead) {
      if (isObject(item) && typeof item.path === "string") folders.push({ path: item.path, reason: text(item.reason) });
    }
    total = typeof reply.notReadTotal === "number" ? reply.notReadTotal : folders.length;
  }
  indexNotRead.value = { folders, total };
}

export async function buildIndex(): Promise<void> {
  if (!root() || indexState.value === "building") return;
  batch(() => {
    indexState.value = "building";
    indexProgress.value = null;
  });
  try {
    const built = await invoke<Json>("virelo_index_workspace_blocks");
    batch(() => {
      takeIndexNotRead(built);
      indexState.value = "done";
    });
  } catch (error) {
    indexState.value = "failed";
    report(error);
  }
}

// The index is made ready as soon as a folder opens, so the agent's first
// query finds it built; the panel follows that build as it would its own.
let indexFolder = "";

export async function prepareIndex(folder: string): Promise<void> {
  if (indexState.value === "building") return;
  batch(() => {
    indexState.value = "building";
    indexProgress.value = null;
  });
  try {
    const ready = await invoke<Json>("virelo_prepare_workspace_index");
    if (root() !== folder) return;
    if (isObject(ready) && typeof ready.root === "string") indexFolder = ready.root;
    const files = isObject(ready) && typeof ready.files === "number" ? ready.files : 0;
    batch(() => {
      indexProgress.value = { current: files, total: files };
      takeIndexNotRead(ready);
      indexState.value = "done";
    });
  } catch (error) {
    if (root() !== folder) return;
    indexState.value = "failed";
    report(error);
  }
}

function receiveIndexProgress(payload: Json): void {
  if (!isObject(payload) || typeof payload.current !== "number" || typeof payload.total !== "number") return;
  // Another window's folder being built is not this panel's.
  const folder = typeof payload.root === "string" ? payload.root : "";
  if (folder && folder !== root() && folder !== indexFolder) return;
  indexProgress.value = { current: payload.current, total: payload.total };
}

// ---- split view and running turns -----------------------------------------

export const laneView = signal<LaneView>(CLASSIC_VIEW);
// Chats bound to a folder: only those can become the window's main chat.
export const bound = signal<ReadonlySet<string>>(new Set());
export const generating = signal<string[]>([]);
let runningChats = NO_RUNNING_CHATS;

// From a lane snapshot or the generating-changed event, unless the list
// shown is newer.
function takeRunning(value: Json): void {
  const next = takeGenerating(runningChats, value);
  if (next === runningChats) return;
  runningChats = next;
  generating.value = next.ids;
}

// A chat shown in a column or as a side chat: its stored turns are loaded
// once, joined with what the feed drew meanwhile (a chat can be drawn from
// its events before it is shown, when a turn starts in it elsewhere).
const loading = new Set<string>();
const loaded = new Set<string>();

async function ensureLog(id: string): Promise<void> {
  if (!id || loaded.has(id) || loading.has(id)) return;
  loading.add(id);
  try {
    const stored = logFromThread(id, await invoke<Json>("virelo_desktop_brain_load_thread", { threadId: id }));
    const next = new Map(logs.value);
    next.set(id, joinStoredAndLive(stored, logs.value.get(id)?.turns ?? []));
    logs.value = next;
    loaded.add(id);
  } catch {
    // A chat with no stored turns (a new side chat) has nothing to load.
  } finally {
    loading.delete(id);
  }
}

function takeView(value: Json): void {
  const view = readView(value);
  laneView.value = view;
  const chats = boundChats(value);
  if (chats) bound.value = new Set(chats);
  for (const id of view.columns) void ensureLog(id);
  const focus = focusedColumn(view);
  if (view.layout === "columns" && focus && focus !== currentThread.value) currentThread.value = focus;
}

export async function setSplit(columns: boolean): Promise<void> {
  try {
    takeView(await invoke<Json>("virelo_window_layout_set", { request: { layout: columns ? "columns" : "classic" } }));
  } catch (error) {
    report(error);
  }
}

async function columnCall(command: string, chatId = ""): Promise<void> {
  try {
    takeView(await invoke<Json>(command, chatId ? { request: { chatId } } : {}));
  } catch (error) {
    report(error);
  }
}

export const addColumn = () => columnCall("virelo_column_add");
export const focusColumn = (chatId: string) => columnCall("virelo_column_focus", chatId);
export const rotateIntoColumn = (chatId: string) => columnCall("virelo_column_rotate", chatId);
export const closeColumn = (chatId: string) => columnCall("virelo_column_unseat", chatId);

// A side chat of the window becomes its desk chat.
export async function promote(chatId: string): Promise<void> {
  try {
    await invoke<Json>("virelo_chat_lane_promote", { request: { chatId } });
    takeView(await invoke<Json>("virelo_chat_lane_snapshot"));
    currentThread.value = chatId;
  } catch (error) {
    report(error);
  }
}

// A seated side chat or the desk chat, shown without changing the desk: a
// message typed into a side chat stays in it.
export function showChat(id: string): void {
  screen.value = "chat";
  currentThread.value = id;
  void ensureLog(id);
}

export async function openSideChat(): Promise<void> {
  try {
    const outcome = await invoke<Json>("virelo_side_chat_open");
    const id = isObject(outcome) ? text(outcome.threadId) : "";
    takeView(await invoke<Json>("virelo_chat_lane_snapshot"));
    if (!id) return;
    if (laneView.value.layout === "columns") await rotateIntoColumn(id);
    else showChat(id);
  } catch (error) {
    report(error);
  }
}

export function chatTitle(id: string): string {
  return threads.value.find((t) => t.id === id)?.title || "Untitled chat";
}

// A running chat may belong to another folder (and another window): it is
// opened with its own folder, never taken into this one's.
export async function openRunning(chatId: string): Promise<void> {
  screen.value = "chat";
  if (laneView.value.columns.includes(chatId)) return focusColumn(chatId);
  if (laneView.value.seatedSide.includes(chatId)) return showChat(chatId);
  try {
    const folder = boundFolder(await invoke<Json>("virelo_chat_lane_snapshot"), chatId);
    if (folder && !sameFolder(folder, root())) await openWorkspace(folder, chatId);
    else if (folder) await selectThread(chatId);
    else showChat(chatId);
  } catch (error) {
    report(error);
  }
}

async function refreshLanes(): Promise<void> {
  try {
    const snapshot = await invoke<Json>("virelo_chat_lane_snapshot");
    laneView.value = readView(snapshot);
    bound.value = new Set(boundChats(snapshot) ?? []);
    for (const id of laneView.value.columns) void ensureLog(id);
    if (isObject(snapshot)) takeRunning(snapshot);
  } catch {
    // Lanes stay as last seen.
  }
}

// ---- start -------------------------------------------------------------

let started = false;

export function startPanels(): void {
  if (started) return;
  started = true;
  listen("virelo://desktop-fs-change", receiveFsChange);
  listen("virelo://terminal-boundary", (p) => (sessions.value = applyEvent(sessions.value, p)));
  listen("virelo://terminal-completion", (p) => (sessions.value = applyEvent(sessions.value, p)));
  listen("virelo://workspace-index-progress", receiveIndexProgress);
  listen("virelo://window-view-changed", (p) => takeView(p));
  listen("virelo://chat-lane-generating-changed", takeRunning);
  // The desk and the seated side chats move with these; the snapshot says how.
  listen("virelo://chat-lane-desk-changed", () => void refreshLanes());
  listen("virelo://open-lanes-changed", () => void refreshLanes());
  // A new workspace: its tree, its marks, its lanes.
  effect(() => {
    const folder = workspaceRoot.value;
    if (folder === treeRoot) return;
    treeRoot = folder;
    forgetAllPages();
    batch(() => {
      tree.value = [];
      treeOpen.value = new Set();
      treeMore.value = new Map();
      openedFile.value = null;
      reviewFiles.value = [];
      reviewShown.value = "";
      standing.value = { threadId: "", changes: new Map() };
      indexProgress.value = null;
      indexState.value = "idle";
      indexNotRead.value = { folders: [], total: 0 };
    });
    indexFolder = "";
    // As the native review forgets the workspace's earlier texts.
    attachedBefore.clear();
    if (folder) {
      loadPolicy(folder);
      void loadTree();
      void refreshLanes();
      void prepareIndex(folder);
    }
  });
  // The current chat's changed files are checked against the journal and the
  // disk whenever the chat or its list of changed files changes (not on
  // every streamed word, which also gives a new list).
  let standingFor = "";
  effect(() => {
    const threadId = currentThread.value;
    const folder = workspaceRoot.value;
    const paths = [...agentCandidates.value].sort();
    // An attached folder's file is looked up in that folder, once the
    // chat's folders are known.
    const attached = chatFolders.value.attached;
    const key = JSON.stringify([folder, threadId, paths, attached]);
    if (key === standingFor) return;
    standingFor = key;
    if (standing.peek().threadId !== threadId) standing.value = { threadId, changes: new Map() };
    void refreshStanding(paths);
  });
  // A folder that went leaves no tree behind that would claim it is there.
  effect(() => {
    if (!vanishedRoot.value) return;
    forgetAllPages();
    batch(() => {
      tree.value = [];
      treeOpen.value = new Set();
      treeMore.value = new Map();
      openedFile.value = null;
    });
  });
  setInterval(() => void checkGeneration(), 1500);
  setInterval(() => {
    if (root()) void refreshSessions();
  }, 700);
}
