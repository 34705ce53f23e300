import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { FeedEntry, ToolCard, TurnView } from "../lib/feed";
import { cardResult, sizeForPerson, type BrowserFacts, type CardResult, type LayoutAuditFacts, type WebPage } from "../lib/cards";
import { invoke, isObject } from "../lib/bridge";
import { skillView, whiteboardView } from "../lib/whiteboard";
import { makerChange, needsUploadPermission } from "../lib/maker";
import { copyText } from "../lib/clipboard";
import { rewindWarning } from "../lib/chats";
import { QuestionBox, useQuestion } from "./Question";
import { COPY_LABEL, renderMarkdown } from "../lib/markdown";
import { modelOptions } from "../lib/models";
import { firstShown, shouldFollow } from "../lib/paging";
import { formatUsage } from "../lib/usage";
import {
  approvalTexts,
  attachedPaths,
  composerDraft,
  currentLog,
  currentRequests,
  currentThread,
  forkFrom,
  models,
  pasteClipboardPaths,
  recentModels,
  retryTurn,
  takeBackTurn,
  rewindTo,
  running,
  screen,
  sendMessage,
  settings,
  stopTurn,
  switchModel,
  workspaceRoot,
} from "../state";
import { RequestCard } from "./RequestCards";
import { TakeoverPanel } from "./TakeoverPanel";
import { currentTakeover, interject, liteBusy, liteError, startTakeover, takeoverLive } from "../lite_state";
import { SkillLoaded, WhiteboardBoard } from "./WhiteboardCard";
import { EditReviewLink } from "./panels/EditReviewLink";
import { ErrorNotice } from "./ErrorNotice";
import { DiffView } from "./DiffView";
import { DesignerCard } from "./DesignerCard";
import { focusLost, focusLostFromScreen } from "./focus";
import { designers } from "../designer_state";
import { isDesignerMessage } from "../lib/designer";
import { stoppableAlone } from "../lib/desktop_paths";
import { placeInChat, stopToolCall } from "../desktop_actions";
import { isStopWord, toolNameForPerson } from "../lib/person_words";
import { PathActions } from "./PathActions";
import { emptyJobChatNote, jobChatNotice, jobDrivingChat } from "../lib/jobs";
import { jobs, pauseJob, receipts, startJobs, wakesByJob } from "../jobs_state";

// The code block's text goes to the clipboard; the button says how it went.
async function copyCode(event: MouseEvent): Promise<void> {
  const button = (event.target as Element | null)?.closest?.(".copy-code");
  if (!(button instanceof HTMLElement)) return;
  const code = button.parentElement?.querySelector("pre code")?.textContent ?? "";
  const copied = await copyText(code);
  button.textContent = copied ? "Copied" : "Copy failed";
  button.dataset.copied = copied ? "yes" : "no";
  setTimeout(() => (button.textContent = COPY_LABEL), 1500);
}

function Markdown({ source, settled }: { source: string; settled: boolean }) {
  const html = useMemo(() => renderMarkdown(source, settled), [source, settled]);
  return <div class="markdown" onClick={(event) => void copyCode(event)} dangerouslySetInnerHTML={{ __html: html }} />;
}

const STATUS_WORDS: Record<ToolCard["status"], string> = {
  running: "running",
  done: "done",
  error: "failed",
  stopped: "stopped",
  abandoned: "dropped",
};

// A call the person stopped reads as stopped, also where it ended as an error
// whose words are only the stop's.
function shownStatus(card: ToolCard): ToolCard["status"] {
  return card.status === "error" && isStopWord(card.error) ? "stopped" : card.status;
}

// Lists of paths stay short on the card; the rest is counted.
const SHOWN_PATHS = 8;

function PathList({ paths, kind }: { paths: string[]; kind: "found" | "missing" }) {
  if (paths.length === 0) return null;
  const shown = paths.slice(0, SHOWN_PATHS);
  return (
    <ul class={kind === "found" ? "tool-files" : "tool-missing"}>
      {shown.map((path) => {
        // The name is short; the whole path is on hover.
        const place = placeInChat(path);
        return (
          <li key={path}>
            {kind === "missing" ? (
              <span title={place.onDisk || undefined}>Not found: {place.shown}</span>
            ) : (
              <>
                <span class="tool-file-path" title={place.onDisk || undefined}>
                  {place.shown}
                </span>
                <PathActions path={path} />
              </>
            )}
          </li>
        );
      })}
      {paths.length > shown.length && <li class="muted">and {paths.length - shown.length} more</li>}
    </ul>
  );
}

