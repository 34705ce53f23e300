import { beforeAll, describe, expect, it, vi } from "vitest";
import type { Json, JsonObject } from "../src/lib/bridge";
import { findNode, visibleRows } from "../src/lib/tree";

// A native side whose answers the test releases by hand, so that a command
// can be made to answer while another is still on its way.
type Pending = { name: string; args: JsonObject; resolve: (value: Json) => void; reject: (error: Error) => void };
const pending: Pending[] = [];
const listeners = new Map<string, (event: { event: string; payload: Json }) => void>();

function emit(event: string, payload: Json): void {
  listeners.get(event)?.({ event, payload });
}

function answer(name: string, value: Json, last = false): void {
  const matching = pending.map((p, i) => (p.name === name ? i : -1)).filter((i) => i >= 0);
  const at = (last ? matching[matching.length - 1] : matching[0]) ?? -1;
  if (at < 0) throw new Error(`no ${name} waiting`);
  pending.splice(at, 1)[0]!.resolve(value);
}

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

let store: typeof import("../src/ui/panels/store");
let state: typeof import("../src/state");

beforeAll(async () => {
  (globalThis as { window?: unknown }).window = {
    __VUDOVOVEVIZ__: {
      invoke: (name: string, args: JsonObject = {}) =>
        new Promise<Json>((resolve, reject) => pending.push({ name, args, resolve, reject })),
      listen: (name: string, fn: (event: { event: string; payload: Json }) => void) => {
        listeners.set(name, fn);
        return () => listeners.delete(name);
      },
    },
  };
  state = await import("../src/state");
  store = await import("../src/ui/panels/store");
  // The panels' periodic looks stay still; each test asks what it needs.
  vi.useFakeTimers();
  store.startPanels();
});

describe("terminal sessions kept by the panel", () => {
  it("keeps a session the person started while the list was on its way", async () => {
    state.workspaceRoot.value = "/w";
    await settle();
    // What opening the workspace asked for is not this test's business.
    pending.length = 0;
    const listing = store.refreshSessions();
    const starting = store.startOwnTerminal();
    await settle();
    expect(pending.map((p) => p.name)).toEqual(["virelo_list_terminal_sessions", "virelo_execute_command"]);
    expect(pending[1]!.args).toMatchObject({ command: "bash -i", workspaceRootPath: "/w" });
    answer("virelo_execute_command", { sessionId: "me", initialStatus: "running" });
    await starting;
    // The list was taken before the start and does not name the new session.
    answer("virelo_list_terminal_sessions", [{ sessionId: "agent", status: "running", command: "make" }]);
    await settle();
    while (pending.length) answer(pending[0]!.name, JSON.stringify({ text: "", boundary: { status: "running", recentOutput: "" } }));
    await listing;
    const me = store.sessions.value.get("me");
    expect(me).toMatchObject({ mine: true, command: "bash -i", stdinOpen: true, status: "running" });
    expect(store.shownSession.value).toBe("me");
    expect(store.sessions.value.get("agent")).toMatchObject({ mine: false, command: "make" });
  });
});

