import { useEffect } from "preact/hooks";
import { banner, basename, busy, closeWorkspace, newChat, pickWorkspace, reopenVanished, screen, vanishedRoot, workspaceRoot } from "../state";
import { listen } from "../lib/bridge";
import { goneSentence } from "../lib/workspace_gone";
import { ChatColumns } from "./panels/ChatColumns";
import { WorkspaceDock } from "./panels/Dock";
import { ErrorNotice } from "./ErrorNotice";
import { focusComposer, keepFocusInPlace, screenShown } from "./focus";
import { HelpView } from "./HelpView";
import { SettingsView } from "./SettingsView";
import { WatchLimitNotice } from "./WatchLimitNotice";
import { PageReloadNotice } from "./PageReloadNotice";
import { Sidebar } from "./Sidebar";

// Window-wide shortcuts; the help screen lists them.
function onKey(event: KeyboardEvent): void {
  if (!event.ctrlKey || event.altKey) return;
  if (event.key === ",") screen.value = "settings";
  else if (event.key === "o" || event.key === "O") void pickWorkspace();
  else if (event.key === "n" || event.key === "N") void newChat();
  else if (event.key === "/" || event.key === "?") screen.value = "help";
  else if (event.key === "l" || event.key === "L") focusComposer(() => (screen.value = "chat"));
  else return;
  event.preventDefault();
}

// Shown in place of any error the folder's going caused: what happened, and
// the two ways on.
function VanishedNotice({ folder }: { folder: string }) {
  return (
    <div class="banner vanished" role="alert" id="workspace-gone">
      <div class="banner-text">
        <p class="error-sentence">{goneSentence(folder)}</p>
        <p>Reopen it if it is back (or choose another folder), or close the workspace.</p>
      </div>
      <button type="button" class="primary" id="workspace-gone-reopen" onClick={() => reopenVanished()}>
        Reopen
      </button>
      <button type="button" id="workspace-gone-close" onClick={() => closeWorkspace()}>
        Close
      </button>
    </div>
  );
}

export function App() {
  useEffect(() => {
    addEventListener("keydown", onKey);
    return () => removeEventListener("keydown", onKey);
  }, []);
  // A screen that comes up takes the keyboard if the one before left it nowhere.
  useEffect(() => screenShown(), [screen.value]);
  useEffect(() => keepFocusInPlace(), []);
  useEffect(() => listen("virelo://focus-composer", () => focusComposer(() => (screen.value = "chat"))), []);
  // The shell's parts are keyed: a banner that comes or goes must not be
  // matched against the body beside it, which would build the body (and the
  // composer's draft, the typed settings, every panel) afresh.
  return (
    <div class="shell">
      <header class="topbar" key="topbar">
        <h1>VudovoVeviz</h1>
        <span class="workspace-name" id="workspace-name">
          {workspaceRoot.value ? basename(workspaceRoot.value) : "No workspace"}
        </span>
        <span class="spacer" />
        {busy.value && <span class="busy" role="status">{busy.value}</span>}
        <button id="open-chat" class={screen.value === "chat" ? "tab active" : "tab"} onClick={() => (screen.value = "chat")}>
          Chat
        </button>
        <button id="open-settings" class={screen.value === "settings" ? "tab active" : "tab"} onClick={() => (screen.value = "settings")}>
          Settings
        </button>
        <button id="open-help" class={screen.value === "help" ? "tab active" : "tab"} onClick={() => (screen.value = "help")}>
          Help
        </button>
      </header>
      {vanishedRoot.value && <VanishedNotice key="vanished" folder={vanishedRoot.value} />}
      {banner.value && !vanishedRoot.value && (
        <div class="banner" role="alert" id="banner" key="banner">
          <ErrorNotice raw={banner.value} className="banner-text" />
          <button aria-label="Dismiss" onClick={() => (banner.value = "")}>×</button>
        </div>
      )}
      <PageReloadNotice key="page-reloaded" />
      {workspaceRoot.value && !vanishedRoot.value && <WatchLimitNotice key="watch-limit" folder={workspaceRoot.value} />}
      <div class="body" key="body">
        <Sidebar />
        <main class="main">
          {screen.value === "settings" && <SettingsView />}
          {screen.value === "help" && <HelpView />}
          {screen.value === "chat" && <ChatColumns />}
        </main>
        <WorkspaceDock />
      </div>
    </div>
  );
}
