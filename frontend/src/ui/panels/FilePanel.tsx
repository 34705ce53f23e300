import { useMemo, useRef } from "preact/hooks";
import DOMPurify from "dompurify";
import hljs from "highlight.js/lib/common";
import { lineNumbers } from "../../lib/code_lines";
import { policyMark, visibleRows } from "../../lib/tree";
import { PathActions } from "../PathActions";
import { agentChanged, loadMore, loadTree, openFile, openedFile, policy, showDiff, togglePolicy, toggleFolder, tree, treeMore, treeOpen, undoLatest } from "./store";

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

// Up and down move between rows, the "more" rows included.
function moveFocus(event: KeyboardEvent): boolean {
  const row = event.currentTarget as HTMLElement;
  const rows = [...(row.closest(".tree")?.querySelectorAll<HTMLElement>(".tree-row") ?? [])];
  const at = rows.indexOf(row);
  if (event.key === "ArrowDown") rows[at + 1]?.focus();
  else if (event.key === "ArrowUp") rows[at - 1]?.focus();
  else return false;
  event.preventDefault();
  return true;
}

// Right and left open and close folders; Enter opens; "m" cycles the agent mark.
function onRowKey(event: KeyboardEvent, path: string, isFolder: boolean, open: boolean): void {
  if (moveFocus(event)) return;
  if (event.key === "ArrowRight" && isFolder && !open) toggleFolder(path);
  else if (event.key === "ArrowLeft" && isFolder && open) toggleFolder(path);
  else if (event.key === "m" || event.key === "M") void togglePolicy(path);
  else return;
  event.preventDefault();
}

export function FilePanel() {
  const rows = visibleRows(tree.value, treeOpen.value, treeMore.value);
  const changed = agentChanged.value;
  const list = useRef<HTMLUListElement>(null);
  return (
    <div class="file-panel">
      <div class="row">
        <span class="muted">Workspace files</span>
        <span class="spacer" />
        <button type="button" id="reload-tree" onClick={() => loadTree()} title="Build the tree again">
          Refresh
        </button>
      </div>
      <ul class="tree" id="file-tree" ref={list} role="tree" aria-label="Workspace files">
        {rows.map(({ node, depth, more }) => {
          if (!node) {
            return (
              <li key={`more:${more}`} role="treeitem">
                <button type="button" class="tree-row tree-more" style={{ paddingLeft: `${0.4 + depth * 0.9}rem` }} data-more={more} onClick={() => loadMore(more)} onKeyDown={(e) => void moveFocus(e)}>
                  <span class="tree-icon" aria-hidden="true">…</span>
                  <span class="tree-name">more</span>
                </button>
              </li>
            );
          }
          const folder = node.kind === "directory";
          const open = treeOpen.value.has(node.path);
          const mark = policyMark(node.path, policy.value);
          const byAgent = changed.has(node.path);
          return (
            <li key={node.path} role="treeitem" aria-expanded={folder ? open : undefined}>
              <button
                type="button"
                class={`tree-row${byAgent ? " agent-changed" : ""}${mark ? ` policy-${mark}` : ""}`}
                style={{ paddingLeft: `${0.4 + depth * 0.9}rem` }}
                data-path={node.path}
                data-kind={node.kind}
                data-agent-changed={byAgent ? "true" : undefined}
                data-policy={mark ?? undefined}
                title={[node.path, byAgent ? "changed by the agent in this chat" : "", mark ? MARK_WORDS[mark] : ""].filter(Boolean).join(" · ")}
                onClick={() => (folder ? toggleFolder(node.path) : openFile(node.path))}
                onKeyDown={(e) => onRowKey(e, node.path, folder, open)}
              >
                <span class="tree-icon" aria-hidden="true">{folder ? (open ? "▾" : "▸") : "·"}</span>
                <span class="tree-name">{node.name}</span>
                {byAgent && <span class="tree-badge agent" title="changed by the agent in this chat">agent</span>}
                {mark === "hidden" && <span class="tree-badge" title="hidden from the agent">hidden</span>}
                {mark === "editBlocked" && <span class="tree-badge" title="closed to agent edits">no edits</span>}
              </button>
              {byAgent && !folder && (
                <button type="button" class="tree-undo" aria-label={`Undo the agent's change to ${node.path}`} title="Undo the agent's change" onClick={() => undoLatest(node.path)}>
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
