// What a job's preparation is doing, from the host's "prep_activity"
// notices: reading and searching the project, or laying down a framework
// scaffold. The jobs panel shows the latest one under the job.

import { isObject, type Json } from "./bridge";

export const PREP_ACTIVITY_ACTION = "prep_activity";

export interface PrepActivity {
  jobId: string;
  kind: "research" | "scaffold";
  phase: "running" | "done" | "error";
  paths: string[];
  searches: string[];
  framework: string;
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

// The activity of one host-turn notice, or null for any other notice.
export function prepActivityOf(payload: Json): PrepActivity | null {
  if (!isObject(payload) || payload.action !== PREP_ACTIVITY_ACTION || !isObject(payload.body)) return null;
  const body = payload.body;
  const jobId = typeof body.jobId === "string" ? body.jobId : "";
  const kind = body.kind;
  const phase = body.phase;
  if (!jobId || (kind !== "research" && kind !== "scaffold")) return null;
  if (phase !== "running" && phase !== "done" && phase !== "error") return null;
  return {
    jobId,
    kind,
    phase,
    paths: strings(body.pathsToRead),
    searches: strings(body.searchRepoForStrings),
    framework: typeof body.framework === "string" ? body.framework.trim() : "",
  };
}

function count(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function prepActivityLine(activity: PrepActivity): string {
  if (activity.kind === "scaffold") {
    const name = activity.framework || "framework";
    if (activity.phase === "running") return `Installing the ${name} scaffold…`;
    if (activity.phase === "done") return `Installed the ${name} scaffold.`;
    return `The ${name} scaffold was not installed.`;
  }
  if (activity.phase === "running") {
    const parts: string[] = [];
    if (activity.paths.length > 0) parts.push(count(activity.paths.length, "file", "files"));
    if (activity.searches.length > 0) parts.push(count(activity.searches.length, "search", "searches"));
    return parts.length > 0 ? `Researching the project: ${parts.join(" and ")}…` : "Researching the project…";
  }
  if (activity.phase === "done") {
    return activity.paths.length > 0
      ? `Research done: ${activity.paths.join(", ")}`
      : "Research done: nothing to read.";
  }
  return "Research failed.";
}
