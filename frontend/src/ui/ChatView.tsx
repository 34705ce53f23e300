import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { FeedEntry, ToolCard, TurnView } from "../lib/feed";
import { cardResult } from "../lib/cards";
import { renderMarkdown } from "../lib/markdown";
import {
  approvalTexts,
  attachedPaths,
  currentLog,
  currentRequests,
  currentThread,
  pasteClipboardPaths,
  running,
  sendMessage,
  stopTurn,
  workspaceRoot,
} from "../state";
import { RequestCard } from "./RequestCards";
import { DiffView } from "./DiffView";

function Markdown({ source, settled }: { source: string; settled: boolean }) {
  const html = useMemo(() => renderMarkdown(source, settled), [source, settled]);
  return <div class="markdown" dangerouslySetInnerHTML={{ __html: html }} />;
}

const STATUS_WORDS: Record<ToolCard["status"], string> = {
  running: "running",
  done: "done",
  error: "failed",
  stopped: "stopped",
  abandoned: "dropped",
};

// Lists of paths stay short on the card; the rest is counted.
const SHOWN_PATHS = 8;

function PathList({ paths, kind }: { paths: string[]; kind: "found" | "missing" }) {
  if (paths.length === 0) return null;
  const shown = paths.slice(0, SHOWN_PATHS);
  return (
    <ul class={kind === "found" ? "tool-files" : "tool-missing"}>
      {shown.map((path) => (
        <li key={path}>{kind === "missing" ? `Not found: ${path}` : path}</li>
      ))}
      {paths.length > shown.length && <li class="muted">and {paths.length - shown.length} more</li>}
    </ul>
  );
}

function ToolCardView({ card }: { card: ToolCard }) {
  const outcome = cardResult(card, approvalTexts.value.get(card.id));
  const settled = card.status !== "running";
  const hasBody = !!(outcome.why || outcome.output || outcome.found.length || outcome.missing.length || outcome.diffs.length);
  const detail = card.detail && card.detail !== `$ ${outcome.command}` && card.detail !== outcome.why ? card.detail : "";
  return (
    <details class={`tool-card status-${card.status}`} data-tool-name={card.name} data-card-id={card.id} data-status={card.status} open={settled && hasBody}>
      <summary>
        <span class="tool-dot" aria-hidden="true" />
        <span class="tool-title">{card.label || card.name || "Tool"}</span>
        <span class="tool-name">{card.name}</span>
        <span class="tool-status">{STATUS_WORDS[card.status]}</span>
      </summary>
      {outcome.why && (
        <p class="tool-why" role="note">
          {outcome.why}
        </p>
      )}
      {detail && <div class="tool-detail">{detail}</div>}
      {outcome.command && (
        <div class="tool-command">
          <code>$ {outcome.command}</code>
          {outcome.exitCode && <span class={outcome.exitCode === "0" ? "exit ok" : "exit failed"}>exit {outcome.exitCode}</span>}
        </div>
      )}
      {outcome.output && <pre class="tool-output">{outcome.output}</pre>}
      <PathList paths={outcome.found} kind="found" />
      <PathList paths={outcome.missing} kind="missing" />
      {outcome.diffs.map((diff, index) => (
        <DiffView key={index} diff={diff} />
      ))}
      {card.files.length > 0 && outcome.found.length === 0 && outcome.diffs.length === 0 && <PathList paths={card.files} kind="found" />}
      {card.args !== null && (
        <details class="tool-call-args">
          <summary>Call arguments</summary>
          <pre class="tool-args">{JSON.stringify(card.args, null, 2)}</pre>
        </details>
      )}
    </details>
  );
}

function Entry({ entry }: { entry: FeedEntry }) {
  switch (entry.kind) {
    case "assistant":
      return (
        <div class={entry.closed ? "assistant" : "assistant streaming"}>
          <Markdown source={entry.text} settled={entry.closed} />
        </div>
      );
    case "reasoning":
      return (
        <details class="reasoning">
          <summary>{entry.closed ? "Reasoning" : "Reasoning…"}</summary>
          <div class="reasoning-text">{entry.text}</div>
        </details>
      );
    case "tool":
      return <ToolCardView card={entry} />;
    case "error":
      return (
        <div class="turn-error" role="alert">
          {entry.text}
        </div>
      );
    case "notice":
      return <div class="turn-notice">{entry.text}</div>;
  }
}

