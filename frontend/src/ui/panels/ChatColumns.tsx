import { ChatFolders } from "../ChatFolders";
import { useMemo } from "preact/hooks";
import { renderMarkdown } from "../../lib/markdown";
import { currentThread, logs } from "../../state";
import { ChatView } from "../ChatView";
import { addColumn, bound, chatTitle, closeColumn, focusColumn, laneView, openSideChat, promote, setSplit, showChat } from "./store";
import { canAddColumn, focusedColumn } from "../../lib/lanes";

// A column that is not focused: its chat as it runs, read-only; a click or
// Enter gives it the focus (and the composer).
function ColumnPreview({ chatId }: { chatId: string }) {
  const log = logs.value.get(chatId);
  const last = log?.turns.slice(-4) ?? [];
  const html = useMemo(
    () =>
      last.map((turn) =>
        renderMarkdown(
          turn.entries.map((e) => (e.kind === "assistant" ? e.text : "")).filter(Boolean).join("\n\n"),
          turn.status !== "running",
        ),
      ),
    [log],
  );
  return (
    <div class="column-preview" tabIndex={0} role="button" aria-label={`Focus ${chatTitle(chatId)}`} onClick={() => focusColumn(chatId)} onKeyDown={(e) => e.key === "Enter" && focusColumn(chatId)}>
      {last.map((turn, i) => (
        <article key={turn.turnId} class={`turn turn-${turn.status}`} data-turn-id={turn.turnId} data-status={turn.status}>
          {turn.userText && <div class="user-message"><div class="user-text">{turn.userText}</div></div>}
          <div class="assistant markdown" dangerouslySetInnerHTML={{ __html: html[i] ?? "" }} />
        </article>
      ))}
      {last.length === 0 && <p class="muted">Focus this column to write to it.</p>}
    </div>
  );
}

export function ChatColumns() {
  const view = laneView.value;
  const split = view.layout === "columns" && view.columns.length > 0;
  const focused = split ? focusedColumn(view) : "";
  return (
    <div class={split ? "chat-columns split" : "chat-columns"} id="chat-columns" data-layout={view.layout}>
      <div class="column-bar row">
        <button type="button" id="toggle-split" aria-pressed={split} onClick={() => setSplit(!split)} title="Split view (Ctrl+\)">
          {split ? "Single chat" : "Split view"}
        </button>
        {split && (
          <button type="button" id="add-column" disabled={!canAddColumn(view)} onClick={() => addColumn()}>
            Add column
          </button>
        )}
        <button type="button" id="side-chat" onClick={() => openSideChat()} title="A side chat beside this one">
          Side chat
        </button>
        {!split && view.seatedSide.length > 0 && (
          <ul class="side-chats" aria-label="Chats of this window">
            {[view.desk, ...view.seatedSide.filter((id) => id !== view.desk)].filter(Boolean).map((id) => (
              <li key={id}>
                <button type="button" class={id === currentThread.value ? "chip active" : "chip"} data-chat-id={id} aria-current={id === currentThread.value ? "true" : undefined} onClick={() => showChat(id)}>
                  {id === view.desk ? "Main" : chatTitle(id)}
                </button>
                {id !== view.desk && id === currentThread.value && bound.value.has(id) && (
                  <button type="button" class="chip side-promote" title="Make it the window's main chat" onClick={() => promote(id)}>
                    Promote
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
        <span class="spacer" />
        {!split && <ChatFolders chatId={currentThread.value} />}
      </div>
      {split ? (
        <div class="columns">
          {view.columns.map((id) => (
            <section key={id} class={id === focused ? "column focused" : "column"} data-chat-id={id} aria-label={chatTitle(id)}>
              <header class="row column-head">
                <strong>{chatTitle(id)}</strong>
                <span class="spacer" />
                {id !== focused && <button type="button" class="column-focus" onClick={() => focusColumn(id)}>Focus</button>}
                {bound.value.has(id) && (
                  <button type="button" class="column-promote" title="Make it the window's main chat" onClick={() => promote(id)}>Promote</button>
                )}
                <button type="button" class="column-close" aria-label={`Close column ${chatTitle(id)}`} onClick={() => closeColumn(id)}>×</button>
              </header>
              {id === focused && id === currentThread.value ? <ChatView /> : <ColumnPreview chatId={id} />}
            </section>
          ))}
        </div>
      ) : (
        <ChatView />
      )}
    </div>
  );
}