// What a read did not show the model, each file with why: too large to load
// (with its size), refused by the system, or failed otherwise.
function ReadProblems({ outcome }: { outcome: CardResult }) {
  const rows: { path: string; words: string; kind: string }[] = [
    ...outcome.tooLarge.map((f) => ({ path: f.path, words: `Too large (${sizeForPerson(f.bytes)}): `, kind: "too-large" })),
    ...outcome.denied.map((path) => ({ path, words: "Denied: ", kind: "denied" })),
    ...outcome.unread.map((f) => ({ path: f.path, words: f.error ? `Not read (${f.error}): ` : "Not read: ", kind: "unread" })),
  ];
  if (rows.length === 0) return null;
  return (
    <ul class="tool-missing tool-not-read">
      {rows.map((row) => {
        const place = placeInChat(row.path);
        return (
          <li key={`${row.kind}:${row.path}`} data-kind={row.kind}>
            <span title={place.onDisk || undefined}>
              {row.words}
              {place.shown}
            </span>
          </li>
        );
      })}
    </ul>
  );
}

// The pages a web research read: title and address as text (not links, so
// a click never takes the window away from the chat), a failed read with why.
function WebPages({ pages }: { pages: WebPage[] }) {
  return (
    <ul class="research-pages">
      {pages.map((page, index) => (
        <li key={`${index}-${page.url}`} class={page.ok ? "page-read" : "page-failed"} title={page.error || undefined}>
          <span class="page-title">{page.title || page.url}</span>
          <span class="page-url">{page.url}</span>
          {!page.ok && page.error && <span class="page-error">{page.error}</span>}
        </li>
      ))}
    </ul>
  );
}

// A research brief is the model's Markdown, rendered like its replies.
function ResearchBrief({ source }: { source: string }) {
  const html = useMemo(() => renderMarkdown(source, true), [source]);
  return <div class="research-brief markdown" dangerouslySetInnerHTML={{ __html: html }} />;
}

