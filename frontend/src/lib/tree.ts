// The workspace tree as the file panel keeps it: the first level when the
// workspace opens, each folder's entries when it is first opened (a very wide
// folder a page at a time), then the watcher's change events applied in
// place, so the panel follows the disk without rebuilding. A folder not yet
// listed has no children (null) and its changes are left for its listing. A
// generation that moved past what the panel has seen means it missed
// something, and only then are the listed levels fetched again.

import { isObject, text, type Json } from "./bridge";

export type TreeNode = {
  name: string;
  kind: "file" | "directory";
  path: string;
  size: number | null;
  children: TreeNode[] | null;
  // Set on a folder deeper than the native side reads (the limit it
  // gives): the folder is shown, what it holds never listed.
  depthLimit?: number;
  // Set on a folder the native side could not read (another user's,
  // mode 700), with the system's reason: shown, never listed.
  notRead?: string;
};

// A folder or an ignore file that could not be read, and why.
export type NotRead = { path: string; reason: string };

// Why a folder shows nothing: one sentence for the folders not read so far.
export function notReadSentence(folders: NotRead[]): string {
  const named = folders.map((f) => `${f.path} (${f.reason})`).join(", ");
  const one = folders.length === 1;
  return `${one ? "The folder" : "The folders"} ${named} could not be read: ${one ? "its" : "their"} files are not shown, watched, indexed or uploaded.`;
}

// The sentence for ignore files that are there but could not be read.
export function ignoreNotReadSentence(files: NotRead[]): string {
  const named = files.map((f) => `${f.path} (${f.reason})`).join(", ");
  const one = files.length === 1;
  return `${one ? "The ignore file" : "The ignore files"} ${named} could not be read: ${one ? "its" : "their"} rules are not applied.`;
}

// The folders of a page that could not be read.
export function notReadOf(nodes: TreeNode[]): NotRead[] {
  return nodes.filter((n) => n.notRead !== undefined).map((n) => ({ path: n.path, reason: n.notRead! }));
}

// `more` added to `known`, each path once; the same list back when nothing is new.
export function withNotRead(known: NotRead[], more: NotRead[]): NotRead[] {
  const fresh = more.filter((m) => !known.some((k) => k.path === m.path));
  return fresh.length ? [...known, ...fresh] : known;
}

// `known` once `folder` was listed from its start (`listed`, to its end or
// not): a folder of it listed as readable now drops out, and so does one
// it no longer holds, or one below a folder it no longer holds, once it was
// listed to its end.
export function withoutReadAgain(known: NotRead[], folder: string, listed: TreeNode[], toEnd: boolean): NotRead[] {
  const byPath = new Map(listed.map((n) => [n.path, n]));
  const stem = folder === "/" ? "/" : folder + "/";
  const kept = known.filter((k) => {
    if (!k.path.startsWith(stem) || k.path === stem) return true;
    const cut = k.path.indexOf("/", stem.length);
    const node = byPath.get(cut < 0 ? k.path : k.path.slice(0, cut));
    if (!node) return !toEnd;
    if (cut >= 0) return node.kind === "directory";
    return node.kind === "directory" && node.notRead !== undefined;
  });
  return kept.length === known.length ? known : kept;
}

function readNotRead(value: Json | undefined): NotRead[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) => (isObject(item) && typeof item.path === "string" ? [{ path: item.path, reason: text(item.reason) }] : []));
}

// Why a folder shows nothing, said once while the panel shows such a folder.
export function depthLimitSentence(limit: number): string {
  return `Folders deeper than ${limit} levels are not read: their files are not shown, watched, indexed or uploaded.`;
}

// The limit a page's folders name, if one of them is past it.
export function depthLimitOf(nodes: TreeNode[]): number | null {
  for (const node of nodes) if (node.depthLimit !== undefined) return node.depthLimit;
  return null;
}

export type FsAction = "add" | "addDir" | "change" | "unlink" | "unlinkDir" | "rename";

export type FsChange = {
  rootPath: string;
  action: FsAction;
  path: string;
  oldPath: string;
  source: string;
  beforeContent: string | null;
  content: string | null;
  // The copy the write kept of a file that held no text before it.
  beforeKept?: string;
};

const ACTIONS: FsAction[] = ["add", "addDir", "change", "unlink", "unlinkDir", "rename"];
const PORTAL = ".WorkspaceBrain";

