import { useState } from "preact/hooks";
import { forgetAskDrafts, keepAskDraft, keptAskDraft } from "../page_reload";
import { currentTexts, editDiffs } from "../lib/diff";
import {
  ACTION_ASK,
  approvalArgs,
  approvalReply,
  approvalView,
  askComplete,
  askDismissReply,
  askedElsewhere,
  askedInText,
  askingChatName,
  askReply,
  checkAsk,
  setOther,
  toggleOption,
  type AskDraft,
  type PendingRequest,
} from "../lib/requests";
import { answerRequest, currentLog, logs, requests, threads } from "../state";
import { DiffView } from "./DiffView";

function callArgs(request: PendingRequest) {
  const id = String(request.body.toolId ?? "");
  for (const turn of currentLog.value.turns) {
    for (const entry of turn.entries) if (entry.kind === "tool" && entry.id === id) return approvalArgs(request, entry.args);
  }
  return approvalArgs(request, undefined);
}

type CardProps = { request: PendingRequest; shownChat: string };

// The chat that asked, named on a card shown in another chat.
function AskedIn({ request, shownChat }: CardProps) {
  if (!askedElsewhere(request, shownChat)) return null;
  const id = request.threadId.trim();
  const title = threads.value.find((t) => t.id === id)?.title ?? "";
  const first = logs.value.get(id)?.turns.find((t) => t.userText.trim())?.userText ?? "";
  return (
    <p class="request-chat" data-chat-id={id}>
      {askedInText(askingChatName(title, first))}
    </p>
  );
}

function ApprovalCard({ request, shownChat }: CardProps) {
  const view = approvalView(request);
  const diffs = editDiffs(callArgs(request), currentTexts(request.body.currentFiles));
  return (
    <section class="request-card approval" id={`request-${request.requestId}`} data-action={request.action} aria-label="Approve file edit">
      <h3>Approve this edit?</h3>
      <AskedIn request={request} shownChat={shownChat} />
      <p>
        The assistant wants to change {view.targetCount === 1 ? "one file" : `${view.targetCount} files`}:
      </p>
      <ul class="paths">
        {view.paths.map((path) => (
          <li key={path}>
            <code>{path}</code>
          </li>
        ))}
      </ul>
      {diffs.map((diff, index) => (
        <DiffView key={index} diff={diff} />
      ))}
      <div class="row">
        <button class="primary approve" autofocus onClick={() => answerRequest(request, approvalReply(true))}>
          Approve
        </button>
        <button class="decline" onClick={() => answerRequest(request, approvalReply(false))}>
          Decline
        </button>
      </div>
    </section>
  );
}

// A question card's answers kept while it waits go once it is answered here,
// elsewhere, or its turn ends.
let waiting = new Set<string>();
requests.subscribe((now) => {
  const gone = [...waiting].filter((id) => !now.has(id));
  waiting = new Set(now.keys());
  if (gone.length > 0) forgetAskDrafts(gone);
});

function AskCard({ request, shownChat }: CardProps) {
  const checked = checkAsk(request);
  // Kept as it is written, so a page loaded again shows it as it was.
  const [draft, setDraftState] = useState<AskDraft>(() => keptAskDraft(request.requestId));
  const setDraft = (next: AskDraft) => {
    setDraftState(next);
    keepAskDraft(request.requestId, next);
  };
  if (!("questions" in checked)) return null;
  const questions = checked.questions;
  const ready = askComplete(questions, draft);
  return (
    <section class="request-card ask" id={`request-${request.requestId}`} data-action={request.action} aria-label="Questions from the assistant">
      <h3>The assistant asks</h3>
      <AskedIn request={request} shownChat={shownChat} />
      <ol>
        {questions.map((question) => (
          <li key={question.id} class="question" data-question-id={question.id}>
            <p>
              {question.prompt} {question.multiple && <span class="tag">multi</span>}
            </p>
            <div class="options" role={question.multiple ? "group" : "radiogroup"}>
              {question.options.map((option) => {
                const chosen = draft[question.id]?.chosen.includes(option.id) ?? false;
                return (
                  <button
                    key={option.id}
                    type="button"
                    class={chosen ? "option chosen" : "option"}
                    data-option-id={option.id}
                    aria-pressed={chosen}
                    onClick={() => setDraft(toggleOption(draft, question, option.id))}
                  >
                    {option.label}
                  </button>
                );
              })}
            </div>
            <input
              class="other"
              aria-label={`Your own answer to: ${question.prompt}`}
              placeholder="Or write your own answer"
              value={draft[question.id]?.other ?? ""}
              onInput={(e) => setDraft(setOther(draft, question.id, e.currentTarget.value))}
            />
          </li>
        ))}
      </ol>
      <div class="row">
        <button class="primary send-answers" disabled={!ready} onClick={() => answerRequest(request, askReply(questions, draft))}>
          Send answers
        </button>
        <button class="dismiss" onClick={() => answerRequest(request, askDismissReply())}>
          Dismiss without answering
        </button>
      </div>
    </section>
  );
}

// `shownChat`: the chat the card is shown in.
export function RequestCard({ request, shownChat }: CardProps) {
  return request.action === ACTION_ASK ? (
    <AskCard request={request} shownChat={shownChat} />
  ) : (
    <ApprovalCard request={request} shownChat={shownChat} />
  );
}
