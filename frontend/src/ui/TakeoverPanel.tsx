import { useEffect, useState } from "preact/hooks";
import { loadWakes, wakesByJob } from "../jobs_state";
import { actorLine, isSettled, liteUsageLine, liteWakeLine, receiptWords, roundsLine, takeoverActions } from "../lib/lite";
import { endingLine } from "../lib/jobs";
import {
  currentTakeover,
  interjections,
  liteEnds,
  liteKnown,
  liteLive,
  receiptTexts,
  resumeTakeover,
  setBriefing,
  startLite,
  pauseTakeover,
  stopTakeover,
  takeoverLive,
} from "../lite_state";

// The briefing, changed in place; it reaches the proxy at its next wake.
function BriefingForm({ jobId, briefing }: { jobId: string; briefing: string }) {
  const [draft, setDraft] = useState(briefing);
  const [open, setOpen] = useState(false);
  if (!open) {
    return (
      <p class="takeover-briefing">
        <span class="muted">Briefing: </span>
        <span class="takeover-briefing-text">{briefing || "(none)"}</span>{" "}
        <button
          type="button"
          id="takeover-edit-briefing"
          onClick={() => {
            setDraft(briefing);
            setOpen(true);
          }}
        >
          Change
        </button>
      </p>
    );
  }
  return (
    <form
      class="takeover-briefing-form"
      onSubmit={async (event) => {
        event.preventDefault();
        if (await setBriefing(jobId, draft)) setOpen(false);
      }}
    >
      <label>
        New briefing
        <textarea id="takeover-briefing" rows={2} value={draft} onInput={(e) => setDraft(e.currentTarget.value)} />
      </label>
      <div class="row">
        <button type="submit" class="primary" id="takeover-save-briefing">
          Save briefing
        </button>
        <button type="button" onClick={() => setOpen(false)}>
          Keep it
        </button>
      </div>
    </form>
  );
}

// The takeover of the open chat: who acts now, each wake as it opens and
// closes, rounds and usage, the user's interjections with their replies,
// the briefing, and at the end the handback summary and receipt file.
export function TakeoverPanel() {
  useEffect(() => startLite(), []);
  const jobId = currentTakeover.value;
  // A takeover that began before this page loaded: its wakes so far.
  useEffect(() => {
    if (jobId && !wakesByJob.value[jobId]) void loadWakes(jobId);
  }, [jobId]);
  if (!jobId) return null;
  const job = liteLive.value.find((j) => j.id === jobId) ?? liteKnown.value[jobId];
  const end = liteEnds.value[jobId];
  const settled = isSettled(end);
  const live = takeoverLive.value;
  const status = settled ? end!.status : job?.status ?? end?.status ?? "starting";
  const wakes = wakesByJob.value[jobId] ?? [];
  const said = interjections.value[jobId] ?? [];
  const receipt = receiptTexts.value[jobId];
  const receiptSaid = receiptWords(job?.receiptPath ?? "", status, settled, receipt);
  const usage = end?.usage ?? job?.usage;
  const rounds = end?.rounds ?? job?.rounds ?? 0;
  const actions = takeoverActions(live, status);
  return (
    <section class="takeover" id="takeover" data-job-id={jobId} data-status={status} aria-label="Tavrin Lite takeover">
      <div class="row">
        <strong>Tavrin Lite</strong>
        <span class="takeover-status" data-status={status}>
          {status}
        </span>
        <span class="spacer" />
        <span class="muted takeover-rounds">{roundsLine(rounds)}</span>
        {usage && <span class="muted takeover-usage">{liteUsageLine(usage)}</span>}
        {actions.resume && (
          <button type="button" class="primary" id="takeover-resume" onClick={() => void resumeTakeover(jobId)}>
            Resume
          </button>
        )}
        {actions.pause && (
          <button type="button" id="takeover-pause" onClick={() => void pauseTakeover(jobId)}>
            Pause
          </button>
        )}
        {actions.stop && (
          <button type="button" class="danger" id="takeover-stop" onClick={() => void stopTakeover(jobId)}>
            Stop takeover
          </button>
        )}
      </div>
      {live && status !== "paused" && job?.liveActor && (
        <p class="takeover-actor" aria-live="polite" data-actor={job.liveActor}>
          {actorLine(job.liveActor)}
        </p>
      )}
      {live && status === "paused" && (
        <p class="takeover-paused" role="status">
          {job?.summary || end?.summary}
        </p>
      )}
      {job?.outcomeIntent && <p class="takeover-intent">{job.outcomeIntent}</p>}
      {receiptSaid.pathLine && (
        <p class="muted takeover-receipt-path" data-path={job!.receiptPath}>
          {receiptSaid.pathLine}
        </p>
      )}
      {live && job && <BriefingForm key={`${jobId}:${job.briefing}`} jobId={jobId} briefing={job.briefing} />}
      {wakes.length > 0 && (
        <ol class="takeover-wakes" aria-label="Takeover wakes">
          {wakes.map((wake) => (
            <li key={wake.wakeId} class={`wake wake-${wake.result}`} data-actor={wake.actor} data-result={wake.result}>
              {liteWakeLine(wake)}
            </li>
          ))}
        </ol>
      )}
      {said.length > 0 && (
        <ul class="takeover-interjections" aria-label="Your interjections">
          {said.map((item) => (
            <li key={item.turnId} class="interjection" data-turn-id={item.turnId} data-replied={item.replied ? "yes" : "no"}>
              <p class="interjection-note">
                <span class="muted">You{item.now ? " (now)" : ""}: </span>
                {item.note}
              </p>
              <p class="interjection-speech">{item.replied ? item.speech : "Tavrin Lite is answering…"}</p>
            </li>
          ))}
        </ul>
      )}
      {settled && (
        <div class="takeover-handback" role="status">
          <p class="takeover-summary">{endingLine(end!.status, end!.summary)}</p>
          {end!.blocker && <p class="takeover-blocker">Blocked: {end!.blocker}</p>}
          {receipt?.text && <pre class="takeover-receipt">{receipt.text}</pre>}
          {receiptSaid.note && <p class="muted takeover-receipt-missing">{receiptSaid.note}</p>}
        </div>
      )}
    </section>
  );
}
