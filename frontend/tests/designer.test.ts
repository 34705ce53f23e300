import { describe, expect, it } from "vitest";
import type { Json } from "../src/lib/bridge";
import {
  designerCancelled,
  designerFinished,
  designerHeadline,
  designerJobIdOf,
  designerOfStartedEvent,
  designerPending,
  designerStarted,
  designerWake,
  designersFromJobs,
  isDesignerMessage,
} from "../src/lib/designer";

const call = (name: string, args: unknown) => ({ id: "c", type: "function", function: { name, arguments: JSON.stringify(args) } });
const wake = (wakeId: string, actor: string, result: string, extra: Record<string, unknown> = {}) => ({
  wakeId,
  jobId: "job-1",
  actor,
  result,
  ...extra,
});

describe("the composer's route to the Designer", () => {
  it.each([
    ["@designer make it calm", true],
    ["   @designer\n  calm", true],
    ["@designer", false],
    ["@designer    ", false],
    ["ask @designer now", false],
    ["@designerX go", false],
  ])("%j goes to the Designer: %s", (message, expected) => {
    expect(isDesignerMessage(message)).toBe(expected);
  });

  it("reads the job id from the start's reply", () => {
    expect(designerJobIdOf({ ok: true, status: "started", designerJobId: "job-1" })).toBe("job-1");
    expect(designerJobIdOf({ ok: true, status: "started" })).toBe("");
  });
});

describe("following a fight", () => {
  const started = designerStarted("job-1", "chat", "make it calm");

  it("shows each round as its wakes arrive, a wake reported twice in place", () => {
    let view = designerWake(started, wake("w1", "lite_proxy", "running"));
    expect(view!.steps).toEqual([{ wakeId: "w1", who: "designer", state: "running", text: "Looking at the surface…" }]);
    view = designerWake(view, wake("w1", "lite_proxy", "ok", { toolCalls: [call("issue_design_challenge", { must_change: " Drop a button. " })] }));
    view = designerWake(view, wake("w2", "coding", "ok", { resultSummary: "Dropped it." }));
    view = designerWake(view, wake("w3", "lite_proxy", "ok", { toolCalls: [call("issue_design_challenge", { must_change: "x" }), call("mark_design_signed_off", { summary: "Calm." })] }));
    expect(view!.steps.map((s) => [s.who, s.text])).toEqual([
      ["designer", "Challenge: Drop a button."],
      ["coder", "Dropped it."],
      ["designer", "Signed off: Calm."],
    ]);
    expect(view!.rounds).toBe(1);
    expect(designerPending(view!)).toBe("");
    expect(designerHeadline(view!)).toBe("The Designer has taken over this chat (round 2).");
  });

  it("says the Coder is at work between a challenge and its coding wake", () => {
    const challenged = designerWake(started, wake("w1", "lite_proxy", "ok", { toolCalls: [call("issue_design_challenge", { must_change: "Grey it." })] }))!;
    expect(designerPending(challenged)).toBe("The Coder is answering the challenge in this chat…");
    expect(designerPending(designerWake(challenged, wake("w2", "coding", "ok", { resultSummary: "Greyed." }))!)).toBe("");
    expect(designerPending(designerWake(started, wake("w1", "lite_proxy", "running"))!)).toBe("");
  });

  it("ignores other jobs' wakes and other actors", () => {
    expect(designerWake(started, { ...wake("w", "lite_proxy", "ok"), jobId: "other" })).toBe(started);
    expect(designerWake(started, wake("w", "tavrin", "ok"))).toBe(started);
  });

  it("shows a failed wake's error", () => {
    const view = designerWake(started, wake("w", "lite_proxy", "failed", { error: "error (400 Bad Request)" }));
    expect(view!.steps[0]).toMatchObject({ state: "failed", text: "error (400 Bad Request)" });
  });

  it.each([
    ["done", "The Designer signed off."],
    ["blocked", "The Designer gave up."],
    ["failed", "The Designer failed."],
    ["cancelled", "The Designer was stopped."],
  ])("ends %s with the design system it reached", (status, headline) => {
    const running = designerWake(started, wake("w", "coding", "running"))!;
    const ended = designerFinished(running, {
      kind: "codingDesignerFinished",
      jobKind: "design",
      jobId: "job-1",
      status,
      summary: "The summary.",
      threadId: "chat",
      projectFolder: "/p",
      rounds: 3,
      designSystemMd: "# Design system\n\nCalm.\n",
    })!;
    expect(ended).toMatchObject({ status, summary: "The summary.", rounds: 3, designSystemMd: "# Design system\n\nCalm.\n", brief: "make it calm" });
    expect(ended.steps[0]!.state).toBe("cancelled");
    expect(designerHeadline(ended)).toBe(headline);
  });

  it("keeps a chat's fight when another job's end arrives, and shows a refused start", () => {
    const other = { kind: "codingDesignerFinished", jobId: "job-2", status: "done", threadId: "chat", rounds: 1, designSystemMd: "" };
    expect(designerFinished(started, other)).toBe(started);
    const refused = designerFinished(undefined, {
      kind: "codingDesignerFinished",
      jobId: null,
      status: "failed",
      summary: "Designer takeover requires a folder bound to this chat.",
      threadId: "chat",
      projectFolder: null,
      rounds: 0,
      designSystemMd: "",
    });
    expect(refused).toMatchObject({ jobId: "", status: "failed", summary: "Designer takeover requires a folder bound to this chat.", steps: [] });
    const refusal = { kind: "codingDesignerFinished", jobId: null, status: "failed", summary: "This chat already has a live job (job-1).", threadId: "chat", rounds: 0, designSystemMd: "" };
    expect(designerFinished(started, refusal)).toBe(started);
    const ended = designerFinished(designerWake(started, wake("w", "coding", "ok", { resultSummary: "x" })), { ...other, jobId: "job-1" })!;
    expect(designerFinished(ended, refusal)).toMatchObject({ jobId: "", status: "failed", steps: [] });
  });

  it("takes a started event and a registry cancel", () => {
    const view = designerOfStartedEvent({ kind: "codingDesignerStarted", jobKind: "design", jobId: "job-1", threadId: "chat", briefing: "calm" });
    expect(view).toMatchObject({ jobId: "job-1", threadId: "chat", brief: "calm", status: "running" });
    expect(designerCancelled(view, { jobId: "job-2", status: "cancelled" })).toBe(view);
    expect(designerCancelled(view, { jobId: "job-1", status: "cancelled" })).toMatchObject({ status: "cancelled", summary: "Designer stopped by user." });
  });
});