function readNode(value: Json): TreeNode | null {
  if (!isObject(value)) return null;
  const path = text(value.path);
  if (!path) return null;
  const kind = value.kind === "directory" ? "directory" : "file";
  // A folder the native side has not listed yet comes with children null.
  const children = kind === "directory" && Array.isArray(value.children) ? readNodes(value.children) : null;
  const node: TreeNode = { name: text(value.name) || baseName(path), kind, path, size: typeof value.size === "number" ? value.size : null, children };
  if (kind === "directory" && typeof value.depthLimit === "number") node.depthLimit = value.depthLimit;
  if (kind === "directory" && typeof value.notRead === "string") node.notRead = value.notRead;
  return node;
}

function readNodes(value: Json | undefined): TreeNode[] {
  if (!Array.isArray(value)) return [];
  return value.map(readNode).filter((node): node is TreeNode => node !== null);
}

// The reply of the tree command: its top-level nodes.
export function readTree(build: Json): TreeNode[] {
  return readNodes(isObject(build) ? build.tree : build);
}

// `ignoreNotRead`: the ignore files on the way to the folder that could not
// be read, when there are any.
export type TreeLevel = { children: TreeNode[]; nextOffset: number | null; ignoreNotRead?: NotRead[] };

// The reply of the one-folder command: a page of the folder's entries and,
// when the folder goes on, where the next page starts.
export function readLevel(reply: Json): TreeLevel {
  const object = isObject(reply) ? reply : {};
  const next = object.nextOffset;
  const level: TreeLevel = { children: readNodes(object.children), nextOffset: typeof next === "number" ? next : null };
  const ignoreNotRead = readNotRead(object.ignoreNotRead);
  if (ignoreNotRead.length) level.ignoreNotRead = ignoreNotRead;
  return level;
}

// Puts a listed page under its folder ("/" is the root): the first page
// replaces what the folder held, a later one is added after it, leaving out
// entries a change event has already put there.
export function withLevel(nodes: TreeNode[], folder: string, page: TreeNode[], append: boolean): TreeNode[] {
  return placeLevel(nodes, folder, (held) => {
    if (!append || !held) return page;
    const known = new Set(held.map((n) => n.path));
    return [...held, ...page.filter((n) => !known.has(n.path))];
  });
}

// A folder listed again in place, whole: entries it no longer holds go, new
// ones come, and a folder it still holds keeps what was listed inside it
// while it can still be read and `keeps` it (a folder shown as not read
// shows nothing, and one not kept is listed when opened).
export function withRelistedLevel(nodes: TreeNode[], folder: string, page: TreeNode[], keeps: (path: string) => boolean = () => true): TreeNode[] {
  return placeLevel(nodes, folder, (held) => {
    const before = new Map((held ?? []).map((n) => [n.path, n]));
    return page.map((n) => {
      const old = before.get(n.path);
      const readable = n.notRead === undefined && n.depthLimit === undefined;
      return old?.kind === "directory" && n.kind === "directory" && old.children && readable && keeps(n.path) ? { ...n, children: old.children } : n;
    });
  });
}

function placeLevel(nodes: TreeNode[], folder: string, merged: (held: TreeNode[] | null) => TreeNode[]): TreeNode[] {
  if (folder === "/") return merged(nodes);
  let changed = false;
  const next = nodes.map((node) => {
    if (node.kind !== "directory") return node;
    if (node.path === folder) {
      changed = true;
      return { ...node, children: merged(node.children) };
    }
    if (node.children && folder.startsWith(node.path + "/")) {
      const inner = placeLevel(node.children, folder, merged);
      if (inner !== node.children) {
        changed = true;
        return { ...node, children: inner };
      }
    }
    return node;
  });
  return changed ? next : nodes;
}

function parentOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

