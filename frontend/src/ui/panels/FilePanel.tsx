import { useMemo, useRef, useState } from "preact/hooks";
import DOMPurify from "dompurify";
import hljs from "highlight.js/lib/common";
import { lineNumbers } from "../../lib/code_lines";
import { rowsToDraw } from "../../lib/row_window";
import { depthLimitSentence, ignoreNotReadSentence, notReadSentence, policyMark, visibleRows, type TreeRow } from "../../lib/tree";
import { PathActions } from "../PathActions";
import { useRowsInView } from "./rows_in_view";
import { workspaceRoot } from "../../state";
import { agentChanged, loadMore, loadTree, openFile, openedFile, policy, showDiff, standingChange, togglePolicy, toggleFolder, tree, treeDepthLimit, treeMore, treeNotRead, treeOpen, undoLatest } from "./store";

const MARK_WORDS = { hidden: "hidden from the agent", editBlocked: "closed to agent edits" } as const;

const LANGUAGE_BY_EXTENSION: Record<string, string> = {
  ts: "typescript", tsx: "typescript", js: "javascript", jsx: "javascript", py: "python", rs: "rust", cpp: "cpp", hpp: "cpp",
  cc: "cpp", h: "cpp", c: "c", go: "go", java: "java", json: "json", md: "markdown", sh: "bash", css: "css", html: "xml",
  toml: "ini", yml: "yaml", yaml: "yaml", txt: "plaintext",
};

function highlighted(path: string, content: string): string {
  const extension = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  const language = LANGUAGE_BY_EXTENSION[extension];
  const html =
    language && hljs.getLanguage(language)
      ? hljs.highlight(content, { language, ignoreIllegals: true }).value
      : content.length < 200_000
        ? hljs.highlightAuto(content).value
        : content.replace(/[&<>]/g, (c) => `&#${c.charCodeAt(0)};`);
  return DOMPurify.sanitize(html);
}

function FileViewer() {
  const file = openedFile.value;
  const html = useMemo(() => (file && !file.error ? highlighted(file.path, file.content) : ""), [file]);
  if (!file) return null;
  const changed = agentChanged.value.has(file.path);
  return (
    <section class="file-viewer" aria-label={`File ${file.path}`} id="file-viewer" data-path={file.path}>
      <div class="row">
        <strong class="file-viewer-path">{file.path}</strong>
        <span class="tag">read-only</span>
        <span class="spacer" />
        <PathActions path={file.path} />
        {changed && (
          <button type="button" onClick={() => showDiff(file.path)}>
            Diff
          </button>
        )}
        <button type="button" aria-label="Close file" onClick={() => (openedFile.value = null)}>
          ×
        </button>
      </div>
      {file.error ? (
        <p class="turn-error">{file.error}</p>
      ) : (
        <pre class="file-body numbered">
          <span class="line-numbers" aria-hidden="true">{lineNumbers(file.content)}</span>
          <code class="hljs" dangerouslySetInnerHTML={{ __html: html }} />
        </pre>
      )}
    </section>
  );
}

// Up and down move between rows, the "more" rows included. Only the rows in
// view are drawn; the one with the keyboard is drawn with its neighbours
// wherever it is, so the next one is there to take the keyboard (and its
// focus scrolls it into view).
function moveFocus(event: KeyboardEvent, index: number): boolean {
  const step = event.key === "ArrowDown" ? 1 : event.key === "ArrowUp" ? -1 : 0;
  if (!step) return false;
  const tree = (event.currentTarget as HTMLElement).closest(".tree");
  tree?.querySelector<HTMLElement>(`li[data-row="${index + step}"] .tree-row`)?.focus();
  event.preventDefault();
  return true;
}

function rowKey(row: TreeRow): string {
  return row.node ? row.node.path : `more:${row.more}`;
}

// How far a row's name stands in: one step a level while the row has room;
// past that the indent gives way before the name does (see .tree-indent), so
// a deep row keeps its name in view and stays one line tall like the others.
const INDENT_STEP_REM = 0.9;

function Indent({ depth }: { depth: number }) {
  return depth > 0 ? <span class="tree-indent" aria-hidden="true" style={{ flexBasis: `${depth * INDENT_STEP_REM}rem` }} /> : null;
}

// Right and left open and close folders; Enter opens; "m" cycles the agent mark.
function onRowKey(event: KeyboardEvent, index: number, path: string, isFolder: boolean, open: boolean): void {
  if (moveFocus(event, index)) return;
  if (event.key === "ArrowRight" && isFolder && !open) toggleFolder(path);
  else if (event.key === "ArrowLeft" && isFolder && open) toggleFolder(path);
  else if (event.key === "m" || event.key === "M") void togglePolicy(path);
  else return;
  event.preventDefault();
}