// The screenshot is fetched from the native side as a data URL: the page
// cannot load files itself, and only the browser's own captures are served.
function BrowserPage({ facts }: { facts: BrowserFacts }) {
  const live = facts.screenshot && (facts.expiresAtMs === 0 || facts.expiresAtMs > Date.now());
  const [image, setImage] = useState("");
  useEffect(() => {
    if (!live) return;
    let current = true;
    invoke<string>("virelo_browser_capture_image", { path: facts.screenshot })
      .then((url) => {
        if (current && typeof url === "string" && url.startsWith("data:image/png;base64,")) setImage(url);
      })
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [facts.screenshot, live]);
  return (
    <div class="tool-browser">
      <div class="browser-action">{facts.action}</div>
      {facts.title && <div class="browser-title">{facts.title}</div>}
      {facts.url && <div class="browser-url">{facts.url}</div>}
      {facts.audit && <LayoutAudit audit={facts.audit} />}
      {image && <img class="browser-shot" src={image} alt={`Screenshot of ${facts.title || facts.url || "the page"}`} />}
      {live && (
        <button type="button" class="browser-screenshot" title={facts.screenshot}
          onClick={() => void invoke("virelo_open_path_with_system", { path: facts.screenshot }).catch(() => {})}>
          Open screenshot
        </button>
      )}
    </div>
  );
}

// A layout audit: what it found first, then the map and the controls'
// legend folded away.
function LayoutAudit({ audit }: { audit: LayoutAuditFacts }) {
  return (
    <div class="layout-audit">
      <div class="layout-audit-summary">
        {audit.summary} · {audit.controls} controls · {audit.emptyPercent}% empty
      </div>
      <ul class="layout-findings">
        {audit.findings.map((f, index) => (
          <li key={index} class={`finding finding-${f.kind}`} data-finding={f.id}>
            <span class="finding-kind">{f.kind}</span> <span class="finding-id">{f.id}</span> {f.text}
          </li>
        ))}
      </ul>
      {audit.map && (
        <details class="layout-map">
          <summary>Map</summary>
          <pre>{audit.map}</pre>
        </details>
      )}
      {audit.legend.length > 0 && (
        <details class="layout-legend">
          <summary>Controls</summary>
          <pre>{audit.legend.join("\n")}</pre>
        </details>
      )}
    </div>
  );
}

// The analysis asks before its first upload: the person allows it here (or
// in Settings) and the agent can call it again.
function AllowAnalysisUploads() {
  const [state, setState] = useState<"ask" | "allowed" | "failed">("ask");
  const allow = () =>
    invoke("virelo_maker_settings_set", makerChange("analysisUploadAllowed", true)).then(
      () => setState("allowed"),
      () => setState("failed"),
    );
  if (state === "allowed") return <p class="analysis-permission muted">Uploads allowed. Ask the assistant to analyze again.</p>;
  return (
    <p class="analysis-permission">
      The analysis sends a zip of this folder (without ignored files, hidden paths and secrets files) to the maker's analysis service.{" "}
      <button type="button" class="allow-analysis-uploads" onClick={allow}>
        Allow workspace analysis uploads
      </button>
      {state === "failed" && <span class="muted"> Could not save the permission.</span>}
    </p>
  );
}

function ToolCardView({ card }: { card: ToolCard }) {
  const outcome = cardResult(card, approvalTexts.value.get(card.id));
  const board = whiteboardView(card);
  const skill = skillView(card);
  const settled = card.status !== "running";
  const hasBody = !!(
    board ||
    skill ||
    outcome.why ||
    outcome.output ||
    outcome.brief ||
    outcome.found.length ||
    outcome.missing.length ||
    outcome.tooLarge.length ||
    outcome.denied.length ||
    outcome.unread.length ||
    outcome.diffs.length ||
    outcome.browser ||
    outcome.pages.length ||
    outcome.reports !== null ||
    needsUploadPermission(card)
  );
  // The card's detail line repeats what the body already shows: a command,
  // the failure, a research question.
  const repeated =
    card.detail === `$ ${outcome.command}` ||
    card.detail === outcome.why ||
    outcome.questions.includes(card.detail.replace(/\s+/g, " ").trim());
  // A read that left files out says how many of each; the summary counts
  // only what was read and what was not found.
  const detail = outcome.readLine || (card.detail && !repeated ? card.detail : "");
  return (
    <details class={`tool-card status-${card.status}`} data-tool-name={card.name} data-card-id={card.id} data-status={card.status} open={settled && hasBody}>
      <summary>
        <span class="tool-dot" aria-hidden="true" />
        <span class="tool-title">{card.label || toolNameForPerson(card.name) || "Tool"}</span>
        <span class="tool-status">{outcome.stoppedBy || STATUS_WORDS[shownStatus(card)]}</span>
        {stoppableAlone(card) && (
          <button
            type="button"
            class="tool-stop"
            title="Stop this call; the turn goes on"
            onClick={(event) => {
              event.preventDefault();
              void stopToolCall(card.id);
            }}
          >
            Stop
          </button>
        )}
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
      {board && <WhiteboardBoard view={board} />}
      {skill && <SkillLoaded view={skill} />}
      {outcome.output && <pre class="tool-output">{outcome.output}</pre>}
      {outcome.questions.length > 0 && (
        <ul class="research-questions">
          {outcome.questions.map((question) => (
            <li key={question}>{question}</li>
          ))}
        </ul>
      )}
      {outcome.browser && <BrowserPage facts={outcome.browser} />}
      <PathList paths={outcome.found} kind="found" />
      {outcome.reports !== null && (
        <p class="analysis-reports">
          {outcome.reports === 1 ? "1 per-file report" : `${outcome.reports} per-file reports`} in _quorvex_blueprints/
        </p>
      )}
      {needsUploadPermission(card) && <AllowAnalysisUploads />}
      {outcome.pages.length > 0 && <WebPages pages={outcome.pages} />}
      {outcome.brief && <ResearchBrief source={outcome.brief} />}
      <ReadProblems outcome={outcome} />
      <PathList paths={outcome.missing} kind="missing" />
      {outcome.diffs.map((diff, index) => (
        <DiffView key={index} diff={diff} />
      ))}
      {card.files.length > 0 && outcome.found.length === 0 && outcome.diffs.length === 0 && <PathList paths={card.files} kind="found" />}
      {card.args !== null && !(isObject(card.args) && Object.keys(card.args).length === 0) && (
        <details class="tool-call-args">
          <summary>Call arguments</summary>
          <pre class="tool-args">{JSON.stringify(card.args, null, 2)}</pre>
        </details>
      )}
      {outcome.unrecorded && <p class="tool-unrecorded muted">{outcome.unrecorded}</p>}
      <EditReviewLink card={card} />
    </details>
  );
}

function Entry({ entry, onRetry }: { entry: FeedEntry; onRetry?: () => void }) {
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
      return <ErrorNotice raw={entry.text} onRetry={onRetry} />;
    case "notice":
      return <div class="turn-notice">{entry.text}</div>;
  }
}

