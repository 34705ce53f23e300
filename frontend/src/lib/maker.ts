// The maker's services as the window shows them: the workspace analysis
// card, the permission the analysis needs before the first upload, and the
// settings section that says what each service is sent and lets the person
// turn the usage analytics off.

import { isObject, text, type Json, type JsonObject } from "./bridge";

export type MakerSettings = {
  analysisUploadAllowed: boolean;
  analyticsEnabled: boolean;
  analyticsSends: string[];
  analyticsNeverSends: string[];
  analysisSends: string;
};

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}

// Uploads stay off unless the desktop says they are allowed; analytics read
// as on only when the desktop says so, so the switch never shows a state
// the desktop does not hold.
export function readMakerSettings(reply: Json): MakerSettings {
  const object = isObject(reply) ? reply : {};
  return {
    analysisUploadAllowed: object.analysisUploadAllowed === true,
    analyticsEnabled: object.analyticsEnabled === true,
    analyticsSends: strings(object.analyticsSends),
    analyticsNeverSends: strings(object.analyticsNeverSends),
    analysisSends: text(object.analysisSends),
  };
}

export type MakerSwitch = "analysisUploadAllowed" | "analyticsEnabled";

// The argument of "virelo_maker_settings_set" for one switch.
export function makerChange(key: MakerSwitch, on: boolean): JsonObject {
  return { changes: { [key]: on } };
}

export type AnalysisFacts = {
  overviewPath: string;
  indexPath: string;
  reports: number;
  overview: string;
};

export function isAnalysisCard(card: { name: string; wireKind: string }): boolean {
  return card.name === "quorvex_analyze" || card.name === "quorvex.analyze" || card.wireKind === "quorvex" || card.wireKind === "observer";
}

// A settled analysis: where the overview and index were written, how many
// per-file reports came back, and the overview itself.
export function analysisFacts(observation: Json, result: string): AnalysisFacts {
  const object = isObject(observation) ? observation : {};
  const count = typeof object.fileCount === "number" && Number.isFinite(object.fileCount) ? Math.max(0, Math.trunc(object.fileCount)) : 0;
  return {
    overviewPath: text(object.overviewPath).trim(),
    indexPath: text(object.indexPath).trim(),
    reports: count,
    overview: result.trim(),
  };
}

// The analysis failed only because the person has not allowed uploads yet:
// the card then offers the switch in place.
export function needsUploadPermission(card: { name: string; wireKind: string; status: string; result: string; error: string }): boolean {
  if (!isAnalysisCard(card) || card.status !== "error") return false;
  return `${card.result}\n${card.error}`.includes("quorvex.analyze: not allowed yet");
}