// The folders a change leaves in doubt, to be listed again. The watcher says
// "change" for a path that was moved in from outside the workspace or out of
// it, so the tree may lack the path or still show it: its folder is listed
// again when the tree holds it whole (one not listed yet lists it when
// opened). A folder shown in pages (`paged`, listed to its end or not) is
// listed again after any change among its own entries: its next page starts
// at a count of entries, which an entry come or gone shifts, so a file would
// be skipped or shown twice.
export function foldersToRelist(nodes: TreeNode[], change: FsChange, paged: ReadonlySet<string>): string[] {
  const folders = new Set<string>();
  const touched = change.action === "rename" ? [change.path, change.oldPath] : [change.path];
  for (const path of touched) {
    const folder = parentOf(path);
    if (paged.has(folder) && !(change.action === "change" && change.source !== "desktop")) folders.add(folder);
  }
  if (change.action === "change" && change.oldPath === "/" && change.source === "desktop") {
    const folder = parentOf(change.path);
    const node = folder === "/" ? null : findNode(nodes, folder);
    if (folder === "/" || (node?.kind === "directory" && node.children)) folders.add(folder);
  }
  return [...folders];
}

export function readChange(payload: Json): FsChange | null {
  if (!isObject(payload)) return null;
  const action = ACTIONS.find((a) => a === payload.action);
  const path = keyOf(text(payload.path));
  if (!action || path === "/") return null;
  return {
    rootPath: text(payload.rootPath),
    action,
    path,
    oldPath: keyOf(text(payload.oldPath)),
    source: text(payload.source),
    beforeContent: typeof payload.beforeContent === "string" ? payload.beforeContent : null,
    content: typeof payload.content === "string" ? payload.content : null,
    ...(text(payload.beforeKept) ? { beforeKept: text(payload.beforeKept) } : {}),
  };
}

