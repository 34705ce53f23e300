import { Fragment } from "preact";
import { useEffect } from "preact/hooks";
import { workspaceRoot } from "../../state";
import { FilePanel } from "./FilePanel";
import { IndexPanel } from "./IndexPanel";
import { JobsPanel } from "./JobsPanel";
import { ReviewPanel } from "./ReviewPanel";
import { RunningPanel } from "./RunningPanel";
import { SnippetsPanel } from "./SnippetsPanel";
import { DOCK_TABS, dockTab, generating, laneView, loadReview, setSplit, startPanels, type DockTab } from "./store";
import { TerminalPanel } from "./TerminalPanel";
import { focusLost, refocusScreenIfLost } from "../focus";

// Where the keyboard was when the dock opened (outside the dock), for the
// keys that close it to give it back there.
let beforeDock: HTMLElement | null = null;

// The dock closes from the keyboard: the keyboard goes back where it was
// before the panel opened if that is still there to type in, else to the
// screen's own place; only if closing the panel took it away.
function closeDock(): void {
  dockTab.value = "";
  const back = beforeDock;
  beforeDock = null;
  requestAnimationFrame(() => {
    if (!focusLost()) return;
    if (back?.isConnected && !back.matches(":disabled") && !back.closest("#dock")) back.focus();
    else refocusScreenIfLost();
  });
}

export function openTab(tab: DockTab): void {
  if (dockTab.value === tab) {
    closeDock();
    return;
  }
  if (!dockTab.value) {
    const active = document.activeElement;
    beforeDock = active instanceof HTMLElement && active !== document.body && !active.closest("#dock") ? active : null;
  }
  dockTab.value = tab;
  if (dockTab.value === "review") void loadReview();
  // The panel takes the keyboard at once, in its first field or button (a
  // panel that opens with a text box gets it, not the button below it);
  // unless the person has put the keyboard somewhere else before the panel
  // was drawn, where what they type must stay.
  const before = document.activeElement;
  requestAnimationFrame(() => {
    const now = document.activeElement;
    if (now !== before && now !== document.body && now !== null) return;
    document
      .querySelector<HTMLElement>("#dock .dock-body button, #dock .dock-body input, #dock .dock-body textarea")
      ?.focus();
  });
}

// Alt+digit opens a panel (again: closes it), Alt+0 closes the dock,
// Ctrl+` the terminal, Ctrl+\ switches split view.
function onKey(event: KeyboardEvent): void {
  if (event.altKey && !event.ctrlKey && !event.metaKey) {
    if (event.key === "0") closeDock();
    else {
      const tab = DOCK_TABS.find((t) => t.key === event.key || event.code === `Digit${t.key}`);
      if (!tab) return;
      openTab(tab.id);
    }
  } else if (event.ctrlKey && !event.altKey && event.key === "`") openTab("terminal");
  else if (event.ctrlKey && !event.altKey && event.key === "\\") void setSplit(laneView.value.layout !== "columns");
  else return;
  event.preventDefault();
}

const PANELS: Record<DockTab, () => preact.JSX.Element> = {
  files: FilePanel,
  review: ReviewPanel,
  terminal: TerminalPanel,
  snippets: SnippetsPanel,
  index: IndexPanel,
  running: RunningPanel,
  jobs: JobsPanel,
};

// The workspace panels beside the chat: one open at a time, chosen from the
// strip of tabs.
export function WorkspaceDock() {
  useEffect(() => {
    startPanels();
    addEventListener("keydown", onKey);
    return () => removeEventListener("keydown", onKey);
  }, []);
  const tab = dockTab.value;
  const Panel = tab ? PANELS[tab] : null;
  return (
    <aside class={tab ? "dock open" : "dock"} id="dock" aria-label="Workspace panels">
      <div class="dock-tabs" role="tablist" aria-orientation="vertical">
        {DOCK_TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`dock-${t.id}`}
            aria-selected={tab === t.id}
            class={tab === t.id ? "dock-tab active" : "dock-tab"}
            title={`${t.label} (Alt+${t.key})`}
            disabled={!workspaceRoot.value && t.id !== "snippets" && t.id !== "running"}
            onClick={() => openTab(t.id)}
          >
            {t.label}
            {t.id === "running" && generating.value.length > 0 && <span class="count">{generating.value.length}</span>}
          </button>
        ))}
      </div>
      {Panel && (
        <div class="dock-body" role="tabpanel" aria-labelledby={`dock-${tab}`}>
          <Panel />
        </div>
      )}
    </aside>
  );
}

// The panels' keys, for the help screen.
export function PanelKeys() {
  return (
    <>
      {DOCK_TABS.map((t) => (
        <Fragment key={t.id}>
          <dt>Alt+{t.key}</dt>
          <dd>{t.label.toLowerCase()} panel (again: close it)</dd>
        </Fragment>
      ))}
      <dt>Alt+0</dt><dd>close the panel</dd>
      <dt>Ctrl+`</dt><dd>terminal panel</dd>
      <dt>Ctrl+\</dt><dd>split view on or off</dd>
      <dt>↑ ↓ → ←</dt><dd>in the file tree: move, open and close folders; Enter opens a file</dd>
      <dt>M</dt><dd>in the file tree: agent access of the file (open, hidden, closed to edits)</dd>
    </>
  );
}
