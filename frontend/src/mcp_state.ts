// The window's MCP servers and the native commands behind the MCP settings:
// secrets stored, tested and cleared in the native store, a server's live
// session started now or ended, and every session's state and tools. Removing a server clears its secrets, drops it from the
// list, then ends its session.

import { signal } from "@preact/signals";
import { errorText, invoke } from "./lib/bridge";
import { loadMcpServers, mcpPayloads, saveMcpServers, type McpServer, type McpSessionState } from "./lib/mcp";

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
export async function refreshMcpSessions(): Promise<void> {
  let list: McpSessionState[];
  try {
    list = await invoke<McpSessionState[]>("virelo_mcp_sessions", {});
  } catch {
    return;
  }
  if (!Array.isArray(list)) return;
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