// An ended turn is a place in the chat to go back to, or to branch from into
// a new chat; the last turn is where the chat stands already. A rewind
// removes the `later` turns for good, so the window asks first.
function TurnActions({ turn, later }: { turn: TurnView; later: number }) {
  const threadId = currentThread.value;
  const question = useQuestion();
  return (
    <div class="turn-actions-box">
      <div class="turn-actions row">
        {later > 0 && (
          <button type="button" class="turn-rewind" title="Remove every message after this one from the chat" onClick={(e) => question.ask(e)}>
            Rewind to here
          </button>
        )}
        <button type="button" class="turn-fork" title="Start a new chat holding the messages up to this one" onClick={() => void forkFrom(threadId, turn.turnId)}>
          Fork from here
        </button>
      </div>
      {question.open && later > 0 && (
        <QuestionBox
          question={question}
          class="turn-rewind-ask"
          label="Rewind the chat"
          confirmClass="turn-rewind-confirm"
          confirmLabel="Rewind"
          cancelClass="turn-rewind-cancel"
          onConfirm={() => void rewindTo(threadId, turn.turnId)}
        >
          {rewindWarning(later)}
        </QuestionBox>
      )}
    </div>
  );
}

// A turn another instance of the program runs on this home: its own window
// shows it live and can stop it; this one shows the record as it grows.
const RUNS_ELSEWHERE_TEXT = "Runs in another window.";
const OWNER_UNKNOWN_TEXT = "Another program may still be running this turn; this window cannot tell.";
const TAKE_BACK_LABEL = "Take the chat back";

function Turn({ turn, last, later }: { turn: TurnView; last: boolean; later: number }) {
  // Only the chat's last turn, once it failed, can be sent again as it was.
  const retry = last && turn.status === "failed" && turn.userText && !running.value ? () => void retryTurn(turn) : undefined;
  const usage = turn.status !== "running" ? turn.usage : undefined;
  return (
    <article class={`turn turn-${turn.status}`} data-turn-id={turn.turnId} data-status={turn.status}>
      {turn.userText && (
        <div class="user-message">
          <div class="user-text">{turn.userText}</div>
        </div>
      )}
      {turn.entries.map((entry) => (
        <Entry key={entry.key} entry={entry} onRetry={retry} />
      ))}
      {turn.status === "running" && turn.elsewhere && (
        <div class="thinking runs-elsewhere" role="status">
          {RUNS_ELSEWHERE_TEXT}
          {turn.ownerUnknown && (
            <span class="owner-unknown">
              {" "}
              {OWNER_UNKNOWN_TEXT}{" "}
              <button type="button" class="take-back" onClick={() => void takeBackTurn(currentThread.value, turn.turnId)}>
                {TAKE_BACK_LABEL}
              </button>
            </span>
          )}
        </div>
      )}
      {turn.status === "running" && !turn.elsewhere && turn.entries.length === 0 && <div class="thinking">Working…</div>}
      {usage && (
        <div class="turn-usage" title={turn.model ? `Model: ${turn.model}` : undefined}>
          {turn.model && <span class="turn-model">{turn.model}</span>}
          <span class="usage-figures">{formatUsage(usage)}</span>
        </div>
      )}
      {turn.status !== "running" && !running.value && <TurnActions turn={turn} later={later} />}
    </article>
  );
}

const OTHER_MODEL = "\u0000settings";

// The model the next message goes to, switchable in place; "Other model…"
// opens Settings, where the catalogue can be loaded.
function ModelSwitch() {
  const current = settings.value.model;
  const options = modelOptions(current, recentModels.value, models.value);
  if (!current) {
    return (
      <button type="button" id="choose-model" onClick={() => (screen.value = "settings")}>
        Choose a model…
      </button>
    );
  }
  return (
    <label class="model-switch" title="The model the next message goes to">
      <span class="muted">Model</span>
      <select
        id="composer-model"
        value={current}
        disabled={!!running.value}
        onChange={(event) => {
          const chosen = event.currentTarget.value;
          if (chosen === OTHER_MODEL) {
            event.currentTarget.value = current;
            screen.value = "settings";
          } else void switchModel(chosen);
        }}
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
        <option value={OTHER_MODEL}>Other model…</option>
      </select>
    </label>
  );
}