// Workspace form: one leading slash, no trailing slash. A path as the
// program prints it: "/" separates names, and a "\\" is part
// of an escape in a name ("\\xff", a backslash doubled), never a separator.
export function keyOf(path: string): string {
  const parts = path.split("/").filter((part) => part && part !== ".");
  return "/" + parts.join("/");
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function isPortal(node: TreeNode): boolean {
  return node.path === "/" + PORTAL || node.name === PORTAL;
}

// Siblings as the native build orders them: the brain portal, then folders,
// then files, each by lower-cased name.
export function compareNodes(a: TreeNode, b: TreeNode): number {
  if (isPortal(a) !== isPortal(b)) return isPortal(a) ? -1 : 1;
  if (a.kind !== b.kind) return a.kind === "directory" ? -1 : 1;
  const x = a.name.toLowerCase();
  const y = b.name.toLowerCase();
  return x < y ? -1 : x > y ? 1 : 0;
}

function without(nodes: TreeNode[], path: string): { nodes: TreeNode[]; removed: TreeNode | null } {
  let removed: TreeNode | null = null;
  const next: TreeNode[] = [];
  let changed = false;
  for (const node of nodes) {
    if (node.path === path) {
      removed = node;
      changed = true;
      continue;
    }
    if (node.children && path.startsWith(node.path + "/")) {
      const inner = without(node.children, path);
      if (inner.removed) {
        removed = inner.removed;
        changed = true;
        next.push({ ...node, children: inner.nodes });
        continue;
      }
    }
    next.push(node);
  }
  return { nodes: changed ? next : nodes, removed };
}

function rebase(node: TreeNode, path: string): TreeNode {
  return {
    ...node,
    path,
    name: baseName(path),
    children: node.children ? node.children.map((child) => rebase(child, `${path}/${child.name}`)) : null,
  };
}

// Puts `node` at its path, making the folders above it; an entry already
// there keeps its place (a second "add" of the same file changes nothing).
function withNode(nodes: TreeNode[], node: TreeNode, parent = ""): TreeNode[] {
  const rest = node.path.slice(parent.length + 1);
  const slash = rest.indexOf("/");
  if (slash < 0) {
    if (nodes.some((n) => n.path === node.path)) return nodes;
    return [...nodes, node].sort(compareNodes);
  }
  const folderPath = `${parent}/${rest.slice(0, slash)}`;
  const folder = nodes.find((n) => n.path === folderPath);
  if (folder && folder.kind === "directory") {
    // Not listed yet: its listing will show the entry.
    if (!folder.children) return nodes;
    const inner = withNode(folder.children, node, folderPath);
    return inner === folder.children ? nodes : nodes.map((n) => (n === folder ? { ...folder, children: inner } : n));
  }
  const made: TreeNode = { name: baseName(folderPath), kind: "directory", path: folderPath, size: null, children: withNode([], node, folderPath) };
  return [...nodes.filter((n) => n.path !== folderPath), made].sort(compareNodes);
}

export function applyChange(nodes: TreeNode[], change: FsChange): TreeNode[] {
  const leaf = (kind: TreeNode["kind"], path: string): TreeNode => ({
    name: baseName(path),
    kind,
    path,
    size: kind === "file" && change.content !== null ? change.content.length : null,
    children: kind === "directory" ? [] : null,
  });
  switch (change.action) {
    case "add":
      return withNode(nodes, leaf("file", change.path));
    case "addDir":
      return withNode(nodes, leaf("directory", change.path));
    case "unlink":
    case "unlinkDir":
      return without(nodes, change.path).nodes;
    case "rename": {
      const { nodes: rest, removed } = without(nodes, change.oldPath);
      const moved = removed ? rebase(removed, change.path) : leaf("file", change.path);
      return withNode(rest, moved);
    }
    case "change":
      return nodes;
  }
}

export function findNode(nodes: TreeNode[], path: string): TreeNode | null {
  for (const node of nodes) {
    if (node.path === path) return node;
    if (node.children && path.startsWith(node.path + "/")) return findNode(node.children, path);
  }
  return null;
}

export type TreeRow = { node: TreeNode; depth: number; more?: undefined } | { more: string; depth: number; node?: undefined };

// The rows a panel shows: every node whose folders above it are open, and
// after the entries of a folder that goes on (`more`, by folder path, "/" the
// root) a row that lists its next page.
export function visibleRows(nodes: TreeNode[], open: ReadonlySet<string>, more: ReadonlyMap<string, number> = new Map(), depth = 0, folder = "/"): TreeRow[] {
  const rows: TreeRow[] = [];
  for (const node of nodes) {
    rows.push({ node, depth });
    if (node.children && open.has(node.path)) rows.push(...visibleRows(node.children, open, more, depth + 1, node.path));
  }
  if (more.has(folder)) rows.push({ more: folder, depth });
  return rows;
}

// What a tree generation read from the native side asks of the panel. Zero
// means the root has recorded none yet, which tells nothing. A generation
// that moved while change events came in is the watcher's own count of the
// bursts the panel has already applied, so the panel takes it as seen; one
// that moved in silence means a change the panel did not hear of, and only
// then is the whole tree fetched again.
export type GenerationStep = "same" | "adopt" | "refetch";

export function generationStep(seen: number, now: number, heardEvents: boolean): GenerationStep {
  if (now === 0 || now === seen) return "same";
  return heardEvents ? "adopt" : "refetch";
}

// ---- marks -----------------------------------------------------------------

export type AiFilePolicy = { hiddenPaths: string[]; editBlockedPaths: string[] };
export const EMPTY_POLICY: AiFilePolicy = { hiddenPaths: [], editBlockedPaths: [] };

// An entry covers itself and everything below it.
export function coveredBy(path: string, entries: string[]): boolean {
  const key = keyOf(path);
  return entries.some((entry) => {
    const e = keyOf(entry);
    return e !== "/" && (key === e || key.startsWith(e + "/"));
  });
}

export type PolicyMark = "hidden" | "editBlocked";

export function policyMark(path: string, policy: AiFilePolicy): PolicyMark | null {
  if (coveredBy(path, policy.hiddenPaths)) return "hidden";
  if (coveredBy(path, policy.editBlockedPaths)) return "editBlocked";
  return null;
}

// Cycles one path's own mark: none, hidden from the agent, closed to its
// edits, none again.
export function cyclePolicy(policy: AiFilePolicy, path: string): AiFilePolicy {
  const key = keyOf(path);
  const hidden = policy.hiddenPaths.map(keyOf);
  const blocked = policy.editBlockedPaths.map(keyOf);
  if (hidden.includes(key)) return { hiddenPaths: hidden.filter((p) => p !== key), editBlockedPaths: [...blocked, key] };
  if (blocked.includes(key)) return { hiddenPaths: hidden, editBlockedPaths: blocked.filter((p) => p !== key) };
  return { hiddenPaths: [...hidden, key], editBlockedPaths: blocked };
}

export function readPolicy(value: unknown): AiFilePolicy {
  if (!isObject(value as Json)) return EMPTY_POLICY;
  const object = value as { [key: string]: Json };
  const list = (v: Json | undefined) => (Array.isArray(v) ? v.filter((e): e is string => typeof e === "string") : []);
  return { hiddenPaths: list(object.hiddenPaths), editBlockedPaths: list(object.editBlockedPaths) };
}
