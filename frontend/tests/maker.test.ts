import { describe, expect, it } from "vitest";
import { cardResult, type CardFacts } from "../src/lib/cards";
import { makerChange, needsUploadPermission, readMakerSettings } from "../src/lib/maker";

const OVERVIEW = "# Overview\nThree layers.";

function analysisCard(over: Partial<CardFacts>): CardFacts {
  return { name: "quorvex_analyze", wireKind: "quorvex", status: "done", args: {}, result: OVERVIEW, error: "", observation: {}, ...over };
}

describe("maker settings", () => {
  it.each([
    ["an empty reply keeps uploads and analytics off", {}, false, false],
    ["not an object", "yes", false, false],
    ["strings are not switches", { analysisUploadAllowed: "true", analyticsEnabled: 1 }, false, false],
    ["as stored", { analysisUploadAllowed: true, analyticsEnabled: true }, true, true],
  ])("%s", (_what, reply, uploads, analytics) => {
    const read = readMakerSettings(reply as never);
    expect(read.analysisUploadAllowed).toBe(uploads);
    expect(read.analyticsEnabled).toBe(analytics);
  });

  it("lists what is sent as the desktop says it", () => {
    const read = readMakerSettings({ analyticsSends: ["the time", 3, "this install's random id"], analyticsNeverSends: ["message text"], analysisSends: "a zip" });
    expect(read.analyticsSends).toEqual(["the time", "this install's random id"]);
    expect(read.analyticsNeverSends).toEqual(["message text"]);
    expect(read.analysisSends).toBe("a zip");
  });

  it("changes one switch at a time", () => {
    expect(makerChange("analyticsEnabled", false)).toEqual({ changes: { analyticsEnabled: false } });
  });
});

describe("analysis card", () => {
  it("shows where the overview went, the report count and the overview", () => {
    const out = cardResult(
      analysisCard({ observation: { kind: "quorvex_analyze", overviewPath: "_quorvex_blueprints/OVERVIEW.md", indexPath: "_quorvex_blueprints/INDEX.md", fileCount: 2 } }),
    );
    expect(out.found).toEqual(["_quorvex_blueprints/OVERVIEW.md", "_quorvex_blueprints/INDEX.md"]);
    expect(out.reports).toBe(2);
    expect(out.brief).toBe(OVERVIEW);
  });

  it("a result without paths still shows its overview", () => {
    const out = cardResult(analysisCard({ observation: { kind: "quorvex_analyze", overviewPath: "", fileCount: 0 } }));
    expect(out.found).toEqual([]);
    expect(out.reports).toBe(0);
    expect(out.brief).toBe(OVERVIEW);
  });

  it.each([
    ["not allowed yet", "quorvex.analyze: not allowed yet. Uploading this workspace ...", true],
    ["another failure", "quorvex.analyze: /analyze returned 500 Internal Server Error: x", false],
    ["cancelled", "cancelled", false],
  ])("offers the permission only when it is missing: %s", (_what, error, offered) => {
    const card = analysisCard({ status: "error", result: error, error });
    expect(needsUploadPermission(card)).toBe(offered);
    expect(cardResult(card).reports).toBeNull();
  });
});