describe("a reloaded page", () => {
  const job = (id: string, extra: Partial<{ kind: string; status: string; threadId: string }> = {}) => ({
    id,
    kind: "design",
    status: "running",
    threadId: `chat-${id}`,
    outcomeIntent: `brief ${id}`,
    ...extra,
  });
  it("puts back the card of each running Designer with its steps so far", () => {
    const ledgers: Record<string, Json[]> = {
      d1: [
        { jobId: "d1", wakeId: "w1", actor: "lite_proxy", result: "ok", structuredOutput: { challenge: "Tighten the grid." } },
        { jobId: "d1", wakeId: "w2", actor: "coding", result: "running" },
      ],
    };
    const restored = designersFromJobs({}, [job("d1"), job("l", { kind: "lite" }), job("x", { status: "done" }), job("n", { threadId: "" })], ledgers);
    expect(Object.keys(restored)).toEqual(["chat-d1"]);
    const card = restored["chat-d1"]!;
    expect([card.jobId, card.status, card.brief]).toEqual(["d1", "running", "brief d1"]);
    expect(card.steps.map((s) => [s.wakeId, s.who, s.state])).toEqual([
      ["w1", "designer", "ok"],
      ["w2", "coder", "running"],
    ]);
  });
  it("leaves a card the page already follows alone", () => {
    const followed = { "chat-d1": { ...designerStarted("d1", "chat-d1", "mine"), rounds: 3 } };
    expect(designersFromJobs(followed, [job("d1")])).toBe(followed);
  });
});
