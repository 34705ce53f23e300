import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { focusLost } from "./focus";
import { QuestionBox, useQuestion } from "./Question";
import { deleteWarning, lastActivity, type ThreadSummary } from "../lib/chats";
import { jobChats } from "../lib/jobs";
import { jobs, loadPastJobs, receipts, startJobs } from "../jobs_state";
import {
  basename,
  createWorkspace,
  currentThread,
  deleteThread,
  newChat,
  openWorkspace,
  pickWorkspace,
  recentWorkspaces,
  renameThread,
  screen,
  selectThread,
  setThreadArchived,
  threads,
  workspaceRoot,
} from "../state";

export function Sidebar() {
  const [path, setPath] = useState("");
  const [name, setName] = useState("");
  const active = threads.value.filter((t) => !t.archived);
  const archived = threads.value.filter((t) => t.archived);
  const now = Date.now();
  // The jobs' coding chats are not in the chats' own list; they are listed
  // on their own, from the jobs this window knows.
  useEffect(() => startJobs(), []);
  useEffect(() => void loadPastJobs(workspaceRoot.value), [workspaceRoot.value]);
  const ofJobs = jobChats(jobs.value, receipts.value, workspaceRoot.value);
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
            {active.map((thread) => (
              <ThreadRow key={thread.id} thread={thread} now={now} />
            ))}
          </ul>
          {archived.length > 0 && (
            <details class="archived-threads" id="archived-threads">
              <summary>Archived ({archived.length})</summary>
              <ul class="list">
                {archived.map((thread) => (
                  <li key={thread.id} class="thread-row" data-archived-thread-id={thread.id}>
                    <span class="thread-title" title={thread.title}>
                      {thread.title}
                    </span>
                    <button type="button" class="thread-restore" onClick={() => setThreadArchived(thread.id, false)}>
                      Restore
                    </button>
                  </li>
                ))}
              </ul>
            </details>
          )}
          {ofJobs.length > 0 && (
            <details class="job-chats" id="job-chats" open={ofJobs.some((c) => c.threadId === currentThread.value)}>
              <summary>Job chats ({ofJobs.length})</summary>
              <ul class="list">
                {ofJobs.map((chat) => (
                  <li key={chat.threadId} data-job-thread-id={chat.threadId} data-job-id={chat.jobId}>
                    <button
                      type="button"
                      class={chat.threadId === currentThread.value ? "item active" : "item"}
                      title={chat.intent}
                      onClick={() => {
                        screen.value = "chat";
                        void selectThread(chat.threadId);
                      }}
                    >
                      Chat {chat.slot} · {chat.intent || "a job"}
                    </button>
                  </li>
                ))}
              </ul>
            </details>
          )}
        </section>
      )}
    </nav>
  );
}

// One chat of the list: its title and last activity, and what can be done
// to it. Renaming and deleting happen in the row itself; deleting asks first
// and says what goes.
function ThreadRow({ thread, now }: { thread: ThreadSummary; now: number }) {
  const [mode, setMode] = useState<"" | "rename">("");
  const question = useQuestion();
  const [title, setTitle] = useState(thread.title);
  const current = thread.id === currentThread.value;
  // A rename that ends takes its form, Save and all, with the keyboard on
  // it: the chat's row takes the keyboard in the same moment, before the
  // page or the window can hand it anywhere else.
  const row = useRef<HTMLButtonElement>(null);
  const renaming = useRef(false);
  useLayoutEffect(() => {
    if (renaming.current && mode === "" && focusLost()) row.current?.focus();
    renaming.current = mode === "rename";
  }, [mode]);
  if (mode === "rename") {
    return (
      <li class="thread-row">
        <form
          class="row"
          onSubmit={(e) => {
            e.preventDefault();
            setMode("");
            void renameThread(thread.id, title);
          }}
        >
          <input
            class="thread-title-input"
            aria-label="Chat name"
            value={title}
            ref={(field) => field?.focus()}
            onInput={(e) => setTitle(e.currentTarget.value)}
            onKeyDown={(e) => e.key === "Escape" && setMode("")}
          />
          <button type="submit" class="thread-rename-save" disabled={!title.trim()}>
            Save
          </button>
        </form>
      </li>
    );
  }
  return (
    <li class="thread-row">
      <button
        ref={row}
        class={current ? "item active" : "item"}
        data-thread-id={thread.id}
        aria-current={current ? "true" : undefined}
        onClick={() => {
          screen.value = "chat";
          void selectThread(thread.id);
        }}
      >
        <span class="thread-title">{thread.title}</span>
        <span class="thread-activity muted">{lastActivity(thread.updatedAt, now)}</span>
      </button>
      <div class="row thread-actions">
        <button
          type="button"
          class="thread-rename"
          onClick={() => {
            question.close();
            setTitle(thread.title);
            setMode("rename");
          }}
        >
          Rename
        </button>
        <button type="button" class="thread-archive" title="Hide the chat from this list; restore it from Archived" onClick={() => setThreadArchived(thread.id, true)}>
          Archive
        </button>
        <button type="button" class="thread-delete danger" onClick={(e) => question.ask(e)}>
          Delete
        </button>
      </div>
      {question.open && (
        <QuestionBox
          question={question}
          class="thread-delete-ask"
          label="Delete chat"
          confirmClass="thread-delete-confirm"
          confirmLabel="Delete"
          cancelClass="thread-delete-cancel"
          onConfirm={() => void deleteThread(thread.id)}
        >
          {deleteWarning(thread)}
        </QuestionBox>
      )}
    </li>
  );
}
