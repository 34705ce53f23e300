// The user's MCP servers: kept in the web view's own storage and sent with
// every turn as the server records the native MCP client reads. Secret values
// never live here: they go to the native secrets store, which only ever
// answers whether one is saved.

import type { JsonObject } from "./bridge";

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
  if (session.state === "failed") return session.error ? `Failed: ${session.error}` : "Failed";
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
  const first = result.trim().split("\n")[0] ?? "";
  if (!first) return head;
  return `${head}: ${first.length > 160 ? `${first.slice(0, 159)}…` : first}`;
}
