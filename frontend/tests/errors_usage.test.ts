import { describe, expect, it } from "vitest";
import { explainError } from "../src/lib/errors";
import { formatUsage, readUsage } from "../src/lib/usage";

describe("errors read as sentences", () => {
  const cases: { raw: string; sentence: RegExp; settings: boolean; detail: boolean }[] = [
    { raw: "virelo.provider_connect:Failed to connect to 127.0.0.1 port 1", sentence: /could not be reached.*Settings/, settings: true, detail: true },
    { raw: "No runnable LLM provider for host chat turn.", sentence: /No model is set up yet.*Settings/, settings: true, detail: true },
    { raw: "OpenRouter error (401 Unauthorized): {\"error\":{\"message\":\"No auth credentials found\"}}", sentence: /refused the API key/, settings: true, detail: true },
    { raw: "virelo.credits_required:OpenRouter", sentence: /no credits left/, settings: true, detail: true },
    { raw: "virelo.stream_idle_timeout:OpenRouter stream stalled after 90s without data.", sentence: /broke off/, settings: false, detail: true },
    { raw: "OpenAI-compatible endpoint did not respond within 30s.", sentence: /did not answer in time/, settings: true, detail: true },
    // A sentence already is shown as it is, with nothing folded.
    { raw: "The clipboard holds no file paths.", sentence: /^The clipboard holds no file paths\.$/, settings: false, detail: false },
    { raw: "weird_internal_code", sentence: /^Something went wrong/, settings: false, detail: true },
  ];
  for (const c of cases) {
    it(c.raw, () => {
      const view = explainError(c.raw);
      expect(view.sentence).toMatch(c.sentence);
      expect(view.settings).toBe(c.settings);
      expect(view.detail).toBe(c.detail ? c.raw : "");
    });
  }
});

describe("a turn's usage", () => {
  const cases: { name: string; stored: unknown; shown: string | undefined }[] = [
    { name: "the stored record's keys", stored: { prompt: 1200, completion: 34, total: 1234, cached: 1000, freshPrompt: 200, cost: 0.0031 }, shown: "1.2k tokens (1.2k in, 34 out, 1k cached) · $0.0031" },
    { name: "the seal's keys, cost of zero left out", stored: { prompt_tokens: 20, completion_tokens: 5, total_tokens: 25, cached_tokens: 0, cost: 0 }, shown: "25 tokens (20 in, 5 out)" },
    { name: "a missing total is the sum", stored: { prompt: 150000, completion: 2500 }, shown: "153k tokens (150k in, 2.5k out)" },
    { name: "dollars and cents", stored: { prompt: 2000000, completion: 1, cost: 1.5 }, shown: "2M tokens (2M in, 1 out) · $1.50" },
    { name: "a cost not finite is no cost", stored: { prompt: 1, completion: 1, cost: null }, shown: "2 tokens (1 in, 1 out)" },
    { name: "nothing used, nothing shown", stored: { prompt: 0, completion: 0 }, shown: undefined },
    { name: "not an object", stored: "12", shown: undefined },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const usage = readUsage(c.stored as never);
      expect(usage && formatUsage(usage)).toBe(c.shown);
    });
  }
});

describe("a finished turn carries its usage", async () => {
  const { applySeal, emptyLog, startTurn } = await import("../src/lib/feed");
  const { logFromThread } = await import("../src/lib/history");
  it("from the seal, and from the stored record after a restart", () => {
    const sealed = applySeal(startTurn(emptyLog("t"), "turn_1", "hi"), {
      turnId: "turn_1",
      status: "turn_complete",
      aggregateUsage: { prompt_tokens: 20, completion_tokens: 5, total_tokens: 25, cost: 0.002 },
      llm: { model: "test/model" },
    });
    expect([sealed.turns[0]!.usage?.total, sealed.turns[0]!.model]).toEqual([25, "test/model"]);
    const stored = logFromThread("t", { turns: [{ id: "turn_1", model: "m", tokenUsage: { prompt: 7, completion: 3, total: 10, cost: 0.5 }, rawEvents: [] }] });
    expect(stored.turns[0]!.usage).toEqual({ prompt: 7, completion: 3, total: 10, cached: 0, cost: 0.5 });
  });
});
