// The window's MCP servers and the native commands behind the MCP settings:
// secrets stored, tested and cleared in the native store, a server's live
// session started now or ended, and every session's state and tools. Removing a server clears its secrets, drops it from the
// list, then ends its session. A builder job is started, polled by its job
// folder, and settled by the event the native side sends when it ends.

import { signal } from "@preact/signals";
import { errorText, invoke, listen, type JsonObject } from "./lib/bridge";
import {
  BUILDER_SETTLED_EVENT,
  builderJobDone,
  loadMcpServers,
  mcpPayloads,
  nextBuilderJob,
  readBuilderJob,
  saveMcpServers,
  type BuilderJob,
  type McpServer,
  type McpSessionState,
} from "./lib/mcp";

const storage = typeof localStorage === "undefined" ? undefined : localStorage;

export const mcpServers = signal<McpServer[]>(loadMcpServers(storage));
// The last failure of an MCP command, shown in the panel.
export const mcpError = signal<string>("");
// The native registry's sessions, by server id.
export const mcpSessions = signal<Record<string, McpSessionState>>({});

function commit(next: McpServer[]): void {
  saveMcpServers(storage, next);
  mcpServers.value = next;
}

async function run<T>(work: () => Promise<T>): Promise<T | undefined> {
  try {
    const out = await work();
    mcpError.value = "";
    return out;
  } catch (error) {
    mcpError.value = errorText(error);
    return undefined;
  }
}

export function addMcpServer(server: McpServer): void {
  commit([...mcpServers.value, { ...server, id: server.id.trim() }]);
}

// Leaves the panel's error alone: a refresh runs every few seconds and must
// not wipe the failure the person is reading.
// Reads can answer out of order (commands run on a pool): only the answer
// of the latest read is shown, so an older "connected" never overwrites the
// state a disconnect just read.
let sessionsRead = 0;

export async function refreshMcpSessions(): Promise<void> {
  const read = ++sessionsRead;
  let list: McpSessionState[];
  try {
    list = await invoke<McpSessionState[]>("virelo_mcp_sessions", {});
  } catch {
    return;
  }
  if (read !== sessionsRead || !Array.isArray(list)) return;
  mcpSessions.value = Object.fromEntries(list.map((session) => [session.serverId, session]));
}

// Starts the server's session now (a turn would on its first call) so the
// panel can show its tools; a failed start-up shows as the panel's error.
export async function connectMcpServer(server: McpServer): Promise<void> {
  const [payload] = mcpPayloads([{ ...server, enabled: true }]);
  if (payload) await run(() => invoke<McpSessionState>("virelo_mcp_connect", { server: payload }));
  await refreshMcpSessions();
}

export async function disconnectMcpServer(id: string): Promise<void> {
  await run(() => invoke("virelo_mcp_disconnect", { serverId: id }));
  await refreshMcpSessions();
}

export async function setMcpServerEnabled(id: string, enabled: boolean): Promise<void> {
  commit(mcpServers.value.map((s) => (s.id === id ? { ...s, enabled } : s)));
  if (!enabled) await disconnectMcpServer(id);
}

export async function removeMcpServer(id: string): Promise<void> {
  await run(() => invoke("virelo_mcp_setup_clear_secrets", { serverId: id }));
  commit(mcpServers.value.filter((s) => s.id !== id));
  await disconnectMcpServer(id);
}

// true once stored; the value is not kept on the page.
export async function storeMcpSecret(id: string, envKey: string, value: string): Promise<boolean> {
  const done = await run(() => invoke("virelo_mcp_setup_store_secret", { serverId: id, envKey, value }));
  return done !== undefined;
}

export async function hasMcpSecret(id: string, envKey: string): Promise<boolean> {
  return (await run(() => invoke<boolean>("virelo_mcp_setup_has_secret", { serverId: id, envKey }))) === true;
}

export async function clearMcpSecrets(id: string): Promise<void> {
  await run(() => invoke("virelo_mcp_setup_clear_secrets", { serverId: id }));
}

// The builder job the panel shows, and the failure of the last builder command.
export const builderJob = signal<BuilderJob | undefined>(undefined);
export const builderError = signal<string>("");

// How often a running job is polled; its end also arrives as an event.
const BUILDER_POLL_MS = 1500;
let pollTimer: ReturnType<typeof setInterval> | undefined;

function stopPolling(): void {
  if (pollTimer !== undefined) clearInterval(pollTimer);
  pollTimer = undefined;
}

function receiveBuilderJob(value: unknown): void {
  const incoming = readBuilderJob(value);
  if (!incoming) return;
  const next = nextBuilderJob(builderJob.value, incoming);
  builderJob.value = next;
  if (next && builderJobDone(next)) stopPolling();
}

async function pollBuilderJob(jobDir: string): Promise<void> {
  try {
    receiveBuilderJob(await invoke("virelo_mcp_setup_job_snapshot", { jobDir }));
  } catch {
    // A poll can meet "job.json" half rewritten; the next one reads it again.
  }
}

listen(BUILDER_SETTLED_EVENT, receiveBuilderJob);

// Starts a job in the background; the panel then follows it.
export async function startBuilderJob(input: JsonObject): Promise<void> {
  stopPolling();
  builderError.value = "";
  try {
    const started = readBuilderJob(await invoke("virelo_mcp_setup_start", { input }));
    if (!started) return;
    builderJob.value = { ...started, processAlive: true };
    pollTimer = setInterval(() => void pollBuilderJob(started.jobDir), BUILDER_POLL_MS);
  } catch (error) {
    builderError.value = errorText(error);
  }
}

export function dismissBuilderJob(): void {
  stopPolling();
  builderJob.value = undefined;
}
