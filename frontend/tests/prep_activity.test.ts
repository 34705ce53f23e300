import { describe, expect, it } from "vitest";
import type { Json } from "../src/lib/bridge";
import { prepActivityLine, prepActivityOf } from "../src/lib/prep_activity";

const notice = (body: Json, action = "prep_activity"): Json => ({ action, body, windowLabel: "main" });

describe("prep activity", () => {
  it("reads only well-formed prep notices", () => {
    const cases: [string, Json][] = [
      ["another action", notice({ jobId: "j", kind: "research", phase: "running" }, "begin_prep")],
      ["no job", notice({ kind: "research", phase: "running" })],
      ["unknown kind", notice({ jobId: "j", kind: "other", phase: "running" })],
      ["unknown phase", notice({ jobId: "j", kind: "scaffold", phase: "later" })],
      ["no body", { action: "prep_activity" }],
    ];
    for (const [name, payload] of cases) expect(prepActivityOf(payload), name).toBeNull();
    expect(
      prepActivityOf(notice({ jobId: "j", kind: "research", phase: "done", pathsToRead: ["/a.ts", 3] })),
    ).toEqual({ jobId: "j", kind: "research", phase: "done", paths: ["/a.ts"], searches: [], framework: "" });
  });

  it("says what each phase means", () => {
    const cases: [Json, string][] = [
      [
        { jobId: "j", kind: "research", phase: "running", pathsToRead: ["a"], searchRepoForStrings: ["x", "y"] },
        "Researching the project: 1 file and 2 searches…",
      ],
      [{ jobId: "j", kind: "research", phase: "done", pathsToRead: ["/a.ts", "/b.ts"] }, "Research done: /a.ts, /b.ts"],
      [{ jobId: "j", kind: "research", phase: "done", pathsToRead: [] }, "Research done: nothing to read."],
      [{ jobId: "j", kind: "research", phase: "error" }, "Research failed."],
      [{ jobId: "j", kind: "scaffold", phase: "running", framework: " vite-tsx " }, "Installing the vite-tsx scaffold…"],
      [{ jobId: "j", kind: "scaffold", phase: "error", framework: "" }, "The framework scaffold was not installed."],
    ];
    for (const [body, line] of cases) expect(prepActivityLine(prepActivityOf(notice(body))!)).toBe(line);
  });
});
