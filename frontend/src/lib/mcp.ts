// The user's MCP servers: kept in the web view's own storage and sent with
// every turn as the server records the native MCP client reads. Secret values
// never live here: they go to the native secrets store, which only ever
// answers whether one is saved.

import type { JsonObject } from "./bridge";
import { mcpFailureForPerson } from "./person_words";

export type McpTransport = "stdio" | "http";

export type McpServer = {
  id: string;
  name: string;
  transport: McpTransport;
  command: string;
  // One argument per entry, passed to the program as they stand.
  args: string[];
  url: string;
  enabled: boolean;
};

export const MCP_STORAGE_KEY = "vudovoveviz.mcpServers";

type StorageLike = Pick<Storage, "getItem" | "setItem">;

function readServer(value: unknown): McpServer | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const v = value as Partial<McpServer>;
  const id = typeof v.id === "string" ? v.id.trim() : "";
  if (!id) return undefined;
  return {
    id,
    name: typeof v.name === "string" ? v.name : "",
    transport: v.transport === "http" ? "http" : "stdio",
    command: typeof v.command === "string" ? v.command : "",
    args: Array.isArray(v.args) ? v.args.filter((a): a is string => typeof a === "string") : [],
    url: typeof v.url === "string" ? v.url : "",
    enabled: v.enabled !== false,
  };
}

export function loadMcpServers(storage: StorageLike | undefined): McpServer[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(MCP_STORAGE_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed.map(readServer).filter((s): s is McpServer => s !== undefined);
  } catch {
    return [];
  }
}

export function saveMcpServers(storage: StorageLike | undefined, servers: McpServer[]): void {
  storage?.setItem(MCP_STORAGE_KEY, JSON.stringify(servers));
}

// The arguments as typed, one a line; blank lines are dropped.
export function argsFromLines(text: string): string[] {
  return text.split("\n").filter((line) => line.trim() !== "");
}

// Why a new server cannot be added, or "" when it can.
export function serverProblem(server: McpServer, existing: McpServer[]): string {
  if (!server.id.trim()) return "Give the server an id.";
  if (existing.some((s) => s.id === server.id.trim())) return `A server with the id \`${server.id.trim()}\` exists.`;
  if (server.transport === "http" && !server.url.trim()) return "Give the server's address.";
  if (server.transport === "stdio" && !server.command.trim()) return "Give the program to start.";
  return "";
}

// A server's secret is an environment variable of the program it starts,
// or a header of every request to its address: the native side hands a
// stored value only to the server it was stored for, in the form its
// transport takes, so a token need sit neither in the arguments nor in the
// URL.
export function secretPlaceholder(transport: McpTransport): string {
  return transport === "http" ? "Header, e.g. Authorization" : "Variable, e.g. API_KEY";
}

const HEADER_NAME = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;

// Why a secret cannot be saved under `name`, or "" when it can.
export function secretNameProblem(transport: McpTransport, name: string): string {
  const trimmed = name.trim();
  if (!trimmed) return transport === "http" ? "Name the header." : "Name the variable.";
  if (transport === "http" && !HEADER_NAME.test(trimmed)) return `\`${trimmed}\` is not a header name.`;
  return "";
}

// The enabled servers as a turn sends them: texts trimmed, empty ones left out.
export function mcpPayloads(servers: McpServer[]): JsonObject[] {
  return servers
    .filter((s) => s.enabled && s.id.trim())
    .map((s) => {
      const out: JsonObject = { id: s.id.trim(), transport: s.transport };
      if (s.name.trim()) out.name = s.name.trim();
      if (s.transport === "http") {
        if (s.url.trim()) out.url = s.url.trim();
      } else {
        if (s.command.trim()) out.command = s.command.trim();
        if (s.args.length) out.args = [...s.args];
      }
      return out;
    });
}

// A server's live session as the native registry reports it.
export type McpSessionState = {
  serverId: string;
  state: "connected" | "failed" | "disconnected";
  tools: { name: string; description: string }[];
  error?: string;
};

// The line the panel shows for a server: its session's state, or that none
// has started yet (sessions start on the first call or on Connect).
export function sessionSummary(session: McpSessionState | undefined): string {
  if (!session || session.state === "disconnected") return "Not connected";
  if (session.state === "failed") return session.error ? `Failed: ${mcpFailureForPerson(session.error)}` : "Failed";
  const count = session.tools.length;
  return `Connected, ${count} tool${count === 1 ? "" : "s"}`;
}

// The line under an mcp_call card: where it went and what came back.
export function mcpCardDetail(args: JsonObject, observation: JsonObject, result: string): string {
  const pick = (value: unknown) => (typeof value === "string" ? value.trim() : "");
  const server = pick(observation.serverName) || pick(observation.server) || pick(args.server);
  const tool = pick(observation.tool) || pick(args.tool) || "discover";
  if (!server) return "";
  const head = `${server} · ${tool}`;
  const first = mcpFailureForPerson(result.trim().split("\n")[0] ?? "");
  if (!first) return head;
  return `${head}: ${first.length > 160 ? `${first.slice(0, 159)}…` : first}`;
}