describe("file tree kept by the panel", () => {
  const dir = (path: string) => ({ name: path.slice(path.lastIndexOf("/") + 1), kind: "directory", path, children: null });
  const file = (path: string) => ({ name: path.slice(path.lastIndexOf("/") + 1), kind: "file", path, size: 1, children: null });
  const paths = (nodes: typeof store.tree.value): string[] => nodes.flatMap((n) => [n.path, ...paths(n.children ?? [])]);
  const asked = (name: string) => pending.filter((p) => p.name === name).map((p) => p.args);

  it("lists the first level, then a folder when it opens, keeping a file made while it was listed", async () => {
    pending.length = 0;
    state.workspaceRoot.value = "/t";
    await settle();
    answer("virelo_workspace_tree_generation", 5);
    await settle();
    // Never the whole tree: the root's own entries only.
    expect(pending.map((p) => p.name)).not.toContain("virelo_build_file_tree");
    expect(asked("virelo_file_tree_level")).toEqual([{ path: "/" }]);
    answer("virelo_file_tree_level", { children: [dir("/src"), file("/top.txt")], nextOffset: null, total: 2 });
    await settle();
    expect(paths(store.tree.value)).toEqual(["/src", "/top.txt"]);
    expect(store.treeGeneration.value).toBe(5);

    store.toggleFolder("/src");
    await settle();
    expect(asked("virelo_file_tree_level")).toEqual([{ path: "/src" }]);
    // The listing read the folder before the file came; its event comes first.
    emit("virelo://desktop-fs-change", { rootPath: "/t", action: "add", path: "/src/new.txt", source: "desktop", oldPath: null, newPath: null });
    answer("virelo_file_tree_level", { children: [file("/src/old.txt")], nextOffset: null, total: 1 });
    await settle();
    expect(paths(store.tree.value)).toEqual(["/src", "/src/new.txt", "/src/old.txt", "/top.txt"]);
  });

  it("lists a wide folder's next page from its more row, and lists the open folders again when the tree is fetched afresh", async () => {
    pending.length = 0;
    const reloading = store.loadTree();
    await settle();
    answer("virelo_workspace_tree_generation", 6);
    await settle();
    answer("virelo_file_tree_level", { children: [dir("/src"), file("/top.txt")], nextOffset: null, total: 2 });
    await settle();
    // "/src" stayed open from the test before.
    expect(asked("virelo_file_tree_level")).toEqual([{ path: "/src" }]);
    answer("virelo_file_tree_level", { children: [file("/src/a.txt")], nextOffset: 1, total: 2 });
    await reloading;
    expect(store.treeMore.value).toEqual(new Map([["/src", 1]]));
    expect(store.treeGeneration.value).toBe(6);

    const more = store.loadMore("/src");
    await settle();
    expect(asked("virelo_file_tree_level")).toEqual([{ path: "/src", offset: 1 }]);
    answer("virelo_file_tree_level", { children: [file("/src/b.txt")], nextOffset: null, total: 2 });
    await more;
    expect(paths(store.tree.value)).toEqual(["/src", "/src/a.txt", "/src/b.txt", "/top.txt"]);
    expect(store.treeMore.value.size).toBe(0);
  });

  // A wide folder "/wide" of a.txt to e.txt, two entries a page.
  it("keeps a folder shown in pages true to the disk and its pages loaded when an entry leaves it", async () => {
    const page = (at: number, names: string[]) => ({ children: names.slice(at, at + 2).map((n) => file(`/wide/${n}`)), nextOffset: at + 2 < names.length ? at + 2 : null });
    const serve = async (names: string[]) => {
      for (let i = 0; i < 20; i++) {
        await settle();
        const next = pending.find((p) => p.name === "virelo_file_tree_level");
        if (!next) return;
        answer("virelo_file_tree_level", page(Number(next.args.offset ?? 0), names));
      }
    };
    const moved = (action: string, path: string) =>
      emit("virelo://desktop-fs-change", { rootPath: "/t", action, path, source: "desktop", oldPath: null, newPath: null });
    const wide = () => paths(store.tree.value).filter((p) => p.startsWith("/wide/"));
    pending.length = 0;
    const reloading = store.loadTree();
    await settle();
    answer("virelo_workspace_tree_generation", 7);
    await settle();
    answer("virelo_file_tree_level", { children: [dir("/src"), dir("/wide")], nextOffset: null });
    await settle();
    answer("virelo_file_tree_level", { children: [file("/src/a.txt")], nextOffset: null });
    await reloading;
    store.toggleFolder("/wide");
    await serve(["a.txt", "b.txt", "c.txt", "d.txt", "e.txt"]);
    expect(wide()).toEqual(["/wide/a.txt", "/wide/b.txt"]);
    expect(store.treeMore.value.get("/wide")).toBe(2);

    // b.txt moved out of the workspace: its row goes, and the next page
    // starts after the entries shown, c.txt not skipped.
    moved("change", "/wide/b.txt");
    vi.advanceTimersByTime(100);
    await serve(["a.txt", "c.txt", "d.txt", "e.txt"]);
    expect(wide()).toEqual(["/wide/a.txt", "/wide/c.txt"]);
    const more = store.loadMore("/wide");
    await serve(["a.txt", "c.txt", "d.txt", "e.txt"]);
    await more;
    expect(wide()).toEqual(["/wide/a.txt", "/wide/c.txt", "/wide/d.txt", "/wide/e.txt"]);
    expect(store.treeMore.value.has("/wide")).toBe(false);

    // Listed to its end, the folder stays listed to its end when a file is
    // removed, and when the tree is fetched afresh.
    moved("unlink", "/wide/c.txt");
    vi.advanceTimersByTime(100);
    await serve(["a.txt", "d.txt", "e.txt"]);
    expect(wide()).toEqual(["/wide/a.txt", "/wide/d.txt", "/wide/e.txt"]);
    expect(store.treeMore.value.has("/wide")).toBe(false);
    const again = store.loadTree();
    await settle();
    answer("virelo_workspace_tree_generation", 8);
    await settle();
    answer("virelo_file_tree_level", { children: [dir("/src"), dir("/wide")], nextOffset: null });
    await settle();
    answer("virelo_file_tree_level", { children: [file("/src/a.txt")], nextOffset: null });
    await serve(["a.txt", "d.txt", "e.txt", "f.txt"]);
    await again;
    expect(wide()).toEqual(["/wide/a.txt", "/wide/d.txt", "/wide/e.txt", "/wide/f.txt"]);
    expect(store.treeMore.value.has("/wide")).toBe(false);

    // A "more" pressed before a pending listing runs waits for it.
    moved("add", "/wide/b.txt");
    const early = store.loadMore("/wide");
    await serve(["a.txt", "b.txt", "d.txt", "e.txt", "f.txt"]);
    await early;
    expect(wide()).toEqual(["/wide/a.txt", "/wide/b.txt", "/wide/d.txt", "/wide/e.txt", "/wide/f.txt"]);

    // A change while the folder is being listed again lists it once more
    // after that listing, never twice at once.
    moved("unlink", "/wide/d.txt");
    vi.advanceTimersByTime(100);
    await settle();
    expect(asked("virelo_file_tree_level")).toEqual([{ path: "/wide" }]);
    moved("unlink", "/wide/e.txt");
    vi.advanceTimersByTime(100);
    await settle();
    expect(asked("virelo_file_tree_level")).toEqual([{ path: "/wide" }]);
    await serve(["a.txt", "b.txt", "f.txt"]);
    expect(wide()).toEqual(["/wide/a.txt", "/wide/b.txt", "/wide/f.txt"]);
    expect(pending.filter((p) => p.name === "virelo_file_tree_level")).toEqual([]);
  });
});