export function FilePanel() {
  const nodes = tree.value;
  const open = treeOpen.value;
  const pages = treeMore.value;
  const rows = useMemo(() => visibleRows(nodes, open, pages), [nodes, open, pages]);
  const changed = agentChanged.value;
  const list = useRef<HTMLUListElement>(null);
  const { start, end, rowHeight } = useRowsInView(list, rows.length);
  // The row that has the keyboard, by key: it stays drawn while scrolled away.
  const [focused, setFocused] = useState<string | null>(null);
  const kept = useMemo(() => (focused === null ? -1 : rows.findIndex((row) => rowKey(row) === focused)), [rows, focused]);
  const onFocusIn = (event: FocusEvent) => {
    const index = Number((event.target as HTMLElement).closest<HTMLElement>("li[data-row]")?.dataset.row ?? NaN);
    setFocused(rows[index] ? rowKey(rows[index]) : null);
  };
  const onFocusOut = (event: FocusEvent) => {
    const to = event.relatedTarget as Node | null;
    if (to && !list.current?.contains(to)) setFocused(null);
  };
  const depthLimit = treeDepthLimit.value;
  const notRead = treeNotRead.value.root === workspaceRoot.value ? treeNotRead.value : null;
  return (
    <div class="file-panel">
      <div class="row">
        <span class="muted">Workspace files</span>
        <span class="spacer" />
        <button type="button" id="reload-tree" onClick={() => loadTree()} title="Build the tree again">
          Refresh
        </button>
      </div>
      {depthLimit && depthLimit.root === workspaceRoot.value && (
        <p class="muted tree-depth-limit" id="tree-depth-limit" role="status">
          {depthLimitSentence(depthLimit.limit)}
        </p>
      )}
      {notRead && notRead.folders.length > 0 && (
        <p class="muted tree-not-read" id="tree-not-read" role="status">
          {notReadSentence(notRead.folders)}
        </p>
      )}
      {notRead && notRead.ignoreFiles.length > 0 && (
        <p class="muted tree-ignore-not-read" id="tree-ignore-not-read" role="status">
          {ignoreNotReadSentence(notRead.ignoreFiles)}
        </p>
      )}
      <ul
        class="tree"
        id="file-tree"
        ref={list}
        role="tree"
        aria-label="Workspace files"
        style={rows.length ? { height: `${rows.length * rowHeight}px` } : undefined}
        onFocusIn={onFocusIn}
        onFocusOut={onFocusOut}
      >
        {rowsToDraw({ start, end }, rows.length, kept < 0 ? null : kept).map((index) => {
          const { node, depth, more } = rows[index]!;
          const place = { top: `${index * rowHeight}px` };
          if (!node) {
            return (
              <li key={`more:${more}`} role="treeitem" data-row={index} style={place}>
                <button type="button" class="tree-row tree-more" data-more={more} onClick={() => loadMore(more)} onKeyDown={(e) => void moveFocus(e, index)}>
                  <Indent depth={depth} />
                  <span class="tree-icon" aria-hidden="true">…</span>
                  <span class="tree-name">more</span>
                </button>
              </li>
            );
          }
          const folder = node.kind === "directory";
          const pastLimit = node.depthLimit !== undefined;
          const unreadable = node.notRead !== undefined;
          const isOpen = open.has(node.path);
          const mark = policyMark(node.path, policy.value);
          const byAgent = changed.has(node.path);
          return (
            <li key={node.path} role="treeitem" aria-expanded={folder ? isOpen : undefined} data-row={index} style={place}>
              <button
                type="button"
                class={`tree-row${byAgent ? " agent-changed" : ""}${mark ? ` policy-${mark}` : ""}`}
                data-path={node.path}
                data-kind={node.kind}
                data-agent-changed={byAgent ? "true" : undefined}
                data-policy={mark ?? undefined}
                title={[node.path, byAgent ? "changed by the agent in this chat" : "", mark ? MARK_WORDS[mark] : ""].filter(Boolean).join(" · ")}
                onClick={() => (folder ? toggleFolder(node.path) : openFile(node.path))}
                onKeyDown={(e) => onRowKey(e, index, node.path, folder, isOpen)}
              >
                <Indent depth={depth} />
                <span class="tree-icon" aria-hidden="true">{folder ? (isOpen ? "▾" : "▸") : "·"}</span>
                <span class="tree-name">{node.name}</span>
                {byAgent && <span class="tree-badge agent" title="changed by the agent in this chat">agent</span>}
                {mark === "hidden" && <span class="tree-badge" title="hidden from the agent">hidden</span>}
                {mark === "editBlocked" && <span class="tree-badge" title="closed to agent edits">no edits</span>}
                {pastLimit && <span class="tree-badge not-read" title={depthLimitSentence(node.depthLimit!)}>not read</span>}
                {unreadable && <span class="tree-badge not-read" title={`could not be read: ${node.notRead}`}>not read</span>}
              </button>
              {byAgent && !folder && (
                <button type="button" class="tree-undo" aria-label={`Undo the agent's change to ${node.path}`} title="Undo the agent's change" onClick={() => undoLatest(node.path, standingChange(node.path))}>
                  undo
                </button>
              )}
              <PathActions path={node.path} />
              <button type="button" class="tree-mark" aria-label={`Agent access of ${node.path}`} title="Agent access: open, hidden, closed to edits (M)" onClick={() => togglePolicy(node.path)}>
                AI
              </button>
            </li>
          );
        })}
        {rows.length === 0 && <li class="muted">No files yet.</li>}
      </ul>
      <FileViewer />
    </div>
  );
}