// API-to-MCP builder jobs: the native side runs the builder in the
// background; the panel polls the job and hears of its end by event.
export const BUILDER_SETTLED_EVENT = "virelo://mcp-setup-job-settled";

// What the person tells the builder about the API.
export type BuilderForm = {
  description: string;
  docsUrl: string;
  openapiUrl: string;
  name: string;
  notes: string;
};

export const EMPTY_BUILDER_FORM: BuilderForm = { description: "", docsUrl: "", openapiUrl: "", name: "", notes: "" };

// The model the builder may use: the chat's own provider settings.
export type BuilderModel = { provider: string; endpoint: string; apiKey: string; model: string };

// The builder's request: trimmed texts, blank ones left out; the model's
// address only for an OpenAI-compatible endpoint.
export function builderInput(form: BuilderForm, model: BuilderModel): JsonObject {
  const out: JsonObject = {};
  const put = (key: string, value: string) => {
    if (value.trim()) out[key] = value.trim();
  };
  put("description", form.description);
  put("docsUrl", form.docsUrl);
  put("openapiUrl", form.openapiUrl);
  put("name", form.name);
  put("notes", form.notes);
  put("llmApiKey", model.apiKey);
  put("llmModel", model.model);
  if (model.provider === "openai_compatible") put("llmBaseUrl", model.endpoint);
  return out;
}

// Why the form cannot start a job, or "" when it can.
export function builderFormProblem(form: BuilderForm): string {
  return form.description.trim() || form.docsUrl.trim() || form.openapiUrl.trim()
    ? ""
    : "Paste anything you know about the API (name, docs link, features).";
}

export type BuilderJob = {
  jobId: string;
  jobDir: string;
  phase: string;
  error: string | null;
  processAlive: boolean;
  serverPath: string | null;
  mcpDir: string | null;
  authEnvKey: string | null;
  authType: string | null;
  toolCount: number | null;
  blueprintId: string | null;
  blueprintName: string | null;
};

// A snapshot, a settled event's payload or a start reply, as the panel keeps it.
export function readBuilderJob(value: unknown): BuilderJob | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const v = value as Record<string, unknown>;
  const str = (x: unknown) => (typeof x === "string" ? x : null);
  const jobDir = str(v.jobDir);
  if (!jobDir) return undefined;
  return {
    jobId: str(v.jobId) ?? "",
    jobDir,
    phase: str(v.phase) ?? "queued",
    error: str(v.error),
    processAlive: v.processAlive === true,
    serverPath: str(v.serverPath),
    mcpDir: str(v.mcpDir),
    authEnvKey: str(v.authEnvKey),
    authType: str(v.authType),
    toolCount: typeof v.toolCount === "number" ? v.toolCount : null,
    blueprintId: str(v.blueprintId),
    blueprintName: str(v.blueprintName),
  };
}

export function builderJobDone(job: BuilderJob): boolean {
  return job.phase === "ready" || job.phase === "failed";
}

// The job the panel shows after `incoming` arrives: news of another job is
// ignored, and a poll answered late never takes a finished job back to
// running.
export function nextBuilderJob(current: BuilderJob | undefined, incoming: BuilderJob): BuilderJob | undefined {
  if (!current || current.jobDir !== incoming.jobDir) return current;
  if (builderJobDone(current) && !builderJobDone(incoming)) return current;
  return incoming;
}

export function builderJobLine(job: BuilderJob): string {
  if (job.phase === "ready") {
    const count = job.toolCount;
    const tools = count === null ? "" : ` with ${count} tool${count === 1 ? "" : "s"}`;
    return `Built ${job.blueprintName || "the server"}${tools}. Review it and add it to your servers.`;
  }
  if (job.phase === "failed") return `The builder failed: ${job.error || "no reason given."}`;
  return job.phase === "queued" ? "Starting the builder…" : `Building (${job.phase})…`;
}

// The built server as a server record for the person to review and add; it
// runs with node from its entry script. Its id is the blueprint's (or its
// name's) in lowercase letters, digits and dashes, made unique among
// `existing`. None until the job is ready with an entry script.
export function builtServer(job: BuilderJob, existing: McpServer[]): McpServer | undefined {
  if (job.phase !== "ready" || !job.serverPath) return undefined;
  const base =
    (job.blueprintId || job.blueprintName || "api")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || "api";
  let id = base;
  for (let n = 2; existing.some((s) => s.id === id); n++) id = `${base}-${n}`;
  return { id, name: job.blueprintName ?? "", transport: "stdio", command: "node", args: [job.serverPath], url: "", enabled: true };
}
