import { useState } from "preact/hooks";
import {
  basename,
  createWorkspace,
  currentThread,
  newChat,
  openWorkspace,
  pickWorkspace,
  recentWorkspaces,
  screen,
  selectThread,
  threads,
  workspaceRoot,
} from "../state";

export function Sidebar() {
  const [path, setPath] = useState("");
  const [name, setName] = useState("");
  return (
    <nav class="sidebar" aria-label="Workspace">
      <section>
        <h2>Workspace</h2>
        <button class="primary wide" id="pick-folder" onClick={() => pickWorkspace()}>
          Open folder…
        </button>
        <form
          class="row"
          onSubmit={(e) => {
            e.preventDefault();
            void openWorkspace(path);
          }}
        >
          <input id="folder-path" aria-label="Folder path" placeholder="/path/to/folder" value={path} onInput={(e) => setPath(e.currentTarget.value)} />
          <button type="submit" id="open-path">Open</button>
        </form>
        <form
          class="row"
          onSubmit={(e) => {
            e.preventDefault();
            void createWorkspace(name);
            setName("");
          }}
        >
          <input id="new-workspace-name" aria-label="New workspace name" placeholder="New workspace name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
          <button type="submit">Create</button>
        </form>
        {recentWorkspaces.value.length > 0 && (
          <>
            <h3>Recent</h3>
            <ul class="list" id="recent">
              {recentWorkspaces.value.map((recent) => (
                <li key={recent}>
                  <button class={recent === workspaceRoot.value ? "item active" : "item"} title={recent} onClick={() => openWorkspace(recent)}>
                    {basename(recent)}
                  </button>
                </li>
              ))}
            </ul>
          </>
        )}
      </section>
      {workspaceRoot.value && (
        <section>
          <div class="row">
            <h2>Chats</h2>
            <span class="spacer" />
            <button id="new-chat" onClick={() => newChat()} title="New chat (Ctrl+N)">
              New
            </button>
          </div>
          <ul class="list" id="threads">
            {threads.value.map((thread) => (
              <li key={thread.id}>
                <button
                  class={thread.id === currentThread.value ? "item active" : "item"}
                  data-thread-id={thread.id}
                  aria-current={thread.id === currentThread.value ? "true" : undefined}
                  onClick={() => {
                    screen.value = "chat";
                    void selectThread(thread.id);
                  }}
                >
                  {thread.title}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </nav>
  );
}