describe("file tree listed again while files come and go", () => {
  const dir = (path: string, extra: object = {}) => ({ name: path.slice(path.lastIndexOf("/") + 1), kind: "directory", path, children: null, ...extra });
  const file = (path: string) => ({ name: path.slice(path.lastIndexOf("/") + 1), kind: "file", path, size: 1, children: null });
  const paths = (nodes: typeof store.tree.value): string[] => nodes.flatMap((n) => [n.path, ...paths(n.children ?? [])]);
  const levels = () => pending.filter((p) => p.name === "virelo_file_tree_level").map((p) => p.args);
  const changed = (action: string, path: string) =>
    emit("virelo://desktop-fs-change", { rootPath: "/p", action, path, source: "desktop", oldPath: null, newPath: null });
  // The workspace "/p": the root's entries as `top` lists them, and "/wide"
  // as `wide` holds it, two entries a page.
  let top: Json[] = [];
  let wide: string[] = [];
  const pageOf = (args: JsonObject): Json => {
    if (args.path === "/") return { children: top, nextOffset: null };
    const at = Number(args.offset ?? 0);
    return { children: wide.slice(at, at + 2).map((n) => file(`/wide/${n}`)), nextOffset: at + 2 < wide.length ? at + 2 : null };
  };
  // Answers the listing asked for first, from the disk as it is now.
  const answerOne = async (): Promise<boolean> => {
    await settle();
    const next = pending.find((p) => p.name === "virelo_file_tree_level");
    if (!next) return false;
    answer("virelo_file_tree_level", pageOf(next.args));
    await settle();
    return true;
  };
  const serveAll = async () => {
    for (let i = 0; i < 200 && (await answerOne()); i++);
  };
  const shownWide = () => paths(store.tree.value).filter((p) => p.startsWith("/wide/")).map((p) => p.slice(6));
  const openWorkspace = async () => {
    pending.length = 0;
    state.workspaceRoot.value = "";
    await settle();
    state.workspaceRoot.value = "/p";
    await settle();
    answer("virelo_workspace_tree_generation", 1);
    await serveAll();
  };
  const names = (count: number) => Array.from({ length: count }, (_, i) => `f${String(i).padStart(2, "0")}.txt`);

  it("keeps a page whose listing was on its way when a change lists the folder again", async () => {
    top = [dir("/wide")];
    wide = names(8);
    await openWorkspace();
    store.toggleFolder("/wide");
    await serveAll();
    expect(shownWide()).toEqual(["f00.txt", "f01.txt"]);
    const more = store.loadMore("/wide");
    await settle();
    expect(levels()).toEqual([{ path: "/wide", offset: 2 }]);
    // A file comes while the page is on its way; its listing again waits for it.
    wide = ["e.txt", ...wide];
    changed("add", "/wide/e.txt");
    vi.advanceTimersByTime(100);
    await settle();
    expect(levels()).toEqual([{ path: "/wide", offset: 2 }]);
    await serveAll();
    await more;
    expect(shownWide()).toEqual(["e.txt", "f00.txt", "f01.txt", "f02.txt"]);
    expect(store.treeMore.value.get("/wide")).toBe(4);
  });

  it("lists a page asked for while the folder is being listed again with that listing", async () => {
    top = [dir("/wide")];
    wide = names(8);
    await openWorkspace();
    store.toggleFolder("/wide");
    await serveAll();
    wide = wide.filter((n) => n !== "f00.txt");
    changed("unlink", "/wide/f00.txt");
    vi.advanceTimersByTime(100);
    await settle();
    expect(levels()).toEqual([{ path: "/wide" }]);
    const more = store.loadMore("/wide");
    await serveAll();
    await more;
    expect(shownWide()).toEqual(["f01.txt", "f02.txt", "f03.txt", "f04.txt"]);
    expect(store.treeMore.value.get("/wide")).toBe(4);
  });

  // Each step presses "more", adds a file and removes one, and lets one
  // listing answer, so that pages, changes and listings again cross in
  // every order.
  it("ends with every page pressed for while files come and go, and the folder listed to its end", async () => {
    top = [dir("/wide")];
    wide = names(40);
    await openWorkspace();
    store.toggleFolder("/wide");
    await serveAll();
    const presses: Promise<void>[] = [];
    for (let step = 0; step < 30; step++) {
      presses.push(store.loadMore("/wide"));
      const added = `g${String(step).padStart(2, "0")}.txt`;
      const removed = wide[(step * 7) % wide.length]!;
      wide = [...wide.filter((n) => n !== removed), added].sort();
      changed("add", `/wide/${added}`);
      changed("unlink", `/wide/${removed}`);
      if (step % 3 === 0) vi.advanceTimersByTime(60);
      await answerOne();
    }
    vi.advanceTimersByTime(100);
    await serveAll();
    await Promise.all(presses);
    // 40 entries make 20 pages; 31 pages were asked for.
    expect(shownWide()).toEqual(wide);
    expect(store.treeMore.value.has("/wide")).toBe(false);
  });

  it("keeps the open folders' rows while the whole tree is read again", async () => {
    top = [dir("/src"), dir("/old"), file("/top.txt")];
    await openWorkspace();
    const srcPage = (names: string[]) => ({ children: names.map((n) => file(`/src/${n}`)), nextOffset: null });
    store.toggleFolder("/src");
    await settle();
    answer("virelo_file_tree_level", srcPage(["a.txt", "b.txt"]));
    store.toggleFolder("/old");
    await settle();
    answer("virelo_file_tree_level", { children: [file("/old/x.txt")], nextOffset: null });
    store.toggleFolder("/old");
    await settle();
    const reading = store.loadTree();
    await settle();
    answer("virelo_workspace_tree_generation", 9);
    await settle();
    answer("virelo_file_tree_level", { children: [dir("/src"), dir("/old"), file("/top.txt"), file("/two.txt")], nextOffset: null });
    await settle();
    // The root is in place, "/src" not listed again yet: it still shows its files.
    expect(levels()).toEqual([{ path: "/src" }]);
    const rows = () => visibleRows(store.tree.value, store.treeOpen.value).map((r) => r.node!.path);
    expect(rows()).toEqual(["/src", "/src/a.txt", "/src/b.txt", "/old", "/top.txt", "/two.txt"]);
    answer("virelo_file_tree_level", srcPage(["a.txt", "b.txt", "c.txt"]));
    await reading;
    expect(rows()).toEqual(["/src", "/src/a.txt", "/src/b.txt", "/src/c.txt", "/old", "/top.txt", "/two.txt"]);
    expect(store.treeGeneration.value).toBe(9);
    // The closed folder let go of what it held and is listed when opened.
    store.toggleFolder("/old");
    await settle();
    expect(levels()).toEqual([{ path: "/old" }]);
    answer("virelo_file_tree_level", { children: [file("/old/y.txt")], nextOffset: null });
    await settle();
    expect(rows()).toContain("/old/y.txt");
    expect(rows()).not.toContain("/old/x.txt");
  });

  it("lets an open folder's rows go when it can no longer be read, and lists it again when it can", async () => {
    top = [dir("/locked"), file("/top.txt")];
    await openWorkspace();
    store.toggleFolder("/locked");
    await settle();
    answer("virelo_file_tree_level", { children: [file("/locked/x.txt")], nextOffset: null });
    await settle();
    expect(paths(store.tree.value)).toEqual(["/locked", "/locked/x.txt", "/top.txt"]);

    top = [dir("/locked", { notRead: "Permission denied" }), file("/top.txt")];
    changed("change", "/locked");
    vi.advanceTimersByTime(100);
    await serveAll();
    expect(paths(store.tree.value)).toEqual(["/locked", "/top.txt"]);
    expect(findNode(store.tree.value, "/locked")?.notRead).toBe("Permission denied");
    expect(store.treeNotRead.value.folders).toEqual([{ path: "/locked", reason: "Permission denied" }]);

    top = [dir("/locked"), file("/top.txt")];
    changed("change", "/locked");
    vi.advanceTimersByTime(100);
    await settle();
    expect(levels()).toEqual([{ path: "/" }]);
    answer("virelo_file_tree_level", pageOf({ path: "/" }));
    await settle();
    expect(levels()).toEqual([{ path: "/locked" }]);
    answer("virelo_file_tree_level", { children: [file("/locked/x.txt"), file("/locked/y.txt")], nextOffset: null });
    await settle();
    expect(paths(store.tree.value)).toEqual(["/locked", "/locked/x.txt", "/locked/y.txt", "/top.txt"]);
    expect(store.treeNotRead.value.folders).toEqual([]);
  });
});