function Turn({ turn }: { turn: TurnView }) {
  return (
    <article class={`turn turn-${turn.status}`} data-turn-id={turn.turnId} data-status={turn.status}>
      {turn.userText && (
        <div class="user-message">
          <div class="user-text">{turn.userText}</div>
        </div>
      )}
      {turn.entries.map((entry) => (
        <Entry key={entry.key} entry={entry} />
      ))}
      {turn.status === "running" && turn.entries.length === 0 && <div class="thinking">Working…</div>}
    </article>
  );
}

function Composer() {
  const [draft, setDraft] = useState("");
  const field = useRef<HTMLTextAreaElement>(null);
  const live = running.value;
  const canSend = !!currentThread.value && !live;

  const submit = async () => {
    if (!draft.trim() || !canSend) return;
    const message = draft;
    setDraft("");
    const sent = await sendMessage(message);
    if (!sent) setDraft(message);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      void submit();
    } else if (event.key === "Escape" && live) {
      event.preventDefault();
      void stopTurn();
    }
  };

  useEffect(() => field.current?.focus(), [currentThread.value]);

  return (
    <form
      class="composer"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      {attachedPaths.value.length > 0 && (
        <ul class="attachments" aria-label="Attached paths">
          {attachedPaths.value.map((path) => (
            <li key={path}>
              {path}
              <button type="button" aria-label={`Remove ${path}`} onClick={() => (attachedPaths.value = attachedPaths.value.filter((p) => p !== path))}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <textarea
        id="composer"
        ref={field}
        rows={3}
        aria-label="Message"
        placeholder={currentThread.value ? "Ask the assistant… (Enter sends, Shift+Enter for a new line)" : "Open a folder to start a chat"}
        disabled={!currentThread.value}
        value={draft}
        onInput={(e) => setDraft(e.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
      <div class="row">
        <button type="button" id="attach-paths" onClick={() => pasteClipboardPaths()} disabled={!currentThread.value} title="Attach the file paths on the clipboard">
          Attach copied paths
        </button>
        <span class="spacer" />
        {live ? (
          <button type="button" class="danger" id="stop-turn" onClick={() => stopTurn()}>
            Stop
          </button>
        ) : (
          <button type="submit" class="primary" id="send" disabled={!canSend || !draft.trim()}>
            Send
          </button>
        )}
      </div>
    </form>
  );
}

export function ChatView() {
  const log = currentLog.value;
  const scroller = useRef<HTMLDivElement>(null);
  const lastTurn = log.turns[log.turns.length - 1];
  const lastEntry = lastTurn?.entries[lastTurn.entries.length - 1];
  const tail = lastEntry && "text" in lastEntry ? lastEntry.text.length : 0;
  // Follow the stream while the reader is at the bottom.
  useEffect(() => {
    const element = scroller.current;
    if (element && element.scrollHeight - element.scrollTop - element.clientHeight < 160) element.scrollTop = element.scrollHeight;
  }, [log.turns.length, lastTurn?.entries.length, tail, currentRequests.value.length]);

  return (
    <section class="chat" id="chat" aria-label="Chat">
      <div class="messages" ref={scroller} aria-live="polite">
        {!workspaceRoot.value && (
          <div class="empty">
            <h2>Welcome</h2>
            <p>Open a folder on the left (Ctrl+O), then write to the assistant here.</p>
          </div>
        )}
        {log.turns.map((turn) => (
          <Turn key={turn.turnId} turn={turn} />
        ))}
        {currentRequests.value.map((request) => (
          <RequestCard key={request.requestId} request={request} />
        ))}
      </div>
      <Composer />
    </section>
  );
}
