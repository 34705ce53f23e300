import { beforeAll, describe, expect, it } from "vitest";

// The page's session storage, which outlives the page's process.
const held = new Map<string, string>();
beforeAll(() => {
  (globalThis as { sessionStorage?: unknown }).sessionStorage = {
    getItem: (key: string) => held.get(key) ?? null,
    setItem: (key: string, value: string) => void held.set(key, value),
    removeItem: (key: string) => void held.delete(key),
  };
});

const load = () => import("../src/page_reload");

describe("answers kept on the assistant's question cards", () => {
  it("gives each card back what was picked and typed, and lets an answered card's go", async () => {
    const { forgetAskDrafts, keepAskDraft, keptAskDraft } = await load();
    keepAskDraft("r1", { scope: { chosen: ["small"], other: "" }, name: { chosen: [], other: "half-writ" } });
    keepAskDraft("r2", { only: { chosen: ["a", "b"], other: "" } });
    expect(keptAskDraft("r1")).toEqual({ scope: { chosen: ["small"], other: "" }, name: { chosen: [], other: "half-writ" } });
    expect(keptAskDraft("r2")).toEqual({ only: { chosen: ["a", "b"], other: "" } });
    expect(keptAskDraft("r3")).toEqual({});
    forgetAskDrafts(["r1", "never-kept"]);
    expect(keptAskDraft("r1")).toEqual({});
    expect(keptAskDraft("r2")).toEqual({ only: { chosen: ["a", "b"], other: "" } });
    forgetAskDrafts(["r2"]);
    expect(held.size).toBe(0);
  });

  it.each<[string, string | null, object]>([
    ["nothing stored", null, {}],
    ["not JSON", "{half", {}],
    ["a list", "[1,2]", {}],
    ["a card that is not an object", '{"r":"x","s":{"q":{"chosen":["o"],"other":""}}}', { s: { q: { chosen: ["o"], other: "" } } }],
    ["odd members of an answer", '{"r":{"q":{"chosen":["o",3,null],"other":7},"p":null}}', { r: { q: { chosen: ["o"], other: "" } } }],
  ])("reads %s leniently", async (_, raw, expected) => {
    const { readAskDrafts } = await load();
    expect(readAskDrafts(raw)).toEqual(expected);
  });
});