describe("diff review kept by the panel", () => {
  it("shows the newest review when an older one answers last", async () => {
    pending.length = 0;
    const before = store.loadReview();
    const after = store.loadReview();
    await settle();
    answer("virelo_review_workspace_diffs", "Workspace Diffs\nNo current workspace changes.", true);
    await after;
    answer("virelo_review_workspace_diffs", "Workspace Diffs\n- /a.txt modified +1 -1");
    await before;
    expect(store.reviewFiles.value).toEqual([]);
    expect(store.reviewBusy.value).toBe(false);
  });
});

describe("undo told in the chat whose edit it undid", () => {
  it("puts the line under the edit's turn in its own chat and keeps it with that chat", async () => {
    pending.length = 0;
    state.workspaceRoot.value = "/u";
    await settle();
    pending.length = 0;
    const turn = (turnId: string) => ({ turnId, userText: turnId, status: "complete" as const, model: "", entries: [] });
    state.logs.value = new Map([
      ["edits", { threadId: "edits", turns: [turn("t-edit"), turn("t-later")] }],
      ["other", { threadId: "other", turns: [turn("t-other")] }],
    ]);
    state.currentThread.value = "other";
    const undoing = store.undoLatest("/src/a.txt");
    await settle();
    answer("virelo_get_latest_workspace_mutation", {
      id: "m1", threadId: "edits", turnId: "t-edit", toolName: "agent_edit",
      files: [{ path: "/src/a.txt", operation: "modify", beforeContent: "old\n", afterContent: "new\n" }],
    });
    const stored = { id: "edits", metadata: { title: "kept", undoNotes: [{ mutationId: "m0", turnId: "t-later", text: "Undid the change to /b.txt." }] }, turns: [] };
    const asked: Pending[] = [];
    let done = false;
    void undoing.then(() => (done = true));
    for (let i = 0; i < 50 && !done; i++) {
      await settle();
      const next = pending[0];
      if (!next) continue;
      asked.push(next);
      answer(next.name, next.name === "virelo_desktop_brain_load_thread" ? stored : next.name === "virelo_review_workspace_diffs" ? "Workspace Diffs\n" : next.name === "virelo_read_file" ? "new\r\n" : null);
      await settle();
    }
    expect(await undoing).toBe(true);
    const notices = (id: string) => state.logs.value.get(id)!.turns.map((t) => t.entries.flatMap((e) => (e.kind === "notice" ? [e.text] : [])));
    expect(notices("edits")).toEqual([["Undid the change to /src/a.txt."], []]);
    expect(notices("other")).toEqual([[]]);
    const saved = asked.find((p) => p.name === "virelo_desktop_brain_update_thread_meta");
    expect(saved?.args).toEqual({
      args: {
        thread: {
          id: "edits",
          metadata: {
            undoNotes: [
              { mutationId: "m0", turnId: "t-later", text: "Undid the change to /b.txt." },
              { mutationId: "m1", turnId: "t-edit", text: "Undid the change to /src/a.txt." },
            ],
          },
        },
      },
    });
  });
});