function Composer() {
  const draft = composerDraft.value;
  const setDraft = (text: string) => (composerDraft.value = text);
  const [cutNow, setCutNow] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const live = running.value;
  // While Tavrin Lite drives the chat, what the user writes goes to it as
  // an interjection, also while the coding agent's turn runs.
  const takenOver = takeoverLive.value;
  const canSend = !!currentThread.value && (takenOver || !live);
  // A job's coding chat: its Stop pauses the job (a stopped turn alone would
  // leave the job nothing to go on with), and while the job runs a typed
  // message is refused rather than cutting the job's turn off.
  const drivingJob = jobDrivingChat(jobs.value, currentThread.value);
  const jobNotice = jobChatNotice(drivingJob);
  const [refused, setRefused] = useState("");
  const stop = () => (drivingJob?.status === "running" ? pauseJob(drivingJob.id) : stopTurn());
  // A running job can be stopped from its chat between its coding turns too,
  // and when the chat was opened after the job's turn had started.
  // Another instance's turn is stopped in its own window; here the chat
  // waits for it.
  const stoppable = (!!live && !live.elsewhere) || drivingJob?.status === "running";

  const submit = async () => {
    if (!draft.trim()) return;
    if (jobNotice?.refuse && !takenOver) {
      setRefused(jobNotice.refuse);
      return;
    }
    if (!canSend) return;
    setRefused("");
    // Send gives way to Stop, or goes grey with the draft sent; the keyboard
    // it had stays with the composer, where Escape stops the turn and the
    // next message is written.
    if (focusLost() || document.activeElement?.id === "send") field.current?.focus();
    const message = draft;
    setDraft("");
    const sent = takenOver ? await interject(currentTakeover.value, message, cutNow) : await sendMessage(message);
    if (!sent) setDraft(message);
    else setCutNow(false);
  };

  const takeOver = async () => {
    if (await startTakeover(draft)) setDraft("");
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      void submit();
    } else if (event.key === "Escape" && stoppable && !takenOver) {
      event.preventDefault();
      void stop();
    }
  };

  // When a turn ends its Stop button goes (or turns into a greyed Send); if
  // it had the keyboard, the composer takes it for the next message.
  const wasLive = useRef(live);
  useEffect(() => {
    if (wasLive.current && !live && focusLostFromScreen()) field.current?.focus();
    wasLive.current = live;
  }, [live]);

  // A chat that comes up takes the keyboard, unless the person is typing in
  // another field meanwhile (a panel's, say), where what they type must stay.
  useEffect(() => {
    const active = document.activeElement as HTMLElement | null;
    const typingElsewhere =
      !!active && active !== field.current && (active.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(active.tagName));
    if (!typingElsewhere) field.current?.focus();
  }, [currentThread.value]);

  return (
    <form
      class="composer"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      {jobNotice && (
        <p class="job-chat-notice" id="job-chat-notice" role="status" data-job-id={drivingJob?.id}>
          {jobNotice.line}
        </p>
      )}
      {refused && jobNotice?.refuse && (
        <p class="job-chat-refused" id="job-chat-refused" role="alert">
          {refused}
        </p>
      )}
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
        placeholder={
          !currentThread.value
            ? "Open a folder to start a chat"
            : takenOver
              ? "Tell Tavrin Lite… (Enter interjects)"
              : "Ask the assistant… (Enter sends, Shift+Enter for a new line)"
        }
        disabled={!currentThread.value}
        value={draft}
        onInput={(e) => setDraft(e.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
      {isDesignerMessage(draft) && (
        <p class="designer-hint" id="designer-hint">
          Sends the brief to the Designer: it takes this chat over and challenges the coding agent until it signs off.
        </p>
      )}
      <div class="row">
        <button type="button" id="attach-paths" onClick={() => pasteClipboardPaths()} disabled={!currentThread.value} title="Attach the file paths on the clipboard">
          Attach copied paths
        </button>
        <span class="spacer" />
        <ModelSwitch />
        {takenOver ? (
          <span class="send-group">
            <label class="interject-now" title="Stop the coding agent's turn that runs now, so Tavrin Lite hears you at once">
              <input type="checkbox" id="interject-now" checked={cutNow} onChange={(e) => setCutNow(e.currentTarget.checked)} />
              Now
            </label>
            <button type="submit" class="primary" id="interject" disabled={!draft.trim()}>
              Interject
            </button>
          </span>
        ) : (
          <span class="send-group">
            {!stoppable && (
              <button
                type="button"
                id="takeover-start"
                disabled={!currentThread.value || liteBusy.value || !!live}
                title="Hand this chat to Tavrin Lite: it drives the coding agent toward what you wrote until it is delivered"
                onClick={() => void takeOver()}
              >
                {liteBusy.value ? "Taking over…" : "Takeover"}
              </button>
            )}
            {stoppable ? (
              <button
                type="button"
                class="danger"
                id="stop-turn"
                title={drivingJob?.status === "running" ? "Pause the job that drives this chat" : undefined}
                onClick={() => void stop()}
              >
                Stop
              </button>
            ) : (
              <button
                type="submit"
                class="primary"
                id="send"
                disabled={!canSend || !draft.trim()}
                title={live?.elsewhere ? "This chat's turn runs in another window; send once it has ended" : undefined}
              >
                Send
              </button>
            )}
          </span>
        )}
      </div>
      {liteError.value && (
        <p class="takeover-error" id="takeover-error" role="alert">
          {liteError.value}
        </p>
      )}
    </form>
  );
}

export function ChatView() {
  // The chat must know which jobs drive chats even before the Jobs panel opens.
  useEffect(() => startJobs(), []);
  const log = currentLog.value;
  const scroller = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const seen = useRef({ threadId: "", turns: 0 });
  const [pages, setPages] = useState({ threadId: "", extra: 0 });
  const extra = pages.threadId === log.threadId ? pages.extra : 0;
  const from = firstShown(log.turns.length, extra);
  const lastTurn = log.turns[log.turns.length - 1];
  const lastEntry = lastTurn?.entries[lastTurn.entries.length - 1];
  const tail = lastEntry && "text" in lastEntry ? lastEntry.text.length : 0;
  // The Designer's card grows under the turns; the view follows it too.
  const followedDesigner = designers.value[log.threadId];
  const designerSteps = followedDesigner ? `${followedDesigner.steps.length}:${followedDesigner.status}` : "";
  // An ended job's unused Chat B says why it is blank, as the job's card does.
  const emptyNote = log.turns.length === 0 ? emptyJobChatNote(log.threadId, jobs.value, receipts.value, wakesByJob.value) : undefined;
  // Open at the newest message, bring a sent one into view, and follow the
  // stream while the reader stays at the bottom.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const now = { threadId: log.threadId, turns: log.turns.length, lastRunning: lastTurn?.status === "running" };
    if (shouldFollow(seen.current, now, atBottom.current)) {
      element.scrollTop = element.scrollHeight;
      atBottom.current = true;
    }
    seen.current = { threadId: now.threadId, turns: now.turns };
  }, [log.threadId, log.turns.length, lastTurn?.entries.length, lastTurn?.status, tail, currentRequests.value.length, designerSteps]);

  // Older turns go in above; the reader's place stays where it was.
  const showEarlier = () => {
    const element = scroller.current;
    const before = element ? element.scrollHeight - element.scrollTop : 0;
    setPages({ threadId: log.threadId, extra: extra + 1 });
    requestAnimationFrame(() => {
      if (element) element.scrollTop = element.scrollHeight - before;
    });
  };

  return (
    <section class="chat" id="chat" aria-label="Chat">
      <div
        class="messages"
        ref={scroller}
        aria-live="polite"
        onScroll={(event) => {
          const element = event.currentTarget;
          atBottom.current = element.scrollHeight - element.scrollTop - element.clientHeight < 80;
        }}
      >
        {!workspaceRoot.value && (
          <div class="empty">
            <h2>Welcome</h2>
            <p>Open a folder on the left (Ctrl+O), then write to the assistant here.</p>
          </div>
        )}
        {emptyNote && (
          <p class="empty job-chat-empty" id="job-chat-empty" role="status">
            {emptyNote}
          </p>
        )}
        {from > 0 && (
          <button type="button" class="show-earlier" id="show-earlier" onClick={showEarlier}>
            Show earlier messages ({from} more)
          </button>
        )}
        {log.turns.slice(from).map((turn, index) => (
          <Turn key={turn.turnId} turn={turn} last={from + index === log.turns.length - 1} later={log.turns.length - 1 - (from + index)} />
        ))}
        {currentRequests.value.map((request) => (
          <RequestCard key={request.requestId} request={request} shownChat={log.threadId} />
        ))}
        {designers.value[log.threadId] && <DesignerCard view={designers.value[log.threadId]!} />}
      </div>
      <TakeoverPanel />
      <Composer />
    </section>
  );
}
