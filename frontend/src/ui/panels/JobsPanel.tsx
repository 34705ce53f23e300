import { useEffect } from "preact/hooks";
import { basename, logs, screen, selectThread, threads, workspaceRoot } from "../../state";
import { cancelJob, feedByJob, followedJob, jobs, jobsError, loadPastJobs, loadWakes, pauseJob, receipts, resumeJob, startJob, startJobs, starting, wakesByJob } from "../../jobs_state";
import { prepByJob } from "../../jobs_state";
import { prepActivityLine } from "../../lib/prep_activity";
import { chatBNote, endedReceipts, feedToolWords, jobsInWorkspace, receiptLine, resumableReceipts, stopActions, wakeLine, type JobView } from "../../lib/jobs";

function openChat(threadId: string): void {
  screen.value = "chat";
  void selectThread(threadId);
}

// One job: its status, its coding chats, its wakes and live stream, and its
// receipt once it has settled.
function JobCard({ jobId, job }: { jobId: string; job?: JobView }) {
  const known = wakesByJob.value[jobId];
  const wakes = known ?? [];
  const feed = feedByJob.value[jobId];
  const receipt = receipts.value[jobId];
  const threadA = job?.threadId ?? receipt?.threadId;
  const threadB = job?.threadIdB ?? receipt?.threadIdB;
  const intent = job?.outcomeIntent ?? receipt?.outcomeIntent;
  const stops = stopActions(job, receipt);
  const kind = job?.kind ?? receipt?.kind ?? "";
  const turnsInB = threadB
    ? Math.max(logs.value.get(threadB)?.turns.length ?? 0, threads.value.find((t) => t.id === threadB)?.turns ?? 0)
    : 0;
  const noteB = chatBNote(receipt, known, threadB, turnsInB);
  return (
    <section class="job-card" data-job-id={jobId} data-kind={kind}>
      <div class="row">
        {kind === "design" && <span class="job-kind">Designer</span>}
        <strong class="job-status" data-status={receipt?.status ?? job?.status ?? ""}>
          {receipt?.status ?? job?.status ?? "…"}
        </strong>
        <span class="spacer" />
        {stops.pause && (
          <button type="button" class="job-pause" onClick={() => void pauseJob(jobId)}>
            Pause
          </button>
        )}
        {stops.cancel && (
          <button type="button" class="job-cancel" onClick={() => void cancelJob(jobId)}>
            Cancel
          </button>
        )}
        {threadA && (
          <button type="button" class="job-open-a" onClick={() => openChat(threadA)}>
            Chat A
          </button>
        )}
        {threadB && (
          <button type="button" class="job-open-b" onClick={() => openChat(threadB)}>
            Chat B
          </button>
        )}
      </div>
      {intent && <p class="job-intent">{intent}</p>}
      {noteB && <p class="job-chat-b-note muted">{noteB}</p>}
      {!receipt && job?.status === "interrupted" && job.summary && <p class="job-summary muted">{job.summary}</p>}
      {!receipt && prepByJob.value[jobId] && (
        <p class="job-prep muted" data-phase={prepByJob.value[jobId].phase} aria-live="polite">
          {prepActivityLine(prepByJob.value[jobId])}
        </p>
      )}
      <ol class="job-wakes" aria-label="Wakes">
        {wakes.map((wake) => (
          <li key={wake.wakeId} class={`wake wake-${wake.result}`} data-actor={wake.actor}>
            {wakeLine(wake)}
          </li>
        ))}
      </ol>
      {!receipt && feed && (feed.text || feed.tools.length > 0) && (
        <div class="job-feed" aria-live="polite">
          {feed.tools.length > 0 && <p class="muted job-feed-tools">Tools: {feed.tools.map(feedToolWords).join(", ")}</p>}
          {feed.text && <p>{feed.text}</p>}
        </div>
      )}
      {receipt && (
        <p class="job-receipt" role="status">
          {receiptLine(receipt, known)}
          {receipt.blocker && <span class="job-blocker"> Blocked: {receipt.blocker}</span>}
        </p>
      )}
      {stops.resume && (
        <button
          type="button"
          class="job-resume"
          onClick={() => void resumeJob(jobId, receipt?.projectFolder ?? job?.projectFolder ?? "")}
        >
          Resume
        </button>
      )}
    </section>
  );
}

// Orchestrator jobs of this window's workspace: start one from a brief,
// follow its wakes and feed live, open its coding chats, read its receipt.
export function JobsPanel() {
  useEffect(() => startJobs(), []);
  useEffect(() => void loadPastJobs(workspaceRoot.value), [workspaceRoot.value]);
  const mine = jobsInWorkspace(jobs.value, workspaceRoot.value);
  // Live and paused jobs of the registry, the job followed here, the
  // sealed jobs that can be resumed, and the ended ones, each once.
  const shown = [...new Set([
    ...(followedJob.value ? [followedJob.value] : []),
    ...mine.map((j) => j.id),
    ...resumableReceipts(receipts.value, workspaceRoot.value).map((r) => r.jobId),
    ...endedReceipts(receipts.value, workspaceRoot.value).map((r) => r.jobId),
  ])];
  return (
    <div class="jobs-panel" id="jobs">
      <form
        class="job-start"
        onSubmit={async (e) => {
          e.preventDefault();
          // The fields are read as they are now; they are not bound to
          // state, so a render while typing never puts back older text.
          const form = e.currentTarget;
          const typed = (name: string) => (form.elements.namedItem(name) as HTMLTextAreaElement | null)?.value ?? "";
          if (await startJob(typed("outcome"), typed("notes"))) form.reset();
        }}
      >
        <label>
          What should the job deliver in {basename(workspaceRoot.value) || "this workspace"}?
          <textarea id="job-outcome" name="outcome" rows={3} />
        </label>
        <label>
          Notes for the orchestrator (optional)
          <textarea id="job-notes" name="notes" rows={2} />
        </label>
        <button type="submit" class="primary" id="job-start" disabled={starting.value}>
          {starting.value ? "Starting…" : "Start job"}
        </button>
      </form>
      {jobsError.value && (
        <p class="job-error" role="alert">
          {jobsError.value}
        </p>
      )}
      {shown.length === 0 && <p class="muted">No job in this workspace.</p>}
      {shown.map((id) => {
        const job = mine.find((j) => j.id === id);
        return (
          <div key={id} onMouseEnter={() => !wakesByJob.value[id] && void loadWakes(id)}>
            <JobCard jobId={id} job={job} />
          </div>
        );
      })}
    </div>
  );
}