describe("undo of a change", () => {
  const edit = (id: string, path: string) => ({
    id, threadId: "edits", turnId: "t-edit", toolName: "agent_edit",
    files: [{ path, operation: "modify", beforeContent: "old\n", afterContent: "new\n" }],
  });

  // Answers every command as a native side holding `disk` and the chat's
  // stored metadata would, until `until` settles; the names asked, in order.
  // `before` runs as each command arrives, before it is answered. A write or
  // delete that carries the text it expects is refused, as the native side
  // refuses it, when the disk holds other text.
  async function serve(
    until: Promise<unknown>,
    disk: Map<string, string>,
    latest: (path: string) => Json,
    metadata: { value: JsonObject },
    before: (asked: Pending) => void = () => {},
  ): Promise<Pending[]> {
    const asked: Pending[] = [];
    let done = false;
    void until.then(() => (done = true));
    for (let i = 0; i < 200 && !done; i++) {
      await settle();
      const next = pending[0];
      if (!next) continue;
      asked.push(next);
      before(next);
      const path = typeof next.args.path === "string" ? next.args.path : "";
      const expected = next.args.expectedContent;
      if ((next.name === "virelo_write_file" || next.name === "virelo_delete_file") && typeof expected === "string" && disk.get(`/${path}`) !== expected) {
        pending.shift()!.reject(new Error(`/${path} has changed since that change was made, so Undo left it as it is.`));
        await settle();
        continue;
      }
      let value: Json = null;
      if (next.name === "virelo_get_latest_workspace_mutation") value = latest(path);
      else if (next.name === "virelo_read_file") value = disk.get(`/${path}`) ?? null;
      else if (next.name === "virelo_write_file") disk.set(`/${path}`, String(next.args.content));
      else if (next.name === "virelo_delete_file") disk.delete(`/${path}`);
      else if (next.name === "virelo_desktop_brain_load_thread") value = { id: "edits", metadata: metadata.value, turns: [] };
      else if (next.name === "virelo_desktop_brain_update_thread_meta") {
        const thread = (next.args.args as JsonObject).thread as JsonObject;
        metadata.value = { ...metadata.value, ...(thread.metadata as JsonObject) };
      } else if (next.name === "virelo_review_workspace_diffs") value = "Workspace Diffs\n";
      pending.shift()!.resolve(value);
      await settle();
    }
    return asked;
  }

  it("keeps both notes of two undos pressed together in one chat", async () => {
    pending.length = 0;
    state.workspaceRoot.value = "/two";
    await settle();
    pending.length = 0;
    state.logs.value = new Map([["edits", { threadId: "edits", turns: [{ turnId: "t-edit", userText: "", status: "complete" as const, model: "", entries: [] }] }]]);
    const disk = new Map([["/a.txt", "new\n"], ["/b.txt", "new\n"]]);
    const metadata = { value: {} as JsonObject };
    const both = Promise.all([store.undoLatest("/a.txt"), store.undoLatest("/b.txt")]);
    await serve(both, disk, (path) => edit(`m-${path}`, `/${path}`), metadata);
    expect(await both).toEqual([true, true]);
    expect(disk).toEqual(new Map([["/a.txt", "old\n"], ["/b.txt", "old\n"]]));
    expect((metadata.value.undoNotes as JsonObject[]).map((note) => note.text)).toEqual([
      "Undid the change to /a.txt.",
      "Undid the change to /b.txt.",
    ]);
  });

  it("writes nothing when the file no longer holds the change, or the offered change was replaced", async () => {
    pending.length = 0;
    state.workspaceRoot.value = "/changed";
    await settle();
    pending.length = 0;
    for (const c of [
      { name: "changed on disk since", disk: "newer\n", offered: "" },
      { name: "the file is gone", disk: undefined, offered: "" },
      { name: "another change took its place", disk: "new\n", offered: "m-earlier" },
    ]) {
      state.banner.value = "";
      const disk = new Map<string, string>(c.disk === undefined ? [] : [["/a.txt", c.disk]]);
      const undoing = store.undoLatest("/a.txt", c.offered);
      const asked = await serve(undoing, disk, () => edit("m-latest", "/a.txt"), { value: {} });
      expect(await undoing, c.name).toBe(false);
      expect(asked.map((p) => p.name).filter((n) => n.startsWith("virelo_write") || n.startsWith("virelo_delete") || n.includes("mutation_rolled")), c.name).toEqual([]);
      expect(state.banner.value, c.name).toBe("/a.txt has changed since that change was made, so Undo left it as it is.");
    }
  });

  it("asks the native side to write only over the text it checked, so a write in between is kept", async () => {
    pending.length = 0;
    state.workspaceRoot.value = "/race";
    await settle();
    pending.length = 0;
    for (const c of [
      { name: "an edit undone", change: edit("m-edit", "/a.txt"), command: "virelo_write_file" },
      {
        name: "a created file undone",
        change: { ...edit("m-made", "/a.txt"), files: [{ path: "/a.txt", operation: "create", beforeContent: "", afterContent: "new\n" }] },
        command: "virelo_delete_file",
      },
    ]) {
      state.banner.value = "";
      const disk = new Map([["/a.txt", "new\r\n"]]);
      const undoing = store.undoLatest("/a.txt");
      // Another program writes the file after the page has read it.
      const asked = await serve(undoing, disk, () => c.change, { value: {} }, (next) => {
        if (next.name === c.command) disk.set("/a.txt", "theirs\n");
      });
      expect(await undoing, c.name).toBe(false);
      const write = asked.find((p) => p.name === c.command);
      expect(write?.args.expectedContent, c.name).toBe("new\r\n");
      expect(disk.get("/a.txt"), c.name).toBe("theirs\n");
      expect(asked.map((p) => p.name).filter((n) => n.includes("record_workspace") || n.includes("rolled_back")), c.name).toEqual([]);
      expect(state.banner.value, c.name).toBe("/a.txt has changed since that change was made, so Undo left it as it is.");
    }
  });
});

describe("snippet search kept by the panel", () => {
  it("shows the newest search when an older one of the same words answers last", async () => {
    pending.length = 0;
    // Typed while the save was still on its way: asked before the snippet exists.
    const typed = store.searchSnippets("tests first");
    const saving = store.stashSnippet("Please run the tests first.", "tests");
    await settle();
    answer("virelo_stash_snippet", { id: "s1" });
    await settle();
    const found = [{ id: "s1", content: "Please run the tests first.", note: "tests", creator: "user" }];
    answer("virelo_search_snippets", found, true);
    await saving;
    answer("virelo_search_snippets", []);
    await typed;
    expect(store.snippets.value.map((s) => s.id)).toEqual(["s1"]);
  });
});
